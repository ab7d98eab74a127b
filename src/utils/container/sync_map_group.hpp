// GSyncMapGroup: a concurrent map of any values under AnyKey keys, with a filtered and sorted
// listing; GSyncMap: a concurrent map of such groups by key; ObjPojo: a named object record kept
// in a group under its id.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/container/any_key.hpp"
#include "utils/container/sync_map.hpp"

namespace utils {

class GSyncMapGroup {
public:
    using FilterFunc = std::function<bool(const AnyKey&, const std::any&)>;
    using LessFunc = std::function<bool(const std::any&, const std::any&)>;

    SyncMap<AnyKey, std::any> storeMap;

    // The values that pass filter (every value when it is absent), in the map's own order, or
    // sorted with less when it is present (not necessarily stable).
    std::vector<std::any> ListEx(const FilterFunc& filter, const LessFunc& less) const;
};

class GSyncMap : public SyncMap<AnyKey, std::shared_ptr<GSyncMapGroup>> {
public:
    // The group stored under key, made and stored first when there is none; concurrent callers
    // with one key always get the same group.
    std::shared_ptr<GSyncMapGroup> CheckGetGroup(const AnyKey& key);
};

struct ObjPojo {
    std::string id;
    std::string objtype;  // names the object's kind
    std::any obj;
    int64_t Tag = 0;  // for the owner's use
};

// The ObjPojo stored in group under the text key id (as std::shared_ptr<ObjPojo>), or nullptr
// when there is none. Another kind of value under that key is a programming error: Panic.
std::shared_ptr<ObjPojo> FindObjPojoByGroup(const GSyncMapGroup& group, const std::string& id);

}  // namespace utils

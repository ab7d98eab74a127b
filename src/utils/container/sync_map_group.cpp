/*
 * Provides the group listing, the get-or-create lookup of groups and the typed lookup of ObjPojo
 * records; every step reads or writes through a SyncMap, which takes its own lock.
 */
#include "utils/container/sync_map_group.hpp"

#include <algorithm>

#include "utils/fmt/error.hpp"
#include "utils/platform/platform.hpp"

namespace utils {

std::vector<std::any> GSyncMapGroup::ListEx(const FilterFunc& filter, const LessFunc& less) const {
    std::vector<std::any> out;
    out.reserve(static_cast<size_t>(SyncMapLength(storeMap)));
    storeMap.Range([&](const AnyKey& k, const std::any& v) {
        if (!filter || filter(k, v)) out.push_back(v);
        return true;
    });
    if (less) std::sort(out.begin(), out.end(), less);
    return out;
}

std::shared_ptr<GSyncMapGroup> GSyncMap::CheckGetGroup(const AnyKey& key) {
    // Load comes first so that no spare group is made when one exists; after a race, LoadOrStore
    // returns the stored group, and the losing caller's spare is dropped.
    if (auto g = Load(key)) return *g;
    return LoadOrStore(key, std::make_shared<GSyncMapGroup>()).first;
}

std::shared_ptr<ObjPojo> FindObjPojoByGroup(const GSyncMapGroup& group, const std::string& id) {
    const std::optional<std::any> v = group.storeMap.Load(AnyKey(id));
    if (!v) return nullptr;
    // The pointer form of any_cast yields null on a type mismatch instead of throwing.
    if (const auto* p = std::any_cast<std::shared_ptr<ObjPojo>>(&*v)) return *p;
    const std::string held = v->has_value() ? platform::Demangle(v->type().name()) : "nil";
    throw Panic("interface conversion: value under \"" + id + "\" is " + held +
                ", not std::shared_ptr<utils::ObjPojo>");
}

}  // namespace utils

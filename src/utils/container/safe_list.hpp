// SafeList: a lock-protected list of values in insertion order, used as a listener list (the
// application logger keeps its writers in one). Values are compared with ==, so the entries
// compare by type and value: shared pointers by identity, AnyKey by kind and value.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace utils {

template <class T>
class SafeList {
public:
    explicit SafeList(size_t capacity = 0) { list.reserve(capacity); }
    SafeList(const SafeList&) = delete;
    SafeList& operator=(const SafeList&) = delete;

    void Add(T value) {
        std::unique_lock<std::shared_mutex> lk(lock);
        list.push_back(std::move(value));
    }

    // Removes the first entry equal to value, the later ones keeping their order; false when
    // there is none.
    bool Remove(const T& value) {
        std::unique_lock<std::shared_mutex> lk(lock);
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == value) {
                list.erase(it);
                return true;
            }
        }
        return false;
    }

    bool Exists(const T& value) const {
        std::shared_lock<std::shared_mutex> lk(lock);
        for (const auto& v : list) {
            if (v == value) return true;
        }
        return false;
    }

    // Calls fn for each entry as the list stands at the call, without holding the lock, so fn
    // may add or remove entries; such changes do not alter this walk.
    void ForEach(const std::function<void(const T&)>& fn) const {
        std::vector<T> snapshot;
        {
            std::shared_lock<std::shared_mutex> lk(lock);
            snapshot = list;
        }
        for (const auto& v : snapshot) fn(v);
    }

    size_t Count() const {
        std::shared_lock<std::shared_mutex> lk(lock);
        return list.size();
    }

private:
    mutable std::shared_mutex lock;
    std::vector<T> list;  // guarded by lock
};

}  // namespace utils

// SyncMap: a concurrent map (Go's sync.Map): a mutex-guarded hash map whose operations each take
// the lock once. Range walks a copy, so its callback runs without the lock and may change the
// map.
//
//   SyncMap<AnyKey, std::shared_ptr<Group>> groups;
//   auto [g, loaded] = groups.LoadOrStore(key, spare);
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace utils {

template <class K, class V, class Hash = std::hash<K>>
class SyncMap {
public:
    SyncMap() = default;
    SyncMap(const SyncMap&) = delete;
    SyncMap& operator=(const SyncMap&) = delete;

    std::optional<V> Load(const K& key) const {
        std::shared_lock<std::shared_mutex> lk(mu_);
        auto it = m_.find(key);
        if (it == m_.end()) return std::nullopt;
        return it->second;
    }

    void Store(K key, V value) {
        std::unique_lock<std::shared_mutex> lk(mu_);
        m_.insert_or_assign(std::move(key), std::move(value));
    }

    // Stores value unless the key is present. (the value stored under the key afterwards,
    // true when it was there already).
    std::pair<V, bool> LoadOrStore(K key, V value) {
        std::unique_lock<std::shared_mutex> lk(mu_);
        auto [it, inserted] = m_.try_emplace(std::move(key), std::move(value));
        return {it->second, !inserted};
    }

    // Deletes the key; its value when it was present.
    std::optional<V> LoadAndDelete(const K& key) {
        std::unique_lock<std::shared_mutex> lk(mu_);
        auto it = m_.find(key);
        if (it == m_.end()) return std::nullopt;
        V v = std::move(it->second);
        m_.erase(it);
        return v;
    }

    void Delete(const K& key) {
        std::unique_lock<std::shared_mutex> lk(mu_);
        m_.erase(key);
    }

    // Calls fn for each entry, in the map's own order, until it returns false.
    void Range(const std::function<bool(const K&, const V&)>& fn) const {
        std::vector<std::pair<K, V>> entries;
        {
            std::shared_lock<std::shared_mutex> lk(mu_);
            entries.assign(m_.begin(), m_.end());
        }
        for (const auto& [k, v] : entries) {
            if (!fn(k, v)) return;
        }
    }

    size_t Length() const {
        std::shared_lock<std::shared_mutex> lk(mu_);
        return m_.size();
    }

private:
    mutable std::shared_mutex mu_;
    std::unordered_map<K, V, Hash> m_;  // guarded by mu_
};

// The number of entries of a concurrent map.
template <class K, class V, class H>
int SyncMapLength(const SyncMap<K, V, H>& m) {
    return static_cast<int>(m.Length());
}

}  // namespace utils

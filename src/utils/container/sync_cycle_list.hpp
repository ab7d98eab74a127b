// SyncCycleList: a lock-protected first-in, first-out history that keeps at most max_size
// entries and drops the oldest beyond it, telling OnRemoveEvent about each dropped entry. Each
// entry is the values given to one Push, kept together.
//
//   SyncCycleList<std::string> trace;   // keeps 1024 entries
//   trace.max_size = 20;
//   trace.Push("+[7]tryBeginWork :1 (1)");
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "utils/container/dlinklist.hpp"

namespace utils {

template <class... Ts>
class SyncCycleList {
public:
    using Entry = std::tuple<Ts...>;
    using Node = DLinkNode<Entry>;

    explicit SyncCycleList(int32_t maxSize = 1024) : max_size(maxSize) {}
    SyncCycleList(const SyncCycleList&) = delete;
    SyncCycleList& operator=(const SyncCycleList&) = delete;

    // Most entries kept; 0 or less keeps every entry.
    std::atomic<int32_t> max_size;
    // Told about every entry dropped from the front, without the lock held. Set it before the
    // list is shared.
    std::function<void(const Ts&...)> OnRemoveEvent;

    void Push(Ts... values) {
        Node* n = DLinkNodePool<Entry>::Instance().Take();
        n->Value = Entry(std::move(values)...);
        // A full list drops its oldest entry under the same lock as the append: one lock per
        // push where the list stays at its size, as it does once full.
        Node* dropped = nullptr;
        bool over = false;
        {
            std::unique_lock<std::shared_mutex> lk(lock);
            dlist.appendNode(n);
            const int32_t limit = max_size.load();
            if (limit > 0 && dlist.cnt > limit) {
                dropped = dlist.removeFirst();
                over = dlist.cnt > limit;
            }
        }
        if (dropped != nullptr) {
            Entry old = std::move(dropped->Value);
            release2Pool(dropped);
            if (OnRemoveEvent) std::apply(OnRemoveEvent, old);
        }
        // Only after max_size was lowered is more than one entry too many.
        if (over) checkTrim();
    }

    // Drops the oldest entries while there are more than max_size. Other pushes may interleave.
    void checkTrim() {
        const int32_t limit = max_size.load();
        if (limit <= 0) return;
        for (;;) {
            {
                std::shared_lock<std::shared_mutex> lk(lock);
                if (dlist.cnt <= limit) return;
            }
            if (!RemoveFirst().first) return;
        }
    }

    // (true, the oldest entry's values), after OnRemoveEvent has been told; (false, {}) when
    // the list is empty.
    std::pair<bool, Entry> RemoveFirst() {
        Node* n = nullptr;
        {
            std::unique_lock<std::shared_mutex> lk(lock);
            n = dlist.removeFirst();
        }
        if (n == nullptr) return {false, Entry{}};
        Entry values = std::move(n->Value);
        release2Pool(n);
        if (OnRemoveEvent) std::apply(OnRemoveEvent, values);
        return {true, std::move(values)};
    }

    // Calls fn with each entry's values, oldest first, on a copy taken under the lock; stops
    // after the first call that returns false. The number of calls made.
    int Range(const std::function<bool(const Ts&...)>& fn) const {
        std::vector<Entry> entries;
        {
            std::shared_lock<std::shared_mutex> lk(lock);
            entries.reserve(static_cast<size_t>(dlist.cnt));
            for (Node* n = dlist.head->next; n != dlist.tail; n = n->next) {
                entries.push_back(n->Value);
            }
        }
        int calls = 0;
        for (const auto& e : entries) {
            ++calls;
            if (!std::apply(fn, e)) break;
        }
        return calls;
    }

    int32_t Count() const {
        std::shared_lock<std::shared_mutex> lk(lock);
        return dlist.cnt;
    }

private:
    mutable std::shared_mutex lock;
    DLinklist<Entry> dlist;  // guarded by lock
};

}  // namespace utils

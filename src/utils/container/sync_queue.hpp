// SyncQueue: a first-in, first-out queue of values on a DLinklist, guarded by a reader-writer
// lock taken per operation. It has no capacity limit of its own; users enforce theirs before
// pushing. Besides the non-blocking Pop it offers PopWait, so consumers can sleep until a value
// arrives instead of polling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "utils/container/dlinklist.hpp"

namespace utils {

template <class T>
class SyncQueue {
public:
    using Node = DLinkNode<T>;

    SyncQueue() = default;
    SyncQueue(const SyncQueue&) = delete;
    SyncQueue& operator=(const SyncQueue&) = delete;

    // The node comes from the pool before the lock is taken, so the locked section only links.
    void Push(T value) {
        Node* n = DLinkNodePool<T>::Instance().Take();
        n->Value = std::move(value);
        bool wake = false;
        {
            std::unique_lock<std::shared_mutex> lk(lock);
            dlist.appendNode(n);
            wake = waiters_ > 0;
        }
        if (wake) cv_.notify_one();
    }

    // (true, oldest value), or (false, T{}) when the queue is empty.
    std::pair<bool, T> Pop() {
        Node* n = nullptr;
        {
            std::unique_lock<std::shared_mutex> lk(lock);
            n = dlist.removeFirst();
        }
        return take(n);
    }

    // As Pop, but waits up to `timeout` for a value when the queue is empty. Returns early
    // with (false, T{}) when WakeWaiters is called.
    std::pair<bool, T> PopWait(std::chrono::nanoseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Node* n = nullptr;
        {
            std::unique_lock<std::shared_mutex> lk(lock);
            const uint64_t gen = wake_gen_;
            while (dlist.cnt == 0 && gen == wake_gen_) {
                ++waiters_;
                const auto st = cv_.wait_until(lk, deadline);
                --waiters_;
                if (st == std::cv_status::timeout) break;
            }
            n = dlist.removeFirst();
        }
        return take(n);
    }

    // Wakes every thread now inside PopWait; those that find the queue empty return false.
    void WakeWaiters() {
        {
            std::unique_lock<std::shared_mutex> lk(lock);
            ++wake_gen_;
        }
        cv_.notify_all();
    }

    int32_t Count() const {
        std::shared_lock<std::shared_mutex> lk(lock);
        return dlist.cnt;
    }

    // Empties the queue and returns every node to the pool. The values are destroyed after the
    // lock is released, since their destructors may run arbitrary code.
    void Reset() {
        std::vector<Node*> nodes;
        {
            std::unique_lock<std::shared_mutex> lk(lock);
            nodes.reserve(static_cast<size_t>(dlist.cnt));
            while (Node* n = dlist.removeFirst()) nodes.push_back(n);
        }
        for (Node* n : nodes) release2Pool(n);
    }

private:
    static std::pair<bool, T> take(Node* n) {
        if (n == nullptr) return {false, T{}};
        T v = std::move(n->Value);
        release2Pool(n);
        return {true, std::move(v)};
    }

    mutable std::shared_mutex lock;
    std::condition_variable_any cv_;
    DLinklist<T> dlist;      // guarded by lock
    int waiters_ = 0;        // guarded by lock; threads inside PopWait
    uint64_t wake_gen_ = 0;  // guarded by lock; raised by WakeWaiters
};

}  // namespace utils

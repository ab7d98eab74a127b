// DLinklist: a doubly linked list with two fixed sentinel nodes, so linking and unlinking never
// test for an empty list, and one process-wide pool of free nodes per value type, so the steady
// flow of short-lived entries (log records, posted tasks, send buffers) allocates nothing.
//
// DLinklist has no lock: it is used by one thread or under its owner's lock (SyncQueue,
// SyncCycleList). The node pool is shared by all threads and is itself thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/fmt/error.hpp"

namespace utils {

template <class T>
class DLinklist;

inline constexpr uint8_t kDLinkTagHead = 255;
inline constexpr uint8_t kDLinkTagTail = 254;

inline constexpr int32_t kPoolFlagNever = 0;  // sentinels: never pooled
inline constexpr int32_t kPoolFlagInUse = 1;  // taken from the pool
inline constexpr int32_t kPoolFlagFree = 2;   // in the pool, or freshly made by it

template <class T>
struct DLinkNode {
    uint8_t tag = 0;  // kDLinkTagHead, kDLinkTagTail, or 0 on ordinary nodes
    // The list the node was last linked into; non-owning, kept after Remove.
    DLinklist<T>* owner = nullptr;
    DLinkNode* pre = nullptr;   // absent while unlinked, and on the head sentinel
    DLinkNode* next = nullptr;  // absent while unlinked, and on the tail sentinel
    T Value{};
    std::atomic<int32_t> poolflag{kPoolFlagNever};

    DLinkNode() = default;
    DLinkNode(const DLinkNode&) = delete;
    DLinkNode& operator=(const DLinkNode&) = delete;
};

// The free nodes of one value type. A node that has been made by the pool is never freed: a
// late second release of a node must find valid memory for its compare-and-swap to fail on, so
// the pool's size is the peak number of nodes of that type in use at once.
template <class T>
class DLinkNodePool {
public:
    static DLinkNodePool& Instance() {
        // Never destroyed: lists that outlive static destruction (detached tasks) may still
        // return nodes, and the free nodes stay reachable for leak checkers.
        static DLinkNodePool* pool = new DLinkNodePool;
        return *pool;
    }

    DLinkNodePool(const DLinkNodePool&) = delete;
    DLinkNodePool& operator=(const DLinkNodePool&) = delete;

    // A free node with a default Value and poolflag 1.
    DLinkNode<T>* Take() {
        DLinkNode<T>* node = nullptr;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (!free_.empty()) {
                node = free_.back();
                free_.pop_back();
            }
        }
        if (node == nullptr) {
            node = new DLinkNode<T>;
            node->poolflag.store(kPoolFlagFree, std::memory_order_relaxed);
        }
        node->poolflag.store(kPoolFlagInUse, std::memory_order_release);
        return node;
    }

    // Returns a taken node at most once however many paths release it: only the caller whose
    // compare-and-swap of poolflag from 1 to 2 succeeds clears the value and pools the node.
    // True when this call pooled it.
    bool Release(DLinkNode<T>* node) {
        if (node == nullptr) return false;
        int32_t expected = kPoolFlagInUse;
        if (!node->poolflag.compare_exchange_strong(expected, kPoolFlagFree,
                                                    std::memory_order_acq_rel)) {
            return false;
        }
        // Cleared by the winner only: a losing caller writing the payload would race with the
        // node's next user.
        node->Value = T{};
        std::lock_guard<std::mutex> lk(mu_);
        free_.push_back(node);
        return true;
    }

    size_t FreeCount() const {
        std::lock_guard<std::mutex> lk(mu_);
        return free_.size();
    }

private:
    DLinkNodePool() = default;

    mutable std::mutex mu_;
    std::vector<DLinkNode<T>*> free_;  // guarded by mu_
};

// Returns a node to its pool (see DLinkNodePool::Release).
template <class T>
bool release2Pool(DLinkNode<T>* node) {
    return DLinkNodePool<T>::Instance().Release(node);
}

template <class T>
class DLinklist {
public:
    using Node = DLinkNode<T>;
    // (index in this walk, the node's value, removal flag) → false to stop.
    using VisitFunc = std::function<bool(int, T&, bool&)>;
    // Receives each node unlinked by a walk, so the caller can return it to the pool.
    using RemovedFunc = std::function<void(Node*)>;

    DLinklist() {
        fixedHead = new Node;
        fixedTail = new Node;
        head = fixedHead;
        tail = fixedTail;
        cnt = 0;
        head->next = tail;
        tail->pre = head;
        if constexpr (std::is_constructible_v<T, std::string>) {
            head->Value = T(std::string("fixHead"));
            tail->Value = T(std::string("fixTail"));
        }
        head->tag = kDLinkTagHead;
        tail->tag = kDLinkTagTail;
        cursor = head;
    }

    // Nodes still linked go back to the pool; the sentinels are the list's own.
    ~DLinklist() {
        Node* n = head->next;
        while (n != nullptr && n != tail) {
            Node* nx = n->next;
            n->pre = nullptr;
            n->next = nullptr;
            release2Pool(n);
            n = nx;
        }
        delete fixedHead;
        delete fixedTail;
    }

    DLinklist(const DLinklist&) = delete;
    DLinklist& operator=(const DLinklist&) = delete;

    // Takes a node from the pool, stores the value and links it at the end.
    void AppendValue(T value) {
        Node* n = DLinkNodePool<T>::Instance().Take();
        n->Value = std::move(value);
        appendNode(n);
    }

    // Unlinks the node; false (and nothing changed) for an empty list, a node that is not
    // linked, a sentinel, or a node of another list. The node keeps its owner and Value and is
    // not returned to the pool: the caller does that.
    bool Remove(Node* node) {
        if (node == nullptr || cnt == 0) return false;
        if (node->next == nullptr || node->pre == nullptr) return false;
        if (node->owner != this) return false;
        if (node == cursor) cursor = node->next;
        node->pre->next = node->next;
        node->next->pre = node->pre;
        node->pre = nullptr;
        node->next = nullptr;
        --cnt;
        return true;
    }

    // Walks front to back. The successor is read after each visit, so a node appended during
    // a visit is reached in the same walk. Returns the index the walk stopped at: the number
    // of visits that returned true.
    int RangeEx(const VisitFunc& visit, const RemovedFunc& removed = nullptr) {
        if (cnt == 0) return 0;
        int idx = 0;
        Node* n = head->next;
        while (n != tail) {
            bool removeFlag = false;
            bool goOn = visit(idx, n->Value, removeFlag);
            Node* nx = n->next;
            if (nx == nullptr) {
                // The visit unlinked the node itself; its successor is unknown.
                throw Panic("DLinklist.RangeEx: node unlinked during its visit");
            }
            if (removeFlag && Remove(n) && removed) removed(n);
            if (!goOn) break;
            n = nx;
            ++idx;
        }
        return idx;
    }

    // The first ordinary node, or nullptr when the list is empty.
    Node* First() const { return cnt == 0 ? nullptr : head->next; }

    // Read-only for users; changed only through the operations above.
    Node* head = nullptr;       // always the head sentinel
    Node* tail = nullptr;       // always the tail sentinel
    Node* fixedHead = nullptr;  // owned
    Node* fixedTail = nullptr;  // owned
    Node* cursor = nullptr;     // a position for walks; starts on the head sentinel
    int32_t cnt = 0;            // ordinary nodes between the sentinels

private:
    template <class>
    friend class SyncQueue;
    template <class...>
    friend class SyncCycleList;

    // Links a node taken from the pool before the tail sentinel.
    void appendNode(Node* n) {
        n->owner = this;
        n->pre = tail->pre;
        n->next = tail;
        tail->pre->next = n;
        tail->pre = n;
        ++cnt;
    }

    // Unlinks and returns the first ordinary node; nullptr when empty.
    Node* removeFirst() {
        Node* n = First();
        if (n != nullptr) Remove(n);
        return n;
    }
};

template <class T>
std::unique_ptr<DLinklist<T>> NewDlinklist() {
    return std::make_unique<DLinklist<T>>();
}

}  // namespace utils

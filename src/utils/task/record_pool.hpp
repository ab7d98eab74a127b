// A pool of fixed-size memory blocks for records that one thread makes and another frees (a
// task record is made by its poster and freed by the worker that ran it), so the steady flow of
// records allocates nothing. PoolAllocator<T> draws on it, for std::allocate_shared:
//
//   auto rec = std::allocate_shared<MultiGroupTaskRec>(PoolAllocator<MultiGroupTaskRec>());
//
// A freed block is pushed onto one lock-free list shared by every thread. A thread that needs a
// block takes from a list of its own, and refills that list by taking the whole shared list at
// once: taking everything leaves no window for the ABA problem of popping single blocks. Blocks
// are never given back to the system (the pool keeps as many as were ever in use at once); a
// thread's own list goes back to the shared one when the thread ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

#include "utils/platform/per_thread.hpp"

namespace utils::task_detail {

template <size_t Size, size_t Align>
class BlockPool {
    union Block {
        Block* next;
        alignas(Align) unsigned char bytes[Size];
    };

public:
    static void* Take() {
        Local& local = platform::PerThread<Local>();
        if (local.head == nullptr) {
            local.head = shared().exchange(nullptr, std::memory_order_acquire);
            if (local.head == nullptr) {
                return ::operator new (sizeof(Block), std::align_val_t{alignof(Block)});
            }
        }
        Block* b = local.head;
        local.head = b->next;
        return b;
    }

    static void Give(void* p) {
        Block* b = static_cast<Block*>(p);
        std::atomic<Block*>& head = shared();
        b->next = head.load(std::memory_order_relaxed);
        while (!head.compare_exchange_weak(b->next, b, std::memory_order_release,
                                           std::memory_order_relaxed)) {
        }
    }

private:
    static std::atomic<Block*>& shared() {
        // Never destroyed: threads ending after static destruction still give blocks back.
        static auto* head = new std::atomic<Block*>(nullptr);
        return *head;
    }

    struct Local {
        Block* head = nullptr;
        ~Local() {
            while (head != nullptr) {
                Block* b = head;
                head = b->next;
                Give(b);
            }
        }
    };
};

template <class T>
struct PoolAllocator {
    using value_type = T;

    PoolAllocator() = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n != 1)
            return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{alignof(T)}));
        return static_cast<T*>(BlockPool<sizeof(T), alignof(T)>::Take());
    }
    void deallocate(T* p, size_t n) {
        if (n != 1) {
            ::operator delete (p, std::align_val_t{alignof(T)});
            return;
        }
        BlockPool<sizeof(T), alignof(T)>::Give(p);
    }

    template <class U>
    friend bool operator==(const PoolAllocator&, const PoolAllocator<U>&) {
        return true;
    }
};

}  // namespace utils::task_detail

#include "utils/log/async/record_pool.hpp"

#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace utils {

namespace {

// Free records kept; beyond this a returned record is freed.
constexpr size_t kKeepFree = 4096;
// Text capacity a pooled record may keep, so one huge message does not stay resident.
constexpr size_t kKeepCapacity = 4096;

// A record and the storage for the control block of the shared_ptr that owns it.
struct RecordSlot {
    LogRecord rec;
    alignas(std::max_align_t) unsigned char block[64];
};

class SlotPool {
public:
    static SlotPool& Instance() {
        static SlotPool* pool = new SlotPool;  // never destroyed: records may outlive statics
        return *pool;
    }

    RecordSlot* Take() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (!free_.empty()) {
                RecordSlot* s = free_.back();
                free_.pop_back();
                return s;
            }
        }
        return new RecordSlot;
    }

    void Put(RecordSlot* s) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (free_.size() < kKeepFree) {
                free_.push_back(s);
                return;
            }
        }
        delete s;
    }

    size_t Free() {
        std::lock_guard<std::mutex> lk(mu_);
        return free_.size();
    }

private:
    std::mutex mu_;
    std::vector<RecordSlot*> free_;  // guarded by mu_
};

void ClearText(std::string& s) {
    if (s.capacity() > kKeepCapacity) {
        std::string().swap(s);
    } else {
        s.clear();
    }
}

// Runs when the last shared_ptr lets go: empties the record but keeps its texts' capacity.
struct ClearRecord {
    void operator()(LogRecord* r) const {
        r->Level = 0;
        r->Created = Time();
        ClearText(r->Source);
        ClearText(r->Typestr);
        ClearText(r->Msg);
        if (r->Buf.capacity() > kKeepCapacity) {
            std::vector<uint8_t>().swap(r->Buf);
        } else {
            r->Buf.clear();
        }
    }
};

// Places the control block inside the slot. Its deallocate is the very last use of the block
// (after the record has been cleared and the block destroyed), so that is where the slot goes
// back to the pool.
template <class T>
struct SlotAllocator {
    using value_type = T;

    explicit SlotAllocator(RecordSlot* s) : slot(s) {}
    template <class U>
    SlotAllocator(const SlotAllocator<U>& o) : slot(o.slot) {}

    T* allocate(size_t n) {
        static_assert(sizeof(T) <= sizeof(RecordSlot::block), "control block does not fit");
        static_assert(alignof(T) <= alignof(std::max_align_t), "control block alignment");
        if (n != 1) throw std::bad_alloc();
        return reinterpret_cast<T*>(slot->block);
    }
    void deallocate(T*, size_t) { SlotPool::Instance().Put(slot); }

    template <class U>
    bool operator==(const SlotAllocator<U>& o) const {
        return slot == o.slot;
    }

    RecordSlot* slot;  // non-owning
};

}  // namespace

std::shared_ptr<LogRecord> NewPooledLogRecord() {
    RecordSlot* s = SlotPool::Instance().Take();
    return std::shared_ptr<LogRecord>(&s->rec, ClearRecord{}, SlotAllocator<LogRecord>(s));
}

size_t PooledLogRecordsFree() { return SlotPool::Instance().Free(); }

}  // namespace utils

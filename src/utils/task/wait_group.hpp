// A completion counter (Go's sync.WaitGroup): Add raises it, Done lowers it, Wait blocks until it
// is zero.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "utils/fmt/error.hpp"

namespace utils {

class WaitGroup {
public:
    WaitGroup() = default;
    WaitGroup(const WaitGroup&) = delete;
    WaitGroup& operator=(const WaitGroup&) = delete;

    void Add(int64_t n) {
        bool zero = false;
        {
            std::lock_guard<std::mutex> g(mu_);
            count_ += n;
            if (count_ < 0) throw Panic("sync: negative WaitGroup counter");
            zero = count_ == 0;
        }
        if (zero) cv_.notify_all();
    }
    void Done() { Add(-1); }

    void Wait() {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return count_ == 0; });
    }

    int64_t Count() const {
        std::lock_guard<std::mutex> g(mu_);
        return count_;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    int64_t count_ = 0;  // guarded by mu_
};

}  // namespace utils

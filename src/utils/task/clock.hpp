// The time source of the runtime loops (time wheel, patrol task). Production code uses
// SystemClock(); tests hand a loop a ManualClock and move time themselves, so they wait on
// conditions instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "utils/text/time.hpp"

namespace utils {

class Clock {
public:
    // A monotonic reading; only differences between readings of one clock mean anything.
    using Mono = std::chrono::nanoseconds;
    static constexpr Mono kForever = Mono::max();

    virtual ~Clock() = default;

    // The wall clock in the local zone.
    virtual Time Now() = 0;
    virtual Mono Monotonic() = 0;

    // Blocks on cv until pred() holds or Monotonic() reaches deadline (kForever: no time-out).
    // lk is held on entry and on return and released while blocked; pred is evaluated with lk
    // held. Returns pred(). A notifier must change pred's state under lk's mutex.
    virtual bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                           Mono deadline, const std::function<bool()>& pred) = 0;
};

// The process's real clocks: Time::Now() and std::chrono::steady_clock.
Clock& SystemClock();

// A clock that moves only when told to. Both readings advance together.
//
// A waiter re-reads the manual time about once per real millisecond, so Advance never has to
// reach into a waiter's lock. BlockUntilSettled lets a test wait until the loops using this clock
// have seen the latest Advance and gone back to waiting.
class ManualClock final : public Clock {
public:
    // Starts at the given wall time (local zone); the monotonic reading starts at 1000 s.
    explicit ManualClock(Time start);
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    Time Now() override;
    Mono Monotonic() override;
    bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, Mono deadline,
                   const std::function<bool()>& pred) override;

    void Advance(std::chrono::nanoseconds d);

    // Blocks until at least n threads wait in WaitUntil (with no deadline, or one not yet
    // reached), each having found its predicate false after this call began. Whatever the test
    // did before the call (an Advance, a command) has then been seen and served by those loops.
    void BlockUntilSettled(size_t n);

private:
    struct Waiter {
        Mono deadline{};
        uint64_t seen_epoch = UINT64_MAX;  // epoch of its latest false predicate; none yet
    };

    bool settledLocked(size_t n) const;

    std::mutex mu_;
    std::condition_variable settle_cv_;
    int64_t wall_ns_;                      // guarded by mu_
    Mono mono_;                            // guarded by mu_
    uint64_t epoch_ = 0;                   // guarded by mu_; raised by Advance and each settle
    std::unordered_set<Waiter*> waiters_;  // guarded by mu_
};

}  // namespace utils

#include "utils/task/clock.hpp"

namespace utils {

namespace {

class RealClock final : public Clock {
public:
    Time Now() override { return Time::Now(); }

    Mono Monotonic() override {
        return std::chrono::duration_cast<Mono>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, Mono deadline,
                   const std::function<bool()>& pred) override {
        if (deadline == kForever) {
            cv.wait(lk, pred);
            return true;
        }
        const std::chrono::steady_clock::time_point tp(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
        return cv.wait_until(lk, tp, pred);
    }
};

}  // namespace

Clock& SystemClock() {
    // Never destroyed: loops of process-wide objects may still read it during exit.
    static RealClock* clock = new RealClock;
    return *clock;
}

ManualClock::ManualClock(Time start)
    : wall_ns_(start.UnixNano()), mono_(std::chrono::seconds(1000)) {}

Time ManualClock::Now() {
    std::lock_guard<std::mutex> g(mu_);
    return Time::FromUnixNano(wall_ns_);
}

Clock::Mono ManualClock::Monotonic() {
    std::lock_guard<std::mutex> g(mu_);
    return mono_;
}

void ManualClock::Advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> g(mu_);
    wall_ns_ += d.count();
    mono_ += d;
    ++epoch_;
}

bool ManualClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                            Mono deadline, const std::function<bool()>& pred) {
    // Waits without a deadline are registered too, so that tests can see an idle loop settle.
    Waiter w;
    w.deadline = deadline;
    {
        std::lock_guard<std::mutex> g(mu_);
        waiters_.insert(&w);
    }
    bool result = false;
    for (;;) {
        uint64_t epoch;
        Mono now;
        {
            std::lock_guard<std::mutex> g(mu_);
            epoch = epoch_;
            now = mono_;
        }
        if (pred()) {
            result = true;
            break;
        }
        if (now >= deadline) break;
        {
            // Recorded only after the checks failed, so a settled waiter is one that has really
            // gone back to waiting as of that epoch.
            std::lock_guard<std::mutex> g(mu_);
            w.seen_epoch = epoch;
        }
        settle_cv_.notify_all();
        cv.wait_for(lk, std::chrono::milliseconds(1));
    }
    {
        std::lock_guard<std::mutex> g(mu_);
        waiters_.erase(&w);
    }
    return result;
}

bool ManualClock::settledLocked(size_t n) const {
    size_t count = 0;
    for (const Waiter* w : waiters_) {
        if (w->seen_epoch == epoch_ && w->deadline > mono_) ++count;
    }
    return count >= n;
}

void ManualClock::BlockUntilSettled(size_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    ++epoch_;
    settle_cv_.wait(lk, [&] { return settledLocked(n); });
}

}  // namespace utils

// Waiting helpers for tests of thread pools. Every wait is bounded, so a broken pool fails the
// test instead of hanging the run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

// For conditions that no event announces (counters of a pool), polling is the only way to see
// them change.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds tasks inside the pool until the test opens it, so the test controls when they finish.
class Gate {
public:
    void Open() {
        {
            std::lock_guard<std::mutex> g(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace testsupport

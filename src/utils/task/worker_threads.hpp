// The worker threads of a pool: started on demand and detached, each taking itself off the
// running list as its very last step under the lock. JoinAll waits for that, so an owner never
// joins a thread, never leaves a finished thread unjoined (a process-wide pool is never torn
// down), and a thread never joins itself. The bookkeeping lives in a shared block that each
// thread holds, so a thread still unwinding after JoinAll returned never touches freed memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace utils {

class WorkerThreads {
public:
    WorkerThreads() : st_(std::make_shared<State>()) {}
    // Waits for every thread; none may still be running its body for long.
    ~WorkerThreads() { JoinAll(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts body on a new thread unless refuse() returns true. refuse is evaluated under the
    // lock JoinAll waits with, so a thread refused by a stop flag set before JoinAll cannot
    // start after it. False when nothing was started (refused, or no thread could be made).
    bool Spawn(std::function<void()> body, const std::function<bool()>& refuse);

    // Waits until every thread except the calling one has finished its body.
    void JoinAll();

    // Threads started and not yet ended.
    size_t Running() const;

private:
    struct State {
        std::mutex mu;
        std::condition_variable ended_cv;
        std::unordered_map<uint64_t, std::thread::id> running;  // guarded by mu
        uint64_t next_key = 0;                                  // guarded by mu
    };
    std::shared_ptr<State> st_;
};

}  // namespace utils

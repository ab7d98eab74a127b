// The worker threads of a pool: started on demand, each moving itself to a finished list when
// it ends, so the pool can join them later (the next start, or its stop) without a thread ever
// joining itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace utils {

class WorkerThreads {
public:
    WorkerThreads() = default;
    // Joins every thread; none may still be running its body.
    ~WorkerThreads() { JoinAll(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts body on a new thread unless refuse() returns true. refuse is evaluated under the
    // lock JoinAll waits with, so a thread refused by a stop flag set before JoinAll cannot
    // start after it. False when nothing was started (refused, or no thread could be made).
    bool Spawn(std::function<void()> body, const std::function<bool()>& refuse);

    // Waits until every thread except the calling one has ended, and joins them.
    void JoinAll();

    // Threads started and not yet ended.
    size_t Running() const;

private:
    void joinFinished();

    mutable std::mutex mu_;
    std::condition_variable ended_cv_;
    std::unordered_map<uint64_t, std::thread> running_;  // guarded by mu_
    std::vector<std::thread> finished_;                  // guarded by mu_: to be joined
    uint64_t next_key_ = 0;                              // guarded by mu_
};

}  // namespace utils

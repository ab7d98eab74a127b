#include "utils/task/worker_threads.hpp"

#include <system_error>
#include <utility>

namespace utils {

bool WorkerThreads::Spawn(std::function<void()> body, const std::function<bool()>& refuse) {
    joinFinished();
    std::lock_guard<std::mutex> g(mu_);
    if (refuse && refuse()) return false;
    const uint64_t key = ++next_key_;
    try {
        // The new thread cannot finish before it is registered: its last step takes mu_.
        running_.emplace(key, std::thread([this, key, body = std::move(body)] {
                             body();
                             std::lock_guard<std::mutex> lk(mu_);
                             auto it = running_.find(key);
                             finished_.push_back(std::move(it->second));
                             running_.erase(it);
                             ended_cv_.notify_all();
                         }));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void WorkerThreads::JoinAll() {
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::thread> done;
    {
        std::unique_lock<std::mutex> lk(mu_);
        ended_cv_.wait(lk, [&] {
            for (const auto& [key, t] : running_) {
                if (t.get_id() != self) return false;
            }
            return true;
        });
        done.swap(finished_);
    }
    for (auto& t : done) t.join();
}

size_t WorkerThreads::Running() const {
    std::lock_guard<std::mutex> g(mu_);
    return running_.size();
}

void WorkerThreads::joinFinished() {
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> g(mu_);
        done.swap(finished_);
    }
    for (auto& t : done) t.join();
}

}  // namespace utils

#include "utils/task/worker_threads.hpp"

#include <system_error>
#include <utility>

namespace utils {

bool WorkerThreads::Spawn(std::function<void()> body, const std::function<bool()>& refuse) {
    std::lock_guard<std::mutex> g(st_->mu);
    if (refuse && refuse()) return false;
    const uint64_t key = ++st_->next_key;
    try {
        // The new thread cannot finish before it is registered: its last step takes the lock
        // held here.
        std::thread t([st = st_, key, body = std::move(body)]() mutable {
            body();
            body = nullptr;  // what the body captured dies before the owner hears we are done
            std::lock_guard<std::mutex> lk(st->mu);
            st->running.erase(key);
            st->ended_cv.notify_all();
        });
        st_->running.emplace(key, t.get_id());
        t.detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void WorkerThreads::JoinAll() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lk(st_->mu);
    st_->ended_cv.wait(lk, [&] {
        for (const auto& [key, id] : st_->running) {
            if (id != self) return false;
        }
        return true;
    });
}

size_t WorkerThreads::Running() const {
    std::lock_guard<std::mutex> g(st_->mu);
    return st_->running.size();
}

}  // namespace utils

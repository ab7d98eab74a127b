#include <atomic>
#include <chrono>
#include <thread>

#include "utils/fmt/error.hpp"
#include "utils/task/multi_group_task.hpp"
#include "utils/task/time_wheel.hpp"

namespace utils {

namespace {
std::atomic<TimeWheel*> g_defaultTW{nullptr};
std::atomic<int32_t> g_defaultTWFlag{0};
}  // namespace

bool checkDefaultTimeWheel() {
    if (g_defaultTW.load() == nullptr) {
        int32_t expected = 0;
        if (g_defaultTWFlag.compare_exchange_strong(expected, 1)) {
            // Never destroyed: its loop runs for the life of the process.
            TimeWheel* tw = NewTW(std::chrono::nanoseconds::zero()).release();
            tw->exec_task_cb = Func_ExecTask_GroupSync;
            tw->StartInBackground();
            g_defaultTW.store(tw);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (g_defaultTW.load() != nullptr) return false;
    throw Panic("defaultTW");
}

TimeWheel* defaultTW() {
    checkDefaultTimeWheel();
    return g_defaultTW.load();
}

bool AddTaskAfterInterval(const AnyKey& id, std::chrono::nanoseconds first,
                          std::chrono::nanoseconds interval, std::function<bool()> cb) {
    defaultTW()->AddTaskAfterInterval(id, first, interval, std::move(cb));
    return true;
}

}  // namespace utils

#include <chrono>

#include "utils/fmt/error.hpp"
#include "utils/task/time_wheel.hpp"

namespace utils {

namespace {

// Made by the first caller, which `created` tells; callers arriving meanwhile wait for it.
// Never destroyed: its loop runs for the life of the process.
TimeWheel* defaultTWInstance(bool* created) {
    static TimeWheel* tw = [created] {
        TimeWheel* made = NewTW(std::chrono::nanoseconds::zero()).release();
        made->exec_task_cb = Func_ExecTask_GroupSync;
        made->StartInBackground();
        if (created != nullptr) *created = true;
        return made;
    }();
    return tw;
}

}  // namespace

bool checkDefaultTimeWheel() {
    bool created = false;
    if (defaultTWInstance(&created) == nullptr) throw Panic("defaultTW");
    return created;
}

TimeWheel* defaultTW() { return defaultTWInstance(nullptr); }

bool AddTaskAfterInterval(const AnyKey& id, std::chrono::nanoseconds first,
                          std::chrono::nanoseconds interval, std::function<bool()> cb) {
    defaultTW()->AddTaskAfterInterval(id, first, interval, std::move(cb));
    return true;
}

}  // namespace utils

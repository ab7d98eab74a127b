#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "utils/fmt/error.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/task/key_format.hpp"
#include "utils/task/multi_group_task.hpp"
#include "utils/task/time_wheel.hpp"
#include "utils/text/time_util.hpp"

namespace utils {

// Defined beside the process-wide subscribe center. Calling it makes every program that uses
// DefaultWorkers link the center, whose creation at start-up brings DefaultWorkers and
// WorkersPatrol into being before main runs.
void LinkSubscribeCenter();

namespace {
// Never destroyed: its workers run for the life of the process.
std::atomic<std::shared_ptr<MultiGroupTask>*> g_defaultWorkers{nullptr};
std::atomic<int32_t> g_defaultWorkersFlag{0};
}  // namespace

bool checkDefaultWorkers() {
    LinkSubscribeCenter();
    if (g_defaultWorkers.load() != nullptr) return true;
    int32_t expected = 0;
    if (g_defaultWorkersFlag.compare_exchange_strong(expected, 1)) {
        auto pool = NewMultiGroupTask(WorkersPatrol(), false);
        pool->config_max_work_num.store(256);
        pool->config_min_work_num.store(20);
        pool->channel_max_queue_size.store(8192);
        pool->Start();
        g_defaultWorkers.store(new std::shared_ptr<MultiGroupTask>(std::move(pool)));
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return g_defaultWorkers.load() != nullptr;
}

MultiGroupTask* DefaultWorkers() {
    if (!checkDefaultWorkers()) throw Panic("DefaultWorkers创建失败!!!");
    return g_defaultWorkers.load()->get();
}

void Func_ExecTask_GroupSync(const std::shared_ptr<TWTaskRec>& rec) {
    MultiGroupTask* pool = DefaultWorkers();
    if (Error err = pool->PostTaskFunc(rec->id, [rec] { rec->DoTask(); })) {
        task_detail::WriteStderr(Sprintf("[%s]投递异步任务到组[%s]出现异常:%s, 任务未被执行!\n",
                                         NowString(), task_detail::KeyPointerText(rec->id),
                                         err.Message()));
    }
}

}  // namespace utils

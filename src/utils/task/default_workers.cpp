#include <memory>

#include "utils/fmt/error.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/platform/platform.hpp"
#include "utils/task/key_format.hpp"
#include "utils/task/multi_group_task.hpp"
#include "utils/task/time_wheel.hpp"
#include "utils/text/time_util.hpp"

namespace utils {

namespace {

// Made by the first caller; callers arriving meanwhile wait for it. Never destroyed: its workers
// run for the life of the process; the static keeps it reachable for leak checkers.
MultiGroupTask* defaultWorkersInstance() {
    static std::shared_ptr<MultiGroupTask>* pool = [] {
        auto made = NewMultiGroupTask(WorkersPatrol(), false);
        made->config_max_work_num.store(256);
        made->config_min_work_num.store(20);
        made->channel_max_queue_size.store(8192);
        made->Start();
        return new std::shared_ptr<MultiGroupTask>(std::move(made));
    }();
    return pool->get();
}

}  // namespace

bool checkDefaultWorkers() { return defaultWorkersInstance() != nullptr; }

MultiGroupTask* DefaultWorkers() {
    if (!checkDefaultWorkers()) throw Panic("DefaultWorkers创建失败!!!");
    return defaultWorkersInstance();
}

void Func_ExecTask_GroupSync(const std::shared_ptr<TWTaskRec>& rec) {
    MultiGroupTask* pool = DefaultWorkers();
    if (Error err = pool->PostTaskFunc(rec->id, [rec] { rec->DoTask(); })) {
        platform::WriteStderr(Sprintf("[%s]投递异步任务到组[%s]出现异常:%s, 任务未被执行!\n",
                                      NowString(), task_detail::KeyPointerText(rec->id),
                                      err.Message()));
    }
}

}  // namespace utils

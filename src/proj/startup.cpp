/*
 * Keeps one process-wide application logger handle behind a mutex and gathers clean-up steps in
 * EndActions, which runs them newest first; CloseProj and the second logger's Close are registered
 * so they run before earlier steps.
 */
#include "proj/startup.hpp"

#include <mutex>

#include "proj/app_logger.hpp"
#include "proj/fatal_rec.hpp"
#include "utils/fmt/fmt.hpp"

namespace proj {

namespace {

std::mutex g_mu;
std::shared_ptr<utils::ILogger> g_handle;  // guarded by g_mu

}  // namespace

void EndActions::Add(std::function<void()> fn) {
    if (fn) fns_.push_back(std::move(fn));
}

void EndActions::RunAll() {
    // Each step is removed before it is called, so a step that adds another step gets that one run
    // too.
    while (!fns_.empty()) {
        auto fn = std::move(fns_.back());
        fns_.pop_back();
        fn();
    }
}

void StartProjWithoutFataLog(EndActions& ends) {
    auto lg = CreateAppLogger();
    {
        std::lock_guard<std::mutex> lk(g_mu);
        g_handle = std::move(lg);
    }
    ends.Add(CloseProj);
}

void CloseProj() {
    utils::CloseFatalRec();
    std::shared_ptr<utils::ILogger> lg;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        // The handle is copied under the lock and Close runs outside it, so the copy keeps the
        // logger alive while it closes.
        lg = g_handle;
    }
    if (lg) lg->Close();
}

void PrepareProjFlags() {
    CmdFlagPrepareAppLogger();
    utils::CmdFlagPrepareDumpFile();
}

void ApplyMsgIdToLogFile(int64_t msgid) {
    if (msgid > 0) CmdFlagLogFileRepl("#msgid#", utils::Sprintf("%d", msgid));
}

std::shared_ptr<utils::ILogger> StartFatalRecAndAppLogger(EndActions& ends) {
    (void)utils::SetFatalRec("");
    ends.Add(utils::CloseFatalRec);
    auto lg = CreateAppLogger();
    // The lambda holds its own copy of the logger, so the logger stays alive until this step runs.
    if (lg) ends.Add([lg] { lg->Close(); });
    return lg;
}

std::shared_ptr<utils::ILogger> ProjAppLogger() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_handle;
}

}  // namespace proj

#include "proj/app_logger.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include "proj/log_config.hpp"
#include "utils/flag/flag.hpp"
#include "utils/log/async/safe_logger.hpp"
#include "utils/log/async/type_file_writer.hpp"
#include "utils/log/console_writer.hpp"
#include "utils/platform/platform.hpp"
#include "utils/text/path.hpp"

namespace proj {

namespace {

// The option values live in the process-wide option set; absent until registered. Registered
// and read by the driver's thread during start-up.
std::atomic<std::string*> g_logfile{nullptr};
std::atomic<std::string*> g_logfmt{nullptr};

std::mutex g_mu;
std::shared_ptr<utils::SafeLogger> g_app_logger;  // guarded by g_mu
std::optional<std::string> g_app_dir;             // guarded by g_mu

// Published only once its writers are in place, so no record reaches a half-built logger.
void Publish(const std::shared_ptr<utils::SafeLogger>& lg) {
    {
        std::lock_guard<std::mutex> lk(g_mu);
        g_app_logger = lg;
    }
    utils::SetGlobalLogger(lg);
}

std::shared_ptr<utils::SafeLogger> NewConsoleOnlyLogger() {
    auto lg = utils::NewSafeLogger(kAppLoggerCacheNum);
    auto console = utils::NewLoggerConsoleWriter();
    console->SetMsgFormat(kAppConsoleFormat);
    console->SetLevel(0, 0);
    lg->AddWriter(console);
    return lg;
}

std::shared_ptr<utils::ILogger> CreateOptionModeLogger(std::string* logfile, std::string* logfmt) {
    auto lg = NewConsoleOnlyLogger();
    if (!logfile->empty()) {
        if (!logfmt->empty()) {
            utils::platform::WriteStdout("logfmt: " + *logfmt + "\n");
        } else {
            *logfmt = kAppLogFileFormat;
        }
        auto fw = utils::NewLoggerTypeFileWriter(*logfile);
        fw->SetMsgFormat(*logfmt + "\r\n");
        fw->SetMaxFileSize(kAppLogFileMaxSize);
        fw->SetCacheSize(0);
        fw->SetLevel(0, 0);
        lg->AddWriter(fw);
    }
    Publish(lg);
    return lg;
}

std::shared_ptr<utils::ILogger> CreateFileModeLogger() {
    for (const std::string& path :
         {AppDir() + utils::platform::PathSeparator() + "log.xml", std::string("log.xml")}) {
        if (utils::FileIsExists(path)) {
            auto lg = utils::NewSafeLogger(kAppLoggerCacheNum);
            // A file that cannot be read or parsed leaves the logger without writers, on purpose
            // silent: there is nowhere configured to say it.
            (void)SafeLoggerLoadXmlConfiguration(*lg, path);
            Publish(lg);
            return lg;
        }
    }
    auto lg = NewConsoleOnlyLogger();
    Publish(lg);
    return lg;
}

}  // namespace

void CmdFlagPrepareAppLogger() {
    auto& fs = utils::CommandLine();
    g_logfile.store(fs.String("logfile", "", ""));
    g_logfmt.store(fs.String("logfmt", "", ""));
}

void CmdFlagLogFileRepl(std::string_view key, std::string_view text) {
    std::string* v = g_logfile.load();
    if (v == nullptr || key.empty()) return;
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t hit = v->find(key, pos);
        if (hit == std::string::npos) break;
        out.append(*v, pos, hit - pos);
        out.append(text);
        pos = hit + key.size();
    }
    out.append(*v, pos, std::string::npos);
    *v = std::move(out);
}

utils::Error CheckLogFileOption() {
    const std::string* v = g_logfile.load();
    if (v == nullptr || v->empty()) return {};
    return utils::CheckLogFileTarget(*v);
}

std::shared_ptr<utils::ILogger> CreateAppLogger() {
    std::string* logfile = g_logfile.load();
    std::string* logfmt = g_logfmt.load();
    if (logfile != nullptr && logfmt != nullptr) return CreateOptionModeLogger(logfile, logfmt);
    return CreateFileModeLogger();
}

std::shared_ptr<utils::SafeLogger> AppSafeLogger() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_app_logger;
}

std::string AppDir() {
    {
        std::lock_guard<std::mutex> lk(g_mu);
        if (g_app_dir) return *g_app_dir;
    }
    // Outside the lock: the lookup may log through GlobalLogger.
    auto dir = utils::GetCurrentDirectory();
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_app_dir) g_app_dir = dir.value;
    return *g_app_dir;
}

void SetAppDir(std::string dir) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_app_dir = std::move(dir);
}

}  // namespace proj

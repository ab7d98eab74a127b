// The driver's start-up of logging and fatal-dump recording, in the order the driver needs:
//
//   proj::EndActions ends;                      // run last-registered-first when main unwinds
//   proj::StartProjWithoutFataLog(ends);        // first application logger (file mode)
//   if (argc > 1) { /* driver's own options */ proj::PrepareProjFlags(); utils::ParseCommandLine();
//   } proj::ApplyMsgIdToLogFile(msgid);           // "#msgid#" in -logfile
//   proj::StartFatalRecAndAppLogger(ends);      // fatal-dump file, second application logger
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "utils/log/log.hpp"

namespace proj {

// Clean-up steps that run when the driver's routine is left, the last registered first.
class EndActions {
public:
    EndActions() = default;
    ~EndActions() { RunAll(); }
    EndActions(const EndActions&) = delete;
    EndActions& operator=(const EndActions&) = delete;

    void Add(std::function<void()> fn);
    // Runs and forgets every registered step, last first.
    void RunAll();

private:
    std::vector<std::function<void()>> fns_;
};

// Makes the first application logger (CreateAppLogger), keeps it as the application logger
// handle and registers CloseProj.
void StartProjWithoutFataLog(EndActions& ends);

// Closes the fatal-dump file, then the application logger handle when it is set.
void CloseProj();

// Registers "logfile", "logfmt" and "dumpfile" in the process-wide option set. Call only when the
// program has arguments, before parsing.
void PrepareProjFlags();

// With msgid > 0, every "#msgid#" in the "logfile" value becomes the decimal msgid.
void ApplyMsgIdToLogFile(int64_t msgid);

// Opens the fatal-dump file (SetFatalRec with an empty name, result ignored) and registers
// CloseFatalRec; then makes the application logger again and registers its Close. Returns that
// logger.
std::shared_ptr<utils::ILogger> StartFatalRecAndAppLogger(EndActions& ends);

// The application logger handle kept by StartProjWithoutFataLog; empty before.
std::shared_ptr<utils::ILogger> ProjAppLogger();

}  // namespace proj

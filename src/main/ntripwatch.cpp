// ntripwatch: logs in to an NTRIP caster as a rover, sends its position every 5 s and reports
// every RTCM 3 message of the stream that comes back. It runs until SIGINT (Ctrl-C) or SIGTERM:
// then it closes the connection, writes every queued report to standard output and the log
// file, and exits with status 0; a second signal ends it at once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "main/wiring.hpp"
#include "ntrip/ntrip_source.hpp"
#include "proj/app_logger.hpp"
#include "proj/startup.hpp"
#include "utils/flag/flag.hpp"
#include "utils/platform/platform.hpp"
#include "utils/task/debug_mode.hpp"
#include "utils/task/subscribe_center.hpp"
#include "utils/text/strings.hpp"

namespace {

// Build-time value of the diagnostic switch.
constexpr const char* kDebugMode = "1";

struct Options {
    std::string rtcmsrc;
    int64_t msgid = 0;
};

// The options exist only when the program has arguments; without any, every value keeps its
// default.
Options readCommandLine(int argc) {
    Options opt;
    if (argc <= 1) return opt;
    auto& fs = utils::CommandLine();
    fs.String("useragent", "ZM NTRIPClient/20131124", "");
    std::string* rtcmsrc = fs.String("rtcmsrc", "", "");
    fs.Int64("obsflag", 1, "");
    fs.Int64("savehex", 0, "");
    fs.Int64("detaillvl", 0, "");
    int64_t* msgid = fs.Int64("msgid", 0, "");
    proj::PrepareProjFlags();   // "logfile", "logfmt", "dumpfile"
    utils::ParseCommandLine();  // exits with status 2 (0 for -h) on a bad command line
    opt.rtcmsrc = *rtcmsrc;
    opt.msgid = *msgid;
    return opt;
}

// The exit status; returns only after a stop signal or a refused command line.
int run(int argc) {
    utils::DebugMode.store(utils::StrToIntDef(kDebugMode, 1));
    // From here on Ctrl-C and SIGTERM only ask for the stop at the end of this routine. Should
    // the handlers fail to install, the signals keep their default action, as before.
    (void)utils::platform::InstallStopSignals();

    // Run last-registered-first when this routine is left: after a stop signal, or when a fatal
    // error unwinds it.
    proj::EndActions ends;
    // A first application logger, so that start-up itself can log.
    proj::StartProjWithoutFataLog(ends);

    Options opt = readCommandLine(argc);
    // A source that cannot work is a bad command line, not something to retry for ever. An
    // empty one (also that of a run without arguments) goes on as before.
    if (!opt.rtcmsrc.empty()) {
        if (const utils::Error err = gnss::CheckNtripSource(opt.rtcmsrc)) {
            std::fflush(stdout);
            std::fprintf(stderr, "invalid value \"%s\" for flag -rtcmsrc: %s\n",
                         gnss::MaskNtripSourcePassword(opt.rtcmsrc).c_str(), err.Message().c_str());
            std::fflush(stderr);
            std::_Exit(2);
        }
    }
    proj::ApplyMsgIdToLogFile(opt.msgid);
    // Refused before anything is opened, while standard error is still the console.
    if (utils::Error e = proj::CheckLogFileOption()) {
        std::fprintf(stderr, "ntripwatch: -logfile: %s\n", e.Message().c_str());
        return 2;
    }
    // Standard error into the fatal-dump file, then the application logger the options ask for.
    proj::StartFatalRecAndAppLogger(ends);

    // The password stays off the console and out of captured output.
    std::printf("rtcmsrc:%s\n", gnss::MaskNtripSourcePassword(opt.rtcmsrc).c_str());
    std::fflush(stdout);

    auto stream = RunCorrectionStream(opt.rtcmsrc, opt.msgid);

    utils::platform::WaitStopSignal();
    // The receive loop finishes the block in hand (its reports go out whole) and ends; then the
    // loggers write everything queued, close their files, and standard error is restored.
    stream->client->Close();
    ends.RunAll();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The subscribe center, DefaultWorkers and WorkersPatrol exist before main.
    utils::LinkSubscribeCenter();
    utils::platform::PrepareConsole();
    const std::vector<std::string> args = utils::platform::CommandLineArgs(argc, argv);
    std::vector<const char*> argp;
    for (const std::string& a : args) argp.push_back(a.c_str());
    utils::InitCommandLine(static_cast<int>(argp.size()), argp.data());
    int status = 0;
    try {
        status = run(argc);
    } catch (const std::exception& e) {
        // A broken invariant on the driver's own thread ends the program, with where it happened.
        std::string trace = utils::platform::ThrownStackTrace();
        std::fprintf(stderr, "panic: %s\n\n%s\n", e.what(), trace.c_str());
        std::fflush(stderr);
        return 2;
    }
    std::fflush(nullptr);
    // The task runtime's threads (workers, time wheel) are still running; ending here keeps
    // static destructors from pulling their state away under them. Everything is written.
    std::_Exit(status);
}

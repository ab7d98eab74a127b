/*
 * Exercises crash capture for guarded tasks and the redirection of standard error into fatal-dump
 * files. RunGuarded, StartGuardedThread and StartGuardedTask catch an exception from their task
 * and write it to "log/<program>-<pid>-<n>-<date>-dump.log". n comes from a process-wide counter
 * that DumpCount reads. They then report the dump on standard output and let the process carry on.
 * FatalErrorText and the platform stack-trace helpers supply the dump's text. SetFatalRec,
 * CloseFatalRec and RedirectStderr change the process's file descriptor 2, so those cases run in
 * death-test children.
 */
#include "utils/task/fatal_dump.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_files.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/platform/platform.hpp"
#include "utils/text/time.hpp"

namespace utils {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using testsupport::ReadFile;

std::string Today() {
    // The local date, zero-padded as YYYYMMDD, matching the date part of dump file names.
    const Time::Fields f = Time::Now().Broken();
    return Sprintf("%.4d%.2d%.2d", f.year, f.month, f.day);
}

// Files in dir whose names end with suffix.
std::vector<std::string> FilesEndingWith(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    // A missing directory gives an empty list instead of an iterator error.
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() >= suffix.size() &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
            out.push_back(dir + "/" + n);
        }
    }
    return out;
}

// Ends a death-test child without exit handlers, which could report on the parent's state.
[[noreturn]] void ChildExit(int code) {
    // _Exit skips stdio flushing, so buffered text is flushed first. Otherwise the death-test
    // matcher might miss it.
    std::fflush(nullptr);
    std::_Exit(code);
}

// Every test runs in a fresh temporary directory, since dumps go to the relative "log/", and as
// the program /opt/tools/prog.exe.
class FatalDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The "fast" style forks without re-running the program, so the child keeps this fixture's
        // working directory and program name.
        GTEST_FLAG_SET(death_test_style, "fast");
        old_cwd_ = fs::current_path();
        std::string tmpl = (fs::temp_directory_path() / "fatal_dump_test.XXXXXX").string();
        // mkdtemp rewrites the X characters in tmpl, so tmpl then holds the created directory's
        // name.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::current_path(dir_);
        // The program name "prog" used in every dump name is taken from this path, with its
        // directory and last extension removed.
        platform::SetProgramArg0("/opt/tools/prog.exe");
        pid_ = platform::ProcessId();
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
        platform::SetProgramArg0("");
        // Restores capture, which TaskFatalErrorPropagatesWhenCaptureIsOff turns off.
        CatchTaskFatal = true;
    }

    std::string DumpName(int32_t n) const {
        return Sprintf("log/prog-%d-%d-%s-dump.log", pid_, n, Today());
    }

    fs::path old_cwd_;
    std::string dir_;
    int pid_ = 0;
};

TEST_F(FatalDumpTest, CrashesInGuardedTasksWriteNumberedDumpsAndTheProcessGoesOn) {
    // The counter is never reset during the process, so each expectation is relative to its value
    // at the start.
    const int32_t base = DumpCount();

    ::testing::internal::CaptureStdout();
    // The exception is caught inside the new thread, so join returns normally.
    std::thread t = StartGuardedThread([] { throw Panic("boom"); });
    t.join();
    const std::string out1 = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(DumpCount(), base + 1);
    const std::string name1 = DumpName(base + 1);
    const std::string dump1 = ReadFile(name1);
    // A dump holds the message, a CRLF, a line of eight '=', another CRLF, and then the trace
    // starting at frame "#0 ".
    const std::string head = "boom\r\n========\r\n";
    ASSERT_THAT(dump1, StartsWith(head));
    const std::string trace1 = dump1.substr(head.size());
    EXPECT_THAT(trace1, StartsWith("#0 "));
    // Standard output names the file and repeats the message and the very trace written to the
    // file.
    EXPECT_EQ(out1, "存储异常到文件:  " + name1 + "\nhas error\nboom\ndebug stack output:\n" +
                        trace1 + "\n");

    // A second crash, on this very thread: the next number, and the caller carries on.
    ::testing::internal::CaptureStdout();
    // RunGuarded returns false when it captured a crash and true when the task ended normally.
    EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("second"); }));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(DumpCount(), base + 2);
    EXPECT_THAT(ReadFile(DumpName(base + 2)), StartsWith("second\r\n========\r\n#0 "));
    EXPECT_TRUE(RunGuarded([] {}));
}

// Tells when the closure that owns it is destroyed: a detached task's closure dies only after
// the task, crash capture included, is over.
struct EndSignal {
    // The closure holds the only reference, so destroying it fulfils the promise.
    std::promise<void> done;
    ~EndSignal() { done.set_value(); }
};

TEST_F(FatalDumpTest, DetachedGuardedTaskCrashIsCaptured) {
    const int32_t base = DumpCount();
    auto signal = std::make_shared<EndSignal>();
    std::future<void> ended = signal->done.get_future();
    ::testing::internal::CaptureStdout();
    StartGuardedTask([s = std::move(signal)] { throw Panic("detached"); });
    // Waiting for the closure to be destroyed, rather than for a flag set inside the task, ensures
    // the dump and its report are finished before standard output is read.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(DumpCount(), base + 1);
    EXPECT_THAT(ReadFile(DumpName(base + 1)), StartsWith("detached\r\n========\r\n#0 "));
    EXPECT_THAT(out, StartsWith("存储异常到文件:  " + DumpName(base + 1) +
                                "\nhas error\ndetached\ndebug stack output:\n#0 "));
}

TEST_F(FatalDumpTest, NormalEndMakesNoDumpAndNoOutput) {
    const int32_t base = DumpCount();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int runs = 0;
    EXPECT_TRUE(RunGuarded([&] { ++runs; }));
    std::thread t = StartGuardedThread([&] { ++runs; });
    t.join();
    // With no error, the handler writes nothing.
    PanicHandler(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(DumpCount(), base);
    // Without a crash the "log" directory is never created.
    EXPECT_FALSE(fs::exists("log"));
}

TEST_F(FatalDumpTest, UnopenableDumpFileGoesToStandardError) {
    { std::ofstream("log") << "a file where the dump directory should be"; }
    const int32_t base = DumpCount();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(RunGuarded([] { throw Panic("boom"); }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The dump number is used up even though its file could not be opened.
    EXPECT_EQ(DumpCount(), base + 1);
    // On that failure the open error, the message and the stack go to standard error, and nothing
    // goes to standard output.
    EXPECT_THAT(err, StartsWith("存储异常文件失败: open " + DumpName(base + 1) +
                                ": Not a directory\n捕捉到的异常: boom\n异常堆栈信息: #0 "));
    EXPECT_EQ(err.back(), '\n');
}

TEST_F(FatalDumpTest, TaskFatalErrorPropagatesWhenCaptureIsOff) {
    CatchTaskFatal = false;
    const int32_t base = DumpCount();
    // With capture off, the exception leaves RunGuarded and no dump number is used. A normal task
    // still returns true.
    EXPECT_THROW(RunGuarded([] { throw Panic("loose"); }), Panic);
    EXPECT_EQ(DumpCount(), base);
    int runs = 0;
    EXPECT_TRUE(RunGuarded([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
}

TEST(FatalErrorText, TextForms) {
    struct Case {
        const char* line;
        std::exception_ptr err;
        std::string want;
    };
    // Panic, standard exceptions, Error, a thrown std::string and a thrown literal give their
    // text. Any other type gives "unknown exception of type" with the demangled name, and a null
    // pointer gives empty text.
    const Case cases[] = {
        {"panic", std::make_exception_ptr(Panic("kv Pairs 长度必须是双数")),
         "kv Pairs 长度必须是双数"},
        {"standard exception", std::make_exception_ptr(std::out_of_range("index 5")), "index 5"},
        {"error value", std::make_exception_ptr(Error("bad")), "bad"},
        {"thrown text", std::make_exception_ptr(std::string("text")), "text"},
        {"thrown literal", std::make_exception_ptr("literal"), "literal"},
        {"other value", std::make_exception_ptr(42), "unknown exception of type int"},
        {"none", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(FatalErrorText(c.err), c.want);
    }
}

// Because the flag is volatile, the compiler cannot settle the throw at build time.
volatile bool g_throw = true;

[[gnu::noinline]] void ThrowSite() {
    if (g_throw) throw Panic("deep");
}

[[gnu::noinline]] void CallsThrowSite() {
    ThrowSite();
    // Because a statement follows the call, it cannot become a tail jump. Without it,
    // CallsThrowSite could vanish from the trace.
    g_throw = true;  // keeps the return address inside this function
}

// Return addresses of a trace that fall inside [fn, fn + size).
int FramesIn(const std::string& trace, const void* fn, uintptr_t size) {
    // Reads each "[0x...]" address as hexadecimal and counts those strictly inside the range. A
    // return address never points at a function's first byte.
    int n = 0;
    const auto lo = reinterpret_cast<uintptr_t>(fn);
    size_t pos = 0;
    while ((pos = trace.find("[0x", pos)) != std::string::npos) {
        const uintptr_t a = std::stoull(trace.substr(pos + 1), nullptr, 16);
        if (a > lo && a < lo + size) ++n;
        // Skips the "[0x" just matched so the search moves on to the next address.
        pos += 3;
    }
    return n;
}

TEST(StackTrace, RecordsTheThrowSite) {
    std::string thrown, here, type;
    try {
        CallsThrowSite();
    } catch (...) {
        // ThrownStackTrace gives the trace recorded when the exception was thrown, while
        // StackTrace gives the stack at this catch block.
        thrown = platform::ThrownStackTrace();
        here = platform::StackTrace();
        type = platform::CurrentExceptionTypeName();
    }
    EXPECT_EQ(type, "utils::Panic");
    ASSERT_THAT(thrown, StartsWith("#0 "));
    ASSERT_THAT(here, StartsWith("#0 "));
    // The caller of the throwing function was unwound before the catch block ran, so only the
    // trace recorded at the throw still shows it.
    const void* caller = reinterpret_cast<const void*>(&CallsThrowSite);
    // 256 bytes is taken to cover CallsThrowSite's code.
    EXPECT_EQ(FramesIn(thrown, caller, 256), 1) << thrown;
    EXPECT_EQ(FramesIn(here, caller, 256), 0) << here;
    // Outside a catch block there is nothing to report.
    EXPECT_EQ(platform::ThrownStackTrace(), "");
    EXPECT_EQ(platform::CurrentExceptionTypeName(), "");
}

TEST(StackTrace, Demangle) {
    // A mangled name is demangled, an unmangled one comes back unchanged, and null gives empty
    // text.
    EXPECT_EQ(platform::Demangle("_ZN5utils5PanicE"), "utils::Panic");
    EXPECT_EQ(platform::Demangle("main"), "main");
    EXPECT_EQ(platform::Demangle(nullptr), "");
}

TEST_F(FatalDumpTest, GetRecFatalFileNames) {
    struct Case {
        const char* line;
        const char* arg0;
        const char* dir;
        std::string want;
    };
    // From these cases, the name is dir followed by the last part of arg0, split at either '\' or
    // '/', with only its final extension removed. "my.tool.bin" becomes "my.tool".
    const Case cases[] = {
        {"windows path", "C:\\tools\\prog.exe", "log\\", "log\\prog"},
        {"posix path", "/usr/local/bin/ntripwatch", "log/", "log/ntripwatch"},
        {"relative, no extension", "./ntripwatch", "", "ntripwatch"},
        {"dotted name", "/opt/a.b/my.tool.bin", "d/", "d/my.tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        platform::SetProgramArg0(c.arg0);
        EXPECT_EQ(GetRecFatalFile(c.dir),
                  Sprintf("%s-%d-%s-fatal-dump.log", c.want, pid_, Today()));
    }
}

TEST_F(FatalDumpTest, SetFatalRecRedirectsStandardErrorIntoTheDefaultFile) {
    // SetFatalRec changes fd 2 for the whole process, so it runs in a child. An empty name picks
    // the default file under "log/". Output through C stdio, iostream and raw fd 2 all lands
    // there, and a second call is refused. After CloseFatalRec, output reaches the console again,
    // which the matcher sees.
    EXPECT_EXIT(
        {
            const Error first = SetFatalRec("");
            std::fprintf(stderr, "c-stream\n");
            std::cerr << "cxx-stream\n";
            std::cerr.flush();
            if (::write(2, "fd\n", 3) != 3) ChildExit(4);
            const Error second = SetFatalRec("");
            CloseFatalRec();
            std::fprintf(stderr, "after-close\n");
            if (first) ChildExit(2);
            if (second.Message() != "已经开启！") ChildExit(3);
            ChildExit(0);
        },
        ::testing::ExitedWithCode(0), HasSubstr("after-close"));
    // The child's pid is in the name; it is the only fatal-dump file.
    const auto files = FilesEndingWith("log", Sprintf("-%s-fatal-dump.log", Today()));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(files[0], StartsWith("log/prog-"));
    EXPECT_EQ(ReadFile(files[0]), "c-stream\ncxx-stream\nfd\n");
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    // umask can only be read by setting it, so the old mask is put straight back. The file is
    // created with 0660, less the mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0660 & ~mask);
}

TEST_F(FatalDumpTest, SetFatalRecAppendsToANamedFile) {
    { std::ofstream("named.log") << "earlier\n"; }
    EXPECT_EXIT(
        {
            if (SetFatalRec("named.log")) ChildExit(2);
            std::fprintf(stderr, "later\n");
            ChildExit(0);
        },
        ::testing::ExitedWithCode(0), Not(HasSubstr("later")));
    EXPECT_EQ(ReadFile("named.log"), "earlier\nlater\n");
    // A named file does not make the default "log" directory.
    EXPECT_FALSE(fs::exists("log"));
}

TEST_F(FatalDumpTest, SetFatalRecCannotOpen) {
    EXPECT_EXIT(
        {
            const Error e = SetFatalRec("no/such/dir/x.log");
            std::fprintf(stderr, "still-console\n");
            if (e.Message() != "open no/such/dir/x.log: No such file or directory") ChildExit(2);
            ChildExit(0);
        },
        ::testing::ExitedWithCode(0), HasSubstr("still-console"));
}

TEST_F(FatalDumpTest, DumpfileOptionReplacesTheName) {
    EXPECT_EXIT(
        {
            static const std::string opt = "opt.log";
            SetDumpFileOption(&opt);
            if (SetFatalRec("ignored.log")) ChildExit(2);
            std::fprintf(stderr, "into-opt\n");
            ChildExit(0);
        },
        ::testing::ExitedWithCode(0), Not(HasSubstr("into-opt")));
    EXPECT_EQ(ReadFile("opt.log"), "into-opt\n");
    EXPECT_FALSE(fs::exists("ignored.log"));
}

TEST_F(FatalDumpTest, EmptyDumpfileOptionRedirectsNothing) {
    EXPECT_EXIT(
        {
            static const std::string opt;
            SetDumpFileOption(&opt);
            const Error e = SetFatalRec("named.log");
            std::fprintf(stderr, "still-console\n");
            if (e.Message() != "未配置dumpfile") ChildExit(2);
            ChildExit(0);
        },
        ::testing::ExitedWithCode(0), HasSubstr("still-console"));
    EXPECT_FALSE(fs::exists("named.log"));
    EXPECT_FALSE(fs::exists("log"));
}

TEST_F(FatalDumpTest, RedirectStderrWithoutAFileSilencesIt) {
    EXPECT_EXIT(
        {
            RedirectStderr(-1);
            std::fprintf(stderr, "hidden\n");
            ChildExit(0);
        },
        ::testing::ExitedWithCode(0), Not(HasSubstr("hidden")));
}

TEST_F(FatalDumpTest, RedirectStderrFailureEndsTheProcess) {
    // An invalid descriptor ends the process with exit code 1. Before that, it prints one stamped
    // line giving the system error.
    EXPECT_EXIT(RedirectStderr(987654), ::testing::ExitedWithCode(1),
                ContainsRegex("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                              "Failed to redirect stderr to file: Bad file descriptor\n$"));
}

}  // namespace
}  // namespace utils

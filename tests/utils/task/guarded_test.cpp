/*
 * Checks that the guarded runners (StartGuardedThread, StartGuardedTask and RunGuarded) catch
 * whatever their callable throws and write it to a numbered dump file. Each dump holds the
 * message, a CRLF separator line and a stack trace, and the same report is echoed to stdout. The
 * process and the calling thread then carry on. When the dump file cannot be opened, the report
 * goes to stderr instead; when CatchTaskFatal is off, the exception escapes to the caller. The
 * file also checks how FatalErrorText renders each kind of thrown value, that the platform trace
 * helpers record the throw site, and how GetRecFatalFile builds a dump path from the program name,
 * pid and date.
 */
#include "utils/task/guarded.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/fatal_dump_fixture.hpp"
#include "support/log_files.hpp"
#include "utils/fmt/error.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/platform/platform.hpp"

namespace utils {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

using testsupport::FatalDumpTest;
using testsupport::ReadFile;
using testsupport::Today;

TEST_F(FatalDumpTest, CrashesInGuardedTasksWriteNumberedDumpsAndTheProcessGoesOn) {
    // Every later check is relative to this base, so the test depends only on how many dumps it
    // adds itself.
    const int32_t base = DumpCount();

    ::testing::internal::CaptureStdout();
    // An exception escaping a std::thread body would call std::terminate, so reaching the join at
    // all shows that the guard caught the throw inside the thread.
    std::thread t = StartGuardedThread([] { throw Panic("boom"); });
    t.join();
    const std::string out1 = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(DumpCount(), base + 1);
    const std::string name1 = DumpName(base + 1);
    const std::string dump1 = ReadFile(name1);
    // The dump file starts with the message, CRLF, a line of eight '=' and CRLF; the trace follows
    // immediately.
    const std::string head = "boom\r\n========\r\n";
    ASSERT_THAT(dump1, StartsWith(head));
    // Whatever follows the header is kept so the stdout check below can demand the very same trace
    // text.
    const std::string trace1 = dump1.substr(head.size());
    EXPECT_THAT(trace1, StartsWith("#0 "));
    // Stdout repeats the dump path, the message and the identical trace, but with plain "\n" line
    // ends where the file uses "\r\n".
    EXPECT_EQ(out1, "存储异常到文件:  " + name1 + "\nhas error\nboom\ndebug stack output:\n" +
                        trace1 + "\n");

    // A second crash, on this very thread: the next number, and the caller carries on.
    ::testing::internal::CaptureStdout();
    // RunGuarded returns false when the callable threw. A std::runtime_error is captured just like
    // a Panic, and it takes the next number, base + 2.
    EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("second"); }));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(DumpCount(), base + 2);
    EXPECT_THAT(ReadFile(DumpName(base + 2)), StartsWith("second\r\n========\r\n#0 "));
    // A callable that returns normally makes RunGuarded return true.
    EXPECT_TRUE(RunGuarded([] {}));
}

// Tells when the closure that owns it is destroyed: a detached task's closure dies only after
// the task, crash capture included, is over.
struct EndSignal {
    std::promise<void> done;
    // Fulfils the promise when the closure holding the shared_ptr is destroyed, so the future
    // becomes ready only after the task's closure has been released.
    ~EndSignal() { done.set_value(); }
};

TEST_F(FatalDumpTest, DetachedGuardedTaskCrashIsCaptured) {
    const int32_t base = DumpCount();
    auto signal = std::make_shared<EndSignal>();
    std::future<void> ended = signal->done.get_future();
    ::testing::internal::CaptureStdout();
    StartGuardedTask([s = std::move(signal)] { throw Panic("detached"); });
    // Waiting on the closure's end rather than polling the count means the dump is already
    // complete once this returns; the 60 s bound turns a hang into a failure.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(DumpCount(), base + 1);
    EXPECT_THAT(ReadFile(DumpName(base + 1)), StartsWith("detached\r\n========\r\n#0 "));
    // Only the prefix is checked, because the frames after "#0 " vary from run to run.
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
    // With no exception to report, PanicHandler must print nothing, add no dump and not create the
    // "log" directory.
    PanicHandler(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(DumpCount(), base);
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
    // The dump number is still used up (base + 1) even though nothing was written to disk.
    EXPECT_EQ(DumpCount(), base + 1);
    EXPECT_THAT(err, StartsWith("存储异常文件失败: open " + DumpName(base + 1) +
                                ": Not a directory\n捕捉到的异常: boom\n异常堆栈信息: #0 "));
    // The stderr report ends with the trace followed by a single newline.
    EXPECT_EQ(err.back(), '\n');
}

TEST_F(FatalDumpTest, TaskFatalErrorPropagatesWhenCaptureIsOff) {
    // With capture off, RunGuarded rethrows the Panic without writing a dump, and the guard still
    // works normally for the next callable.
    CatchTaskFatal = false;
    const int32_t base = DumpCount();
    EXPECT_THROW(RunGuarded([] { throw Panic("loose"); }), Panic);
    EXPECT_EQ(DumpCount(), base);
    int runs = 0;
    EXPECT_TRUE(RunGuarded([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
}

// Expected mapping: a Panic, a std::exception and an Error give their own message; a thrown
// std::string or C string gives its text; any other type gives "unknown exception of type" plus
// its readable type name; a null pointer gives "".
TEST(FatalErrorText, TextForms) {
    struct Case {
        const char* line;
        std::exception_ptr err;
        std::string want;
    };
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

// Because the flag is volatile, it is read at run time, so the compiler cannot treat ThrowSite as
// always throwing and drop the code after its call.
volatile bool g_throw = true;

// noinline keeps both functions as real frames, so a return address inside CallsThrowSite is on
// the stack at the throw.
[[gnu::noinline]] void ThrowSite() {
    if (g_throw) throw Panic("deep");
}

[[gnu::noinline]] void CallsThrowSite() {
    ThrowSite();
    g_throw = true;  // keeps the return address inside this function
}

// Return addresses of a trace that fall inside [fn, fn + size).
int FramesIn(const std::string& trace, const void* fn, uintptr_t size) {
    // Counts each "[0x" in the trace whose address lies strictly inside the range; a return
    // address never equals the function's first byte. For example, with fn = 0x1000 and size 256,
    // "[0x1042]" counts, while "[0x1000]" and "[0x1100]" do not.
    int n = 0;
    const auto lo = reinterpret_cast<uintptr_t>(fn);
    size_t pos = 0;
    while ((pos = trace.find("[0x", pos)) != std::string::npos) {
        // The substring starts at "0x"; stoull with base 16 accepts that prefix and stops at the
        // closing ']'.
        const uintptr_t a = std::stoull(trace.substr(pos + 1), nullptr, 16);
        if (a > lo && a < lo + size) ++n;
        pos += 3;
    }
    return n;
}

TEST(StackTrace, RecordsTheThrowSite) {
    std::string thrown, here, type;
    try {
        CallsThrowSite();
    } catch (...) {
        // Inside the catch, ThrownStackTrace gives the trace recorded when the exception was
        // thrown, while StackTrace gives the stack as it is now, after unwinding.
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
    // 256 bytes is taken as covering CallsThrowSite's code, so exactly one return address from it
    // is expected.
    EXPECT_EQ(FramesIn(thrown, caller, 256), 1) << thrown;
    EXPECT_EQ(FramesIn(here, caller, 256), 0) << here;
    // Outside a catch block there is nothing to report.
    EXPECT_EQ(platform::ThrownStackTrace(), "");
    EXPECT_EQ(platform::CurrentExceptionTypeName(), "");
}

TEST(StackTrace, Demangle) {
    // A mangled name becomes the readable name, a plain name comes back unchanged, and null gives
    // "".
    EXPECT_EQ(platform::Demangle("_ZN5utils5PanicE"), "utils::Panic");
    EXPECT_EQ(platform::Demangle("main"), "main");
    EXPECT_EQ(platform::Demangle(nullptr), "");
}

// Each case sets argv[0] and expects dir + base name with only its last extension removed,
// followed by pid, date and "-fatal-dump.log". For example, "/opt/a.b/my.tool.bin" with "d/" gives
// "d/my.tool-<pid>-<date>-fatal-dump.log". Backslash separators are honoured as well.
TEST_F(FatalDumpTest, GetRecFatalFileNames) {
    struct Case {
        const char* line;
        const char* arg0;
        const char* dir;
        std::string want;
    };
    const Case cases[] = {
        {"windows path", "C:\\tools\\prog.exe", "log\\", "log\\prog"},
        {"posix path", "/usr/local/bin/ntripwatch", "log/", "log/ntripwatch"},
        {"relative, no extension", "./ntripwatch", "", "ntripwatch"},
        {"dotted name", "/opt/a.b/my.tool.bin", "d/", "d/my.tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The name GetRecFatalFile derives comes from this stored argv[0], so each case replaces
        // it before checking.
        platform::SetProgramArg0(c.arg0);
        EXPECT_EQ(GetRecFatalFile(c.dir),
                  Sprintf("%s-%d-%s-fatal-dump.log", c.want, pid_, Today()));
    }
}

}  // namespace
}  // namespace utils

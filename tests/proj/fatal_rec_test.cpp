/*
 * Tests the routine that sends the process's standard error into a fatal-dump file, and the
 * routines around it. Each case runs its body inside an EXPECT_EXIT child, because the redirection
 * changes file descriptor 2 for the whole process. The child reports which step went wrong through
 * its ChildExit code. The parent then checks the child's standard error with the matcher and reads
 * the files the child left in the FatalDumpTest scratch directory.
 */
#include "proj/fatal_rec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "support/fatal_dump_fixture.hpp"
#include "support/log_files.hpp"
#include "utils/fmt/fmt.hpp"

namespace utils {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using testsupport::ChildExit;
using testsupport::FatalDumpTest;
using testsupport::FilesEndingWith;
using testsupport::ReadFile;
using testsupport::Today;

// The first SetFatalRec("") must succeed and the second must return its already-open message; exit
// codes 2 and 3 tell these apart, and 4 marks a short raw write to fd 2. All three writers (C
// stream, C++ stream, raw fd 2) must land in the file. Only "after-close" reaches the parent,
// which shows that CloseFatalRec puts standard error back.
TEST_F(FatalDumpTest, SetFatalRecRedirectsStandardErrorIntoTheDefaultFile) {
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
    // With an empty name the file goes under "log/" and is named "prog-…-<today>-fatal-dump.log",
    // so this test's child is the only match.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(files[0], StartsWith("log/prog-"));
    EXPECT_EQ(ReadFile(files[0]), "c-stream\ncxx-stream\nfd\n");
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and then restored at once. With a
    // mask of 022, the expected mode 0660 & ~022 is 0640.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0660 & ~mask);
}

// An existing named file is appended to, not truncated, and no default "log" directory is created
// for it.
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
    EXPECT_FALSE(fs::exists("log"));
}

// When the file cannot be opened, the error text has the form "open <path>: <system message>" and
// standard error stays on the console.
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

// A non-empty dumpfile option replaces the name passed to SetFatalRec. The string is static, so it
// outlives anything SetDumpFileOption does with the pointer.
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

// An empty dumpfile option makes SetFatalRec return its own error without redirecting anything.
// Neither the given name nor the default "log" directory is created.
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

// A descriptor of -1 sends standard error nowhere, so even the death-test capture stays empty.
TEST_F(FatalDumpTest, RedirectStderrWithoutAFileSilencesIt) {
    EXPECT_EXIT(
        {
            RedirectStderr(-1);
            std::fprintf(stderr, "hidden\n");
            ChildExit(0);
        },
        ::testing::ExitedWithCode(0), Not(HasSubstr("hidden")));
}

// An invalid descriptor ends the process with code 1 after one timestamped line on the old
// standard error, giving the system's reason.
TEST_F(FatalDumpTest, RedirectStderrFailureEndsTheProcess) {
    EXPECT_EXIT(RedirectStderr(987654), ::testing::ExitedWithCode(1),
                ContainsRegex("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                              "Failed to redirect stderr to file: Bad file descriptor\n$"));
}

}  // namespace
}  // namespace utils

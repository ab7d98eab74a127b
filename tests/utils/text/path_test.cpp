/*
 * Tests path text helpers, which treat both slash kinds as separators, and lexical CleanPath. A
 * fixture gives each filesystem test a fresh temporary directory for checking existence and
 * creating directories. GetCurrentDirectory is tested as the cleaned directory of the recorded
 * program path, falling back to the executable path when no path is recorded.
 */
#include "utils/text/path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"
#include "utils/platform/platform.hpp"

namespace utils {
namespace {

namespace fs = std::filesystem;

TEST(PathText, Functions) {
    struct Case {
        const char* path;
        const char* file_path;  // ExtractFilePath
        const char* base;       // PathBase
        const char* no_ext;     // DeleteFileNameExt
        const char* name;       // ExtractFileNameWithOutPathAndExt
    };
    // ExtractFilePath cleans the directory part and writes it with forward slashes, giving "."
    // when there is none. PathBase ignores trailing separators. DeleteFileNameExt removes only the
    // last extension of the final element and otherwise returns the path untouched. A name that
    // starts with a dot counts wholly as extension, so ".hidden" leaves "".
    const Case cases[] = {
        {"log\\sub\\app.log", "log/sub", "app.log", "log\\sub\\app", "app"},
        {"C:\\tools\\prog.exe", "C:/tools", "prog.exe", "C:\\tools\\prog", "prog"},
        {"log/app.tar.gz", "log", "app.tar.gz", "log/app.tar", "app.tar"},
        {"app.log", ".", "app.log", "app", "app"},
        {"/app.log", "/", "app.log", "/app", "app"},
        {"a/./b//../c/f", "a/c", "f", "a/./b//../c/f", "f"},
        {"../x/y.txt", "../x", "y.txt", "../x/y", "y"},
        {"dir.d/file", "dir.d", "file", "dir.d/file", "file"},
        {"dir/", "dir", "dir", "dir/", "dir"},
        {"a\\b\\", "a/b", "b", "a\\b\\", "b"},
        {"//\\", "/", "/", "//\\", "/"},
        {"", ".", ".", "", ""},
        {".hidden", ".", ".hidden", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExtractFilePath(c.path), c.file_path);
        EXPECT_EQ(PathBase(c.path), c.base);
        EXPECT_EQ(DeleteFileNameExt(c.path), c.no_ext);
        EXPECT_EQ(ExtractFileNameWithOutPathAndExt(c.path), c.name);
    }
}

TEST(PathText, CleanPath) {
    struct Case {
        const char* in;
        const char* want;
    };
    // Repeated slashes, "." elements and trailing slashes are dropped, and ".." cancels a
    // preceding element or is discarded at the root. Leading ".." in a relative path is kept, and
    // an empty result becomes ".". Names that merely start with dots are ordinary elements.
    const Case cases[] = {
        {"", "."},
        {"/", "/"},
        {"a/", "a"},
        {"//a//b//", "/a/b"},
        {"./a", "a"},
        {"a/..", "."},
        {"/..", "/"},
        {"/../a", "/a"},
        {"../..", "../.."},
        {"a/../..", ".."},
        {"a/b/../../..", ".."},
        {"abc/./../def", "def"},
        {"..a/b", "..a/b"},
        {"a/.b", "a/.b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CleanPath(c.in), c.want);
    }
}

class PathFiles : public ::testing::Test {
protected:
    // ASSERT stops the test when no temporary directory could be made, so no test runs against an
    // empty dir_.
    void SetUp() override {
        dir_ = testsupport::MakeTempDir("nw_path_");
        ASSERT_FALSE(dir_.empty());
    }
    // Permissions are restored first so remove_all can enter directories a test may have locked;
    // the error_code overloads keep cleanup from throwing when nothing was locked.
    void TearDown() override {
        chmod(dir_.c_str(), 0700);
        std::error_code ec;
        fs::permissions(dir_ + "/locked", fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    std::string dir_;
};

TEST_F(PathFiles, ExistsAndCreate) {
    const std::string file = dir_ + "/f.txt";
    std::ofstream(file) << "x";

    // PathExists separates "absent" (ok, false) from "could not tell" (error), while FileIsExists
    // folds both into false.
    Result<bool> r = PathExists(file);
    EXPECT_TRUE(r.value);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(FileIsExists(file));

    r = PathExists(dir_ + "/missing");
    EXPECT_FALSE(r.value);
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(FileIsExists(dir_ + "/missing"));

    // A path through a regular file cannot be examined: an error, not "absent".
    r = PathExists(file + "/x");
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.err.Message(), "stat " + file + "/x: Not a directory");
    EXPECT_FALSE(FileIsExists(file + "/x"));

    // ForceCreatePath creates every missing level and succeeds again on an existing directory. It
    // fails when the target is a file or passes through one.
    EXPECT_TRUE(ForceCreatePath(dir_ + "/a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir_ + "/a/b/c"));
    EXPECT_TRUE(ForceCreatePath(dir_ + "/a/b/c"));
    EXPECT_FALSE(ForceCreatePath(file));
    EXPECT_FALSE(ForceCreatePath(file + "/sub"));

    // ForceCreateFilePath returns an error value that tests false on success, and it creates only
    // the directory part, never the file itself. Backslashes also split, so "\w\v.log" creates w.
    EXPECT_FALSE(ForceCreateFilePath(dir_ + "/x/y/app.log"));
    EXPECT_TRUE(fs::is_directory(dir_ + "/x/y"));
    EXPECT_FALSE(fs::exists(dir_ + "/x/y/app.log"));
    EXPECT_FALSE(ForceCreateFilePath(dir_ + "/x/y/other.log"));
    EXPECT_FALSE(ForceCreateFilePath(dir_ + "\\w\\v.log"));
    EXPECT_TRUE(fs::is_directory(dir_ + "/w"));
    // The error names the mkdir call that failed, followed by the system's errno text.
    EXPECT_EQ(ForceCreateFilePath(file + "/sub/app.log").Message(),
              "mkdir " + file + "/sub: Not a directory");
}

TEST(GetCurrentDirectory, FromTheProgramPath) {
    // The program path is process-wide state, so it is saved here and restored at the end for
    // later tests.
    const std::string saved = platform::ProgramArg0();
    std::string cwd;
    ASSERT_EQ(platform::CurrentDirectory(&cwd), 0);
    struct Case {
        const char* arg0;
        std::string want;
    };
    // An absolute program path gives its cleaned directory, and a relative one resolves against
    // the current directory. The "/" case avoids a doubled slash in the expected value.
    const Case cases[] = {
        {"/opt/nw/bin/ntripwatch", "/opt/nw/bin"},
        {"/opt/nw/bin/../lib/./ntripwatch", "/opt/nw/lib"},
        {"ntripwatch", cwd},
        {"./bin/ntripwatch", cwd == "/" ? "/bin" : cwd + "/bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg0);
        platform::SetProgramArg0(c.arg0);
        Result<std::string> r = GetCurrentDirectory();
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.value, c.want);
    }
    // Without a recorded argv[0] the executable's own path serves.
    platform::SetProgramArg0("");
    std::string exe;
    ASSERT_EQ(platform::ExecutablePath(&exe), 0);
    EXPECT_EQ(GetCurrentDirectory().value, fs::path(exe).parent_path().string());
    platform::SetProgramArg0(saved);
}

}  // namespace
}  // namespace utils

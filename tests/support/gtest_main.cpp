// The main() of every test executable: GoogleTest's, except that a run in which tests were
// skipped (a capture or a program the machine lacks) and none failed ends with kSkipExitCode, so
// that CTest reports the executable as skipped instead of passed. A failure always wins.
#include <gtest/gtest.h>

namespace {
constexpr int kSkipExitCode = 77;  // SKIP_RETURN_CODE in cmake/nw.cmake
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (rc == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        return kSkipExitCode;
    }
    return rc;
}

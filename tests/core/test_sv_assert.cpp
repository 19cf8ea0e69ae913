// test_sv_assert.cpp: SV_ASSERT is on whatever NDEBUG says: a true expression is evaluated
// once and passes; a false one names file, line and expression on standard error and ends
// the process by SIGABRT. (The error-log line: test_log.cpp.)
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#define NDEBUG 1  // must change nothing
#include "core/base/sv_assert.h"

TEST(SvAssert, FailureNamesFileLineAndExpressionThenAborts) {
    int calls = 0;
    auto once = [&] { return ++calls; };
    SV_ASSERT(once() == 1);
    EXPECT_EQ(calls, 1);
    const int line = __LINE__ + 1;
    auto fail = [&] { SV_ASSERT(once() == 5); };
    EXPECT_EXIT(fail(), testing::KilledBySignal(SIGABRT),
                "test_sv_assert\\.cpp:" + std::to_string(line) + ": assertion failed: once\\(\\) == 5\n");
}

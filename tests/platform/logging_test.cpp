// The logging facade writes nowhere unless the "app_lib" category is switched on.
#include "platform/logging.h"

#include <gtest/gtest.h>

#include "tests/support/captured_log.h"

namespace kelmor {
namespace {

TEST(Logging, RecordsAreWrittenNowhereByDefault) {
    testing::CapturedLog log(/*enable_category=*/false);
    log_error("엔진 추출 실패: LOCALAPPDATA 환경변수 없음");
    EXPECT_TRUE(log.taken().empty());
}

TEST(Logging, AnEnabledCategoryReceivesErrorRecordsUnderAppLib) {
    testing::CapturedLog log;
    log_error("엔진 기동 실패: Exec format error (os error 8)");
    const std::vector<testing::LogRecord> expected = {
        {"app_lib", "error", "엔진 기동 실패: Exec format error (os error 8)"}};
    EXPECT_EQ(log.taken(), expected);
}

}  // namespace
}  // namespace kelmor

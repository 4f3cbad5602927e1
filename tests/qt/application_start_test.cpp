// How a start fails and where the context is made: exit code 101 with the reason on standard
// error, and a thread with the 8 MiB stack that the main thread waits for.
#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/qt/gui_thread.h"
#include "shell/application_builder.h"

namespace kelmor::qt {
namespace {

TEST(FailedStart, EndsWithCode101AndTellsWhy) {
    EXPECT_EXIT(end_failed_start("the build carries no default window icon"), ::testing::ExitedWithCode(101),
                "the build carries no default window icon");
}

TEST(ExitRequest, WithoutAnEventLoopEndsAtOnceWithTheCode) {
    // No GUI thread queue is open here, so the request cannot be delivered.
    auto app = std::make_shared<QtAppHandle>(ApplicationContext{}, nullptr, true);
    EXPECT_EXIT(app->request_exit(7), ::testing::ExitedWithCode(7), "");
}

TEST(ContextThread, RunsWithTheRequestedStackAndIsWaitedFor) {
    std::size_t stack = 0;
    bool ran = false;
    auto done = run_on_thread_with_stack(
        [&] {
            pthread_attr_t attributes;
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
            ran = true;
        },
        kContextThreadStackBytes);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(ran);
    EXPECT_GE(stack, kContextThreadStackBytes);
}

TEST(ContextThread, AnImpossibleStackIsAFailedStartNotACrash) {
    auto done = run_on_thread_with_stack([] {}, 1);  // below PTHREAD_STACK_MIN
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("failed to spawn thread"), std::string::npos) << done.error();
}

TEST(Context, IsRefusedWhenThePageIsNotCompiledIn) {
    Settings settings;
    settings.version = "1.3.7";
    // This test executable links no page resources, so the context must refuse.
    auto context = create_application_context(settings, {});
    ASSERT_FALSE(context);
    EXPECT_NE(context.error().find("index.html"), std::string::npos);
}

}  // namespace
}  // namespace kelmor::qt

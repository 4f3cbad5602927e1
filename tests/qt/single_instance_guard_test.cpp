// The single-instance guard over real local sockets: the first claim listens, a second one
// hands over and the first hears of it on its event loop; a released guard or a holder that
// never answers lets the next launch start.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <thread>

#include "tests/qt/core_application.h"
#include "platform/qt/single_instance_guard.h"

namespace kelmor::qt {
namespace {

class GuardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::ensure_core_application();
    }

    std::string name_ = "kelmor-guard-test-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // For a holder that never answers, where the time-out is what is tested.
    GuardTiming quick_{std::chrono::milliseconds(500), std::chrono::milliseconds(800)};
    // For a holder that does answer: however slowly this thread's event loop gets to it, the
    // hand-over must not be taken for a holder that is gone.
    GuardTiming patient_{std::chrono::seconds(60), std::chrono::seconds(60)};

    // Runs a second launch on another thread while this thread's event loop serves the first.
    Result<SingleInstanceGuard::Outcome> claim_from_another_thread(const SecondLaunch& launch) {
        Result<SingleInstanceGuard::Outcome> outcome = fail("not run");
        std::atomic<bool> done = false;
        std::thread second([&] {
            SingleInstanceGuard guard(name_, nullptr, patient_);
            outcome = guard.claim(launch);
            done = true;
        });
        while (!done) {  // the second launch's own time-outs bound this
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        second.join();
        QCoreApplication::processEvents();
        return outcome;
    }
};

TEST_F(GuardTest, SecondLaunchHandsOverItsArgumentsAndFolder) {
    std::vector<SecondLaunch> received;
    SingleInstanceGuard first(name_, [&](const SecondLaunch& launch) { received.push_back(launch); }, patient_);
    auto claimed = first.claim({{}, "/"});
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_EQ(*claimed, SingleInstanceGuard::Outcome::First);
    EXPECT_TRUE(first.holds());

    auto second = claim_from_another_thread({{"--a", "b"}, "/tmp/x"});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, SingleInstanceGuard::Outcome::HandedOver);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"--a", "b"}));
    EXPECT_EQ(received[0].cwd, "/tmp/x");
}

TEST_F(GuardTest, AReleasedGuardLetsTheNextLaunchStart) {
    SingleInstanceGuard first(name_, nullptr, patient_);
    ASSERT_TRUE(first.claim({}));
    first.release();
    EXPECT_FALSE(first.holds());
    auto next = claim_from_another_thread({});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, SingleInstanceGuard::Outcome::First);
}

TEST_F(GuardTest, AHolderThatNeverAnswersCountsAsGone) {
    QLocalServer hung;  // takes connections, never reads or answers
    QLocalServer::removeServer(QString::fromStdString(name_));
    ASSERT_TRUE(hung.listen(QString::fromStdString(name_)));
    SingleInstanceGuard next(name_, nullptr, quick_);
    auto outcome = next.claim({});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, SingleInstanceGuard::Outcome::First);
    EXPECT_TRUE(next.holds());
}

TEST_F(GuardTest, ALeftOverSocketFileIsTakenOver) {
    {
        QLocalServer crashed;
        ASSERT_TRUE(crashed.listen(QString::fromStdString(name_)));
        const QString path = crashed.fullServerName();
        crashed.close();
        // A crashed holder leaves its file behind; recreate that state.
        QFile(path).open(QIODevice::WriteOnly);
    }
    SingleInstanceGuard next(name_, nullptr, quick_);
    auto outcome = next.claim({});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, SingleInstanceGuard::Outcome::First);
}

}  // namespace
}  // namespace kelmor::qt

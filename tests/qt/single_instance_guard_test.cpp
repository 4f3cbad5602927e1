// The single-instance guard over real local sockets: the first claim listens, a second one
// hands over and the first hears of it on its event loop; a released guard or a holder that
// never answers lets the next launch start; a holder that refuses a message keeps its name;
// launches at the same moment, each a process of its own, leave one instance.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <thread>

#include "tests/qt/core_application.h"
#include "tests/support/fifo_gate.h"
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
    QThread* called_on = nullptr;
    SingleInstanceGuard first(name_, [&](const SecondLaunch& launch) {
        received.push_back(launch);
        called_on = QThread::currentThread();
    }, patient_);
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
    EXPECT_EQ(called_on, QCoreApplication::instance()->thread());
}

// The instance answers while its main thread runs no events (building the window on a loaded
// machine), however long that takes; the main thread hears of the launch when it runs them.
TEST_F(GuardTest, AnInstanceWhoseMainThreadIsBusyStillAnswers) {
    std::vector<SecondLaunch> received;
    SingleInstanceGuard first(name_, [&](const SecondLaunch& launch) { received.push_back(launch); }, patient_);
    ASSERT_TRUE(first.claim({}));
    Result<SingleInstanceGuard::Outcome> outcome = fail("not run");
    std::thread second([&] {
        SingleInstanceGuard guard(name_, nullptr, patient_);
        outcome = guard.claim({{"--busy"}, "/"});
    });
    second.join();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, SingleInstanceGuard::Outcome::HandedOver);
    EXPECT_TRUE(received.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, std::vector<std::string>{"--busy"});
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

// A second launch with more than the bound of arguments still hands over, with what fits; the
// instance keeps its name, so the next launch reaches it too.
TEST_F(GuardTest, ALaunchBeyondTheBoundHandsOverWhatFits) {
    std::vector<SecondLaunch> received;
    SingleInstanceGuard first(name_, [&](const SecondLaunch& launch) { received.push_back(launch); }, patient_);
    ASSERT_TRUE(first.claim({{}, "/"}));
    SecondLaunch big{{}, "/home/kim"};
    for (int i = 0; i < 10; ++i) big.args.push_back(std::string(120'000, static_cast<char>('a' + i)));

    auto second = claim_from_another_thread(big);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, SingleInstanceGuard::Outcome::HandedOver);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].cwd, "/home/kim");
    ASSERT_EQ(received[0].args.size(), 8u) << "eight arguments of 120,002 bytes fit in 1 MiB, nine do not";
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(received[0].args[i], big.args[i]);

    auto later = claim_from_another_thread({{"--later"}, "/"});
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(*later, SingleInstanceGuard::Outcome::HandedOver);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].args, std::vector<std::string>{"--later"});
    EXPECT_TRUE(first.holds());
}

TEST(FitSecondLaunch, KeepsTheArgumentsInOrderUpToTheBound) {
    const std::string long_cwd(2000, 'd');
    struct Case {
        const char* what;
        SecondLaunch launch;
        std::size_t bound;
        SecondLaunch expected;
    };
    const Case cases[] = {
        {"everything fits", {{"a", "b"}, "/x"}, 1 << 20, {{"a", "b"}, "/x"}},
        // {"args":["a","b"],"cwd":"/x"} and a line feed are 30 bytes.
        {"exactly at the bound", {{"a", "b"}, "/x"}, 30, {{"a", "b"}, "/x"}},
        {"one byte short", {{"a", "b"}, "/x"}, 29, {{"a"}, "/x"}},
        {"an argument that does not fit ends the list", {{"a", std::string(100, 'b'), "c"}, "/x"}, 40, {{"a"}, "/x"}},
        {"escapes count as they are sent", {{"\"\"\"", "z"}, "/x"}, 33, {{"\"\"\""}, "/x"}},
        {"a folder too long for the bound goes", {{"a"}, long_cwd}, 1000, {{"a"}, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SecondLaunch fitted = fit_second_launch(c.launch, c.bound);
        EXPECT_EQ(fitted.args, c.expected.args);
        EXPECT_EQ(fitted.cwd, c.expected.cwd);
        EXPECT_LE(encode_second_launch(fitted).size(), c.bound);
    }
}

// A message the instance will not take (too long, or not one of ours) gets a refusal; the
// instance goes on answering, and a launch that meets a refusal ends instead of taking the name.
TEST_F(GuardTest, ARefusedMessageLeavesTheInstanceReachable) {
    std::vector<SecondLaunch> received;
    SingleInstanceGuard first(name_, [&](const SecondLaunch& launch) { received.push_back(launch); }, patient_);
    ASSERT_TRUE(first.claim({{}, "/"}));
    const QByteArray messages[] = {QByteArray(2 * kMaxSecondLaunchBytes, 'x') + "\n", "not json\n",
                                   QByteArray(kMaxSecondLaunchBytes - 2, ' ') + "{}\n"};
    for (const QByteArray& message : messages) {
        SCOPED_TRACE(message.size());
        QByteArray reply;
        std::atomic<bool> done = false;
        std::thread client([&] {
            QLocalSocket socket;
            socket.connectToServer(QString::fromStdString(name_));
            if (socket.waitForConnected(20000)) {
                socket.write(message);
                while (socket.waitForReadyRead(20000) || socket.bytesAvailable() > 0) {
                    reply += socket.readAll();
                    if (reply.contains('\n')) break;
                }
            }
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        client.join();
        EXPECT_EQ(reply, "refused\n");
        EXPECT_TRUE(first.holds());
    }
    EXPECT_TRUE(received.empty());

    auto later = claim_from_another_thread({{"--later"}, "/"});
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(*later, SingleInstanceGuard::Outcome::HandedOver);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(GuardTest, AHolderThatRefusesKeepsItsName) {
    QLocalServer::removeServer(QString::fromStdString(name_));
    QLocalServer refusing;
    ASSERT_TRUE(refusing.listen(QString::fromStdString(name_)));
    const QString socket_file = refusing.fullServerName();
    // It reads the whole message, as the guard does, and refuses it.
    QObject::connect(&refusing, &QLocalServer::newConnection, [&] {
        QLocalSocket* socket = refusing.nextPendingConnection();
        auto message = std::make_shared<QByteArray>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, message] {
            *message += socket->readAll();
            if (!message->contains('\n')) return;
            socket->write("refused\n");
            socket->flush();
            socket->disconnectFromServer();
        });
    });
    auto outcome = claim_from_another_thread({{"x"}, "/"});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, SingleInstanceGuard::Outcome::HandedOver);
    EXPECT_TRUE(QFileInfo::exists(socket_file));
    EXPECT_TRUE(refusing.isListening());
}

// After a release for a successor that could not be started, the guard is taken back and a
// later launch hands over again; when another launcher took the name meanwhile, it keeps it.
TEST_F(GuardTest, AReleasedGuardIsTakenBackUnlessAnotherHoldsTheName) {
    std::vector<SecondLaunch> received;
    SingleInstanceGuard first(name_, [&](const SecondLaunch& launch) { received.push_back(launch); }, patient_);
    ASSERT_TRUE(first.claim({}));
    first.release();
    auto reclaimed = first.reclaim();
    ASSERT_TRUE(reclaimed) << reclaimed.error();
    EXPECT_TRUE(first.holds());
    EXPECT_TRUE(first.reclaim()) << "taking back a held guard changes nothing";
    auto later = claim_from_another_thread({{"--later"}, "/"});
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(*later, SingleInstanceGuard::Outcome::HandedOver);
    EXPECT_EQ(received.size(), 1u);

    first.release();
    SingleInstanceGuard other(name_, nullptr, patient_);
    ASSERT_TRUE(other.claim({}));
    std::atomic<bool> done = false;
    Result<void> outcome = fail("not run");
    std::thread taking_back([&] {
        outcome = first.reclaim();
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    taking_back.join();
    EXPECT_FALSE(outcome);
    EXPECT_FALSE(first.holds());
    EXPECT_TRUE(other.holds());
}

// A launch in a process of its own (guard_claimant), read line by line.
class Claimant {
public:
    explicit Claimant(const std::string& name, const std::filesystem::path& gate = {}) {
        QStringList args{QString::fromStdString(name)};
        if (!gate.empty()) args << QString::fromStdString(gate.string());
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(KELMOR_GUARD_CLAIMANT, args);
    }
    ~Claimant() { kill(); }

    // The next line it prints that is one of `lines`, the others skipped; "" when it ends first.
    std::string next_of(std::initializer_list<std::string> lines) {
        for (;;) {
            while (!process_.canReadLine()) {
                // The minute only ends a test whose claimant is stuck.
                if (!process_.waitForReadyRead(60000)) return "";
            }
            std::string line = process_.readLine().trimmed().toStdString();
            for (const std::string& wanted : lines) {
                if (line == wanted) return line;
            }
        }
    }
    std::string outcome() { return next_of({"First", "HandedOver"}); }
    void kill() {
        process_.kill();
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

// The second launch starts while the first, having found nobody answering, has not yet taken
// the name. The first becomes the instance and the second hands over to it; neither takes the
// name from the other.
TEST_F(GuardTest, TwoLaunchesAtOnceLeaveOneInstance) {
    kelmor::testing::FifoGate gate("guard-claim-gate");
    Claimant first(name_, gate.path());
    ASSERT_EQ(first.next_of({"nobody answered"}), "nobody answered");
    Claimant second(name_);
    // The second is either held by the first's claim, or has ended its own claim already.
    const std::string meanwhile = second.next_of({"waiting", "First", "HandedOver"});
    gate.open();
    EXPECT_EQ(first.outcome(), "First");
    const std::string outcome = meanwhile == "waiting" ? second.outcome() : meanwhile;
    EXPECT_EQ(outcome, "HandedOver");
    if (outcome == "HandedOver") {
        EXPECT_EQ(first.next_of({"second launch"}), "second launch");
    }
}

// A launch that starts in the moment a released guard is free, and has found nobody answering,
// becomes the instance: the released one, taking its name back meanwhile, leaves it alone.
TEST_F(GuardTest, ALaunchDuringARestartKeepsTheNameFromTheOneTakingItBack) {
    SingleInstanceGuard released(name_, nullptr, patient_);
    ASSERT_TRUE(released.claim({}));
    released.release();

    kelmor::testing::FifoGate gate("guard-reclaim-gate");
    Claimant newcomer(name_, gate.path());
    ASSERT_EQ(newcomer.next_of({"nobody answered"}), "nobody answered");
    // The newcomer goes on once the guard taking its name back waits for it.
    released.set_claim_hooks({.waiting = [&] { gate.open(); }, .nobody_answered = {}});
    const Result<void> taken_back = released.reclaim();
    gate.open();
    EXPECT_EQ(newcomer.outcome(), "First");
    EXPECT_FALSE(taken_back);
    EXPECT_FALSE(released.holds());
}

// A claim that stops for good before taking the name (its process frozen) holds up the next
// launch only for the time a claim may last; then that launch starts as the first instance.
TEST_F(GuardTest, AClaimStuckBeforeTakingTheNameDoesNotHoldUpLaterLaunches) {
    kelmor::testing::FifoGate gate("guard-stuck-gate");
    Claimant stuck(name_, gate.path());
    ASSERT_EQ(stuck.next_of({"nobody answered"}), "nobody answered");
    GuardTiming short_wait = quick_;
    short_wait.claim_wait = std::chrono::milliseconds(300);
    SingleInstanceGuard next(name_, nullptr, short_wait);
    auto outcome = next.claim({});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, SingleInstanceGuard::Outcome::First);
    EXPECT_TRUE(next.holds());
}

// A launch killed in the middle of its claim leaves nothing that holds up the next launch.
TEST_F(GuardTest, ALaunchKilledDuringItsClaimLeavesTheNameToTheNext) {
    kelmor::testing::FifoGate gate("guard-killed-gate");
    Claimant killed(name_, gate.path());
    ASSERT_EQ(killed.next_of({"nobody answered"}), "nobody answered");
    killed.kill();
    bool waited = false;
    SingleInstanceGuard next(name_, nullptr, patient_);
    next.set_claim_hooks({.waiting = [&] { waited = true; }, .nobody_answered = {}});
    auto outcome = next.claim({});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, SingleInstanceGuard::Outcome::First);
    EXPECT_FALSE(waited);
}

}  // namespace
}  // namespace kelmor::qt

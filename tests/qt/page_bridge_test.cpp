// The bridge's answers: one per call, on the GUI thread, whichever thread the command answers
// from; unknown commands and throwing handlers still answer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <thread>

#include "tests/qt/core_application.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/page_bridge.h"

namespace kelmor::qt {
namespace {

// One record per answer signal, noting whether the slot ran on the GUI thread.
struct Answer {
    QString call_id;
    bool ok;
    QString json;
    bool on_gui_thread;
};

class PageBridgeTest : public ::testing::Test {
protected:
    // The queue is opened once for the whole suite and never closed between tests.
    static void SetUpTestSuite() {
        testing::ensure_core_application();
        open_gui_thread_queue();
    }

    // The connection names no context object, so the slot runs on whichever thread emits answer;
    // on_gui_thread therefore records where the bridge emitted it.
    void make_bridge(BridgeCommandHandler handler) {
        bridge_ = std::make_unique<PageBridge>(std::move(handler), nullptr);
        QObject::connect(bridge_.get(), &PageBridge::answer, [this](const QString& id, bool ok, const QString& json) {
            answers_.push_back({id, ok, json, on_gui_thread()});
        });
    }

    // Lets queued answers arrive until count answers are in (the bound only ends a broken run).
    void pump(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (answers_.size() < count && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // One more pass after the count is met lets an extra answer already queued arrive, so the
        // size assertions catch a duplicate.
        QCoreApplication::processEvents();
    }

    // Runs everything handed to the GUI thread so far: a marker queued now runs after it.
    void drain() {
        bool reached = false;
        ASSERT_TRUE(post_to_gui_thread([&] { reached = true; }));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!reached && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_TRUE(reached);
    }

    std::unique_ptr<PageBridge> bridge_;
    std::vector<Answer> answers_;
};

TEST_F(PageBridgeTest, UnknownCommandsAreRejectedNamingThem) {
    // A handler that returns false tells the bridge it does not know the command; the bridge
    // answers with an error that is a JSON string naming it.
    make_bridge([](std::string, std::variant<Json, std::string>, std::function<void(Result<Json>)>) { return false; });
    bridge_->invoke("no_such", "{}", "7");
    pump(1);
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].call_id, "7");
    EXPECT_FALSE(answers_[0].ok);
    EXPECT_EQ(answers_[0].json, "\"command no_such not found\"");
}

TEST_F(PageBridgeTest, AnswersFromAnotherThreadArriveOnTheGuiThreadOnce) {
    std::thread worker;
    // The handler returns true at once and answers later from a worker thread, twice; only the
    // first answer may reach the page.
    make_bridge([&](std::string name, std::variant<Json, std::string> args, std::function<void(Result<Json>)> respond) {
        EXPECT_EQ(name, "slow");
        EXPECT_EQ(std::get<Json>(args).at("k"), "v");
        worker = std::thread([respond] {
            respond(Json{{"b", 1}, {"a", "한"}});
            respond(fail("a second answer must not reach the page"));
        });
        return true;
    });
    bridge_->invoke("slow", R"({"k":"v"})", "1");
    // After the join both responds have been called; drain then runs everything they posted to the
    // GUI thread, so a second answer would already show in answers_.
    worker.join();  // both answers have been given
    drain();
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_TRUE(answers_[0].ok);
    EXPECT_TRUE(answers_[0].on_gui_thread);
    // The expected text lists "a" before "b" and keeps the non-ASCII text as it is; fromUtf8 makes
    // the literal comparable with the QString.
    EXPECT_EQ(answers_[0].json, QString::fromUtf8(R"({"a":"한","b":1})"));
}

TEST_F(PageBridgeTest, ErrorsTravelAsJsonStringsAndRawArgumentsStayText) {
    make_bridge([](std::string, std::variant<Json, std::string> args, std::function<void(Result<Json>)> respond) {
        // "[1]" is not a JSON object, so the arguments arrive as the raw string.
        respond(fail("raw: " + std::get<std::string>(args) + " \"quoted\""));
        return true;
    });
    bridge_->invoke("cmd", "[1]", "2");
    pump(1);
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_FALSE(answers_[0].ok);
    // The error is sent as a JSON string with its quotes escaped, so it is parsed back before
    // comparing.
    EXPECT_EQ(Json::parse(answers_[0].json.toStdString()), "raw: [1] \"quoted\"");
}

TEST_F(PageBridgeTest, AThrowingHandlerStillAnswersTheCall) {
    make_bridge([](std::string, std::variant<Json, std::string>, std::function<void(Result<Json>)>) -> bool {
        // The exception's message becomes the error answer for call "3".
        throw std::runtime_error("broken handler");
    });
    bridge_->invoke("cmd", "{}", "3");
    pump(1);
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_FALSE(answers_[0].ok);
    EXPECT_EQ(answers_[0].json, "\"broken handler\"");
}

TEST_F(PageBridgeTest, AnAnswerAfterTheBridgeIsGoneIsDropped) {
    std::function<void(Result<Json>)> kept;
    make_bridge([&](std::string, std::variant<Json, std::string>, std::function<void(Result<Json>)> respond) {
        // The respond callback is kept after the handler returns, so it outlives the bridge.
        kept = respond;
        return true;
    });
    bridge_->invoke("cmd", "{}", "4");
    bridge_.reset();
    // Answering after the bridge is destroyed must deliver nothing; drain then runs anything that
    // call posted.
    std::thread([&] { kept(Json(nullptr)); }).join();
    drain();
    EXPECT_TRUE(answers_.empty());
}

}  // namespace
}  // namespace kelmor::qt

/*
 * Tests the tray and window handlers against a FakeApp, with a RecordingEngine placed in the app's
 * state. The menu ids quit and restart send the quit line to the engine and then end or restart
 * the app. The show id and a double-click bring the window forward, and a second launch shows,
 * unminimizes and focuses it. Quit and restart finish after the handler returns, so the tests wait
 * with wait_for_end. The engine's on_write hook records what the app had done when the line was
 * written, which is how the order of sending and ending is checked.
 */
#include "shell/tray_handlers.h"

#include <gtest/gtest.h>

#include <future>

#include "engine/engine_commands.h"
#include "tests/shell/recording_engine.h"
#include "tests/support/fake_app.h"

namespace kelmor {
namespace {

using testing::FakeApp;
using testing::RecordingEngine;
using Calls = std::vector<std::string>;

// Each test gets a fresh shared FakeApp; the engine joins it only through store_in, so a test that
// skips that call runs with no engine stored.
class TrayHandlers : public ::testing::Test {
protected:
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    RecordingEngine engine;
};

TEST_F(TrayHandlers, QuitTellsTheEngineFirstAndThenExitsWithZero) {
    engine.store_in(app->state);
    std::vector<int> exits_seen_by_engine;
    // The hook copies the exit codes at the moment of writing, and they must still be empty then.
    engine.on_write([&] { exits_seen_by_engine = app->exit_codes(); });

    handle_tray_menu_event(app, "quit");

    // The send and the exit happen after handle_tray_menu_event returns, so the checks below must
    // wait for the end first.
    ASSERT_TRUE(app->wait_for_end());
    // The engine receives exactly one newline-terminated JSON line.
    EXPECT_EQ(engine.received(), "{\"cmd\":\"quit\"}\n");
    EXPECT_TRUE(exits_seen_by_engine.empty()) << "the exit was asked for before the line was written";
    EXPECT_EQ(app->exit_codes(), std::vector<int>{0});
    EXPECT_EQ(app->restarts(), 0);
}

TEST_F(TrayHandlers, RestartTellsTheEngineToQuitAndRestartsWithoutExiting) {
    engine.store_in(app->state);
    int restarts_seen_by_engine = -1;
    engine.on_write([&] { restarts_seen_by_engine = app->restarts(); });

    handle_tray_menu_event(app, "restart");

    ASSERT_TRUE(app->wait_for_end());
    // Restart sends the same quit command as quit; only the app's action afterwards differs.
    EXPECT_EQ(engine.received(), "{\"cmd\":\"quit\"}\n");
    // Zero restarts at the moment of writing shows that the restart comes after the send.
    EXPECT_EQ(restarts_seen_by_engine, 0);
    EXPECT_EQ(app->restarts(), 1);
    EXPECT_TRUE(app->exit_codes().empty());
}

// Whatever the send answers, the launcher still ends or restarts.
TEST_F(TrayHandlers, QuitAndRestartGoOnWhenTheEngineCannotBeTold) {
    // Each case arranges one way the engine cannot be reached. The same arrangement is applied to
    // two fresh apps, so quit and restart are checked separately.
    struct Case {
        const char* what;
        std::function<void(FakeApp&, RecordingEngine&)> arrange;
    };
    const Case cases[] = {
        {"no engine stored", [](FakeApp&, RecordingEngine&) {}},
        {"engine pipe closed",
         [](FakeApp& a, RecordingEngine& e) {
             e.store_in(a.state);
             e.fail_writes_with("Broken pipe (os error 32)");
         }},
        {"lock unusable",
         [](FakeApp& a, RecordingEngine& e) {
             e.store_in(a.state);
             // The engine is stored, but the state's lock is then made unusable, so the handler
             // cannot get to it.
             testing::poison(a.state);
         }},
        {"state not managed", [](FakeApp& a, RecordingEngine&) { a.manage_engine_state = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto quitting = std::make_shared<FakeApp>();
        RecordingEngine quit_engine;
        c.arrange(*quitting, quit_engine);
        handle_tray_menu_event(quitting, "quit");
        ASSERT_TRUE(quitting->wait_for_end());
        EXPECT_EQ(quitting->exit_codes(), std::vector<int>{0});
        // Nothing reaches the engine in any case, yet the exit code is still 0.
        EXPECT_EQ(quit_engine.received(), "");

        auto restarting = std::make_shared<FakeApp>();
        RecordingEngine restart_engine;
        c.arrange(*restarting, restart_engine);
        handle_tray_menu_event(restarting, "restart");
        ASSERT_TRUE(restarting->wait_for_end());
        EXPECT_EQ(restarting->restarts(), 1);
        EXPECT_EQ(restart_engine.received(), "");
    }
}

// An engine that has stopped reading holds the quit line back: the handler has returned all
// the same (the window's thread goes on), and the launcher ends once the send is over.
TEST_F(TrayHandlers, QuitAndRestartNeverWaitForTheEngineOnTheWindowsThread) {
    // Each id gets a fresh app and an engine whose writes stall.
    for (const char* id : {"quit", "restart"}) {
        SCOPED_TRACE(id);
        auto ending = std::make_shared<FakeApp>();
        RecordingEngine stalled;
        stalled.store_in(ending->state);
        std::promise<void> reading;
        std::shared_future<void> resumed = reading.get_future().share();
        // on_write blocks the writing thread until reading is set, which stands for an engine that
        // has stopped reading.
        stalled.on_write([resumed] { resumed.wait(); });

        handle_tray_menu_event(ending, id);

        // These checks run while the write is still blocked, so the handler has already returned
        // without ending or restarting the app.
        EXPECT_TRUE(ending->exit_codes().empty());
        EXPECT_EQ(ending->restarts(), 0);
        reading.set_value();
        ASSERT_TRUE(ending->wait_for_end());
        EXPECT_EQ(stalled.received(), "{\"cmd\":\"quit\"}\n");
        // Once the write goes through, exactly one exit or one restart happens, depending on the
        // id.
        EXPECT_EQ(ending->exit_codes().size() + ending->restarts(), 1u);
    }
}

TEST_F(TrayHandlers, MenuIdsAreMatchedExactly) {
    engine.store_in(app->state);
    handle_tray_menu_event(app, "show");
    // The show id sends nothing to the engine and calls show and then set_focus on the window.
    EXPECT_EQ(app->window.calls(), (Calls{"show", "set_focus"}));

    // Ids that differ only by case, a trailing space or a newline, and unknown ids, do nothing at
    // all, not even a write to the engine.
    for (const char* id : {"Show", "QUIT", "quit ", "hide", "", "restart\n"}) {
        auto other = std::make_shared<FakeApp>();
        RecordingEngine other_engine;
        other_engine.store_in(other->state);
        handle_tray_menu_event(other, id);
        EXPECT_TRUE(other->window.calls().empty()) << id;
        EXPECT_TRUE(other->exit_codes().empty()) << id;
        EXPECT_EQ(other->restarts(), 0) << id;
        EXPECT_EQ(other_engine.received(), "") << id;
    }
}

TEST_F(TrayHandlers, OnlyADoubleClickOnTheIconShowsTheWindow) {
    using Kind = TrayIconEventKind;
    // Only DoubleClick acts; Click, Enter, Move and Leave leave the window untouched.
    const std::pair<Kind, Calls> cases[] = {
        {Kind::Click, {}},
        {Kind::DoubleClick, {"show", "set_focus"}},
        {Kind::Enter, {}},
        {Kind::Move, {}},
        {Kind::Leave, {}},
    };
    for (const auto& [kind, expected] : cases) {
        auto fresh = std::make_shared<FakeApp>();
        handle_tray_icon_event(fresh, kind);
        EXPECT_EQ(fresh->window.calls(), expected) << static_cast<int>(kind);
    }
}

TEST_F(TrayHandlers, SecondLaunchShowsRestoresAndFocusesInThatOrder) {
    // Whatever arguments and folder the second launch passes, only the window calls below follow.
    on_second_instance(app, {"--anything", "x"}, "/somewhere/else");
    EXPECT_EQ(app->window.calls(), (Calls{"show", "unminimize", "set_focus"}));
    EXPECT_TRUE(app->exit_codes().empty());
}

// Without a window labelled main every window action is simply skipped.
TEST_F(TrayHandlers, MissingWindowIsIgnored) {
    app->has_window = false;
    handle_tray_menu_event(app, "show");
    handle_tray_icon_event(app, TrayIconEventKind::DoubleClick);
    on_second_instance(app, {}, "");
    EXPECT_TRUE(app->window.calls().empty());
    // Skipping the window actions must not end the app either.
    EXPECT_TRUE(app->exit_codes().empty());
}

}  // namespace
}  // namespace kelmor

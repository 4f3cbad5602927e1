// change_workspace with a scripted folder picker and a real engine child.
#include "engine/change_workspace.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "engine/engine_commands.h"
#include "tests/engine/recording_child.h"
#include "tests/support/fake_app.h"

namespace kelmor {
namespace {

using testing::FakeFolderPicker;
using testing::RecordingChild;

constexpr const char* kTitle = "작업 폴더(KELMOR 루트) 선택";

// A picker with no answer acts as a cancelled dialog. The call still succeeds and answers nullopt,
// the dialog is shown once with its title, and nothing is written to the engine.
TEST(ChangeWorkspace, CancellingAnswersNullAndSendsNothing) {
    EngineState state;
    RecordingChild engine;
    engine.store_in(state);
    FakeFolderPicker picker;  // no answer: cancelled
    const auto answer = change_workspace(state, picker);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_EQ(picker.titles, std::vector<std::string>{kTitle});
    EXPECT_EQ(engine.finish(state), "");
}

TEST(ChangeWorkspace, AChosenFolderGoesOutAsSetRootAndComesBackUnchanged) {
    struct Case {
        const char* name;
        std::string chosen;
        std::string answer;
        std::string line;
    };
    // Each case gives the folder the picker returns, the answer expected back and the exact line
    // the engine receives. The 0xFF case expects U+FFFD in both the answer and the line.
    const Case cases[] = {
        {"Korean path", "/home/사용자/작업 폴더", "/home/사용자/작업 폴더",
         "{\"cmd\":\"setRoot\",\"path\":\"/home/사용자/작업 폴더\"}\n"},
        {"backslashes are escaped on the wire only", "C:\\Users\\kim\\KELMOR", "C:\\Users\\kim\\KELMOR",
         "{\"cmd\":\"setRoot\",\"path\":\"C:\\\\Users\\\\kim\\\\KELMOR\"}\n"},
        {"bytes that are not UTF-8 are replaced", "/data/\xFF" "x", "/data/\uFFFDx",
         "{\"cmd\":\"setRoot\",\"path\":\"/data/\uFFFDx\"}\n"},
    };
    for (const auto& c : cases) {
        EngineState state;
        RecordingChild engine;
        engine.store_in(state);
        FakeFolderPicker picker;
        picker.answer = c.chosen;
        const auto answer = change_workspace(state, picker);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(*answer, c.answer) << c.name;
        EXPECT_EQ(engine.finish(state), c.line) << c.name;
    }
}

TEST(ChangeWorkspace, ASendFailureIsTheAnswerAfterTheDialog) {
    ::signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char* name;
        std::function<void(EngineState&)> arrange;
        const char* error;
    };
    const Case cases[] = {
        {"no engine stored", [](EngineState&) {}, "엔진이 실행 중이 아닙니다."},
        {"unusable mark",
         [](EngineState& state) {
             // Throwing from inside with_lock leaves the state in the condition for which the
             // command is expected to answer "engine lock".
             try {
                 state.with_lock([](EngineState::Slot&) { throw std::runtime_error("failed holder"); });
             } catch (const std::runtime_error&) {
             }
         },
         "engine lock"},
        {"engine has exited",
         [](EngineState& state) {
             // A child that exits at once has its events collected until closed before its handle
             // is stored, so the later write meets an ended process.
             auto started = start_child(testing::shell("exit 0"));
             ASSERT_TRUE(started);
             ASSERT_TRUE(testing::collect_events(std::move(started->events)).closed);
             state.with_lock([&](EngineState::Slot& slot) { slot = std::move(started->handle); });
         },
         "Broken pipe (os error 32)"},
    };
    for (const auto& c : cases) {
        EngineState state;
        c.arrange(state);
        FakeFolderPicker picker;
        picker.answer = "/home/kim/root";
        const auto answer = change_workspace(state, picker);
        // The dialog is shown exactly once in every case, before the send that fails.
        EXPECT_EQ(picker.titles, std::vector<std::string>{kTitle}) << c.name;
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace kelmor

// send_to_engine and the five engine commands, written to a real child's standard input.
#include "engine/engine_commands.h"

#include <signal.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/engine/recording_child.h"

namespace kelmor {
namespace {

using testing::RecordingChild;

struct LineCase {
    const char* name;
    std::function<Result<void>(EngineState&)> send;
    std::string line;
};

const std::vector<LineCase>& line_cases() {
    static const std::vector<LineCase> cases = {
        {"list_orgs", [](EngineState& s) { return list_orgs(s); }, "{\"cmd\":\"listOrgs\"}\n"},
        {"select_org, empty id, both optionals absent",
         [](EngineState& s) { return select_org(s, "", std::nullopt, std::nullopt); },
         "{\"cmd\":\"selectOrg\",\"orgId\":\"\",\"orgLocale\":null,\"orgName\":null}\n"},
        {"select_org, Korean name unescaped, locale before name",
         [](EngineState& s) { return select_org(s, "org-1", "하늘 데이터", "ko"); },
         "{\"cmd\":\"selectOrg\",\"orgId\":\"org-1\",\"orgLocale\":\"ko\",\"orgName\":\"하늘 데이터\"}\n"},
        {"start_engine with only jwt", [](EngineState& s) { return start_engine(s, "j.w.t", std::nullopt, std::nullopt); },
         "{\"cmd\":\"session\",\"email\":null,\"jwt\":\"j.w.t\",\"name\":null}\n"},
        {"start_engine escapes line feed, quote, backslash and control characters",
         [](EngineState& s) { return start_engine(s, "a\nb", "q\"@x", std::string("\\\t\x01/")); },
         "{\"cmd\":\"session\",\"email\":\"q\\\"@x\",\"jwt\":\"a\\nb\",\"name\":\"\\\\\\t\\u0001/\"}\n"},
        {"engine_logout", [](EngineState& s) { return engine_logout(s); }, "{\"cmd\":\"logout\"}\n"},
        {"engine_retry", [](EngineState& s) { return engine_retry(s); }, "{\"cmd\":\"retry\"}\n"},
        {"send_to_engine sorts members", [](EngineState& s) {
             Json message = Json::object();
             message["path"] = "/x";
             message["cmd"] = "setRoot";
             return send_to_engine(s, std::move(message));
         },
         "{\"cmd\":\"setRoot\",\"path\":\"/x\"}\n"},
    };
    return cases;
}

TEST(EngineCommands, WriteExactlyOneCompactLine) {
    for (const auto& c : line_cases()) {
        EngineState state;
        RecordingChild engine;
        engine.store_in(state);
        const auto sent = c.send(state);
        ASSERT_TRUE(sent) << c.name << ": " << sent.error();
        const std::string received = engine.finish(state);
        EXPECT_EQ(received, c.line) << c.name;
        EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 1) << c.name;
    }
}

TEST(EngineCommands, WithoutAStoredEngineEveryCommandAnswersNotRunning) {
    EngineState state;
    for (const auto& c : line_cases()) {
        const auto sent = c.send(state);
        ASSERT_FALSE(sent) << c.name;
        EXPECT_EQ(sent.error(), "엔진이 실행 중이 아닙니다.") << c.name;
    }
}

TEST(EngineCommands, UnusableMarkAnswersEngineLockAndLeavesTheEngineAlone) {
    EngineState state;
    RecordingChild engine;
    engine.store_in(state);
    EXPECT_THROW(state.with_lock([](EngineState::Slot&) { throw std::runtime_error("holder failed"); }),
                 std::runtime_error);
    ASSERT_TRUE(state.is_poisoned());
    for (const auto& c : line_cases()) {
        const auto sent = c.send(state);
        ASSERT_FALSE(sent) << c.name;
        EXPECT_EQ(sent.error(), "engine lock") << c.name;
    }
    // The mark is never cleared; the engine got nothing. (Its handle cannot be taken out any
    // more, so the child sees end of file only when the state goes away.)
    EXPECT_FALSE(state.with_lock([](EngineState::Slot&) {}));
}

TEST(EngineCommands, AnExitedEngineGivesTheWriteErrorAndStaysStored) {
    ::signal(SIGPIPE, SIG_IGN);
    EngineState state;
    auto started = start_child(testing::shell("exit 0"));
    ASSERT_TRUE(started);
    ASSERT_TRUE(testing::collect_events(std::move(started->events)).closed);
    state.with_lock([&](EngineState::Slot& slot) { slot = std::move(started->handle); });
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto sent = list_orgs(state);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), "Broken pipe (os error 32)");
    }
    bool stored = false;
    state.with_lock([&](EngineState::Slot& slot) { stored = slot != nullptr; });
    EXPECT_TRUE(stored);
}

TEST(EngineCommands, TwoSendersAtOnceGiveTwoWholeLines) {
    // Each line is larger than a pipe's buffer, so an unguarded write would interleave.
    EngineState state;
    RecordingChild engine;
    engine.store_in(state);
    const std::string a(300000, 'a');
    const std::string b(300000, 'b');
    std::thread first([&] { EXPECT_TRUE(select_org(state, a, std::nullopt, std::nullopt)); });
    std::thread second([&] { EXPECT_TRUE(select_org(state, b, std::nullopt, std::nullopt)); });
    first.join();
    second.join();
    const std::string received = engine.finish(state);
    const auto line_of = [](const std::string& id) {
        return "{\"cmd\":\"selectOrg\",\"orgId\":\"" + id + "\",\"orgLocale\":null,\"orgName\":null}\n";
    };
    EXPECT_TRUE(received == line_of(a) + line_of(b) || received == line_of(b) + line_of(a))
        << "received " << received.size() << " bytes";
}

}  // namespace
}  // namespace kelmor

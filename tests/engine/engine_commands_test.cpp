// send_to_engine and the five engine commands, written to a real child's standard input.
#include "engine/engine_commands.h"

#include <signal.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/recording_child.h"
#include "tests/engine/send_outcome.h"

namespace kelmor {
namespace {

using testing::outcome_of;
using testing::RecordingChild;

// For the tests whose subject is not the write bound: the engine reads every line in the end,
// and no machine is slow enough to let a line wait this long.
constexpr std::chrono::milliseconds kPatientBound = testing::kHangBound;

struct LineCase {
    const char* name;
    std::function<Result<void>(EngineState&)> send;
    std::string line;
};

const std::vector<LineCase>& line_cases() {
    static const std::vector<LineCase> cases = {
        {"list_orgs", [](EngineState& s) { return outcome_of(list_orgs, s); }, "{\"cmd\":\"listOrgs\"}\n"},
        {"select_org, empty id, both optionals absent",
         [](EngineState& s) { return outcome_of(select_org, s, "", std::nullopt, std::nullopt); },
         "{\"cmd\":\"selectOrg\",\"orgId\":\"\",\"orgLocale\":null,\"orgName\":null}\n"},
        {"select_org, Korean name unescaped, locale before name",
         [](EngineState& s) { return outcome_of(select_org, s, "org-1", "하늘 데이터", "ko"); },
         "{\"cmd\":\"selectOrg\",\"orgId\":\"org-1\",\"orgLocale\":\"ko\",\"orgName\":\"하늘 데이터\"}\n"},
        {"start_engine with only jwt",
         [](EngineState& s) { return outcome_of(start_engine, s, "j.w.t", std::nullopt, std::nullopt); },
         "{\"cmd\":\"session\",\"email\":null,\"jwt\":\"j.w.t\",\"name\":null}\n"},
        {"start_engine escapes line feed, quote, backslash and control characters",
         [](EngineState& s) { return outcome_of(start_engine, s, "a\nb", "q\"@x", std::string("\\\t\x01/")); },
         "{\"cmd\":\"session\",\"email\":\"q\\\"@x\",\"jwt\":\"a\\nb\",\"name\":\"\\\\\\t\\u0001/\"}\n"},
        {"engine_logout", [](EngineState& s) { return outcome_of(engine_logout, s); }, "{\"cmd\":\"logout\"}\n"},
        {"engine_retry", [](EngineState& s) { return outcome_of(engine_retry, s); }, "{\"cmd\":\"retry\"}\n"},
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
        const auto sent = outcome_of(list_orgs, state);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), "Broken pipe (os error 32)");
    }
    bool stored = false;
    state.with_lock([&](EngineState::Slot& slot) { stored = slot != nullptr; });
    EXPECT_TRUE(stored);
}

TEST(EngineCommands, TwoSendersAtOnceGiveTwoWholeLines) {
    // Each line is larger than a pipe's buffer, so an unguarded write would interleave.
    EngineState state(kPatientBound);
    RecordingChild engine;
    engine.store_in(state);
    const std::string a(300000, 'a');
    const std::string b(300000, 'b');
    std::thread first([&] { EXPECT_TRUE(outcome_of(select_org, state, a, std::nullopt, std::nullopt)); });
    std::thread second([&] { EXPECT_TRUE(outcome_of(select_org, state, b, std::nullopt, std::nullopt)); });
    first.join();
    second.join();
    const std::string received = engine.finish(state);
    const auto line_of = [](const std::string& id) {
        return "{\"cmd\":\"selectOrg\",\"orgId\":\"" + id + "\",\"orgLocale\":null,\"orgName\":null}\n";
    };
    EXPECT_TRUE(received == line_of(a) + line_of(b) || received == line_of(b) + line_of(a))
        << "received " << received.size() << " bytes";
}

constexpr std::chrono::milliseconds kShortBound{200};
const std::string kListOrgsLine = "{\"cmd\":\"listOrgs\"}\n";

std::string select_org_line(const std::string& id) {
    return "{\"cmd\":\"selectOrg\",\"orgId\":\"" + id + "\",\"orgLocale\":null,\"orgName\":null}\n";
}

TEST(EngineWriteBound, TimeoutTextNamesTheBoundInSeconds) {
    EXPECT_EQ(engine_write_timeout_text(kEngineWriteBound), "엔진 명령 전송 실패: 엔진이 5초 동안 입력을 읽지 않았습니다");
    EXPECT_EQ(engine_write_timeout_text(std::chrono::milliseconds(250)),
              "엔진 명령 전송 실패: 엔진이 0.25초 동안 입력을 읽지 않았습니다");
    EXPECT_EQ(engine_write_timeout_text(std::chrono::milliseconds(1500)),
              "엔진 명령 전송 실패: 엔진이 1.5초 동안 입력을 읽지 않았습니다");
}

// The engine's pipe fills up; the line that finds no room fails once the bound has passed and
// nothing of it was written, so the engine stays usable: once it reads again it has received
// exactly the whole lines that succeeded, and later lines go through.
TEST(EngineWriteBound, ALineTheEngineDoesNotTakeInTimeFailsWholeAndTheEngineStaysUsable) {
    EngineState state(kShortBound);
    RecordingChild engine;
    engine.store_stalled_in(state);
    int written = 0;
    Result<void> sent;
    while ((sent = outcome_of(list_orgs, state))) ++written;
    EXPECT_EQ(sent.error(), engine_write_timeout_text(kShortBound));
    EXPECT_GT(written, 0);
    EXPECT_EQ(outcome_of(list_orgs, state).error(), engine_write_timeout_text(kShortBound)) << "the pipe is still full";

    // Once the engine has taken every line written so far its pipe is empty, so the next line
    // goes in at once, however short the bound.
    engine.release();
    ASSERT_TRUE(engine.wait_until_received(written * kListOrgsLine.size()));
    ASSERT_TRUE(outcome_of(select_org, state, "after", std::nullopt, std::nullopt));
    std::string expected;
    for (int i = 0; i < written; ++i) expected += kListOrgsLine;
    expected += select_org_line("after");
    EXPECT_EQ(engine.finish(state), expected);
}

// A line longer than the pipe holds goes out in part before the bound passes. The engine's
// input then ends in a torn line, so that line and every later one fail, and nothing is ever
// written after the torn part, even once the engine reads again.
TEST(EngineWriteBound, ALineCutOffByTheBoundIsNeverFollowedByAnotherLine) {
    EngineState state(kShortBound);
    RecordingChild engine;
    engine.store_stalled_in(state);
    const std::string id(400000, 'x');
    EXPECT_EQ(outcome_of(select_org, state, id, std::nullopt, std::nullopt).error(), kEngineInputCutOff);
    EXPECT_EQ(outcome_of(list_orgs, state).error(), kEngineInputCutOff);
    engine.release();
    EXPECT_EQ(outcome_of(list_orgs, state).error(), kEngineInputCutOff);
    EXPECT_EQ(outcome_of(engine_logout, state).error(), kEngineInputCutOff);

    const std::string received = engine.finish(state);
    const std::string line = select_org_line(id);
    EXPECT_GT(received.size(), 0u);
    EXPECT_LT(received.size(), line.size());
    EXPECT_EQ(received, line.substr(0, received.size())) << "only the start of the cut line";
    EXPECT_EQ(received.find('\n'), std::string::npos);
}

// The sending form with a completion returns at once while the engine does not read; a line
// larger than any pipe goes out whole once the engine reads again within the bound, and the
// lines queued behind it follow in order.
TEST(EngineWriteBound, QueuedLinesWaitForAStalledEngineWithoutHoldingTheirSender) {
    EngineState state(kPatientBound);
    RecordingChild engine;
    engine.store_stalled_in(state);
    const std::string id(400000, 'y');
    std::promise<Result<void>> big_sent;
    std::promise<Result<void>> small_sent;
    select_org(state, id, std::nullopt, std::nullopt, [&](Result<void> r) { big_sent.set_value(std::move(r)); });
    list_orgs(state, [&](Result<void> r) { small_sent.set_value(std::move(r)); });
    auto big = big_sent.get_future();
    auto small = small_sent.get_future();
    // It cannot have been written: no pipe holds 400 kB and the engine reads nothing.
    EXPECT_EQ(big.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    engine.release();
    ASSERT_EQ(big.wait_for(testing::kHangBound), std::future_status::ready);
    EXPECT_TRUE(big.get());
    ASSERT_EQ(small.wait_for(testing::kHangBound), std::future_status::ready);
    EXPECT_TRUE(small.get());
    EXPECT_EQ(engine.finish(state), select_org_line(id) + kListOrgsLine);
}

// Many threads at once, each with its own completion: every completion runs exactly once and
// the engine reads whole lines in the order in which the sends were made on each thread.
TEST(EngineWriteBound, EachSendCompletesOnceAndEachSendersLinesKeepTheirOrder) {
    EngineState state(kPatientBound);
    RecordingChild engine;
    engine.store_in(state);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::atomic<int> completions{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                select_org(state, std::to_string(t) + ":" + std::to_string(i), std::nullopt, std::nullopt,
                           [&](Result<void> r) {
                               EXPECT_TRUE(r);
                               ++completions;
                           });
            }
        });
    }
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(outcome_of(list_orgs, state));  // queued last: when it is done, so are all the others
    EXPECT_EQ(completions.load(), kThreads * kLines);
    std::istringstream lines(engine.finish(state));
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (line + "\n" == kListOrgsLine) continue;
        const Json parsed = Json::parse(line);
        const std::string id = parsed["orgId"];
        const int t = std::stoi(id.substr(0, id.find(':')));
        EXPECT_EQ(id, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// The tray's restart hands send_to_engine a completion that holds the application, and so the
// engine's state: when that completion is the state's last owner, the state ends on its own
// writer thread. The lines still queued behind it then fail as sent without an engine, and
// each completion still runs (a page call waits for its answer).
TEST(EngineWriteBound, LinesQueuedBehindTheStatesLastOwnerFailOnceTheStateHasEnded) {
    auto owner = std::make_shared<EngineState>();
    RecordingChild engine;
    engine.store_in(*owner);
    std::promise<void> all_queued;
    std::promise<Result<void>> quit_sent;
    Json quit = Json::object();
    quit["cmd"] = "quit";
    send_to_engine(*owner, std::move(quit),
                   [held = owner, queued = all_queued.get_future().share(), &quit_sent](Result<void> r) {
                       queued.wait();
                       quit_sent.set_value(std::move(r));
                   });
    constexpr int kBehind = 3;
    std::vector<std::promise<Result<void>>> behind(kBehind);
    for (auto& answer : behind) list_orgs(*owner, [&answer](Result<void> r) { answer.set_value(std::move(r)); });
    owner.reset();
    all_queued.set_value();

    auto quit_outcome = quit_sent.get_future();
    ASSERT_EQ(quit_outcome.wait_for(testing::kHangBound), std::future_status::ready);
    EXPECT_TRUE(quit_outcome.get());
    for (auto& answer : behind) {
        auto outcome = answer.get_future();
        ASSERT_EQ(outcome.wait_for(testing::kHangBound), std::future_status::ready);
        const Result<void> result = outcome.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kEngineNotRunning);
    }
}

}  // namespace
}  // namespace kelmor

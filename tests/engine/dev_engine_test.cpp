// The development engine, run for real and spoken to through the engine commands.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/engine_commands.h"
#include "tests/engine/send_outcome.h"
#include "tests/support/child_events.h"
#include "tests/support/read_file.h"
#include "tests/support/sleeping_call.h"
#include "tests/support/temp_folder.h"

namespace kelmor {
namespace {

namespace fs = std::filesystem;
using Kind = ChildEvent::Kind;
using testing::outcome_of;
using testing::read_file;

const char* const kDevEngine = KELMOR_BUILD_DIR "/tools/dev_engine/kelmor-dev-engine";

std::vector<Json> event_lines(const testing::CollectedEvents& got) {
    std::vector<Json> out;
    for (const auto& chunk : got.chunks(Kind::Stdout)) {
        out.push_back(Json::parse(chunk, nullptr, false));  // discarded when not JSON
    }
    return out;
}

class DevEngine : public ::testing::Test {
protected:
    // Points LOCALAPPDATA at the temporary folder, so the engine's default root lands under
    // dir_/KELMOR/root. Unsetting the script keeps tests other than the one that sets it free of
    // scripted lines.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kDevEngine)) << "build the target kelmor-dev-engine first";
        ::setenv("LOCALAPPDATA", dir_.c_str(), 1);
        ::setenv("KELMOR_DEV_ENGINE_RECORD", (dir_ / "received").c_str(), 1);
        ::unsetenv("KELMOR_DEV_ENGINE_SCRIPT");
        ::setenv("KELMOR_DEV_ENGINE_ANNOUNCE_MS", "0", 1);
    }
    // Clears all four variables so later tests in the same process do not inherit them.
    void TearDown() override {
        ::unsetenv("LOCALAPPDATA");
        ::unsetenv("KELMOR_DEV_ENGINE_RECORD");
        ::unsetenv("KELMOR_DEV_ENGINE_SCRIPT");
        ::unsetenv("KELMOR_DEV_ENGINE_ANNOUNCE_MS");
    }

    // Starts the engine, stores it, lets send() talk to it, then ends the conversation (quit,
    // or end of file when quit is false) and answers everything it wrote.
    testing::CollectedEvents converse(const std::function<void(EngineState&)>& send, bool quit = true) {
        // If the start fails, the EXPECT records the failure and an empty collection comes back,
        // so the test's own assertions then fail on it.
        auto started = start_child(ChildCommand{.program = kDevEngine, .args = {"--headless"}});
        EXPECT_TRUE(started) << started.error();
        if (!started) return {};
        EngineState state;
        // Once the handle sits in the state's slot, send_to_engine and the command helpers can
        // find it; started->handle is left empty.
        state.with_lock([&](EngineState::Slot& slot) { slot = std::move(started->handle); });
        send(state);
        if (quit) {
            EXPECT_TRUE(send_to_engine(state, Json{{"cmd", "quit"}}));
        } else {
            // Dropping the stored handle without sending quit is how the end-of-input test reaches
            // an engine that must still exit with code 0.
            state.with_lock([](EngineState::Slot& slot) { slot.reset(); });
        }
        // Collection runs until the engine's output closes; each test checks got.closed before
        // reading lines.
        return testing::collect_events(std::move(started->events));
    }

    testing::TempFolder folder_{"kelmor-dev-engine"};
    // Initialised from folder_, so it relies on folder_ being declared, and thus constructed,
    // first.
    const fs::path dir_ = folder_.path();
};

TEST_F(DevEngine, AnswersEachCommandWithItsEvent) {
    // A name with a space and Hangul checks that the path passes through JSON and the filesystem
    // unchanged; the test later checks the folder exists.
    const std::string root = (dir_ / "새 루트").string();
    const auto got = converse([&](EngineState& state) {
        ASSERT_TRUE(outcome_of(list_orgs, state));
        ASSERT_TRUE(outcome_of(start_engine, state, "jwt", "kim@example.com", "김하늘"));
        ASSERT_TRUE(outcome_of(select_org, state, "org-haneul", "하늘 데이터", "ko"));
        ASSERT_TRUE(send_to_engine(state, Json{{"cmd", "setRoot"}, {"path", root}}));
        ASSERT_TRUE(outcome_of(engine_retry, state));
        ASSERT_TRUE(outcome_of(engine_logout, state));
    });
    ASSERT_TRUE(got.closed);
    EXPECT_EQ(got.events.back().exit_code, 0);
    const auto lines = event_lines(got);
    // Six lines: the start status plus one each for listOrgs, session, selectOrg, setRoot and
    // logout. Retry and quit add none.
    ASSERT_EQ(lines.size(), 6u) << got.text(Kind::Stdout);

    // The status before any login, with the default root under LOCALAPPDATA.
    const Json signed_out = {{"evt", "status"},      {"loggedIn", false},     {"sessionExpired", false},
                             {"rejected", false},    {"rejectReason", nullptr}, {"email", nullptr},
                             {"name", nullptr},      {"orgId", nullptr},      {"orgName", nullptr},
                             {"orgLocale", nullptr}, {"root", (dir_ / "KELMOR" / "root").string()}};
    EXPECT_EQ(lines[0], signed_out);

    EXPECT_EQ(lines[1]["evt"], "orgSelect");
    const Json& orgs = lines[1]["orgs"];
    ASSERT_EQ(orgs.size(), 3u);
    EXPECT_EQ(orgs[0]["name"], "하늘 데이터");
    EXPECT_FALSE(orgs[1].contains("locale"));
    EXPECT_EQ(orgs[2]["locale"], "en");

    EXPECT_EQ(lines[2]["loggedIn"], true);
    EXPECT_EQ(lines[2]["email"], "kim@example.com");
    EXPECT_EQ(lines[2]["name"], "김하늘");
    EXPECT_EQ(lines[3]["orgId"], "org-haneul");
    EXPECT_EQ(lines[3]["orgName"], "하늘 데이터");
    EXPECT_EQ(lines[3]["orgLocale"], "ko");
    EXPECT_EQ(lines[4]["root"], root);
    EXPECT_TRUE(fs::is_directory(root));
    // Logout clears the login and organisation fields but keeps the root set by setRoot.
    Json after_logout = signed_out;
    after_logout["root"] = root;
    EXPECT_EQ(lines[5], after_logout);  // retry answered nothing of its own

    // The record holds each received command as one compact line with members sorted (email, jwt,
    // name), in the order sent, ending with quit.
    EXPECT_EQ(read_file(dir_ / "received"),
              "{\"cmd\":\"listOrgs\"}\n"
              "{\"cmd\":\"session\",\"email\":\"kim@example.com\",\"jwt\":\"jwt\",\"name\":\"김하늘\"}\n"
              "{\"cmd\":\"selectOrg\",\"orgId\":\"org-haneul\",\"orgLocale\":\"ko\",\"orgName\":\"하늘 데이터\"}\n"
              "{\"cmd\":\"setRoot\",\"path\":\"" + root + "\"}\n"
              "{\"cmd\":\"retry\"}\n{\"cmd\":\"logout\"}\n{\"cmd\":\"quit\"}\n");
}

// Each script line is a trigger, a space, then text written verbatim. "session:email" fires only
// for that email, and two lines with one trigger fire in file order.
TEST_F(DevEngine, ScriptLinesFireOnTheirTriggers) {
    std::ofstream(dir_ / "script") << "# comment\n"
                                      "start {\"evt\":\"safetyNumber\",\"safetyNumber\":\"12345\"}\n"
                                      "session:blocked@example.com {\"evt\":\"status\",\"rejected\":true}\n"
                                      "retry not json at all\n"
                                      "retry {\"evt\":\"selfUpdate\"}\n";
    ::setenv("KELMOR_DEV_ENGINE_SCRIPT", (dir_ / "script").c_str(), 1);
    const auto got = converse([](EngineState& state) {
        ASSERT_TRUE(outcome_of(start_engine, state, "jwt", "other@example.com", std::nullopt));
        ASSERT_TRUE(outcome_of(start_engine, state, "jwt", "blocked@example.com", std::nullopt));
        ASSERT_TRUE(outcome_of(engine_retry, state));
    });
    ASSERT_TRUE(got.closed);
    const auto chunks = got.chunks(Kind::Stdout);
    // Seven chunks: the start status, the scripted safetyNumber, the two session statuses, the
    // rejected status for the blocked email only, then both retry lines.
    ASSERT_EQ(chunks.size(), 7u) << got.text(Kind::Stdout);
    EXPECT_EQ(chunks[1], "{\"evt\":\"safetyNumber\",\"safetyNumber\":\"12345\"}\n");
    EXPECT_EQ(Json::parse(chunks[2])["email"], "other@example.com");
    EXPECT_EQ(Json::parse(chunks[3])["email"], "blocked@example.com");
    EXPECT_EQ(chunks[4], "{\"evt\":\"status\",\"rejected\":true}\n");
    // Raw chunks are compared here because event_lines would discard this non-JSON line.
    EXPECT_EQ(chunks[5], "not json at all\n");
    EXPECT_EQ(chunks[6], "{\"evt\":\"selfUpdate\"}\n");
}

// A root under a regular file cannot be created, so the engine answers with ok false and a
// non-empty error instead of ending.
TEST_F(DevEngine, EndsAtEndOfInputAndReportsARootItCannotUse) {
    std::ofstream(dir_ / "plain-file") << "x";
    const auto got = converse(
        [&](EngineState& state) {
            ASSERT_TRUE(send_to_engine(state, Json{{"cmd", "setRoot"}, {"path", (dir_ / "plain-file" / "root").string()}}));
        },
        /*quit=*/false);
    ASSERT_TRUE(got.closed);
    EXPECT_EQ(got.events.back().exit_code, 0);
    const auto lines = event_lines(got);
    // Only the start status and the rootChanged answer, followed by a clean exit once input ends.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["evt"], "rootChanged");
    EXPECT_EQ(lines[1]["ok"], false);
    EXPECT_FALSE(lines[1]["error"].get<std::string>().empty());
}

// With a 40 ms period the engine repeats its start status, and the test checks that the repeats
// stop at the first command.
TEST_F(DevEngine, RepeatsItsStartStatusOnlyUntilTheFirstCommand) {
    ::setenv("KELMOR_DEV_ENGINE_ANNOUNCE_MS", "40", 1);
    auto started = start_child(ChildCommand{.program = kDevEngine, .args = {"--headless"}});
    ASSERT_TRUE(started) << started.error();
    const pid_t pid = started->handle->pid();
    EngineState state;
    state.with_lock([&](EngineState::Slot& slot) { slot = std::move(started->handle); });
    testing::EventReader reader(std::move(started->events));
    // Builds a predicate that holds once at least n stdout chunks have arrived.
    const auto lines_so_far = [](std::size_t n) {
        return [n](const testing::CollectedEvents& got) { return got.chunks(Kind::Stdout).size() >= n; };
    };
    // The command goes out once the status has been repeated, however slowly the engine started.
    ASSERT_TRUE(reader.wait_until(lines_so_far(2)));
    ASSERT_TRUE(outcome_of(list_orgs, state));
    ASSERT_TRUE(reader.wait_until([](const testing::CollectedEvents& got) {
        const auto lines = event_lines(got);
        return !lines.empty() && lines.back()["evt"] == "orgSelect";
    }));
    // Nothing can repeat any more: the engine's only thread sleeps in a read of its input,
    // which no time ends; before the command it waited with the announcement's period.
    const fs::path threads = "/proc/" + std::to_string(pid) + "/task";
    // Each entry under /proc/<pid>/task is one thread, so exactly 1 means the engine runs
    // single-threaded.
    EXPECT_EQ(std::distance(fs::directory_iterator(threads), fs::directory_iterator()), 1);
    EXPECT_TRUE(testing::wait_until_sleeping_in(testing::main_thread_of(pid), SYS_read, STDIN_FILENO))
        << "the engine does not wait for its next command in a plain read";
    ASSERT_TRUE(send_to_engine(state, Json{{"cmd", "quit"}}));
    const auto got = reader.until_closed();
    ASSERT_TRUE(got.closed);
    const auto lines = event_lines(got);
    // At least the start status, one repeat (waited for above) and orgSelect.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back()["evt"], "orgSelect");  // nothing repeated after the command
    // Every line before the last is an identical copy of the start status, so the repeats carry
    // nothing new.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], lines[0]);
}

}  // namespace
}  // namespace kelmor

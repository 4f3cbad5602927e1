/*
 * Tests command_dispatcher by wrapping each call in dispatch(), which records whether the name was
 * handled, how many answers arrived before the dispatcher returned, and the first answer as a
 * shared future. Commands fall into three groups. Sync commands answer inside the call. Engine
 * commands write one JSON line to the engine's standard input and answer once the write is done.
 * Task commands answer later from another thread. The fixture stores a RecordingEngine in the fake
 * app's state; cases that need an empty record, no engine or a failing engine build their own
 * FakeApp. GatedApp makes settings() block or throw, so tests can see tasks overlap and bodies
 * fail.
 */
#include "shell/command_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "engine/engine_commands.h"
#include "tests/shell/recording_engine.h"
#include "tests/support/fake_app.h"

namespace kelmor {
namespace {

using testing::FakeApp;
using testing::RecordingEngine;
using Arguments = std::variant<Json, std::string>;
using Answer = Result<Json>;

// Every wait in this file uses this bound, including GatedApp's, so a hang becomes a failed
// expectation instead of a stuck test.
constexpr auto kAnswerBound = std::chrono::seconds(60);  // only ends a broken run

struct Outcome {
    bool handled = false;
    // Read right after command_dispatcher returns: 1 means the answer was given on the caller's
    // thread during the call, and 0 means it comes later.
    int answers_before_return = 0;
    std::shared_future<Answer> answer;  // the first answer, whenever it comes
};

// The promise and counter are shared_ptrs captured by the callback, so they outlive this function
// when a task answers after it has returned.
Outcome dispatch(const AppHandlePtr& app, std::string name, Arguments args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    Outcome outcome;
    outcome.answer = promise->get_future().share();
    InvokeCall call{std::move(name), std::move(args), [promise, answers](Answer answer) {
                        // Only the first answer sets the promise, because a second set_value on
                        // the same promise would throw std::future_error. Later answers only raise
                        // the count.
                        if (answers->fetch_add(1) == 0) promise->set_value(std::move(answer));
                    }};
    outcome.handled = command_dispatcher(app, std::move(call));
    outcome.answers_before_return = answers->load();
    return outcome;
}

// Waits a bounded time for the answer of a handled call.
Answer answer_of(const Outcome& outcome) {
    // On timeout it returns a failure instead of calling get(), which would block with no bound.
    if (outcome.answer.wait_for(kAnswerBound) != std::future_status::ready) {
        return fail("<no answer within the bound>");
    }
    return outcome.answer.get();
}

// The three groups are index-matched to the outcome vectors in the tests below, so kEngineNames[i]
// labels outcomes[i].
const char* const kSyncNames[] = {"app_version"};
const char* const kEngineNames[] = {"list_orgs", "select_org", "start_engine", "engine_logout", "engine_retry"};
const char* const kTaskNames[] = {"open_signup",        "open_folder",    "change_workspace", "email_login_request",
                                  "email_login_verify", "password_login", "google_login",     "apple_login",
                                  "check_update",       "install_update"};

Json parse(const char* text) { return Json::parse(text); }

class CommandDispatcher : public ::testing::Test {
protected:
    // Each fixture test starts with a recording engine already in app->state, as if the engine had
    // been started.
    CommandDispatcher() { engine.store_in(app->state); }
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    RecordingEngine engine;
};

TEST_F(CommandDispatcher, SyncCommandsAreHandledAndAnswerBeforeReturning) {
    for (const char* name : kSyncNames) {
        const Outcome outcome = dispatch(app, name, Json::object());
        EXPECT_TRUE(outcome.handled) << name;
        EXPECT_EQ(outcome.answers_before_return, 1) << name;
    }
}

// An engine command returns as soon as its line is queued, whatever the engine does; its
// answer follows once the engine took the line. Lines keep the order of the calls.
TEST_F(CommandDispatcher, EngineCommandsNeverWaitForTheEngineAndAnswerOnceItTookTheLine) {
    std::promise<void> reading;
    std::shared_future<void> resumed = reading.get_future().share();
    // The hook runs before the bytes are recorded and blocks every write until reading is set, as
    // if the engine's input pipe were full.
    engine.on_write([resumed] { resumed.wait(); });  // an engine that has stopped reading
    const Json args = parse(R"({"orgId":"o","jwt":"j"})");
    std::vector<Outcome> outcomes;
    for (const char* name : kEngineNames) {
        outcomes.push_back(dispatch(app, name, args));
        EXPECT_TRUE(outcomes.back().handled) << name;
        EXPECT_EQ(outcomes.back().answers_before_return, 0) << name;
    }
    // Empty, because the blocked hook runs before any bytes are appended.
    EXPECT_EQ(engine.received(), "");
    // Releasing the hook lets the queued writes finish, and the line order below shows they ran in
    // call order.
    reading.set_value();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const Answer answer = answer_of(outcomes[i]);
        ASSERT_TRUE(answer.has_value()) << kEngineNames[i] << ": " << answer.error();
        // A successful engine command answers JSON null.
        EXPECT_EQ(*answer, Json(nullptr)) << kEngineNames[i];
    }
    // Absent optional keys are written as null, start_engine is sent as cmd session, and the keys
    // appear in alphabetical order.
    EXPECT_EQ(engine.received(),
              "{\"cmd\":\"listOrgs\"}\n"
              "{\"cmd\":\"selectOrg\",\"orgId\":\"o\",\"orgLocale\":null,\"orgName\":null}\n"
              "{\"cmd\":\"session\",\"email\":null,\"jwt\":\"j\",\"name\":null}\n"
              "{\"cmd\":\"logout\"}\n"
              "{\"cmd\":\"retry\"}\n");
}

// Task commands are handled at once and answer later from their task. The browser is made
// to refuse so that the browser sign-ins end at once instead of waiting for a callback, and
// the services on the fake's addresses refuse connections.
TEST_F(CommandDispatcher, TaskCommandsAreHandledAndAnswer) {
    // Every URL the task bodies try to open fails at once with this text.
    app->fake_opener.behaviour = [](const std::string&) -> Result<void> { return fail("no browser here"); };
    // One argument object carries the keys the different task commands read.
    const Json args = parse(R"({"email":"a@b.c","code":"1","password":"p"})");
    std::vector<Outcome> outcomes;
    for (const char* name : kTaskNames) {
        outcomes.push_back(dispatch(app, name, args));
        EXPECT_TRUE(outcomes.back().handled) << name;
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // Only readiness is checked; the answers differ, since refused connections and the refused
        // browser give different errors.
        EXPECT_EQ(outcomes[i].answer.wait_for(kAnswerBound), std::future_status::ready) << kTaskNames[i];
    }
}

TEST_F(CommandDispatcher, OtherNamesAreNotHandledAndNotAnswered) {
    // Matching is exact and byte-wise, with no case folding or trimming. For example, "list_org"
    // has 8 bytes, one short of list_orgs, and is still not handled.
    const char* const names[] = {
        "List_orgs",            // one letter's case
        "list_orgs ",           // trailing blank
        " list_orgs",           // leading blank
        "LIST_ORGS",            //
        "list_org",             // 8 bytes
        "change_workspac",      // 15 bytes
        "email_login_verif",    // 17 bytes
        "email_login_requests", // 20 bytes
        "list-orgs",            // 9 bytes, not a name
        "open_folders",         // 12 bytes, not a name
        "",
    };
    for (const char* name : names) {
        const Outcome outcome = dispatch(app, name, Json::object());
        EXPECT_FALSE(outcome.handled) << '"' << name << '"';
        // An unhandled name gets no answer at all during the call, not even an error.
        EXPECT_EQ(outcome.answers_before_return, 0) << name;
    }
    // A name with an embedded NUL byte is its own name, not list_orgs.
    EXPECT_FALSE(dispatch(app, std::string("list_orgs\0", 10), Json::object()).handled);
    // None of the near-miss names wrote anything to the engine.
    EXPECT_EQ(engine.received(), "");
}

// Each case: a command, its arguments, and either the exact rejection or what the body did.
struct ArgumentCase {
    const char* command;
    Arguments args;
    std::optional<std::string> rejection;  // nullopt: the body ran
    std::string engine_line;               // what reached the engine when the body ran
    // Compared only for commands whose name starts with open_, as an exact one-element list.
    std::string opened;                    // what reached the opener when the body ran
};

TEST_F(CommandDispatcher, ArgumentsAreReadByKeyAndTypeWithExactRejections) {
    // Every rejection has the form "invalid argument <key> for command <name>: <reason>".
    const std::string select = "invalid argument orgId for command select_org: ";
    // Raw text is rejected under the first key the command reads. For email_login_verify that key
    // is email: given only email, it fails on code; given only code, it fails on email; so email
    // is read first.
    const std::string raw = "the arguments arrived as raw text, not as a JSON object";
    // With locale absent or empty, open_signup opens base + "/ko/login?mode=signup", so an empty
    // locale is treated like a missing one.
    const std::string base = app->config.account_service_base_url;
    // The cases cover: a missing key, a key with the wrong case (orgID), wrong types named by
    // their JSON type, optional keys taking a string or null, extra keys ignored, empty strings
    // accepted, and raw text.
    const ArgumentCase cases[] = {
        {"select_org", parse("{}"), select + "missing required key orgId"},
        {"select_org", parse(R"({"orgID":"a"})"), select + "missing required key orgId"},
        {"select_org", parse(R"({"orgId":null})"), select + "invalid type: null, expected a string"},
        {"select_org", parse(R"({"orgId":7})"), select + "invalid type: number, expected a string"},
        {"select_org", parse(R"({"orgId":["a"]})"), select + "invalid type: array, expected a string"},
        {"select_org", parse(R"({"orgId":"a","orgLocale":5})"),
         "invalid argument orgLocale for command select_org: invalid type: number, expected a string or null"},
        {"select_org", parse(R"({"orgId":"a","orgName":false})"),
         "invalid argument orgName for command select_org: invalid type: boolean, expected a string or null"},
        {"select_org", std::string("orgId=a"), select + raw},
        {"select_org", parse(R"({"orgId":"","orgName":null})"), std::nullopt,
         "{\"cmd\":\"selectOrg\",\"orgId\":\"\",\"orgLocale\":null,\"orgName\":null}\n"},
        {"select_org", parse(R"({"orgId":"o1","orgName":"한글 \"팀\"","orgLocale":"ko","extra":1})"), std::nullopt,
         "{\"cmd\":\"selectOrg\",\"orgId\":\"o1\",\"orgLocale\":\"ko\",\"orgName\":\"한글 \\\"팀\\\"\"}\n"},
        {"start_engine", parse("{}"), "invalid argument jwt for command start_engine: missing required key jwt"},
        {"start_engine", parse(R"({"jwt":null})"),
         "invalid argument jwt for command start_engine: invalid type: null, expected a string"},
        {"start_engine", parse(R"({"jwt":1.5})"),
         "invalid argument jwt for command start_engine: invalid type: number, expected a string"},
        {"start_engine", parse(R"({"jwt":"t","email":{}})"),
         "invalid argument email for command start_engine: invalid type: object, expected a string or null"},
        {"start_engine", parse(R"({"jwt":""})"), std::nullopt,
         "{\"cmd\":\"session\",\"email\":null,\"jwt\":\"\",\"name\":null}\n"},
        {"open_signup", parse(R"({"locale":3})"),
         "invalid argument locale for command open_signup: invalid type: number, expected a string or null"},
        {"open_signup", std::string("en"), "invalid argument locale for command open_signup: " + raw},
        {"open_signup", parse("{}"), std::nullopt, "", base + "/ko/login?mode=signup"},
        {"open_signup", parse(R"({"locale":""})"), std::nullopt, "", base + "/ko/login?mode=signup"},
        {"open_folder", parse(R"({"path":null})"),
         "invalid argument path for command open_folder: invalid type: null, expected a string"},
        {"open_folder", parse(R"({"path":""})"), std::nullopt, "", ""},
        {"email_login_verify", parse(R"({"email":"a@b.c"})"),
         "invalid argument code for command email_login_verify: missing required key code"},
        {"email_login_verify", parse(R"({"code":"123456"})"),
         "invalid argument email for command email_login_verify: missing required key email"},
        {"email_login_verify", parse(R"({"email":"a@b.c","code":null})"),
         "invalid argument code for command email_login_verify: invalid type: null, expected a string"},
        {"email_login_verify", parse(R"({"email":"a@b.c","code":123456})"),
         "invalid argument code for command email_login_verify: invalid type: number, expected a string"},
        {"email_login_verify", parse(R"({"email":"a@b.c","code":"","pwClaim":1})"),
         "invalid argument pwClaim for command email_login_verify: invalid type: number, expected a string or null"},
        {"email_login_verify", std::string("{not json"),
         "invalid argument email for command email_login_verify: " + raw},
    };
    for (const ArgumentCase& c : cases) {
        const std::string args_text =
            std::holds_alternative<Json>(c.args) ? std::get<Json>(c.args).dump() : "raw " + std::get<std::string>(c.args);
        SCOPED_TRACE(std::string(c.command) + " " + args_text);
        // A fresh app and engine per case, so received() and opened() show only this case's
        // effects.
        auto fresh = std::make_shared<FakeApp>();
        RecordingEngine fresh_engine;
        fresh_engine.store_in(fresh->state);

        const Outcome outcome = dispatch(fresh, c.command, c.args);
        // Even with bad arguments the name is handled; the rejection arrives as the answer.
        ASSERT_TRUE(outcome.handled);
        const Answer answer = answer_of(outcome);
        if (c.rejection) {
            ASSERT_FALSE(answer.has_value()) << answer->dump();
            EXPECT_EQ(answer.error(), *c.rejection);
            EXPECT_EQ(fresh_engine.received(), "");
            EXPECT_TRUE(fresh->fake_opener.opened().empty());
        } else {
            ASSERT_TRUE(answer.has_value()) << answer.error();
            EXPECT_EQ(*answer, Json(nullptr));
            EXPECT_EQ(fresh_engine.received(), c.engine_line);
            // open_folder with an empty path passes "" to the opener unchanged.
            if (std::string(c.command).starts_with("open_")) {
                EXPECT_EQ(fresh->fake_opener.opened(), std::vector<std::string>{c.opened});
            }
        }
    }
}

// An argument error of a task command comes from the task, after the dispatcher returned.
TEST_F(CommandDispatcher, TaskArgumentErrorsRejectFromTheTask) {
    // The answer waits until the dispatcher has returned; an answer given inside the
    // dispatcher's call would be counted before the release.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> answers{0};
    std::promise<Answer> answered;
    // The callback blocks until released. A rejection given on the caller's thread would wait out
    // the bound, count, and only then let the dispatcher return.
    InvokeCall call{"email_login_verify", Json::object(), [&](Answer answer) {
                        (void)released.wait_for(kAnswerBound);
                        ++answers;
                        answered.set_value(std::move(answer));
                    }};
    auto future = answered.get_future();
    // With an empty object, email_login_verify fails on email first, matching the key order shown
    // by the argument cases.
    EXPECT_TRUE(command_dispatcher(app, std::move(call)));
    // Zero here shows the rejection was not given during the call.
    EXPECT_EQ(answers.load(), 0);
    release.set_value();
    ASSERT_EQ(future.wait_for(kAnswerBound), std::future_status::ready);
    EXPECT_EQ(future.get().error(), "invalid argument email for command email_login_verify: missing required key email");
}

// These three commands take no arguments, so they are checked for success, a missing engine, and a
// failed write.
TEST_F(CommandDispatcher, EngineCommandsWriteTheirLinesAndPassBodyErrorsThrough) {
    struct Case {
        const char* command;
        const char* line;
    };
    const Case cases[] = {
        {"list_orgs", "{\"cmd\":\"listOrgs\"}\n"},
        {"engine_logout", "{\"cmd\":\"logout\"}\n"},
        {"engine_retry", "{\"cmd\":\"retry\"}\n"},
    };
    for (const Case& c : cases) {
        auto running = std::make_shared<FakeApp>();
        RecordingEngine running_engine;
        running_engine.store_in(running->state);
        // Raw text arguments are ignored rather than rejected by argument-free commands.
        const Answer ok = answer_of(dispatch(running, c.command, std::string("ignored raw arguments")));
        ASSERT_TRUE(ok.has_value()) << c.command << ": " << ok.error();
        EXPECT_EQ(*ok, Json(nullptr));
        EXPECT_EQ(running_engine.received(), c.line);

        auto stopped = std::make_shared<FakeApp>();
        // No engine was stored in this app's state, so the answer is kEngineNotRunning.
        EXPECT_EQ(answer_of(dispatch(stopped, c.command, Json::object())).error(), kEngineNotRunning) << c.command;

        auto dead = std::make_shared<FakeApp>();
        RecordingEngine dead_engine;
        dead_engine.store_in(dead->state);
        // The write failure's text becomes the answer's error unchanged.
        dead_engine.fail_writes_with("Broken pipe (os error 32)");
        EXPECT_EQ(answer_of(dispatch(dead, c.command, Json::object())).error(), "Broken pipe (os error 32)");
    }
}

// The line reaches a real child process's standard input: `cat` echoes what it received.
TEST_F(CommandDispatcher, LineReachesARealEngineProcess) {
    // A real child process: /bin/cat copies its standard input to its standard output.
    auto started = start_child(ChildCommand{"/bin/cat", {}});
    ASSERT_TRUE(started.has_value()) << started.error();
    // Moving the real handle into the slot replaces the recording engine the fixture stored.
    app->state.with_lock([&](EngineState::Slot& slot) { slot = std::move(started->handle); });

    const Answer answer =
        answer_of(dispatch(app, "select_org", parse(R"({"orgId":"o\n1","orgName":"팀","orgLocale":null})")));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Expects the whole echoed line in the first event received.
    const auto echoed = started->events->recv();
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(echoed->kind, ChildEvent::Kind::Stdout);
    EXPECT_EQ(echoed->bytes, "{\"cmd\":\"selectOrg\",\"orgId\":\"o\\n1\",\"orgLocale\":null,\"orgName\":\"팀\"}\n");

    // Releasing the handle closes cat's input, so it ends by itself.
    app->state.with_lock([](EngineState::Slot& slot) { slot.reset(); });
}

// The state is looked up before any argument is read.
TEST_F(CommandDispatcher, StateNotManagedRejectsNamingStateAndTheCommand) {
    // The app now registers no engine state. With {} arguments, select_org rejects naming the
    // state rather than the missing orgId, which shows the lookup comes first.
    app->manage_engine_state = false;
    for (const char* name : {"list_orgs", "select_org", "start_engine", "engine_logout", "engine_retry",
                             "change_workspace"}) {
        const Answer answer = answer_of(dispatch(app, name, Json::object()));
        ASSERT_FALSE(answer.has_value()) << name;
        EXPECT_EQ(answer.error(), std::string("state not managed for key state of command ") + name +
                                      ": the application registers no such state");
    }
    EXPECT_EQ(engine.received(), "");
}

TEST_F(CommandDispatcher, AppVersionAnswersTheVersionTextWhateverItIsGiven) {
    for (const Arguments& args : {Arguments(Json::object()), Arguments(parse(R"({"x":1})")), Arguments(std::string("?")),
                                  Arguments(Json(nullptr))}) {
        const Answer answer = answer_of(dispatch(app, "app_version", args));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, Json("1.3.7"));
    }
}

TEST_F(CommandDispatcher, OpenerFailureIsTheRejectionUnchanged) {
    // The opener's error text is the answer's error, with no prefix added.
    app->fake_opener.behaviour = [](const std::string&) -> Result<void> { return fail("xdg-open failed with exit status 4"); };
    EXPECT_EQ(answer_of(dispatch(app, "open_folder", parse(R"({"path":"/no/such/folder"})"))).error(),
              "xdg-open failed with exit status 4");
    EXPECT_EQ(answer_of(dispatch(app, "open_signup", parse(R"({"locale":"en"})"))).error(),
              "xdg-open failed with exit status 4");
}

// An application whose settings can be made to block or throw, to reach inside the tasks.
class GatedApp : public FakeApp {
public:
    // Each call counts itself, wakes any waiting caller, and then waits until enough callers have
    // entered or the bound ends.
    const Settings& settings() const override {
        std::unique_lock lock(mutex_);
        ++inside_;
        changed_.notify_all();
        // Throws after counting and before waiting, so a throwing run never blocks.
        if (throw_from_settings) throw std::runtime_error("settings unavailable");
        // Hold each caller until `expected_inside` callers are inside at once (bounded).
        changed_.wait_for(lock, kAnswerBound, [&] { return inside_ >= expected_inside; });
        // Once set, overlapped_ stays true for the app's lifetime.
        overlapped_ = overlapped_ || inside_ >= expected_inside;
        return config;
    }
    bool overlapped() const {
        std::lock_guard lock(mutex_);
        return overlapped_;
    }
    // With the default of 1, a single caller passes straight through.
    int expected_inside = 1;
    bool throw_from_settings = false;

private:
    // Mutable because settings() is const but must update this bookkeeping.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int inside_ = 0;
    mutable bool overlapped_ = false;
};

TEST(CommandDispatcherTasks, TwoOverlappingTaskCommandsBothRunAndBothAnswer) {
    auto app = std::make_shared<GatedApp>();
    // With 2, the first task's settings() call is held until the second task reaches settings()
    // too.
    app->expected_inside = 2;
    const Json args = parse(R"({"email":"a@b.c","password":"pw"})");
    const Outcome first = dispatch(app, "password_login", args);
    const Outcome second = dispatch(app, "password_login", args);
    ASSERT_TRUE(first.handled && second.handled);
    EXPECT_EQ(first.answer.wait_for(kAnswerBound), std::future_status::ready);
    EXPECT_EQ(second.answer.wait_for(kAnswerBound), std::future_status::ready);
    EXPECT_TRUE(app->overlapped()) << "the second task waited behind the first";
}

// A body that throws still answers, with the failed task's text; a sync one as well, and
// nothing escapes into the caller.
TEST(CommandDispatcherTasks, ABodyThatThrowsStillAnswers) {
    auto app = std::make_shared<GatedApp>();
    app->throw_from_settings = true;
    // The exception's what() text is answered with the prefix "task failed: ".
    const char* const thrown = "task failed: settings unavailable";
    for (const char* name : {"password_login", "google_login", "apple_login"}) {
        EXPECT_EQ(answer_of(dispatch(app, name, parse(R"({"email":"a","password":"b"})"))).error(), thrown) << name;
    }
    Outcome sync;
    // The sync app_version call also hits the throwing settings(). It still answers during the
    // call with the same text, and nothing propagates to the caller.
    EXPECT_NO_THROW(sync = dispatch(app, "app_version", Json::object()));
    EXPECT_EQ(sync.answers_before_return, 1);
    EXPECT_EQ(answer_of(sync).error(), thrown);
}

}  // namespace
}  // namespace kelmor

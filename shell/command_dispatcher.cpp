#include "shell/command_dispatcher.h"

#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/change_workspace.h"
#include "engine/engine_commands.h"
#include "engine/engine_state.h"
#include "platform/task_runtime.h"
#include "shell/app_engine_control.h"
#include "shell/command_arguments.h"
#include "shell/small_commands.h"
#include "signin/signin_commands.h"
#include "update/update_commands.h"

namespace kelmor {
namespace {

using Answer = Result<Json>;
using Arguments = std::variant<Json, std::string>;

// The answer forms the page receives: null for a body without a value, a JSON string for a
// text, an object for a sign-in.
Answer answer(Result<void> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return Json(nullptr);
}
Answer answer(Result<std::optional<std::string>> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return *outcome ? Json(**outcome) : Json(nullptr);
}
Answer answer(Result<SignInResult> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return outcome->to_json();
}

template <class T>
std::unexpected<std::string> failure_of(Result<T>& outcome) {
    return std::unexpected(std::move(outcome.error()));
}

// The context every body receives: the application, the command's own name (for the
// rejections) and its arguments.
struct Call {
    const AppHandlePtr& app;
    std::string_view name;
    CommandArguments args;

    Result<EngineState*> engine_state() const {
        if (EngineState* state = app->engine_state()) return state;
        return fail(state_not_managed_text(name));
    }
};

Answer run_open_signup(const Call& call) {
    auto locale = call.args.optional_string("locale");
    if (!locale) return failure_of(locale);
    return answer(open_signup(call.app->settings(), call.app->opener(), *locale));
}

Answer run_open_folder(const Call& call) {
    auto path = call.args.required_string("path");
    if (!path) return failure_of(path);
    return answer(open_folder(call.app->opener(), *path));
}

Answer run_app_version(const Call& call) { return Json(app_version(*call.app)); }

Answer run_change_workspace(const Call& call) {
    auto state = call.engine_state();
    if (!state) return failure_of(state);
    return answer(change_workspace(**state, call.app->folder_picker()));
}

Answer run_email_login_request(const Call& call) {
    auto email = call.args.required_string("email");
    if (!email) return failure_of(email);
    auto locale = call.args.optional_string("locale");
    if (!locale) return failure_of(locale);
    auto password = call.args.optional_string("password");
    if (!password) return failure_of(password);
    return answer(email_login_request(call.app->settings(), *email, *locale, *password));
}

Answer run_email_login_verify(const Call& call) {
    auto email = call.args.required_string("email");
    if (!email) return failure_of(email);
    auto code = call.args.required_string("code");
    if (!code) return failure_of(code);
    auto pw_claim = call.args.optional_string("pwClaim");
    if (!pw_claim) return failure_of(pw_claim);
    return answer(email_login_verify(call.app->settings(), *email, *code, *pw_claim));
}

Answer run_password_login(const Call& call) {
    auto email = call.args.required_string("email");
    if (!email) return failure_of(email);
    auto password = call.args.required_string("password");
    if (!password) return failure_of(password);
    return answer(password_login(call.app->settings(), *email, *password));
}

// The browser sign-ins answer through `respond`, once, from the task that goes on after the
// wait for the browser: the task that starts them ends while they wait.
using Respond = std::function<void(Answer)>;

// Engine commands: the state is looked up first, then the arguments are read in order; the
// first failure rejects and nothing reaches the engine. The line is queued within the call,
// so lines keep the order of the page's calls; the answer follows once the engine has taken
// it or the send failed, and the window never waits for the engine meanwhile.
SendDone answer_when_sent(Respond respond) {
    return [respond = std::move(respond)](Result<void> sent) { respond(answer(std::move(sent))); };
}

void queue_list_orgs(const Call& call, Respond respond) {
    auto state = call.engine_state();
    if (!state) return respond(failure_of(state));
    list_orgs(**state, answer_when_sent(std::move(respond)));
}

void queue_select_org(const Call& call, Respond respond) {
    auto state = call.engine_state();
    if (!state) return respond(failure_of(state));
    auto org_id = call.args.required_string("orgId");
    if (!org_id) return respond(failure_of(org_id));
    auto org_name = call.args.optional_string("orgName");
    if (!org_name) return respond(failure_of(org_name));
    auto org_locale = call.args.optional_string("orgLocale");
    if (!org_locale) return respond(failure_of(org_locale));
    select_org(**state, *org_id, *org_name, *org_locale, answer_when_sent(std::move(respond)));
}

void queue_start_engine(const Call& call, Respond respond) {
    auto state = call.engine_state();
    if (!state) return respond(failure_of(state));
    auto jwt = call.args.required_string("jwt");
    if (!jwt) return respond(failure_of(jwt));
    auto email = call.args.optional_string("email");
    if (!email) return respond(failure_of(email));
    auto name = call.args.optional_string("name");
    if (!name) return respond(failure_of(name));
    start_engine(**state, *jwt, *email, *name, answer_when_sent(std::move(respond)));
}

void queue_engine_logout(const Call& call, Respond respond) {
    auto state = call.engine_state();
    if (!state) return respond(failure_of(state));
    engine_logout(**state, answer_when_sent(std::move(respond)));
}

void queue_engine_retry(const Call& call, Respond respond) {
    auto state = call.engine_state();
    if (!state) return respond(failure_of(state));
    engine_retry(**state, answer_when_sent(std::move(respond)));
}

SignInAnswer answering(Respond respond) {
    return [respond = std::move(respond)](Result<SignInResult> outcome) { respond(answer(std::move(outcome))); };
}

void run_google_login(const Call& call, Respond respond) {
    google_login(call.app->settings(), call.app->opener(), call.app->tasks(), answering(std::move(respond)));
}

void run_apple_login(const Call& call, Respond respond) {
    apple_login(call.app->settings(), call.app->opener(), call.app->tasks(), answering(std::move(respond)));
}

Answer run_check_update(const Call& call) { return answer(check_update(*call.app)); }

// After a successful swap the process ends inside the body; a return means nothing was
// installed.
Answer run_install_update(const Call& call) {
    AppEngineControl engine(call.app);
    return answer(install_update(call.app, engine));
}

// Sync: answers inside the dispatcher's call. Task: one task that answers when it ends.
// Continued: one task that hands `respond` on and may end before the answer comes. Queued:
// like Continued, but the body runs inside the dispatcher's call (it only queues its work).
enum class Runs { Sync, Task, Continued, Queued };

struct Command {
    std::string_view name;
    Runs runs;
    Answer (*body)(const Call&) = nullptr;
    void (*continued)(const Call&, Respond) = nullptr;
};

constexpr std::array<Command, 16> kCommands = {{
    {"list_orgs", Runs::Queued, nullptr, queue_list_orgs},
    {"select_org", Runs::Queued, nullptr, queue_select_org},
    {"start_engine", Runs::Queued, nullptr, queue_start_engine},
    {"engine_logout", Runs::Queued, nullptr, queue_engine_logout},
    {"engine_retry", Runs::Queued, nullptr, queue_engine_retry},
    // The opener waits for the system to start the handler (up to its settle time), which
    // must never hold the GUI thread: these two answer from a task like the sign-ins do.
    {"open_signup", Runs::Task, run_open_signup},
    {"open_folder", Runs::Task, run_open_folder},
    {"app_version", Runs::Sync, run_app_version},
    {"change_workspace", Runs::Task, run_change_workspace},
    {"email_login_request", Runs::Task, run_email_login_request},
    {"email_login_verify", Runs::Task, run_email_login_verify},
    {"password_login", Runs::Task, run_password_login},
    {"google_login", Runs::Continued, nullptr, run_google_login},
    {"apple_login", Runs::Continued, nullptr, run_apple_login},
    {"check_update", Runs::Task, run_check_update},
    {"install_update", Runs::Task, run_install_update},
}};

// Matching is exact: no case folding, no trimming.
const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// A body that throws still answers the page, with the same text a failed task join gives,
// so that no promise of the page is left hanging and nothing escapes into the window shell.
Answer run_guarded(const Command& command, const AppHandlePtr& app, const Arguments& args) {
    return run_catching_failure([&] { return command.body(Call{app, command.name, CommandArguments(command.name, args)}); });
}

// The answer keeps a share of the application until it has been given, and is given once
// even when the body throws after handing it on.
void run_continued(const Command& command, const AppHandlePtr& app, InvokeCall call) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Respond respond = [app, answered, respond = std::move(call.respond)](Answer outcome) {
        if (!answered->exchange(true)) respond(std::move(outcome));
    };
    auto ran = run_catching_failure(
        [&] { command.continued(Call{app, command.name, CommandArguments(command.name, call.args)}, respond); });
    if (!ran) respond(fail(std::move(ran.error())));
}

}  // namespace

bool command_dispatcher(const AppHandlePtr& app, InvokeCall call) {
    const Command* command = find_command(call.name);
    if (command == nullptr) return false;
    if (command->runs == Runs::Sync) {
        call.respond(run_guarded(*command, app, call.args));
        return true;
    }
    if (command->runs == Runs::Queued) {
        run_continued(*command, app, std::move(call));
        return true;
    }
    if (command->runs == Runs::Continued) {
        (void)app->tasks().spawn([command, app, call = std::move(call)]() mutable {
            run_continued(*command, app, std::move(call));
        });
        return true;
    }
    // The task owns the call and a share of the application; nothing keeps its handle, so
    // nothing waits for it or cancels it.
    (void)app->tasks().spawn([command, app, call = std::move(call)]() mutable {
        call.respond(run_guarded(*command, app, call.args));
    });
    return true;
}

}  // namespace kelmor

/*
 * Builds the engine's command messages as JSON objects and passes each one through send_to_engine.
 * That function prints the message as one line and queues a job on the state's writer thread. The
 * job writes the line under the state's lock, with a deadline fixed when the line was queued, and
 * maps each kind of write failure to the error text the page sees. A blocking overload waits on a
 * promise for the same outcome, and quit_and_kill_engine uses it before it takes the handle out of
 * the slot.
 */
#include "engine/engine_commands.h"

#include <future>
#include <utility>

namespace kelmor {
namespace {

constexpr const char* kSendFailedLabel = "엔진 명령 전송 실패";

// An absent value is sent as JSON null, so the key is always present in the message.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json command(const char* name) {
    Json message = Json::object();
    message["cmd"] = name;
    return message;
}

Json select_org_message(const std::string& org_id, const std::optional<std::string>& org_name,
                        const std::optional<std::string>& org_locale) {
    Json message = command("selectOrg");
    message["orgId"] = org_id;
    message["orgName"] = optional_text(org_name);
    message["orgLocale"] = optional_text(org_locale);
    return message;
}

Json session_message(const std::string& jwt, const std::optional<std::string>& email,
                     const std::optional<std::string>& name) {
    Json message = command("session");
    message["jwt"] = jwt;
    message["email"] = optional_text(email);
    message["name"] = optional_text(name);
    return message;
}

// "5" for 5,000 ms, "0.25" for 250 ms.
std::string seconds_text(std::chrono::milliseconds bound) {
    const auto ms = bound.count();
    std::string text = std::to_string(ms / 1000);
    if (const auto rest = ms % 1000; rest != 0) {
        // Adding 1000 and dropping the first digit pads the remainder to three digits: 250 gives
        // "1250", then "250", which is trimmed to "25" for "0.25"; 5 ms gives "005", so "0.005".
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

// Under the lock: the whole line, or a failure. The engine's own errors keep their text.
Result<void> write_line(EngineState& state, const std::string& line, Deadline deadline) {
    // This answer stays when the slot is empty, because with_lock still returns true in that case.
    Result<void> outcome = fail(kEngineNotRunning);
    const bool usable = state.with_lock([&](EngineState::Slot& engine) {
        if (!engine) return;
        auto written = engine->write_before(line, deadline);
        if (written) {
            outcome = {};
            return;
        }
        const WriteFailure& failure = written.error();
        if (failure.kind == WriteFailure::Kind::Failed) {
            outcome = fail(failure.text);
        } else if (failure.kind == WriteFailure::Kind::TimedOut && failure.accepted == 0) {
            outcome = fail(engine_write_timeout_text(state.write_bound()));
        } else {
            outcome = fail(kEngineInputCutOff);
        }
    });
    // with_lock returns false only when the unusable mark is set, and then outcome was never
    // touched.
    if (!usable) return fail("engine lock");
    return outcome;
}

}  // namespace

std::string engine_write_timeout_text(std::chrono::milliseconds bound) {
    return std::string(kSendFailedLabel) + ": 엔진이 " + seconds_text(bound) + "초 동안 입력을 읽지 않았습니다";
}

void send_to_engine(EngineState& state, Json message, SendDone done) {
    // The line is printed before the lock is taken, so the lock covers only the write; the
    // bound runs from now, so a line queued behind a stalled one fails in time as well.
    std::string line = to_compact_json(message);
    line.push_back('\n');
    const Deadline deadline = std::chrono::steady_clock::now() + state.write_bound();
    state.queue_write([line = std::move(line), deadline, done = std::move(done)](EngineState* current) {
        // A state that has ended holds no engine any more; the sender still gets its answer.
        Result<void> outcome = fail(kEngineNotRunning);
        try {
            if (current != nullptr) outcome = write_line(*current, line, deadline);
        } catch (...) {
            outcome = fail("engine lock");  // the holder failed: the lock now carries the mark
        }
        if (done) done(std::move(outcome));
    });
}

Result<void> send_to_engine(EngineState& state, Json message) {
    std::promise<Result<void>> outcome;
    auto answer = outcome.get_future();
    // Capturing the promise by reference works because answer.get() returns only after the queued
    // job has called done, and that job calls done even when the state has ended.
    send_to_engine(state, std::move(message), [&outcome](Result<void> result) { outcome.set_value(std::move(result)); });
    return answer.get();
}

void quit_and_kill_engine(EngineState& state) {
    (void)send_to_engine(state, Json{{"cmd", "quit"}});
    state.with_lock([](EngineState::Slot& slot) {
        // Moving the handle out leaves the slot empty, so later sends answer kEngineNotRunning.
        if (auto engine = std::move(slot)) (void)engine->kill();
    });
}

void list_orgs(EngineState& state, SendDone done) { send_to_engine(state, command("listOrgs"), std::move(done)); }

void select_org(EngineState& state, const std::string& org_id, const std::optional<std::string>& org_name,
                const std::optional<std::string>& org_locale, SendDone done) {
    send_to_engine(state, select_org_message(org_id, org_name, org_locale), std::move(done));
}

void start_engine(EngineState& state, const std::string& jwt, const std::optional<std::string>& email,
                  const std::optional<std::string>& name, SendDone done) {
    send_to_engine(state, session_message(jwt, email, name), std::move(done));
}

void engine_logout(EngineState& state, SendDone done) { send_to_engine(state, command("logout"), std::move(done)); }

void engine_retry(EngineState& state, SendDone done) { send_to_engine(state, command("retry"), std::move(done)); }

}  // namespace kelmor

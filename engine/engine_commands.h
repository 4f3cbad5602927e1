#pragma once
// The one routine that writes to the engine, the five engine commands of the page, and the
// engine's stop before an update.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "engine/engine_state.h"
#include "platform/json.h"
#include "platform/result.h"

namespace kelmor {

inline constexpr const char* kEngineNotRunning = "엔진이 실행 중이 아닙니다.";
// A line that the engine took only in part within the bound: its input now ends in a torn
// line, so no later line may follow it.
inline constexpr const char* kEngineInputCutOff =
    "엔진 명령 전송 실패: 엔진이 명령을 끝까지 읽지 않아 입력이 끊겼습니다. 런처를 다시 시작하세요";

// A line that the engine did not take within the bound; nothing of it was written, so the
// engine stays usable. E.g. "엔진 명령 전송 실패: 엔진이 5초 동안 입력을 읽지 않았습니다".
std::string engine_write_timeout_text(std::chrono::milliseconds bound);

using SendDone = std::function<void(Result<void>)>;

// Prints message as one compact JSON line plus a line feed, queues it for the stored engine
// and returns at once. The line is written under the lock, whole or (past the bound) cut
// off; done then receives the outcome on the state's writer thread. Errors: "engine lock",
// kEngineNotRunning, the write's text, engine_write_timeout_text or kEngineInputCutOff.
void send_to_engine(EngineState& state, Json message, SendDone done);

// The same, waiting for the outcome (at most the state's write bound and the lines queued
// before it). Not for the window's thread: it would stand still while the engine does.
Result<void> send_to_engine(EngineState& state, Json message);

// Tells the engine to quit (the outcome does not matter), then takes its handle out of the
// state and kills the process at once; an unusable lock skips the kill. Waits for the quit
// line's outcome, so not for the window's thread.
void quit_and_kill_engine(EngineState& state);

// The five commands: each builds its object and sends it once; they return at once and done
// receives send_to_engine's result.
void list_orgs(EngineState& state, SendDone done);
void select_org(EngineState& state, const std::string& org_id, const std::optional<std::string>& org_name,
                const std::optional<std::string>& org_locale, SendDone done);
void start_engine(EngineState& state, const std::string& jwt, const std::optional<std::string>& email,
                  const std::optional<std::string>& name, SendDone done);
void engine_logout(EngineState& state, SendDone done);
void engine_retry(EngineState& state, SendDone done);

}  // namespace kelmor

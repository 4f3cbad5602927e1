#pragma once
// The one routine that writes to the engine, and the five engine commands of the page.
#include <optional>
#include <string>

#include "engine/engine_state.h"
#include "platform/json.h"
#include "platform/result.h"

namespace kelmor {

inline constexpr const char* kEngineNotRunning = "엔진이 실행 중이 아닙니다.";

// Writes message as one compact JSON line plus a line feed to the stored engine, holding the
// lock across the write. Errors: "engine lock", kEngineNotRunning, or the write's text.
Result<void> send_to_engine(EngineState& state, Json message);

Result<void> list_orgs(EngineState& state);
Result<void> select_org(EngineState& state, const std::string& org_id, const std::optional<std::string>& org_name,
                        const std::optional<std::string>& org_locale);
Result<void> start_engine(EngineState& state, const std::string& jwt, const std::optional<std::string>& email,
                          const std::optional<std::string>& name);
Result<void> engine_logout(EngineState& state);
Result<void> engine_retry(EngineState& state);

}  // namespace kelmor

#include "engine/engine_commands.h"

namespace kelmor {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json command(const char* name) {
    Json message = Json::object();
    message["cmd"] = name;
    return message;
}

}  // namespace

Result<void> send_to_engine(EngineState& state, Json message) {
    // The line is printed before the lock is taken, so the lock covers only the write.
    std::string line = to_compact_json(message);
    line.push_back('\n');
    Result<void> outcome = fail(kEngineNotRunning);
    const bool usable = state.with_lock([&](EngineState::Slot& engine) {
        if (engine) outcome = engine->write_all(line);
    });
    if (!usable) return fail("engine lock");
    return outcome;
}

Result<void> list_orgs(EngineState& state) { return send_to_engine(state, command("listOrgs")); }

Result<void> select_org(EngineState& state, const std::string& org_id, const std::optional<std::string>& org_name,
                        const std::optional<std::string>& org_locale) {
    Json message = command("selectOrg");
    message["orgId"] = org_id;
    message["orgName"] = optional_text(org_name);
    message["orgLocale"] = optional_text(org_locale);
    return send_to_engine(state, std::move(message));
}

Result<void> start_engine(EngineState& state, const std::string& jwt, const std::optional<std::string>& email,
                          const std::optional<std::string>& name) {
    Json message = command("session");
    message["jwt"] = jwt;
    message["email"] = optional_text(email);
    message["name"] = optional_text(name);
    return send_to_engine(state, std::move(message));
}

Result<void> engine_logout(EngineState& state) { return send_to_engine(state, command("logout")); }

Result<void> engine_retry(EngineState& state) { return send_to_engine(state, command("retry")); }

}  // namespace kelmor

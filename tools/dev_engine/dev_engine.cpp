// The development engine: speaks the engine protocol so that the launcher can be run and
// tested without the product's real engine. Command lines arrive on standard input, event
// lines leave on standard output, one JSON object per line, each line flushed at once.
// README.md beside this file describes its behaviour and its environment variables.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

struct ScriptLine {
    std::string trigger;  // a cmd value, or "start"; "session:<email>" for one e-mail only
    std::string line;     // emitted exactly as written
};

struct EngineSession {
    bool logged_in = false;
    Json email = nullptr;
    Json name = nullptr;
    Json org_id = nullptr;
    Json org_name = nullptr;
    Json org_locale = nullptr;
    std::string root;
};

void emit_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void emit(const Json& event) { emit_line(event.dump()); }

std::string data_folder() {
    if (const char* v = std::getenv("LOCALAPPDATA"); v != nullptr && *v != '\0') return v;
    if (const char* v = std::getenv("XDG_DATA_HOME"); v != nullptr && *v != '\0') return v;
    if (const char* v = std::getenv("HOME"); v != nullptr && *v != '\0') return std::string(v) + "/.local/share";
    return std::filesystem::current_path().string();
}

Json status_of(const EngineSession& s) {
    return Json{{"evt", "status"},       {"loggedIn", s.logged_in}, {"sessionExpired", false},
                {"rejected", false},     {"rejectReason", nullptr}, {"email", s.email},
                {"name", s.name},        {"orgId", s.org_id},       {"orgName", s.org_name},
                {"orgLocale", s.org_locale}, {"root", s.root}};
}

Json workspaces() {
    return Json{{"evt", "orgSelect"},
                {"orgs", Json::array({
                             Json{{"id", "org-haneul"}, {"name", "하늘 데이터"}, {"locale", "ko"}},
                             Json{{"id", "org-northwind"}, {"name", "Northwind Traders"}},
                             Json{{"id", "org-acme"}, {"name", "Acme Analytics"}, {"locale", "en"}},
                         })}};
}

std::vector<ScriptLine> read_script(const char* path) {
    std::vector<ScriptLine> script;
    if (path == nullptr || *path == '\0') return script;
    std::ifstream in(path, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        const auto space = text.find(' ');
        if (space == std::string::npos) continue;
        script.push_back({text.substr(0, space), text.substr(space + 1)});
    }
    return script;
}

void run_script(const std::vector<ScriptLine>& script, const std::string& trigger) {
    for (const auto& entry : script) {
        if (entry.trigger == trigger) emit_line(entry.line);
    }
}

// Until the first command arrives the start status is repeated: the launcher starts the
// engine before its page has loaded, and the page only hears events once it listens.
void announce_until_first_command(const EngineSession& session) {
    int interval_ms = 1000;
    if (const char* v = std::getenv("KELMOR_DEV_ENGINE_ANNOUNCE_MS"); v != nullptr && *v != '\0') {
        interval_ms = std::atoi(v);
    }
    if (interval_ms <= 0) return;
    for (;;) {
        pollfd input{.fd = 0, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&input, 1, interval_ms);
        if (ready > 0) return;  // a command, or the end of input
        if (ready < 0 && errno != EINTR) return;
        if (ready == 0) emit(status_of(session));
    }
}

// KELMOR_DEV_ENGINE_FLOOD="TRIGGER COUNT": after the answer to TRIGGER (a cmd value, or
// "start"), COUNT status lines numbered 1 to COUNT in `seq`, written as fast as the pipe takes
// them.
struct Flood {
    std::string trigger;
    long long count = 0;
};

Flood read_flood() {
    Flood flood;
    const char* v = std::getenv("KELMOR_DEV_ENGINE_FLOOD");
    if (v == nullptr) return flood;
    const std::string text(v);
    const auto space = text.find(' ');
    if (space == std::string::npos) return flood;
    flood.trigger = text.substr(0, space);
    flood.count = std::atoll(text.c_str() + space + 1);
    return flood;
}

void run_flood(const Flood& flood, const std::string& trigger, const EngineSession& session) {
    if (flood.count <= 0 || flood.trigger != trigger) return;
    Json status = status_of(session);
    for (long long seq = 1; seq <= flood.count; ++seq) {
        status["seq"] = seq;
        const std::string line = status.dump();
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

// KELMOR_DEV_ENGINE_STOP_READING=CMD: once a command with that cmd has been read (and
// recorded), or right after the first status for CMD "start", nothing more is read from
// standard input, ever; the engine keeps running until
// it is killed, as an engine that hangs would.
[[noreturn]] void stop_reading() {
    for (;;) ::pause();
}

Json text_or_null(const Json& command, const char* key) {
    const auto it = command.find(key);
    return it != command.end() && it->is_string() ? *it : Json(nullptr);
}

}  // namespace

int main() {
    // A launcher that ended right after writing a line (its "quit") has closed this engine's
    // output: the writes fail from then on, and what it sent is still read. A handler that does
    // nothing rather than SIG_IGN: an ignored signal is what a launcher could hand over to the
    // programs it starts (tests look for that), a handler never is.
    struct sigaction on_pipe {};
    on_pipe.sa_handler = [](int) {};
    sigemptyset(&on_pipe.sa_mask);
    ::sigaction(SIGPIPE, &on_pipe, nullptr);
    std::ios::sync_with_stdio(false);
    const auto script = read_script(std::getenv("KELMOR_DEV_ENGINE_SCRIPT"));
    std::ofstream record;
    if (const char* path = std::getenv("KELMOR_DEV_ENGINE_RECORD"); path != nullptr && *path != '\0') {
        record.open(path, std::ios::binary | std::ios::app);
    }

    const Flood flood = read_flood();
    const char* stop_after = std::getenv("KELMOR_DEV_ENGINE_STOP_READING");

    EngineSession session;
    session.root = data_folder() + "/KELMOR/root";
    emit(status_of(session));
    run_script(script, "start");
    run_flood(flood, "start", session);
    if (stop_after != nullptr && std::string_view(stop_after) == "start") stop_reading();
    announce_until_first_command(session);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (record.is_open()) {
            record << line;
            if (!std::cin.eof()) record << '\n';
            record.flush();
        }
        const Json command = Json::parse(line, nullptr, false);
        if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string()) continue;
        const std::string cmd = command["cmd"].get<std::string>();
        if (stop_after != nullptr && cmd == stop_after) stop_reading();

        if (cmd == "session") {
            session.logged_in = true;
            session.email = text_or_null(command, "email");
            session.name = text_or_null(command, "name");
            emit(status_of(session));
            if (session.email.is_string()) run_script(script, "session:" + session.email.get<std::string>());
        } else if (cmd == "logout") {
            session = EngineSession{.root = session.root};
            emit(status_of(session));
        } else if (cmd == "listOrgs") {
            emit(workspaces());
        } else if (cmd == "selectOrg") {
            session.org_id = text_or_null(command, "orgId");
            session.org_name = text_or_null(command, "orgName");
            session.org_locale = text_or_null(command, "orgLocale");
            emit(status_of(session));
        } else if (cmd == "setRoot") {
            const Json path = text_or_null(command, "path");
            std::error_code error;
            if (!path.is_string() || path.get<std::string>().empty()) {
                emit(Json{{"evt", "rootChanged"}, {"ok", false}, {"error", "path missing"}});
            } else if (std::filesystem::create_directories(path.get<std::string>(), error); error) {
                emit(Json{{"evt", "rootChanged"}, {"ok", false}, {"error", error.message()}});
            } else {
                session.root = path.get<std::string>();
                emit(status_of(session));
            }
        }
        run_script(script, cmd);
        run_flood(flood, cmd, session);
        if (cmd == "quit") return 0;
    }
    return 0;
}

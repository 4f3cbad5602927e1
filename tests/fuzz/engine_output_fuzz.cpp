// libFuzzer target: the engine's standard-output chunks as the event forwarder reads them.
// Whatever the engine writes, the forwarder must not crash, and everything it does (an event
// emitted, an exit requested) must come, in order, from a line of the chunk that holds exactly
// one JSON object with a string `evt`: that object is the event's payload, "kill" the exit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/forward_engine_events.h"
#include "platform/text.h"

namespace {

// One thing the forwarder did: an exit request, or an event with its payload.
struct Outcome {
    bool exit = false;
    kelmor::Json payload;
};

// Only emit and request_exit are reached by the forwarder; the rest is never called.
class RecordingApp : public kelmor::AppHandle {
public:
    std::vector<Outcome> outcomes;

    void emit(const std::string&, const kelmor::Json& payload) override { outcomes.push_back({false, payload}); }
    void request_exit(int code) override {
        if (code != 0) std::abort();
        outcomes.push_back({true, nullptr});
    }
    void request_restart() override { std::abort(); }
    void release_single_instance() override { std::abort(); }
    void reclaim_single_instance() override { std::abort(); }
    kelmor::MainWindow* main_window() override { return nullptr; }
    kelmor::EngineState* engine_state() override { return nullptr; }
    kelmor::InstallationGate& installation_gate() override { std::abort(); }
    kelmor::TaskRuntime& tasks() override { std::abort(); }
    kelmor::Opener& opener() override { std::abort(); }
    kelmor::FolderPicker& folder_picker() override { std::abort(); }
    const kelmor::Settings& settings() const override { std::abort(); }
    std::span<const std::byte> embedded_engine() const override { return {}; }
};

// The line's value when, without its surrounding white space, the line is exactly one JSON
// value; judged here on its own terms. The JSON reader would take a NUL for the end of the
// text, so each NUL is first turned into another byte that JSON never allows unescaped
// (0x01): then the reader must accept the whole text, and a NUL anywhere fails as it should.
// A byte-order mark, which the reader would skip, is no white space either.
std::optional<kelmor::Json> exactly_one_value(std::string_view line) {
    std::string text(kelmor::trim_unicode_white_space(line));
    std::replace(text.begin(), text.end(), '\0', '\x01');
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    kelmor::Json value = kelmor::Json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The lines of a chunk: each piece up to a line feed without it and without one carriage
// return before it, and a final non-empty piece as it is.
std::vector<std::string_view> lines_of(std::string_view chunk) {
    std::vector<std::string_view> lines;
    while (!chunk.empty()) {
        const auto lf = chunk.find('\n');
        if (lf == std::string_view::npos) {
            lines.push_back(chunk);
            break;
        }
        std::string_view line = chunk.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        chunk.remove_prefix(lf + 1);
    }
    return lines;
}

bool came_from(const Outcome& outcome, std::string_view line) {
    const auto value = exactly_one_value(line);
    if (!value || !value->is_object()) return false;
    const auto evt = value->find("evt");
    if (evt == value->end() || !evt->is_string()) return false;
    if (outcome.exit) return *evt == "kill";
    return *evt != "kill" && *value == outcome.payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view chunk(reinterpret_cast<const char*>(data), size);
    RecordingApp app;
    kelmor::forward_engine_output(app, chunk);
    if (app.outcomes.empty()) return 0;
    if (!kelmor::is_valid_utf8(chunk)) std::abort();  // such a chunk is dropped whole

    // Each outcome matches a line after the one the previous outcome matched.
    const auto lines = lines_of(chunk);
    std::size_t next_line = 0;
    for (const Outcome& outcome : app.outcomes) {
        while (next_line < lines.size() && !came_from(outcome, lines[next_line])) ++next_line;
        if (next_line == lines.size()) std::abort();
        ++next_line;
    }
    return 0;
}

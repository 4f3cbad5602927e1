#include "engine/forward_engine_events.h"

#include <array>
#include <utility>

#include "platform/json.h"
#include "platform/text.h"

namespace kelmor {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPageEvents{{
    {"status", "engine-status"},
    {"orgSelect", "engine-org-select"},
    {"selfUpdate", "engine-self-update"},
    {"rootChanged", "engine-root-changed"},
    {"safetyNumber", "engine-safety-number"},
    {"mirrorComplete", "engine-mirror-complete"},
    {"connectorActivated", "engine-connector-activated"},
}};

// Copying and printing a JSON value recurses once per level of nesting, so a line of a few
// hundred kilobytes of brackets would overflow the stack of whoever emits it. No event the
// page reads comes anywhere near this depth.
constexpr int kMaxNestingDepth = 256;

// True when the arrays and objects of the text (brackets inside strings not counted) nest
// deeper than the limit. Only meant for text that is then parsed strictly.
bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNestingDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

void forward_line(AppHandle& app, std::string_view line) {
    const std::string_view text = trim_unicode_white_space(line);
    if (text.empty()) return;
    if (nests_too_deep(text)) return;
    // Exactly one value: anything after it but JSON white space (a NUL byte included), a
    // leading byte-order mark (no white space) and comments make the line no event.
    std::optional<Json> parsed = parse_one_json_value(text);
    if (!parsed || !parsed->is_object()) return;
    const Json& value = *parsed;
    const auto evt = value.find("evt");
    if (evt == value.end() || !evt->is_string()) return;
    const std::string& name = evt->get_ref<const std::string&>();
    if (name == "kill") {
        app.request_exit(0);
        return;
    }
    if (const auto event = page_event_for(name)) app.emit(std::string(*event), value);
}

}  // namespace

std::optional<std::string_view> page_event_for(std::string_view evt) {
    for (const auto& [engine_name, page_name] : kPageEvents) {
        if (engine_name == evt) return page_name;
    }
    return std::nullopt;
}

void forward_engine_output(AppHandle& app, std::string_view chunk) {
    if (!is_valid_utf8(chunk)) return;
    while (!chunk.empty()) {
        const auto lf = chunk.find('\n');
        if (lf == std::string_view::npos) {
            forward_line(app, chunk);  // the final piece, unchanged
            return;
        }
        std::string_view line = chunk.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        forward_line(app, line);
        chunk.remove_prefix(lf + 1);
    }
}

void forward_engine_events(AppHandlePtr app, std::shared_ptr<ChildEventReceiver> receiver) {
    while (auto event = receiver->recv()) {
        if (event->kind == ChildEvent::Kind::Stdout) forward_engine_output(*app, event->bytes);
    }
}

}  // namespace kelmor

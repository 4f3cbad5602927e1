#pragma once
// nlohmann::json keeps object keys in ascending byte order (std::map), which is the order
// every object the launcher prints must have.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kelmor {

using Json = nlohmann::json;

// Compact text with only the escapes JSON requires; non-ASCII stays UTF-8. Invalid UTF-8 in a
// string (which only a lossy path conversion could produce) is replaced instead of throwing.
inline std::string to_compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The text as exactly one JSON value: strict (no comments), with nothing but JSON white space
// around it; nullopt for anything else. The reader takes a NUL byte for the end of the text
// and would accept what comes before it, and it skips a leading byte-order mark; neither can
// stand in JSON text (a raw NUL is not even allowed inside a string), so both are refused
// before the reader runs.
inline std::optional<Json> parse_one_json_value(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace kelmor

#pragma once
// nlohmann::json keeps object keys in ascending byte order (std::map), which is the order
// every object the launcher prints must have.
#include <nlohmann/json.hpp>
#include <string>

namespace kelmor {

using Json = nlohmann::json;

// Compact text with only the escapes JSON requires; non-ASCII stays UTF-8. Invalid UTF-8 in a
// string (which only a lossy path conversion could produce) is replaced instead of throwing.
inline std::string to_compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kelmor

#pragma once
// Reading the browser's redirect to the loopback listener: the callback value in the request
// target and the language header.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmor {

// The value of the first query piece "key=value" whose key equals `key` byte for byte. The
// query is the text between the first "?" and the next "?" (or the end); pieces are split at
// "&", each at its first "="; pieces without "=" are skipped. No "?" or no such piece: nullopt.
std::optional<std::string_view> callback_query_value(std::string_view target, std::string_view key);

// Google's authorization code: percent-decoded (leniently, "+" kept), or the value as it came
// when the decoded bytes are not valid UTF-8.
std::string decode_google_callback_value(std::string_view raw);

// true when a 15-byte header name is "accept-language" with ASCII letters compared without case.
bool is_accept_language(std::string_view name);

// The value of the first header whose name passes is_accept_language; "" when none does.
std::string accept_language_value(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace kelmor

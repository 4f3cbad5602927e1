/*
 * String helpers for the redirect request: finding one query value, decoding the Google code, and
 * finding the Accept-Language header without regard to case.
 */
#include "signin/callback_query.h"

#include "platform/percent.h"
#include "platform/text.h"

namespace kelmor {

std::optional<std::string_view> callback_query_value(std::string_view target, std::string_view key) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    // A second "?" ends the query. In "/cb?code=a?b=c" the value of code is "a", and b is never
    // seen.
    query = query.substr(0, query.find('?'));
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const auto equals = piece.find('=');
        if (equals != std::string_view::npos && piece.substr(0, equals) == key) return piece.substr(equals + 1);
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

std::string decode_google_callback_value(std::string_view raw) {
    std::string decoded = percent_decode_lenient(raw);
    // A value like "%FF" decodes to invalid UTF-8, so the raw text "%FF" is handed on instead.
    if (!is_valid_utf8(decoded)) return std::string(raw);
    return decoded;
}

bool is_accept_language(std::string_view name) { return ascii_lowercase(name) == "accept-language"; }

std::string accept_language_value(const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        // The length test skips the lower-cased copy for names that cannot match.
        if (name.size() == 15 && is_accept_language(name)) return value;
    }
    return "";
}

}  // namespace kelmor

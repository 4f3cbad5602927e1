#include "update/error_text_quoting.h"

#include <gtest/gtest.h>

namespace kelmor {
namespace {

struct QuoteCase {
    const char* name;
    std::string text;
    std::string quoted;
};

TEST(QuoteForErrorText, EscapesWhatWouldHideOrGarbleTheMessage) {
    const QuoteCase cases[] = {
        {"plain", "1.4.0", "\"1.4.0\""},
        {"empty", "", "\"\""},
        {"Korean as it is", "\xED\x95\x9C\xEA\xB8\x80", "\"\xED\x95\x9C\xEA\xB8\x80\""},
        {"astral as it is", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"short escapes", std::string("\t\r\n\\\"\0", 6), "\"\\t\\r\\n\\\\\\\"\\0\""},
        {"other controls", "\x01\x1F\x7F", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"C1 control", "\xC2\x85", "\"\\u{85}\""},
        {"soft hyphen", "\xC2\xAD", "\"\\u{ad}\""},
        {"combining mark", "e\xCC\x81", "\"e\\u{301}\""},
        {"zero width space", "a\xE2\x80\x8B" "b", "\"a\\u{200b}b\""},
        {"direction override", "\xE2\x80\xAE", "\"\\u{202e}\""},
        {"byte order mark", "\xEF\xBB\xBF", "\"\\u{feff}\""},
        {"replacement character as it is", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
        {"beside the escaped ranges", "\xCD\xB0\xE2\x80\xAF\xEF\xBF\xBC", "\"\xCD\xB0\xE2\x80\xAF\xEF\xBF\xBC\""},
        // Bytes that are not valid UTF-8 are kept one by one, never decoded: an overlong zero
        // is not shown as \0, a sequence cut short by the end not as a control character.
        {"overlong zero", "\xC0\x80", "\"\xC0\x80\""},
        {"cut short at the end", "\xE2\x80", "\"\xE2\x80\""},
        {"encoded surrogate", "\xED\xA0\x80", "\"\xED\xA0\x80\""},
        {"stray bytes then text", "\xFF\x80\"", "\"\xFF\x80\\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_for_error_text(c.text), c.quoted) << c.name;
}

}  // namespace
}  // namespace kelmor

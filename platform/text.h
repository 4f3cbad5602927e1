#pragma once
// Text helpers: ASCII case and hexadecimal digits, UTF-8 validation, decoding and repair, and
// Unicode white-space trimming.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelmor {

// 'A' to 'Z' become 'a' to 'z'; every other byte stays as it is, whatever the process locale.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowercase(std::string_view text);

// 0 to 15 for a hexadecimal digit of either case, -1 for any other byte.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Utf8Error {
    std::size_t valid_up_to;                // bytes before the offending sequence
    std::optional<std::size_t> error_len;   // nullopt: the input ended inside a sequence
};

// nullopt when bytes are valid UTF-8 as a whole.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !find_utf8_error(bytes); }

// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string describe_utf8_error(const Utf8Error& error);

// Each invalid sequence (and an incomplete one at the end) becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes the character that starts at byte i of text; returns its length in bytes, or 0 when
// the bytes there are not a valid UTF-8 sequence.
std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t& out);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes leading and trailing Unicode white space from valid UTF-8 text. Bytes that do not
// decode end the trim on that side.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace kelmor

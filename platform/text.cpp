/*
 * Validates, decodes, encodes and trims UTF-8 through one shared rule set: sequence_width tells a
 * lead byte's length and second_byte_ok narrows the byte after it, so overlong forms, surrogates
 * and values past U+10FFFF fail without decoding anything. find_utf8_error scans a whole buffer
 * and reports where the first bad sequence starts and how many bytes it spans. lossy_utf8 calls it
 * again on each remaining suffix, and trim_unicode_white_space walks characters from both ends
 * with decode_utf8_at.
 */
#include "platform/text.h"

#include <cstdint>

namespace kelmor {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// 0 marks a byte that cannot start a character: a stray continuation byte (0x80 to 0xBF), 0xC0 and
// 0xC1, which could only begin overlong two-byte forms, and 0xF5 upward, which would begin values
// past U+10FFFF.
int sequence_width(unsigned char first) {
    if (first < 0x80) return 1;
    if (first >= 0xC2 && first <= 0xDF) return 2;
    if (first >= 0xE0 && first <= 0xEF) return 3;
    if (first >= 0xF0 && first <= 0xF4) return 4;
    return 0;
}

// Only the first continuation byte can be narrower: after 0xE0 it must be 0xA0 or more (no
// overlong three-byte forms), after 0xED at most 0x9F (no surrogates), after 0xF0 0x90 or more,
// after 0xF4 at most 0x8F (nothing past U+10FFFF).
bool second_byte_ok(unsigned char first, unsigned char second) {
    switch (first) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
    }
}

}  // namespace

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& out) {
    // i must be below s.size(); a sequence that would run past the end returns 0 as invalid.
    const auto b0 = static_cast<unsigned char>(s[i]);
    const int width = sequence_width(b0);
    if (width == 0 || i + width > s.size()) return 0;
    if (width == 1) {
        out = b0;
        return 1;
    }
    // 0x7F >> width keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For C3 A9: 0xC3 & 0x1F is 3, then (3 << 6) | 0x29 gives 0xE9.
    char32_t c = b0 & (0x7F >> width);
    for (int k = 1; k < width; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? !second_byte_ok(b0, b) : !is_continuation(b)) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    out = c;
    return static_cast<std::size_t>(width);
}

// The branch is chosen by magnitude, so 0xE9 takes the two-byte form and becomes C3 A9, the
// reverse of the decode above.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const int width = sequence_width(b0);
        if (width == 1) {
            ++i;
            continue;
        }
        // A byte that cannot lead counts as an error of length 1.
        if (width == 0) return Utf8Error{i, 1};
        for (int k = 1; k < width; ++k) {
            if (i + k >= n) return Utf8Error{i, std::nullopt};
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            const bool ok = k == 1 ? second_byte_ok(b0, b) : is_continuation(b);
            // The error spans the lead and the k - 1 continuation bytes that were good, so for E2
            // 82 41 it is 2 bytes long, and 41 is then scanned again as the start of the next
            // character.
            if (!ok) return Utf8Error{i, static_cast<std::size_t>(k)};
        }
        i += static_cast<std::size_t>(width);
    }
    return std::nullopt;
}

std::string describe_utf8_error(const Utf8Error& error) {
    if (error.error_len) {
        return "invalid utf-8 sequence of " + std::to_string(*error.error_len) + " bytes from index " +
               std::to_string(error.valid_up_to);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
}

// valid_up_to is relative to the current suffix, so each round copies that many bytes. For "a",
// 0xFF, "b" the error is {1, 1}: "a", one replacement, then "b" whole.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto error = find_utf8_error(bytes);
        if (!error) {
            out.append(bytes);
            break;
        }
        out.append(bytes.substr(0, error->valid_up_to));
        out.append("\xEF\xBF\xBD");
        // An incomplete sequence can only sit at the end, so nothing is left to scan after its
        // replacement.
        if (!error->error_len) break;
        bytes.remove_prefix(error->valid_up_to + *error->error_len);
    }
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t c = 0;
        const std::size_t len = decode_utf8_at(text, start, c);
        // A byte that does not decode stops the leading trim as well as a non-space does.
        if (len == 0 || !is_unicode_white_space(c)) break;
        start += len;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last character.
        std::size_t begin = end - 1;
        while (begin > start && is_continuation(static_cast<unsigned char>(text[begin])) && end - begin < 4) --begin;
        char32_t c = 0;
        const std::size_t len = decode_utf8_at(text, begin, c);
        // begin + len != end catches a lead whose sequence does not end exactly at end. With
        // U+3000 (E3 80 80) at the end, begin is end - 3, len is 3, and those bytes are trimmed.
        if (len == 0 || begin + len != end || !is_unicode_white_space(c)) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

}  // namespace kelmor

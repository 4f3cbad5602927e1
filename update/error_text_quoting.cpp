#include "update/error_text_quoting.h"

#include <charconv>
#include <cstdint>

#include "platform/text.h"

namespace kelmor {
namespace {

void append_hex_escape(std::string& out, char32_t c) {
    char buffer[16];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint32_t>(c), 16);
    out += "\\u{";
    out.append(buffer, end);
    out += '}';
}

// Controls, the common invisible format characters and combining marks: shown as \u{hex}
// instead of themselves.
bool shown_as_hex_escape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

std::string quote_for_error_text(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c = 0;
        const std::size_t width = decode_utf8_at(s, i, c);
        if (width == 0) {
            out.push_back(s[i++]);
            continue;
        }
        // The switch runs first, so tab, CR, LF and NUL get their short forms although they also
        // fall in the hex-escape range.
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case 0: out += "\\0"; break;
        default:
            if (shown_as_hex_escape(c)) {
                append_hex_escape(out, c);
            } else {
                out.append(s.substr(i, width));
            }
        }
        i += width;
    }
    out += '"';
    return out;
}

}  // namespace kelmor

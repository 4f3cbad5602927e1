#include "shell/unicode_lowercase.h"

#include <locale.h>

#include <cwctype>
#include <optional>

namespace kelmor {
namespace {

struct Decoded {
    char32_t code;
    std::size_t length;
};

std::optional<Decoded> decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    return Decoded{code, length};
}

void encode(char32_t code, std::string& out) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// glibc's C.UTF-8 carries the Unicode simple lower-case mappings whatever locale the process
// runs in, so the comparison does not depend on the user's language settings.
locale_t unicode_ctype() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
    const locale_t ctype = unicode_ctype();
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decode(text, at);
        if (!decoded) {
            out.push_back(text[at++]);
            continue;
        }
        at += decoded->length;
        const char32_t code = decoded->code;
        if (code == 0x0130) {
            // The one unconditional mapping to more than one character: capital I with dot
            // above becomes i followed by the combining dot above.
            out += "i\xCC\x87";
        } else if (code < 0x80 || ctype == static_cast<locale_t>(nullptr)) {
            encode(code >= 'A' && code <= 'Z' ? code + ('a' - 'A') : code, out);
        } else {
            encode(static_cast<char32_t>(::towlower_l(static_cast<wint_t>(code), ctype)), out);
        }
    }
    return out;
}

}  // namespace kelmor

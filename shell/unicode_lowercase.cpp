#include "shell/unicode_lowercase.h"

#include <locale.h>

#include <cwctype>

#include "platform/text.h"

namespace kelmor {
namespace {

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
        char32_t code = 0;
        const std::size_t length = decode_utf8_at(text, at, code);
        if (length == 0) {
            out.push_back(text[at++]);
            continue;
        }
        at += length;
        if (code == 0x0130) {
            // The one unconditional mapping to more than one character: capital I with dot
            // above becomes i followed by the combining dot above.
            out += "i\xCC\x87";
        } else if (code < 0x80 || ctype == static_cast<locale_t>(nullptr)) {
            append_utf8(out, code < 0x80 ? static_cast<char32_t>(ascii_lower(static_cast<char>(code))) : code);
        } else {
            append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(code), ctype)));
        }
    }
    return out;
}

}  // namespace kelmor

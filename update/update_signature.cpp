/*
 * Checks downloaded bytes against a minisign signature. The manifest's base64 text is trimmed and
 * strictly decoded, checked as UTF-8, then parsed as a signature file. The result is verified with
 * the trusted public key, and each step fails with its own message.
 */
#include "update/update_signature.h"

#include <string>

#include "platform/base64.h"
#include "platform/minisign.h"
#include "platform/text.h"

namespace kelmor {

Result<void> verify_update_signature(std::span<const std::byte> data, std::string_view signature,
                                     std::string_view public_key_line) {
    const auto decoded = base64_decode_strict(trim_unicode_white_space(signature));
    if (!decoded) return fail("서명 base64 디코드 실패: " + decoded.error());
    // The decoded bytes are the text of a signature file, so invalid UTF-8 is refused before
    // parsing.
    if (const auto bad = find_utf8_error(*decoded)) return fail("서명 텍스트 디코드 실패: " + describe_utf8_error(*bad));
    const auto parsed = parse_minisign_signature(*decoded);
    if (!parsed) return fail("서명 파싱 실패: " + parsed.error());
    const auto key = decode_minisign_public_key(public_key_line);
    if (!key) return fail("공개키 디코드 실패: " + key.error());
    if (!minisign_verify(*key, *parsed, data, /*allow_legacy=*/false)) return fail(kSignatureRefused);
    return {};
}

}  // namespace kelmor

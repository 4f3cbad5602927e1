/*
 * Parses minisign signature text and public-key lines into fixed-size byte arrays and checks them
 * with OpenSSL's Ed25519. parse_minisign_signature reads four lines through LineCursor and
 * base64-decodes the second and fourth with decode_line, which demands an exact byte count.
 * minisign_verify needs matching key ids and two successful checks: one over the data or its
 * BLAKE2b-512 digest, and one over the signature bytes followed by the trusted comment.
 */
#include "platform/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base64.h"
#include "platform/digest.h"

namespace kelmor {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two algorithm bytes, an 8-byte key id and a 64-byte signature make 74 decoded bytes; a key line
// holds 32 key bytes instead, 42 in all.
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;

// Lines split at line feeds, a carriage return before the feed dropped.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : rest_(text) {}
    std::optional<std::string_view> next() {
        if (done_) return std::nullopt;
        const auto feed = rest_.find('\n');
        std::string_view line = rest_.substr(0, feed);
        // Text without a further line feed ends the cursor, and an empty remainder yields no line
        // at all.
        if (feed == std::string_view::npos) {
            done_ = true;
            if (line.empty()) return std::nullopt;
        } else {
            rest_.remove_prefix(feed + 1);
            // A line feed that ends the text also ends the cursor, so "a\n" gives one line and no
            // trailing empty one.
            if (rest_.empty()) done_ = true;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

private:
    std::string_view rest_;
    bool done_ = false;
};

std::string_view trim_ascii_blanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::string> decode_line(std::optional<std::string_view> line, std::size_t expected_size) {
    if (!line) return std::nullopt;
    // Blanks and line ends around the base64 go first; a decoded size other than expected_size
    // fails just like bad base64.
    auto bytes = base64_decode_strict(trim_ascii_blanks(*line));
    if (!bytes || bytes->size() != expected_size) return std::nullopt;
    return std::move(*bytes);
}

template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
    // Copies exactly N bytes; each caller passes a slice of a buffer whose size decode_line has
    // already checked.
    std::memcpy(to.data(), from.data(), N);
}

bool ed25519_verify(const std::array<unsigned char, 32>& key, std::span<const unsigned char> message,
                    const std::array<unsigned char, 64>& signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest type is null and the one-shot DigestVerify
    // runs over the whole message; any failed step counts as not verified.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    LineCursor lines(text);
    if (!lines.next()) return fail(kMinisignInvalidEncoding);  // untrusted comment, not read
    const auto signature_line = decode_line(lines.next(), kSignatureLineBytes);
    if (!signature_line) return fail(kMinisignInvalidEncoding);
    const auto trusted_line = lines.next();
    if (!trusted_line || !trusted_line->starts_with(kTrustedPrefix)) return fail(kMinisignInvalidEncoding);
    const auto global_line = decode_line(lines.next(), 64);
    if (!global_line) return fail(kMinisignInvalidEncoding);

    MinisignSignature out;
    // "ED" means the data was hashed first, "Ed" is the legacy form over the raw data, and any
    // other pair is reported as unsupported rather than as bad encoding.
    const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
    if (algorithm == "ED") {
        out.prehashed = true;
    } else if (algorithm == "Ed") {
        out.prehashed = false;
    } else {
        return fail(kMinisignUnsupportedAlgorithm);
    }
    copy_bytes(out.key_id, std::string_view(*signature_line).substr(2, 8));
    copy_bytes(out.signature, std::string_view(*signature_line).substr(10, 64));
    out.trusted_comment = std::string(trusted_line->substr(kTrustedPrefix.size()));
    copy_bytes(out.global_signature, *global_line);
    return out;
}

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_line) {
    const auto bytes = decode_line(base64_line, kPublicKeyBytes);
    if (!bytes) return fail(kMinisignInvalidEncoding);
    if (std::string_view(*bytes).substr(0, 2) != "Ed") return fail(kMinisignUnsupportedAlgorithm);
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const std::byte> data,
                     bool allow_legacy) {
    if (signature.key_id != key.key_id) return false;
    // A legacy signature is refused before any cryptography unless allow_legacy is set.
    if (!signature.prehashed && !allow_legacy) return false;
    if (signature.prehashed) {
        const Blake2b512Digest digest = blake2b512(data);
        if (!ed25519_verify(key.key, digest, signature.signature)) return false;
    } else {
        const auto message = std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        if (!ed25519_verify(key.key, message, signature.signature)) return false;
    }
    // The global signature covers the 64 signature bytes followed by the comment text without its
    // prefix, 69 bytes for the comment "hello", and it is checked only after the data signature
    // holds.
    std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return ed25519_verify(key.key, global_message, signature.global_signature);
}

}  // namespace kelmor

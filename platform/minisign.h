#pragma once
// Our reader and verifier of the published minisign format (Ed25519 keys), over OpenSSL.
//
// Signature file: four lines
//   untrusted comment: ...
//   base64 of 74 bytes: algorithm "Ed" (legacy, over the data) or "ED" (over BLAKE2b-512 of
//                       the data), 8-byte key id, 64-byte Ed25519 signature
//   trusted comment: ...
//   base64 of 64 bytes: Ed25519 signature over the signature bytes followed by the trusted
//                       comment's text
// Public key line: base64 of 42 bytes: "Ed", 8-byte key id, 32-byte Ed25519 public key.
//
// Error texts: kMinisignInvalidEncoding, kMinisignUnsupportedAlgorithm.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kelmor {

inline constexpr const char* kMinisignInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kMinisignUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    MinisignKeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<unsigned char, 64> global_signature{};
};

Result<MinisignSignature> parse_minisign_signature(std::string_view text);
// The base64 line of a public key (surrounding blanks allowed).
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_line);

// True only when the key ids match, the signature is of an allowed kind, and both the
// signature and the global signature verify.
bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const std::byte> data,
                     bool allow_legacy);

}  // namespace kelmor

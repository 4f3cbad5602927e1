#pragma once
// Digests and the secure random generator (OpenSSL libcrypto).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelmor {

using Sha256Digest = std::array<unsigned char, 32>;
using Blake2b512Digest = std::array<unsigned char, 64>;

Sha256Digest sha256(std::span<const std::byte> data);
inline Sha256Digest sha256(std::string_view data) { return sha256(std::as_bytes(std::span(data.data(), data.size()))); }
Blake2b512Digest blake2b512(std::span<const std::byte> data);

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::span<const unsigned char> bytes);
void append_hex_bytes(std::string& text, std::span<const unsigned char> bytes);

// A uniform draw from 0 to bound - 1 with the cryptographically secure generator, by
// rejection (no modulo bias). bound must be between 1 and 256.
unsigned random_below(unsigned bound);

}  // namespace kelmor

/*
 * Computes SHA-256 and BLAKE2b-512 digests with OpenSSL's one-shot EVP_Digest, writes bytes as
 * lower-case hexadecimal, and draws small uniform numbers from OpenSSL's secure generator. Both
 * digest functions share one template, which checks the reported length against the array size and
 * throws on any failure.
 */
#include "platform/digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "platform/crypto_lifetime.h"

namespace kelmor {
namespace {

// Before OpenSSL's first use (see crypto_lifetime.h).
[[maybe_unused]] const bool crypto_state_kept = keep_crypto_state_until_exit();

template <std::size_t N>
std::array<unsigned char, N> evp_digest(const EVP_MD* md, std::span<const std::byte> data) {
    std::array<unsigned char, N> out{};
    unsigned int length = 0;
    // A null algorithm, a failed call or a reported length other than N throws rather than
    // returning a partly filled array.
    if (md == nullptr || EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1 ||
        length != N) {
        throw std::runtime_error("digest unavailable");
    }
    return out;
}

}  // namespace

Sha256Digest sha256(std::span<const std::byte> data) { return evp_digest<32>(EVP_sha256(), data); }

Blake2b512Digest blake2b512(std::span<const std::byte> data) { return evp_digest<64>(EVP_blake2b512(), data); }

void append_hex_bytes(std::string& text, std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        // High nibble first, so 0xA7 becomes "a7".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
}

std::string to_hex(std::span<const unsigned char> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    append_hex_bytes(text, bytes);
    return text;
}

unsigned random_below(unsigned bound) {
    if (bound == 0 || bound > 256) throw std::invalid_argument("random_below: bound out of range");
    // Accept only draws below the largest multiple of bound that fits a byte.
    const unsigned limit = 256 - (256 % bound);
    for (;;) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) throw std::runtime_error("secure random generator failed");
        if (byte < limit) return byte % bound;
    }
}

}  // namespace kelmor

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

std::string base64_encode(std::span<const unsigned char> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string base64url_encode_unpadded(std::span<const unsigned char> bytes) {
    std::string out = base64_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

}  // namespace kelmor

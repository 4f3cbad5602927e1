#include "platform/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/crypto_lifetime.h"

namespace kelmor {
namespace {

// Before OpenSSL's first use (see crypto_lifetime.h).
[[maybe_unused]] const bool crypto_state_kept = keep_crypto_state_until_exit();

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kInvalid;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}
constexpr auto kDecode = make_decode_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) {
    // EVP_EncodeBlock takes an int length and writes whole quads with padding and no line
    // breaks; a long input goes through in pieces of whole triples, so only the last one pads.
    // Each call also writes a zero byte after its quads: the next piece overwrites it, and after
    // the last one it lands on the string's own terminator.
    constexpr std::size_t kPiece = 3 * (std::size_t{1} << 20);
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::size_t length = std::min(kPiece, bytes.size() - at);
        to += EVP_EncodeBlock(to, bytes.data() + at, static_cast<int>(length));
    }
    return out;
}

std::string base64url_encode_unpadded(std::span<const unsigned char> bytes) {
    std::string out = base64_encode(bytes);
    while (!out.empty() && out.back() == kPad) out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

Result<std::string> base64_decode_strict(std::string_view text) {
    const std::size_t length = text.size();
    const std::size_t remainder = length % 4;
    auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };

    // A single stray symbol after complete quads (a line feed, typically) is reported as that
    // symbol before anything else is looked at.
    if (remainder == 1) {
        const unsigned char last = byte_at(length - 1);
        if (last != kPad && kDecode[last] == kInvalid) return fail(invalid_symbol(length - 1, last));
    }

    // Every quad but the last is decoded as is: padding there is an invalid symbol. The last
    // quad (complete or not) may carry padding and is handled below.
    const std::size_t body_length = length - remainder - (remainder == 0 && length > 0 ? 4 : 0);
    std::string out;
    out.reserve(length / 4 * 3 + 3);
    for (std::size_t q = 0; q < body_length; q += 4) {
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const unsigned char b = byte_at(q + k);
            const std::uint8_t value = kDecode[b];
            if (value == kInvalid) return fail(invalid_symbol(q + k, b));
            bits = (bits << 6) | value;
        }
        out.push_back(static_cast<char>(bits >> 16));
        out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        out.push_back(static_cast<char>(bits & 0xFF));
    }

    std::size_t symbols = 0;
    std::size_t padding = 0;
    std::size_t first_padding = 0;
    unsigned char last_symbol = 0;
    std::array<std::uint8_t, 4> morsels{};
    for (std::size_t i = body_length; i < length; ++i) {
        const unsigned char b = byte_at(i);
        const std::size_t in_quad = i - body_length;
        if (b == kPad) {
            // Padding may only follow two or three symbols of the quad.
            if (in_quad < 2) return fail(invalid_symbol(i, b));
            if (padding == 0) first_padding = i;
            ++padding;
            continue;
        }
        if (padding > 0) return fail(invalid_symbol(first_padding, kPad));
        const std::uint8_t value = kDecode[b];
        if (value == kInvalid) return fail(invalid_symbol(i, b));
        last_symbol = b;
        morsels[symbols++] = value;
    }
    if (length > 0 && symbols < 2) return fail("Invalid input length: " + std::to_string(body_length + symbols));
    if ((padding + symbols) % 4 != 0) return fail("Invalid padding");

    const std::size_t tail_bytes = symbols * 6 / 8;
    const std::uint32_t bits = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                               (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
    const std::uint32_t unused_mask = tail_bytes == 0 ? ~0u : (~0u >> (tail_bytes * 8));
    if ((bits & unused_mask) != 0) {
        return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                    std::to_string(body_length + symbols - 1) + ".");
    }
    for (std::size_t k = 0; k < tail_bytes; ++k) out.push_back(static_cast<char>((bits >> (24 - 8 * k)) & 0xFF));
    return out;
}

}  // namespace kelmor

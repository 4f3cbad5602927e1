#pragma once
// Base64 encoding (standard with padding, and base64url without), and strict standard base64
// decoding (alphabet A-Z a-z 0-9 + /, canonical "=" padding required, zero trailing bits).
// Which error each input gives, and its text, are fixed, because the page shows them as they
// are:
//   "Invalid symbol {byte}, offset {index}."       a byte outside the alphabet, or "=" where
//                                                   no padding may stand
//   "Invalid input length: {length}"               a last quad of a single symbol
//   "Invalid last symbol {byte}, offset {index}."  a last symbol whose unused bits are not zero
//   "Invalid padding"                              padding missing or not completing the quad
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kelmor {

// Standard base64 with "=" padding, on one line (RFC 4648 section 4).
std::string base64_encode(std::span<const unsigned char> bytes);
// base64url without padding (RFC 4648 section 5).
std::string base64url_encode_unpadded(std::span<const unsigned char> bytes);

// The decoded bytes, or one of the texts above.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace kelmor

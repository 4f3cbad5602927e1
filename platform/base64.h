#pragma once
// Strict standard base64 decoding (alphabet A-Z a-z 0-9 + /, canonical "=" padding required,
// zero trailing bits). Which error arises for which input, and its text, follow the documented
// behaviour of the Rust `base64` crate's STANDARD engine, whose texts the page shows:
//   "Invalid symbol {byte}, offset {index}."
//   "Invalid input length: {length}"
//   "Invalid last symbol {byte}, offset {index}."
//   "Invalid padding"
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kelmor {

// The decoded bytes, or one of the texts above.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace kelmor

#pragma once
// Percent-coding of URL components (RFC 3986).
#include <string>
#include <string_view>

namespace kelmor {

// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%" and two upper-case
// hexadecimal digits; a blank becomes %20, never "+".
std::string percent_encode_component(std::string_view text);

// Each "%" followed by two hexadecimal digits (either case) becomes that byte; any other "%"
// stays as it is and the text after it is read as ordinary text. "+" stays "+". The result
// may be any bytes, valid UTF-8 or not.
std::string percent_decode_lenient(std::string_view text);

}  // namespace kelmor

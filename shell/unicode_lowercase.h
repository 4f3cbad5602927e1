#pragma once
// Unicode default lower-case mapping of UTF-8 text, for comparing folder names.
#include <string>
#include <string_view>

namespace kelmor {

// Every character mapped to lower case; bytes that do not decode are copied unchanged.
std::string unicode_lowercase(std::string_view text);

}  // namespace kelmor

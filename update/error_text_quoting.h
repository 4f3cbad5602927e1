#pragma once
// How the update manifest's error texts quote a string value they name.
#include <string>
#include <string_view>

namespace kelmor {

// The string in double quotes, with \t \r \n \\ \" and \0 escaped, and as \u{hex} the other
// control characters, the invisible format characters and the combining marks that would
// hide or garble the message around it. A byte that is not part of valid UTF-8 is kept as it
// is.
std::string quote_for_error_text(std::string_view text);

}  // namespace kelmor

/*
 * Decides how a checked JSON number is kept, either exactly as a 64-bit integer or as a double,
 * and turns the kept value into the text that error messages show. Doubles are laid out by
 * shortest_double_text.
 */
#include "update/json_number.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "update/shortest_double_text.h"

namespace kelmor {
namespace {

double parse_c_double(const std::string& text) {
    // The process locale may use another decimal mark; JSON numbers always use ".".
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

std::optional<JsonNumber> classify_json_number(std::string_view digits, bool positive) {
    JsonNumber n{JsonNumber::Kind::Float};
    // Only text with no point and no exponent is tried as an integer. Above 18446744073709551615,
    // from_chars reports out of range and the number goes on as a double.
    if (digits.find_first_of(".eE") == std::string_view::npos) {
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec == std::errc() && end == digits.data() + digits.size()) {
            if (positive) {
                n.kind = JsonNumber::Kind::Unsigned;
                n.unsigned_value = value;
                return n;
            }
            // Zero is left out so that "-0" becomes the double -0.0. Magnitudes from 1 up to 2^63
            // fit a negative int64.
            if (value != 0 && value <= (std::uint64_t{1} << 63)) {
                n.kind = JsonNumber::Kind::Signed;
                // 2^63 does not fit a positive int64 before negation, so "-9223372036854775808" is
                // given INT64_MIN directly.
                n.signed_value = value == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(value);
                return n;
            }
        }
    }
    const double magnitude = parse_c_double(std::string(digits));
    // "1e400" reads as infinity and is refused here. The digits carry no sign, so the sign is
    // applied afterwards.
    if (std::isinf(magnitude)) return std::nullopt;
    n.float_value = positive ? magnitude : -magnitude;
    return n;
}

std::string describe_json_number(const JsonNumber& n) {
    switch (n.kind) {
    case JsonNumber::Kind::Unsigned: return "integer `" + std::to_string(n.unsigned_value) + "`";
    case JsonNumber::Kind::Signed: return "integer `" + std::to_string(n.signed_value) + "`";
    case JsonNumber::Kind::Float: break;
    }
    return "floating point `" + shortest_double_text(n.float_value) + "`";
}

}  // namespace kelmor

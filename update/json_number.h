#pragma once
// How the update manifest's reader keeps a JSON number it met where another value belongs,
// and how its error texts name it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmor {

// An integer that fits 64 bits is kept exactly: unsigned without a minus sign, signed with
// one. Everything else (a fraction, an exponent, "-0", an integer beyond 64 bits) is kept as
// a double.
struct JsonNumber {
    enum class Kind { Unsigned, Signed, Float } kind;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
};

// digits: the number's text after its minus sign, already checked as JSON number syntax;
// positive: whether there was no minus sign. nullopt when the value is beyond the range of a
// double.
std::optional<JsonNumber> classify_json_number(std::string_view digits, bool positive);

// "integer `5`", "integer `-7`" or "floating point `1.4`" (the double in its shortest text).
std::string describe_json_number(const JsonNumber& number);

}  // namespace kelmor

#pragma once
// A double as the update manifest's error texts show it.
#include <string>

namespace kelmor {

// The shortest text that reads back as the same double, laid out by its size: an integral
// value below 1e16 in plain digits with ".0" ("1.0", "12345600.0"), other values from 1e-5 up
// to 1e16 with a decimal point ("1.4", "0.001"), and anything else as one digit, the other
// digits after a point and the exponent after "e" ("1e21", "1.5e-7",
// "1.8446744073709552e19"). A negative value starts with "-" ("-0.0" included).
std::string shortest_double_text(double value);

}  // namespace kelmor

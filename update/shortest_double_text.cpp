/*
 * Takes the shortest round-trip digits from std::to_chars in scientific form and splits them into
 * a sign, the bare digits and a decimal exponent. It then lays them out by kk, the number of
 * digits before the point.
 */
#include "update/shortest_double_text.h"

#include <charconv>
#include <string_view>

namespace kelmor {

std::string shortest_double_text(double value) {
    // The standard library gives the shortest digits that read back as the value; only their
    // layout is chosen here.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    if (e_at != std::string_view::npos) {
        auto exp_text = sci.substr(e_at + 1);
        if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
        // from_chars accepts a minus sign but not a plus, so "e+07" loses its "+" first.
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    }
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;
    // "1.23456e+07" has six digits and kk 8, so two zeros are added to give "12345600.0". Zero
    // arrives as "0e+00" and gives "0.0".
    if (0 <= k && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace kelmor

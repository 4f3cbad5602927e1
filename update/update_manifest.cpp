#include "update/update_manifest.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <vector>

#include "platform/text.h"

namespace kelmor {

int manifest_key_index(std::string_view key) {
    static constexpr std::string_view keys[kManifestFieldCount] = {"version", "url",       "sha256",      "signature",
                                                                   "mac",     "macSha256", "macSignature"};
    for (int i = 0; i < kManifestFieldCount; ++i) {
        if (key == keys[i]) return i;
    }
    return kManifestFieldCount;
}

namespace {

constexpr const char* kFieldKeys[kManifestFieldCount] = {"version", "url",       "sha256",      "signature",
                                                         "mac",     "macSha256", "macSignature"};
constexpr const char* kArrayExpectation = "struct UpdateManifest with 7 elements";
constexpr const char* kStringExpectation = "a string";

// Thrown inside the reader only and turned into its Result at the top; the text carries its
// position already.
struct ReadFailure {
    std::string text;
};

// A JSON number as serde_json's reader classifies it.
struct NumberValue {
    enum class Kind { Unsigned, Signed, Float } kind;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
};

// The shortest round-trip digits, laid out as the ryu crate lays them out ("1.4", "1.0",
// "1e21", "1.5e-7", "0.001").
std::string float_text(double value) {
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
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    }
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;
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

void append_hex(std::string& out, char32_t c) {
    char buffer[16];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint32_t>(c), 16);
    out += "\\u{";
    out.append(buffer, end);
    out += '}';
}

// Characters that Rust's debug form of a string writes as \u{...}: controls, the common
// invisible format characters and combining marks.
bool escaped_in_debug_form(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// Rust's debug form of a string: in double quotes with the escapes Rust uses.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t width = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
        if (i + width > s.size()) width = s.size() - i;
        char32_t c = width == 1 ? b0 : b0 & (0x7F >> width);
        for (std::size_t k = 1; k < width; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case 0: out += "\\0"; break;
        default:
            if (escaped_in_debug_form(c)) {
                append_hex(out, c);
            } else {
                out.append(s.substr(i, width));
            }
        }
        i += width;
    }
    out += '"';
    return out;
}

std::string describe_number(const NumberValue& n) {
    switch (n.kind) {
    case NumberValue::Kind::Unsigned: return "integer `" + std::to_string(n.unsigned_value) + "`";
    case NumberValue::Kind::Signed: return "integer `" + std::to_string(n.signed_value) + "`";
    case NumberValue::Kind::Float: break;
    }
    return "floating point `" + float_text(n.float_value) + "`";
}

double parse_c_double(const std::string& text) {
    // The process locale may use another decimal mark; JSON numbers always use ".".
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class ManifestReader {
public:
    explicit ManifestReader(std::string_view text) : s_(text) {}

    UpdateManifest read_document() {
        const auto first = skip_white_space();
        if (!first) throw peek_error("EOF while parsing a value");
        UpdateManifest manifest;
        if (*first == '{') {
            eat();
            read_object_members(manifest);
            finish_object();
        } else if (*first == '[') {
            eat();
            read_array_elements(manifest);
            finish_array();
        } else {
            throw ReadFailure{invalid_type_of_next(manifest_type_text)};
        }
        if (skip_white_space()) throw peek_error("trailing characters");
        return manifest;
    }

private:
    // ---- position and errors ----
    ReadFailure at(std::size_t index, const std::string& message) const {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t k = 0; k < index; ++k) {
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        return ReadFailure{message + " at line " + std::to_string(line) + " column " + std::to_string(index - line_start)};
    }
    ReadFailure error(const std::string& message) const { return at(i_, message); }
    ReadFailure peek_error(const std::string& message) const { return at(std::min(s_.size(), i_ + 1), message); }

    // ---- cursor ----
    std::optional<unsigned char> peek() const {
        if (i_ >= s_.size()) return std::nullopt;
        return static_cast<unsigned char>(s_[i_]);
    }
    unsigned char peek_or_null() const { return peek().value_or(0); }
    void eat() { ++i_; }
    std::optional<unsigned char> next() {
        auto c = peek();
        if (c) ++i_;
        return c;
    }
    std::optional<unsigned char> skip_white_space() {
        while (auto c = peek()) {
            if (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r') return c;
            eat();
        }
        return std::nullopt;
    }

    // ---- record ----
    // Errors raised by the record itself (duplicate or missing field, wrong length) take their
    // position after the closing bracket has been looked for, as serde_json reports them.
    [[noreturn]] void record_error_in_object(const std::string& message) {
        if (skip_white_space() == '}') eat();
        throw error(message);
    }
    [[noreturn]] void record_error_in_array(const std::string& message) {
        const auto c = skip_white_space();
        if (c == ']') {
            eat();
        } else if (c == ',') {
            eat();
            skip_white_space();
        }
        throw error(message);
    }

    void read_object_members(UpdateManifest& manifest) {
        bool given[kManifestFieldCount] = {};
        bool first = true;
        for (;;) {
            auto c = skip_white_space();
            if (c == '}') break;
            if (c == ',' && !first) {
                eat();
                c = skip_white_space();
            } else if (c) {
                if (!first) throw peek_error("expected `,` or `}`");
                first = false;
            } else {
                throw peek_error("EOF while parsing an object");
            }
            if (c == '}') throw peek_error("trailing comma");
            if (!c) throw peek_error("EOF while parsing a value");
            if (*c != '"') throw peek_error("key must be a string");
            eat();
            const std::string key = read_string_body();
            const int field = manifest_key_index(key);
            if (field < kManifestFieldCount && given[field]) {
                record_error_in_object(std::string("duplicate field `") + kFieldKeys[field] + "`");
            }
            read_colon();
            if (field == kManifestFieldCount) {
                skip_value();
                continue;
            }
            given[field] = true;
            read_field(manifest, field);
        }
        if (!given[0]) record_error_in_object("missing field `version`");
    }

    void finish_object() {
        const auto c = skip_white_space();
        if (c == '}') {
            eat();
            return;
        }
        if (c == ',') throw peek_error("trailing comma");
        if (c) throw peek_error("trailing characters");
        throw peek_error("EOF while parsing an object");
    }

    void read_array_elements(UpdateManifest& manifest) {
        for (int field = 0; field < kManifestFieldCount; ++field) {
            auto c = skip_white_space();
            if (c == ']') {
                record_error_in_array("invalid length " + std::to_string(field) + ", expected " + kArrayExpectation);
            }
            if (c == ',' && field > 0) {
                eat();
                c = skip_white_space();
            } else if (c) {
                if (field > 0) throw peek_error("expected `,` or `]`");
            } else {
                throw peek_error("EOF while parsing a list");
            }
            if (c == ']') throw peek_error("trailing comma");
            if (!c) throw peek_error("EOF while parsing a value");
            read_field(manifest, field);
        }
    }

    void finish_array() {
        const auto c = skip_white_space();
        if (c == ']') {
            eat();
            return;
        }
        if (c == ',') {
            eat();
            if (skip_white_space() == ']') throw peek_error("trailing comma");
            throw peek_error("trailing characters");
        }
        if (c) throw peek_error("trailing characters");
        throw peek_error("EOF while parsing a list");
    }

    void read_colon() {
        const auto c = skip_white_space();
        if (c == ':') {
            eat();
            return;
        }
        if (c) throw peek_error("expected `:`");
        throw peek_error("EOF while parsing an object");
    }

    void read_field(UpdateManifest& manifest, int field) {
        if (field == 0) {
            manifest.version = read_string_value();
            return;
        }
        std::optional<std::string>* slots[kManifestFieldCount] = {
            nullptr, &manifest.url, &manifest.sha256, &manifest.signature, &manifest.mac, &manifest.mac_sha256,
            &manifest.mac_signature};
        if (skip_white_space() == 'n') {
            eat();
            read_ident("ull");
            *slots[field] = std::nullopt;
            return;
        }
        *slots[field] = read_string_value();
    }

    std::string read_string_value() {
        const auto c = skip_white_space();
        if (!c) throw peek_error("EOF while parsing a value");
        if (*c != '"') throw ReadFailure{invalid_type_of_next(kStringExpectation)};
        eat();
        return read_string_body();
    }

    // Reads the value that starts here far enough to describe it, and gives the positioned
    // "invalid type" text (or the syntax error met on the way).
    std::string invalid_type_of_next(const char* expected) {
        const unsigned char c = peek_or_null();
        std::string found;
        switch (c) {
        case 'n': eat(); read_ident("ull"); found = "null"; break;
        case 't': eat(); read_ident("rue"); found = "boolean `true`"; break;
        case 'f': eat(); read_ident("alse"); found = "boolean `false`"; break;
        case '-': eat(); found = describe_number(read_number(false)); break;
        case '"': eat(); found = "string " + debug_quoted(read_string_body()); break;
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (c >= '0' && c <= '9') {
                found = describe_number(read_number(true));
                break;
            }
            throw peek_error("expected value");
        }
        return error("invalid type: " + found + ", expected " + expected).text;
    }

    void read_ident(std::string_view rest) {
        for (char expected : rest) {
            const auto c = next();
            if (!c) throw error("EOF while parsing a value");
            if (*c != static_cast<unsigned char>(expected)) throw error("expected ident");
        }
    }

    // ---- numbers ----
    static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

    // Scans the number whose sign (if any) has been eaten. With a value wanted, running out
    // of input reads as "EOF while parsing a value"; when the value is skipped, as "invalid
    // number" -- the two ways serde_json treats it.
    void scan_number(bool value_wanted) {
        const auto first = next();
        if (first == '0') {
            if (is_digit(peek_or_null())) throw peek_error("invalid number");
        } else if (first && *first >= '1' && *first <= '9') {
            while (is_digit(peek_or_null())) eat();
        } else if (!first && value_wanted) {
            throw error("EOF while parsing a value");
        } else {
            throw error("invalid number");
        }
        if (peek_or_null() == '.') {
            eat();
            bool digits = false;
            while (is_digit(peek_or_null())) {
                eat();
                digits = true;
            }
            if (!digits) throw peek_error(value_wanted && !peek() ? "EOF while parsing a value" : "invalid number");
        }
        const unsigned char e = peek_or_null();
        if (e == 'e' || e == 'E') {
            eat();
            const unsigned char sign = peek_or_null();
            if (sign == '+' || sign == '-') eat();
            const auto digit = next();
            if (!digit && value_wanted) throw error("EOF while parsing a value");
            if (!digit || !is_digit(*digit)) throw error("invalid number");
            while (is_digit(peek_or_null())) eat();
        }
    }

    NumberValue read_number(bool positive) {
        const std::size_t start = i_;
        scan_number(true);
        const std::string_view digits = s_.substr(start, i_ - start);
        NumberValue n{NumberValue::Kind::Float};
        if (digits.find_first_of(".eE") == std::string_view::npos) {
            std::uint64_t value = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (ec == std::errc() && end == digits.data() + digits.size()) {
                if (positive) {
                    n.kind = NumberValue::Kind::Unsigned;
                    n.unsigned_value = value;
                    return n;
                }
                if (value != 0 && value <= (std::uint64_t{1} << 63)) {
                    n.kind = NumberValue::Kind::Signed;
                    n.signed_value = value == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(value);
                    return n;
                }
            }
        }
        const double magnitude = parse_c_double(std::string(digits));
        if (std::isinf(magnitude)) throw error("number out of range");
        n.float_value = positive ? magnitude : -magnitude;
        return n;
    }

    // ---- strings ----
    // Reads the rest of a string whose opening quote has been eaten; escapes decoded.
    std::string read_string_body() {
        std::string out;
        for (;;) {
            const auto c = next();
            if (!c) throw error("EOF while parsing a string");
            if (*c == '"') return out;
            if (*c == '\\') {
                read_escape(out);
            } else if (*c < 0x20) {
                throw error("control character (\\u0000-\\u001F) found while parsing a string");
            } else {
                out.push_back(static_cast<char>(*c));
            }
        }
    }

    std::uint16_t read_hex_escape() {
        if (s_.size() - i_ < 4) {
            i_ = s_.size();
            throw error("EOF while parsing a string");
        }
        int value = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = hex_value(s_[i_ + static_cast<std::size_t>(k)]);
            if (digit < 0) {
                i_ += 4;
                throw error("invalid escape");
            }
            value = value * 16 + digit;
        }
        i_ += 4;
        return static_cast<std::uint16_t>(value);
    }

    void read_escape(std::string& out) {
        const auto c = next();
        if (!c) throw error("EOF while parsing a string");
        switch (*c) {
        case '"': out.push_back('"'); return;
        case '\\': out.push_back('\\'); return;
        case '/': out.push_back('/'); return;
        case 'b': out.push_back('\b'); return;
        case 'f': out.push_back('\f'); return;
        case 'n': out.push_back('\n'); return;
        case 'r': out.push_back('\r'); return;
        case 't': out.push_back('\t'); return;
        case 'u': break;
        default: throw error("invalid escape");
        }
        const std::uint16_t n1 = read_hex_escape();
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) throw error("lone leading surrogate in hex escape");
        if (n1 < 0xD800 || n1 > 0xDBFF) {
            append_utf8(out, n1);
            return;
        }
        if (next_or_eof_in_string() != '\\') throw error("unexpected end of hex escape");
        if (next_or_eof_in_string() != 'u') throw error("unexpected end of hex escape");
        const std::uint16_t n2 = read_hex_escape();
        if (n2 < 0xDC00 || n2 > 0xDFFF) throw error("lone leading surrogate in hex escape");
        append_utf8(out, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u);
    }

    unsigned char next_or_eof_in_string() {
        const auto c = next();
        if (!c) throw error("EOF while parsing a string");
        return *c;
    }

    void skip_string_body() {
        for (;;) {
            const auto c = peek();
            if (!c) throw error("EOF while parsing a string");
            if (*c == '"') {
                eat();
                return;
            }
            if (*c == '\\') {
                eat();
                const auto e = next();
                if (!e) throw error("EOF while parsing a string");
                switch (*e) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
                case 'u': read_hex_escape(); break;
                default: throw error("invalid escape");
                }
            } else if (*c < 0x20) {
                throw error("control character (\\u0000-\\u001F) found while parsing a string");
            } else {
                eat();
            }
        }
    }

    // ---- skipped values ----
    // A member that no field takes is checked for syntax and dropped, with an explicit stack of
    // open brackets so that deep nesting cannot exhaust the call stack.
    void skip_value() {
        std::vector<unsigned char> open;
        std::optional<unsigned char> enclosing;
        for (;;) {
            const auto c = skip_white_space();
            if (!c) throw peek_error("EOF while parsing a value");
            std::optional<unsigned char> frame;
            switch (*c) {
            case 'n': eat(); read_ident("ull"); break;
            case 't': eat(); read_ident("rue"); break;
            case 'f': eat(); read_ident("alse"); break;
            case '-': eat(); scan_number(false); break;
            case '"': eat(); skip_string_body(); break;
            case '[':
            case '{':
                if (enclosing) open.push_back(*enclosing);
                enclosing.reset();
                eat();
                frame = *c;
                break;
            default:
                if (is_digit(*c)) {
                    scan_number(false);
                    break;
                }
                throw peek_error("expected value");
            }

            bool accept_comma = false;
            unsigned char current = 0;
            if (frame) {
                current = *frame;
            } else if (enclosing) {
                accept_comma = true;
                current = *enclosing;
                enclosing.reset();
            } else if (!open.empty()) {
                accept_comma = true;
                current = open.back();
                open.pop_back();
            } else {
                return;
            }

            for (;;) {
                const auto d = skip_white_space();
                if (d == ',' && accept_comma) {
                    eat();
                    break;
                }
                if ((d == ']' && current == '[') || (d == '}' && current == '{')) {
                    eat();
                    if (open.empty()) return;
                    current = open.back();
                    open.pop_back();
                    accept_comma = true;
                    continue;
                }
                if (d) {
                    if (accept_comma) throw peek_error(current == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
                    break;
                }
                throw peek_error(current == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            }

            if (current == '{') {
                const auto k = skip_white_space();
                if (!k) throw peek_error("EOF while parsing an object");
                if (*k != '"') throw peek_error("key must be a string");
                eat();
                skip_string_body();
                read_colon();
            }
            enclosing = current;
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

Result<UpdateManifest> read_update_manifest(std::string_view text) {
    try {
        return ManifestReader(text).read_document();
    } catch (ReadFailure& failure) {
        return fail(std::move(failure.text));
    }
}

}  // namespace kelmor

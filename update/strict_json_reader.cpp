/*
 * Implements the reader's steps over one string_view with a single byte index that only moves
 * forward: peek looks, while next and eat take. Every error is positioned from that index, so a
 * step's error position follows from how far it has taken. Values named in a type error are
 * consumed by the same number and string scanners that check syntax, so a malformed value reports
 * its syntax error instead. Strings decode escapes into UTF-8, and numbers are classified through
 * classify_json_number. skip_value walks nested containers in one loop with an explicit stack.
 */
#include "update/strict_json_reader.h"

#include <algorithm>
#include <vector>

#include "platform/text.h"
#include "update/error_text_quoting.h"
#include "update/json_number.h"

namespace kelmor {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

JsonReadFailure StrictJsonReader::at(std::size_t index, const std::string& message) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < index; ++k) {
        if (s_[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    return JsonReadFailure{message + " at line " + std::to_string(line) + " column " + std::to_string(index - line_start)};
}

JsonReadFailure StrictJsonReader::peek_error(const std::string& message) const {
    // The +1 makes the column name the byte at the index itself, the one peeked but not taken. At
    // the end of input the index is held to the text's size, so the last byte is named.
    return at(std::min(s_.size(), i_ + 1), message);
}

std::optional<unsigned char> StrictJsonReader::peek() const {
    if (i_ >= s_.size()) return std::nullopt;
    return static_cast<unsigned char>(s_[i_]);
}

std::optional<unsigned char> StrictJsonReader::next() {
    auto c = peek();
    if (c) ++i_;
    return c;
}

std::optional<unsigned char> StrictJsonReader::skip_white_space() {
    while (auto c = peek()) {
        if (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r') return c;
        eat();
    }
    return std::nullopt;
}

// Each letter is taken before it is compared, so a wrong letter is reported at its own column:
// "nul!" gives "expected ident" at the "!". Running out of input first gives the EOF text.
void StrictJsonReader::read_ident(std::string_view rest) {
    for (char expected : rest) {
        const auto c = next();
        if (!c) throw error("EOF while parsing a value");
        if (*c != static_cast<unsigned char>(expected)) throw error("expected ident");
    }
}

void StrictJsonReader::read_colon() {
    const auto c = skip_white_space();
    if (c == ':') {
        eat();
        return;
    }
    // Both texts point at the byte after the white space. A wrong byte names itself, and at the
    // end of input the last byte is named.
    if (c) throw peek_error("expected `:`");
    throw peek_error("EOF while parsing an object");
}

std::string StrictJsonReader::invalid_type_of_next(const char* expected) {
    // peek_or_null turns the end of input into 0, which no case takes, so nothing left also gives
    // "expected value".
    const unsigned char c = peek_or_null();
    std::string found;
    switch (c) {
    // Literals, numbers and strings are read to their last byte before the type error is built. A
    // broken one therefore throws its own syntax error, and a sound one is named at its last byte.
    case 'n': eat(); read_ident("ull"); found = "null"; break;
    case 't': eat(); read_ident("rue"); found = "boolean `true`"; break;
    case 'f': eat(); read_ident("alse"); found = "boolean `false`"; break;
    case '-': eat(); found = describe_number(false); break;
    case '"': eat(); found = "string " + quote_for_error_text(read_string_body()); break;
    // Brackets are not taken, so the container is named by its first byte and the error points at
    // the byte taken before it.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
        if (is_digit(c)) {
            found = describe_number(true);
            break;
        }
        throw peek_error("expected value");
    }
    return error("invalid type: " + found + ", expected " + expected).text;
}

// ---- numbers ----

// Scans the number whose sign (if any) has been taken. With a value wanted, running out of
// input reads as "EOF while parsing a value"; in a value being skipped, the number is then
// reported as "invalid number".
void StrictJsonReader::scan_number(bool value_wanted) {
    const auto first = next();
    // A leading zero may not be followed by another digit: "01" gives "invalid number" at the 1.
    // "0.5" and "0e1" go on to the fraction and exponent.
    if (first == '0') {
        if (is_digit(peek_or_null())) throw peek_error("invalid number");
    } else if (first && *first >= '1' && *first <= '9') {
        while (is_digit(peek_or_null())) eat();
    } else if (!first && value_wanted) {
        throw error("EOF while parsing a value");
    } else {
        // Any other first byte, or the end of input in a skipped value, is refused at that
        // position: "-x" gives "invalid number" at the x.
        throw error("invalid number");
    }
    if (peek_or_null() == '.') {
        eat();
        bool digits = false;
        while (is_digit(peek_or_null())) {
            eat();
            digits = true;
        }
        // A point needs at least one digit after it. "1." at the end is the EOF text when a value
        // is wanted, and "1.x" is "invalid number" at the x.
        if (!digits) throw peek_error(value_wanted && !peek() ? "EOF while parsing a value" : "invalid number");
    }
    const unsigned char e = peek_or_null();
    if (e == 'e' || e == 'E') {
        eat();
        const unsigned char sign = peek_or_null();
        if (sign == '+' || sign == '-') eat();
        // At most one sign comes first, then a required digit taken with next(), so "1e+x" is
        // reported at the x.
        const auto digit = next();
        if (!digit && value_wanted) throw error("EOF while parsing a value");
        if (!digit || !is_digit(*digit)) throw error("invalid number");
        while (is_digit(peek_or_null())) eat();
    }
}

std::string StrictJsonReader::describe_number(bool positive) {
    const std::size_t start = i_;
    scan_number(true);
    // start was taken after any minus sign, so the slice holds only digits, point and exponent. A
    // value beyond double range, such as 1e400, ends as "number out of range" at its last byte.
    const auto number = classify_json_number(s_.substr(start, i_ - start), positive);
    if (!number) throw error("number out of range");
    return describe_json_number(*number);
}

// ---- strings ----

std::string StrictJsonReader::read_string_body() {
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

std::uint16_t StrictJsonReader::read_hex_escape() {
    if (s_.size() - i_ < 4) {
        i_ = s_.size();
        throw error("EOF while parsing a string");
    }
    int value = 0;
    for (int k = 0; k < 4; ++k) {
        const int digit = hex_digit_value(s_[i_ + static_cast<std::size_t>(k)]);
        if (digit < 0) {
            i_ += 4;
            throw error("invalid escape");
        }
        value = value * 16 + digit;
    }
    i_ += 4;
    return static_cast<std::uint16_t>(value);
}

void StrictJsonReader::read_escape(std::string& out) {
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
    // A value in DC00–DFFF cannot begin a pair. It is refused with the same text as an unmatched
    // first half below.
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

unsigned char StrictJsonReader::next_or_eof_in_string() {
    const auto c = next();
    if (!c) throw error("EOF while parsing a string");
    return *c;
}

void StrictJsonReader::skip_string_body() {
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

void StrictJsonReader::skip_value() {
    // open holds the kinds of the containers around the innermost open one, innermost last.
    // enclosing carries the kind of the container the next value sits in from one round to the
    // next.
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
            // The container being left for a nested one is pushed, so its kind comes back into
            // current when the nested one closes.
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

        // After a value, current is the container it sits in, and a comma or that container's
        // closing bracket must follow. Right after an opening bracket no comma is accepted, so
        // "[,1]" reads "," as a value and fails with "expected value".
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
            // A value with no container around it is complete once read.
            return;
        }

        for (;;) {
            const auto d = skip_white_space();
            if (d == ',' && accept_comma) {
                eat();
                break;
            }
            // A closing bracket may follow a value or its own opening bracket, so "[]" and "{}"
            // close at once. Closing the outermost container ends the skip; otherwise the loop
            // goes on in the container around it.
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
                // Just after an opening bracket, anything else is the first element or key, which
                // is read below.
                break;
            }
            throw peek_error(current == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        }

        // Every object element begins with a string key and a colon, so {"a":1,} fails at the "}"
        // with "key must be a string".
        if (current == '{') {
            const auto k = skip_white_space();
            if (!k) throw peek_error("EOF while parsing an object");
            if (*k != '"') throw peek_error("key must be a string");
            eat();
            skip_string_body();
            read_colon();
        }
        // The next round reads the value inside current; after a list's comma, "[1,]" fails there
        // with "expected value" at the "]".
        enclosing = current;
    }
}

}  // namespace kelmor

#pragma once
// The steps the update manifest's reader is made of: a cursor over strict JSON text (RFC 8259:
// white space is only space, tab, line feed and carriage return; no comments, no byte order
// mark, no trailing comma) that reads literals, strings and numbers, skips whole values, and
// positions every error as "{message} at line {line} column {column}". The column is the
// byte position within its line of the last byte examined, 0 when none there. These texts
// reach the page as they are, so each step's errors and positions are fixed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmor {

// Thrown by the reader's steps; the text carries its position already. The manifest's reader
// turns it into its Result at the top.
struct JsonReadFailure {
    std::string text;
};

class StrictJsonReader {
public:
    explicit StrictJsonReader(std::string_view text) : s_(text) {}

    // ---- position and errors ----
    // The message positioned at the last byte examined.
    JsonReadFailure error(const std::string& message) const { return at(i_, message); }
    // The message positioned at the next byte, which has been looked at but not taken.
    JsonReadFailure peek_error(const std::string& message) const;

    // ---- cursor ----
    std::optional<unsigned char> peek() const;
    void eat() { ++i_; }
    // Steps over white space; the byte after it, still to be taken, or nullopt at the end.
    std::optional<unsigned char> skip_white_space();

    // ---- values ----
    // The rest of a literal whose first letter has been taken ("ull" after "n").
    void read_ident(std::string_view rest);
    // The ":" between a key and its value.
    void read_colon();
    // The rest of a string whose opening quote has been taken, escapes decoded.
    std::string read_string_body();
    // The value that starts here read far enough to name it: the positioned
    // "invalid type: {found}, expected {expected}" text, or the syntax error met on the way.
    std::string invalid_type_of_next(const char* expected);
    // The value that starts here checked for syntax and dropped, with an explicit stack of open
    // brackets so that deep nesting cannot exhaust the call stack.
    void skip_value();

private:
    JsonReadFailure at(std::size_t index, const std::string& message) const;
    unsigned char peek_or_null() const { return peek().value_or(0); }
    std::optional<unsigned char> next();
    unsigned char next_or_eof_in_string();
    void scan_number(bool value_wanted);
    std::string describe_number(bool positive);
    std::uint16_t read_hex_escape();
    void read_escape(std::string& out);
    void skip_string_body();

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace kelmor

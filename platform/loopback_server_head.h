#pragma once
// Reading the head of an HTTP/1.1 request as the loopback server receives it: where the head
// ends in the bytes that have arrived, and its request target and headers exactly as sent.
// Lenient on purpose: any method token, any target (spaces, any number of "?", any length up
// to the server's bound), bare line feeds for line ends, empty lines before the request line.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmor {

struct LoopbackRequest {
    std::string target;  // exactly as in the request line, undecoded
    // Every header in the order they came, names as sent, values without the blanks (space,
    // tab) around them, never decoded; an empty value is kept.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Finds the end of a request head in bytes that arrive piece by piece. Empty lines before the
// request line are skipped; the head ends after the first empty line that follows it.
class RequestHeadScanner {
public:
    // Looks at the bytes not scanned yet; the size of the head (up to and including its empty
    // line) once it is complete, nullopt while more bytes are needed.
    std::optional<std::size_t> scan(std::string_view received);

private:
    std::size_t scanned_ = 0;  // start of the first line not complete yet
    bool request_line_seen_ = false;
};

// The request line is "METHOD TARGET VERSION": the method is the text before the first blank,
// the version the text after the last one and must start with "HTTP/", and the target is what
// lies between, without the blanks around it. Anything else (no blank, an empty target, no
// version) is no request: nullopt.
std::optional<LoopbackRequest> parse_request_head(std::string_view head);

}  // namespace kelmor

/*
 * Finds where an HTTP request head ends in bytes that arrive in pieces, then splits a complete
 * head into its target and headers. RequestHeadScanner::scan resumes at the first line it has not
 * finished and remembers whether a request line was seen. The size it returns is what
 * parse_request_head should be given, and that parse reads the head line by line through
 * take_line.
 */
#include "platform/loopback_server_head.h"

namespace kelmor {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_blanks_around(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The next line of the head and what follows it; a line ends at a line feed, a carriage
// return right before it does not belong to the line.
std::string_view take_line(std::string_view& rest) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // Without a line feed the whole rest is the line and rest becomes empty, so every loop on
    // rest.empty() ends.
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

std::optional<std::size_t> RequestHeadScanner::scan(std::string_view received) {
    for (;;) {
        // The search resumes at scanned_, so received must start with the same bytes on every
        // call; for "\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n" the leading empty line is skipped and
        // 29 comes back.
        const auto lf = received.find('\n', scanned_);
        if (lf == std::string_view::npos) return std::nullopt;
        std::string_view line = received.substr(scanned_, lf - scanned_);
        if (line.ends_with('\r')) line.remove_suffix(1);
        scanned_ = lf + 1;
        if (!line.empty()) {
            request_line_seen_ = true;
        } else if (request_line_seen_) {
            return scanned_;
        }
    }
}

std::optional<LoopbackRequest> parse_request_head(std::string_view head) {
    std::string_view rest = head;
    std::string_view request_line;
    while (!rest.empty() && request_line.empty()) request_line = take_line(rest);

    const auto first_blank = request_line.find(' ');
    const auto last_blank = request_line.rfind(' ');
    // A single blank makes first and last coincide, so "GET /" has no version; for "GET /a b
    // HTTP/1.1" the target is "/a b".
    if (first_blank == 0 || first_blank == std::string_view::npos || first_blank == last_blank) return std::nullopt;
    if (!request_line.substr(last_blank + 1).starts_with("HTTP/")) return std::nullopt;
    const std::string_view target =
        without_blanks_around(request_line.substr(first_blank + 1, last_blank - first_blank - 1));
    if (target.empty()) return std::nullopt;

    LoopbackRequest request;
    request.target = std::string(target);
    while (!rest.empty()) {
        const std::string_view line = take_line(rest);
        if (line.empty()) break;
        if (is_blank(line.front())) {
            // A folded line continues the header before it, joined by one blank.
            if (!request.headers.empty()) {
                std::string& value = request.headers.back().second;
                const std::string_view more = without_blanks_around(line);
                if (!value.empty() && !more.empty()) value += ' ';
                value += more;
            }
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;  // no header line: nothing to read in it
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(without_blanks_around(line.substr(colon + 1))));
    }
    return request;
}

}  // namespace kelmor

// The loopback server's reading of a request head, over whatever bytes arrive on its port and
// however they are cut into pieces: it must not crash, the head must end in the same place
// whichever the pieces, and what it reads must come from the head's first line and the lines
// after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/loopback_server_head.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte cuts the rest into pieces of that many bytes (at least one).
    const std::size_t piece = data[0] == 0 ? 1 : data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    kelmor::RequestHeadScanner whole;
    const auto at_once = whole.scan(bytes);

    kelmor::RequestHeadScanner cut;
    std::string received;
    std::optional<std::size_t> in_pieces;
    for (std::size_t at = 0; at < bytes.size() && !in_pieces; at += piece) {
        received.append(bytes.substr(at, piece));
        in_pieces = cut.scan(received);
    }
    require(at_once == in_pieces);
    if (!at_once) return 0;
    require(*at_once <= bytes.size() && bytes[*at_once - 1] == '\n');

    const std::string_view head = bytes.substr(0, *at_once);
    const auto request = kelmor::parse_request_head(head);
    if (!request) return 0;
    require(!request->target.empty());
    require(head.find(request->target) != std::string_view::npos);
    require(request->target.find('\n') == std::string::npos);
    for (const auto& [name, value] : request->headers) {
        require(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
        require(name.find(':') == std::string::npos);
    }
    return 0;
}

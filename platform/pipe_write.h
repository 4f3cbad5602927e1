#pragma once
// Writing a whole buffer into a pipe without waiting longer than a deadline.
#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace kelmor {

using Deadline = std::chrono::steady_clock::time_point;

// Wait as long as it takes.
inline constexpr Deadline kNoDeadline = Deadline::max();

// Why a write stopped before the whole buffer was taken.
struct WriteFailure {
    enum class Kind {
        Failed,    // the system refused the write, or a write took nothing
        TimedOut,  // the reader left no room for the rest before the deadline
        Refused,   // an earlier write was cut off part-way, so nothing more goes out
    };
    Kind kind;
    std::size_t accepted;  // bytes of this buffer the pipe took before the write stopped
    std::string text;      // the system's message as "{message} (os error {code})", or ours
};

using WriteOutcome = std::expected<void, WriteFailure>;

// Writes all of bytes to fd, which must be non-blocking: partial and interrupted writes are
// repeated, and while the pipe is full the call waits for room until the deadline. A write
// that accepts no bytes fails with "failed to write whole buffer".
WriteOutcome write_before(int fd, std::span<const char> bytes, Deadline deadline);

}  // namespace kelmor

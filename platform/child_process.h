#pragma once
// The child-process facility (POSIX): a program started with three pipes, one reader thread
// per output stream, an exit waiter, and one channel that holds at most one event.
#include <memory>
#include <optional>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pipe_write.h"
#include "platform/result.h"

namespace kelmor {

struct ChildEvent {
    enum class Kind { Stdout, Stderr, Error, Terminated };
    Kind kind;
    std::string bytes;              // Stdout / Stderr: the chunk; Error: the text
    std::optional<int> exit_code;   // Terminated: the exit code, when the child exited normally
};

// Receiving end of a child's events. recv() blocks; nullopt once the channel has closed
// (after the termination event).
class ChildEventReceiver {
public:
    virtual ~ChildEventReceiver() = default;
    virtual std::optional<ChildEvent> recv() = 0;
};

// The launcher's handle on a started child: the writing end of its standard input and a
// share of its process record. Destroying the handle releases it (stdin closed, the process
// runs on).
class ChildHandle {
public:
    virtual ~ChildHandle() = default;
    // Writes the whole buffer to the child's standard input, repeating partial and
    // interrupted writes and waiting for room in the pipe until the deadline. A write that
    // runs out of time after part of the buffer went out leaves the child's input cut off in
    // the middle: every later write is then refused, so nothing is ever appended to a torn
    // message. Texts: "failed to write whole buffer" when a write accepts nothing, otherwise
    // the system's message as "{message} (os error {code})".
    virtual WriteOutcome write_before(std::span<const char> bytes, Deadline deadline) = 0;
    // The same without a deadline; the error is the failure's text.
    Result<void> write_all(std::span<const char> bytes) {
        auto written = write_before(bytes, kNoDeadline);
        if (!written) return fail(std::move(written.error().text));
        return {};
    }
    // Terminates the process (SIGKILL); success when it has already ended. The caller
    // releases the handle afterwards.
    virtual Result<void> kill() = 0;
    virtual int pid() const = 0;
};

// Longest chunk a reader gathers. A stream that runs on past it without a line feed or
// carriage return would otherwise hold ever more memory; the bytes of such an over-long line
// are dropped, up to and including its terminator, and reading goes on after it.
inline constexpr std::size_t kDefaultMaxChunkLength = std::size_t{1} << 20;

struct ChildCommand {
    std::string program;
    std::vector<std::string> args;
    std::size_t max_chunk_length = kDefaultMaxChunkLength;
};

struct StartedChild {
    std::unique_ptr<ChildEventReceiver> events;
    std::unique_ptr<ChildHandle> handle;
};

// Starts the program with piped standard streams, inheriting the working directory and the
// environment; no other descriptor of this process reaches the child, and signal dispositions
// and mask start at their defaults there. The error is the system's text.
Result<StartedChild> start_child(const ChildCommand& command);

// Cuts the next chunk off the front of buffered output: through the first line feed, else
// through the first carriage return, else nothing (more bytes are needed). Returns the
// length of the chunk, 0 when none ends yet.
std::size_t chunk_length(std::string_view buffered);

}  // namespace kelmor

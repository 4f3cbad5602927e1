#pragma once
// The one way the launcher starts a program: the engine, a successor launcher and the system's
// opener all go through start_process. Whatever this process holds (the web engine's sockets
// and shared-memory segments, its ignored SIGPIPE, the masks of its threads), a started
// program gets only its three standard streams, every signal at its default disposition and an
// empty signal mask; and every started program is reaped by one reaper thread, whether or not
// anybody waits for it.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kelmor {

// An owned file descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The two ends of a pipe, both close-on-exec and above the standard descriptors, so that the
// moves onto 0, 1 and 2 in a child never overwrite one another.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};
Result<Pipe> make_pipe();

// How a started process ended, as the reaper found it.
struct ProcessEnd {
    std::optional<int> wait_status;  // as waitpid gives it; none when the status was lost
    int wait_error = 0;              // the errno of a wait that failed, else 0
};

// A started process. The reaper and any holder share it; the process runs on when holders let
// go, and is reaped all the same.
class StartedProcess {
public:
    StartedProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Blocks until the process has ended and been reaped.
    ProcessEnd wait();
    // The end, if it comes within the time; none while the process still runs.
    std::optional<ProcessEnd> wait_for(std::chrono::milliseconds time);
    // SIGKILL; success when the process has already ended. Never reaches another process that
    // was given the same id later.
    Result<void> kill();
    // Runs then with the end once the process has been reaped: on the reaper's thread, or here
    // and now when it has been already. It must be quick and must not block, for the reaper
    // serves every started process; what it throws is dropped.
    void when_ended(std::function<void(const ProcessEnd&)> then);

    // Used by the reaper.
    int pidfd() const { return pidfd_.get(); }
    // Collects the exit status if the process has ended; true once it is reaped.
    bool try_reap();

private:
    const pid_t pid_;
    const UniqueFd pidfd_;  // empty when the kernel gives none; the pid is then used under the lock
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<ProcessEnd> end_;
    std::vector<std::function<void(const ProcessEnd&)>> when_ended_;
};

// A program this launcher has just written (the engine, a relocation's copy, an update's
// successor) may still be open for writing in a child that another thread of this process
// forked while the file was written (the web engine's helpers, the D-Bus autolaunch): such a
// child keeps a copy of the descriptor until its own exec or exit, and until then the kernel
// refuses to run the file ("Text file busy"). A start tries again for this long, since the
// child lets go as soon as it gets its turn, which on a busy machine may take seconds.
inline constexpr std::chrono::milliseconds kBusyProgramBound{10000};

struct ProcessStart {
    std::string program;
    std::vector<std::string> args;  // after the program's own name
    bool search_path = false;       // look the program up on PATH, as a shell would
    // What the child gets as descriptors 0, 1 and 2; -1 passes on this process's own.
    std::array<int, 3> standard_streams{-1, -1, -1};
    // How long a program that is still open for writing elsewhere is tried again.
    std::chrono::milliseconds busy_program_bound = kBusyProgramBound;
};

// Starts the program with the environment and working directory of this process. The error is
// the system's text ("No such file or directory (os error 2)"); "Text file busy (os error 26)"
// only once the program has stayed open for writing for the whole busy_program_bound.
Result<std::shared_ptr<StartedProcess>> start_process(const ProcessStart& start);

}  // namespace kelmor

#pragma once
// Which system call a thread sleeps in, read from /proc: a test waits until another thread, or
// another process, has come to a wait (a condition's or lock's futex, a read of its input)
// instead of guessing how long it takes to get there.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/eventually.h"
#include "tests/support/read_file.h"

namespace kelmor::testing {

// The /proc folder of the thread that calls it, for another thread to watch.
inline std::filesystem::path calling_thread() { return "/proc/self/task/" + std::to_string(::gettid()); }

// The /proc folder of another process's main thread.
inline std::filesystem::path main_thread_of(pid_t pid) {
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
}

struct SleepingCall {
    long number;                   // SYS_read, SYS_futex, ...
    unsigned long first_argument;  // a read's descriptor, a futex's address
};

// The call the thread sleeps in; nothing while it runs, sleeps outside a system call or is
// gone. The call is read before and after the thread's state, and counts only when both
// readings are the same and the state between them was asleep (S), so a thread that merely
// passes through a call is not taken for one that waits in it.
inline std::optional<SleepingCall> sleeping_call(const std::filesystem::path& thread) {
    const std::string before = read_file(thread / "syscall");
    const std::string stat = read_file(thread / "stat");
    const std::string after = read_file(thread / "syscall");
    // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const auto name_end = stat.rfind(')');
    if (before.empty() || before != after || name_end == std::string::npos || stat.compare(name_end, 3, ") S") != 0) {
        return std::nullopt;
    }
    std::istringstream fields(before);  // "number first-argument ..." in decimal and hex; "running"
    long number = -1;
    std::string first;
    if (!(fields >> number >> first) || number < 0) return std::nullopt;
    return SleepingCall{number, std::stoul(first, nullptr, 16)};
}

// Waits until the thread sleeps in the call, with that first argument when one is given;
// false when the thread ended first or the hang bound passed.
inline bool wait_until_sleeping_in(const std::filesystem::path& thread, long number,
                                   std::optional<unsigned long> first_argument = std::nullopt) {
    bool ended = false;
    const bool reached = eventually([&] {
        if (!std::filesystem::exists(thread)) return ended = true;
        const auto call = sleeping_call(thread);
        return call && call->number == number && (!first_argument || call->first_argument == *first_argument);
    });
    return reached && !ended;
}

}  // namespace kelmor::testing

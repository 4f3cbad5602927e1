#include "platform/termination_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kelmor {
namespace {

int g_signal_fd = -1;  // set once, before any other thread exists
std::atomic<bool> g_requested{false};

sigset_t termination_set() {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGTERM);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void take_termination_signals() {
    const sigset_t set = termination_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    g_signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // Blocked signals that nothing reads would never end the launcher: without the descriptor
    // they keep their default action.
    if (g_signal_fd < 0) ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool termination_requested() {
    // Everything pending is read, also once the answer is known, so that the descriptor never
    // stays readable for an event loop that watches it.
    signalfd_siginfo pending[4];
    while (g_signal_fd >= 0) {
        const ssize_t n = ::read(g_signal_fd, pending, sizeof pending);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        g_requested.store(true);
    }
    return g_requested.load();
}

int termination_signal_fd() { return g_signal_fd; }

}  // namespace kelmor

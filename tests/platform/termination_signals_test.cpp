// The termination signals taken at the start of a process: each of the three only ever becomes
// a request that the process reads, whatever disposition is set for it later and whichever
// thread runs; the descriptor is drained by each look at it.
#include "platform/termination_signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

namespace kelmor {
namespace {

bool readable(int fd) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, 0) == 1;
}

// Exit codes of the process below: 0 when all went as it should, else the step that did not.
[[noreturn]] void run_in_own_process() {
    take_termination_signals();
    if (termination_requested()) ::_exit(2);
    // What a library may do once it runs: the signals' default action back.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) std::signal(sig, SIG_DFL);
    bool inherited = true;
    std::thread later([&inherited] {
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) inherited = inherited && sigismember(&mask, sig) == 1;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::kill(::getpid(), sig);
    });
    later.join();
    if (!inherited) ::_exit(3);
    if (!readable(termination_signal_fd())) ::_exit(4);
    if (!termination_requested()) ::_exit(5);
    if (readable(termination_signal_fd())) ::_exit(6);
    // A later one is read away too, and the answer stays.
    ::kill(::getpid(), SIGTERM);
    if (!termination_requested() || readable(termination_signal_fd())) ::_exit(7);
    ::_exit(0);
}

TEST(TerminationSignals, EachBecomesARequestWhateverTheDispositionAndTheThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_in_own_process(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelmor

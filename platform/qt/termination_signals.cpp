#include "platform/qt/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kelmor::qt {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// The writing end, read by the handler; -1 while no TerminationSignals exists.
volatile sig_atomic_t g_write_fd = -1;

void on_termination_signal(int) {
    const int saved = errno;
    const int fd = g_write_fd;
    const char byte = 1;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_fd_ = fds[0];
    g_write_fd = fds[1];
    install();
    notifier_ = std::make_unique<QSocketNotifier>(read_fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
}

TerminationSignals::~TerminationSignals() {
    if (read_fd_ < 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
    const int write_fd = g_write_fd;
    g_write_fd = -1;
    notifier_.reset();
    ::close(write_fd);
    ::close(read_fd_);
}

void TerminationSignals::install() {
    if (read_fd_ < 0) return;
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
}

void TerminationSignals::drain() {
    char bytes[64];
    while (::read(read_fd_, bytes, sizeof bytes) > 0) {
    }
    if (on_signal_) on_signal_();
}

}  // namespace kelmor::qt

#pragma once
// SIGTERM and SIGINT as a call on the GUI thread. The signal handler only writes one byte to a
// pipe (all it may safely do); a socket notifier on the GUI thread reads it and runs the
// callback there, where the rest of the application lives.
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace kelmor::qt {

class TerminationSignals : public QObject {
public:
    // Installs the handlers; call on the GUI thread. Only one may exist at a time.
    explicit TerminationSignals(std::function<void()> on_signal);
    // Puts the default dispositions back.
    ~TerminationSignals() override;

    // Sets the handlers again. The web engine resets both signals to their defaults while it
    // starts, which it finishes only after the window exists; the page's loading says it has.
    void install();

private:
    void drain();

    std::function<void()> on_signal_;
    int read_fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kelmor::qt

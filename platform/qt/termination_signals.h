#pragma once
// The termination signals (platform/termination_signals.h) as one call on the GUI thread: a
// socket notifier on their descriptor, so the event loop delivers them as it delivers a tray
// click. A signal that came before this object existed is still pending there, or was seen by
// termination_requested(); either way it is answered as soon as the event loop runs.
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace kelmor::qt {

class TerminationSignals : public QObject {
public:
    // Call on the GUI thread. on_signal runs there once, for the first signal only: the end
    // it starts is under way, and later signals ask for nothing more.
    explicit TerminationSignals(std::function<void()> on_signal);

private:
    void answer_once();

    std::function<void()> on_signal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kelmor::qt

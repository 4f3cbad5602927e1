#include "platform/qt/termination_signals.h"

#include <QTimer>

#include "platform/termination_signals.h"

namespace kelmor::qt {

TerminationSignals::TerminationSignals(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
    if (const int fd = termination_signal_fd(); fd >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
            if (termination_requested()) answer_once();
        });
    }
    // Taken from the descriptor before this object existed (the start looks at it on its way).
    if (termination_requested()) QTimer::singleShot(0, this, [this] { answer_once(); });
}

void TerminationSignals::answer_once() {
    if (!on_signal_) return;
    auto answer = std::move(on_signal_);
    on_signal_ = nullptr;
    answer();
}

}  // namespace kelmor::qt

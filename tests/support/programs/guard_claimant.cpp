// One launch reduced to its single-instance guard, for tests that run several launches at once.
//   guard_claimant NAME [GATE]
// claims NAME and reports on standard output, one line each:
//   "waiting"          another claim on NAME is under way, and this one waits for it to end
//   "nobody answered"  nobody answered on NAME; with a GATE (a fifo) the claim stops here,
//                      before it takes the name, until a line can be read from the gate
//   "First", "HandedOver" or "error: TEXT"   the claim's outcome
//   "second launch"    a later launch handed over to this one
// The first instance goes on serving the name until it is ended.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/qt/single_instance_guard.h"

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using kelmor::qt::SingleInstanceGuard;
    if (argc < 2) {
        std::fprintf(stderr, "usage: guard_claimant NAME [GATE]\n");
        return 2;
    }
    // Opened before the claim starts, so that a line the test writes at any time stays in the
    // fifo until it is read.
    const int gate = argc > 2 ? ::open(argv[2], O_RDWR | O_CLOEXEC) : -1;
    if (argc > 2 && gate < 0) {
        std::perror(argv[2]);
        return 2;
    }
    int qt_argc = 1;
    QCoreApplication application(qt_argc, argv);
    // However busy the machine, an instance that answers is not taken for one that is gone.
    const kelmor::qt::GuardTiming patient{std::chrono::seconds(60), std::chrono::seconds(60)};
    SingleInstanceGuard guard(argv[1], [](const kelmor::qt::SecondLaunch&) { say("second launch"); }, patient);
    guard.set_claim_hooks({
        .waiting = [] { say("waiting"); },
        .nobody_answered =
            [gate] {
                say("nobody answered");
                char line = 0;
                if (gate >= 0) {
                    while (::read(gate, &line, 1) < 0 && errno == EINTR) {
                    }
                }
            },
    });
    const auto outcome = guard.claim({});
    if (!outcome) {
        std::printf("error: %s\n", outcome.error().c_str());
        return 1;
    }
    if (*outcome == SingleInstanceGuard::Outcome::HandedOver) {
        say("HandedOver");
        return 0;
    }
    say("First");
    return QCoreApplication::exec();
}

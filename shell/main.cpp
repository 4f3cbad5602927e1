#include <csignal>

#include "platform/termination_signals.h"
#include "shell/application.h"

int main(int argc, char** argv) {
    // Before anything else, so that every thread inherits the block: SIGTERM, SIGINT and SIGHUP
    // never end the launcher by their default action, however early they come.
    kelmor::take_termination_signals();
    // A write to an engine that has ended must fail with EPIPE, not end the launcher.
    std::signal(SIGPIPE, SIG_IGN);
    return kelmor::launcher_main(argc, argv);
}

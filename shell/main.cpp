#include <csignal>

#include "shell/application.h"

int main(int argc, char** argv) {
    // A write to an engine that has ended must fail with EPIPE, not end the launcher.
    std::signal(SIGPIPE, SIG_IGN);
    return kelmor::launcher_main(argc, argv);
}

#pragma once
// The one QCoreApplication that Qt-side tests need for sockets, timers and queued calls.
#include <QCoreApplication>

namespace kelmor::qt::testing {

inline void ensure_core_application() {
    static int argc = 1;
    static char name[] = "kelmor_qt_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

}  // namespace kelmor::qt::testing

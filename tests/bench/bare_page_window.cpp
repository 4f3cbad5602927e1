// The start-up benchmark's baseline: the least a window showing the page can do. One
// QWebEngineView of the launcher's fixed window size loads the URL it is given (the built page
// from a loopback HTTP server), with no bridge, no tray, no single-instance guard and no
// engine. Run by tests/bench/startup_bench.mjs, not by hand.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>
#include <cstdio>

#include "platform/qt/main_window.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL\n", argc > 0 ? argv[0] : "bare_page_window");
        return 2;
    }
    const QUrl url(QString::fromLocal8Bit(argv[1]));
    // As the launcher does: Qt and the web engine get only the program's name.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(qt_argc, qt_argv);
    QWebEngineView view;
    view.setFixedSize(kelmor::qt::kMainWindowWidth, kelmor::qt::kMainWindowHeight);
    view.setUrl(url);
    view.show();
    return QApplication::exec();
}

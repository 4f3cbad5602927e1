/*
 * Builds window `main` and the handle that operates it from any thread. MainWindowWidget shows a
 * web view holding a LauncherPage and passes each close request to the window-event listener,
 * which may veto it. QtMainWindow keeps a guarded pointer to the widget and runs each operation on
 * the GUI thread through run_on_gui_thread_and_wait, turning a closed queue or a vanished widget
 * into an error.
 */
#include "platform/qt/main_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "platform/qt/gui_thread.h"
#include "platform/qt/launcher_page.h"
#include "platform/qt/web_scheme.h"

namespace kelmor::qt {

// The hints give a title bar with system menu, minimize and close buttons but no maximize button,
// which fits the fixed size.
MainWindowWidget::MainWindowWidget(PageBridge* bridge, WindowEventListener listener, MainWindow& operations)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      listener_(std::move(listener)),
      operations_(operations) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QString::fromUtf8(kMainWindowTitle));
    setFixedSize(kMainWindowWidth, kMainWindowHeight);
    setAcceptDrops(true);

    view_ = new QWebEngineView(this);
    page_ = new LauncherPage(bridge, view_);
    view_->setPage(page_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->setUrl(page_start_url());
}

// A fresh event is made per request; the window stays open only if the listener calls
// prevent_close, and with no listener every close is accepted.
void MainWindowWidget::closeEvent(QCloseEvent* event) {
    WindowEvent window_event(WindowEventKind::CloseRequested);
    if (listener_) listener_(operations_, window_event);
    if (window_event.close_prevented()) {
        event->ignore();
    } else {
        event->accept();
    }
}

void QtMainWindow::attach(MainWindowWidget* widget) { widget_ = widget; }
void QtMainWindow::detach() { widget_.clear(); }

Result<void> QtMainWindow::on_widget(const std::function<void(MainWindowWidget&)>& op) {
    bool found = false;
    // Capturing locals by reference holds up because this call waits until the job has run or been
    // discarded; found stays false when the guarded pointer was cleared by detach or by the
    // widget's destruction.
    const bool ran = run_on_gui_thread_and_wait([&] {
        if (!widget_) return;
        found = true;
        op(*widget_);
    });
    if (!ran) return fail("the window shell has stopped");
    if (!found) return fail("window main not found");
    return {};
}

Result<void> QtMainWindow::show() {
    return on_widget([](MainWindowWidget& w) { w.show(); });
}

Result<void> QtMainWindow::hide() {
    return on_widget([](MainWindowWidget& w) { w.hide(); });
}

Result<void> QtMainWindow::unminimize() {
    return on_widget([](MainWindowWidget& w) {
        // Clearing only the minimized bit keeps a maximized state, and showNormal runs only for a
        // visible window, so a hidden window is not shown.
        if (w.isMinimized()) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
        if (w.isVisible()) w.showNormal();
    });
}

Result<void> QtMainWindow::set_focus() {
    return on_widget([](MainWindowWidget& w) {
        w.raise();
        w.activateWindow();
    });
}

Result<void> QtMainWindow::set_title(const QString& title) {
    return on_widget([&title](MainWindowWidget& w) { w.setWindowTitle(title); });
}

}  // namespace kelmor::qt

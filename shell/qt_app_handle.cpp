/*
 * Implements the application handle on the Qt window shell. Work asked for from any thread is
 * posted to the GUI thread. Page events must pass the page-event flow's byte bound before they are
 * posted. Exit and restart fall back to ending the process at once when nothing can be posted any
 * more. The window, bridge, tray and guard are attached on the GUI thread after construction.
 * tear_down closes the event flow and clears the window flag before it releases the widgets.
 */
#include "shell/qt_app_handle.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>

#include "platform/os.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/page_bridge.h"
#include "platform/qt/single_instance_guard.h"
#include "platform/qt/tray_icon.h"

namespace kelmor::qt {
namespace {

// Flushes every C output stream first, since _Exit runs no atexit handlers or static destructors
// that would flush them.
[[noreturn]] void end_now(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// The successor gets this launch's arguments without the program name at index 0. Without a known
// executable path, no successor is started.
void start_successor() {
    auto exe = current_exe();
    if (!exe) return;
    std::vector<std::string> args;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) args.push_back(all[i].toStdString());
    // A successor that cannot be started leaves nothing running; the restart still ends here.
    (void)spawn_detached(exe->string(), args);
}

}  // namespace

QtAppHandle::QtAppHandle(ApplicationContext context, std::unique_ptr<Opener> opener, bool engine_state_managed)
    : context_(std::move(context)), opener_(std::move(opener)), engine_state_managed_(engine_state_managed) {}

QtAppHandle::~QtAppHandle() = default;

// The forwarder waits here while the page has the bound of events in hand, and so stops
// reading the engine's output; events that no page listens for are dropped at once.
void QtAppHandle::emit(const std::string& event, const Json& payload) {
    const std::string text = to_compact_json(payload);
    const std::size_t bytes = text.size();
    // On the GUI thread only the non-waiting admission is used, because waiting there would stall
    // the thread whose posted sends free the bound. Each admitted count is settled as sent or
    // dropped, by the posted task or, if posting fails, below.
    if (!(on_gui_thread() ? page_events_.admit_now(bytes) : page_events_.admit(bytes))) return;
    const QString name = QString::fromStdString(event);
    const QString payload_text = QString::fromStdString(text);
    const bool posted = post_to_gui_thread([this, name, payload_text, bytes] {
        // bridge_ is a QPointer, so a window destroyed between posting and running turns this
        // event into a drop instead of a send.
        if (bridge_ && page_events_.page_listening()) {
            bridge_->send_event(name, payload_text);
            page_events_.sent(bytes);
        } else {
            page_events_.dropped(bytes);
        }
    });
    if (!posted) page_events_.dropped(bytes);
}

void QtAppHandle::request_exit(int code) {
    if (!post_to_gui_thread([code] { QCoreApplication::exit(code); })) end_now(code);
}

void QtAppHandle::request_restart() {
    // The guard is released before the successor is spawned, so the successor can take the single
    // instance while this process is still ending.
    auto restart = [this] {
        hide_everything();
        release_single_instance();
        start_successor();
        QCoreApplication::exit(0);
    };
    if (on_gui_thread()) {
        restart();
    } else if (!post_to_gui_thread(restart)) {
        start_successor();
        end_now(0);
    }
}

void QtAppHandle::release_single_instance() {
    run_on_gui_thread_and_wait([this] {
        if (guard_) guard_->release();
    });
}

void QtAppHandle::reclaim_single_instance() {
    // A launcher that started in the moment the name was free stays the running instance.
    run_on_gui_thread_and_wait([this] {
        if (guard_) (void)guard_->reclaim();
    });
}

// window_exists_ is atomic because other threads may ask for the window. tear_down clears it
// before the window is detached.
MainWindow* QtAppHandle::main_window() { return window_exists_ ? &window_ : nullptr; }

EngineState* QtAppHandle::engine_state() { return engine_state_managed_ ? &engine_state_ : nullptr; }

std::optional<QIcon> QtAppHandle::default_window_icon() const {
    QPixmap pixmap;
    // An empty icon and bytes that do not decode as an image both give none.
    if (context_.default_window_icon_png.isEmpty() || !pixmap.loadFromData(context_.default_window_icon_png))
        return std::nullopt;
    return QIcon(pixmap);
}

void QtAppHandle::set_tray_icon(std::unique_ptr<TrayIcon> tray) { tray_ = std::move(tray); }

void QtAppHandle::attach_window(std::unique_ptr<MainWindowWidget> window, PageBridge* bridge) {
    window_widget_ = std::move(window);
    bridge_ = bridge;
    if (bridge_) bridge_->report_events_to(&page_events_);
    window_.attach(window_widget_.get());
    window_exists_ = true;
}

void QtAppHandle::set_single_instance_guard(SingleInstanceGuard* guard) { guard_ = guard; }

void QtAppHandle::hide_everything() {
    if (tray_) tray_->icon().hide();
    if (window_widget_) window_widget_->hide();
}

void QtAppHandle::tear_down() {
    page_events_.close();
    window_exists_ = false;
    window_.detach();
    tray_.reset();
    window_widget_.reset();
}

}  // namespace kelmor::qt

#pragma once
// The running application as the subsystems see it, on the Qt window shell. It owns what the
// application holds for its whole run: the engine's state, the installation gate of its
// self-update, the task runtime, the window, the tray icon and the single-instance guard.
#include <QIcon>
#include <QPointer>
#include <atomic>
#include <memory>
#include <optional>

#include "app/app_handle.h"
#include "engine/engine_state.h"
#include "platform/folder_picker.h"
#include "platform/opener.h"
#include "platform/qt/main_window.h"
#include "platform/qt/page_event_flow.h"
#include "platform/qt/qt_folder_picker.h"
#include "platform/task_runtime.h"
#include "update/installation_gate.h"

namespace kelmor::qt {

class PageBridge;
class SingleInstanceGuard;
class TrayIcon;

// What the application is built from, fixed at build time.
struct ApplicationContext {
    Settings settings;
    std::span<const std::byte> embedded_engine;
    QByteArray default_window_icon_png;  // empty when the build carries no icon
};

class QtAppHandle : public AppHandle {
public:
    QtAppHandle(ApplicationContext context, std::unique_ptr<Opener> opener, bool engine_state_managed);
    ~QtAppHandle() override;

    void emit(const std::string& event, const Json& payload) override;
    void request_exit(int code) override;
    void request_restart() override;
    void release_single_instance() override;
    void reclaim_single_instance() override;

    MainWindow* main_window() override;
    EngineState* engine_state() override;
    InstallationGate& installation_gate() override { return installation_gate_; }
    TaskRuntime& tasks() override { return tasks_; }
    Opener& opener() override { return *opener_; }
    FolderPicker& folder_picker() override { return folder_picker_; }
    const Settings& settings() const override { return context_.settings; }
    std::span<const std::byte> embedded_engine() const override { return context_.embedded_engine; }

    // The Qt side, used on the GUI thread.
    std::optional<QIcon> default_window_icon() const;
    void set_tray_icon(std::unique_ptr<TrayIcon> tray);
    void attach_window(std::unique_ptr<MainWindowWidget> window, PageBridge* bridge);
    void set_single_instance_guard(SingleInstanceGuard* guard);
    QtMainWindow& window_operations() { return window_; }
    // Removes the tray icon and the window (after the event loop has ended); a forwarder
    // waiting for the page goes on, dropping its events.
    void tear_down();
    PageEventFlow& page_events() { return page_events_; }

private:
    void hide_everything();

    ApplicationContext context_;
    std::unique_ptr<Opener> opener_;
    bool engine_state_managed_;
    EngineState engine_state_;
    InstallationGate installation_gate_;
    TaskRuntime tasks_;
    QtFolderPicker folder_picker_;
    QtMainWindow window_;
    std::atomic<bool> window_exists_{false};
    PageEventFlow page_events_;

    // GUI thread only.
    std::unique_ptr<MainWindowWidget> window_widget_;
    QPointer<PageBridge> bridge_;
    std::unique_ptr<TrayIcon> tray_;
    SingleInstanceGuard* guard_ = nullptr;
};

}  // namespace kelmor::qt

#include "shell/tray_handlers.h"

#include "engine/engine_commands.h"

namespace kelmor {
namespace {

// Window operations may fail (no window, a refused request); the user can simply try again,
// so every failure is dropped.
void show_and_focus(AppHandle& app) {
    if (MainWindow* window = app.main_window()) {
        (void)window->show();
        (void)window->set_focus();
    }
}

// The engine is only told to quit: it is neither waited for nor stopped, and whatever the
// send answers (no engine, a broken lock, a dead pipe) the launcher goes on ending.
void tell_engine_to_quit(AppHandle& app) {
    if (EngineState* state = app.engine_state()) {
        Json message = Json::object();
        message["cmd"] = "quit";
        (void)send_to_engine(*state, std::move(message));
    }
}

}  // namespace

void handle_tray_menu_event(const AppHandlePtr& app, const std::string& id) {
    if (!app) return;
    if (id == "show") {
        show_and_focus(*app);
    } else if (id == "quit") {
        tell_engine_to_quit(*app);
        app->request_exit(0);
    } else if (id == "restart") {
        tell_engine_to_quit(*app);
        app->request_restart();
    }
}

void handle_tray_icon_event(const AppHandlePtr& app, TrayIconEventKind kind) {
    if (app && kind == TrayIconEventKind::DoubleClick) show_and_focus(*app);
}

void on_second_instance(const AppHandlePtr& app, const std::vector<std::string>&, const std::string&) {
    if (!app) return;
    if (MainWindow* window = app->main_window()) {
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
    }
}

}  // namespace kelmor

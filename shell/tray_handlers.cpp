#include "shell/tray_handlers.h"

#include <functional>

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
// send answers (no engine, a broken lock, a dead pipe, an engine that stopped reading) the
// launcher goes on ending. The line is queued and `then` follows once it is written or the
// send failed, within the engine's write bound, so the window and the tray stay live even
// while an engine that does not read holds the line back.
void tell_engine_to_quit_then(const AppHandlePtr& app, std::function<void(AppHandle&)> then) {
    EngineState* state = app->engine_state();
    if (state == nullptr) {
        then(*app);
        return;
    }
    Json message = Json::object();
    message["cmd"] = "quit";
    send_to_engine(*state, std::move(message), [app, then = std::move(then)](Result<void>) { then(*app); });
}

}  // namespace

void handle_tray_menu_event(const AppHandlePtr& app, const std::string& id) {
    if (!app) return;
    if (id == "show") {
        show_and_focus(*app);
    } else if (id == "quit") {
        tell_engine_to_quit_then(app, [](AppHandle& ending) { ending.request_exit(0); });
    } else if (id == "restart") {
        tell_engine_to_quit_then(app, [](AppHandle& ending) { ending.request_restart(); });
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

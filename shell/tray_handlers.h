#pragma once
// What the user reaches outside the page: the tray menu, the tray icon and a second launch.
// All three run on the main thread, delivered by the event loop.
#include <string>
#include <vector>

#include "app/app_handle.h"

namespace kelmor {

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

// `show`, `restart` and `quit`, matched exactly; any other id does nothing. `quit` and
// `restart` queue the engine's "quit" line and return; the exit or restart is asked for once
// that line is written or its send failed (from the engine's writer thread).
void handle_tray_menu_event(const AppHandlePtr& app, const std::string& id);

// Only a double click acts (whatever the button): the window is shown and focused.
void handle_tray_icon_event(const AppHandlePtr& app, TrayIconEventKind kind);

// The single-instance guard's callback: brings the window forward. The second process's
// arguments and working directory are not used.
void on_second_instance(const AppHandlePtr& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace kelmor

#pragma once
// The launcher's start: the one-time move, the application assembly and its setup hooks.
#include <memory>

#include "app/app_handle.h"
#include "app/settings.h"
#include "platform/qt/main_window.h"
#include "shell/qt_app_handle.h"

namespace kelmor {

// The build settings of this executable (generated per executable at configure time).
Settings build_settings();

// The process's main function; returns the exit code of run.
int launcher_main(int argc, char** argv);

// Relocation, assembly, event loop. Does not return: the process ends with the loop's code.
[[noreturn]] void run(int argc, char** argv);

// The setup hook, before the window: update leftovers; the engine's extraction and start, queued.
Result<void> setup_app(const std::shared_ptr<qt::QtAppHandle>& app);

// Once the page has loaded: the tray icon with its menu.
Result<void> show_tray_icon(const std::shared_ptr<qt::QtAppHandle>& app);

// The window-event listener: a close request is vetoed and the window hidden.
void hide_on_close(MainWindow& window, qt::WindowEvent& event);

}  // namespace kelmor

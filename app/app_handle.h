#pragma once
// What the plain-C++ subsystems (engine/, signin/, update/, the shell's commands) need of the
// running application. The application assembly implements it on the Qt window shell
// (shell/qt_app_handle.h) and owns the engine's state there; tests use a fake. Nothing here
// reaches Qt: the window, the opener and the folder picker are the platform's plain interfaces.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "app/settings.h"
#include "platform/json.h"
#include "platform/main_window.h"
#include "platform/result.h"

namespace kelmor {

// Only named here: the engine's state belongs to engine/, which this layer lies below; the
// assembly owns it and engine/ and shell/ use it through this handle.
class EngineState;
class InstallationGate;  // update/ owns its meaning, the assembly its one instance
class TaskRuntime;
class Opener;
class FolderPicker;

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Emits a named event with a JSON payload to the page of every window. May be called from
    // any thread; delivery failures are swallowed.
    virtual void emit(const std::string& event, const Json& payload) = 0;
    // Asks the event loop to end the application with this exit code (any thread).
    virtual void request_exit(int code) = 0;
    // Cleans up, starts the same executable with the same arguments, ends with code 0.
    virtual void request_restart() = 0;
    // Gives up the single-instance guard so that a successor started now does not hand over
    // to this ending process (used before an update starts the new launcher).
    virtual void release_single_instance() = 0;
    // Takes the guard back after release_single_instance() when the successor could not be
    // started and this launcher goes on running, so that a later launch hands over to it.
    virtual void reclaim_single_instance() = 0;

    virtual MainWindow* main_window() = 0;        // nullptr when no window labelled `main`
    virtual EngineState* engine_state() = 0;      // nullptr when the state is not managed
    // Which self-updates this process may still install; one for the life of the process.
    virtual InstallationGate& installation_gate() = 0;
    virtual TaskRuntime& tasks() = 0;
    virtual Opener& opener() = 0;
    virtual FolderPicker& folder_picker() = 0;
    virtual const Settings& settings() const = 0;
    // The engine program carried inside the executable.
    virtual std::span<const std::byte> embedded_engine() const = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace kelmor

#pragma once
// Assembles and runs the launcher on the Qt window shell: the single-instance guard, the
// managed state, the setup hooks, the window-event listener and the command handler; then the
// window `main` and the event loop.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/qt/main_window.h"
#include "shell/qt_app_handle.h"

namespace kelmor::qt {

using SecondInstanceHandler =
    std::function<void(const AppHandlePtr& app, const std::vector<std::string>& args, const std::string& cwd)>;
using SetupHook = std::function<Result<void>(const std::shared_ptr<QtAppHandle>& app)>;
using InvokeHandler = std::function<bool(const AppHandlePtr& app, std::string name, std::variant<Json, std::string> args,
                                         std::function<void(Result<Json>)> respond)>;

using TerminationHandler = std::function<void(const AppHandlePtr& app)>;

inline constexpr std::size_t kContextThreadStackBytes = 8u << 20;

// The build's configuration, the page's files and the default window icon. Fails when the
// page's index.html is not compiled in.
Result<ApplicationContext> create_application_context(Settings settings, std::span<const std::byte> embedded_engine);

// Runs job on a new thread with the given stack size and waits for it to end.
Result<void> run_on_thread_with_stack(const std::function<void()>& job, std::size_t stack_bytes);

// Writes what failed to standard error and ends the process with exit code 101.
[[noreturn]] void end_failed_start(const std::string& what);

class ApplicationBuilder {
public:
    ApplicationBuilder& single_instance(SecondInstanceHandler on_second_instance);
    ApplicationBuilder& manage_engine_state();
    // Runs on the GUI thread before the window is built; a failure ends the start.
    ApplicationBuilder& setup(SetupHook hook);
    // Runs on the GUI thread once, when the page's first load has ended (loaded or failed) or
    // its process ended before: for what the window's first paint does not need.
    ApplicationBuilder& after_page_load(SetupHook hook);
    ApplicationBuilder& on_window_event(WindowEventListener listener);
    ApplicationBuilder& invoke_handler(InvokeHandler handler);
    // Called once on the GUI thread for the first of SIGTERM, SIGINT and SIGHUP, whenever it
    // came (main takes them first, platform/termination_signals.h), once the setup hook has run
    // and the event loop turns. One that came before the application object was built ends
    // the start with 0 at once: nothing has begun then that would have to be told.
    ApplicationBuilder& on_termination_signal(TerminationHandler handler);

    // Builds the application (a second launch hands over here and gets 0) and runs the event
    // loop; the exit code it ended with. Qt is given only argv[0]; the other arguments are what
    // a second launch hands over. Failed starts (no display among them) end the process with
    // 101. The opener serves the application handle's opener().
    int run(ApplicationContext context, std::unique_ptr<Opener> opener, int argc, char** argv);

private:
    SecondInstanceHandler on_second_instance_;
    bool guard_enabled_ = false;
    bool engine_state_managed_ = false;
    SetupHook setup_;
    SetupHook after_page_load_;
    WindowEventListener window_listener_;
    InvokeHandler invoke_;
    TerminationHandler on_termination_signal_;
};

}  // namespace kelmor::qt

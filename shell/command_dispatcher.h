#pragma once
// The one entry the window shell's bridge calls for every command the page invokes.
#include <functional>
#include <string>
#include <variant>

#include "app/app_handle.h"
#include "platform/json.h"
#include "platform/result.h"

namespace kelmor {

// One call from the page. `args` is the parsed argument object, or the raw text when the page
// sent something that is not JSON (then every keyed argument of the command is rejected).
// `respond` is called exactly once for a recognised command, possibly from another thread.
struct InvokeCall {
    std::string name;
    std::variant<Json, std::string> args;
    std::function<void(Result<Json>)> respond;
};

// Returns false, without calling `respond`, when `name` is not one of the launcher's commands.
// Returns true otherwise: synchronous commands have answered before it returns, the five
// engine commands answer from the engine's writer thread once their line is written (or the
// send failed), the others later from a task on app->tasks() (a browser sign-in from the one
// that follows its wait for the browser).
bool command_dispatcher(const AppHandlePtr& app, InvokeCall call);

}  // namespace kelmor

#pragma once
// The task that turns the engine's standard output into events for the page.
#include <memory>
#include <optional>
#include <string_view>

#include "app/app_handle.h"
#include "platform/child_process.h"

namespace kelmor {

// The page event for an engine event name (`evt`), matched exactly; nullopt for names the
// launcher does not forward ("kill" among them).
std::optional<std::string_view> page_event_for(std::string_view evt);

// Handles one standard-output chunk: valid UTF-8 as a whole or dropped; each line that holds
// exactly one JSON object with a known `evt` is emitted, "kill" asks for exit code 0.
void forward_engine_output(AppHandle& app, std::string_view chunk);

// Runs until the engine's event channel closes. Standard error, errors and the termination
// are discarded. (The receiver is shared only so that the task runtime, which takes copyable
// jobs, can carry it; the task is its one user.)
void forward_engine_events(AppHandlePtr app, std::shared_ptr<ChildEventReceiver> receiver);

}  // namespace kelmor

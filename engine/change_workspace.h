#pragma once
// The change_workspace command: a new work folder for the engine, picked by the user.
#include <optional>
#include <string>

#include "engine/engine_state.h"
#include "platform/folder_picker.h"
#include "platform/result.h"

namespace kelmor {

// Lets the user pick the engine's work folder and sends it as "setRoot". Answers the chosen
// path, or nullopt when the dialog was cancelled.
Result<std::optional<std::string>> change_workspace(EngineState& state, FolderPicker& picker);

}  // namespace kelmor

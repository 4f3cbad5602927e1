/*
 * Asks the folder picker for a work folder and sends it to the engine as a setRoot line, blocking
 * until the write's outcome is known.
 */
#include "engine/change_workspace.h"

#include "engine/engine_commands.h"
#include "platform/json.h"
#include "platform/text.h"

namespace kelmor {

inline constexpr const char* kWorkspaceDialogTitle = "작업 폴더(KELMOR 루트) 선택";

Result<std::optional<std::string>> change_workspace(EngineState& state, FolderPicker& picker) {
    const auto chosen = picker.pick_folder(kWorkspaceDialogTitle);
    // Cancelling is no failure: nothing is sent and the caller gets an empty optional.
    if (!chosen) return std::nullopt;
    // The same converted text goes to the engine and back to the caller.
    std::string path = lossy_utf8(*chosen);
    Json message = Json::object();
    message["cmd"] = "setRoot";
    message["path"] = path;
    if (auto sent = send_to_engine(state, std::move(message)); !sent) return fail(sent.error());
    return std::optional<std::string>(std::move(path));
}

}  // namespace kelmor

#pragma once
// The native folder-picker dialog.
#include <optional>
#include <string>

namespace kelmor {

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // Shows the dialog (no owner window, the system's starting folder) and blocks the calling
    // task thread until the user chose a folder (its path) or cancelled (nullopt). Never called
    // on the GUI thread.
    virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
};

}  // namespace kelmor

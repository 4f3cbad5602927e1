#pragma once
// The folder dialog behind the change_workspace command, on Qt's native dialog.
#include "platform/folder_picker.h"

namespace kelmor::qt {

// The folder dialog runs on the GUI thread; a task thread that asks waits for the user.
class QtFolderPicker : public FolderPicker {
public:
    std::optional<std::string> pick_folder(const std::string& title) override;
};

}  // namespace kelmor::qt

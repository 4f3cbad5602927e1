#include "platform/qt/qt_folder_picker.h"

#include <QFileDialog>

#include "platform/qt/gui_thread.h"

namespace kelmor::qt {

std::optional<std::string> QtFolderPicker::pick_folder(const std::string& title) {
    std::optional<std::string> chosen;
    // On the GUI thread the dialog runs its own event loop right here; elsewhere the caller
    // waits for the GUI thread to run it.
    run_on_gui_thread_and_wait([&] {
        const QString folder = QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(title));
        if (!folder.isEmpty()) chosen = folder.toStdString();
    });
    return chosen;
}

}  // namespace kelmor::qt

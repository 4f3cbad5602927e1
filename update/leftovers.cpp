#include "update/leftovers.h"

#include <system_error>

#include "platform/os.h"

namespace kelmor {

bool is_update_leftover_name(std::string_view name) {
    return (name.starts_with(kOldCopyPrefix) || name.starts_with(kUpdateFilePrefix)) && name.ends_with(kLeftoverSuffix);
}

void cleanup_update_leftovers_in(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return;
        const auto& path = entries->path();
        if (!is_update_leftover_name(lossy_path_text(path.filename()))) continue;
        // Only files go: removing a folder that carries such a name is refused like any other
        // failure here (remove() would take an empty folder, so ask for the kind first).
        std::error_code ignored;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) continue;
        std::filesystem::remove(path, ignored);
    }
}

void cleanup_update_leftovers() {
    const auto exe = current_exe();
    if (!exe || !exe->has_parent_path()) return;
    cleanup_update_leftovers_in(exe->parent_path());
}

}  // namespace kelmor

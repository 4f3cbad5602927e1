#pragma once
// Operating-system services used across the launcher.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/result.h"

namespace kelmor {

// The per-user local application-data folder: LOCALAPPDATA itself; on Linux, when it is not
// set or empty, $XDG_DATA_HOME, else $HOME/.local/share. nullopt when none is set or the value
// is not valid UTF-8.
std::optional<std::string> local_app_data();

// Full path of the executable this process was started from (links resolved), as it was at
// the first call: the launcher asks at its start. A file deleted or replaced since then does
// not change it, so a restart or an update starts what stands at that path.
Result<std::filesystem::path> current_exe();

int current_pid();

// Names the calling thread, so that `top -H`, `ps -L` and a debugger tell the launcher's own
// threads apart from Qt's and the web engine's (all of them show in /proc/self/task/*/comm).
// The kernel keeps 15 bytes of a name; a longer one is cut there.
void name_this_thread(std::string_view name);

// True when a process with this id exists (also one of another user's).
bool process_exists(int pid);

// "{message} (os error {code})" for an operating-system error.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

// A path as text with invalid UTF-8 replaced by U+FFFD.
std::string lossy_path_text(const std::filesystem::path& path);

// Starts a program without waiting for it (start_process: environment, working directory and
// standard streams inherited, nothing else); the reaper collects its exit status.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Writes a whole file (create or truncate); executable files get mode 0755, others 0644.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes, bool executable = false);

}  // namespace kelmor

#include "platform/os.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/text.h"

extern char** environ;

namespace kelmor {

std::optional<std::string> local_app_data() {
    auto valid = [](const char* value) -> std::optional<std::string> {
        if (value == nullptr) return std::nullopt;
        std::string text(value);
        if (!is_valid_utf8(text)) return std::nullopt;
        return text;
    };
    if (const char* v = std::getenv("LOCALAPPDATA")) return valid(v);
    if (const char* v = std::getenv("XDG_DATA_HOME"); v != nullptr && *v != '\0') return valid(v);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        auto text = valid(home);
        if (!text) return std::nullopt;
        return *text + "/.local/share";
    }
    return std::nullopt;
}

Result<std::filesystem::path> current_exe() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(os_error_text(error));
    return path;
}

int current_pid() { return static_cast<int>(::getpid()); }

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the message, possibly not in buffer.
    const char* message = ::strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

std::string lossy_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Only the standard streams pass on: descriptors that the web engine opened without
    // close-on-exec (its DevTools listening socket among them) would otherwise stay held by the
    // started program, so a successor launcher could not bind that address itself.
    posix_spawn_file_actions_t actions;
    if (const int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return fail(os_error_text(rc));
    int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(os_error_text(rc));
    // Nobody waits for the program; collect its status so it does not linger as a zombie
    // while this process lives on.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes, bool executable) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
    if (fd < 0) return fail(os_error_text(errno));
    // An existing file keeps its mode through O_CREAT, and the umask may take bits away; a
    // program written here must be startable.
    if (executable && ::fchmod(fd, 0755) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(os_error_text(code));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return fail(os_error_text(code));
        }
        if (n == 0) {
            ::close(fd);
            return fail("failed to write whole buffer");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace kelmor

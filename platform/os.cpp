#include "platform/os.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/process_start.h"
#include "platform/text.h"

namespace kelmor {

std::optional<std::string> local_app_data() {
    auto valid = [](const char* value) -> std::optional<std::string> {
        if (value == nullptr) return std::nullopt;
        std::string text(value);
        if (!is_valid_utf8(text)) return std::nullopt;
        return text;
    };
    // An empty value names no folder (it would resolve against the working folder), so it
    // counts as not set.
    if (const char* v = std::getenv("LOCALAPPDATA"); v != nullptr && *v != '\0') return valid(v);
    if (const char* v = std::getenv("XDG_DATA_HOME"); v != nullptr && *v != '\0') return valid(v);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        auto text = valid(home);
        if (!text) return std::nullopt;
        return *text + "/.local/share";
    }
    return std::nullopt;
}

namespace {

// The path /proc/self/exe names. Linux lets a running program's file be deleted or replaced;
// the kernel then appends " (deleted)" to the name it gives. The suffix goes only when the
// named path really is not the running image: a program whose file name ends that way keeps
// its name.
Result<std::filesystem::path> read_current_exe() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(os_error_text(error));
    constexpr std::string_view kDeletedSuffix = " (deleted)";
    const std::string& text = path.native();
    if (!text.ends_with(kDeletedSuffix)) return path;
    struct stat image {};
    struct stat named {};
    if (::stat("/proc/self/exe", &image) == 0 && ::stat(text.c_str(), &named) == 0 && image.st_dev == named.st_dev &&
        image.st_ino == named.st_ino) {
        return path;
    }
    return std::filesystem::path(text.substr(0, text.size() - kDeletedSuffix.size()));
}

}  // namespace

Result<std::filesystem::path> current_exe() {
    // Taken once, at the start (the move out of the old folder asks first): a restart or an
    // update later starts whatever stands at that path then, even after the running file was
    // replaced or renamed aside.
    static const Result<std::filesystem::path> started_from = read_current_exe();
    return started_from;
}

int current_pid() { return static_cast<int>(::getpid()); }

void name_this_thread(std::string_view name) {
    // The kernel refuses a name longer than its 15 bytes whole, so it is cut here instead.
    constexpr std::size_t kThreadNameBytes = 15;
    char text[kThreadNameBytes + 1] = {};
    name.copy(text, kThreadNameBytes);
    (void)::pthread_setname_np(::pthread_self(), text);
}

bool process_exists(int pid) {
    if (pid <= 0) return false;
    // Signal 0 is only the permission check; EPERM still means the process is there.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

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
    // Nobody waits for the program; the reaper collects its status.
    auto started = start_process(ProcessStart{.program = program, .args = args});
    if (!started) return fail(started.error());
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

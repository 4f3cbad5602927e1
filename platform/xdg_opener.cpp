#include "platform/xdg_opener.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/os.h"

extern char** environ;

namespace kelmor {
namespace {

// xdg-open reads a leading "-" as one of its options; "./" in front names the same relative
// path, so a folder called "--help" opens instead of changing what the tool does.
std::string as_operand(const std::string& url_or_path) {
    if (!url_or_path.empty() && url_or_path.front() == '-') return "./" + url_or_path;
    return url_or_path;
}

// Nobody waits for a handler that keeps running; collect its status so it does not linger.
void reap_in_background(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

Result<void> outcome_of(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        return fail("xdg-open failed with exit status " + std::to_string(WEXITSTATUS(status)));
    }
    if (WIFSIGNALED(status)) return fail("xdg-open was ended by signal " + std::to_string(WTERMSIG(status)));
    return {};
}

}  // namespace

XdgOpener::XdgOpener(std::chrono::milliseconds settle_time) : settle_time_(settle_time) {}

Result<void> XdgOpener::open(const std::string& url_or_path) {
    std::string program = "xdg-open";
    std::string operand = as_operand(url_or_path);
    char* argv[] = {program.data(), operand.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return fail(os_error_text(rc));

    const auto deadline = std::chrono::steady_clock::now() + settle_time_;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return outcome_of(status);
        // Someone else collected it (SIGCHLD ignored): nothing more can be learnt.
        if (done < 0 && errno != EINTR) return {};
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reap_in_background(pid);
    return {};
}

}  // namespace kelmor

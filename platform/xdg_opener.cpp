#include "platform/xdg_opener.h"

#include <sys/wait.h>

#include "platform/process_start.h"

namespace kelmor {
namespace {

// xdg-open reads a leading "-" as one of its options; "./" in front names the same relative
// path, so a folder called "--help" opens instead of changing what the tool does.
std::string as_operand(const std::string& url_or_path) {
    if (!url_or_path.empty() && url_or_path.front() == '-') return "./" + url_or_path;
    return url_or_path;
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
    auto started = start_process(ProcessStart{.program = "xdg-open", .args = {as_operand(url_or_path)}, .search_path = true});
    if (!started) return fail(started.error());
    // Still running after the settle time: a handler in the foreground, taken as started; the
    // reaper collects it whenever it ends.
    const std::optional<ProcessEnd> end = (*started)->wait_for(settle_time_);
    if (!end || !end->wait_status) return {};
    return outcome_of(*end->wait_status);
}

}  // namespace kelmor

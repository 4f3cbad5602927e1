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

Result<void> XdgOpener::open(const std::string& url_or_path) { return open_watching(url_or_path, {}); }

Result<void> XdgOpener::open_watching(const std::string& url_or_path, LateFailure late_failure) {
    auto started = start_process(ProcessStart{.program = "xdg-open", .args = {as_operand(url_or_path)}, .search_path = true});
    if (!started) return fail(started.error());
    const std::optional<ProcessEnd> end = (*started)->wait_for(settle_time_);
    if (end) {
        if (!end->wait_status) return {};
        return outcome_of(*end->wait_status);
    }
    // Still running after the settle time: a handler in the foreground, taken as started; the
    // reaper collects it whenever it ends, and a failure then is told to whoever asked.
    if (late_failure) {
        (*started)->when_ended([late_failure = std::move(late_failure)](const ProcessEnd& late) {
            if (!late.wait_status) return;
            if (auto outcome = outcome_of(*late.wait_status); !outcome) late_failure(outcome.error());
        });
    }
    return {};
}

}  // namespace kelmor

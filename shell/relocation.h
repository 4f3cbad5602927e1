#pragma once
// The one-time move of the launcher out of the old per-user folder "pellicor" into the
// application root "KELMOR", before anything else of the launcher exists.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kelmor {

// Everything the move takes from the running process, so that it can run on given folders.
struct RelocationInputs {
    std::optional<std::string> local_app_data;  // nullopt: not set or not valid UTF-8
    Result<std::filesystem::path> exe;          // the running executable
    int pid = 0;
    // Starts the program without arguments and without waiting for it.
    std::function<Result<void>(const std::filesystem::path& program)> start;
    // Ends the process with the code; expected not to return.
    std::function<void(int code)> exit;
    // True once the launcher has been told to end (a termination signal); none: never.
    std::function<bool()> told_to_end;
};

// Either returns (start-up goes on from where the launcher runs) or, once the copy in the
// application root was started, calls inputs.exit(0). Every failure is silent. The folders are
// compared with their links resolved; a copy in the application root that a program runs from
// is never replaced. A launcher told to end while it moves finishes the move (or removes its
// temporary copy as on any failure) and then calls inputs.exit(0) without starting the copy:
// a session that is ending wants no new launcher.
void relocate_from_old_root(const RelocationInputs& inputs);

// The move for this process: LOCALAPPDATA as local_app_data() resolves it, /proc/self/exe,
// the copy started detached, std::_Exit(0) after the start, and the termination signals.
void relocate_from_old_root();

// A folder path as comparable text: lossy text, lower-cased, every trailing backslash removed.
std::string normalize_dir(const std::filesystem::path& dir);

// True exactly when the file's metadata (links followed) can be read and its length is size.
bool has_expected_size(const std::filesystem::path& path, std::uint64_t size);

// Text in double quotes with only the quote, backslash, line feed, carriage return and tab
// escaped; everything else stays as its UTF-8 bytes.
std::string json_string_literal(std::string_view text);

}  // namespace kelmor

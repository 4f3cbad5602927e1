#pragma once
// Puts a checked new launcher in place of the running one, starts it and ends this process.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/result.h"

namespace kelmor {

// What the swap needs of the running process and the system; tests point it at a temporary
// launcher folder and keep their own process alive.
struct SwapEnvironment {
    std::function<Result<std::filesystem::path>()> current_exe;
    std::function<int()> pid;
    // Renames with replacement of an existing target.
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    // Runs right after the update file was written (a test stands in for a virus scanner here).
    std::function<void(const std::filesystem::path& update_file)> after_update_written;
    // Runs just before the new launcher starts (the launcher gives up its single-instance guard).
    std::function<void()> before_start;
    // Runs when the new launcher could not be started: this launcher goes on running and takes
    // its single-instance guard back.
    std::function<void()> after_failed_start;
    // Starts the program with no arguments without waiting for it.
    std::function<Result<void>(const std::filesystem::path& program)> start;
    // Ends the process at once.
    std::function<void(int code)> exit_process;

    // The running launcher's own.
    static SwapEnvironment of_this_process();
};

std::string restart_failed_error(const std::string& start_error);

struct SwapFailure {
    std::string text;
    // Set when the previous executable is left only under this old-copy name: the new launcher
    // was put in place but could not be started, or it could not be placed and moving the
    // previous one back failed too. Empty when the previous executable is at the launcher path.
    std::filesystem::path previous_only_at;
};

// Returns only with a failure when run with the process's own environment: after a successful
// start the process has ended. (With a test's exit_process that returns, the success is
// returned.)
std::expected<void, SwapFailure> swap_executable(std::string bytes, const SwapEnvironment& env);

}  // namespace kelmor

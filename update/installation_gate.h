#pragma once
// Which installations this process may still run. One installation at a time: two would write
// and rename the same pid-named files and both stop the engine. And none at all once a swap
// has failed with the previous executable left only under the old-copy name (its successor
// could not be started, or the new file could not be placed and the rollback failed): the next
// swap would begin by deleting that copy, and then move the file at the launcher path (the
// new one, which does not start) into its place. A later start of the launcher begins with a
// fresh gate. The running application owns one; a test makes its own.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/result.h"

namespace kelmor {

inline constexpr const char* kInstallationAlreadyRunning = "이미 업데이트를 설치하고 있습니다.";

// The answer to every installation after the gate was closed; `old_copy` is where the
// previous executable is kept.
std::string previous_executable_kept_error(const std::filesystem::path& old_copy);

class InstallationGate {
public:
    // Held for the length of one installation; leaving it opens the gate for the next one
    // unless close() was called meanwhile.
    class Pass {
    public:
        explicit Pass(InstallationGate& gate) : gate_(&gate) {}
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Pass& operator=(Pass&&) = delete;
        ~Pass();
        // This installation's swap left the previous executable only at `old_copy`: every later
        // installation of this process is refused.
        void close(const std::filesystem::path& old_copy);

    private:
        InstallationGate* gate_;
    };

    // A pass for one installation, or the text that refuses it at once.
    Result<Pass> enter();

private:
    std::mutex mutex_;
    bool running_ = false;
    std::optional<std::string> refusal_;
};

}  // namespace kelmor

#pragma once
// The files earlier updates leave beside the launcher executable, and their removal at start.
#include <filesystem>
#include <string_view>

namespace kelmor {

// Names an update leaves beside the launcher, with the running launcher's process id.
inline constexpr std::string_view kUpdateFilePrefix = "pellicor-update-";
inline constexpr std::string_view kOldCopyPrefix = "pellicor-old-";
inline constexpr std::string_view kLeftoverSuffix = ".exe";

// Deletes what earlier updates left beside the launcher executable. Never fails.
void cleanup_update_leftovers();

// The same sweep over a given folder.
void cleanup_update_leftovers_in(const std::filesystem::path& folder);

// Begins with kOldCopyPrefix or kUpdateFilePrefix and ends with kLeftoverSuffix, byte for byte.
bool is_update_leftover_name(std::string_view name);

}  // namespace kelmor

#pragma once
// Putting the embedded engine program on disk: once per content version, under a name that
// carries a tag of its content.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kelmor {

inline constexpr const char* kAppDataMissing = "LOCALAPPDATA 환경변수 없음";
inline constexpr const char* kExtractionFailed = "엔진 추출 실패";

// The first 4 bytes of the payload's SHA-256 digest as 8 lower-case hexadecimal digits.
std::string engine_tag(std::span<const std::byte> payload);

// $LOCALAPPDATA/KELMOR/engine (with the fallbacks of local_app_data()).
Result<std::filesystem::path> engine_dir();

std::string engine_file_name(const std::string& tag);
std::string engine_temporary_file_name(const std::string& tag, int pid);

using RenameFile = std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>;
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// True for a name of exactly the form of engine_temporary_file_name (any tag, any process id
// in plain decimal), and then gives that process id.
std::optional<int> temporary_file_owner(std::string_view name);

// Deletes the temporary engine files in dir whose process no longer runs: what a launcher
// left behind when it was ended during the write. Nothing else in dir is touched.
void remove_stale_temporary_files(const std::filesystem::path& dir);

// Makes sure the engine file for this payload is in engine_dir and answers its path: a file
// of the payload's length is reused unread; otherwise the payload is written to a temporary
// file (mode 0755) that is renamed into place, and when that rename fails an engine file that
// is there is used whatever its length. A temporary file whose write or rename failed is
// deleted, and so are those of earlier launchers that no longer run. The error is the text to
// log after "엔진 추출 실패: ".
Result<std::filesystem::path> extract_engine(std::span<const std::byte> payload, const std::string& tag, int pid,
                                             const RenameFile& rename = rename_file);

}  // namespace kelmor

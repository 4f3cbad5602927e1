#include "engine/engine_extraction.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/digest.h"
#include "platform/os.h"

namespace kelmor {
namespace {

// Length of whatever is at path, when its metadata can be read.
std::optional<std::uintmax_t> file_length(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(info.st_size);
}

Result<void> write_engine_file(const std::filesystem::path& path, std::span<const std::byte> payload) {
    const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
    return write_whole_file(path, bytes, /*executable=*/true);
}

}  // namespace

std::string engine_tag(std::span<const std::byte> payload) {
    const Sha256Digest digest = sha256(payload);
    std::string tag;
    append_hex_bytes(tag, std::span(digest).first(4));
    return tag;
}

Result<std::filesystem::path> engine_dir() {
    const auto root = local_app_data();
    if (!root) return fail(kAppDataMissing);
    return std::filesystem::path(*root) / "KELMOR" / "engine";
}

std::string engine_file_name(const std::string& tag) { return "pellicor-desk-" + tag + ".exe"; }

std::string engine_temporary_file_name(const std::string& tag, int pid) {
    return "pellicor-desk-" + tag + "." + std::to_string(pid) + ".tmp";
}

Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error) return fail(os_error_text(error));
    return {};
}

Result<std::filesystem::path> extract_engine(std::span<const std::byte> payload, const std::string& tag, int pid,
                                             const RenameFile& rename) {
    auto dir = engine_dir();
    if (!dir) return fail(dir.error());
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    if (error) return fail(os_error_text(error));

    const auto engine_file = *dir / engine_file_name(tag);
    if (file_length(engine_file) == payload.size()) return engine_file;

    const auto temporary = *dir / engine_temporary_file_name(tag, pid);
    if (auto written = write_engine_file(temporary, payload); !written) return fail(written.error());
    if (rename(temporary, engine_file)) return engine_file;

    std::filesystem::remove(temporary, error);
    // Typically the file is held by an engine that still runs: start that one instead.
    if (file_length(engine_file)) return engine_file;
    return fail(kExtractionFailed);
}

}  // namespace kelmor

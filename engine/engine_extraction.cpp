/*
 * Writes the embedded engine payload into a per-user folder, under a name built from a digest tag,
 * and reuses a file already there when its length matches. A new copy is written under a temporary
 * name that carries the writing process's id and is then renamed into place, so the final name
 * appears only once the write has finished. temporary_file_owner parses that id back out of the
 * name. This lets remove_stale_temporary_files delete leftovers whose process is gone, while the
 * files of launchers that still run are kept. The rename step is a parameter that defaults to
 * rename_file.
 */
#include "engine/engine_extraction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/digest.h"
#include "platform/os.h"
#include "platform/start_gate.h"

namespace kelmor {
namespace {

// Length of whatever is at path, when its metadata can be read.
std::optional<std::uintmax_t> file_length(const std::filesystem::path& path) {
    struct stat info {};
    // A missing or unreadable file gives nullopt, which never compares equal to a payload size.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(info.st_size);
}

constexpr std::string_view kEnginePrefix = "pellicor-desk-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTagLength = 8;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Only what this process wrote itself: unlink never takes a folder of that name away.
void delete_temporary(const std::filesystem::path& path) { (void)::unlink(path.c_str()); }

Result<void> write_engine_file(const std::filesystem::path& path, std::span<const std::byte> payload) {
    const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
    return write_whole_file(path, bytes, /*executable=*/true);
}

}  // namespace

std::string engine_tag(std::span<const std::byte> payload) {
    const Sha256Digest digest = sha256(payload);
    std::string tag;
    // Four digest bytes give the eight hex digits that kTagLength and the temporary-name parser
    // expect.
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

std::optional<int> temporary_file_owner(std::string_view name) {
    if (!name.starts_with(kEnginePrefix) || !name.ends_with(kTemporarySuffix)) return std::nullopt;
    name.remove_prefix(kEnginePrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    // What is left must be eight tag characters, a dot and at least one more character: for tag
    // "0a1b2c3d" and process id 4321 it is "0a1b2c3d.4321".
    if (name.size() < kTagLength + 2 || name[kTagLength] != '.') return std::nullopt;
    for (char c : name.substr(0, kTagLength)) {
        if (!is_lower_hex(c)) return std::nullopt;
    }
    const std::string_view digits = name.substr(kTagLength + 1);
    // The id as std::to_string writes it: digits only, no sign, no leading zero.
    if (digits.front() == '0') return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    int pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // from_chars also rejects an id too large for int, so such a name is counted as no process's
    // file.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return pid;
}

void remove_stale_temporary_files(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return;
    for (const auto& entry : entries) {
        const auto owner = temporary_file_owner(entry.path().filename().native());
        // Names that are not temporary engine files, and files whose writing process still runs,
        // are left in place.
        if (!owner || process_exists(*owner)) continue;
        delete_temporary(entry.path());
    }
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

    remove_stale_temporary_files(*dir);

    const auto engine_file = *dir / engine_file_name(tag);
    // A file of the same length is reused without being read, since the tag in its name ties it to
    // this content; a missing file or any other length leads to a fresh write.
    if (file_length(engine_file) == payload.size()) return engine_file;

    const auto temporary = *dir / engine_temporary_file_name(tag, pid);
    if (auto written = write_engine_file(temporary, payload); !written) {
        // A full disk or a size limit: a truncated program must not stay behind.
        delete_temporary(temporary);
        return fail(written.error());
    }
    pass_start_gate(StartPoint::Extraction);
    if (rename(temporary, engine_file)) return engine_file;

    delete_temporary(temporary);
    // Typically the file is held by an engine that still runs: start that one instead.
    if (file_length(engine_file)) return engine_file;
    return fail(kExtractionFailed);
}

}  // namespace kelmor

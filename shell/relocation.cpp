#include "shell/relocation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/os.h"
#include "platform/start_gate.h"
#include "platform/termination_signals.h"
#include "shell/unicode_lowercase.h"

namespace kelmor {
namespace {

namespace fs = std::filesystem;

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A folder as the kernel names the running executable's: every link and "." or ".." resolved,
// as far as the folders exist. LOCALAPPDATA may reach the old folder through a link (a home
// folder behind one) while the executable's path never does, so both sides of a comparison
// are taken in this form before normalize_dir.
fs::path resolved(const fs::path& dir) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(dir, error);
    return error ? dir : canonical;
}

bool same_folder(const fs::path& a, const fs::path& b) { return normalize_dir(resolved(a)) == normalize_dir(resolved(b)); }

// Linux lets the file of a running program be deleted and replaced, where the move expects
// both to fail; "text file busy" on opening it for writing is the sign that a program runs
// from it. Holding the file open for writing keeps anyone from starting it until the copy has
// taken its place.
class ReplaceableTarget {
public:
    explicit ReplaceableTarget(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {}
    ~ReplaceableTarget() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReplaceableTarget(const ReplaceableTarget&) = delete;
    ReplaceableTarget& operator=(const ReplaceableTarget&) = delete;

    // A running program's file stays, and so does one this user may not write (as a
    // read-only file is never replaced where the move comes from). Nothing there, a link (whose
    // replacement touches no program) or anything else is left to the rename to decide.
    bool may_be_replaced() const { return error_ != ETXTBSY && error_ != EACCES && error_ != EPERM && error_ != EROFS; }

private:
    int fd_;
    int error_;
};

// The record is formatted by hand: its keys stand in this order, not in the JSON writer's.
std::string relocation_record(const fs::path& old_root, const fs::path& exe, const fs::path& new_exe) {
    std::string record = "{\"oldRoot\":";
    record += json_string_literal(lossy_path_text(old_root));
    record += ",\"oldExe\":";
    record += json_string_literal(lossy_path_text(exe));
    record += ",\"newExe\":";
    record += json_string_literal(lossy_path_text(new_exe));
    record += '}';
    return record;
}

}  // namespace

std::string normalize_dir(const fs::path& dir) {
    std::string text = unicode_lowercase(lossy_path_text(dir));
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return text;
}

bool has_expected_size(const fs::path& path, std::uint64_t size) {
    std::error_code error;
    const auto length = fs::file_size(path, error);
    return !error && static_cast<std::uint64_t>(length) == size;
}

std::string json_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

void relocate_from_old_root(const RelocationInputs& inputs) {
    if (!inputs.local_app_data) return;
    // The value is taken unchanged; the platform's join puts a separator between the parts
    // unless the first already ends with one.
    const fs::path local(*inputs.local_app_data);
    const fs::path old_root = local / "pellicor";
    const fs::path app_root = local / "KELMOR";

    if (!inputs.exe) return;
    const fs::path& exe = *inputs.exe;
    if (!exe.has_relative_path()) return;  // the root itself has no parent
    const fs::path exe_dir = exe.parent_path();

    if (!same_folder(exe_dir, old_root)) return;
    if (same_folder(old_root, app_root)) return;

    const fs::path exe_name = exe.filename();
    if (exe_name.empty() || exe_name == "." || exe_name == "..") return;
    const fs::path new_exe = app_root / exe_name;

    std::error_code error;
    const std::uint64_t size = fs::file_size(exe, error);
    if (error) return;

    fs::create_directories(app_root, error);
    if (error || !fs::is_directory(app_root)) return;

    // Two launchers moving at once use different temporary files.
    const fs::path tmp = app_root / (lossy_path_text(exe_name) + ".reloc-" + std::to_string(inputs.pid) + ".tmp");
    remove_quietly(tmp);

    fs::copy_file(exe, tmp, fs::copy_options::overwrite_existing, error);
    if (error) {
        remove_quietly(tmp);
        return;
    }
    if (!has_expected_size(tmp, size)) {
        remove_quietly(tmp);
        return;
    }
    pass_start_gate(StartPoint::Relocation);

    {
        // A copy that runs (the launcher already started from the application root) is left
        // as it is: this launcher starts from the old folder and hands over to it.
        const ReplaceableTarget target(new_exe);
        if (!target.may_be_replaced()) {
            remove_quietly(tmp);
            return;
        }
        remove_quietly(new_exe);
        fs::rename(tmp, new_exe, error);
        if (error) {
            remove_quietly(tmp);
            return;
        }
    }
    if (!has_expected_size(new_exe, size)) return;

    // A failed write of the record does not stop the start of the copy.
    (void)write_whole_file(app_root / ".relocate.json", relocation_record(old_root, exe, new_exe));

    if (inputs.told_to_end && inputs.told_to_end()) {
        inputs.exit(0);
        return;
    }
    if (!inputs.start || !inputs.start(new_exe)) return;
    inputs.exit(0);
}

void relocate_from_old_root() {
    RelocationInputs inputs;
    inputs.local_app_data = local_app_data();
    inputs.exe = current_exe();
    inputs.pid = current_pid();
    inputs.start = [](const fs::path& program) { return spawn_detached(program.native(), {}); };
    // At once: nothing of the launcher has started that would need cleaning up.
    inputs.exit = [](int code) { std::_Exit(code); };
    inputs.told_to_end = termination_requested;
    relocate_from_old_root(inputs);
}

}  // namespace kelmor

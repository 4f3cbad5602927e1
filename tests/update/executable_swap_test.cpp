/*
 * Tests swap_executable in a real temporary launcher folder. The swap writes the new bytes to an
 * update file named with the pid, renames the running executable aside to an old-copy name and
 * renames the update file into its place. It then releases the guard, starts the successor and
 * exits. The fixture replaces the path, pid, guard, start and exit hooks with recorders, so tests
 * can check the order of events. Failures are injected through hooks (current_exe,
 * after_update_written, rename) or through obstacles placed in the folder. Each test checks which
 * files remain and what previous_only_at reports. Further tests make the update write fail for
 * real in a child process, then check the leftover-name rule and the sweep.
 */
#include "update/executable_swap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/json.h"

#include "tests/support/eventually.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"
#include "update/leftovers.h"

namespace kelmor {
namespace {

using testing::read_file;
using testing::TempFolder;

// update_file() and old_copy() embed this number, so the pid hook must return it for those names
// to match what the swap creates.
constexpr int kPid = 4242;

// A launcher folder in a temporary place with the running "launcher" in it; the swap's start
// is real (spawn_detached) and its exit recorded.
class ExecutableSwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Seeds the running launcher with known bytes, so each test can tell whether it ended up
        // in place, under the old-copy name, or gone.
        std::ofstream(exe_, std::ios::binary) << "previous launcher";
        // Starting from the real environment keeps rename, permission setting and the real start;
        // only the hooks assigned below are replaced.
        env_ = SwapEnvironment::of_this_process();
        env_.current_exe = [this] { return Result<std::filesystem::path>(exe_); };
        env_.pid = [] { return kPid; };
        env_.before_start = [this] { events_.push_back("release"); };
        env_.after_failed_start = [this] { events_.push_back("reclaim"); };
        // The real start is captured before being replaced. The wrapper records the event and then
        // really starts the program, so a file that cannot run yields the system's own error.
        const auto real_start = env_.start;
        env_.start = [this, real_start](const std::filesystem::path& program) {
            events_.push_back("start " + program.filename().string());
            return real_start(program);
        };
        // Only records the exit code; the test process keeps running, so the assertions after the
        // swap still execute.
        env_.exit_process = [this](int code) { events_.push_back("exit " + std::to_string(code)); };
    }

    std::filesystem::path file(const std::string& name) const { return folder_.path() / name; }
    std::filesystem::path update_file() const { return file("pellicor-update-4242.exe"); }
    std::filesystem::path old_copy() const { return file("pellicor-old-4242.exe"); }
    // symlink_status makes a dangling link count as present, so a leftover link cannot pass for a
    // missing file.
    bool exists(const std::filesystem::path& p) const { return std::filesystem::exists(std::filesystem::symlink_status(p)); }

    TempFolder folder_;
    // Declared after folder_, so the folder's path is available when this initialiser runs.
    std::filesystem::path exe_ = folder_.path() / "kelmor-launcher";
    SwapEnvironment env_;
    std::vector<std::string> events_;
};

// A new launcher that proves it ran by leaving a file beside itself.
std::string marker_script(const std::filesystem::path& marker) {
    // The script writes "started" and its argument count ($#) to the marker, so "started 0" proves
    // the successor was launched with no arguments.
    return "#!/bin/sh\necho started \"$#\" > '" + marker.string() + "'\n";
}

bool wait_for_file(const std::filesystem::path& path) {
    // The successor runs detached and writes its marker later. Waiting for a non-empty file avoids
    // reading it between the shell creating it and writing to it.
    return testing::eventually([&] { return std::filesystem::exists(path) && std::filesystem::file_size(path) > 0; });
}

TEST_F(ExecutableSwapTest, SuccessStartsTheNewLauncherAndEnds) {
    // A stale old copy from an earlier run with the same pid is expected to be replaced: the
    // assertion below finds the previous launcher there instead.
    std::ofstream(old_copy()) << "old copy of an earlier launcher with the same pid";
    const auto marker = file("marker");
    const auto result = swap_executable(marker_script(marker), env_);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    // The guard is released before the start, and the program started is the launcher path itself,
    // which now holds the new bytes.
    EXPECT_EQ(events_, (std::vector<std::string>{"release", "start kelmor-launcher", "exit 0"}));
    EXPECT_EQ(read_file(exe_), marker_script(marker));
    // Masking with perms::all compares only the permission bits; the placed file must end up 0755.
    EXPECT_EQ(std::filesystem::status(exe_).permissions() & std::filesystem::perms::all, std::filesystem::perms(0755));
    EXPECT_EQ(read_file(old_copy()), "previous launcher");
    EXPECT_FALSE(exists(update_file()));
    ASSERT_TRUE(wait_for_file(marker));
    EXPECT_EQ(read_file(marker), "started 0\n");  // no arguments
}

TEST_F(ExecutableSwapTest, StartFailureLeavesTheNewExecutableInPlace) {
    // These bytes are neither ELF nor a script, so the start fails with ENOEXEC after the files
    // are already in place.
    const auto result = swap_executable("not a program at all", env_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, restart_failed_error("Exec format error (os error 8)"));
    EXPECT_EQ(result.error().text, "재시작 실패(교체는 완료 — 수동 재실행하면 새 버전): Exec format error (os error 8)");
    EXPECT_EQ(read_file(exe_), "not a program at all");
    EXPECT_EQ(read_file(old_copy()), "previous launcher");
    // The file at the launcher path cannot start, so the error points at the old copy as the only
    // runnable executable.
    EXPECT_EQ(result.error().previous_only_at, old_copy()) << "the old copy is the only copy that starts";
    EXPECT_FALSE(exists(update_file()));
    // This launcher goes on running, so it holds its single-instance guard again.
    EXPECT_EQ(events_, (std::vector<std::string>{"release", "start kelmor-launcher", "reclaim"}));
}

TEST_F(ExecutableSwapTest, VanishedUpdateFileLeavesEverythingAsItWas) {
    // The hook runs right after the update file is written. Deleting it there imitates a virus
    // scanner removing it, and the swap must stop before touching the running executable.
    env_.after_update_written = [](const std::filesystem::path& update) { std::filesystem::remove(update); };
    const auto result = swap_executable("new", env_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text,
              "임시 업데이트 파일이 쓰기 직후 사라짐 — 백신(실시간 검사)이 삭제한 것으로 보입니다. 백신 예외 목록에 "
              "런처 폴더를 추가한 뒤 다시 시도하세요.");
    EXPECT_EQ(read_file(exe_), "previous launcher");
    EXPECT_FALSE(exists(old_copy()));
    // No "release" event: the swap gave up before the guard is released.
    EXPECT_TRUE(events_.empty());
}

TEST_F(ExecutableSwapTest, RefusedRenameOfTheRunningExecutableKeepsTheUpdateFile) {
    // A non-empty folder under the old-copy name survives the deletion and refuses the rename.
    std::filesystem::create_directory(old_copy());
    // The swap first deletes any file under the old-copy name. A non-empty directory survives
    // that, and renaming the executable onto it fails with EISDIR.
    std::ofstream(old_copy() / "inside") << "x";
    const auto result = swap_executable("new", env_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "실행파일 개명 실패: Is a directory (os error 21)");
    // An empty path means the previous executable is still at the launcher path.
    EXPECT_EQ(result.error().previous_only_at, std::filesystem::path());
    EXPECT_EQ(read_file(exe_), "previous launcher");
    // On this failure the written update file is left behind.
    EXPECT_EQ(read_file(update_file()), "new");
    EXPECT_TRUE(events_.empty());
}

TEST_F(ExecutableSwapTest, RefusedPlacementRollsBack) {
    struct Case {
        const char* name;
        bool rollback_works;
    };
    // Files are reset at the top of each pass, because the failed-rollback pass leaves nothing at
    // the launcher path.
    for (const Case c : {Case{"rollback works", true}, Case{"rollback fails", false}}) {
        SCOPED_TRACE(c.name);
        std::ofstream(exe_, std::ios::binary | std::ios::trunc) << "previous launcher";
        std::filesystem::remove(old_copy());
        // Captured anew on each pass and restored right after the swap, so the next pass wraps the
        // real rename rather than this wrapper.
        const auto real_rename = env_.rename;
        int calls = 0;
        env_.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
            ++calls;
            // Call 1 moves the executable aside, call 2 places the update (refused here), and call
            // 3 is the rollback of the old copy to the launcher path.
            if (calls == 2) return std::make_error_code(std::errc::permission_denied);  // update -> exe
            if (calls == 3 && !c.rollback_works) return std::make_error_code(std::errc::io_error);
            return real_rename(from, to);
        };
        const auto result = swap_executable("new", env_);
        env_.rename = real_rename;
        ASSERT_FALSE(result.has_value());
        // The error text is the same whether or not the rollback worked; only the files and
        // previous_only_at show the difference.
        EXPECT_EQ(result.error().text, "새 파일 배치 실패(원본 롤백함): Permission denied (os error 13)");
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(read_file(update_file()), "new");
        if (c.rollback_works) {
            EXPECT_EQ(read_file(exe_), "previous launcher");
            EXPECT_FALSE(exists(old_copy()));
            EXPECT_EQ(result.error().previous_only_at, std::filesystem::path());
        } else {
            // With the rollback refused, nothing sits at the launcher path and the previous bytes
            // exist only under the old-copy name.
            EXPECT_FALSE(exists(exe_));
            EXPECT_EQ(read_file(old_copy()), "previous launcher");
            EXPECT_EQ(result.error().previous_only_at, old_copy());
        }
    }
    EXPECT_TRUE(events_.empty());
}

TEST_F(ExecutableSwapTest, EarlyFailuresTouchNothing) {
    // Three failures that each occur before any file is written: the path lookup fails, the path
    // has no parent, or the parent folder is missing.
    env_.current_exe = [] { return Result<std::filesystem::path>(fail("No such file or directory (os error 2)")); };
    auto result = swap_executable("new", env_);
    EXPECT_EQ(result.error().text, "현재 exe 경로 확인 실패: No such file or directory (os error 2)");

    env_.current_exe = [] { return Result<std::filesystem::path>(std::filesystem::path("kelmor-launcher")); };
    result = swap_executable("new", env_);
    EXPECT_EQ(result.error().text, "exe 부모 경로 없음");

    // With the parent folder missing, the update file cannot be created; the error names its full
    // path.
    env_.current_exe = [this] { return Result<std::filesystem::path>(folder_.path() / "gone" / "kelmor-launcher"); };
    result = swap_executable("new", env_);
    const auto expected_path = (folder_.path() / "gone" / "pellicor-update-4242.exe").string();
    EXPECT_EQ(result.error().text, "임시 파일 쓰기 실패(" + expected_path + "): No such file or directory (os error 2)");
    EXPECT_EQ(read_file(exe_), "previous launcher");
    EXPECT_TRUE(events_.empty());
}

// The swap in a process of its own (swap_into_folder), started through the shell with `how`
// before it; its report: the swap's error text and the folder's files with their sizes.
Json swap_into_folder(const std::string& how, const std::filesystem::path& folder) {
    // The report lives in its own folder, so it neither appears in the swap folder's file list nor
    // lands on the small file system mounted there.
    const TempFolder report_folder;
    const auto report = report_folder.path() / "report.json";
    // `how` prefixes only the helper program named by the macro; the helper takes the folder as
    // its argument, and its standard output becomes the report.
    const std::string command =
        how + " '" + KELMOR_SWAP_INTO_FOLDER + "' '" + folder.string() + "' > '" + report.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // Parsing with exceptions off turns a missing or broken report into a discarded value, so the
    // comparisons fail instead of throwing.
    return Json::parse(read_file(report), nullptr, /*allow_exceptions=*/false);
}

void expect_only_the_launcher_left(const Json& report, const std::filesystem::path& folder, const std::string& error) {
    const auto update_file = folder / "pellicor-update-4242.exe";
    EXPECT_EQ(report.value("error", Json()), "임시 파일 쓰기 실패(" + update_file.string() + "): " + error);
    // Only the launcher may remain, at 17 bytes, the length of "previous launcher"; no partial
    // update file may be listed.
    EXPECT_EQ(report.value("files", Json()), (Json{{"kelmor-launcher", 17}}))
        << "what was written of the update file stays";
}

// A write that fails part-way, for real: what was written of the update file is removed at
// once, or it would keep a full disk full for every later attempt.
TEST(ExecutableSwapWriteFailure, OnAFullFileSystemTheUpdateFileIsRemoved) {
    // A 256 KiB file system over the folder, mounted in a mount namespace that only the swap's
    // process sees (a user namespace of its own grants the mount when this is not root).
    std::string in_namespace;
    // Tries a plain mount namespace first, then one with a user namespace mapping to root; the
    // first command under which `true` succeeds is used.
    for (const char* unshare :
         {"unshare --mount --propagation private", "unshare --mount --map-root-user --propagation private"}) {
        if (std::system((std::string(unshare) + " true 2>/dev/null").c_str()) == 0) {
            in_namespace = unshare;
            break;
        }
    }
    // Skips rather than fails where namespaces are unavailable.
    if (in_namespace.empty()) GTEST_SKIP() << "no mount namespace can be made here";
    const TempFolder folder;
    // Inside the namespace, sh mounts a 256 KiB tmpfs over the folder passed as $1, shifts it off
    // and execs the remaining arguments, so only the helper sees the small file system.
    const auto report = swap_into_folder(
        in_namespace + " -- sh -c 'mount -t tmpfs -o size=256k tmpfs \"$1\" && shift && exec \"$@\"' sh '" +
            folder.path().string() + "'",
        folder.path());
    expect_only_the_launcher_left(report, folder.path(), "No space left on device (os error 28)");
}

TEST(ExecutableSwapWriteFailure, PastAFileSizeLimitTheUpdateFileIsRemoved) {
    const TempFolder folder;
    // 262144 bytes is 256 KiB; writing past this limit fails with EFBIG.
    const auto report = swap_into_folder("prlimit --fsize=262144", folder.path());
    expect_only_the_launcher_left(report, folder.path(), "File too large (os error 27)");
}

TEST(UpdateLeftoverRule, MatchesOnlyTheExactPrefixesAndSuffix) {
    // A match needs the exact lowercase prefix "pellicor-old-" or "pellicor-update-" and the exact
    // ".exe" suffix. Anything, even nothing, may sit between them, but "pellicor-old-" alone lacks
    // the suffix.
    const std::pair<const char*, bool> cases[] = {
        {"pellicor-old-123.exe", true},     {"pellicor-update-999.exe", true}, {"pellicor-old-.exe", true},
        {"pellicor-old-abc.exe", true},     {"pellicor-old-1.txt", false},     {"pellicor-old-1.EXE", false},
        {"Pellicor-old-1.exe", false},      {"PELLICOR-UPDATE-1.exe", false},  {"pellicor-old1.exe", false},
        {"pellicor-desk-abc.exe", false},   {"kelmor-launcher", false},        {"pellicor-update-1.exe.bak", false},
        {"x-pellicor-old-1.exe", false},    {"pellicor-old-", false},
    };
    for (const auto& [name, leftover] : cases) EXPECT_EQ(is_update_leftover_name(name), leftover) << name;
}

TEST(UpdateLeftoverSweep, DeletesLeftoverFilesOnly) {
    TempFolder folder;
    const auto f = [&](const char* name) { return folder.path() / name; };
    // The name with byte 0xFF is not valid UTF-8, yet it must still be matched and deleted.
    for (const char* name : {"pellicor-old-1.exe", "pellicor-update-77.exe", "pellicor-old-1.txt", "pellicor-old-2.EXE",
                             "kelmor-launcher", "pellicor-old-\xFF.exe"}) {
        std::ofstream(f(name)) << "x";
    }
    // Directories with leftover names are kept whether empty or not; only files are deleted.
    std::filesystem::create_directory(f("pellicor-update-5.exe"));
    std::filesystem::create_directory(f("pellicor-old-6.exe"));
    std::ofstream(f("pellicor-old-6.exe") / "inner") << "x";

    cleanup_update_leftovers_in(folder.path());

    for (const char* gone : {"pellicor-old-1.exe", "pellicor-update-77.exe", "pellicor-old-\xFF.exe"}) {
        EXPECT_FALSE(std::filesystem::exists(f(gone))) << gone;
    }
    for (const char* kept : {"pellicor-old-1.txt", "pellicor-old-2.EXE", "kelmor-launcher", "pellicor-update-5.exe",
                             "pellicor-old-6.exe"}) {
        EXPECT_TRUE(std::filesystem::exists(f(kept))) << kept;
    }
    // A folder that does not exist must neither throw nor create anything.
    cleanup_update_leftovers_in(folder.path() / "no such folder");  // returns quietly
}

}  // namespace
}  // namespace kelmor

/*
 * Tests install_update against the update host fixture. The manifest is fetched, the launcher is
 * downloaded and verified, the engine is stopped through the given EngineControl, and the bytes
 * are handed to the swap. The fixture replaces the swap's path, pid, start and exit hooks. The
 * engine slot holds a RecordingEngineHandle that logs writes and kills into a shared EngineRecord,
 * so tests can see how the engine was stopped. Tests cover refused downloads that leave everything
 * alone, and failed swaps that restart the engine and reclaim the guard. They also check that a
 * swap leaving the previous executable only aside closes further installation, and that a
 * concurrent installation is refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <system_error>

#include "shell/app_engine_control.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"
#include "tests/update/update_host_fixture.h"
#include "update/update_commands.h"
#include "update/update_signature.h"

namespace kelmor {
namespace {

using testing::launcher_bytes;
using testing::read_file;
using testing::TempFolder;

// The engine lies outside this system: a handle that records what the launcher does to it.
struct EngineRecord {
    // Guards both fields, since the handle may be written or killed from a thread other than the
    // test's, as in the concurrent-installation test.
    std::mutex mutex;
    std::string written;
    int kills = 0;
};

class RecordingEngineHandle : public ChildHandle {
public:
    // The record is shared with the fixture, so it stays readable after the slot destroys this
    // handle.
    explicit RecordingEngineHandle(std::shared_ptr<EngineRecord> record) : record_(std::move(record)) {}
    WriteOutcome write_before(std::span<const char> bytes, Deadline) override {
        std::lock_guard lock(record_->mutex);
        record_->written.append(bytes.data(), bytes.size());
        // Every write is reported as done at once, whatever the deadline.
        return {};
    }
    Result<void> kill() override {
        std::lock_guard lock(record_->mutex);
        ++record_->kills;
        return {};
    }
    // A fixed pid; no process stands behind this handle.
    int pid() const override { return 1; }

private:
    std::shared_ptr<EngineRecord> record_;
};

class InstallUpdateTest : public testing::UpdateHostTest {
protected:
    void SetUp() override {
        UpdateHostTest::SetUp();
        // Gives each installation an engine to stop; engine_stored() later shows whether the slot
        // was emptied.
        app_->state.with_lock([&](EngineState::Slot& slot) { slot = std::make_unique<RecordingEngineHandle>(engine_); });
        std::ofstream(exe_, std::ios::binary) << "previous launcher";
        SwapEnvironment swap = SwapEnvironment::of_this_process();
        swap.current_exe = [this] { return Result<std::filesystem::path>(exe_); };
        swap.pid = [] { return 77; };
        // Records the path and returns start_result_ without starting anything; tests set a
        // failure there to drive the restart path.
        swap.start = [this](const std::filesystem::path& program) -> Result<void> {
            started_.push_back(program);
            return start_result_;
        };
        swap.exit_process = [this](int code) { exit_codes_.push_back(code); };
        options_.swap = swap;
        options_.download_timeout = std::chrono::seconds(60);  // only ends a broken run
    }

    bool engine_stored() {
        bool stored = false;
        // A non-null slot means the application still holds an engine.
        app_->state.with_lock([&](EngineState::Slot& slot) { stored = slot != nullptr; });
        return stored;
    }
    std::vector<std::string> launcher_folder() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(launcher_dir_.path())) {
            names.push_back(entry.path().filename().string());
        }
        // Sorted, so the comparisons do not depend on directory order.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<EngineRecord> engine_ = std::make_shared<EngineRecord>();
    // The application's own control, so that the engine meets what it meets in the launcher.
    AppEngineControl engine_control_{app_};
    TempFolder launcher_dir_;
    std::filesystem::path exe_ = launcher_dir_.path() / "kelmor-launcher";
    std::vector<std::filesystem::path> started_;
    // Default-constructed as success, so the successor "starts" unless a test says otherwise.
    Result<void> start_result_;
    std::vector<int> exit_codes_;
    InstallOptions options_;
};

TEST_F(InstallUpdateTest, InstallsAVerifiedNewerLauncher) {
    const auto bytes = launcher_bytes(1'000'000);
    publish("1.3.8", bytes);
    const auto result = install_update(app_, engine_control_, options_);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The engine receives a quit command as one JSON line, followed by one kill.
    EXPECT_EQ(engine_->written, "{\"cmd\":\"quit\"}\n");
    EXPECT_EQ(engine_->kills, 1);
    EXPECT_FALSE(engine_stored());
    // The guard is released once for the successor and, since the start succeeded, never
    // reclaimed.
    EXPECT_EQ(app_->single_instance_releases(), 1);
    EXPECT_EQ(app_->single_instance_reclaims(), 0);
    EXPECT_EQ(started_, std::vector<std::filesystem::path>{exe_});
    EXPECT_EQ(exit_codes_, std::vector<int>{0});
    EXPECT_EQ(read_file(exe_), bytes);
    // After success, the new bytes sit at the launcher path and the previous ones under the
    // old-copy name with pid 77.
    EXPECT_EQ(launcher_folder(), (std::vector<std::string>{"kelmor-launcher", "pellicor-old-77.exe"}));
    EXPECT_EQ(requests_for("/launcher/kelmor-launcher.exe", 2), 1u);
}

TEST_F(InstallUpdateTest, NothingToInstallAnswersNullQuietly) {
    const auto bytes = launcher_bytes(1'000'000);
    // Each extra field overrides the published manifest: a version that is not newer, or no
    // signature. Both return success without downloading anything.
    for (const Json& extra : {Json{{"version", "1.3.7"}}, Json{{"signature", nullptr}}}) {
        publish("1.3.8", bytes, extra);
        const auto result = install_update(app_, engine_control_, options_);
        ASSERT_TRUE(result.has_value()) << result.error();
    }
    EXPECT_EQ(requests_for("/launcher/kelmor-launcher.exe", 2), 0u);
    EXPECT_TRUE(engine_stored());
    EXPECT_EQ(engine_->written, "");
    EXPECT_EQ(launcher_folder(), std::vector<std::string>{"kelmor-launcher"});
}

TEST_F(InstallUpdateTest, RefusedDownloadLeavesEngineAndFolderAlone) {
    const auto bytes = launcher_bytes(1'000'000);
    std::string tampered = bytes;
    // One changed byte, while the signature below is made over the unchanged bytes, so
    // verification must refuse it.
    tampered[500] = 'X';
    struct Case {
        const char* name;
        std::function<void()> publish_it;
        std::string error;
    };
    const Case cases[] = {
        {"short body", [&] { publish("1.3.8", "tiny"); }, kUpdateTooSmall},
        {"digest differs", [&] { publish("1.3.8", bytes, {{"sha256", std::string(64, 'a')}}); }, kUpdateDigestMismatch},
        {"signature of other bytes",
         [&] {
             publish("1.3.8", tampered,
                     {{"signature", testing::base64_of(testing::minisign_sign(bytes))}});
         },
         kSignatureRefused},
        {"signature not base64", [&] { publish("1.3.8", bytes, {{"signature", "Zg"}}); },
         "서명 base64 디코드 실패: Invalid padding"},
        {"manifest unreadable", [&] { put_file("launcher/portable-latest.json", "[]"); },
         "invalid length 0, expected struct UpdateManifest with 7 elements at line 1 column 2"},
    };
    // All cases share one fixture, because none of them touches the engine or the folder.
    for (const auto& c : cases) {
        c.publish_it();
        const auto result = install_update(app_, engine_control_, options_);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
    EXPECT_TRUE(engine_stored());
    EXPECT_EQ(engine_->written, "");
    EXPECT_EQ(engine_->kills, 0);
    EXPECT_EQ(launcher_folder(), std::vector<std::string>{"kelmor-launcher"});
    EXPECT_TRUE(started_.empty());
}

TEST_F(InstallUpdateTest, FailedSwapStartsTheEngineAgain) {
    TempFolder local_app_data;
    ::setenv("LOCALAPPDATA", local_app_data.path().c_str(), 1);
    // The engine program reads its input and discards it, so it keeps running until it is killed.
    static const std::string engine_program = "#!/bin/sh\nexec cat >/dev/null\n";
    app_->payload = std::as_bytes(std::span(engine_program.data(), engine_program.size()));
    // The swap completes, then the successor's start fails, which triggers the restart of the
    // engine.
    start_result_ = fail("Exec format error (os error 8)");

    publish("1.3.8", launcher_bytes(1'000'000));
    const auto result = install_update(app_, engine_control_, options_);
    ASSERT_FALSE(result.has_value());
    // The swap's error, with the suffix added when the engine was started again.
    EXPECT_EQ(result.error(), restart_failed_error("Exec format error (os error 8)") + " (엔진은 다시 띄웠습니다)");
    EXPECT_EQ(engine_->kills, 1);
    EXPECT_TRUE(engine_stored()) << "a new engine was started";
    // The launcher goes on running: the guard it gave up for the successor is taken back.
    EXPECT_EQ(app_->single_instance_releases(), 1);
    EXPECT_EQ(app_->single_instance_reclaims(), 1);
    // Kills the really started engine, so no child process outlives the test.
    app_->state.with_lock([](EngineState::Slot& slot) {
        if (slot) (void)slot->kill();
        slot.reset();
    });
    ::unsetenv("LOCALAPPDATA");
}

TEST_F(InstallUpdateTest, WithoutEngineTheSwapProceeds) {
    // With an empty slot there is nothing to stop, and the swap still runs to exit 0.
    app_->state.with_lock([](EngineState::Slot& slot) { slot.reset(); });
    publish("1.4", launcher_bytes(1'000'000));
    EXPECT_TRUE(install_update(app_, engine_control_, options_).has_value());
    EXPECT_EQ(exit_codes_, std::vector<int>{0});

    app_->manage_engine_state = false;
    std::filesystem::remove(launcher_dir_.path() / "pellicor-old-77.exe");
    exit_codes_.clear();
    EXPECT_TRUE(install_update(app_, engine_control_, options_).has_value());
    EXPECT_EQ(exit_codes_, std::vector<int>{0});
}

// The control an update is given, recording what the update asks of it and what the swap
// had done by then.
class RecordingEngineControl : public EngineControl {
public:
    explicit RecordingEngineControl(const std::vector<std::filesystem::path>& started) : started_(started) {}
    // Each call records how many starts the swap had made at that moment, which shows whether stop
    // came before the swap and start_again after it.
    void stop() override { calls.push_back("stop, " + std::to_string(started_.size()) + " started"); }
    void start_again() override { calls.push_back("start again, " + std::to_string(started_.size()) + " started"); }
    std::vector<std::string> calls;

private:
    // Refers to the fixture's vector, so the control must not outlive the fixture.
    const std::vector<std::filesystem::path>& started_;
};

TEST_F(InstallUpdateTest, EngineStopsBeforeTheSwapAndStartsAgainOnlyWhenTheSwapFails) {
    struct Case {
        const char* name;
        Result<void> start;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"successor started", {}, {"stop, 0 started"}},
        {"successor not started", fail("Exec format error (os error 8)"), {"stop, 0 started", "start again, 1 started"}},
    };
    for (const auto& c : cases) {
        // The folder is rebuilt per case, so the first case's old copy cannot affect the second.
        std::filesystem::remove_all(launcher_dir_.path());
        std::filesystem::create_directories(launcher_dir_.path());
        std::ofstream(exe_, std::ios::binary) << "previous launcher";
        started_.clear();
        start_result_ = c.start;
        publish("1.3.8", launcher_bytes(1'000'000));
        RecordingEngineControl control(started_);
        const auto result = install_update(app_, control, options_);
        // The installation succeeds exactly when the successor's start succeeds.
        EXPECT_EQ(result.has_value(), c.start.has_value()) << c.name;
        EXPECT_EQ(control.calls, c.calls) << c.name;
    }
    // A download that is refused leaves the engine alone.
    publish("1.3.8", "tiny");
    RecordingEngineControl control(started_);
    EXPECT_FALSE(install_update(app_, control, options_).has_value());
    EXPECT_TRUE(control.calls.empty());
}

// How a first installation's swap fails, really, in the temporary launcher folder, and what it
// leaves there; the fixture's rename and start are replaced where the case says so.
struct FailedSwap {
    const char* name;
    bool real_start;             // the system's own start of the new launcher
    int failing_renames;         // renames that fail from the second on: 1 the placement, 2 its rollback too
    std::string error;
    std::vector<std::string> folder;
    bool previous_only_aside;    // the previous executable is left only under the old-copy name
};

// Makes gtest print the case name in test output rather than the struct's bytes.
void PrintTo(const FailedSwap& c, std::ostream* out) { *out << c.name; }

constexpr const char* kPlacementRefused = "새 파일 배치 실패(원본 롤백함): Permission denied (os error 13)";

class InstallAfterFailedSwapTest : public InstallUpdateTest, public ::testing::WithParamInterface<FailedSwap> {};

// After a swap that left the previous executable only under the old-copy name, this process
// installs nothing more: the next installation is refused at once, before any request and
// without touching the engine, and that copy stays the previous executable byte for byte (a
// second swap would begin by deleting it). Where the previous executable is still at the
// launcher path, installing again is allowed.
TEST_P(InstallAfterFailedSwapTest, KeepsThePreviousExecutable) {
    const FailedSwap& c = GetParam();
    // The launcher's bytes before any swap, which the old copy must still match at the end.
    const std::string previous = read_file(exe_);
    // Neither ELF nor a script: the system refuses to start it.
    const std::string cannot_start(1'000'000, '\0');
    auto& swap = *options_.swap;
    // Only this case uses the system's real start, which refuses the all-zero file.
    if (c.real_start) swap.start = SwapEnvironment::of_this_process().start;
    const auto real_rename = swap.rename;
    // The counter is held by shared_ptr because the lambda captures by value and is copied into
    // the environment; every copy counts the same renames.
    auto renames = std::make_shared<int>(0);
    // As in the swap tests, rename 2 is the placement and rename 3 its rollback.
    swap.rename = [=, failing = c.failing_renames](const std::filesystem::path& from, const std::filesystem::path& to) {
        const int n = ++*renames;
        if (n == 2 && failing >= 1) return std::make_error_code(std::errc::permission_denied);
        if (n == 3 && failing >= 2) return std::make_error_code(std::errc::io_error);
        return real_rename(from, to);
    };
    RecordingEngineControl control(started_);

    publish("1.3.8", cannot_start);
    const auto first = install_update(app_, control, options_);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), c.error + " (엔진은 다시 띄웠습니다)");
    EXPECT_EQ(launcher_folder(), c.folder);
    // The first installation made exactly two requests.
    ASSERT_EQ(requests_for("/launcher/", 2), 2u);  // the manifest and the download
    const auto calls_after_first = control.calls;

    const auto old_copy = launcher_dir_.path() / "pellicor-old-77.exe";
    publish("1.3.9", launcher_bytes(1'000'000));
    const auto second = install_update(app_, control, options_);
    if (c.previous_only_aside) {
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), previous_executable_kept_error(old_copy));
        EXPECT_EQ(read_file(old_copy), previous);
        EXPECT_EQ(launcher_folder(), c.folder);
        EXPECT_EQ(control.calls, calls_after_first) << "the engine was touched";
        // The check still names the version; the button's install then says why nothing comes.
        const auto checked = check_update(*app_);
        ASSERT_TRUE(checked.has_value()) << checked.error();
        EXPECT_EQ(*checked, std::optional<std::string>("1.3.9"));
        // Three requests in all: the first installation's two and the check's manifest.
        EXPECT_EQ(requests_for("/launcher/kelmor-launcher.exe", 3), 1u) << "downloaded again";
        // Three requests in total show that the refused second installation made none of its own.
        EXPECT_EQ(host_->requests().size(), 3u);
    } else {
        EXPECT_TRUE(second.has_value()) << second.error();
        // Both installations downloaded the launcher once each.
        EXPECT_EQ(requests_for("/launcher/kelmor-launcher.exe", 4), 2u);
        EXPECT_EQ(read_file(old_copy), previous);
    }
}

// Only the two cases that leave the previous executable solely under the old-copy name expect the
// second installation to be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallAfterFailedSwapTest,
    ::testing::Values(
        FailedSwap{"SuccessorCannotStart", true, 0, restart_failed_error("Exec format error (os error 8)"),
                   {"kelmor-launcher", "pellicor-old-77.exe"}, true},
        FailedSwap{"PlacementAndRollbackFail", false, 2, kPlacementRefused, {"pellicor-old-77.exe", "pellicor-update-77.exe"},
                   true},
        FailedSwap{"PlacementFailsRollbackWorks", false, 1, kPlacementRefused, {"kelmor-launcher", "pellicor-update-77.exe"},
                   false}),
    [](const ::testing::TestParamInfo<FailedSwap>& info) { return std::string(info.param.name); });

// An engine that cannot be started again after the failed swap (the user has no thread left)
// throws out of the installation; the process still installs nothing more.
TEST_F(InstallUpdateTest, AnEngineStartThatThrowsAfterAFailedStartLeavesTheGateClosed) {
    // stop does nothing, and start_again throws EAGAIN, so the exception escapes from the
    // failed-swap path.
    struct ThrowingControl : EngineControl {
        void stop() override {}
        void start_again() override {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    } control;
    start_result_ = fail("Exec format error (os error 8)");
    publish("1.3.8", launcher_bytes(1'000'000));
    // The exception escapes, but the second installation below is still refused, so the gate was
    // closed before the engine restart.
    EXPECT_THROW((void)install_update(app_, control, options_), std::system_error);

    const auto old_copy = launcher_dir_.path() / "pellicor-old-77.exe";
    publish("1.3.9", launcher_bytes(1'000'000));
    const auto second = install_update(app_, control, options_);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), previous_executable_kept_error(old_copy));
    // The old copy still holds the previous bytes, untouched by the refused installation.
    EXPECT_EQ(read_file(old_copy), "previous launcher");
}

TEST_F(InstallUpdateTest, SecondInstallationWhileOneRunsIsRefused) {
    publish("1.3.8", launcher_bytes(1'000'000));
    std::promise<void> reached_swap;
    std::promise<void> go_on;
    auto go_on_signal = go_on.get_future().share();
    auto& swap = *options_.swap;
    const auto real_rename = swap.rename;
    // Blocks the first installation inside its first rename until the test lets it go, with a
    // 60-second cap so a broken run still ends.
    swap.rename = [&, go_on_signal](const std::filesystem::path& from, const std::filesystem::path& to) {
        // Static, so only the first rename in the process signals; setting the promise a second
        // time would throw.
        static std::once_flag once;
        std::call_once(once, [&] { reached_swap.set_value(); });
        go_on_signal.wait_for(std::chrono::seconds(60));
        return real_rename(from, to);
    };
    auto first = std::async(std::launch::async, [&] { return install_update(app_, engine_control_, options_); });
    ASSERT_EQ(reached_swap.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    // Runs while the first installation is held inside the swap and must be refused at once.
    const auto second = install_update(app_, engine_control_, options_);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "이미 업데이트를 설치하고 있습니다.");
    // Lets the first installation finish its renames, start and exit.
    go_on.set_value();
    const auto result = first.get();
    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(requests_for("/launcher/kelmor-launcher.exe", 2), 1u);
    EXPECT_EQ(exit_codes_, std::vector<int>{0});

    // Once the first has finished, installing is allowed again.
    publish("1.3.7", launcher_bytes(1'000'000));
    // The first installation has ended, so a new one is accepted.
    EXPECT_TRUE(install_update(app_, engine_control_, options_).has_value());
}

}  // namespace
}  // namespace kelmor

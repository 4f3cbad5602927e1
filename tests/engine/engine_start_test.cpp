// extract_and_start_engine with a temporary LOCALAPPDATA and small shell-script payloads.
#include "engine/engine_start.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/engine_commands.h"
#include "engine/engine_extraction.h"
#include "platform/digest.h"
#include "tests/engine/send_outcome.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_app.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

namespace kelmor {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::outcome_of;
using testing::read_file;

// An engine that reports how it was started, then waits for the end of its standard input
// and says so (which shows that a released engine was not stopped).
std::string script_payload(const std::string& name) {
    return "#!/bin/sh\n"
           "printf '{\"evt\":\"status\",\"engine\":\"" + name + "\",\"args\":\"%s\",\"exe\":\"%s\"}\\n' \"$*\" \"$0\"\n"
           "cat > /dev/null\n"
           "printf '{\"evt\":\"status\",\"engine\":\"" + name + "\",\"stdin\":\"closed\"}\\n'\n";
}

std::span<const std::byte> bytes_of(const std::string& text) { return std::as_bytes(std::span(text.data(), text.size())); }

void write_file(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0755)) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, mode);
}

class EngineStart : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) {
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
        }
        ::setenv("LOCALAPPDATA", root_.c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
        // Release the stored engines: they end on end of file, their forwarders with them.
        for (const auto& app : apps_) app->state.with_lock([](EngineState::Slot& slot) { slot.reset(); });
        apps_.clear();
    }

    // A fresh application carrying the payload; kept until the test ends.
    std::shared_ptr<FakeApp> app_with(const std::string& payload) {
        payloads_.push_back(std::make_unique<std::string>(payload));
        auto app = std::make_shared<FakeApp>();
        app->payload = bytes_of(*payloads_.back());
        apps_.push_back(app);
        return app;
    }

    fs::path engine_dir() const { return root_ / "KELMOR" / "engine"; }
    fs::path engine_file(const std::string& payload) const {
        return engine_dir() / ("pellicor-desk-" + engine_tag(bytes_of(payload)) + ".exe");
    }
    std::vector<std::string> files_in_engine_dir() const {
        std::vector<std::string> names;
        if (!fs::exists(engine_dir())) return names;
        for (const auto& entry : fs::directory_iterator(engine_dir())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    static Json first_status(FakeApp& app) {
        EXPECT_TRUE(app.wait_for_events(1));
        const auto events = app.events();
        return events.empty() ? Json() : events[0].payload;
    }

    testing::TempFolder folder_{"kelmor-engine-start"};
    const fs::path root_ = folder_.path();
    std::vector<std::pair<std::string, std::string>> saved_;
    std::vector<std::unique_ptr<std::string>> payloads_;
    std::vector<std::shared_ptr<FakeApp>> apps_;
};

TEST(EngineTag, IsTheFirstFourDigestBytesInHex) {
    struct Case {
        std::string payload;
        const char* tag;
    };
    const Case cases[] = {
        {"", "e3b0c442"},     // SHA-256 of nothing: e3b0c442 98fc1c14 ...
        {"abc", "ba7816bf"},  // ba7816bf 8f01cfea ...
    };
    for (const auto& c : cases) EXPECT_EQ(engine_tag(bytes_of(c.payload)), c.tag) << c.payload;
    // A leading zero byte keeps its two digits.
    for (int i = 0; i < 4096; ++i) {
        const std::string payload = std::to_string(i);
        const auto digest = sha256(payload);
        if (digest[0] >= 0x10) continue;
        EXPECT_EQ(engine_tag(bytes_of(payload)), to_hex(std::span(digest).first(4)));
        EXPECT_EQ(engine_tag(bytes_of(payload)).substr(0, 1), "0");
        break;
    }
}

TEST_F(EngineStart, FirstStartWritesRenamesAndStartsHeadless) {
    const std::string payload = script_payload("first");
    auto app = app_with(payload);
    extract_and_start_engine(app);

    const Json status = first_status(*app);
    EXPECT_EQ(status["engine"], "first");
    EXPECT_EQ(status["args"], "--headless");
    EXPECT_EQ(status["exe"], engine_file(payload).string());
    EXPECT_EQ(read_file(engine_file(payload)), payload);
    EXPECT_EQ(fs::status(engine_file(payload)).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(files_in_engine_dir(), std::vector<std::string>{engine_file(payload).filename()});  // no .tmp
    // The handle was stored: commands reach the engine.
    EXPECT_TRUE(outcome_of(list_orgs, app->state));
}

// The start queued on the engine's writer thread is ahead of every line sent after it, so a
// line sent at once reaches the engine it started, however long the program takes to write
// (here 8 MiB, after the script's end).
TEST_F(EngineStart, AQueuedStartIsAheadOfTheLinesSentAfterIt) {
    const std::string payload =
        "#!/bin/sh\n"
        "while IFS= read -r line; do printf '{\"evt\":\"status\",\"got\":%s}\\n' \"$line\"; done\n"
        "exit 0\n# " + std::string(8u << 20, 'x') + "\n";
    auto app = app_with(payload);
    queue_extract_and_start_engine(app);
    EXPECT_TRUE(outcome_of(list_orgs, app->state));
    EXPECT_EQ(first_status(*app)["got"], Json({{"cmd", "listOrgs"}}));
    EXPECT_EQ(read_file(engine_file(payload)), payload);
}

TEST_F(EngineStart, SecondStartReusesTheFileWithoutWritingIt) {
    const std::string payload = script_payload("reused");
    extract_and_start_engine(app_with(payload));
    struct stat before {};
    ASSERT_EQ(::stat(engine_file(payload).c_str(), &before), 0);

    auto second = app_with(payload);
    extract_and_start_engine(second);
    EXPECT_EQ(first_status(*second)["engine"], "reused");
    struct stat after {};
    ASSERT_EQ(::stat(engine_file(payload).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(EngineStart, AFileOfTheRightLengthIsStartedAsItIs) {
    const std::string payload = script_payload("embedded");
    const std::string other = script_payload("impostor");  // same length, other content
    ASSERT_EQ(other.size(), payload.size());
    fs::create_directories(engine_dir());
    write_file(engine_file(payload), other);

    auto app = app_with(payload);
    extract_and_start_engine(app);
    EXPECT_EQ(first_status(*app)["engine"], "impostor");
    EXPECT_EQ(read_file(engine_file(payload)), other);
}

TEST_F(EngineStart, AFileOfAnotherLengthIsReplaced) {
    const std::string payload = script_payload("embedded");
    fs::create_directories(engine_dir());
    write_file(engine_file(payload), "#!/bin/sh\nexit 1\n", fs::perms(0644));
    // A temporary file left by an earlier failed write, with the wrong mode.
    write_file(engine_dir() / engine_temporary_file_name(engine_tag(bytes_of(payload)), ::getpid()), "partial",
               fs::perms(0600));

    auto app = app_with(payload);
    extract_and_start_engine(app);
    EXPECT_EQ(first_status(*app)["engine"], "embedded");
    EXPECT_EQ(read_file(engine_file(payload)), payload);
    EXPECT_EQ(fs::status(engine_file(payload)).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(files_in_engine_dir(), std::vector<std::string>{engine_file(payload).filename()});
}

TEST_F(EngineStart, ANewPayloadGetsItsOwnFileAndTheOldOneStays) {
    const std::string old_payload = script_payload("old");
    const std::string new_payload = script_payload("new-version");
    extract_and_start_engine(app_with(old_payload));
    auto app = app_with(new_payload);
    extract_and_start_engine(app);
    EXPECT_EQ(first_status(*app)["engine"], "new-version");
    std::vector<std::string> expected = {engine_file(old_payload).filename(), engine_file(new_payload).filename()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in_engine_dir(), expected);
}

TEST_F(EngineStart, AFailedRenameFallsBackToTheFileThatIsThere) {
    const std::string payload = script_payload("embedded");
    const std::string tag = engine_tag(bytes_of(payload));
    const RenameFile refuse = [](const fs::path&, const fs::path&) -> Result<void> {
        return fail("Text file busy (os error 26)");
    };
    const fs::path temporary = engine_dir() / engine_temporary_file_name(tag, 4242);

    // No engine file: nothing to fall back to.
    const auto none = extract_engine(bytes_of(payload), tag, 4242, refuse);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "엔진 추출 실패");
    EXPECT_FALSE(fs::exists(temporary));

    // An engine file of another length (held by a running engine): that file is used.
    write_file(engine_file(payload), "#!/bin/sh\necho older\n");
    const auto existing = extract_engine(bytes_of(payload), tag, 4242, refuse);
    ASSERT_TRUE(existing) << existing.error();
    EXPECT_EQ(*existing, engine_file(payload));
    EXPECT_EQ(read_file(engine_file(payload)), "#!/bin/sh\necho older\n");
    EXPECT_FALSE(fs::exists(temporary));
}

// A write that runs out of room (a full disk; here a file size limit, which gives the same
// failed write) leaves no truncated program behind, and a later start writes it whole.
TEST_F(EngineStart, AFailedWriteDeletesItsTemporaryFile) {
    const std::string payload(64 * 1024, '#');
    const std::string tag = engine_tag(bytes_of(payload));
    fs::create_directories(engine_dir());
    ::signal(SIGXFSZ, SIG_IGN);  // past the limit a write fails instead of ending the process
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto written = extract_engine(bytes_of(payload), tag, 4242);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ::signal(SIGXFSZ, SIG_DFL);

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    EXPECT_EQ(files_in_engine_dir(), std::vector<std::string>{});

    const auto again = extract_engine(bytes_of(payload), tag, 4242);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(*again), payload);
    EXPECT_EQ(files_in_engine_dir(), std::vector<std::string>{engine_file(payload).filename()});
}

TEST(TemporaryEngineFile, OnlyNamesOfExactlyThatFormNameAProcess) {
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"pellicor-desk-0a1b2c3d.4242.tmp", 4242},
        {"pellicor-desk-ffffffff.1.tmp", 1},
        {engine_temporary_file_name("12345678", 2147483647), 2147483647},
        {"pellicor-desk-0A1B2C3D.4242.tmp", std::nullopt},   // upper-case tag
        {"pellicor-desk-0a1b2c3.4242.tmp", std::nullopt},    // seven digits
        {"pellicor-desk-0a1b2c3d0.4242.tmp", std::nullopt},  // nine digits
        {"pellicor-desk-0a1b2c3d.04242.tmp", std::nullopt},  // leading zero
        {"pellicor-desk-0a1b2c3d.0.tmp", std::nullopt},
        {"pellicor-desk-0a1b2c3d.-42.tmp", std::nullopt},
        {"pellicor-desk-0a1b2c3d.+42.tmp", std::nullopt},
        {"pellicor-desk-0a1b2c3d..tmp", std::nullopt},
        {"pellicor-desk-0a1b2c3d.42x.tmp", std::nullopt},
        {"pellicor-desk-0a1b2c3d.2147483648.tmp", std::nullopt},  // beyond any process id
        {"pellicor-desk-0a1b2c3d.4242.tmp.bak", std::nullopt},
        {"pellicor-desk-0a1b2c3d.4242.TMP", std::nullopt},
        {"xpellicor-desk-0a1b2c3d.4242.tmp", std::nullopt},
        {"pellicor-desk-0a1b2c3d.exe", std::nullopt},
        {"pellicor-desk-0a1b2c3d.4242.exe", std::nullopt},
    };
    for (const auto& [name, owner] : cases) EXPECT_EQ(temporary_file_owner(name), owner) << name;
}

// What a launcher ended during the write left behind goes at the next start; the files of
// launchers that still run, and everything not named exactly so, stay.
TEST_F(EngineStart, TemporaryFilesOfLaunchersThatNoLongerRunAreRemovedAtStart) {
    const std::string payload = script_payload("swept");
    const std::string tag = engine_tag(bytes_of(payload));
    fs::create_directories(engine_dir());
    // Above the largest process id Linux ever gives out, so it never runs.
    const int gone = 4194305;
    const std::vector<std::string> stale = {engine_temporary_file_name(tag, gone),
                                            engine_temporary_file_name("0badc0de", gone)};
    const std::vector<std::string> kept = {
        engine_temporary_file_name(tag, ::getppid()),  // the process that runs this test
        engine_temporary_file_name(tag, 1),             // init
        "pellicor-desk-0BADC0DE." + std::to_string(gone) + ".tmp",
        engine_temporary_file_name(tag, gone) + ".bak",
        "pellicor-desk-" + tag + ".0" + std::to_string(gone) + ".tmp",
        "pellicor-desk-0badc0de.exe",
        "notes.txt",
    };
    for (const auto& name : stale) write_file(engine_dir() / name, "partial");
    for (const auto& name : kept) write_file(engine_dir() / name, "keep");
    // A folder of that form is not a file the launcher wrote.
    const std::string folder = engine_temporary_file_name("00000000", gone);
    fs::create_directories(engine_dir() / folder / "inside");

    auto app = app_with(payload);
    extract_and_start_engine(app);
    EXPECT_EQ(first_status(*app)["engine"], "swept");

    std::vector<std::string> expected = kept;
    expected.push_back(folder);
    expected.push_back(engine_file(payload).filename());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in_engine_dir(), expected);
    for (const auto& name : kept) EXPECT_EQ(read_file(engine_dir() / name), "keep") << name;
}

TEST_F(EngineStart, FailuresAreLoggedAndLeaveNoEngine) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& engine_file)> arrange;
        std::string record;
    };
    const std::string payload = "not a program, though executable\n";
    const Case cases[] = {
        {"LOCALAPPDATA not valid UTF-8", [](const fs::path&, const fs::path&) { ::setenv("LOCALAPPDATA", "/tmp/\xff", 1); },
         "엔진 추출 실패: LOCALAPPDATA 환경변수 없음"},
        {"engine folder cannot be created",
         [](const fs::path& root, const fs::path&) {
             write_file(root / "KELMOR", "a file where the folder belongs");
         },
         "엔진 추출 실패: Not a directory (os error 20)"},
        {"temporary file cannot be written",
         [&](const fs::path&, const fs::path& file) {
             fs::create_directories(file.parent_path() /
                                    engine_temporary_file_name(engine_tag(bytes_of(payload)), ::getpid()));
         },
         "엔진 추출 실패: Is a directory (os error 21)"},
        {"engine cannot be started", [](const fs::path&, const fs::path&) {}, "엔진 기동 실패: Exec format error (os error 8)"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::setenv("LOCALAPPDATA", root_.c_str(), 1);
        c.arrange(root_, engine_file(payload));
        testing::CapturedLog log;
        auto app = app_with(payload);
        extract_and_start_engine(app);
        const std::vector<testing::LogRecord> expected = {{"app_lib", "error", c.record}};
        EXPECT_EQ(log.taken(), expected) << c.name;
        EXPECT_EQ(outcome_of(list_orgs, app->state).error(), kEngineNotRunning) << c.name;
    }
}

TEST_F(EngineStart, WithoutAnyDataFolderNothingIsCreatedAndCommandsAnswerNotRunning) {
    for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) ::unsetenv(name);
    testing::CapturedLog log;
    auto app = app_with(script_payload("never"));
    extract_and_start_engine(app);
    EXPECT_TRUE(fs::is_empty(root_));
    EXPECT_EQ(log.taken(), (std::vector<testing::LogRecord>{
                               {"app_lib", "error", "엔진 추출 실패: LOCALAPPDATA 환경변수 없음"}}));
    EXPECT_EQ(outcome_of(list_orgs, app->state).error(), "엔진이 실행 중이 아닙니다.");
    EXPECT_EQ(outcome_of(start_engine, app->state, "jwt", std::nullopt, std::nullopt).error(),
              "엔진이 실행 중이 아닙니다.");
    EXPECT_TRUE(app->events().empty());  // and none can come: no engine was written
}

TEST_F(EngineStart, ANewerEngineReleasesTheOlderOneWithoutStoppingIt) {
    const std::string payload = script_payload("engine");
    auto app = app_with(payload);
    extract_and_start_engine(app);
    ASSERT_TRUE(app->wait_for_events(1));
    extract_and_start_engine(app);  // the same application starts a second engine
    // Both engines' output reaches the page: the second's start, and the first's report that
    // its standard input closed (it ran on after being released).
    ASSERT_TRUE(app->wait_for_events(3));
    int closed = 0;
    for (const auto& e : app->events()) closed += e.payload.value("stdin", "") == "closed";
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(outcome_of(list_orgs, app->state));  // the newer one is stored
}

TEST_F(EngineStart, WithTheUnusableMarkTheEngineRunsAndIsForwardedButNotStored) {
    auto app = app_with(script_payload("unstored"));
    EXPECT_THROW(app->state.with_lock([](EngineState::Slot&) { throw std::runtime_error("failed holder"); }),
                 std::runtime_error);
    extract_and_start_engine(app);
    // Started and forwarded; released after the forwarder started, so it sees end of file.
    ASSERT_TRUE(app->wait_for_events(2));
    EXPECT_EQ(app->events()[0].payload["engine"], "unstored");
    EXPECT_EQ(app->events()[1].payload["stdin"], "closed");
    EXPECT_EQ(outcome_of(list_orgs, app->state).error(), "engine lock");
}

TEST_F(EngineStart, AnApplicationWithoutEngineStateIsABrokenInvariant) {
    auto app = app_with(script_payload("x"));
    app->manage_engine_state = false;
    EXPECT_THROW(extract_and_start_engine(app), std::logic_error);
    EXPECT_TRUE(files_in_engine_dir().empty());
}

}  // namespace
}  // namespace kelmor

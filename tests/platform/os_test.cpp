// Operating-system services: what a detached start hands on, whole-file writes, error texts
// and the per-user data folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os.h"

namespace kelmor {
namespace {

namespace fs = std::filesystem;

class OsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kelmor-os-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits for a file that a detached program writes.
    static bool wait_for(const fs::path& path) {
        for (int i = 0; i < 200; ++i) {
            if (fs::exists(path) && fs::file_size(path) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    fs::path dir_;
};

// A successor started by a restart or an update must not hold this process's sockets and pipes
// (the page's debugging port, the engine's standard input): only the standard streams go on.
TEST_F(OsTest, DetachedStartPassesOnOnlyTheStandardStreams) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 3);
    const fs::path pid_file = dir_ / "pid";
    // The shell records its pid and becomes sleep, whose descriptors are then looked at.
    ASSERT_TRUE(spawn_detached("/bin/sh", {"-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 5"}));
    ::close(leaked);
    ASSERT_TRUE(wait_for(pid_file));
    const std::string pid = read(pid_file).substr(0, read(pid_file).find('\n'));
    const fs::path proc = fs::path("/proc") / pid;
    bool became_sleep = false;
    for (int i = 0; i < 200 && !became_sleep; ++i) {
        std::error_code error;
        became_sleep = fs::read_symlink(proc / "exe", error).filename() == "sleep";
        if (!became_sleep) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(became_sleep);
    for (const auto& entry : fs::directory_iterator(proc / "fd")) {
        EXPECT_LE(std::stoi(entry.path().filename().string()), 2)
            << "descriptor " << entry.path().filename() << " reached the started program";
    }
    ::kill(std::stoi(pid), SIGKILL);
}

TEST_F(OsTest, DetachedStartOfAMissingProgramFailsWithTheSystemText) {
    const auto started = spawn_detached((dir_ / "missing").string(), {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

TEST_F(OsTest, WholeFileWriteTruncatesAndSetsTheMode) {
    const fs::path file = dir_ / "file";
    ASSERT_TRUE(write_whole_file(file, "a much longer first content"));
    ASSERT_TRUE(write_whole_file(file, "short", /*executable=*/true));
    EXPECT_EQ(read(file), "short");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    const auto refused = write_whole_file(dir_ / "no-such-folder" / "file", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
}

TEST(OsErrorText, NamesTheSystemMessageAndTheCode) {
    EXPECT_EQ(os_error_text(32), "Broken pipe (os error 32)");
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

// LOCALAPPDATA wins; without it the XDG data folder, then ~/.local/share; none of them, or a
// value that is not UTF-8, gives nothing.
TEST(LocalAppData, FollowsTheVariablesInOrder) {
    struct Case {
        const char* local;
        const char* xdg;
        const char* home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/l", "/x", "/h", "/l"},
        {"", "/x", "/h", ""},  // an empty LOCALAPPDATA is taken as it is
        {nullptr, "/x", "/h", "/x"},
        {nullptr, "", "/h", "/h/.local/share"},
        {nullptr, nullptr, "/h", "/h/.local/share"},
        {nullptr, nullptr, nullptr, std::nullopt},
        {"/bad\xff", "/x", "/h", std::nullopt},
    };
    const auto set = [](const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case& c : cases) {
        set("LOCALAPPDATA", c.local);
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(local_app_data(), c.expected) << (c.local ? c.local : "(unset)");
    }
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace kelmor

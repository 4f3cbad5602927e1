// Operating-system services: what a detached start hands on, whole-file writes, error texts
// and the per-user data folder.
#include <fcntl.h>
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
#include "tests/support/descriptor_listing.h"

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

    // Waits for a file that a detached program puts in place when it is done; the bound only
    // ends a broken run.
    static bool wait_for(const fs::path& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    fs::path dir_;
};

// A successor started by a restart or an update must not hold this process's sockets and pipes
// (the page's debugging port, the engine's standard input): only the standard streams go on.
TEST_F(OsTest, DetachedStartPassesOnOnlyTheStandardStreams) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 3);
    // The started shell lists what it holds into a file of its own (standard output then names
    // that file) and moves the finished listing into place. Looking at the program from outside
    // instead would also see what it opens itself while it starts (its libraries, say).
    const fs::path listing = dir_ / "descriptors";
    const std::string partial = listing.string() + ".part";
    ASSERT_TRUE(spawn_detached("/bin/sh", {"-c", "exec >'" + partial + "'; " + testing::kListOwnDescriptors + "; exec mv '" +
                                                     partial + "' '" + listing.string() + "'"}));
    ::close(leaked);
    ASSERT_TRUE(wait_for(listing));
    std::istringstream descriptors(read(listing));
    int count = 0;
    for (int fd = 0; descriptors >> fd; ++count) {
        EXPECT_LE(fd, 2) << "descriptor " << fd << " reached the started program";
    }
    EXPECT_GE(count, 1) << "the listing names no descriptor at all: " << read(listing);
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

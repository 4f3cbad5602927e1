// Operating-system services: what a detached start hands on, whole-file writes, error texts
// and the per-user data folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

// A copy of this test program started by CurrentExe runs this before any test: it asks for
// its path at once when told to, says so on its standard output, waits for a line on its
// standard input (the test changes the program's file meanwhile), then writes what
// current_exe gives into the marker file.
const bool kCurrentExeProbe = [] {
    const char* marker = std::getenv("KELMOR_CURRENT_EXE_PROBE");
    if (marker == nullptr) return false;
    if (std::getenv("KELMOR_CURRENT_EXE_EARLY") != nullptr) (void)kelmor::current_exe();
    (void)!::write(1, "r", 1);
    char line[16];
    (void)!::read(0, line, sizeof line);
    const auto exe = kelmor::current_exe();
    std::ofstream(marker, std::ios::binary) << (exe ? exe->native() : "error: " + exe.error());
    std::_Exit(0);
}();

}  // namespace

namespace kelmor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class OsTest : public ::testing::Test {
protected:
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

    testing::TempFolder folder_{"kelmor-os-test"};
    const fs::path dir_ = folder_.path();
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
    std::istringstream descriptors(read_file(listing));
    int count = 0;
    for (int fd = 0; descriptors >> fd; ++count) {
        EXPECT_LE(fd, 2) << "descriptor " << fd << " reached the started program";
    }
    EXPECT_GE(count, 1) << "the listing names no descriptor at all: " << read_file(listing);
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
    EXPECT_EQ(read_file(file), "short");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    const auto refused = write_whole_file(dir_ / "no-such-folder" / "file", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
}

// The path a launcher was started from stays its path when its file is replaced or deleted
// while it runs (the kernel then names the image ".../file (deleted)"), so that a restart or an
// update still starts what stands there; a file whose name really ends that way keeps it.
TEST_F(OsTest, CurrentExeIsThePathTheProgramWasStartedFrom) {
    const auto self = current_exe();
    ASSERT_TRUE(self.has_value());
    const auto replace = [&](const fs::path& program) {
        fs::copy_file(*self, dir_ / "fresh", fs::copy_options::overwrite_existing);
        fs::rename(dir_ / "fresh", program);
    };
    const auto remove = [](const fs::path& program) { fs::remove(program); };
    const auto keep = [](const fs::path&) {};
    struct Case {
        const char* what;
        std::string name;
        bool asked_at_start;
        std::function<void(const fs::path&)> change;
        std::string expected;  // relative to the test folder
    };
    const Case cases[] = {
        {"replaced, asked at the start", "launcher", true, replace, "launcher"},
        {"replaced, first asked afterwards", "launcher", false, replace, "launcher"},
        {"deleted", "launcher", false, remove, "launcher"},
        {"named like a deleted file", "launcher (deleted)", false, keep, "launcher (deleted)"},
        {"named like a deleted file, then deleted", "launcher (deleted)", false, remove, "launcher (deleted)"},
        {"replaced beside a file named like the suffix", "x", false,
         [&](const fs::path& program) {
             replace(program);
             fs::copy_file(*self, dir_ / "x (deleted)");
         },
         "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path program = dir_ / c.name;
        fs::copy_file(*self, program);
        const fs::path marker = dir_ / "marker";
        std::vector<std::string> env_texts = {"KELMOR_CURRENT_EXE_PROBE=" + marker.native()};
        if (c.asked_at_start) env_texts.emplace_back("KELMOR_CURRENT_EXE_EARLY=1");
        for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& text : env_texts) envp.push_back(text.data());
        envp.push_back(nullptr);
        int input[2];
        int output[2];
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::string path = program.native();
        char* argv[] = {path.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        // Its file is changed only once it runs from it (and has asked, when it asks early).
        char ready = 0;
        ASSERT_EQ(::read(output[0], &ready, 1), 1);
        ::close(output[0]);
        c.change(program);
        ASSERT_EQ(::write(input[1], "go\n", 3), 3);
        ::close(input[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(read_file(marker), (dir_ / c.expected).native());
    }
}

TEST(OsErrorText, NamesTheSystemMessageAndTheCode) {
    EXPECT_EQ(os_error_text(32), "Broken pipe (os error 32)");
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

// LOCALAPPDATA wins; without it (or when it is empty) the XDG data folder, then
// ~/.local/share; none of them, or a value that is not UTF-8, gives nothing.
TEST(LocalAppData, FollowsTheVariablesInOrder) {
    struct Case {
        const char* local;
        const char* xdg;
        const char* home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/l", "/x", "/h", "/l"},
        {"", "/x", "/h", "/x"},  // an empty LOCALAPPDATA names no folder
        {"", nullptr, "/h", "/h/.local/share"},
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

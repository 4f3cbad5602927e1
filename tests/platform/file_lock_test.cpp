// The exclusive file lock: a second taker waits for the holder and gets the lock when it is
// given up, or fails when its wait ends first without keeping the lock from later takers; a
// file that is not this user's own plain file is not used.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "tests/support/temp_folder.h"

namespace kelmor {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kLong{60000};  // ends only a test that is stuck

class FileLockTest : public ::testing::Test {
protected:
    testing::TempFolder folder_{"kelmor-file-lock"};
    std::string path_ = (folder_.path() / "claims.lock").string();
};

TEST_F(FileLockTest, ASecondTakerWaitsAndGetsTheLockWhenTheHolderGivesItUp) {
    auto held = FileLock::acquire(path_, kLong);
    ASSERT_TRUE(held) << held.error();
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(path_).permissions(), perms::owner_read | perms::owner_write);

    std::binary_semaphore waiting{0};
    Result<FileLock> second = fail("not run");
    std::thread taker([&] { second = FileLock::acquire(path_, kLong, [&] { waiting.release(); }); });
    waiting.acquire();
    held = fail("given up");
    taker.join();
    EXPECT_TRUE(second) << second.error();
}

TEST_F(FileLockTest, AWaitThatEndsFirstFailsAndLeavesTheLockToLaterTakers) {
    auto held = FileLock::acquire(path_, kLong);
    ASSERT_TRUE(held) << held.error();
    int waits = 0;
    auto late = FileLock::acquire(path_, milliseconds(50), [&] { ++waits; });
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "lock " + path_ + ": still held after 50 ms");
    EXPECT_EQ(waits, 1);

    held = fail("given up");
    auto later = FileLock::acquire(path_, kLong);
    EXPECT_TRUE(later) << later.error();
}

TEST_F(FileLockTest, OnlyThisUsersOwnPlainFileIsUsed) {
    const std::string other = (folder_.path() / "other").string();
    std::ofstream(other).put('x');
    struct Case {
        const char* what;
        std::function<bool()> make;  // false: cannot be made by this user
        std::string error;
    };
    const Case cases[] = {
        {"a symbolic link", [&] { return ::symlink(other.c_str(), path_.c_str()) == 0; },
         "Too many levels of symbolic links (os error 40)"},
        {"a folder", [&] { return ::mkdir(path_.c_str(), 0700) == 0; }, "Is a directory (os error 21)"},
        // Another user could hold it for as long as they like. Only root can make one here.
        {"another user's file",
         [&] {
             std::ofstream(path_).put('x');
             return ::geteuid() == 0 && ::chown(path_.c_str(), 65534, 65534) == 0;
         },
         "not a file of this user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path_);
        if (!c.make()) {
            std::printf("skipped: %s cannot be made by this user\n", c.what);
            continue;
        }
        auto lock = FileLock::acquire(path_, milliseconds(0));
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error(), "lock " + path_ + ": " + c.error);
    }
}

}  // namespace
}  // namespace kelmor

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/task_runtime.h"
#include "platform/xdg_opener.h"
#include "tests/support/eventually.h"
#include "tests/support/fifo_gate.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

namespace kelmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in xdg-open on PATH that records its arguments and then does what the case asks.
class XdgOpenerTest : public ::testing::Test {
protected:
    XdgOpenerTest() {
        log = dir / "arguments";
        const char* path = std::getenv("PATH");
        saved_path = path ? path : "";
        // Only the stand-in: the machine's own xdg-open must not be found.
        ::setenv("PATH", dir.native().c_str(), 1);
    }
    ~XdgOpenerTest() override {
        ::setenv("PATH", saved_path.c_str(), 1);
    }

    void install_xdg_open(const std::string& then, fs::perms mode = fs::perms::owner_all) {
        const fs::path script = dir / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << log.native() << "'\n" << then << "\n";
        fs::permissions(script, mode);
    }

    std::string logged() { return testing::read_file(log); }

    testing::TempFolder folder{"kelmor-opener"};
    const fs::path dir = folder.path();
    fs::path log;
    std::string saved_path;
};

TEST_F(XdgOpenerTest, ExitStatusDecidesTheOutcome) {
    struct Case {
        const char* script_end;
        std::optional<std::string> error;  // nullopt: success
    };
    const Case cases[] = {
        {"exit 0", std::nullopt},
        {"exit 3", "xdg-open failed with exit status 3"},
        {"exit 4", "xdg-open failed with exit status 4"},
        {"kill -TERM $$", "xdg-open was ended by signal 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script_end);
        install_xdg_open(c.script_end);
        const Result<void> outcome = XdgOpener(60s).open("https://example.invalid/ko/login?mode=signup");
        if (c.error) {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), *c.error);
        } else {
            EXPECT_TRUE(outcome.has_value()) << outcome.error();
        }
        EXPECT_EQ(logged(), "1\nhttps://example.invalid/ko/login?mode=signup\n");
    }
}

// The text goes out as one argument, untouched and never through a shell; only a leading
// dash is made a path so that it cannot be read as an option.
TEST_F(XdgOpenerTest, HandsTheTextOverAsOneOperand) {
    install_xdg_open("exit 0");
    const std::pair<std::string, std::string> cases[] = {
        {"/home/kim/작업 폴더", "/home/kim/작업 폴더"},
        {"a b'c\"$(touch pwned)`touch pwned2`;", "a b'c\"$(touch pwned)`touch pwned2`;"},
        {"--help", "./--help"},
        {"-", "./-"},
        {"", ""},
    };
    for (const auto& [target, expected] : cases) {
        ASSERT_TRUE(XdgOpener(60s).open(target).has_value()) << target;
        EXPECT_EQ(logged(), "1\n" + expected + "\n") << target;
    }
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

// A handler that keeps running (a browser started in the foreground) counts as started once
// the settle time is over; its later exit status is not looked at.
TEST_F(XdgOpenerTest, StillRunningAfterTheSettleTimeIsSuccess) {
    // The handler runs until the test lets it end, so the open can only return by its settle
    // time; its output streams are let go so that nothing waits for it after the test.
    testing::FifoGate gate("kelmor-opener-handler");
    install_xdg_open("exec >/dev/null 2>&1; read go < '" + gate.path().string() + "'; exit 9");
    TaskRuntime runtime;
    auto outcome = testing::join_within(runtime.spawn_blocking([] { return XdgOpener(200ms).open("/tmp"); }));
    ASSERT_TRUE(outcome.has_value()) << "the open waited for the handler to end";
    ASSERT_TRUE(outcome->has_value()) << outcome->error();
    EXPECT_TRUE(outcome->value().has_value()) << outcome->value().error();
}

// A handler taken as started that fails afterwards (xdg-open without a browser gives up only
// after seconds) is told to whoever watches, in the words of an early failure; one that ends
// well is not told at all. Each handler waits at a gate until the open has answered.
TEST_F(XdgOpenerTest, AFailureAfterTheSettleTimeIsToldLate) {
    struct Case {
        const char* script_end;
        std::optional<std::string> told;
    };
    // A case that tells nothing runs before one that does: the reaper runs what follows each
    // end in turn, so anything the first were told would come before the next one's text.
    const Case cases[] = {
        {"exit 0", std::nullopt},
        {"exit 3", "xdg-open failed with exit status 3"},
        {"exit 0", std::nullopt},
        {"kill -TERM $$", "xdg-open was ended by signal 15"},
    };
    struct Told {
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    auto told = std::make_shared<Told>();
    auto told_count = [&] {
        std::lock_guard lock(told->mutex);
        return told->texts.size();
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script_end);
        testing::FifoGate gate("kelmor-opener-late");
        const fs::path pid_file = dir / "pid";
        fs::remove(pid_file);
        install_xdg_open("echo $$ > '" + pid_file.string() + "'; exec >/dev/null 2>&1; read go < '" +
                         gate.path().string() + "'; " + c.script_end);
        const Result<void> opened = XdgOpener(200ms).open_watching("https://example.invalid/auth", [told](std::string text) {
            std::lock_guard lock(told->mutex);
            told->texts.push_back(std::move(text));
        });
        ASSERT_TRUE(opened.has_value()) << opened.error();
        EXPECT_EQ(told_count(), expected.size()) << "told before the handler ended";
        ASSERT_TRUE(testing::eventually([&] { return testing::read_file(pid_file).ends_with("\n"); }));
        const std::string pid = testing::read_file(pid_file);
        gate.open();
        if (c.told) {
            expected.push_back(*c.told);
            ASSERT_TRUE(testing::eventually([&] { return told_count() == expected.size(); })) << "nothing told";
        } else {
            // Reaped, and with that its end looked at.
            ASSERT_TRUE(testing::eventually([&] { return !fs::exists("/proc/" + pid.substr(0, pid.size() - 1)); }));
        }
    }
    std::lock_guard lock(told->mutex);
    EXPECT_EQ(told->texts, expected);
}

TEST_F(XdgOpenerTest, StartFailureIsTheSystemsText) {
    EXPECT_EQ(XdgOpener(1s).open("/tmp").error(), "No such file or directory (os error 2)");
    install_xdg_open("exit 0", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(XdgOpener(1s).open("/tmp").error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace kelmor

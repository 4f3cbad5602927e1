#pragma once
// A real engine stand-in for the command tests: a child process that copies its standard
// input into a file, stored in an EngineState the way the engine start stores the engine.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "tests/support/child_events.h"

namespace kelmor::testing {

class RecordingChild {
public:
    RecordingChild()
        : path_(std::filesystem::temp_directory_path() /
                ("kelmor-recording-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {}
    ~RecordingChild() { std::filesystem::remove(path_); }

    // Starts `cat > file` and stores its handle in state.
    void store_in(EngineState& state) {
        auto started = start_child(ChildCommand{.program = "/bin/sh", .args = {"-c", "exec cat > \"$0\"", path_.string()}});
        ASSERT_TRUE(started) << started.error();
        events_ = std::move(started->events);
        state.with_lock([&](EngineState::Slot& slot) { slot = std::move(started->handle); });
    }

    // Takes the handle out of state and releases it (end of file for the child), waits for the
    // child to end and answers what it received.
    std::string finish(EngineState& state) {
        state.with_lock([](EngineState::Slot& slot) { slot.reset(); });
        EXPECT_TRUE(collect_events(std::move(events_)).closed);
        std::ifstream in(path_, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
    std::shared_ptr<ChildEventReceiver> events_;
};

}  // namespace kelmor::testing

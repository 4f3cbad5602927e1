#pragma once
// A real engine stand-in for the command tests: a child process that copies its standard
// input into a file (at once, or once released), stored in an EngineState the way the engine
// start stores the engine.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "tests/support/child_events.h"
#include "tests/support/eventually.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

namespace kelmor::testing {

class RecordingChild {
public:
    RecordingChild() = default;
    ~RecordingChild() { release(); }

    // Starts `cat > file` and stores its handle in state.
    void store_in(EngineState& state) { start("exec cat > \"$1\"", state); }

    // The same for an engine that has stopped reading: the child reads nothing of its standard
    // input until release() (it waits on a fifo first).
    void store_stalled_in(EngineState& state) {
        EXPECT_EQ(::mkfifo((dir_ / "go").c_str(), 0600), 0);
        stalled_ = true;
        start("read _ < \"$0\"; exec cat > \"$1\"", state);
    }

    // A stalled child reads again (and from then on).
    void release() {
        if (!stalled_) return;
        stalled_ = false;
        std::ofstream(dir_ / "go") << "\n";
    }

    // Waits until the child has received at least this many bytes, so that all that was
    // written before has left the pipe; false when that did not happen within the hang bound.
    bool wait_until_received(std::uintmax_t bytes) {
        return eventually([&] {
            std::error_code missing;
            const auto size = std::filesystem::file_size(dir_ / "received", missing);
            return !missing && size >= bytes;
        });
    }

    // Takes the handle out of state and releases it (end of file for the child), waits for the
    // child to end and answers what it received.
    std::string finish(EngineState& state) {
        release();
        state.with_lock([](EngineState::Slot& slot) { slot.reset(); });
        EXPECT_TRUE(collect_events(std::move(events_)).closed);
        return read_file(dir_ / "received");
    }

private:
    void start(const std::string& script, EngineState& state) {
        auto started = start_child(ChildCommand{
            .program = "/bin/sh", .args = {"-c", script, (dir_ / "go").string(), (dir_ / "received").string()}});
        ASSERT_TRUE(started) << started.error();
        events_ = std::move(started->events);
        state.with_lock([&](EngineState::Slot& slot) { slot = std::move(started->handle); });
    }

    TempFolder folder_{"kelmor-recording"};  // declared first: removed after all that uses it
    const std::filesystem::path dir_ = folder_.path();
    std::shared_ptr<ChildEventReceiver> events_;
    bool stalled_ = false;
};

}  // namespace kelmor::testing

#pragma once
// A recording stand-in for the running application: events, exit and restart requests and
// window operations are recorded; the engine state, installation gate, task runtime and
// settings are real.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "app/app_handle.h"
#include "platform/folder_picker.h"
#include "platform/opener.h"
#include "platform/task_runtime.h"
#include "tests/support/eventually.h"
#include "update/installation_gate.h"

namespace kelmor::testing {

struct EmittedEvent {
    std::string name;
    Json payload;
};

class RecordingWindow : public MainWindow {
public:
    Result<void> show() override { return record("show"); }
    Result<void> hide() override { return record("hide"); }
    Result<void> unminimize() override { return record("unminimize"); }
    Result<void> set_focus() override { return record("set_focus"); }
    std::vector<std::string> calls();

private:
    Result<void> record(const char* op);
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Opener whose behaviour a test sets; records every target.
class FakeOpener : public Opener {
public:
    std::function<Result<void>(const std::string&)> behaviour = [](const std::string&) { return Result<void>{}; };
    Result<void> open(const std::string& target) override;
    std::vector<std::string> opened();

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

class FakeFolderPicker : public FolderPicker {
public:
    std::optional<std::string> answer;
    std::optional<std::string> pick_folder(const std::string& title) override;
    std::vector<std::string> titles;
};

class FakeApp : public AppHandle {
public:
    FakeApp();

    void emit(const std::string& event, const Json& payload) override;
    void request_exit(int code) override;
    void request_restart() override;
    void release_single_instance() override;
    void reclaim_single_instance() override;
    MainWindow* main_window() override { return has_window ? &window : nullptr; }
    EngineState* engine_state() override { return manage_engine_state ? &state : nullptr; }
    InstallationGate& installation_gate() override { return gate; }
    TaskRuntime& tasks() override { return runtime; }
    Opener& opener() override { return fake_opener; }
    FolderPicker& folder_picker() override { return picker; }
    const Settings& settings() const override { return config; }
    std::span<const std::byte> embedded_engine() const override { return payload; }

    std::vector<EmittedEvent> events();
    std::vector<int> exit_codes();
    int restarts();
    int single_instance_releases();
    // Waits until an exit or a restart was asked for; false after the time-out.
    bool wait_for_end(std::chrono::milliseconds timeout = kHangBound);
    int single_instance_reclaims();
    // Waits until at least n events were emitted; false after the time-out.
    bool wait_for_events(std::size_t n, std::chrono::milliseconds timeout = kHangBound);

    Settings config;
    std::span<const std::byte> payload;
    bool has_window = true;
    bool manage_engine_state = true;
    RecordingWindow window;
    FakeOpener fake_opener;
    FakeFolderPicker picker;
    EngineState state;
    InstallationGate gate;
    TaskRuntime runtime;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EmittedEvent> events_;
    std::vector<int> exit_codes_;
    int restarts_ = 0;
    int releases_ = 0;
    int reclaims_ = 0;
};

}  // namespace kelmor::testing

// libFuzzer target: the engine's standard-output chunks as the event forwarder reads them.
// Whatever the engine writes, the forwarder must not crash, and every event it emits must be
// an object whose `evt` is a string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/forward_engine_events.h"

namespace {

// Only emit and request_exit are reached by the forwarder; the rest is never called.
class CheckingApp : public kelmor::AppHandle {
public:
    void emit(const std::string&, const kelmor::Json& payload) override {
        if (!payload.is_object() || !payload.contains("evt") || !payload["evt"].is_string()) std::abort();
    }
    void request_exit(int code) override {
        if (code != 0) std::abort();
    }
    void request_restart() override { std::abort(); }
    void release_single_instance() override { std::abort(); }
    kelmor::MainWindow* main_window() override { return nullptr; }
    kelmor::EngineState* engine_state() override { return nullptr; }
    kelmor::TaskRuntime& tasks() override { std::abort(); }
    kelmor::Opener& opener() override { std::abort(); }
    kelmor::FolderPicker& folder_picker() override { std::abort(); }
    const kelmor::Settings& settings() const override { std::abort(); }
    std::span<const std::byte> embedded_engine() const override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CheckingApp app;
    kelmor::forward_engine_output(app, std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

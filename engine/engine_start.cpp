#include "engine/engine_start.h"

#include <stdexcept>

#include "engine/engine_extraction.h"
#include "engine/engine_state.h"
#include "engine/forward_engine_events.h"
#include "platform/logging.h"
#include "platform/os.h"
#include "platform/start_gate.h"
#include "platform/task_runtime.h"

namespace kelmor {

void extract_and_start_engine(const AppHandlePtr& app) {
    EngineState* state = app->engine_state();
    // Application assembly always registers the state; without it the launcher is broken.
    if (state == nullptr) throw std::logic_error("state not managed for field `EngineState`");
    pass_start_gate(StartPoint::EngineStart);

    const auto payload = app->embedded_engine();
    const std::string tag = engine_tag(payload);
    const auto engine_file = extract_engine(payload, tag, current_pid());
    if (!engine_file) {
        log_error("엔진 추출 실패: " + engine_file.error());
        return;
    }

    auto started = start_child(ChildCommand{.program = lossy_path_text(*engine_file), .args = {"--headless"}});
    if (!started) {
        log_error("엔진 기동 실패: " + started.error());
        return;
    }

    // An older engine's handle is released (its standard input closed) but the process is
    // not stopped.
    std::unique_ptr<ChildHandle> handle = std::move(started->handle);
    state->with_lock([&](EngineState::Slot& slot) {
        slot.reset();
        slot = std::move(handle);
    });

    std::shared_ptr<ChildEventReceiver> events = std::move(started->events);
    app->tasks().spawn([app_copy = app, events = std::move(events)]() mutable {
        forward_engine_events(std::move(app_copy), std::move(events));
    });
    // A handle that the unusable mark kept out of the state is released only now, after
    // the forwarder has started: the engine runs on and its output is still forwarded.
    handle.reset();
}

void queue_extract_and_start_engine(const AppHandlePtr& app) {
    EngineState* state = app->engine_state();
    if (state == nullptr) throw std::logic_error("state not managed for field `EngineState`");
    // A weak hold: a job whose turn comes once the application (and with it the state) has
    // ended does nothing.
    std::weak_ptr<AppHandle> weak = app;
    state->queue_write([weak](EngineState*) {
        auto held = weak.lock();
        if (!held) return;
        try {
            extract_and_start_engine(held);
        } catch (const std::exception& failure) {
            log_error(std::string("엔진 기동 실패: ") + failure.what());
        } catch (...) {
            log_error("엔진 기동 실패");  // a job on the writer thread must not throw
        }
    });
}

}  // namespace kelmor

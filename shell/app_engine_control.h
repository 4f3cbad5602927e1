#pragma once
// The engine control that an update gets: the running application's engine, stopped and
// started by the engine subsystem.
#include <utility>

#include "app/app_handle.h"
#include "update/engine_control.h"

namespace kelmor {

class AppEngineControl : public EngineControl {
public:
    explicit AppEngineControl(AppHandlePtr app) : app_(std::move(app)) {}
    // Tells the engine to quit and kills it; nothing to do when the state is not managed.
    void stop() override;
    // Extracts and starts the embedded engine again, as the launcher's start does.
    void start_again() override;

private:
    AppHandlePtr app_;
};

}  // namespace kelmor

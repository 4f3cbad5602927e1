/*
 * Lets an update stop the application's engine and start it again through the engine subsystem's
 * own calls.
 */
#include "shell/app_engine_control.h"

#include "engine/engine_commands.h"
#include "engine/engine_start.h"
#include "engine/engine_state.h"

namespace kelmor {

void AppEngineControl::stop() {
    if (EngineState* state = app_->engine_state()) quit_and_kill_engine(*state);
}

void AppEngineControl::start_again() { extract_and_start_engine(app_); }

}  // namespace kelmor

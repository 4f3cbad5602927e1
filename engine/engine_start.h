#pragma once
// Starting the engine: its program written out of the launcher, started, its output forwarded.
#include "app/app_handle.h"

namespace kelmor {

// Writes the embedded engine program under its content tag (unless a file of the right size
// is there), starts it with "--headless", stores its handle in EngineState and starts the
// event forwarder. Reports nothing to its caller.
void extract_and_start_engine(const AppHandlePtr& app);

// Does the same on the engine's writer thread and returns at once. Every line for the engine
// queued after this call waits behind it, so it reaches the engine this started; the caller's
// thread never waits for the engine's file to be written.
void queue_extract_and_start_engine(const AppHandlePtr& app);

}  // namespace kelmor

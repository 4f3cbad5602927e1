#pragma once
// What an update needs of the engine. The update does not know how the engine runs: the
// application provides this from the engine subsystem, tests give a recording one.

namespace kelmor {

class EngineControl {
public:
    virtual ~EngineControl() = default;
    // Before the executable is swapped: the running engine, if any, is stopped for good.
    virtual void stop() = 0;
    // After a swap that failed: the launcher goes on running, so its engine is started again.
    virtual void start_again() = 0;
};

}  // namespace kelmor

#pragma once
// Fixed points of the launcher's start where the development executables let a test hold the
// start (shell/dev_start_gates.cpp), so that a test decides the moment at which something
// happens there instead of guessing it. kelmor-launcher sets no gate: every point passes at
// once.
namespace kelmor {

enum class StartPoint {
    BeforeApplication,  // the move out of the old folder done, no application object yet
    Relocation,         // the move's temporary copy written, not yet renamed into place
    EngineStart,        // the engine's start begun (writer thread), nothing extracted yet
    Extraction,         // the engine program written to its temporary file, not yet renamed
    PageLoad,           // the window and the web engine built, the page not loaded (GUI thread)
};

using StartGate = void (*)(StartPoint point);

// Sets the gate; before main, by the development executables only.
void set_start_gate(StartGate gate);

// Waits at the gate for this point, if there is one.
void pass_start_gate(StartPoint point);

}  // namespace kelmor

#pragma once
// Work handed to the GUI thread from any thread. Once the application is shutting down the
// hand-over is refused instead of touching a destroyed event loop.
#include <functional>

namespace kelmor::qt {

// Installs the GUI thread's receiver; call on the GUI thread after the QApplication exists.
void open_gui_thread_queue();
// Refuses all later hand-overs; call on the GUI thread before the QApplication goes away.
void close_gui_thread_queue();

bool on_gui_thread();

// Queues job to run on the GUI thread; false when the queue is closed (job dropped).
bool post_to_gui_thread(std::function<void()> job);

// Runs job on the GUI thread and waits for it; runs it at once when already there. False when
// the queue is closed or closes before the job ran.
bool run_on_gui_thread_and_wait(std::function<void()> job);

}  // namespace kelmor::qt

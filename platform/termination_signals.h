#pragma once
// SIGTERM, SIGINT and SIGHUP, the signals that end the launcher (a session that ends, a
// terminal, a service manager), as a request to end that the launcher answers when it can.
//
// take_termination_signals(), the first thing main does, blocks the three in the main thread
// while it is still the only thread. Every thread started later (Qt's, the web engine's, the
// launcher's own) inherits the block, so no signal of the three ever reaches a thread: they
// wait in the kernel until they are read from one signalfd. A disposition that a library sets
// for them (SIG_DFL, its own handler) therefore never takes effect, whenever it is set.
// Programs the launcher starts get an empty mask and default dispositions (process_start);
// the web engine resets both in the helpers it starts.
namespace kelmor {

// Blocks the three signals in the calling thread and opens the descriptor they are read from.
// Call once, at the start of main, before any thread exists.
void take_termination_signals();

// True once one of the three has come: reads all that is pending without waiting, and keeps
// the answer. Any thread.
bool termination_requested();

// Readable while a signal of the three is pending; -1 before take_termination_signals().
int termination_signal_fd();

}  // namespace kelmor

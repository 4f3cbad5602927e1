#pragma once
// Keeps the web engine's start-up report off standard error unless the user asks for it.

namespace kelmor::qt {

// Turns off the web engine's start-up report (its GL setup and its Chromium switches, some
// twenty lines on standard error at every start, under the logging category
// "qt.webenginecontext"). Qt applies the user's own logging settings (QT_LOGGING_RULES, a
// qtlogging.ini) after the program's, so whoever asks for these lines there still gets them.
void quiet_web_engine_start_report();

}  // namespace kelmor::qt

// Events a test build of the main program writes to its log file, so that a
// test can follow the start-up and shutdown from outside. The release program
// links a listener that is never on (main_program_win.cpp), so an event costs
// it one call and its arguments are not evaluated.
#pragma once

namespace quorvex::app {
bool MainTestEventsOn();
void MainTestEvent(const char* format, ...);
}  // namespace quorvex::app

#define QV_TEST_EVENT(...) \
  (::quorvex::app::MainTestEventsOn() ? ::quorvex::app::MainTestEvent(__VA_ARGS__) : (void)0)

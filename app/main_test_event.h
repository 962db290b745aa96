// Events a test build of the main program writes to its log file, so that a
// test can follow the start-up and shutdown from outside. In the real
// program the macro is empty.
#pragma once

#ifdef QUORVEX_MAIN_TEST
namespace quorvex::app {
void MainTestEvent(const char* format, ...);
}
#define QV_TEST_EVENT(...) ::quorvex::app::MainTestEvent(__VA_ARGS__)
#else
#define QV_TEST_EVENT(...) ((void)0)
#endif

#pragma once
// The console of qxprocess: set-up and the progress line.
#include <cstdint>

// Output as UTF-8, unbuffered, so that progress and tables appear at once.
void config_console();

// The session's progress listener: rewrites one line with a spinner, the percentage and the
// expected and elapsed milliseconds. Never asks the run to stop.
bool __sp_callback(void* user, int32_t expected, int32_t elapsed, int32_t percent, void* spare);

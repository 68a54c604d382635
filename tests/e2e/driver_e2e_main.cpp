// The driver's end-to-end tests, each case in a process and network space of its own where
// the machine allows it (private_space.h): the watchdog then sees no other program's
// vemo_mic.exe, and the heartbeat port is the test's alone.
#include "private_space_tests.h"

int main(int argc, char** argv) { return RunTestsInPrivateSpace(argc, argv); }

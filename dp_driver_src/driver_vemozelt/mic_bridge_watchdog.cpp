#include <windows.h>

#include "driver_context.h"
#include "worker_threads.h"

// Placeholder until this thread's work exists: it only honours the running flag.
unsigned __stdcall MicBridgeWatchdogThread(void*) {
    while (g_running.load()) Sleep(5);
    return 1;
}

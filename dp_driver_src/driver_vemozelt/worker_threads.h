// The provider's worker threads, started by Init in this order.
#pragma once

unsigned __stdcall HidReadThread(void* provider);
unsigned __stdcall MicBridgeWatchdogThread(void* provider);
unsigned __stdcall ServerEventThread(void* provider);

/* hidapi's Windows backend as a static library. On Windows, hidapi's header marks every function
   __declspec(dllexport), for hidapi's own DLL; linked statically into a DLL of ours, each would
   become an export of that DLL. So the header is read once here as on other systems, where it
   marks nothing (it has no other difference), and then the backend's unit, whose own include of
   the header its include guard skips. */
#include <wchar.h> /* the header's one include, read as on Windows */

#pragma push_macro("_WIN32")
#undef _WIN32
#include "hidapi.h"
#pragma pop_macro("_WIN32")

#include "hid.c"

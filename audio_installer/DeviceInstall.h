// Helpers of the install flow.
#pragma once

#include <windows.h>

// Puts a file name beside the running program: a name with a drive ("C:...") stays as it
// is, any other replaces the last element of the program's path. buffer holds MAX_PATH
// characters. Returns buffer, or NULL (buffer empty, last error
// ERROR_FILENAME_EXCED_RANGE) when the result would not fit.
LPSTR ModuleRelativePath(LPSTR buffer, LPCSTR name);

// Writes "<call> failed with error <code>: <system text>" to standard output for the
// thread's last error; nothing when that is 0.
void PrintApiError(LPCSTR call);

// The C runtime's low-level file checks.
#pragma once

// mode 0: exists, 2: writable, 4: readable, 6: both. 0 when granted, -1 otherwise (a read-only
// file is not writable, whoever the process runs as).
int _access(const char* path, int mode);
int _waccess(const wchar_t* path, int mode);

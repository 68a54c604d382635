// Sharing modes of the C runtime's _fsopen (declared with stdio.h on Windows).
#pragma once

#include <cstdio>

#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

// Every mode acts as _SH_DENYNO here, and a file opened so takes no part in the share modes of
// CreateFileW's handles.
FILE* _fsopen(const char* path, const char* mode, int share_flag);

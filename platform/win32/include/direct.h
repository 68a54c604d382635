// The C runtime's folder functions.
#pragma once

// One folder, in the ANSI code page; 0 when made, -1 otherwise (its parent must exist).
int _mkdir(const char* path);

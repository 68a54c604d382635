// The export table of a Windows image file (a DLL or a program), read from the file as it lies,
// without loading it.
#pragma once

#include <string>
#include <vector>

struct PeExports {
    bool read = false;                // the file is a PE image whose tables could be read
    unsigned function_count = 0;      // exported entries, named or by ordinal only
    std::vector<std::string> names;   // the names, in the table's (sorted) order
};

PeExports ReadPeExports(const std::wstring& path);

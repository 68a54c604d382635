// How a program's compiled resources reach the framework: the resource compiler step of
// the build (mfc_add_resources in platform/mfc/cmake) turns the program's resource script
// and the files it names into one source that registers them at start-up.
#pragma once

#include <cstddef>

namespace vemo::mfc {

struct ResourceFile {
    const char* name;  // the file's name as the script gives it, without folders
    const unsigned char* data;
    size_t size;
};

void RegisterResources(const char* script, const ResourceFile* files, size_t count);

struct ResourceRegistration {
    ResourceRegistration(const char* script, const ResourceFile* files, size_t count) {
        RegisterResources(script, files, count);
    }
};

}  // namespace vemo::mfc

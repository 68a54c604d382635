// What a handle of CreateFileW stands for. Files on the simulated machine's drives are one
// kind (file.cpp); a device ("\\.\Name") would be another kind of FileObject, with device
// controls of its own.
#pragma once

#include <windows.h>

#include <string>

#include "kernel_objects.h"

namespace vemo::win32 {

class FileObject : public KernelObject {
public:
    // Each call sets the thread's last error when it fails, as the API call does.
    virtual BOOL Read(void* buffer, DWORD size, DWORD* read) = 0;
    virtual BOOL Write(const void* buffer, DWORD size, DWORD* written) = 0;
    virtual BOOL Size(LONGLONG* size) = 0;
    virtual BOOL Flush() = 0;
    // The Windows path of what the handle reached ("C:\..."); false where there is none.
    virtual bool FinalPath(std::wstring* path) = 0;
};

// The file object behind a handle, with an added reference; null (last error set) for any
// other handle.
FileObject* AcquireFile(HANDLE handle);

// A handle on the machine's device of this name ("\\.\" taken off), or INVALID_HANDLE_VALUE
// with ERROR_FILE_NOT_FOUND when it has none (device.cpp).
HANDLE OpenDevice(const std::wstring& name);

// True when the machine tells ReplaceFileW to fail (file_faults.cpp): the files are then left
// as Windows leaves them for that error, and the last error is set. `replaced` is the host path
// of the file to be replaced.
bool InjectedReplaceFileFailure(const std::string& replaced);
// True when the machine tells MoveFileExW to fail (file_faults.cpp): nothing is moved, and the
// last error is set.
bool InjectedMoveFileFailure();

}  // namespace vemo::win32

// FormatMessageA for system error codes: the texts of the errors the layers report, in
// English, ending in a line break as Windows' texts do. Inserts ("%1") are left as they are.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

struct Message {
    DWORD code;
    const char* text;
};

const Message kMessages[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {18, "There are no more files."},
    {50, "The request is not supported."},
    {87, "The parameter is incorrect."},
    {122, "The data area passed to a system call is too small."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {206, "The filename or extension is too long."},
    {259, "No more data is available."},
    {1004, "Invalid flags."},
    {1009, "The configuration registry database is corrupt."},
    {1784, "The supplied user buffer is not valid for the requested operation."},
    {0xE0000100u, "The style of the INF is different than what was requested."},
    {0xE0000101u, "The required section was not found in the INF."},
    {0xE0000200u, "The INF or the device information set or element does not have an associated install class."},
    {0xE0000201u, "The INF or the device information set or element does not match the specified install class."},
    {0xE0000205u, "The device instance name is invalid."},
    {0xE0000206u, "The class is invalid."},
    {0xE0000207u, "The device instance cannot be created because it already exists."},
    {0xE0000209u, "The requested device registry property is invalid."},
    {0xE000020Bu, "The device instance does not exist in the hardware tree."},
    {0xE0000228u, "There are no compatible drivers for this device."},
    {0xE0000232u, "The device instance cannot be removed."},
    {0xE0000235u, "The operation cannot be performed by a 32-bit program on 64-bit Windows."},
};

}  // namespace

// Only system texts are served; the source, language and insert arguments are ignored.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD message_id, DWORD, LPSTR buffer, DWORD size, va_list*) {
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* found = nullptr;
    // The whole table is scanned, and a code absent from it fails with ERROR_MR_MID_NOT_FOUND.
    for (const Message& message : kMessages) {
        if (message.code == message_id) found = message.text;
    }
    if (!found) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // For "Access is denied." (17 characters), length is 19 and 20 bytes are needed with the
    // terminator.
    const size_t length = std::strlen(found) + 2;  // with "\r\n"
    char* target = buffer;
    // With this flag, buffer actually points at a char* that receives the new block, and size is
    // not checked.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // The caller frees it with LocalFree.
        target = static_cast<char*>(std::malloc(length + 1));
        if (!target) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        *reinterpret_cast<char**>(buffer) = target;
    } else if (size < length + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(target, found, length - 2);
    // Copying three bytes also writes the terminating null after "\r\n".
    std::memcpy(target + length - 2, "\r\n", 3);
    // The count excludes the terminator, as FormatMessageA's does.
    return static_cast<DWORD>(length);
}

// Pairs with the malloc in FormatMessageA; returning null reports success.
HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

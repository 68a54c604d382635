/*
 * Provides the bounds-checked CRT formatting and conversion calls on top of the C library's
 * vsnprintf and a byte-for-character mapping. sprintf_s only gathers its arguments and forwards
 * them to vsprintf_s. Every call rejects a null or zero-sized destination and a null source or
 * format with EINVAL. Output that does not fit empties the buffer, unless _TRUNCATE (or, for
 * _vsnprintf_s, a count below the buffer size) allows a shortened string. The converted counts
 * include the terminator.
 */
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "vemo/crt_secure.h"

// vsnprintf returns the full length it wanted, so output fits only when n + 1 <= size. Size 4 with
// "hello" gives n = 5, so the buffer is emptied and ERANGE is set.
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args) {
    if (!buffer || size == 0 || !format) {
        errno = EINVAL;
        return -1;
    }
    const int n = std::vsnprintf(buffer, size, format, args);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buffer[0] = '\0';
        errno = ERANGE;
        return -1;
    }
    return n;
}

int sprintf_s(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vsprintf_s(buffer, size, format, args);
    va_end(args);
    return n;
}

int _vsnprintf_s(char* buffer, size_t size, size_t count, const char* format, va_list args) {
    if (!buffer || size == 0 || !format) {
        errno = EINVAL;
        return -1;
    }
    // Room for at most count characters (all of the buffer with _TRUNCATE) and the null.
    const size_t limit = count == _TRUNCATE || count >= size ? size : count + 1;
    const int n = std::vsnprintf(buffer, limit, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // With _TRUNCATE, or with a count below the buffer size, the shortened string stays in the
    // buffer and -1 comes back without errno. Size 10, count 3 and "hello" leave "hel". Only a
    // buffer too small for the whole output under a count is emptied with ERANGE.
    if (static_cast<size_t>(n) >= limit) {
        if (count == _TRUNCATE || count < size) return -1;
        buffer[0] = '\0';
        errno = ERANGE;
        return -1;
    }
    return n;
}

errno_t mbstowcs_s(size_t* converted, wchar_t* dest, size_t dest_words, const char* src,
                   size_t count) {
    if (converted) *converted = 0;
    // The destination pointer and its size must agree (both null/zero or both set), and src must
    // be set. When there is room, the destination is emptied before EINVAL is returned.
    if ((!dest && dest_words > 0) || (dest && dest_words == 0) || !src) {
        if (dest && dest_words > 0) dest[0] = L'\0';
        return EINVAL;
    }
    if (!dest) {
        // Size query: characters needed, terminator included.
        size_t n = 0;
        while (src[n] && (count == _TRUNCATE || n < count)) ++n;
        if (converted) *converted = n + 1;
        return 0;
    }
    size_t n = 0;
    while (src[n] && (count == _TRUNCATE || n < count)) {
        // The loop stops one slot early to keep room for the terminator. With dest_words 3, "abc"
        // and _TRUNCATE it writes "ab", sets *converted to 3 and returns STRUNCATE. Without
        // _TRUNCATE the buffer is emptied and ERANGE is returned.
        if (n + 1 >= dest_words) {
            if (count == _TRUNCATE) {
                dest[n] = L'\0';
                if (converted) *converted = n + 1;
                return STRUNCATE;
            }
            dest[0] = L'\0';
            return ERANGE;
        }
        // The C locale maps each byte to the character of the same value.
        dest[n] = static_cast<wchar_t>(static_cast<unsigned char>(src[n]));
        ++n;
    }
    dest[n] = L'\0';
    if (converted) *converted = n + 1;
    return 0;
}

errno_t wcstombs_s(size_t* converted, char* dest, size_t dest_bytes, const wchar_t* src,
                   size_t count) {
    if (converted) *converted = 0;
    if ((!dest && dest_bytes > 0) || (dest && dest_bytes == 0) || !src) {
        if (dest && dest_bytes > 0) dest[0] = '\0';
        return EINVAL;
    }
    size_t n = 0;
    while (src[n] && (count == _TRUNCATE || n < count)) {
        const uint32_t c = static_cast<uint32_t>(src[n]);
        // Only characters up to 0xFF have a byte here. A larger one stops the conversion with
        // EILSEQ, both returned and stored in errno, and empties the destination if there is one.
        if (c > 0xFF) {
            if (dest) dest[0] = '\0';
            errno = EILSEQ;
            return EILSEQ;
        }
        // With no destination the same loop only counts, so a size query also fails on a character
        // above 0xFF.
        if (dest) {
            if (n + 1 >= dest_bytes) {
                if (count == _TRUNCATE) {
                    dest[n] = '\0';
                    if (converted) *converted = n + 1;
                    return STRUNCATE;
                }
                dest[0] = '\0';
                return ERANGE;
            }
            dest[n] = static_cast<char>(c);
        }
        ++n;
    }
    if (dest) dest[n] = '\0';
    if (converted) *converted = n + 1;
    return 0;
}

// The Microsoft C runtime's "secure" functions that glibc lacks.
//
// The conversions run in the runtime's default ("C") locale as the Microsoft CRT has it:
// every byte maps to the wide character of the same value and back. glibc's C locale
// refuses bytes above 0x7F, so these are implemented here instead of on top of mbstowcs.
#pragma once

#include <cstdarg>
#include <cstddef>

typedef int errno_t;

#ifndef _TRUNCATE
#define _TRUNCATE ((size_t)-1)
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif

// Formats into buffer; a result that does not fit empties the buffer and returns -1
// (the CRT's invalid-parameter path; this layer's handler returns instead of ending the process).
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args);
int sprintf_s(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// count == _TRUNCATE: writes what fits and returns -1 when the text was cut.
int _vsnprintf_s(char* buffer, size_t size, size_t count, const char* format, va_list args);

errno_t mbstowcs_s(size_t* converted, wchar_t* dest, size_t dest_words, const char* src,
                   size_t count);
errno_t wcstombs_s(size_t* converted, char* dest, size_t dest_bytes, const wchar_t* src,
                   size_t count);

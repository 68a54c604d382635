/*
 * Checks that the secure formatting calls either write the whole output or fail with -1 and an
 * empty buffer, that _TRUNCATE and an explicit count keep what fits, that mbstowcs_s returns
 * ERANGE or EINVAL as its result, and that the ANSI code page is 1252 by default.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Gives vsprintf_s the variadic arguments; the result is the count without the terminator, or -1.
int Format(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vsprintf_s(buffer, size, format, args);
    va_end(args);
    return n;
}

int FormatCut(char* buffer, size_t size, size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = _vsnprintf_s(buffer, size, count, format, args);
    va_end(args);
    return n;
}

TEST(SecureFormat, FitsOrFailsWithAnEmptyBuffer) {
    char buffer[8];
    EXPECT_EQ(Format(buffer, sizeof(buffer), "k %d!", 3), 4);
    EXPECT_STREQ(buffer, "k 3!");
    EXPECT_EQ(Format(buffer, sizeof(buffer), "%s", "1234567"), 7);
    // Eight characters need nine bytes with the terminator, one more than the buffer, so the call
    // fails instead of cutting the output.
    EXPECT_EQ(Format(buffer, sizeof(buffer), "%s", "12345678"), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(Format(nullptr, 4, "x"), -1);
}

TEST(SecureFormat, TruncateKeepsWhatFits) {
    char buffer[8];
    EXPECT_EQ(FormatCut(buffer, sizeof(buffer), _TRUNCATE, "%s", "123456789"), -1);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_EQ(FormatCut(buffer, sizeof(buffer), _TRUNCATE, "%s", "abc"), 3);
    EXPECT_STREQ(buffer, "abc");
    // A count of 2 keeps two characters and still reports -1, because the output was cut.
    EXPECT_EQ(FormatCut(buffer, sizeof(buffer), 2, "%s", "abc"), -1);
    EXPECT_STREQ(buffer, "ab");
}

// Arguments the Microsoft runtime gives to its invalid-parameter handler: this layer's handler
// returns, so the calls return their errors (how Windows converts is pinned in
// platform/conformance).
TEST(SecureConversions, BadArgumentsReturnTheirErrors) {
    wchar_t wide[3];
    size_t n = 0;
    // Four characters and a terminator do not fit in three wide characters, so the destination is
    // left empty.
    EXPECT_EQ(mbstowcs_s(&n, wide, 3, "abcd", 4), ERANGE);
    EXPECT_EQ(wide[0], L'\0');
    EXPECT_EQ(mbstowcs_s(&n, wide, 3, nullptr, 1), EINVAL);
}

TEST(CodePages, AnsiCodePageIs1252ByDefault) {
    EXPECT_EQ(GetACP(), 1252u);
}

}  // namespace

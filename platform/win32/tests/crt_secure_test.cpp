#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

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
    EXPECT_EQ(FormatCut(buffer, sizeof(buffer), 2, "%s", "abc"), -1);
    EXPECT_STREQ(buffer, "ab");
}

TEST(SecureConversions, BytesMapToCharactersOfTheSameValue) {
    wchar_t wide[8];
    size_t n = 0;
    EXPECT_EQ(mbstowcs_s(&n, wide, 8, "a\xE9\xFF", _TRUNCATE), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::wstring(wide), std::wstring(L"a\u00E9\u00FF"));

    char narrow[8];
    EXPECT_EQ(wcstombs_s(&n, narrow, 8, L"a\u00E9", _TRUNCATE), 0);
    EXPECT_STREQ(narrow, "a\xE9");
    // A character above U+00FF cannot be converted: empty result.
    EXPECT_NE(wcstombs_s(&n, narrow, 8, L"ab\u4E2D", _TRUNCATE), 0);
    EXPECT_STREQ(narrow, "");
}

TEST(SecureConversions, TruncationAndBadArguments) {
    wchar_t wide[3];
    size_t n = 0;
    EXPECT_EQ(mbstowcs_s(&n, wide, 3, "abcd", _TRUNCATE), STRUNCATE);
    EXPECT_EQ(std::wstring(wide), L"ab");
    EXPECT_EQ(mbstowcs_s(&n, wide, 3, "abcd", 4), ERANGE);
    EXPECT_EQ(wide[0], L'\0');
    EXPECT_EQ(mbstowcs_s(&n, wide, 3, nullptr, 1), EINVAL);
    char narrow[3];
    EXPECT_EQ(wcstombs_s(&n, narrow, 3, L"abcd", _TRUNCATE), STRUNCATE);
    EXPECT_STREQ(narrow, "ab");
}

TEST(CodePages, AnsiCodePageIs1252ByDefault) {
    EXPECT_EQ(GetACP(), 1252u);
    char out[8];
    const wchar_t text[] = L"\u00E9\u20AC\u4E2D";
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, 8, nullptr, &used), 4);
    EXPECT_STREQ(out, "\xE9\x80?");
    EXPECT_TRUE(used);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace

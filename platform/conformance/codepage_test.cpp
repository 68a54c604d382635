// Code pages as Windows converts them, for the ANSI code pages a machine may have (1252, 28591 and
// 65001), and the C runtime's conversions in its default locale.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/windows_folder.h"

namespace {

// One row of the conversion table: a code page, the bytes as that code page writes them, and the
// UTF-16 text they stand for. ConvertBothWays checks each direction on its own, so a row fails in
// whichever direction disagrees.
struct Conversion {
    UINT code_page;
    std::string bytes;
    std::wstring text;
};

// Both ways: the bytes are the text's form in the code page.
const Conversion kBothWays[] = {
    {1252, "caf\xE9", L"caf\u00E9"},
    {1252, "\x80\x8A\x9F\xFF", L"\u20AC\u0160\u0178\u00FF"},
    // The five bytes 1252 leaves unassigned stand for the control characters of their value.
    {1252, "\x81\x8D\x8F\x90\x9D", L"\u0081\u008D\u008F\u0090\u009D"},
    {28591, "\x80\x9F\xE9\xFF", L"\u0080\u009F\u00E9\u00FF"},
    {CP_UTF8, "caf\xC3\xA9", L"caf\u00E9"},
    {CP_UTF8, "\xE2\x82\xAC\xE4\xB8\xAD", L"\u20AC\u4E2D"},
    {CP_UTF8, "", L""},
};

// Calls MultiByteToWideChar twice. The first call has no buffer and returns the count of UTF-16
// units; the second fills a string of exactly that size. The byte length is passed explicitly
// rather than as -1, so no terminator is counted or written, and the string's size is the text's
// size. A zero or failing count gives an empty string, which is how the empty UTF-8 row comes out
// as L"".
std::wstring ToWide(UINT code_page, const std::string& bytes) {
    const int n = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], n);
    return text;
}

// Works like ToWide in the other direction. The default character and the used flag are both
// passed as null, the only form CP_UTF8 accepts (see UTF8TakesNoDefaultCharacter), so one helper
// serves every row.
std::string ToBytes(UINT code_page, const std::wstring& text) {
    const int n =
        WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), &bytes[0], n, nullptr, nullptr);
    }
    return bytes;
}

TEST(CodePages, ConvertBothWays) {
    for (const Conversion& c : kBothWays) {
        // The streamed code page and bytes name the failing row in the test output.
        EXPECT_EQ(ToWide(c.code_page, c.bytes), c.text) << c.code_page << " " << c.bytes;
        EXPECT_EQ(ToBytes(c.code_page, c.text), c.bytes) << c.code_page << " " << c.bytes;
    }
}

TEST(CodePages, ACharacterWithoutAByteBecomesTheDefaultCharacter) {
    for (UINT code_page : {1252u, 28591u}) {
        const wchar_t text[] = L"a\u4E2Db";
        char out[8] = {};
        BOOL used = FALSE;
        // A length of -1 converts the terminator too: 'a', the replaced character, 'b' and the
        // terminator make 4. With a null default character, the code page's own default is used,
        // and it comes out as '?'.
        EXPECT_EQ(WideCharToMultiByte(code_page, 0, text, -1, out, 8, nullptr, &used), 4) << code_page;
        EXPECT_STREQ(out, "a?b") << code_page;
        EXPECT_TRUE(used) << code_page;
        // A caller-supplied default replaces the code page's own, so the same text gives "a#b".
        EXPECT_EQ(WideCharToMultiByte(code_page, 0, text, -1, out, 8, "#", &used), 4) << code_page;
        EXPECT_STREQ(out, "a#b") << code_page;
        // "ab" plus its terminator is 3 bytes. No character needed replacing, so the call sets
        // used back to FALSE after the earlier calls left it TRUE.
        EXPECT_EQ(WideCharToMultiByte(code_page, 0, L"ab", -1, out, 8, nullptr, &used), 3) << code_page;
        EXPECT_FALSE(used) << code_page;
    }
}

// For CP_UTF8 both the default character and the used flag must be null. Setting either one makes
// the call fail with ERROR_INVALID_PARAMETER, even for plain ASCII.
TEST(CodePages, UTF8TakesNoDefaultCharacter) {
    if (conformance::RunningOnWine()) {
        GTEST_SKIP() << "wine converts and leaves the flag alone, where the documentation has both calls fail";
    }
    char out[8] = {};
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, out, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, out, 8, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePages, UTF8ReplacesBadBytes) {
    // A byte that begins no character is U+FFFD.
    EXPECT_EQ(ToWide(CP_UTF8, "a\xFF" "b"), std::wstring(L"a\uFFFDb"));
}

TEST(CodePages, SizesCountTheTerminatorOfATerminatedText) {
    const wchar_t text[] = L"\u00E9\u20AC\u4E2D";
    char out[8];
    // é, € and 中 plus the terminator give 4 bytes in 1252: é and € have bytes of their own, and 中
    // becomes '?'.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, text, -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(1252, 0, text, -1, out, 8, nullptr, nullptr), 4);
    EXPECT_STREQ(out, "\xE9\x80?");
    // Only é and € are converted, and no terminator is counted, so out[2] keeps what the previous
    // call wrote there.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, text, 2, out, 8, nullptr, nullptr), 2);  // no terminator is added
    // In UTF-8, é takes 2 bytes, € 3, 中 3 and the terminator 1, which makes 9.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 9);
    // The count is in characters, not bytes: "café" is 5 bytes but 4 characters, plus the
    // terminator, which makes 5.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "caf\xC3\xA9", -1, nullptr, 0), 5);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "caf\xE9", -1, nullptr, 0), 5);
    wchar_t wide[8];
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "caf\xE9", -1, wide, 8), 5);
    EXPECT_STREQ(wide, L"caf\u00E9");
}

// A buffer smaller than the result fails the whole call with 0; no partial text is reported as
// converted.
TEST(CodePages, ABufferTooSmallFails) {
    char out[2];
    EXPECT_EQ(WideCharToMultiByte(1252, 0, L"\u00E9\u20AC\u4E2D", -1, out, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // é alone needs 2 bytes plus the terminator, which is 3, so a 2-byte buffer is too small even
    // for a single character.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9", -1, out, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    wchar_t wide[2];
    // "abc" plus its terminator is 4 units for a buffer of 2.
    EXPECT_EQ(MultiByteToWideChar(28591, 0, "abc", -1, wide, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// CP_ACP converts as the code page GetACP names does.
TEST(CodePages, CpAcpIsTheAnsiCodePage) {
    // The result is compared with GetACP's code page, not with fixed text, so the test holds
    // whichever ANSI code page the machine has.
    const UINT acp = GetACP();
    EXPECT_EQ(ToWide(CP_ACP, "caf\xE9\x80"), ToWide(acp, "caf\xE9\x80"));
    EXPECT_EQ(ToBytes(CP_ACP, L"caf\u00E9\u20AC"), ToBytes(acp, L"caf\u00E9\u20AC"));
}

// The C runtime starts in its "C" locale, where a byte is the character of the same value.
TEST(RuntimeConversions, BytesMapToCharactersOfTheSameValue) {
    wchar_t wide[8];
    size_t n = 0;
    // The 3 bytes convert to 3 characters, and n also counts the terminator.
    EXPECT_EQ(mbstowcs_s(&n, wide, 8, "a\xE9\xFF", _TRUNCATE), 0);
    EXPECT_EQ(n, 4u);  // the terminator included
    EXPECT_EQ(std::wstring(wide), std::wstring(L"a\u00E9\u00FF"));

    char narrow[8];
    EXPECT_EQ(wcstombs_s(&n, narrow, 8, L"a\u00E9", _TRUNCATE), 0);
    // n counts 'a', the é byte and the terminator.
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(narrow, "a\xE9");
    // A character above U+00FF cannot be converted: empty result.
    EXPECT_EQ(wcstombs_s(&n, narrow, 8, L"ab\u4E2D", _TRUNCATE), EILSEQ);
    EXPECT_STREQ(narrow, "");
}

TEST(RuntimeConversions, TruncationKeepsWhatFits) {
    wchar_t wide[3];
    size_t n = 0;
    // wide has room for 3 units. _TRUNCATE keeps "ab" and the terminator and returns STRUNCATE
    // instead of failing; n counts those 3 units.
    EXPECT_EQ(mbstowcs_s(&n, wide, 3, "abcd", _TRUNCATE), STRUNCATE);
    EXPECT_EQ(std::wstring(wide), L"ab");
    EXPECT_EQ(n, 3u);
    char narrow[3];
    EXPECT_EQ(wcstombs_s(&n, narrow, 3, L"abcd", _TRUNCATE), STRUNCATE);
    EXPECT_STREQ(narrow, "ab");
    EXPECT_EQ(n, 3u);
}

}  // namespace

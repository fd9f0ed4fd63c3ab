#pragma once

#include <string>
#include <string_view>

// The process-wide ANSI code page: the character set that 8-bit texts (files, protocol text,
// the window's lines) are in. It is taken from the user's locale at start-up; a C or POSIX
// locale counts as UTF-8. Tests switch it to GBK (936) to exercise the double-byte rules.
constexpr int CP_UTF8 = 65001;
constexpr int CP_GBK = 936;

int AnsiCodePage();
// A number without a known character set (see CodePage.cpp) leaves the code page unchanged.
void SetAnsiCodePage(int CodePage);
// setlocale(LC_ALL, "") and pick the code page from nl_langinfo(CODESET).
void InitAnsiCodePageFromLocale();

// Conversions through iconv; bytes that do not convert are replaced by '?' (or U+FFFD).
std::u16string AnsiToUtf16(std::string_view S);
std::string Utf16ToAnsi(std::u16string_view S);
std::string Utf8ToAnsi(std::string_view S);
std::string AnsiToUtf8(std::string_view S);
std::u16string Utf8ToUtf16(std::string_view S);
std::string Utf16ToUtf8(std::u16string_view S);

// True when B starts a two-byte character in the ANSI code page (never under UTF-8).
bool IsDbcsLeadByte(unsigned char B);

// One of the system's own texts, written in the source as UTF-8, in the ANSI code page.
inline std::string SysText(std::string_view Utf8) {
    return Utf8ToAnsi(Utf8);
}

/*
 * Checks the conversions between 8-bit text in the current code page, UTF-8 and UTF-16. The
 * conversions take no code page argument, so each test installs a TCodePageGuard before it
 * converts, and the same bytes give other results under another guard. The last test works on the
 * choice of code page itself, by number and from the locale.
 */
#include "platform/CodePage.h"

#include "tests/support/CodePageGuard.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// 你好 in UTF-8 and in GBK.
const std::string NiHaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";
const std::string NiHaoGbk = "\xC4\xE3\xBA\xC3";

TEST(CodePage, GbkRoundTripsThroughUtf16AndUtf8) {
    TCodePageGuard gbk(CP_GBK);
    EXPECT_EQ(AnsiToUtf16(NiHaoGbk), u"你好");
    EXPECT_EQ(Utf16ToAnsi(u"你好, abc"), NiHaoGbk + ", abc");
    EXPECT_EQ(Utf8ToAnsi(NiHaoUtf8), NiHaoGbk);
    EXPECT_EQ(AnsiToUtf8(NiHaoGbk), NiHaoUtf8);
    EXPECT_EQ(SysText("完成"), Utf16ToAnsi(u"完成"));
}

TEST(CodePage, UnconvertibleInputBecomesAReplacement) {
    TCodePageGuard gbk(CP_GBK);
    // A lead byte followed by a byte that cannot trail it, and a lead byte cut off at the end.
    EXPECT_EQ(AnsiToUtf16("a\x81\x20"
                          "b\xC4"),
              u"a\uFFFD b\uFFFD");
    // A character GBK lacks (an emoji, a surrogate pair) and a lone surrogate.
    EXPECT_EQ(Utf16ToAnsi(u"x\U0001F600y"), "x?y");
    // 0xD800 opens a surrogate pair that 'y' cannot complete, so it alone turns into "?". The
    // final 0 ends the string, as the array is passed without a length.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    EXPECT_EQ(Utf16ToAnsi(lone), "x?y");
}

TEST(CodePage, Utf8IsANoOpForEightBitTexts) {
    TCodePageGuard utf8(CP_UTF8);
    // These two bytes are one GBK character but not UTF-8: C4 wants a continuation byte and E3 is
    // none, then E3 itself is cut off. That makes two replacements in UTF-16, while the 8-bit
    // conversions hand the bytes through untouched.
    const std::string invalid = "\xC4\xE3";
    EXPECT_EQ(Utf8ToAnsi(invalid), invalid);
    EXPECT_EQ(AnsiToUtf8(invalid), invalid);
    EXPECT_EQ(AnsiToUtf16(NiHaoUtf8), u"你好");
    EXPECT_EQ(AnsiToUtf16(invalid), u"\uFFFD\uFFFD");
    EXPECT_EQ(Utf16ToUtf8(u"你好"), NiHaoUtf8);
    EXPECT_EQ(Utf8ToUtf16(""), u"");
}

TEST(CodePage, LeadBytesExistOnlyUnderADoubleByteCodePage) {
    {
        TCodePageGuard gbk(CP_GBK);
        EXPECT_FALSE(IsDbcsLeadByte(0x80));
        EXPECT_TRUE(IsDbcsLeadByte(0x81));
        EXPECT_TRUE(IsDbcsLeadByte(0xFE));
        EXPECT_FALSE(IsDbcsLeadByte(0xFF));
        EXPECT_FALSE(IsDbcsLeadByte('A'));
    }
    TCodePageGuard utf8(CP_UTF8);
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) {
        EXPECT_FALSE(IsDbcsLeadByte(static_cast<unsigned char>(b))) << b;
    }
}

TEST(CodePage, ACOrPosixLocaleCountsAsUtf8AndUnknownCodePagesAreRefused) {
    TCodePageGuard gbk(CP_GBK);
    SetAnsiCodePage(12345);
    EXPECT_EQ(AnsiCodePage(), CP_GBK);

    const char* saved = std::getenv("LC_ALL");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("LC_ALL", "C", 1);
    InitAnsiCodePageFromLocale();
    EXPECT_EQ(AnsiCodePage(), CP_UTF8);
    // An unset variable is unset again and not left empty, so later tests see the environment as
    // it was.
    if (saved != nullptr) {
        ::setenv("LC_ALL", savedValue.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
}

} // namespace

/*
 * Holds the UTF-8 classifier and the folder helpers to their rules. Classification is checked
 * against a table of boundary sequences, with odd bytes moved through runs of several lengths, and
 * against a plain reference on random text. The folder tests cut paths under different ANSI code
 * pages, a shared setting that the table test saves first and puts back last.
 */
#include "core/UUtils.h"

#include "platform/CodePage.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace {

struct TUtf8Case {
    // A std::string, not a C string, so that a row can hold a zero byte; such a row must give its
    // length, as "a\0b" does with 3.
    std::string Bytes;
    TUtf8State Expected;
};

TEST(Utf8, ClassifiesByTheUtf8Ranges) {
    using enum TUtf8State;
    // Rows sit on both sides of the limits. E0 A0 80 is U+0800, the lowest three-byte character,
    // while E0 9F BF would spell U+07FF, which fits two bytes, and F4 90 80 80 would be U+110000,
    // past the last code point.
    const TUtf8Case cases[] = {
        {"", usAscii},
        {"abc", usAscii},
        {std::string("a\0b", 3), usAscii},
        {"a\xC3\xA9", usValid},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", usValid},
        {"\xC4\xE3\xBA\xC3", usInvalid}, // the same two characters in GBK
        {"\xC3\xA9\x41", usValid},
        {"\xC2\x80", usValid},
        {"\xDF\xBF", usValid},
        {"\xE0\xA0\x80", usValid},
        {"\xED\xA0\x80", usValid}, // a surrogate in three-byte form is let through
        {"\xEF\xBF\xBF", usValid},
        {"\xF0\x90\x80\x80", usValid},
        {"\xF4\x8F\xBF\xBF", usValid},
        {"\xC0\x80", usInvalid},
        {"\xC1\xBF", usInvalid},
        {"\xE0\x80\x80", usInvalid},
        {"\xE0\x9F\xBF", usInvalid},
        {"\xF0\x80\x80\x80", usInvalid},
        {"\xF0\x8F\xBF\xBF", usInvalid},
        {"\xF4\x90\x80\x80", usInvalid},
        {"\xF5\x80\x80\x80", usInvalid},
        {"\xFF", usInvalid},
        {"\x80", usInvalid},
        {"ab\xE4\xBD", usInvalid},
        {"\xC3", usInvalid},
        {"\xF0\x90\x80", usInvalid},
        {"\xC3\x41", usInvalid},
        {"\xE4\xBD\x41", usInvalid},
        {"\xF0\x90\x80\x41", usInvalid},
        {"\xC3\xA9\xC3", usInvalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckUtf8(c.Bytes), c.Expected) << testing::PrintToString(c.Bytes);
        // IsUtf8 is true for usValid alone, so empty and pure ASCII text must answer false.
        EXPECT_EQ(IsUtf8(c.Bytes), c.Expected == usValid);
    }
}

TEST(Utf8, FindsAnOddByteAtAnyPositionOfALongAsciiRun) {
    // The ASCII runs are skipped a word at a time; a byte in any lane, before or after a
    // multi-byte form, and in the short tail must still be seen.
    for (size_t length : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 64u, 100u}) {
        for (size_t at = 0; at < length; ++at) {
            std::string s(length, 'x');
            // A continuation byte with no lead byte before it is wrong wherever it stands.
            s[at] = '\x80';
            EXPECT_EQ(CheckUtf8(s), TUtf8State::usInvalid) << length << "@" << at;
            s[at] = '\xC3';
            // Completes C3 to a two-byte character: length 8 with at 3 gives three x, C3 A9 and
            // four x, nine bytes in all.
            s.insert(at + 1, 1, '\xA9');
            EXPECT_EQ(CheckUtf8(s), TUtf8State::usValid) << length << "@" << at;
            s.insert(0, "\xE4\xBD\xA0");
            EXPECT_EQ(CheckUtf8(s), TUtf8State::usValid) << length << "@" << at;
            // A lead byte at the very end has nothing to follow it.
            s.back() = '\xE4';
            EXPECT_EQ(CheckUtf8(s), TUtf8State::usInvalid) << length << "@" << at;
        }
    }
}

// A byte-by-byte classifier kept as simple as the rules, to hold the fast one against.
TUtf8State Reference(std::string_view S) {
    bool high = false;
    size_t i = 0;
    // An index past the end answers false, so a cut-off sequence falls through to usInvalid
    // without reading beyond S.
    const auto in = [&](size_t k, int lo, int hi) {
        return k < S.size() && static_cast<unsigned char>(S[k]) >= lo &&
               static_cast<unsigned char>(S[k]) <= hi;
    };
    while (i < S.size()) {
        const int b = static_cast<unsigned char>(S[i]);
        size_t len = 0;
        if (b < 0x80) {
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF && in(i + 1, 0x80, 0xBF)) {
            len = 2;
        } else if (b == 0xE0 && in(i + 1, 0xA0, 0xBF) && in(i + 2, 0x80, 0xBF)) {
            // Below A0 the second byte would spell a value under U+0800, which has a shorter form.
            len = 3;
        } else if (b >= 0xE1 && b <= 0xEF && in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF)) {
            // ED takes this branch too, with its whole second-byte range, so surrogates pass as
            // they do in the table.
            len = 3;
        } else if (b == 0xF0 && in(i + 1, 0x90, 0xBF) && in(i + 2, 0x80, 0xBF) &&
                   in(i + 3, 0x80, 0xBF)) {
            len = 4;
        } else if (b >= 0xF1 && b <= 0xF3 && in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF) &&
                   in(i + 3, 0x80, 0xBF)) {
            len = 4;
        } else if (b == 0xF4 && in(i + 1, 0x80, 0x8F) && in(i + 2, 0x80, 0xBF) &&
                   in(i + 3, 0x80, 0xBF)) {
            len = 4;
        } else {
            return TUtf8State::usInvalid;
        }
        high = high || b >= 0x80;
        i += len;
    }
    return high ? TUtf8State::usValid : TUtf8State::usAscii;
}

TEST(Utf8, AgreesWithAByteByByteClassifierOnRandomText) {
    // Text built from valid characters of every length, ASCII runs and, now and then, one
    // damaged byte; a fixed seed keeps failures reproducible.
    std::mt19937 rng(20240307);
    const char* pieces[] = {"a",
                            "plain ascii run of text ",
                            "\xC3\xA9",
                            "\xE4\xBD\xA0",
                            "\xED\x9F\xBF",
                            "\xF0\x9F\x98\x80",
                            "\xF4\x8F\xBF\xBF",
                            "\n"};
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        const int count = static_cast<int>(rng() % 40);
        for (int k = 0; k < count; ++k) {
            s += pieces[rng() % std::size(pieces)];
        }
        if (!s.empty() && rng() % 2 == 0) {
            // The new byte may happen to leave the text valid, so the expected state comes from
            // Reference and not from the damage.
            s[rng() % s.size()] = static_cast<char>(rng() % 256);
        }
        ASSERT_EQ(CheckUtf8(s), Reference(s)) << testing::PrintToString(s);
    }
}

TEST(AppFolder, FolderPartEndsAtTheLastSlash) {
    const int saved = AnsiCodePage();
    const struct {
        int CodePage;
        std::string Path;
        std::string Expected;
    } cases[] = {
        {CP_UTF8, "/opt/tarvo/tarvo", "/opt/tarvo/"},
        {CP_UTF8, "/tarvo", "/"},
        {CP_UTF8, "tarvo", ""},
        {CP_UTF8, "", ""},
        {CP_UTF8, "/a:b/tarvo", "/a:b/"}, // a colon is an ordinary character here
        {CP_UTF8, "/a\x81/b", "/a\x81/"},
        {CP_GBK, "/home/\xD6\xD0\xCE\xC4/tarvo", "/home/\xD6\xD0\xCE\xC4/"},
        // Under GBK the byte after a lead byte is its second half, never a separator.
        {CP_GBK, "/a\x81/b", "/"},
    };
    for (const auto& c : cases) {
        SetAnsiCodePage(c.CodePage);
        EXPECT_EQ(ExtractFolder(c.Path), c.Expected) << c.Path << " in " << c.CodePage;
    }
    // Reached even after a failed row, as EXPECT_EQ does not leave the test; otherwise later tests
    // would run under GBK.
    SetAnsiCodePage(saved);
}

TEST(AppFolder, NamesThisProgramsFolder) {
    const std::string file = GetAppFileName();
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_EQ(std::filesystem::path(file).filename(), "core_test");
    const std::u16string folder = GetAppFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), u'/');
    // Converting back must reproduce the file path byte for byte, so the folder has to keep its
    // final slash.
    EXPECT_EQ(Utf16ToAnsi(folder) + "core_test", file);
}

} // namespace

/*
 * Checks a list of text lines: splitting and joining text, looking up and changing name and value
 * pairs, folding case under a code page, and loading and saving files. The file tests work in a
 * folder that their fixture makes and removes for each test. They look at the outcome on disk with
 * ReadWhole and Names, independently of the list's own loading, so that a damaged old file or a
 * leftover temporary one is seen.
 */
#include "platform/StringList.h"

#include "tests/support/CodePageGuard.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/StringListEntries.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace {

// One text and the lines it must split into; Name only labels a failure.
struct TSplitCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Expected;
};

TEST(StringList, SetTextSplitsAtEveryKindOfLineBreak) {
    const TSplitCase cases[] = {
        {"empty", "", {}},
        {"no break", "a", {"a"}},
        {"final CR LF adds no line", "a\r\nb\r\n", {"a", "b"}},
        {"lone LF", "a\nb", {"a", "b"}},
        {"lone CR", "a\rb\r", {"a", "b"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
        {"empty lines kept", "\r\n\r\nx", {"", "", "x"}},
        {"zero byte is ordinary", std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
    };
    for (const auto& c : cases) {
        TStringList list;
        // SetText must replace the content, so this entry may not turn up in any result.
        list.Add("stale");
        list.SetText(c.Text);
        EXPECT_EQ(Entries(list), c.Expected) << c.Name;
    }
}

TEST(StringList, TextEndsEveryLineWithCrLf) {
    TStringList list;
    EXPECT_EQ(list.Text(), "");
    list.Add("a");
    list.Add("");
    list.Add("multi\nline");
    // A line break inside an entry is written as it is. Such an entry does not survive a round
    // trip: these three entries would be split into four by SetText.
    EXPECT_EQ(list.Text(), "a\r\n\r\nmulti\nline\r\n");
}

TEST(StringList, NameLookupsIgnoreCaseAndUseTheFirstSeparator) {
    TStringList list;
    // The lines below use a colon, so "=" is an ordinary character in them.
    list.SetNameValueSeparator(':');
    list.SetText("Content-Type: text/html\r\nno separator\r\nSet-Cookie: a=b:c\r\n"
                 "set-cookie: second\r\n:empty name");
    EXPECT_EQ(list.IndexOfName("CONTENT-TYPE"), 0);
    // The space after the separator belongs to the value; nothing is trimmed.
    EXPECT_EQ(list.Values("content-type"), " text/html");
    // The value runs from the first separator to the end of the line, so the second colon in
    // "a=b:c" stays part of it.
    EXPECT_EQ(list.Values("set-cookie"), " a=b:c") << "the first match wins";
    EXPECT_EQ(list.IndexOfName("no separator"), -1) << "a line without separator has no name";
    EXPECT_EQ(list.IndexOfName("Content"), -1) << "the whole name is compared";
    EXPECT_EQ(list.Values(""), "empty name");
    EXPECT_EQ(list.Names(1), "");
    EXPECT_EQ(list.ValueFromIndex(1), "");
    EXPECT_EQ(list.IndexOf("NO SEPARATOR"), 1);
}

TEST(StringList, SetValueReplacesInPlaceAppendsOrDeletes) {
    TStringList list;
    list.SetText("a=1\r\nB=2\r\nc=3");
    // The lookup ignores case and finds "B=2", but the new entry is written with the name as given
    // here: "b=22".
    list.SetValue("b", "22");
    list.SetValue("d", "4");
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"a=1", "b=22", "c=3", "d=4"}));
    // An empty value deletes the entry, and for a name that is not in the list it adds nothing.
    list.SetValue("A", "");
    list.SetValue("missing", "");
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"b=22", "c=3", "d=4"}));
}

TEST(StringList, CaseFoldingLeavesDoubleByteCharactersAlone) {
    TCodePageGuard gbk(CP_GBK);
    // 0x81 0x41 and 0x81 0x61 are two different GBK characters whose trail bytes happen to be
    // the ASCII letters A and a.
    EXPECT_FALSE(SameText("\x81\x41", "\x81\x61"));
    // C4 E3 is one whole character and is compared exactly; only the ASCII letters after it are
    // folded.
    EXPECT_TRUE(SameText("\xC4\xE3Host", "\xC4\xE3hOST"));
    EXPECT_EQ(LowerCase("AB\x81\x41"), "ab\x81\x41");

    TCodePageGuard utf8(CP_UTF8);
    EXPECT_TRUE(SameText("Host", "hOST"));
    // C3 89 is É in UTF-8. Folding covers ASCII letters only, so it stays while X becomes x.
    EXPECT_EQ(LowerCase("\xC3\x89X"), "\xC3\x89x");
}

// Gives each test a folder of its own. Process id and test name together make it unique, so tests
// running in parallel do not meet, and a listing of the folder shows nothing but the test's own
// files.
class StringListFile : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = std::filesystem::temp_directory_path() /
               ("tarvo-sl-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(FDir);
    }
    // Runs even when an ASSERT has ended the test early, so the folder does not stay behind.
    void TearDown() override { std::filesystem::remove_all(FDir); }

    std::filesystem::path FDir;
};

TEST_F(StringListFile, SaveThenLoadKeepsTheLinesAndWritesCrLf) {
    const std::string name = (FDir / "tarvo.ini").string();
    TStringList out;
    out.Add("save=/home/u/Pictures/Tarvo/");
    // These bytes are not valid UTF-8 and have to come back unchanged, so no conversion may take
    // place on the way.
    out.Add("\xC4\xE3=x");
    ASSERT_TRUE(out.SaveToFile(name));
    // The file holds exactly Text(): 28 + 2 and 4 + 2 bytes, 36 in all, with nothing put before or
    // after.
    EXPECT_EQ(std::filesystem::file_size(name), out.Text().size());

    TStringList in;
    // A successful load must not write to the error text; the preset value shows that it did not.
    std::string error = "untouched";
    ASSERT_TRUE(in.LoadFromFile(name, &error));
    EXPECT_EQ(Entries(in), Entries(out));
    EXPECT_EQ(error, "untouched");

    // An empty list gives an empty file, and writing replaces what was there.
    ASSERT_TRUE(TStringList().SaveToFile(name));
    EXPECT_EQ(std::filesystem::file_size(name), 0u);
}

TEST_F(StringListFile, FailuresNameTheFileAndTheReason) {
    // The folder "nope" does not exist, so loading and saving both fail with ENOENT.
    const std::string missing = (FDir / "nope" / "x.txt").string();
    std::string error;
    TStringList list;
    list.Add("kept");
    EXPECT_FALSE(list.LoadFromFile(missing, &error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
    EXPECT_EQ(list.Count(), 1) << "a failed load leaves the list as it was";

    error.clear();
    EXPECT_FALSE(list.SaveToFile(missing, &error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;

    // A device that accepts the open but refuses every byte.
    error.clear();
    EXPECT_FALSE(list.SaveToFile("/dev/full", &error));
    EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
}

std::string ReadWhole(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The iterator leaves out only "." and "..", so hidden files are listed too and a temporary file
// cannot escape the comparison.
std::set<std::string> Names(const std::filesystem::path& Folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST_F(StringListFile, AWriteThatFailsLeavesTheOldFileWholeAndNoTemporaryFile) {
    const std::string kept = (FDir / "log.txt").string();
    std::ofstream(kept, std::ios::binary) << "url: http://a/\r\n";
    TStringList longer;
    // 9000 characters and the line end make 9002 bytes, well past the limit of 4096 set below, so
    // the write breaks off partway.
    longer.Add(std::string(9000, 'x'));

    TFileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Set());
    std::string rewriteError;
    std::string createError;
    // Results are only stored while the limit is in force and are checked after Lift, so that
    // reporting a failure does not run into the limit itself.
    const bool rewritten = longer.SaveToFile(kept, &rewriteError);
    const bool created = longer.SaveToFile((FDir / "new.txt").string(), &createError);
    limit.Lift();

    EXPECT_FALSE(rewritten);
    EXPECT_NE(rewriteError.find(kept), std::string::npos) << rewriteError;
    EXPECT_NE(rewriteError.find(std::strerror(EFBIG)), std::string::npos) << rewriteError;
    EXPECT_FALSE(created);
    EXPECT_EQ(ReadWhole(kept), "url: http://a/\r\n");
    // Neither "new.txt" nor a temporary file may remain, although both saves had begun.
    EXPECT_EQ(Names(FDir), std::set<std::string>{"log.txt"});
}

TEST_F(StringListFile, ALinkInTheFilesPlaceIsReplacedNotWrittenThrough) {
    const std::filesystem::path elsewhere = FDir / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere / "precious", std::ios::binary) << "precious";
    // One link leads to an existing file and the other to a missing one; writing through the
    // second would create its target.
    std::filesystem::create_symlink(elsewhere / "precious", FDir / "tarvo.ini");
    std::filesystem::create_symlink(elsewhere / "missing", FDir / "log.txt");

    TStringList list;
    list.Add("save=/pics/");
    for (const char* name : {"tarvo.ini", "log.txt"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(list.SaveToFile((FDir / name).string()));
        // symlink_status looks at the entry itself. Following the link would report a regular file
        // even if the link were still there.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(FDir / name)));
        EXPECT_EQ(ReadWhole(FDir / name), "save=/pics/\r\n");
    }
    EXPECT_EQ(ReadWhole(elsewhere / "precious"), "precious");
    // No "missing" has appeared here, so the dangling link was not followed either.
    EXPECT_EQ(Names(elsewhere), std::set<std::string>{"precious"});
    EXPECT_EQ(Names(FDir), (std::set<std::string>{"elsewhere", "log.txt", "tarvo.ini"}));
}

} // namespace

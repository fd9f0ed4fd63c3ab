/*
 * Checks, against real files in a temporary folder, how settings lead to a save root and how a
 * run's folder is named, made and filled, along with the plain string rules for options, roots and
 * cookies. The values build on each other: the settings lines yield a save root, the root and a
 * name built from the time yield a run folder, and that folder yields the paths written to. File
 * contents go in and come back through raw byte helpers, so line ends, byte-order marks and NUL
 * bytes are compared exactly. Tests that touch the disk share one fixture type but never a folder.
 */
#include "app/URunFiles.h"
#include "app/USettings.h"
#include "core/URoot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps "\r\n" and other bytes unchanged on any platform. A file that cannot be opened
// reads as an empty string, not as an error.
std::string ReadBytes(const fs::path& File) {
    std::ifstream In(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// bytes are on file before the caller's next line reads them. The parent folder must exist
// already, because a stream creates no folders.
void WriteBytes(const fs::path& File, const std::string& Bytes) {
    std::ofstream(File, std::ios::binary) << Bytes;
}

// The save root as a run reads it: the settings file's lines, made when missing, then the save
// line. SaveRoot is left alone when the file can be neither read nor written.
bool LoadSaveRoot(const std::string& FileName, std::string_view DefaultRoot, std::string& SaveRoot,
                  std::string* Error = nullptr) {
    // A fresh list for each call, so the result can come only from the file or the default, never
    // from lines of an earlier load.
    TStringList Settings;
    if (!LoadSettingLines(FileName, DefaultRoot, Settings, Error)) {
        return false;
    }
    SaveRoot = SaveRootOf(Settings);
    return true;
}

// Gives each test a new, empty folder and removes it afterwards. GoogleTest builds one fixture
// object per test, so FDir is never shared between tests, but a test that loops over cases uses
// the same folder for all of them and must clear what would carry over.
class RunFilesTest : public testing::Test {
protected:
    void SetUp() override {
        std::string Pattern = (fs::temp_directory_path() / "tarvo-runfiles-XXXXXX").string();
        // mkdtemp writes the unique name over the six X characters in place, which is why it gets
        // the string's own writable buffer and why FDir is set from Pattern only afterwards.
        ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
        FDir = Pattern;
    }
    void TearDown() override {
        std::error_code Ignored;
        // The overload with an error code reports a failed removal there instead of throwing, so
        // leftovers do not turn a passed test into a failed one.
        fs::remove_all(FDir, Ignored);
    }

    // A save root ending with the separator, as a settings file holds it.
    std::string Root() const { return FDir.string() + "/"; }

    fs::path FDir;
};

// The save line has stricter rules than the options tested below. Its name ignores case, but a
// space before the equals sign makes it another name, so "save = /pics/" yields an empty root. The
// value is everything after the first equals sign, spaces and quotes included: "SAVE=/a/=b" gives
// "/a/=b". The first matching line wins, and CR, LF and CRLF each end a line. An existing file
// without a save line gives an empty root, not the default.
TEST_F(RunFilesTest, SettingsAreReadByTheirRules) {
    const struct {
        const char* Content;
        const char* Expected;
    } Cases[] = {
        {"save=/pics/\r\n", "/pics/"},
        {"Save=/Pics/\r\n", "/Pics/"},
        {"save = /pics/\r\n", ""},
        {"other=1\r\nSAVE=/a/=b\r\nsave=/second/\r\n", "/a/=b"},
        {"save= /spaced/ \"q\"\r\n", " /spaced/ \"q\""},
        {"x=1\rsave=/cr/\nnext=2", "/cr/"},
        {"save\r\nother=1\r\n", ""},
        {"", ""},
        // A byte-order mark before the first line is no part of its name.
        {"\xEF\xBB\xBFsave=/bom/\r\n", "/bom/"},
        {"\xEF\xBB\xBFsave=/bom/\nx=1\n", "/bom/"},
        {"x=1\r\n\xEF\xBB\xBFsave=/late/\r\n", ""},
        {"\xEF\xBB\xBF", ""},
    };
    const std::string File = (FDir / "tarvo.ini").string();
    for (const auto& Case : Cases) {
        WriteBytes(File, Case.Content);
        // Many cases expect an empty root, so the start value must differ from it to show that the
        // call really assigned one.
        std::string Root = "unset";
        std::string Error;
        ASSERT_TRUE(LoadSaveRoot(File, "/default/", Root, &Error)) << Error;
        EXPECT_EQ(Root, Case.Expected) << Case.Content;
        // Reading never rewrites the file.
        EXPECT_EQ(ReadBytes(File), Case.Content);
    }
}

// Names and values are trimmed at both ends, but inner spaces count: "op t" is not "opt", and "Yes
// Please" stays whole. The line is split at its first equals sign, so "opt= 1=2" has the value
// "1=2", and a line without one is no option. The first match decides even when it says no:
// "opt=0" hides a later "opt=1". An option is on only when its value is exactly "1".
TEST(SettingOptions, NamesAndValuesIgnoreCaseAndSurroundingSpaces) {
    const struct {
        std::vector<std::string> Lines;
        const char* Value;
        bool On;
    } Cases[] = {
        {{"opt=1"}, "1", true},
        {{"  OPT\t=  1 "}, "1", true},
        {{"Opt=Yes Please "}, "Yes Please", false},
        {{"opt=0", "opt=1"}, "0", false},
        {{"option=1", "op t=1", "opt"}, "", false},
        {{"opt= 1=2"}, "1=2", false},
        {{}, "", false},
    };
    for (const auto& Case : Cases) {
        TStringList Settings;
        for (const std::string& Line : Case.Lines) {
            Settings.Add(Line);
        }
        EXPECT_EQ(OptionOf(Settings, "opt"), Case.Value) << testing::PrintToString(Case.Lines);
        EXPECT_EQ(OptionOn(Settings, "opt"), Case.On) << testing::PrintToString(Case.Lines);
    }
}

// The tilde is replaced only when the root starts with "~/" and the home is not empty; "~",
// "~ana/x/" and a tilde further in stay as they are. The join keeps a single slash whether or not
// the home ends with one: "~/x" with home "/" becomes "/x". A leading space also makes a root
// relative, since its first character is then no slash.
TEST(SaveRoot, LeadingTildeIsTheHomeAndOnlyASlashMakesARootAbsolute) {
    const struct {
        const char* Root;
        const char* Home;
        const char* Expanded;
        bool Absolute;
    } Cases[] = {
        {"~/Pics/", "/home/ana", "/home/ana/Pics/", true},
        {"~/", "/home/ana/", "/home/ana/", true},
        {"~/x", "/", "/x", true},
        {"~/x/", "", "~/x/", false},
        {"~", "/home/ana", "~", false},
        {"~ana/x/", "/home/ana", "~ana/x/", false},
        {"/a/~/b/", "/home/ana", "/a/~/b/", true},
        {"pics/", "/home/ana", "pics/", false},
        {" /pics/", "/home/ana", " /pics/", false},
        {"", "/home/ana", "", false},
    };
    for (const auto& Case : Cases) {
        const std::string Expanded = ExpandSaveRoot(Case.Root, Case.Home);
        EXPECT_EQ(Expanded, Case.Expanded) << Case.Root << " with home " << Case.Home;
        // Checked on the expanded root: "~/Pics/" counts as absolute only once the home has
        // replaced its tilde.
        EXPECT_EQ(IsAbsoluteRoot(Expanded), Case.Absolute) << Case.Root;
    }
}

// The match is by whole leading folder names, with or without a closing slash. That is why "/opt"
// and "/opt/tarvo/" match while "/optional/" and "/usrx/bin/" do not, and why "/tmp/usr/bin/" and
// the relative "usr/bin/" fail.
TEST(SettingsFolder, OnlyTheInstallationsOwnFoldersAreSystemFolders) {
    for (const char* Yes :
         {"/usr/bin/", "/usr/bin", "/usr/local/bin/", "/bin/", "/opt/tarvo/", "/opt", "/usr"}) {
        EXPECT_TRUE(IsSystemFolder(Yes)) << Yes;
    }
    for (const char* No : {"/home/ana/tarvo/build/app/", "/usrx/bin/", "/optional/", "/binaries/",
                           "/tmp/usr/bin/", "usr/bin/", "/", ""}) {
        EXPECT_FALSE(IsSystemFolder(No)) << No;
    }
}

TEST_F(RunFilesTest, MissingSettingsFileIsCreatedWithTheDefault) {
    const std::string File = SettingsPath(Root());
    EXPECT_EQ(File, Root() + "tarvo.ini");
    const std::string Default = DefaultSaveRoot("/home/ana/Pictures");
    EXPECT_EQ(Default, "/home/ana/Pictures/Tarvo/");

    std::string Root;
    // No file exists yet, so this call both writes the default as a save line and returns it.
    ASSERT_TRUE(LoadSaveRoot(File, Default, Root));
    EXPECT_EQ(Root, Default);
    EXPECT_EQ(ReadBytes(File), "save=/home/ana/Pictures/Tarvo/\r\n");

    // The second run reads what the first one wrote, not the default it is given.
    ASSERT_TRUE(LoadSaveRoot(File, "/elsewhere/", Root));
    EXPECT_EQ(Root, Default);
}

// A base that already ends with a slash gets no second one, and an empty base gives the relative
// "Tarvo/" rather than a folder at the file system's root.
TEST_F(RunFilesTest, DefaultSaveRootNeverDoublesTheSeparator) {
    EXPECT_EQ(DefaultSaveRoot("/p/"), "/p/Tarvo/");
    EXPECT_EQ(DefaultSaveRoot(""), "Tarvo/");
}

TEST_F(RunFilesTest, SettingsThatCanBeNeitherReadNorWrittenFail) {
    WriteBytes(FDir / "plain", "x");
    std::string Root = "unset";
    std::string Error;
    // A file cannot be made below a regular file, whoever runs the test.
    const std::string Below = (FDir / "plain" / "tarvo.ini").string();
    EXPECT_FALSE(LoadSaveRoot(Below, "/d/", Root, &Error));
    EXPECT_NE(Error.find(Below), std::string::npos) << Error;
    EXPECT_EQ(Root, "unset");

    Error.clear();
    // A folder stands where the file should be, so the path exists and yet can be neither read nor
    // replaced as a file.
    fs::create_directory(FDir / "dir.ini");
    EXPECT_FALSE(LoadSaveRoot((FDir / "dir.ini").string(), "/d/", Root, &Error));
    EXPECT_FALSE(Error.empty());
}

TEST_F(RunFilesTest, NamesAndPathsOfOneRun) {
    const std::string Name = RunName("2024", "03", "07", "153012");
    EXPECT_EQ(Name, "Y2024/M03/D07/xt153012");
    EXPECT_EQ(PictureFileName("153012", ".jpg"), "P153012.jpg");

    // The root and the name are joined as they are, with no separator put between them: "/pics"
    // gives "/picsY2024/...". Whoever supplies the root must end it with a slash.
    const TRunFolder Folder("/pics", Name);
    EXPECT_EQ(Folder.Path(), "/picsY2024/M03/D07/xt153012");
    EXPECT_EQ(Folder.ImageFolder(), "/picsY2024/M03/D07/xt153012/img");
    EXPECT_EQ(Folder.PicturePath("P1.png"), "/picsY2024/M03/D07/xt153012/img/P1.png");
    EXPECT_EQ(Folder.FilePath(TRunFile::rfLog), Folder.Path() + "/log.txt");
    EXPECT_EQ(Folder.FilePath(TRunFile::rfCode), Folder.Path() + "/code.bin");
    EXPECT_EQ(Folder.FilePath(TRunFile::rfUrls), Folder.Path() + "/url.txt");
    EXPECT_EQ(Folder.FilePath(TRunFile::rfGallery), Folder.Path() + "/index.htm");
    EXPECT_EQ(TRunFolder("", Name).Path(), Name);

    std::tm Time{};
    // std::tm counts years from 1900 and months from 0, so month 11 here must come out as M12.
    Time.tm_year = 2024 - 1900;
    Time.tm_mon = 11;
    Time.tm_mday = 31;
    Time.tm_hour = 23;
    Time.tm_min = 59;
    Time.tm_sec = 59;
    EXPECT_EQ(RunName(Time), "Y2024/M12/D31/xt235959");
    // The clock's value differs on each run, so only the shape of the name can be checked.
    EXPECT_TRUE(std::regex_match(RunName(LocalNow()),
                                 std::regex(R"(Y\d{4}/M(0[1-9]|1[0-2])/D\d{2}/xt\d{6})")));
}

TEST_F(RunFilesTest, RunFilesAreWrittenByteForByte) {
    const std::string Name = RunName("2024", "03", "07", "153012");
    const TRunFolder Folder(Root(), Name);
    // Only FDir exists at this point, so the call has to make all four levels from the year down
    // to the run.
    ASSERT_TRUE(Folder.MakeFolder());
    ASSERT_TRUE(fs::is_directory(FDir / "Y2024" / "M03" / "D07" / "xt153012"));

    TStringList Log;
    Log.Add(LogUrlEntry("http://h/x/y.html"));
    ASSERT_TRUE(Folder.WriteList(TRunFile::rfLog, Log));
    EXPECT_EQ(ReadBytes(Folder.FilePath(TRunFile::rfLog)), "url: http://h/x/y.html\r\n");

    TMemoryStream Body;
    // The explicit length carries the string past its NUL; built from the bare literal, it would
    // end after "<p>".
    const std::string Raw("<p>\0\r\n\xff</p>", 10);
    Body.Write(Raw.data(), static_cast<int64_t>(Raw.size()));
    ASSERT_TRUE(Folder.WriteCode(Body));
    EXPECT_EQ(ReadBytes(Folder.FilePath(TRunFile::rfCode)), Raw);

    TStringList Urls;
    ASSERT_TRUE(Folder.WriteList(TRunFile::rfUrls, Urls));
    EXPECT_EQ(ReadBytes(Folder.FilePath(TRunFile::rfUrls)), "");
    // The same list is written again after it has grown. Each write replaces the whole file, so
    // entries appear once, and an empty list leaves an empty file.
    Urls.Add("http://h/a.jpg");
    Urls.Add("#top");
    ASSERT_TRUE(Folder.WriteList(TRunFile::rfUrls, Urls));
    EXPECT_EQ(ReadBytes(Folder.FilePath(TRunFile::rfUrls)), "http://h/a.jpg\r\n#top\r\n");

    const std::string Request = "GET /x/y.html HTTP/1.1\r\nHost: h\r\nCookie: s=1;t=2\r\n\r\n";
    const std::string Response = "HTTP/1.1 200 OK\r\nSet-Cookie: s=1; path=/\r\n";
    // Adds both heads with their cookie values masked, then an empty entry. Each entry gets its
    // own line end on top of those it contains, so the request, which ends in a blank line, is
    // followed by one more. The two bare line ends after the response are that empty entry and the
    // one added next.
    AddLogHeads(Log, Request, Response);
    Log.Add("");
    const std::string Picture = PictureFileName("153013", ".png");
    Log.Add(LogPictureEntry(Picture, "http://h/a.png"));
    ASSERT_TRUE(Folder.MakeImageFolder());
    // Body was already written out as the page's code. Both files must hold all of Raw, so a write
    // may not depend on where an earlier one left the stream.
    ASSERT_TRUE(Folder.WritePicture(Picture, Body));
    ASSERT_TRUE(Folder.WriteList(TRunFile::rfLog, Log));
    EXPECT_EQ(ReadBytes(Folder.FilePath(TRunFile::rfLog)),
              "url: http://h/x/y.html\r\n"
              "GET /x/y.html HTTP/1.1\r\nHost: h\r\nCookie: s=***;t=***\r\n\r\n\r\n"
              "HTTP/1.1 200 OK\r\nSet-Cookie: s=***; path=/\r\n\r\n"
              "\r\n"
              "\r\n"
              "P153013.png=http://h/a.png\r\n");
    EXPECT_EQ(ReadBytes(Folder.PicturePath(Picture)), Raw);

    TStringList Gallery;
    AddGalleryHead(Gallery, Name);
    Gallery.Add(GalleryPictureEntry(Picture));
    AddGalleryTail(Gallery);
    ASSERT_TRUE(Folder.WriteList(TRunFile::rfGallery, Gallery));
    EXPECT_EQ(ReadBytes(Folder.FilePath(TRunFile::rfGallery)),
              "<!DOCTYPE html>\r\n"
              "<html>\r\n"
              "  <head>\r\n"
              "    <meta charset=\"utf-8\" />\r\n"
              "    <title>Y2024/M03/D07/xt153012</title>\r\n"
              "    <style type=\"text/css\">\r\n"
              "      body{margin:20px; background: silver; text-align:center;}\r\n"
              "    </style>\r\n"
              "  </head>\r\n"
              "  <body>\r\n"
              "    <img src=\"img/P153013.png\"  alt=\"P153013.png\" /><br />\r\n"
              "  </body>\r\n"
              "</html>\r\n");
}

TEST_F(RunFilesTest, UnguardedWritesReportTheirError) {
    // A save root below a regular file: no folder can be made there, whoever runs the test.
    WriteBytes(FDir / "plain", "x");
    const TRunFolder Folder((FDir / "plain").string() + "/", "Y2024/M03/D07/xt153012");
    EXPECT_FALSE(Folder.MakeFolder());
    EXPECT_FALSE(Folder.MakeImageFolder());

    TStringList Urls;
    Urls.Add("http://h/a.jpg");
    std::string Error;
    EXPECT_FALSE(Folder.WriteList(TRunFile::rfUrls, Urls, &Error));
    EXPECT_NE(Error.find(Folder.FilePath(TRunFile::rfUrls)), std::string::npos) << Error;

    Error.clear();
    TMemoryStream Body;
    Body.Write("x", 1);
    EXPECT_FALSE(Folder.WritePicture("P1.jpg", Body, &Error));
    EXPECT_NE(Error.find(Folder.PicturePath("P1.jpg")), std::string::npos) << Error;
}

// The plain name is tried first, then "_2", "_3" and so on, and the first free one is taken. Files
// block a name just as folders do. With the plain name and "_3" taken, the result is "_2", so the
// suffix is not one more than the highest in use.
TEST_F(RunFilesTest, NewRunFolderIsNeverOneThatExists) {
    const std::string Name = RunName("2024", "03", "07", "153012");
    const std::string Base = Root() + Name;
    const struct {
        const char* Name;
        // What is in the way before the folder is made: folders, then files, by suffix.
        std::vector<std::string> Folders;
        std::vector<std::string> Files;
        std::string Suffix;
    } Cases[] = {
        {"free", {}, {}, ""},
        {"taken by a folder", {""}, {}, "_2"},
        {"taken twice", {"", "_2"}, {}, "_3"},
        {"taken by files", {}, {"", "_2"}, "_3"},
        {"a gap is used", {"", "_3"}, {}, "_2"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // All cases share FDir, so the folders of the case before must go first.
        fs::remove_all(FDir / "Y2024");
        for (const std::string& Suffix : Case.Folders) {
            // The inner folder makes each taken folder non-empty, which lets the checks below tell
            // a reused folder from a new one.
            fs::create_directories(Base + Suffix + "/inside");
        }
        // Cases with files need the day folder beforehand, as WriteBytes cannot make it.
        fs::create_directories(fs::path(Base).parent_path());
        for (const std::string& Suffix : Case.Files) {
            WriteBytes(Base + Suffix, "in the way");
        }
        TRunFolder Folder(Root(), Name);
        std::string Suffix = "unset";
        std::string Error;
        ASSERT_TRUE(Folder.MakeNewFolder(Suffix, &Error)) << Error;
        EXPECT_EQ(Suffix, Case.Suffix);
        // MakeNewFolder changes the object itself: from here on its path, and the file paths built
        // from it, carry the chosen suffix.
        EXPECT_EQ(Folder.Path(), Base + Case.Suffix);
        EXPECT_TRUE(fs::is_empty(Folder.Path()));
        EXPECT_EQ(Folder.FilePath(TRunFile::rfLog), Base + Case.Suffix + "/log.txt");
        // What was there before is as it was.
        for (const std::string& Taken : Case.Folders) {
            EXPECT_TRUE(fs::exists(Base + Taken + "/inside"));
        }
        for (const std::string& Taken : Case.Files) {
            EXPECT_EQ(ReadBytes(Base + Taken), "in the way");
        }
    }
}

// The error names the path component that is in the way, not the full folder asked for. With a
// root of "plain/save/", where "plain" is a file, it names "plain" and not "plain/save".
TEST_F(RunFilesTest, NewRunFolderNamesTheFolderThatCouldNotBeMade) {
    WriteBytes(FDir / "plain", "x");
    fs::create_directories(FDir / "Y2024" / "M03");
    WriteBytes(FDir / "Y2024" / "M03" / "D07", "x");
    struct {
        const char* Name;
        std::string Root;
        std::string Failed;
    } const Cases[] = {
        {"save root below a file", (FDir / "plain").string() + "/save/", (FDir / "plain").string()},
        {"day folder is a file", Root(), (FDir / "Y2024" / "M03" / "D07").string()},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TRunFolder Folder(Case.Root, "Y2024/M03/D07/xt153012");
        std::string Suffix;
        std::string Error;
        EXPECT_FALSE(Folder.MakeNewFolder(Suffix, &Error));
        // The system's text is looked up at run time because its wording depends on the platform.
        EXPECT_EQ(Error, "Cannot create folder \"" + Case.Failed + "\". " + std::strerror(ENOTDIR));
    }
}

// Only lines whose name is Cookie or Set-Cookie, in any case and with spaces allowed before the
// colon, are changed. A Cookie line has every value masked, up to the next semicolon; trailing
// spaces and empty parts stay, and "c=" also becomes "c=***". A part without an equals sign is
// masked whole, since it may itself be the value. In Set-Cookie only the first pair is masked, so
// Path and Expires stay readable. "Cookie:" inside a Referer address is left alone.
TEST(MaskCookies, HidesEveryCookieValueAndNothingElse) {
    const struct {
        const char* Head;
        const char* Expected;
    } Cases[] = {
        {"Cookie: a=1;b=2\r\n", "Cookie: a=***;b=***\r\n"},
        {"Cookie: a=1; b=x=y ;c=\r\n", "Cookie: a=***; b=*** ;c=***\r\n"},
        {"Cookie: lone; a=1\r\n", "Cookie: ***; a=***\r\n"},
        {"Cookie: \r\n", "Cookie: \r\n"},
        {"Cookie:a=1;;b=2", "Cookie:a=***;;b=***"},
        {"Set-Cookie: SID=abc; Path=/; Expires=Wed, 21 Oct 2015 07:28:00 GMT; HttpOnly\r\n",
         "Set-Cookie: SID=***; Path=/; Expires=Wed, 21 Oct 2015 07:28:00 GMT; HttpOnly\r\n"},
        {"set-cookie: t=1\r\nSET-COOKIE : u=2\r\ncookie: v=3\n",
         "set-cookie: t=***\r\nSET-COOKIE : u=***\r\ncookie: v=***\n"},
        {"X-Cookie: a=1\r\nCookies: a=1\r\nReferer: http://h/?Cookie: a=1\r\n",
         "X-Cookie: a=1\r\nCookies: a=1\r\nReferer: http://h/?Cookie: a=1\r\n"},
        {"HTTP/1.1 302 Found\r\nLocation: /x\r\nSet-Cookie: k=v\r\n\r\n",
         "HTTP/1.1 302 Found\r\nLocation: /x\r\nSet-Cookie: k=***\r\n\r\n"},
        {"\r\n", "\r\n"},
        {"", ""},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(MaskCookies(Case.Head), Case.Expected) << Case.Head;
    }
}

} // namespace

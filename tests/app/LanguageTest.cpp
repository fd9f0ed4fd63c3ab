#include "tests/app/AppTestSupport.h"
#include "tests/support/PngPicture.h"
#include "visitor/UVisitor.h"
#include "visitor/UVisitorThread.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

namespace {

using TScript = TLoopbackServer::TScript;
using TServer = TLoopbackServer;

const std::string S(FixedStamp);

// Each Chinese text of the window and the English one that must stand in its place.
const std::vector<std::pair<std::string, std::string>> EnglishTable = {
    {"] 正在连接到服务器...", "] Connecting to the server..."},
    {"] 获取页面...", "] Fetching the page..."},
    {"] 解析页面...", "] Parsing the page..."},
    {"] 正在连接 ", "] Connecting to "},
    {"] 网络连接失败，正在重试...", "] Network connection failed, retrying..."},
    {"] 重定向到 ", "] Redirecting to "},
    {"] 重新连接 ", "] Reconnecting to "},
    {"] 连接超时，正在重试...", "] Connection timed out, retrying..."},
    {" 已下载: ", " Downloaded: "},
    {" 完成", " Done"},
    {"]  已停止。", "]  Stopped."},
    {" 已停止", " Stopped"},
    {"正在停止", "Stopping"},
    {"停止", "Stop"},
};

// The line with its Chinese text put into English by the table, everything around it kept.
std::string ByTable(std::string Line) {
    for (const auto& [Chinese, English] : EnglishTable) {
        if (const size_t At = Line.find(Chinese); At != std::string::npos) {
            return Line.replace(At, Chinese.size(), English);
        }
    }
    return Line;
}

std::vector<std::string> ByTable(std::vector<std::string> Lines) {
    std::transform(Lines.begin(), Lines.end(), Lines.begin(),
                   [](const std::string& Line) { return ByTable(Line); });
    return Lines;
}

bool AllAscii(const std::vector<std::string>& Lines) {
    return std::all_of(Lines.begin(), Lines.end(), [](const std::string& Line) {
        return std::all_of(Line.begin(), Line.end(),
                           [](char C) { return static_cast<unsigned char>(C) < 0x80; });
    });
}

TScript Answer(const std::string& Response) {
    return {TServer::Send(Response), TServer::Close()};
}

// Every file under Folder by its path relative to it, with its bytes.
std::map<std::string, std::string> FilesUnder(const std::string& Folder) {
    std::map<std::string, std::string> Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder)) {
        if (Entry.is_regular_file()) {
            std::ifstream In(Entry.path(), std::ios::binary);
            Files[std::filesystem::relative(Entry.path(), Folder).string()] = {
                std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
        }
    }
    return Files;
}

class LanguageTest : public GrabRunTest {
protected:
    // What one run showed besides its memo: the button's captions and status panel 0, each
    // taken at a moment the run itself chooses (its pauses) and at its end.
    struct TSeen {
        std::vector<std::string> Memo;
        std::vector<std::string> Captions;
        std::vector<std::string> Panels;
        std::vector<std::string> Heads;
    };

    void WriteSettings(const std::string& Lines) {
        std::ofstream(Dir.File("app") + "/tarvo.ini", std::ios::binary)
            << "save=" << SaveRoot << "\r\n"
            << Lines;
    }

    // A page of four pictures that walks through every text of the window: a stalled picture
    // the watchdog gives up and that then arrives, a redirection to a small picture that is
    // skipped, a picture that first gets no answer, then a redirection without a target and a
    // short body, and is saved, after which the run is stopped, so the fourth is never asked.
    TSeen RunEveryText() {
        Routes.Clear();
        Routes.Add("/x/page.html",
                   HttpOk("text/html", "<img src=\"a.jpg\"><img src=\"r.jpg\"><img src=\"n.jpg\">"
                                       "<img src=\"z.jpg\">"));
        Routes.Add("/x/a.jpg", {{TServer::Hold()}, Answer(HttpOk("image/jpeg", Big))});
        Routes.Add("/x/r.jpg",
                   HttpHead("302 Found", "Location: /x/b.png\r\nContent-Length: 0\r\n"));
        Routes.Add("/x/b.png", HttpOk("image/png", RandomBytes(1000, 21)));
        Routes.Add("/x/n.jpg",
                   {{TServer::Close()},
                    Answer(HttpHead("302 Found", "Content-Length: 0\r\n")),
                    Answer(HttpHead("200 OK", "Content-Type: image/jpeg\r\nContent-Length: "
                                              "70000\r\n") +
                           RandomBytes(100, 22)),
                    Answer(HttpOk("image/jpeg", Other))});
        TSeen Seen;
        const auto Look = [&] {
            Seen.Captions.push_back(Window->btnTarvo->text().toStdString());
            Seen.Panels.push_back(Window->StatusBar1->PanelText(0).toStdString());
        };
        // While the stalled picture waits, nothing has arrived to replace the connecting text.
        Routes.OnRequest("/x/a.jpg", [&](int Hit) {
            if (Hit == 0) {
                Later(Look);
            }
        });
        OnPause = [&] {
            Look();
            if (Pauses.size() == 3) {
                Window->btnTarvo->click();
                Look();
            }
        };
        Pauses.clear();
        Run(Url("/x/page.html"));
        Look();
        OnPause = nullptr;
        Seen.Memo = Memo();
        Seen.Heads = Routes.Heads();
        return Seen;
    }

    const std::string Big = RandomBytes(60000, 23);
    const std::string Other = RandomBytes(70000, 24);
};

TEST_F(LanguageTest, EnglishRunShowsTheEnglishTextsAndWritesTheSameFiles) {
    const TSeen Chinese = RunEveryText();
    const std::string ChineseFolder = SaveRoot + "zh";
    std::filesystem::rename(RunFolder(), ChineseFolder);

    // A fresh window, as a fresh start of the program: the visitor keeps a referer from run to
    // run, which would change the second run's request heads.
    WriteSettings("lang=en\r\n");
    NewWindow();
    Window->LoadLanguage();
    const TSeen English = RunEveryText();

    const std::string A = Url("/x/a.jpg");
    const std::string N = Url("/x/n.jpg");
    const std::vector<std::string> ExpectedMemo = {
        S + " Connecting to the server...",
        S + " Fetching the page...",
        S + " Parsing the page...",
        S + " OK.",
        std::string(38, '-'),
        "[1/4] " + A,
        S + " Connection timed out, retrying...",
        "] ContentType: image/jpeg",
        "] Size: 58.59 KB",
        S + "  Done.",
        "",
        "[2/4] " + Url("/x/r.jpg"),
        S + " Redirecting to " + Url("/x/b.png"),
        "] ContentType: image/png",
        "] Size: 0.98 KB",
        "] Skip.",
        S + "  Done.",
        "",
        "[3/4] " + N,
        S + " Network connection failed, retrying...",
        S + " Reconnecting to " + N,
        "] ContentType: image/jpeg",
        S + " Retry...",
        "] ContentType: image/jpeg",
        "] Size: 68.36 KB",
        S + "  Done.",
        "",
        std::string(41, '-'),
        S + "  Stopped.",
    };
    EXPECT_EQ(English.Memo, ExpectedMemo);
    EXPECT_EQ(English.Captions,
              (std::vector<std::string>{"Stop", "Stop", "Stop", "Stop", "Stopping", "Tarvo"}));
    EXPECT_EQ(English.Panels, (std::vector<std::string>{
                                  S + " Connecting to " + A, " [1/4] Downloaded: 58K/58K (100.00%)",
                                  " [3/4] Downloaded: 0K", " [3/4] Downloaded: 68K/68K (100.00%)",
                                  " [3/4] Downloaded: 68K/68K (100.00%)", " Stopped"}));
    EXPECT_TRUE(AllAscii(English.Memo));
    EXPECT_TRUE(AllAscii(English.Panels));

    // The Chinese run showed the same lines with the Chinese texts the table names, and
    // nothing else differs: stamps, numbers, addresses and separators stay where they were.
    EXPECT_EQ(ByTable(Chinese.Memo), English.Memo);
    EXPECT_EQ(ByTable(Chinese.Captions), English.Captions);
    EXPECT_EQ(ByTable(Chinese.Panels), English.Panels);
    EXPECT_NE(Chinese.Memo, English.Memo);

    // What travels into files and requests is the same in both languages.
    EXPECT_EQ(English.Heads, Chinese.Heads);
    const std::map<std::string, std::string> ChineseFiles = FilesUnder(ChineseFolder);
    const std::map<std::string, std::string> EnglishFiles = FilesUnder(RunFolder());
    EXPECT_EQ(ChineseFiles.size(), 6u);
    ASSERT_EQ(EnglishFiles.size(), ChineseFiles.size());
    for (const auto& [Name, Bytes] : ChineseFiles) {
        SCOPED_TRACE(Name);
        ASSERT_EQ(EnglishFiles.count(Name), 1u);
        EXPECT_TRUE(SameBytes(EnglishFiles.at(Name), Bytes));
    }
    EXPECT_EQ(Opened, std::vector<std::string>(2, RunFolder()));
}

// A picture past the body bound is rare enough to stay out of the walk above; its line has its
// English all the same.
TEST_F(LanguageTest, APictureGivenUpAsTooLargeSaysSoInEnglish) {
    WriteSettings("lang=en\r\n");
    NewWindow();
    Window->LoadLanguage();
    TVisitorLimits Limits;
    Limits.MaxBodyBytes = 50000;
    Window->VisitorThread()->Visitor()->SetLimits(Limits);
    Routes.Add("/page", HttpOk("text/html", "<img src=\"a.jpg\">"));
    Routes.Add("/a.jpg", HttpOk("image/jpeg", Big));
    Run(Url("/page"));

    const std::vector<std::string> Lines = MemoBetween("[1/1] " + Url("/a.jpg"), S + "  Done.");
    EXPECT_EQ(Lines, (std::vector<std::string>{"] ContentType: image/jpeg",
                                               S + " Picture too large, given up."}));
    EXPECT_FALSE(RunFileExists("img"));
}

// The lines of "fullsize=1", which the walk above does not reach, in English too.
TEST_F(LanguageTest, FullSizeLinesSayWhichPictureWasKeptInEnglish) {
    WriteSettings("lang=en\r\nfullsize=1\r\n");
    NewWindow();
    Window->LoadLanguage();
    const std::string Uploads = "/wp-content/uploads/2021/03/";
    Routes.Add("/page", HttpOk("text/html", "<img src=\"" + Uploads + "a-100x50.png\"><img src=\"" +
                                                Uploads + "b-100x50.png\">"));
    Routes.Add(Uploads + "a-100x50.png", HttpOk("image/png", PngPicture(100, 50, 60000, 1)));
    Routes.Add(Uploads + "a.png", HttpOk("image/png", PngPicture(400, 200, 60000, 2)));
    Routes.Add(Uploads + "b-100x50.png", HttpOk("image/png", PngPicture(100, 50, 60000, 3)));
    Run(Url("/page"));

    EXPECT_EQ(MemoBetween("[1/2] " + Url(Uploads + "a-100x50.png"), S + "  Done."),
              (std::vector<std::string>{S + " trying the full size: " + Url(Uploads + "a.png"),
                                        "] ContentType: image/png",
                                        S + " full size: " + Url(Uploads + "a.png"),
                                        "] Size: 58.59 KB"}));
    const std::vector<std::string> Kept =
        MemoBetween("[2/2] " + Url(Uploads + "b-100x50.png"), S + "  Done.");
    ASSERT_EQ(Kept.size(), 5u);
    EXPECT_EQ(Kept[2], S + " no full size (404): kept the found picture");
}

// The lines of runs that end badly, which the walk above does not reach, in English too.
TEST_F(LanguageTest, RunsThatEndBadlySaySoInEnglish) {
    WriteSettings("lang=en\r\ntries=2\r\n");
    NewWindow();
    Window->LoadLanguage();
    const std::string Rule(41, '-');
    const std::string Why = " The page could not be fetched: ";
    struct TCase {
        const char* Name;
        std::string Address;
        std::string Reason;
    };
    Routes.Add("/gone", HttpHead("404 Not Found", "Content-Length: 0\r\n"));
    Routes.Add("/mute", {{TServer::Close()}});
    const TCase Cases[] = {
        {"error status", Url("/gone"), "HTTP/1.1 404 Not Found"},
        {"no answer", Url("/mute"), "the server gave no answer"},
        {"other scheme", "ftp://127.0.0.1/page", "unsupported scheme ftp"},
        {"no host", "http:///page", "the address names no host"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::filesystem::remove_all(RunFolder());
        Run(Case.Address);
        EXPECT_EQ(Memo(), (std::vector<std::string>{S + " Connecting to the server...",
                                                    S + " Fetching the page...",
                                                    S + Why + Case.Reason, Rule, S + "  Failed."}));
        EXPECT_EQ(Window->StatusBar1->PanelText(0).toStdString(), Why + Case.Reason);
    }

    // The same second again: the folder is taken. A picture of another scheme is skipped, and
    // one that is cut on both of its tries is given up.
    Routes.Add("/page", HttpOk("text/html", "<img src=\"ftp://h/a.jpg\"><img src=\"c.jpg\">"));
    Routes.Add("/c.jpg", HttpOk("image/jpeg", Big).substr(0, 30000));
    Run(Url("/page"));
    const std::vector<std::string> Lines = Memo();
    ASSERT_GE(Lines.size(), 2u);
    EXPECT_EQ(Lines[1], S + " The run folder's name is taken; this run uses " + RunFolder() + "_2");
    EXPECT_EQ(MemoBetween("[1/2] ftp://h/a.jpg", S + "  Done."),
              std::vector<std::string>{S + " Skipped: unsupported scheme ftp"});
    EXPECT_EQ(MemoBetween("[2/2] " + Url("/c.jpg"), S + "  Done."),
              (std::vector<std::string>{"] ContentType: image/jpeg", S + " Retry...",
                                        "] ContentType: image/jpeg",
                                        S + " Failed 2 times; the picture is given up."}));
    EXPECT_EQ(Lines.back(), S + "  OK. ");

    // A save root where no folder can be made.
    std::ofstream(Dir.File("plain")) << "a file, not a folder";
    std::ofstream(Dir.File("app") + "/tarvo.ini", std::ios::binary)
        << "save=" << Dir.File("plain") << "/\r\nlang=en\r\n";
    Run(Url("/page"));
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Window->StatusBar1->PanelText(0), QStringLiteral(" Error: ") + Errors[0]);
}

TEST_F(LanguageTest, TheLangLineInAnyCaseAndSpacingSwitchesToEnglish) {
    struct TCase {
        const char* Name;
        std::string Lines;
        bool English;
    };
    const TCase Cases[] = {
        {"lang=en", "lang=en\r\n", true},
        {"name in capitals", "LANG=en\r\n", true},
        {"after other lines", "x=1\r\nLang=en\r\n", true},
        {"first line wins", "lang=\r\nlang=en\r\n", false},
        {"no lang line", "", false},
        {"value in capitals", "LANG = EN\r\n", true},
        {"tab and trailing space", "\tlang=En \r\n", true},
        {"only line breaks of LF", "x=1\nlang=en\n", true},
        {"text that merely starts with en", "lang=english\r\n", false},
        {"no such translation", "lang=fr\r\n", false},
        {"no fallback to a shorter name", "lang=en_GB\r\n", false},
        {"Chinese by name", "lang=zh\r\n", false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        WriteSettings(Case.Lines);
        Window->LoadLanguage();
        EXPECT_EQ(QCoreApplication::translate("TfmIndex", "停止").toStdString(),
                  Case.English ? "Stop" : "停止");
    }

    // The window takes its language with it.
    WriteSettings("lang=en\r\n");
    Window->LoadLanguage();
    Window.reset();
    EXPECT_EQ(QCoreApplication::translate("TfmIndex", "停止").toStdString(), "停止");
}

TEST_F(LanguageTest, LanguageComesFromTheSettingsFileTheRunUsesWhichStartUpNeverWrites) {
    std::filesystem::remove(Dir.File("app") + "/tarvo.ini");
    Window->LoadLanguage();
    EXPECT_EQ(QCoreApplication::translate("TfmIndex", "停止").toStdString(), "停止");
    EXPECT_FALSE(std::filesystem::exists(Dir.File("app") + "/tarvo.ini"));

    // Where the program's folder cannot hold the file, it is the one in the configuration
    // folder, and that folder is not made just to look.
    std::ofstream(Dir.File("blocker")) << "a file, not a folder";
    Window->SetSettingsFolders(Dir.File("blocker/app"), Dir.File("config/tarvo"));
    Window->LoadLanguage();
    EXPECT_FALSE(std::filesystem::exists(Dir.File("config")));
    std::filesystem::create_directories(Dir.File("config/tarvo"));
    std::ofstream(Dir.File("config/tarvo/tarvo.ini"), std::ios::binary) << "lang=en\r\n";
    Window->LoadLanguage();
    EXPECT_EQ(QCoreApplication::translate("TfmIndex", "停止").toStdString(), "Stop");
}

} // namespace

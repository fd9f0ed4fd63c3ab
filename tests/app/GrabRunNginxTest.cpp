/*
 * Serves a small site from a local nginx, runs one whole grab of its page, then checks everything
 * the run left behind. The site is written to a temporary folder before the server starts, and a
 * single Run call produces the saved files, the log and the memo lines that the later checks read.
 * The same five pictures are followed through each of these outputs, so a change in naming, order
 * or skipping shows up in several checks.
 */
#include "tests/app/AppTestSupport.h"
#include "tests/support/NginxFixture.h"

#include <QPlainTextEdit>
#include <filesystem>
#include <fstream>

namespace {

const std::string S(FixedStamp);

void WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
    std::filesystem::create_directories(Path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before nginx can serve it.
    std::ofstream(Path, std::ios::binary) << Bytes;
}

// The pictures of a page served by a real nginx: a compressed, chunked page with a cookie,
// pictures of several types, a relative redirection, a small picture and a missing one.
TEST_F(GrabRunTest, NginxServedPageAndPicturesLandByteForByte) {
    TTempDir Site;
    const std::string Page =
        "<html><body>\n<img src=\"a.jpg\"><img src='b.png'>\n"
        "<img src=\"s.gif\"><img src=\"old.jpg\"><img src=\"/missing.jpg\">\n" +
        std::string(2000, ' ') + "</body></html>\n";
    const std::string A = RandomBytes(80000, 21);
    const std::string B = RandomBytes(60000, 22);
    const std::string New = RandomBytes(70000, 23);
    WriteFile(Site.Path() / "x/page.html", Page);
    WriteFile(Site.Path() / "x/a.jpg", A);
    WriteFile(Site.Path() / "x/b.png", B);
    WriteFile(Site.Path() / "x/s.gif", RandomBytes(2000, 24));
    WriteFile(Site.Path() / "x/new.jpg", New);
    const TNginxFixture Nginx(
        Site.Path().string(),
        "gzip on; gzip_min_length 1; gzip_types text/html;"
        "absolute_redirect off;"
        "location = /x/old.jpg { return 302 /x/new.jpg; }"
        "location = /x/page.html { add_header Set-Cookie \"sid=n9; path=/\"; }");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();

    Run(Nginx.Url("/x/page.html"));

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
    EXPECT_EQ(RunFile("code.bin"), Page);
    // Addresses stand in page order, resolved against /x/ and taken before any redirection, so
    // old.jpg and the two pictures later skipped are listed too.
    EXPECT_EQ(RunFile("url.txt"), Nginx.Url("/x/a.jpg") + "\r\n" + Nginx.Url("/x/b.png") + "\r\n" +
                                      Nginx.Url("/x/s.gif") + "\r\n" + Nginx.Url("/x/old.jpg") +
                                      "\r\n" + Nginx.Url("/missing.jpg") + "\r\n");
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), A));
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.png"), B));
    // The suffix counts per extension: b.png shares the stem of a.jpg without a clash, while the
    // second jpg gets _2.
    EXPECT_TRUE(SameBytes(RunFile("img/P120000_2.jpg"), New));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(RunFolder() + "/img"),
                            std::filesystem::directory_iterator()),
              3);

    const std::string Log = RunFile("log.txt");
    // Unlike url.txt, the log pairs the redirected picture with its final address, new.jpg.
    const std::string Pictures = "\r\n\r\nP120000.jpg=" + Nginx.Url("/x/a.jpg") +
                                 "\r\nP120000.png=" + Nginx.Url("/x/b.png") +
                                 "\r\nP120000_2.jpg=" + Nginx.Url("/x/new.jpg") + "\r\n";
    EXPECT_EQ(Log.substr(Log.size() - Pictures.size()), Pictures);
    EXPECT_NE(Log.find("Set-Cookie: sid=***; path=/\r\n"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("n9"), std::string::npos) << Log;

    // 2000 bytes / 1024 = 1.953, shown as 1.95 KB.
    EXPECT_EQ(MemoBetween("[3/5] " + Nginx.Url("/x/s.gif"), S + "  Done."),
              (std::vector<std::string>{"] ContentType: image/gif", "] Size: 1.95 KB", "] Skip."}));
    EXPECT_EQ(MemoBetween("[4/5] " + Nginx.Url("/x/old.jpg"), S + "  Done."),
              (std::vector<std::string>{S + " 重定向到 " + Nginx.Url("/x/new.jpg"),
                                        "] ContentType: image/jpeg", "] Size: 68.36 KB"}));
    const std::vector<std::string> Missing =
        MemoBetween("[5/5] " + Nginx.Url("/missing.jpg"), S + "  Done.");
    // The size line between these two is left unchecked because nginx's own error page varies in
    // length between builds.
    ASSERT_EQ(Missing.size(), 3u);
    EXPECT_EQ(Missing[0], "] ContentType: text/html");
    EXPECT_EQ(Missing[2], "] Skip.");
}

} // namespace

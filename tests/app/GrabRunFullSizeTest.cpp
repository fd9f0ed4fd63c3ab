// Runs with "fullsize=1" and "min_size" against a real nginx: the original behind a scaled
// rendition is asked for first and saved only when it is a larger picture, the found picture
// otherwise; pixel sizes join the log and the gallery; a link around a thumbnail that answers
// with an error keeps the thumbnail.

#include "tests/app/AppTestSupport.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/PngPicture.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace {

const std::string S(FixedStamp);
// Starts and ends with a slash, so that a file name added to it gives a request target. For a path
// on disk a "." goes in front: joined to a folder without it, the right side would be rooted and
// std::filesystem would discard the folder.
const std::string Uploads = "/wp-content/uploads/2021/03/";

// The parent folders are made first because std::ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the bytes are written out before the
// caller goes on.
void WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
}

// The request targets of nginx's access log, in the order they were served.
std::vector<std::string> Requested(const TNginxFixture& Nginx) {
    const std::string Log = Nginx.AccessLog();
    // A log entry holding "GET /blog.html HTTP/1.1" in quotes yields /blog.html. The host is not
    // part of the target, so tests that use two host names must tell them apart by file name.
    const std::regex Request("\"GET ([^ ]+) HTTP/1\\.1\"");
    std::vector<std::string> Targets;
    // The matches point into Log, which therefore has to be a named string that outlives the loop;
    // str() copies each target out.
    for (auto It = std::sregex_iterator(Log.begin(), Log.end(), Request);
         It != std::sregex_iterator(); ++It) {
        Targets.push_back((*It)[1].str());
    }
    return Targets;
}

// The picture lines of a run log: file name and the rest of the line.
std::map<std::string, std::string> LogPictures(const std::string& Log) {
    std::map<std::string, std::string> Pictures;
    const std::regex Line("(P[0-9_]+\\.[a-z]+)=([^\r]*)\r\n");
    for (auto It = std::sregex_iterator(Log.begin(), Log.end(), Line); It != std::sregex_iterator();
         ++It) {
        // A file name logged twice would keep only its last line, so callers compare the number of
        // entries too.
        Pictures[(*It)[1].str()] = (*It)[2].str();
    }
    return Pictures;
}

// A blog page of six renditions of 100x50 under WordPress uploads, each named by the size
// rule, whose originals are each one case: present and larger, missing, a page, forbidden, a
// redirection back to the rendition, and a picture smaller than the rendition.
class FullSizeSite {
public:
    FullSizeSite() {
        const std::vector<std::string> Names = {"big", "gone", "page", "deny", "loop", "small"};
        std::string Page = "<html><body>\n";
        unsigned Seed = 1;
        for (const std::string& Name : Names) {
            // Each rendition has its own seed, 1 to 6, and the originals below use 20 and 21. The
            // third argument shows up in the memo as the file size: 60000 / 1024 gives 58.59 KB.
            Renditions[Name] = PngPicture(100, 50, 60000, Seed++);
            WriteFile(Dir.Path() / ("." + Uploads + Name + "-100x50.png"), Renditions[Name]);
            Page += "<img src=\"" + Uploads + Name + "-100x50.png\">\n";
        }
        Original = PngPicture(400, 200, 90000, 20);
        WriteFile(Dir.Path() / ("." + Uploads + "big.png"), Original);
        // HTML under a picture's name; the location rule below makes nginx send it as text/html
        // with status 200. Nothing is written for "gone", so its original answers 404.
        WriteFile(Dir.Path() / ("." + Uploads + "page.png"), "<html><body>Moved</body></html>");
        // More bytes than the rendition (90000 against 60000) but fewer pixels (80x40 against
        // 100x50), so a comparison by file size would wrongly prefer it.
        WriteFile(Dir.Path() / ("." + Uploads + "small.png"), PngPicture(80, 40, 90000, 21));
        WriteFile(Dir.Path() / "blog.html", Page + "</body></html>\n");
        // With absolute_redirect off, nginx sends the Location of loop.png as a bare path, which
        // the client has to resolve against the address it asked for. The empty types block leaves
        // default_type to decide what page.png is sent as.
        Nginx = std::make_unique<TNginxFixture>(Dir.Path().string(),
                                                "absolute_redirect off;"
                                                "location = " +
                                                    Uploads +
                                                    "page.png { types { } default_type text/html; }"
                                                    "location = " +
                                                    Uploads +
                                                    "deny.png { return 403; }"
                                                    "location = " +
                                                    Uploads + "loop.png { return 302 " + Uploads +
                                                    "loop-100x50.png; }");
    }

    // Takes the bare name, such as "big", and gives the full address of its rendition, the one the
    // page links to.
    std::string Found(const std::string& Name) const {
        return Nginx->Url(Uploads + Name + "-100x50.png");
    }

    // Declared before Nginx and so destroyed after it: the served folder outlives the server
    // fixture.
    TTempDir Dir;
    std::map<std::string, std::string> Renditions;
    std::string Original;
    std::unique_ptr<TNginxFixture> Nginx;
};

class GrabRunFullSizeTest : public GrabRunTest {
protected:
    // Call it before Run. It rewrites the whole file, so a second call replaces the first one's
    // lines, and each line passed in needs its own "\r\n". The folder is not created here and has
    // to exist.
    void Settings(const std::string& Lines) {
        std::ofstream(Dir.File("app") + "/tarvo.ini", std::ios::binary)
            << "save=" << SaveRoot << "\r\n"
            << Lines;
    }
};

TEST_F(GrabRunFullSizeTest, OriginalIsSavedOnlyWhenItIsALargerPicture) {
    Settings("fullsize=1\r\n");
    const FullSizeSite Site;
    ASSERT_TRUE(Site.Nginx->Running()) << Site.Nginx->Error();
    // Unlike Found, this takes the file name with its extension and gives the address of the
    // original.
    const auto Url = [&](const std::string& Name) { return Site.Nginx->Url(Uploads + Name); };

    Run(Site.Nginx->Url("/blog.html"));

    EXPECT_TRUE(Errors.empty());
    // The list is the page's: one entry a picture, by the address found.
    std::string Urls;
    for (const std::string Name : {"big", "gone", "page", "deny", "loop", "small"}) {
        Urls += Site.Found(Name) + "\r\n";
    }
    // Even "big" is listed by its rendition's address here, although the file saved for it comes
    // from the original.
    EXPECT_EQ(RunFile("url.txt"), Urls);

    const std::string Try = S + " 尝试原图: ";
    const std::string Kept = "，保留找到的图片";
    const std::string Rendition = "] ContentType: image/png";
    // 60000 bytes / 1024 = 58.59 KB. In the cases below a size line appears only for the picture
    // that is kept, never for a candidate that was turned down.
    const std::string RenditionSize = "] Size: 58.59 KB";
    // The one case without a second download: the candidate is accepted, and its 90000 bytes give
    // 87.89 KB.
    EXPECT_EQ(MemoBetween("[1/6] " + Site.Found("big"), S + "  Done."),
              (std::vector<std::string>{Try + Url("big.png"), "] ContentType: image/png",
                                        S + " 原图: " + Url("big.png"), "] Size: 87.89 KB"}));
    // The text/html is the type of nginx's own 404 page. The rendition is then fetched as usual,
    // which adds its type and size lines.
    EXPECT_EQ(MemoBetween("[2/6] " + Site.Found("gone"), S + "  Done."),
              (std::vector<std::string>{Try + Url("gone.png"), "] ContentType: text/html",
                                        S + " 没有原图 (404)" + Kept, Rendition, RenditionSize}));
    // The status is 200 here, so the content type alone is what rules the candidate out.
    EXPECT_EQ(
        MemoBetween("[3/6] " + Site.Found("page"), S + "  Done."),
        (std::vector<std::string>{Try + Url("page.png"), "] ContentType: text/html",
                                  S + " 没有原图 (text/html)" + Kept, Rendition, RenditionSize}));
    EXPECT_EQ(MemoBetween("[4/6] " + Site.Found("deny"), S + "  Done."),
              (std::vector<std::string>{Try + Url("deny.png"), "] ContentType: text/html",
                                        S + " 没有原图 (403)" + Kept, Rendition, RenditionSize}));
    // The redirect is followed and answers with a picture, but the address reached is the one
    // already found, so it does not count as an original. The rendition's type line therefore
    // appears twice.
    EXPECT_EQ(MemoBetween("[5/6] " + Site.Found("loop"), S + "  Done."),
              (std::vector<std::string>{
                  Try + Url("loop.png"), S + " 重定向到 " + Site.Found("loop"), Rendition,
                  S + " 没有原图 (重定向回找到的地址)" + Kept, Rendition, RenditionSize}));
    // The candidate is a valid picture, so its type is logged first and its 80x40 pixels rule it
    // out afterwards.
    EXPECT_EQ(MemoBetween("[6/6] " + Site.Found("small"), S + "  Done."),
              (std::vector<std::string>{Try + Url("small.png"), Rendition,
                                        S + " 没有原图 (不比找到的图片大)" + Kept, Rendition,
                                        RenditionSize}));

    // One file a picture: the original where it stood, the rendition everywhere else.
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.png"), Site.Original));
    // The first PNG of the run has the plain name and later ones count from 2, so the five kept
    // renditions are P120000_2 to P120000_6 in page order.
    int Suffix = 2;
    for (const std::string Name : {"gone", "page", "deny", "loop", "small"}) {
        EXPECT_TRUE(SameBytes(RunFile("img/P120000_" + std::to_string(Suffix++) + ".png"),
                              Site.Renditions.at(Name)))
            << Name;
    }
    // Counting the folder catches a rejected candidate left behind under another name, which the
    // checks by name would miss.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(RunFolder() + "/img"),
                            std::filesystem::directory_iterator()),
              6);
    const std::string Log = RunFile("log.txt");
    // The log ends with this block: the original's address and size for "big", the found address
    // and 100x50 for the others.
    const std::string Pictures = "\r\n\r\nP120000.png=" + Url("big.png") +
                                 " 400x200\r\nP120000_2.png=" + Site.Found("gone") +
                                 " 100x50\r\nP120000_3.png=" + Site.Found("page") +
                                 " 100x50\r\nP120000_4.png=" + Site.Found("deny") +
                                 " 100x50\r\nP120000_5.png=" + Site.Found("loop") +
                                 " 100x50\r\nP120000_6.png=" + Site.Found("small") + " 100x50\r\n";
    // Without this guard the unsigned subtraction below would wrap on a short log and substr would
    // throw.
    ASSERT_GE(Log.size(), Pictures.size());
    EXPECT_EQ(Log.substr(Log.size() - Pictures.size()), Pictures);
    EXPECT_EQ(RunFile("index.htm"), GalleryWithSizes({{"P120000.png", "400x200"},
                                                      {"P120000_2.png", "100x50"},
                                                      {"P120000_3.png", "100x50"},
                                                      {"P120000_4.png", "100x50"},
                                                      {"P120000_5.png", "100x50"},
                                                      {"P120000_6.png", "100x50"}}));
}

// Without the setting the same page costs the same requests as ever, and its files carry no
// pixel sizes.
TEST_F(GrabRunFullSizeTest, WithoutTheSettingNothingNewIsAskedFor) {
    const FullSizeSite Site;
    ASSERT_TRUE(Site.Nginx->Running()) << Site.Nginx->Error();

    Run(Site.Nginx->Url("/blog.html"));

    std::vector<std::string> Expected = {"/blog.html"};
    for (const std::string Name : {"big", "gone", "page", "deny", "loop", "small"}) {
        Expected.push_back(Uploads + Name + "-100x50.png");
    }
    // Compared as an ordered list and not as a set, so an extra, repeated or reordered request
    // fails the test.
    EXPECT_EQ(Requested(*Site.Nginx), Expected);
    EXPECT_EQ(RunFile("index.htm"), Gallery({"P120000.png", "P120000_2.png", "P120000_3.png",
                                             "P120000_4.png", "P120000_5.png", "P120000_6.png"}));
    const std::string Log = RunFile("log.txt");
    // The line must end right after the address, with no pixel size before the "\r\n".
    const std::string Last = "P120000_6.png=" + Site.Found("small") + "\r\n";
    ASSERT_GE(Log.size(), Last.size());
    EXPECT_EQ(Log.substr(Log.size() - Last.size()), Last);
    // The word occurs in the messages about trying, taking and rejecting an original, so one
    // search covers them all.
    for (const std::string& Line : Memo()) {
        EXPECT_EQ(Line.find("原图"), std::string::npos) << Line;
    }
}

// Side by side, a candidate and its fallback stay one piece of work: each picture ends as
// one file of the right bytes, whatever order the workers finish in.
TEST_F(GrabRunFullSizeTest, SideBySideEachPictureStaysOneFile) {
    Settings("fullsize=1\r\nparallel=4\r\npause=0\r\n");
    const FullSizeSite Site;
    ASSERT_TRUE(Site.Nginx->Running()) << Site.Nginx->Error();

    Run(Site.Nginx->Url("/blog.html"));

    EXPECT_TRUE(Errors.empty());
    // Keyed by address and size, because with four workers the file name a picture gets may depend
    // on who finishes first.
    std::map<std::string, std::string> Expected;
    Expected[Site.Nginx->Url(Uploads + "big.png") + " 400x200"] = Site.Original;
    for (const std::string Name : {"gone", "page", "deny", "loop", "small"}) {
        Expected[Site.Found(Name) + " 100x50"] = Site.Renditions.at(Name);
    }
    const auto Saved = LogPictures(RunFile("log.txt"));
    ASSERT_EQ(Saved.size(), Expected.size());
    // Six log lines that each match one of six distinct entries could still repeat one and lack
    // another; the set would then hold fewer than six.
    std::set<std::string> Seen;
    for (const auto& [File, Rest] : Saved) {
        // Stops the test on an unexpected line before at() below would throw.
        ASSERT_EQ(Expected.count(Rest), 1u) << Rest;
        EXPECT_TRUE(SameBytes(RunFile("img/" + File), Expected.at(Rest))) << Rest;
        Seen.insert(Rest);
    }
    EXPECT_EQ(Seen.size(), Expected.size());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(RunFolder() + "/img"),
                            std::filesystem::directory_iterator()),
              6);
}

// A site that keeps no originals costs a second request for its first few pictures only; one
// that served an original once goes on being asked.
TEST_F(GrabRunFullSizeTest, HostWithoutOriginalsIsNoLongerAsked) {
    Settings("fullsize=1\r\n");
    TTempDir Site;
    std::string Page = "<html><body>\n";
    const TNginxFixture Nginx(Site.Path().string());
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();
    const std::string Missing = "http://127.0.0.1:" + Nginx.PortText();
    const std::string Serving = "http://localhost:" + Nginx.PortText();
    for (int I = 1; I <= 10; ++I) {
        for (const std::string Name : {"m", "s"}) {
            const std::string File = Name + std::to_string(I) + "-100x50.png";
            WriteFile(Site.Path() / ("." + Uploads + File), PngPicture(100, 50, 60000, I));
        }
    }
    // The only original on the site. Every other request for one, on either host name, answers
    // 404.
    WriteFile(Site.Path() / ("." + Uploads + "s1.png"), PngPicture(200, 100, 60000, 50));
    // All of the "m" pictures come before the "s" pictures, so the misses of the first host follow
    // one another and m8 is number 8 of 20.
    for (const std::string Name : {"m", "s"}) {
        for (int I = 1; I <= 10; ++I) {
            Page += "<img src=\"" + (Name == "m" ? Missing : Serving) + Uploads + Name +
                    std::to_string(I) + "-100x50.png\">\n";
        }
    }
    // Written after nginx has started, because the addresses in it contain the port.
    WriteFile(Site.Path() / "page.html", Page);

    Run(Nginx.Url("/page.html"));

    // A set, since only which originals were asked for matters here. Cutting off Uploads turns a
    // target into a bare name such as "m1.png".
    std::set<std::string> Originals;
    for (const std::string& Target : Requested(Nginx)) {
        if (Target.find("-100x50") == std::string::npos && Target != "/page.html") {
            Originals.insert(Target.substr(Uploads.size()));
        }
    }
    // m1 to m8 are eight misses in a row, so m9 and m10 are absent. After s1 succeeds, s2 to s10
    // miss nine times in a row and are still all asked for.
    EXPECT_EQ(Originals,
              (std::set<std::string>{"m1.png", "m2.png", "m3.png", "m4.png", "m5.png", "m6.png",
                                     "m7.png", "m8.png", "s1.png", "s2.png", "s3.png", "s4.png",
                                     "s5.png", "s6.png", "s7.png", "s8.png", "s9.png", "s10.png"}));
    // The fourth line for m8, after the attempt, the type of the answer and the 404 message. With
    // fewer lines at() throws and the test fails.
    EXPECT_EQ(MemoBetween("[8/20] " + Missing + Uploads + "m8-100x50.png", S + "  Done.").at(3),
              S + " 这个网站连续 8 张图片没有原图 (WordPress size)，本次运行不再向它索取");
    // From m9 on the rendition is fetched directly, so no line about an attempt comes first.
    EXPECT_EQ(MemoBetween("[9/20] " + Missing + Uploads + "m9-100x50.png", S + "  Done."),
              (std::vector<std::string>{"] ContentType: image/png", "] Size: 58.59 KB"}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(RunFolder() + "/img"),
                            std::filesystem::directory_iterator()),
              20);
}

// "min_size" leaves out a picture smaller than it before anything is written, and keeps one
// whose size cannot be read.
TEST_F(GrabRunFullSizeTest, MinSizeLeavesOutSmallerPicturesOnly) {
    Settings("min_size=90x45\r\n");
    TTempDir Site;
    const std::string Wide = PngPicture(100, 50, 60000, 31);
    // Random bytes under a .jpg name have no picture header to read a size from.
    const std::string Unknown = RandomBytes(60000, 32);
    WriteFile(Site.Path() / "a.png", Wide);
    WriteFile(Site.Path() / "b.png", PngPicture(120, 40, 60000, 33));
    WriteFile(Site.Path() / "c.jpg", Unknown);
    WriteFile(Site.Path() / "page.html",
              "<html><body><img src=\"a.png\"><img src=\"b.png\"><img src=\"c.jpg\"></body>");
    const TNginxFixture Nginx(Site.Path().string());
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();

    Run(Nginx.Url("/page.html"));

    // 120 reaches the 90 wanted, but 40 is below 45: falling short on one side is enough. The size
    // line shows that the picture was downloaded before it was skipped.
    EXPECT_EQ(MemoBetween("[2/3] " + Nginx.Url("/b.png"), S + "  Done."),
              (std::vector<std::string>{"] ContentType: image/png", "] Size: 58.59 KB",
                                        "] Skip. (120x40 < min_size 90x45)"}));
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.png"), Wide));
    // The .jpg has no suffix although P120000.png exists, since the two names differ by extension.
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), Unknown));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(RunFolder() + "/img"),
                            std::filesystem::directory_iterator()),
              2);
    const std::string Log = RunFile("log.txt");
    // The skipped picture has no line, and the one of unknown size ends after its address; the
    // gallery gets an empty size for it.
    const std::string Pictures = "\r\n\r\nP120000.png=" + Nginx.Url("/a.png") +
                                 " 100x50\r\nP120000.jpg=" + Nginx.Url("/c.jpg") + "\r\n";
    ASSERT_GE(Log.size(), Pictures.size());
    EXPECT_EQ(Log.substr(Log.size() - Pictures.size()), Pictures);
    EXPECT_EQ(RunFile("index.htm"),
              GalleryWithSizes({{"P120000.png", "100x50"}, {"P120000.jpg", ""}}));
}

// A wiki link whose "File:" page is missing answers 404, here with the site's placeholder
// picture: an error is no picture whatever its type, and the link gives way to the thumbnail it
// wraps, as a page answering 200 does.
TEST_F(GrabRunFullSizeTest, LinkAnsweringAnErrorKeepsItsThumbnail) {
    Settings("more=1\r\n");
    TTempDir Site;
    const std::string Large = PngPicture(400, 300, 70000, 41);
    WriteFile(Site.Path() / "thumb/200px-Gone.png", PngPicture(200, 150, 3000, 40));
    WriteFile(Site.Path() / "thumb/400px-Gone.png", Large);
    WriteFile(Site.Path() / "placeholder.png", PngPicture(64, 64, 60000, 42));
    // No file exists under /wiki/, so the link answers 404. error_page sends the placeholder as
    // the body but keeps that status, which gives an image/png answer that is still an error.
    const TNginxFixture Nginx(Site.Path().string(),
                              "location /wiki/ { error_page 404 /placeholder.png; }");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();
    // An address without a scheme, which takes that of the page; the memo below therefore shows it
    // with "http:" in front.
    const std::string Host = "//127.0.0.1:" + Nginx.PortText();
    WriteFile(Site.Path() / "page.html", "<a href=\"/wiki/File:Gone.png\"><img src=\"" + Host +
                                             "/thumb/200px-Gone.png\" srcset=\"" + Host +
                                             "/thumb/400px-Gone.png 2x\"></a>\n");

    Run(Nginx.Url("/page.html"));

    // The list keeps the link's address even though the picture saved comes from the thumbnail.
    EXPECT_EQ(RunFile("url.txt"), Nginx.Url("/wiki/File:Gone.png") + "\r\n");
    // The first type line belongs to the placeholder sent with the 404. The "2x" entry of the
    // srcset is then chosen over the 200px src, and its 70000 bytes give 68.36 KB.
    EXPECT_EQ(MemoBetween("[1/1] " + Nginx.Url("/wiki/File:Gone.png"), S + "  Done."),
              (std::vector<std::string>{"] ContentType: image/png",
                                        S + " 回答不是图片，改取缩略图的最大版本: http:" + Host +
                                            "/thumb/400px-Gone.png",
                                        "] ContentType: image/png", "] Size: 68.36 KB"}));
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.png"), Large));
    // Neither the placeholder nor the small thumbnail may be saved beside the large one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(RunFolder() + "/img"),
                            std::filesystem::directory_iterator()),
              1);
}

} // namespace

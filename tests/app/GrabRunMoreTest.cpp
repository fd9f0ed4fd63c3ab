#include "tests/app/AppTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NginxFixture.h"

#include <filesystem>
#include <fstream>

namespace {

const std::string S(FixedStamp);
using TServer = TLoopbackServer;

std::string Page(const std::string& Body) {
    return HttpOk("text/html", "<html><body>" + Body + "</body></html>");
}

void WriteMoreSettings(const std::string& AppFolder, const std::string& SaveRoot) {
    std::filesystem::create_directories(AppFolder);
    std::ofstream(AppFolder + "/tarvo.ini", std::ios::binary)
        << "save=" << SaveRoot << "\r\nmore=1\r\n";
}

void WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// A page whose large pictures sit where only the setting looks: a <picture>'s source, a lazy
// image's data-src, the link around a thumbnail, the og:image and twitter:image of its head, a
// video poster, CSS backgrounds in the page and in a stylesheet that imports another. The first
// scan's small pictures are each the smaller rendition of one of them, so the run fetches the
// larger one in its place; the others follow in page order, then the stylesheets' pictures,
// each saved once with the extension of its content type. The sheets themselves are read but
// neither saved nor listed.
TEST_F(GrabRunTest, MorePicturesSettingHarvestsTheLargePicturesOfARealPage) {
    const std::string Settings = "save=" + SaveRoot + "\r\nMore=1\r\n";
    WriteFile(Dir.File("app") + "/tarvo.ini", Settings);

    TTempDir Site;
    const std::string Page =
        "<!DOCTYPE html><html><head>\n"
        "<meta property=\"og:image\" content=\"/x/cover.svg\">\n"
        "<meta name=\"twitter:image\" content=\"fav.ico\">\n"
        "<link rel=\"stylesheet\" href=\"css/site.css\">\n"
        "<style>.band { background: url('band.avif') } /* .old { background: url(old.png) } "
        "*/</style>\n"
        "</head><body>\n"
        "<picture><source type=\"image/webp\" srcset=\"hero-640.webp 640w, hero-1920.webp "
        "1920w\"><img src=\"hero.jpg\" alt=\"\"></picture>\n"
        "<img src=\"placeholder.gif\" data-src=\"lazy.png\">\n"
        "<video poster=\"scan.tif\"></video>\n"
        "<a href=\"full/photo1.JPG#view\"><img src=\"thumbs/photo1.jpg\"></a>\n"
        "<a href=\"full/\xE5\x9B\xBE 1.png\">\xE5\x9B\xBE</a>\n"
        "<div style=\"background-image:url(&quot;/x/tile.png&quot;)\"></div>\n"
        "<p class=\"band a\"><span class=\"c\"></span></p>\n"
        "<link rel=\"image_src\" href=\"./tile.png\">\n"
        "<template><a href=\"full/hidden.png\">x</a></template>\n"
        "</body></html>\n";
    WriteFile(Site.Path() / "x/page.html", Page);
    WriteFile(Site.Path() / "x/css/site.css",
              "@import \"more.css\";\n.a { background: url(../bg/sheet.png) }\n"
              ".unused { background: url(../bg/unused.png) }\n"
              "/* .b { background: url(../bg/commented.png) } */\n");
    // An imported sheet's own imports are not followed.
    WriteFile(Site.Path() / "x/css/more.css",
              "@import url(deeper.css);\n.c { background: url(/x/bg/imported.webp) }\n");
    WriteFile(Site.Path() / "x/css/deeper.css", ".d { background: url(/x/bg/deeper.png) }\n");
    for (const char* Small :
         {"x/hero.jpg", "x/placeholder.gif", "x/thumbs/photo1.jpg", "x/full/hidden.png",
          "x/old.png", "x/bg/commented.png", "x/bg/deeper.png"}) {
        WriteFile(Site.Path() / Small, RandomBytes(3000, 30));
    }
    // Target, file on disk (when the address is percent-encoded), saved name.
    const std::vector<std::vector<std::string>> Large = {
        {"/x/hero-1920.webp", "", "P120000.webp"},
        {"/x/lazy.png", "", "P120000.png"},
        {"/x/full/photo1.JPG", "", "P120000.jpg"},
        {"/x/cover.svg", "", "P120000.svg"},
        {"/x/fav.ico", "", "P120000.ico"},
        {"/x/band.avif", "", "P120000.avif"},
        {"/x/scan.tif", "", "P120000.tif"},
        {"/x/full/%E5%9B%BE%201.png", "/x/full/\xE5\x9B\xBE 1.png", "P120000_2.png"},
        {"/x/tile.png", "", "P120000_3.png"},
        {"/x/bg/sheet.png", "", "P120000_4.png"},
        {"/x/bg/imported.webp", "", "P120000_2.webp"},
    };
    std::vector<std::string> Bodies;
    for (size_t I = 0; I < Large.size(); ++I) {
        Bodies.push_back(RandomBytes(60000 + I * 1000, 40 + static_cast<unsigned>(I)));
        const std::string& File = Large[I][1].empty() ? Large[I][0] : Large[I][1];
        WriteFile(Site.Path() / File.substr(1), Bodies.back());
    }
    const TNginxFixture Nginx(Site.Path().string(),
                              "types { text/html html; text/css css; image/jpeg jpg; "
                              "image/png png; image/gif gif; image/webp webp; image/avif avif; "
                              "image/svg+xml svg; image/x-icon ico; image/tiff tif; }");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();

    Run(Nginx.Url("/x/page.html"));

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
    EXPECT_EQ(ReadFile(Dir.File("app") + "/tarvo.ini"), Settings);
    std::string Urls;
    std::string LogPictures = "\r\nstylesheets=2\r\n\r\n";
    std::vector<std::string> Names;
    for (size_t I = 0; I < Large.size(); ++I) {
        const std::string& Target = Large[I][0];
        const std::string& Name = Large[I][2];
        Urls += Nginx.Url(Target) + "\r\n";
        LogPictures += Name + "=" + Nginx.Url(Target) + "\r\n";
        Names.push_back(Name);
        EXPECT_TRUE(SameBytes(RunFile("img/" + Name), Bodies[I])) << Name;
    }
    EXPECT_EQ(RunFile("url.txt"), Urls);
    EXPECT_EQ(RunFile("index.htm"), Gallery(Names));
    const std::string Log = RunFile("log.txt");
    ASSERT_GE(Log.size(), LogPictures.size());
    EXPECT_EQ(Log.substr(Log.size() - LogPictures.size()), LogPictures);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(RunFolder() + "/img"),
                            std::filesystem::directory_iterator()),
              static_cast<long>(Large.size()));

    EXPECT_EQ(MemoBetween(S + " 解析页面...", "--------------------------------------"),
              (std::vector<std::string>{S + " 读取的样式表: 2", S + " 另外找到的图片引用: 8",
                                        S + " 换成较大版本的图片: 3", S + " OK."}));
    EXPECT_EQ(MemoBetween("[2/11] " + Nginx.Url("/x/lazy.png"), S + "  Done."),
              (std::vector<std::string>{"] ContentType: image/png", "] Size: 59.57 KB"}));
    EXPECT_EQ(MemoBetween("[6/11] " + Nginx.Url("/x/band.avif"), S + "  Done."),
              (std::vector<std::string>{"] ContentType: image/avif", "] Size: 63.48 KB"}));
}

// At most 20 sheets are asked for; a sheet that does not come is not counted as read, one that
// moved is read where it moved to and its values are relative to that address, and of a large
// one only the first 2 MiB count.
// A wiki wraps each thumbnail in a link to its "File:" page, whose address ends in ".png" too:
// the page that answers is no picture, so nothing of it is saved and the thumbnail's largest
// rendition is fetched in its place. A link the page gives alone, answered by a page, is not
// saved either.
TEST_F(GrabRunTest, MorePicturesSettingSavesNoPageThatALinkNamedAsAPicture) {
    WriteMoreSettings(Dir.File("app"), SaveRoot);
    TTempDir Site;
    const std::string Large = RandomBytes(70000, 81);
    WriteFile(Site.Path() / "thumb/200px-Harbour.png", RandomBytes(3000, 80));
    WriteFile(Site.Path() / "thumb/300px-Harbour.png", RandomBytes(5000, 82));
    WriteFile(Site.Path() / "thumb/400px-Harbour.png", Large);
    WriteFile(Site.Path() / "wiki/File:Harbour.png", "<html>about the harbour</html>");
    WriteFile(Site.Path() / "wiki/File:Quay.jpg", "<html>about the quay</html>");
    const TNginxFixture Nginx(Site.Path().string(),
                              "types { text/html html; image/png png; image/jpeg jpg; }\n"
                              "    location /wiki/ { types { } default_type text/html; }");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();
    const std::string Host = "//127.0.0.1:" + Nginx.PortText();
    WriteFile(Site.Path() / "page.html", "<a href=\"/wiki/File:Harbour.png\"><img src=\"" + Host +
                                             "/thumb/200px-Harbour.png\" srcset=\"" + Host +
                                             "/thumb/300px-Harbour.png 1.5x, " + Host +
                                             "/thumb/400px-Harbour.png 2x\"></a>\n"
                                             "<a href=\"/wiki/File:Quay.jpg\">Quay</a>\n");

    Run(Nginx.Url("/page.html"));

    EXPECT_EQ(RunFile("url.txt"), Nginx.Url("/wiki/File:Harbour.png") + "\r\n" +
                                      Nginx.Url("/wiki/File:Quay.jpg") + "\r\n");
    EXPECT_EQ(MemoBetween("[1/2] " + Nginx.Url("/wiki/File:Harbour.png"), S + "  Done."),
              (std::vector<std::string>{"] ContentType: text/html",
                                        S + " 回答不是图片，改取缩略图的最大版本: http:" + Host +
                                            "/thumb/400px-Harbour.png",
                                        "] ContentType: image/png", "] Size: 68.36 KB"}));
    EXPECT_EQ(
        MemoBetween("[2/2] " + Nginx.Url("/wiki/File:Quay.jpg"), S + "  Done."),
        (std::vector<std::string>{"] ContentType: text/html", S + " 回答不是图片，未保存。"}));
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.png"), Large));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(RunFolder() + "/img"),
                            std::filesystem::directory_iterator()),
              1);
    const std::string Log = RunFile("log.txt");
    const std::string LogPicture = "P120000.png=http:" + Host + "/thumb/400px-Harbour.png\r\n";
    ASSERT_GE(Log.size(), LogPicture.size());
    EXPECT_EQ(Log.substr(Log.size() - LogPicture.size()), LogPicture);
}

TEST_F(GrabRunTest, MorePicturesSettingReadsStylesheetsWithinBounds) {
    WriteMoreSettings(Dir.File("app"), SaveRoot);
    std::string Links;
    for (int I = 0; I <= 20; ++I) {
        Links += "<link rel=stylesheet href=\"/s/" + std::to_string(I) + ".css\">";
        if (I >= 3) {
            Routes.Add("/s/" + std::to_string(I) + ".css", HttpOk("text/css", "p{}"));
        }
    }
    // The rules name elements of the page: a sheet's rules for other pages give nothing.
    Routes.Add("/page", Page(Links + "<link rel=\"alternate stylesheet\" href=\"/s/alt.css\">" +
                             "<a>x</a><b>y</b><c>z</c>"));
    Routes.Add("/s/0.css", HttpHead("404 Not Found", "Content-Length: 0\r\n"));
    Routes.Add("/s/1.css",
               HttpHead("302 Found", "Location: /s/moved/1.css\r\nContent-Length: 0\r\n"));
    Routes.Add("/s/moved/1.css", HttpOk("text/css", "a { background: url(a.png) }"));
    std::string Large = "b { background: url(/early.png) }";
    Large.resize(2 * 1024 * 1024, ' ');
    Routes.Add("/s/2.css", HttpOk("text/css", Large + "c { background: url(/late.png) }"));
    const std::string Big = RandomBytes(60000, 7);
    Routes.Add("/s/moved/a.png", HttpOk("image/png", Big));
    Routes.Add("/early.png", HttpOk("image/png", Big));
    Run(Url("/page"));

    EXPECT_EQ(Routes.Hits("/s/19.css"), 1);
    EXPECT_EQ(Routes.Hits("/s/20.css"), 0);
    EXPECT_EQ(Routes.Hits("/s/alt.css"), 0);
    EXPECT_EQ(Routes.Hits("/late.png"), 0);
    EXPECT_EQ(RunFile("url.txt"), Url("/s/moved/a.png") + "\r\n" + Url("/early.png") + "\r\n");
    EXPECT_EQ(
        MemoBetween(S + " 解析页面...", S + " OK."),
        (std::vector<std::string>{S + " 重定向到 " + Url("/s/moved/1.css"), S + " 读取的样式表: 19",
                                  S + " 另外找到的图片引用: 2", S + " 换成较大版本的图片: 0"}));
}

// A stop pressed before the scan has ended drops what it found and reads no stylesheet; the
// run still writes the first scan's list and ends as a stopped run does.
TEST_F(GrabRunTest, MorePicturesSettingStopsWithTheRun) {
    WriteMoreSettings(Dir.File("app"), SaveRoot);
    std::string Body = "<img src=\"/a.jpg\"><link rel=stylesheet href=\"/s.css\">";
    for (int I = 0; I < 100000; ++I) {
        Body += "<a href=\"/p/" + std::to_string(I) + ".jpg\">" + std::to_string(I) + "</a>\n";
    }
    Routes.Add("/page", Page(Body));
    Routes.Add("/s.css", HttpOk("text/css", "p{}"));
    Routes.OnRequest("/page", [&](int) { Later([&] { Window->btnTarvo->click(); }); });
    Run(Url("/page"));

    EXPECT_EQ(Routes.Hits("/s.css"), 0);
    EXPECT_EQ(Routes.Hits("/a.jpg"), 0);
    EXPECT_EQ(RunFile("url.txt"), Url("/a.jpg") + "\r\n");
    EXPECT_EQ(MemoBetween(S + " 解析页面...", S + " OK."),
              (std::vector<std::string>{S + " 读取的样式表: 0", S + " 另外找到的图片引用: 0",
                                        S + " 换成较大版本的图片: 0"}));
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
}

} // namespace

#include "tests/app/AppTestSupport.h"
#include "tests/support/NginxFixture.h"

#include <filesystem>
#include <fstream>

namespace {

const std::string S(FixedStamp);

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
        "<link rel=\"image_src\" href=\"./tile.png\">\n"
        "<template><a href=\"full/hidden.png\">x</a></template>\n"
        "</body></html>\n";
    WriteFile(Site.Path() / "x/page.html", Page);
    WriteFile(Site.Path() / "x/css/site.css",
              "@import \"more.css\";\n.a { background: url(../bg/sheet.png) }\n"
              "/* .b { background: url(../bg/commented.png) } */\n");
    WriteFile(Site.Path() / "x/css/more.css", ".c { background: url(/x/bg/imported.webp) }\n");
    for (const char* Small : {"x/hero.jpg", "x/placeholder.gif", "x/thumbs/photo1.jpg",
                              "x/full/hidden.png", "x/old.png", "x/bg/commented.png"}) {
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

} // namespace

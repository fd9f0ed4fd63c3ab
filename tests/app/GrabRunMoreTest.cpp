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

// A page whose large pictures sit where only the setting looks: a srcset, lazy-loading
// attributes, a gallery link, the og:image and twitter:image of its head and CSS backgrounds.
// The first scan's pictures are small, so "Min 50KB" leaves them out; the setting's come in
// page order after them, each with the extension of its content type.
TEST_F(GrabRunTest, MorePicturesSettingHarvestsTheLargePicturesOfARealPage) {
    const std::string Settings = "save=" + SaveRoot + "\r\nMore=1\r\n";
    WriteFile(Dir.File("app") + "/tarvo.ini", Settings);

    TTempDir Site;
    const std::string Page =
        "<!DOCTYPE html><html><head>\n"
        "<meta property=\"og:image\" content=\"/x/cover.svg\">\n"
        "<meta name=\"twitter:image\" content=\"fav.ico\">\n"
        "<style>.band { background: url('band.avif') }</style>\n"
        "</head><body>\n"
        "<picture><source type=\"image/webp\" srcset=\"hero-640.webp 640w, hero-1920.webp "
        "1920w\"><img src=\"hero.jpg\" alt=\"\"></picture>\n"
        "<img src=\"placeholder.gif\" data-lazy-src=\"scan.tif\" data-src=\"lazy.png\">\n"
        "<a href=\"full/photo1.JPG\"><img src=\"thumbs/photo1.jpg\"></a>\n"
        "<div style=\"background-image:url(&quot;/x/tile.png&quot;)\"></div>\n"
        "</body></html>\n";
    WriteFile(Site.Path() / "x/page.html", Page);
    for (const char* Small : {"x/hero.jpg", "x/placeholder.gif", "x/thumbs/photo1.jpg"}) {
        WriteFile(Site.Path() / Small, RandomBytes(3000, 30));
    }
    const std::vector<std::pair<std::string, std::string>> Large = {
        {"/x/cover.svg", "P120000.svg"},       {"/x/fav.ico", "P120000.ico"},
        {"/x/band.avif", "P120000.avif"},      {"/x/hero-1920.webp", "P120000.webp"},
        {"/x/lazy.png", "P120000.png"},        {"/x/scan.tif", "P120000.tif"},
        {"/x/full/photo1.JPG", "P120000.jpg"}, {"/x/tile.png", "P120000_2.png"},
    };
    std::vector<std::string> Bodies;
    for (size_t I = 0; I < Large.size(); ++I) {
        Bodies.push_back(RandomBytes(60000 + I * 1000, 40 + static_cast<unsigned>(I)));
        WriteFile(Site.Path() / Large[I].first.substr(1), Bodies.back());
    }
    const TNginxFixture Nginx(Site.Path().string(),
                              "types { text/html html; image/jpeg jpg; image/png png; "
                              "image/gif gif; image/webp webp; image/avif avif; "
                              "image/svg+xml svg; image/x-icon ico; image/tiff tif; }");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();

    Run(Nginx.Url("/x/page.html"));

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
    EXPECT_EQ(ReadFile(Dir.File("app") + "/tarvo.ini"), Settings);
    std::string Urls = Nginx.Url("/x/hero.jpg") + "\r\n" + Nginx.Url("/x/placeholder.gif") +
                       "\r\n" + Nginx.Url("/x/thumbs/photo1.jpg") + "\r\n";
    std::string LogPictures = "\r\n\r\n";
    std::vector<std::string> Names;
    for (size_t I = 0; I < Large.size(); ++I) {
        const auto& [Target, Name] = Large[I];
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
              (std::vector<std::string>{S + " 另外找到的图片引用: 8", S + " OK."}));
    EXPECT_EQ(MemoBetween("[2/11] " + Nginx.Url("/x/placeholder.gif"), S + "  Done."),
              (std::vector<std::string>{"] ContentType: image/gif", "] Size: 2.93 KB", "] Skip."}));
    EXPECT_EQ(MemoBetween("[6/11] " + Nginx.Url("/x/band.avif"), S + "  Done."),
              (std::vector<std::string>{"] ContentType: image/avif", "] Size: 60.55 KB"}));
}

} // namespace

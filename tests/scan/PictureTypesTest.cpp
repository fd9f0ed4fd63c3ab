// The one table of picture types, their file names and saved extensions.

#include "scan/UPictureTypes.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(NamesPictureFile, LooksAtThePathBeforeQueryAndFragment) {
    for (const char* Yes : {"a.jpg", "A.JPEG", "/x/y.png?w=1", "z.GIF#t", "p.webp", "p.avif",
                            "p.bmp?x#y", "http://h/p.Jpg", "a.svg", "a.JPE"}) {
        EXPECT_TRUE(NamesPictureFile(Yes)) << Yes;
    }
    for (const char* No :
         {"a.jpg.html", "view?f=a.jpg", "page#a.png", "a.tiff", "jpg", "", "a.jpgx"}) {
        EXPECT_FALSE(NamesPictureFile(No)) << No;
    }
}

TEST(MorePictureExtension, NamesTodaysPictureTypes) {
    EXPECT_EQ(MorePictureExtension("image/webp"), ".webp");
    EXPECT_EQ(MorePictureExtension("IMAGE/AVIF"), ".avif");
    EXPECT_EQ(MorePictureExtension("image/svg+xml"), ".svg");
    EXPECT_EQ(MorePictureExtension("image/x-icon"), ".ico");
    EXPECT_EQ(MorePictureExtension("image/tiff"), ".tif");
    EXPECT_EQ(MorePictureExtension("image/jpeg"), "");
    EXPECT_EQ(MorePictureExtension("image/webpx"), "");
    EXPECT_EQ(MorePictureExtension(""), "");
}

TEST(SavedExtension, KeepsTheFirstTableAndNamesTheWiderTypes) {
    const std::pair<const char*, const char*> Cases[] = {
        {"image/jpeg", ".jpg"},   {"IMAGE/GIF", ".gif"},
        {"image/png", ".png"},    {"image/bmp", ".bmp"},
        {"text/html", ".htm"},    {"image/webp", ".webp"},
        {"image/avif", ".avif"},  {"image/svg+xml", ".svg"},
        {"image/x-icon", ".ico"}, {"image/tiff", ".tif"},
        {"image/pjpeg", ""},      {"image/jpeg; q=1", ""},
        {"text/plain", ""},       {"", ""},
    };
    for (const auto& [Type, Extension] : Cases) {
        EXPECT_EQ(SavedExtension(Type), Extension) << Type;
    }
}

TEST(IsPictureType, KnowsTheTypesBrowsersShow) {
    for (const char* Yes : {"image/jpeg", " IMAGE/WEBP ", "image/avif; q=1", "image/svg+xml",
                            "image/vnd.microsoft.icon", "image/apng"}) {
        EXPECT_TRUE(IsPictureType(Yes)) << Yes;
    }
    for (const char* No : {"image/jxl", "image/tiff", "text/html", "", "image/"}) {
        EXPECT_FALSE(IsPictureType(No)) << No;
    }
    EXPECT_TRUE(IsPictureAnswer(" Image/X-Anything"));
    EXPECT_FALSE(IsPictureAnswer("text/html; charset=utf-8"));
    EXPECT_FALSE(IsPictureAnswer("application/image"));
}

} // namespace

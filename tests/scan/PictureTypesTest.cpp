// The one table of picture types, their file names and saved extensions.

#include "scan/UPictureTypes.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// The extension has to end the path and match whole, in any letter case. "/x/y.png?w=1" passes
// because the path stops at the question mark.
TEST(NamesPictureFile, LooksAtThePathBeforeQueryAndFragment) {
    for (const char* Yes : {"a.jpg", "A.JPEG", "/x/y.png?w=1", "z.GIF#t", "p.webp", "p.avif",
                            "p.bmp?x#y", "http://h/p.Jpg", "a.svg", "a.JPE"}) {
        EXPECT_TRUE(NamesPictureFile(Yes)) << Yes;
    }
    // These hold a picture extension in the wrong place: before another extension, in the query,
    // in the fragment, without its dot, or as the start of a longer one such as "jpgx".
    for (const char* No :
         {"a.jpg.html", "view?f=a.jpg", "page#a.png", "a.tiff", "jpg", "", "a.jpgx"}) {
        EXPECT_FALSE(NamesPictureFile(No)) << No;
    }
}

// One table for both: the types a run has always named keep their extension either way; the
// wider ones get theirs only where the wider finds are on, and are saved as ".jpg" otherwise.
TEST(SavedExtension, KeepsTheFirstTableAndNamesTheWiderTypesWhereAsked) {
    struct TCase {
        const char* Type;
        const char* Original;
        const char* Wider;
    };
    // Letter case is ignored, but the rest must match exactly: "image/jpeg; q=1" gets no extension
    // in either mode, so a caller has to strip parameters first.
    const TCase Cases[] = {
        {.Type = "image/jpeg", .Original = ".jpg", .Wider = ".jpg"},
        {.Type = "IMAGE/GIF", .Original = ".gif", .Wider = ".gif"},
        {.Type = "image/png", .Original = ".png", .Wider = ".png"},
        {.Type = "image/bmp", .Original = ".bmp", .Wider = ".bmp"},
        {.Type = "text/html", .Original = ".htm", .Wider = ".htm"},
        {.Type = "image/webp", .Original = "", .Wider = ".webp"},
        {.Type = "IMAGE/AVIF", .Original = "", .Wider = ".avif"},
        {.Type = "image/svg+xml", .Original = "", .Wider = ".svg"},
        {.Type = "image/x-icon", .Original = "", .Wider = ".ico"},
        {.Type = "image/tiff", .Original = "", .Wider = ".tif"},
        {.Type = "image/pjpeg", .Original = "", .Wider = ""},
        {.Type = "image/jpeg; q=1", .Original = "", .Wider = ""},
        {.Type = "image/webpx", .Original = "", .Wider = ""},
        {.Type = "text/plain", .Original = "", .Wider = ""},
        {.Type = "", .Original = "", .Wider = ""},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(SavedExtension(Case.Type, TSavedTypes::stOriginal), Case.Original) << Case.Type;
        EXPECT_EQ(SavedExtension(Case.Type, TSavedTypes::stWider), Case.Wider) << Case.Type;
    }
}

// Unlike SavedExtension, this check tolerates surrounding blanks and parameters, as " IMAGE/WEBP "
// and "image/avif; q=1" show.
TEST(IsPictureType, KnowsTheTypesBrowsersShow) {
    for (const char* Yes : {"image/jpeg", " IMAGE/WEBP ", "image/avif; q=1", "image/svg+xml",
                            "image/vnd.microsoft.icon", "image/apng"}) {
        EXPECT_TRUE(IsPictureType(Yes)) << Yes;
    }
    // "image/tiff" is refused here although SavedExtension names it ".tif" in the wider mode; the
    // two lists differ on purpose of these tests.
    for (const char* No : {"image/jxl", "image/tiff", "text/html", "", "image/"}) {
        EXPECT_FALSE(IsPictureType(No)) << No;
    }
    // IsPictureAnswer is looser and takes an unknown subtype, but "image" must be the main type,
    // so "application/image" fails.
    EXPECT_TRUE(IsPictureAnswer(" Image/X-Anything"));
    EXPECT_FALSE(IsPictureAnswer("text/html; charset=utf-8"));
    EXPECT_FALSE(IsPictureAnswer("application/image"));
}

} // namespace

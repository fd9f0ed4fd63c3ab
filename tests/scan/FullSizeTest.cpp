// The full-size table on the address shapes real sites use: every row's rewrites, the names
// that only look like renditions, and signed addresses, which stay as they are.

#include "scan/UFullSize.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks what FullSizeOf makes of a table of picture addresses, and how OutgrowsRendition judges
// the bytes a candidate address might return. Each row of the table pairs an address with either
// the expected rewrite or nothing. The first test runs every row through FullSizeOf, and the
// second reads the same rows to see that each name from FullSizeFamilies occurs in one of them.
// The last test has its own small table, built on picture files read from disk and on two strings
// that are no usable picture.
struct TCase {
    // The one member that each row fills in. A row that stops here has an empty Family and so
    // states that FullSizeOf must return nothing for the address.
    const char* Found;
    // Empty where the address must stay as it is.
    std::string_view Family{};
    // Compared as a whole vector, so both the number and the order of the addresses count. The
    // Thumbor row with a bare host expects the https address before the http one, and swapping
    // them would fail.
    std::vector<std::string> Candidates{};
    // The size read from the found address, with 0 for a side it does not give: "w_470" is {470,
    // 0} and "_x120" is {0, 120}. It can also be computed or implied: "200x300" with "@2x" becomes
    // {400, 600}, and a Gravatar address without "s" counts as {80, 80}. A rewriting row that
    // leaves it out still has it checked, against a default TPictureSize, as with Medium's
    // "max/800" or Thumbor's "fit-in/800x600".
    TPictureSize Rendition{};
};

// The rows are independent and neither test relies on their order; the groups only help the
// reader. A new pattern needs rows of both kinds, because the look-alikes mark where a rule has to
// stop. For example, "2019/04" makes "-640x215" a size while "2019/13" does not, as 13 is no
// month, and "220px-B.png" under "A.png" is no thumbnail of that file. Likewise "s=80" is replaced
// on a Gravatar address, while "s=8f7c1e" on the imgix one keeps the whole address unchanged.
const TCase Cases[] = {
    // image CDN transforms
    {.Found = "https://res.cloudinary.com/demo/image/upload/c_fit,q_80,w_470/x.jpg",
     .Family = "image CDN transform",
     .Candidates = {"https://res.cloudinary.com/demo/image/upload/x.jpg"},
     .Rendition = {470, 0}},
    {.Found = "https://res.cloudinary.com/demo/image/upload/c_fill,h_200,w_300/f_auto/v1612345678/"
              "blog/cover.png",
     .Family = "image CDN transform",
     .Candidates = {"https://res.cloudinary.com/demo/image/upload/v1612345678/blog/cover.png"},
     .Rendition = {300, 200}},
    {.Found = "https://res.cloudinary.com/demo/image/upload/s--Ai4Znfl3--/c_crop,w_200/x.jpg"},
    {.Found = "https://res.cloudinary.com/demo/image/upload/v1612345678/cover.png"},
    {.Found = "https://res.cloudinary.com/demo/image/upload/my_folder/x.jpg"},

    // MediaWiki thumbnails, an SVG's among them
    {.Found = "https://upload.wikimedia.org/wikipedia/commons/thumb/0/0b/A.png/220px-A.png",
     .Family = "MediaWiki thumbnail",
     .Candidates = {"https://upload.wikimedia.org/wikipedia/commons/0/0b/A.png"},
     .Rendition = {220, 0}},
    {.Found = "https://upload.wikimedia.org/wikipedia/commons/thumb/8/84/Map.svg/"
              "lossy-page1-1280px-Map.svg.png",
     .Family = "MediaWiki thumbnail",
     .Candidates = {"https://upload.wikimedia.org/wikipedia/commons/8/84/Map.svg"},
     .Rendition = {1280, 0}},
    {.Found = "https://example.org/thumb/photos/cat.jpg"},
    {.Found = "https://example.org/w/thumb/0/0b/A.png/220px-B.png"},
    {.Found = "https://example.org/w/thumb/0/1b/A.png/220px-A.png"},

    // resizers that name the original
    {.Found = "https://shop.example/_next/image?url=%2Fa.jpg&w=640&q=75",
     .Family = "Next.js image",
     .Candidates = {"https://shop.example/a.jpg"}},
    {.Found = "https://site.example/_next/image?url=https%3A%2F%2Fcdn.example%2Fimg%2Fb.png&w=1080",
     .Family = "Next.js image",
     .Candidates = {"https://cdn.example/img/b.png"}},
    {.Found = "https://img.example/resize?image_uri=https%3A%2F%2Fnews.example%2Fphotos%2Fc.jpg"
              "&width=300",
     .Family = "image_uri resizer",
     .Candidates = {"https://news.example/photos/c.jpg"}},
    {.Found = "https://thumbor.example/unsafe/300x200/smart/media.example/photos/d.jpg",
     .Family = "Thumbor",
     .Candidates = {"https://media.example/photos/d.jpg", "http://media.example/photos/d.jpg"},
     .Rendition = {300, 200}},
    {.Found = "https://thumbor.example/unsafe/fit-in/800x600/filters:quality(80)/"
              "https%3A%2F%2Fmedia.example%2Fe.jpg",
     .Family = "Thumbor",
     .Candidates = {"https://media.example/e.jpg"}},
    {.Found = "https://thumbor.example/1x2Yz_hmac=/300x200/media.example/photos/d.jpg"},

    // Medium
    {.Found = "https://miro.medium.com/max/800/0*ab.png",
     .Family = "Medium",
     .Candidates = {"https://miro.medium.com/0*ab.png"}},
    {.Found = "https://cdn-images-1.medium.com/fit/c/32/32/0*ab.png",
     .Family = "Medium",
     .Candidates = {"https://cdn-images-1.medium.com/0*ab.png"},
     .Rendition = {32, 32}},
    {.Found = "https://example.com/max/800/x.png"},

    // "-WxH" where WordPress or a dated folder makes it a size; only the last one goes
    {.Found = "https://blog.example/wp-content/uploads/2021/03/server-crash-640x215.jpg",
     .Family = "WordPress size",
     .Candidates = {"https://blog.example/wp-content/uploads/2021/03/server-crash.jpg"},
     .Rendition = {640, 215}},
    {.Found = "https://blog.example/wp-content/uploads/2019/07/photo-644x429-185x124.jpg",
     .Family = "WordPress size",
     .Candidates = {"https://blog.example/wp-content/uploads/2019/07/photo-644x429.jpg"},
     .Rendition = {185, 124}},
    {.Found = "https://news.example/2019/04/server-crash-640x215.jpg?ver=2",
     .Family = "dated size",
     .Candidates = {"https://news.example/2019/04/server-crash.jpg?ver=2"},
     .Rendition = {640, 215}},
    {.Found = "https://news.example/images/2019/13/x-640x215.jpg"},
    {.Found = "https://site.example/assets/logo-300x200.png"},
    {.Found = "https://site.example/media/badge-120x60.jpg"},
    {.Found = "https://blog.example/wp-content/uploads/2021/03/300x200.jpg"},
    {.Found = "https://blog.example/wp-content/uploads/2022/01/beach-scaled.jpg",
     .Family = "WordPress scaled",
     .Candidates = {"https://blog.example/wp-content/uploads/2022/01/beach.jpg"}},
    {.Found = "https://site.example/images/beach-scaled.jpg"},

    // Drupal image styles: only the public scheme's files are the site's to give
    {.Found = "https://www.example.gov/sites/default/files/styles/large/public/2020-05/x.jpg"
              "?itok=AbC123xy",
     .Family = "Drupal style",
     .Candidates = {"https://www.example.gov/sites/default/files/2020-05/x.jpg"}},
    {.Found = "https://www.example.gov/system/files/styles/large/private/x.jpg?itok=zz"},

    // Fandom
    {.Found = "https://static.wikia.nocookie.net/starwars/images/a/ab/Yoda.png/revision/latest/"
              "scale-to-width-down/1200?cb=20200101&path-prefix=de",
     .Family = "Fandom",
     .Candidates = {"https://static.wikia.nocookie.net/starwars/images/a/ab/Yoda.png/revision/"
                    "latest?cb=20200101&path-prefix=de"}},
    {.Found = "https://static.wikia.nocookie.net/starwars/images/a/ab/Yoda.png/revision/latest"
              "?cb=20200101"},

    // Blogger and Google's picture hosts: "s0" is the upload
    {.Found = "https://1.bp.blogspot.com/-abc/XYZ/AAAAAAAAA/def/s1600/cat.jpg",
     .Family = "Blogger",
     .Candidates = {"https://1.bp.blogspot.com/-abc/XYZ/AAAAAAAAA/def/s0/cat.jpg"},
     .Rendition = {1600, 1600}},
    {.Found = "https://blogger.googleusercontent.com/img/b/R29vZ2xl/AVvXsEh/w72-h72-p-nu/cat.jpg",
     .Family = "Google user content",
     .Candidates = {"https://blogger.googleusercontent.com/img/b/R29vZ2xl/AVvXsEh/s0/cat.jpg"},
     .Rendition = {72, 72}},
    {.Found = "https://lh3.googleusercontent.com/a/ACg8ocK=s96-c",
     .Family = "Google user content",
     .Candidates = {"https://lh3.googleusercontent.com/a/ACg8ocK=s0"},
     .Rendition = {96, 96}},
    {.Found = "https://1.bp.blogspot.com/-abc/XYZ/s0/cat.jpg"},

    // Gravatar: "s" is the size here, not a signature
    {.Found = "https://secure.gravatar.com/avatar/205e460b479e2e5b?s=80&d=mm&r=g",
     .Family = "Gravatar",
     .Candidates = {"https://secure.gravatar.com/avatar/205e460b479e2e5b?d=mm&r=g&s=2048"},
     .Rendition = {80, 80}},
    {.Found = "https://www.gravatar.com/avatar/205e460b479e2e5b",
     .Family = "Gravatar",
     .Candidates = {"https://www.gravatar.com/avatar/205e460b479e2e5b?s=2048"},
     .Rendition = {80, 80}},

    // Twitter
    {.Found = "https://pbs.twimg.com/profile_images/1234/abc_normal.jpg",
     .Family = "Twitter profile",
     .Candidates = {"https://pbs.twimg.com/profile_images/1234/abc.jpg",
                    "https://pbs.twimg.com/profile_images/1234/abc_400x400.jpg"},
     .Rendition = {48, 48}},
    {.Found = "https://pbs.twimg.com/media/FxYz123.jpg?format=jpg&name=small",
     .Family = "Twitter media",
     .Candidates = {"https://pbs.twimg.com/media/FxYz123.jpg?format=jpg&name=orig"}},
    {.Found = "https://pbs.twimg.com/media/FxYz123.jpg:large",
     .Family = "Twitter media",
     .Candidates = {"https://pbs.twimg.com/media/FxYz123.jpg:orig"}},
    {.Found = "https://pbs.twimg.com/media/FxYz123.jpg?format=jpg&name=orig"},

    // Shopify: a size, a crop and a density after the name
    {.Found = "https://cdn.shopify.com/s/files/1/0123/4567/products/shirt_200x.jpg?v=1612",
     .Family = "Shopify",
     .Candidates = {"https://cdn.shopify.com/s/files/1/0123/4567/products/shirt.jpg?v=1612"},
     .Rendition = {200, 0}},
    {.Found = "https://cdn.shopify.com/s/files/1/0123/products/shirt_200x300_crop_center@2x.jpg",
     .Family = "Shopify",
     .Candidates = {"https://cdn.shopify.com/s/files/1/0123/products/shirt.jpg"},
     .Rendition = {400, 600}},
    {.Found = "https://store.example/cdn/shop/files/mug_x120.png?v=2",
     .Family = "Shopify store",
     .Candidates = {"https://store.example/cdn/shop/files/mug.png?v=2"},
     .Rendition = {0, 120}},
    {.Found = "https://cdn.shopify.com/s/files/1/0123/products/fox.jpg"},

    // size query parameters on a picture file, unless signed
    {.Found = "https://cdn.example/photos/g.jpg?w=318&h=222#top",
     .Family = "size query",
     .Candidates = {"https://cdn.example/photos/g.jpg"},
     .Rendition = {318, 222}},
    {.Found = "https://i0.wp.com/blog.example/wp-content/uploads/h.png?resize=60%2C60&ssl=1",
     .Family = "size query",
     .Candidates = {"https://i0.wp.com/blog.example/wp-content/uploads/h.png?ssl=1"},
     .Rendition = {60, 60}},
    {.Found = "https://cdn.example/i.jpeg?fit=1200%2C800&quality=80&v=3",
     .Family = "size query",
     .Candidates = {"https://cdn.example/i.jpeg?v=3"}},
    {.Found = "https://assets.imgix.example/k.jpg?w=300&s=8f7c1e"},
    {.Found = "https://cdn.example/l.jpg?width=300&token=abc"},
    {.Found = "https://bucket.s3.amazonaws.com/m.jpg?w=300&X-Amz-Signature=ff00"},
    {.Found = "https://cdn.example/n.jpg?w=300&signature=ff00"},
    {.Found = "https://site.example/render.php?w=300&id=7"},

    // what is no web address of a picture at all
    {.Found = "data:image/png;base64,iVBORw0KGgo="},
    {.Found = "ftp://files.example/wp-content/uploads/a-640x215.jpg"},
};

TEST(FullSizeOf, RewritesEachFamilyAndLeavesLookAlikesAndSignedAddresses) {
    for (const TCase& Case : Cases) {
        // All rows share the expectations below, so only this trace tells which address a failure
        // belongs to.
        SCOPED_TRACE(Case.Found);
        const auto Result = FullSizeOf(Case.Found);
        if (Case.Family.empty()) {
            // The streamed text is evaluated only when the expectation fails, which is exactly
            // when Result holds a value, so reading Result->Family here never touches an empty
            // result.
            EXPECT_FALSE(Result) << "rewritten by " << Result->Family;
            // Without this, a row that rightly has no rewrite would go on to the assertion below
            // and end the test.
            continue;
        }
        // An assertion rather than an expectation, since the lines below dereference Result. It
        // leaves the whole test, so rows after a missing rewrite are not checked in that run.
        ASSERT_TRUE(Result);
        EXPECT_EQ(Result->Family, Case.Family);
        EXPECT_EQ(Result->Candidates, Case.Candidates);
        EXPECT_EQ(Result->Rendition.Width, Case.Rendition.Width);
        EXPECT_EQ(Result->Rendition.Height, Case.Rendition.Height);
    }
}

// A newcomer's row comes with its case: a row that no case above rewrites fails here.
TEST(FullSizeOf, EveryRowHasARewriteCase) {
    // This only looks for the name in the table; that the row really rewrites its address is
    // proved by the test above. Look-alike rows have an empty Family and cannot stand in for a
    // named one. One row is enough for a family with several shapes, so a further shape of an
    // existing family needs its row added by hand.
    for (const std::string_view Family : FullSizeFamilies()) {
        EXPECT_TRUE(std::any_of(std::begin(Cases), std::end(Cases), [&](const TCase& Case) {
            return Case.Family == Family;
        })) << Family;
    }
}

// Returns the bytes of a file in the folder that the TARVO_SCAN_PICTURES macro names. A file that
// cannot be opened gives an empty string and no failure of its own; it shows up later as a byte
// count of 0 in the message of a failing row.
std::string Picture(const char* Name) {
    std::ifstream File(std::string(TARVO_SCAN_PICTURES) + "/" + Name, std::ios::binary);
    std::ostringstream Bytes;
    Bytes << File.rdbuf();
    return Bytes.str();
}

// One side larger than the rendition is enough: against {40, 20} the PNG is narrower, 37 to 40,
// but taller, 23 to 20, and passes. Equal sides do not count, so {37, 23} fails. A side of 0 is
// not compared: {0, 23} fails although 37 is more than 0. With no size at all, being a readable
// picture suffices, which the PNG is and the HTML is not.
TEST(OutgrowsRendition, HoldsACandidateToTheSizeTheRuleRead) {
    // The PNG and the JPEG are 37 x 23.
    const std::string Png = Picture("picture.png");
    const std::string Svg = Picture("drawing.svg");
    struct TOutgrow {
        TPictureSize Rendition;
        // A reference, so the rows that share the PNG do not copy it. The strings are locals of
        // this test, declared before the table, and outlive its use.
        const std::string& Head;
        bool Outgrows;
    };
    // Stands for a server that answers a guessed address with an error page instead of a picture.
    const std::string Html = "<!DOCTYPE html><title>Not found</title>";
    // A PNG has its signature and the header chunk's length and type in the first 16 bytes, and
    // its width starts right after them. The cut therefore still looks like a PNG but has no size
    // to read, and must be refused even against {10, 10}, which the full picture would exceed.
    const std::string CutPng = Png.substr(0, 16);
    const TOutgrow Outgrows[] = {
        {.Rendition = {}, .Head = Png, .Outgrows = true},
        {.Rendition = {36, 0}, .Head = Png, .Outgrows = true},
        {.Rendition = {40, 20}, .Head = Png, .Outgrows = true},
        {.Rendition = {0, 23}, .Head = Png, .Outgrows = false},
        {.Rendition = {37, 23}, .Head = Png, .Outgrows = false},
        {.Rendition = {220, 0}, .Head = Svg, .Outgrows = true},
        {.Rendition = {}, .Head = Html, .Outgrows = false},
        {.Rendition = {10, 10}, .Head = CutPng, .Outgrows = false},
    };
    for (const TOutgrow& Case : Outgrows) {
        // A new object for each row, with nothing but the rendition set, so no row sees values
        // left by the one before.
        TFullSize Rewrite;
        Rewrite.Rendition = Case.Rendition;
        // The message ends with the byte count because a rendition alone does not identify a row:
        // the PNG and the HTML both appear with a default one.
        EXPECT_EQ(OutgrowsRendition(Rewrite, Case.Head), Case.Outgrows)
            << Case.Rendition.Width << "x" << Case.Rendition.Height << " " << Case.Head.size();
    }
}

} // namespace

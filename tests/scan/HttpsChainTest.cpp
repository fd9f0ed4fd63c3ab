// A page fetched over HTTPS, its picture references completed with the page's scheme, and each
// picture fetched with its redirections followed across the two schemes: the chain a grab run
// goes through, built from the visitor and the completion functions against a real nginx that
// serves the same folder over HTTP and HTTPS.

#include "net/TlsTransport.h"
#include "platform/StringList.h"
#include "scan/UImages.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "visitor/UVisitor.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <utility>

namespace {

// Follows 302 answers as a run does, at most nine times; the address finally fetched.
std::string GetFollowing(TVisitor& V, std::string Address) {
    // The loop below reads the status and headers of the latest answer, so one fetch has to come
    // before it.
    V.Get(Address);
    // Nine redirections mean at most ten fetches. An address that still answers 302 after them
    // leaves the loop with that status, which the caller's check for 200 then reports, so a circle
    // of redirections ends too.
    for (int follow = 0; follow < 9 && V.StatusCode() == "302"; ++follow) {
        const std::string location = V.Headers()->Values("Location");
        // Blanks before the value are skipped. A value that is empty or all blanks gives npos and
        // is resolved as an empty location, which leads back to the address just requested.
        const size_t start = location.find_first_not_of(' ');
        Address =
            ResolveLocation(start == std::string::npos ? "" : location.substr(start), V.Address());
        // The location was resolved against V.Address(), the address of the answer just read, so
        // that had to happen before this fetch.
        V.Get(Address);
    }
    return Address;
}

} // namespace

// The page is fetched, its references listed and completed, and each one fetched to its end,
// comparing the address at each stage and finally the bytes received.
TEST(HttpsChain, PicturesOfASecurePageComeOverBothSchemes) {
    const TTestCertificates& certificates = TTestCertificates::Shared();
    // The CA has to be known before the first HTTPS fetch, so a failure here ends the test.
    ASSERT_TRUE(AddTrustedCertificateFile(certificates.CaFile())) << certificates.Error();
    TTempDir root;
    std::filesystem::create_directory(root.Path() / "x");
    std::filesystem::create_directory(root.Path() / "img");
    // The three redirections lead from HTTPS to HTTP, from HTTP to HTTPS, and to a name relative
    // to /x/. The port marks are used because the ports are not known when this text is written.
    TNginxFixture nginx(
        root.Path().string(),
        "absolute_redirect off;\n"
        "    location = /to-plain { return 302 http://localhost:@PORT@/e.jpg; }\n"
        "    location = /to-tls { return 302 https://localhost:@TLS_PORT@/f.jpg; }\n"
        "    location = /x/to-relative { return 302 g.jpg; }",
        TNginxTls{certificates.Valid().Certificate, certificates.Valid().Key});
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    const std::string plain = "localhost:" + nginx.PortText();
    const std::string secure = "localhost:" + nginx.TlsPortText();
    // The page names the ports, so it is written after the server has started. The temporary
    // stream closes at the end of the statement, before the page is requested.
    std::ofstream(root.File("x/page.html"))
        << "<html><body>\n"
           "<img src=\"a.jpg\">\n"
           "<img src=\"/img/b.jpg\">\n"
           "<img src=\"HTTP://"
        << plain << "/c.jpg\">\n"
        << "<img src=\"https://127.0.0.1:" << nginx.TlsPortText() << "/d.jpg\">\n"
        << "<img src=\"/to-plain\">\n"
           "<img src=\"http://"
        << plain << "/to-tls\">\n"
        << "<img src=\"to-relative\">\n"
           "</body></html>\n";
    // Completed is the address expected in the list, Fetched the one left after redirections, File
    // the source of the bytes. The rows follow the order of the page, because they are matched by
    // index.
    const struct {
        std::string Completed;
        std::string Fetched;
        std::string File;
    } expected[] = {
        {"https://" + secure + "/x/a.jpg", "https://" + secure + "/x/a.jpg", "x/a.jpg"},
        {"https://" + secure + "/img/b.jpg", "https://" + secure + "/img/b.jpg", "img/b.jpg"},
        {"HTTP://" + plain + "/c.jpg", "HTTP://" + plain + "/c.jpg", "c.jpg"},
        {"https://127.0.0.1:" + nginx.TlsPortText() + "/d.jpg",
         "https://127.0.0.1:" + nginx.TlsPortText() + "/d.jpg", "d.jpg"},
        {"https://" + secure + "/to-plain", "http://" + plain + "/e.jpg", "e.jpg"},
        {"http://" + plain + "/to-tls", "https://" + secure + "/f.jpg", "f.jpg"},
        {"https://" + secure + "/x/to-relative", "https://" + secure + "/x/g.jpg", "x/g.jpg"},
    };
    // Each file holds its own name, so a picture served from the wrong path shows up in the body.
    for (const auto& picture : expected) {
        std::ofstream(root.File(picture.File), std::ios::binary) << "picture " << picture.File;
    }

    TVisitor v;
    v.Get("https://" + secure + "/x/page.html");
    ASSERT_EQ(v.StatusCode(), "200");
    EXPECT_EQ(v.Scheme(), "https");
    TStringList images;
    ListImages(v.GetPageText(), images);
    // The base is read from the visitor while it still holds the page, before the loop fetches
    // pictures with the same object.
    CompleteAddresses(images, {v.Host(), v.GetPortText(), v.Path(), v.Directory(), v.Scheme()});
    // The count is asserted, not just expected, because the loop indexes the rows with it.
    ASSERT_EQ(images.Count(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < images.Count(); ++i) {
        const auto& picture = expected[i];
        SCOPED_TRACE(picture.File);
        EXPECT_EQ(images[i], picture.Completed);
        EXPECT_EQ(GetFollowing(v, images[i]), picture.Fetched);
        EXPECT_EQ(v.StatusCode(), "200");
        EXPECT_EQ(std::string(v.Body()->View()), "picture " + picture.File);
        EXPECT_FALSE(v.Error());
    }
}

TEST(HttpsChain, TheDefaultPortOfThePageSchemeIsLeftOut) {
    TVisitor v;
    for (const auto& [page, expected] : {std::pair{"https://h/x/p.html", "https://h/x/a.jpg"},
                                         std::pair{"https://h:443/x/p.html", "https://h/x/a.jpg"},
                                         std::pair{"https://h:80/x/p.html", "https://h:80/x/a.jpg"},
                                         std::pair{"http://h/x/p.html", "http://h/x/a.jpg"},
                                         std::pair{"h:443/x/p.html", "http://h:443/x/a.jpg"}}) {
        v.SetAddress(page);
        EXPECT_EQ(CompleteAddress("a.jpg",
                                  {v.Host(), v.GetPortText(), v.Path(), v.Directory(), v.Scheme()}),
                  expected)
            << page;
    }
}

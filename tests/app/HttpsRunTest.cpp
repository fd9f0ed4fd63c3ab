// Whole runs of the window over HTTPS: a secure page whose pictures come over both schemes from
// a real nginx, a page whose certificate is refused, and a picture server that never finishes
// its handshake.

#include "net/TlsTransport.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TestCertificates.h"
#include "visitor/UVisitor.h"
#include "visitor/UVisitorThread.h"

#include <QTimer>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

const std::string S(FixedStamp);
const std::string TimeOutLine = S + " 连接超时，正在重试...";

void WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
}

// The window's runs trust the test authority only when told to; the program itself never is.
class HttpsRunTest : public GrabRunTest {
protected:
    void SetUp() override {
        GrabRunTest::SetUp();
        const TTestCertificates& Certificates = TTestCertificates::Shared();
        ASSERT_TRUE(Certificates.Error().empty()) << Certificates.Error();
        ASSERT_TRUE(AddTrustedCertificateFile(Certificates.CaFile()));
    }

    TVisitor& WindowVisitor() const { return *Window->VisitorThread()->Visitor(); }
};

TEST_F(HttpsRunTest, SecurePagePicturesComeOverBothSchemesAndLandByteForByte) {
    const TTestCertificates& Certificates = TTestCertificates::Shared();
    TTempDir Site;
    const TNginxFixture Nginx(
        Site.Path().string(),
        "absolute_redirect off;\n"
        "    location = /to-plain { return 302 http://127.0.0.1:@PORT@/e.jpg; }\n"
        "    location = /to-tls { return 302 https://localhost:@TLS_PORT@/f.jpg; }",
        TNginxTls{Certificates.Valid().Certificate, Certificates.Valid().Key});
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();
    const std::string Secure = "https://localhost:" + Nginx.TlsPortText();
    const std::string Plain = "http://127.0.0.1:" + Nginx.PortText();

    const std::string Page = "<html><body>\n"
                             "<img src=\"" +
                             Secure +
                             "/img/a.jpg\">\n"
                             "<img src=\"" +
                             Plain +
                             "/b.png\">\n"
                             "<img src=\"/img/c.gif\">\n"
                             "<img src=\"d.jpg\">\n"
                             "<img src=\"/to-plain\">\n"
                             "<img src=\"" +
                             Plain + "/to-tls\">\n</body></html>\n";
    WriteFile(Site.Path() / "x/page.html", Page);
    struct TPicture {
        std::string Served;
        std::string Listed;
        std::string Fetched;
        std::string Saved;
    };
    const TPicture Pictures[] = {
        {"img/a.jpg", Secure + "/img/a.jpg", Secure + "/img/a.jpg", "P120000.jpg"},
        {"b.png", Plain + "/b.png", Plain + "/b.png", "P120000.png"},
        {"img/c.gif", Secure + "/img/c.gif", Secure + "/img/c.gif", "P120000.gif"},
        {"x/d.jpg", Secure + "/x/d.jpg", Secure + "/x/d.jpg", "P120000_2.jpg"},
        {"e.jpg", Secure + "/to-plain", Plain + "/e.jpg", "P120000_3.jpg"},
        {"f.jpg", Plain + "/to-tls", Secure + "/f.jpg", "P120000_4.jpg"},
    };
    std::string Urls;
    std::string LogTail = "\r\n\r\n";
    std::vector<std::string> Bytes;
    for (const TPicture& Picture : Pictures) {
        // Sizes apart by a kilobyte, so that each picture's Size line tells which one it was.
        Bytes.push_back(
            RandomBytes(60000 + Bytes.size() * 1000, 40 + static_cast<unsigned>(Bytes.size())));
        WriteFile(Site.Path() / Picture.Served, Bytes.back());
        Urls += Picture.Listed + "\r\n";
        LogTail += Picture.Saved + "=" + Picture.Fetched + "\r\n";
    }

    const std::string Address = Secure + "/x/page.html";
    Run(Address);

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
    EXPECT_EQ(RunFile("code.bin"), Page);
    EXPECT_EQ(RunFile("url.txt"), Urls);
    for (size_t I = 0; I < std::size(Pictures); ++I) {
        EXPECT_TRUE(SameBytes(RunFile("img/" + Pictures[I].Saved), Bytes[I])) << Pictures[I].Served;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(RunFolder() + "/img"),
                            std::filesystem::directory_iterator()),
              static_cast<std::ptrdiff_t>(std::size(Pictures)));

    // The page's own exchange is logged as it went over TLS: the request head, the answer's
    // status line, then one line per picture with the address it finally came from.
    const std::string Log = RunFile("log.txt");
    const std::string LogHead = "url: " + Address + "\r\nGET /x/page.html HTTP/1.1\r\n";
    EXPECT_EQ(Log.substr(0, LogHead.size()), LogHead) << Log;
    EXPECT_NE(Log.find("\r\nHost: localhost:" + Nginx.TlsPortText() + "\r\n"), std::string::npos)
        << Log;
    EXPECT_NE(Log.find("\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << Log;
    ASSERT_GE(Log.size(), LogTail.size());
    EXPECT_EQ(Log.substr(Log.size() - LogTail.size()), LogTail);

    EXPECT_EQ(MemoBetween("[5/6] " + Secure + "/to-plain", S + "  Done."),
              (std::vector<std::string>{S + " 重定向到 " + Plain + "/e.jpg",
                                        "] ContentType: image/jpeg", "] Size: 62.50 KB"}));
    EXPECT_EQ(MemoBetween("[6/6] " + Plain + "/to-tls", S + "  Done."),
              (std::vector<std::string>{S + " 重定向到 " + Secure + "/f.jpg",
                                        "] ContentType: image/jpeg", "] Size: 63.48 KB"}));
    EXPECT_EQ(Memo().back(), S + "  OK. ");
}

// A server whose certificate does not hold for the page: the handshake is refused before any
// request is sent, the run says why the page did not come, and still writes its files.
struct TUntrustedCase {
    const char* Name;
    TTestCertificates::TPair (TTestCertificates::*Pair)() const;
};

std::ostream& operator<<(std::ostream& Out, const TUntrustedCase& Case) {
    return Out << Case.Name;
}

class UntrustedPage : public HttpsRunTest, public testing::WithParamInterface<TUntrustedCase> {};

TEST_P(UntrustedPage, FailsAsAConnectFailureAndTheRunEndsWithItsFiles) {
    const TTestCertificates& Certificates = TTestCertificates::Shared();
    const TTestCertificates::TPair Pair = (Certificates.*GetParam().Pair)();
    TTempDir Site;
    WriteFile(Site.Path() / "page.html", "<img src=\"a.jpg\">");
    WriteFile(Site.Path() / "a.jpg", RandomBytes(60000, 50));
    const TNginxFixture Nginx(Site.Path().string(), {}, TNginxTls{Pair.Certificate, Pair.Key});
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();

    std::atomic<int> Sent{0};
    std::mutex Lock;
    std::vector<int> SocketErrors;
    WindowVisitor().SetOnSent([&Sent](TObject*) { ++Sent; });
    // The window listens too, for the reason it shows.
    const TVisitorErrorEvent WindowHandler = WindowVisitor().OnSocketError();
    ASSERT_TRUE(WindowHandler);
    WindowVisitor().SetOnSocketError([&](TObject* Sender, int& Code) {
        {
            const std::lock_guard Guard(Lock);
            SocketErrors.push_back(Code);
        }
        WindowHandler(Sender, Code);
    });

    const std::string Address = "https://localhost:" + Nginx.TlsPortText() + "/page.html";
    Run(Address);
    WindowVisitor().SetOnSent(nullptr);
    WindowVisitor().SetOnSocketError(WindowHandler);

    EXPECT_EQ(Sent.load(), 0);
    {
        const std::lock_guard Guard(Lock);
        // Refused once by the certificate check, and not tried again: only a stall is retried.
        EXPECT_EQ(SocketErrors, std::vector<int>{EPROTO});
    }
    EXPECT_TRUE(WindowVisitor().StatusCode().empty());

    EXPECT_TRUE(Errors.empty());
    EXPECT_TRUE(Opened.empty());
    EXPECT_TRUE(RunFileExists("code.bin"));
    EXPECT_EQ(RunFile("code.bin"), "");
    EXPECT_TRUE(RunFileExists("url.txt"));
    EXPECT_EQ(RunFile("url.txt"), "");
    EXPECT_FALSE(RunFileExists("img"));
    EXPECT_EQ(RunFile("index.htm"), Gallery({}));
    // The log keeps the head the visitor had composed, though it never went out, and an empty
    // entry where the answer's head would be.
    const std::string Log = RunFile("log.txt");
    const std::string LogHead = "url: " + Address + "\r\nGET /page.html HTTP/1.1\r\n";
    const std::string LogTail =
        "\r\nConnection: Close\r\n\r\n\r\n" + std::string("\r\n\r\n") + "\r\n" + "\r\n";
    EXPECT_EQ(Log.substr(0, LogHead.size()), LogHead) << Log;
    ASSERT_GE(Log.size(), LogTail.size());
    EXPECT_EQ(Log.substr(Log.size() - LogTail.size()), LogTail) << Log;
    // The reason is the certificate check's own, as the TLS layer words it.
    const std::string Why = "无法获取页面: TLS: certificate verify failed: ";
    const std::vector<std::string> Lines = Memo();
    ASSERT_EQ(Lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(Lines.begin(), Lines.begin() + 2),
              (std::vector<std::string>{S + " 正在连接到服务器...", S + " 获取页面..."}));
    EXPECT_TRUE(Lines[2].starts_with(S + " " + Why)) << Lines[2];
    EXPECT_GT(Lines[2].size(), S.size() + 1 + Why.size());
    EXPECT_EQ(std::vector<std::string>(Lines.begin() + 3, Lines.end()),
              (std::vector<std::string>{std::string(41, '-'), S + "  失败。"}));
    EXPECT_EQ(Window->StatusBar1->PanelText(0).toStdString(), " " + Lines[2].substr(S.size() + 1));
    EXPECT_TRUE(Window->btnTarvo->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, UntrustedPage,
    testing::Values(TUntrustedCase{"SelfSigned", &TTestCertificates::SelfSigned},
                    TUntrustedCase{"ForAnotherHost", &TTestCertificates::OtherHost}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A picture whose server's certificate does not hold fails the check again however often it is
// asked for: the picture is given up at the first refusal with the check's reason, and the run
// goes on with the next one.
TEST_F(HttpsRunTest, APictureWhoseCertificateFailsIsGivenUpAtOnce) {
    const TTestCertificates& Certificates = TTestCertificates::Shared();
    TTempDir Site;
    const std::string Good = RandomBytes(60000, 61);
    WriteFile(Site.Path() / "a.jpg", RandomBytes(60000, 60));
    WriteFile(Site.Path() / "b.jpg", Good);
    const TNginxFixture Other(
        Site.Path().string(), {},
        TNginxTls{Certificates.OtherHost().Certificate, Certificates.OtherHost().Key});
    ASSERT_TRUE(Other.Running()) << Other.Error();
    const TNginxFixture Plain(Site.Path().string());
    ASSERT_TRUE(Plain.Running()) << Plain.Error();
    const std::string Refused = "https://localhost:" + Other.TlsPortText() + "/a.jpg";
    WriteFile(Site.Path() / "page.html", "<img src=\"" + Refused + "\"><img src=\"b.jpg\">");

    std::atomic<int> Failures{0};
    const TVisitorErrorEvent WindowHandler = WindowVisitor().OnSocketError();
    WindowVisitor().SetOnSocketError([&](TObject* Sender, int& Code) {
        ++Failures;
        WindowHandler(Sender, Code);
    });
    Run("http://127.0.0.1:" + Plain.PortText() + "/page.html");
    WindowVisitor().SetOnSocketError(WindowHandler);

    EXPECT_EQ(Failures.load(), 1);
    const std::vector<std::string> Lines = MemoBetween("[1/2] " + Refused, S + "  Done.");
    ASSERT_EQ(Lines.size(), 1u) << testing::PrintToString(Memo());
    const std::string Why = S + " 证书未通过检查，放弃这张图片: TLS: certificate verify failed: ";
    EXPECT_TRUE(Lines[0].starts_with(Why)) << Lines[0];
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), Good));
    EXPECT_EQ(Memo().back(), S + "  OK. ");
}

// A picture server that accepts and then says nothing holds the client inside its handshake,
// where no progress ever comes: the watchdog gives the attempt up, the run tries again, and a
// press of the button ends the run with its files.
TEST_F(HttpsRunTest, StalledHandshakeIsGivenUpRetriedAndStopped) {
    TLoopbackServer Stalling;
    Stalling.SetDefaultScript({TLoopbackServer::Hold()});
    const std::string Picture = "https://127.0.0.1:" + Stalling.PortText() + "/a.jpg";
    Routes.Add("/page", HttpOk("text/html", "<img src=\"" + Picture + "\">"));
    // Thirty silent ticks of ten milliseconds end an attempt.
    Window->SetWatchdogInterval(std::chrono::milliseconds(10));

    QTimer StopPress;
    bool Pressed = false;
    QObject::connect(&StopPress, &QTimer::timeout, [&] {
        if (!Pressed && Stalling.ConnectionCount() >= 2 && Window->btnTarvo->Tag() == 1) {
            Pressed = true;
            Window->btnTarvo->click();
        }
    });
    StopPress.start(5);
    Run(Url("/page"));
    StopPress.stop();

    ASSERT_TRUE(Pressed);
    // The second attempt was still stalled when the button was pressed; it ended through the
    // watchdog too, and no third one followed.
    EXPECT_EQ(Stalling.ConnectionCount(), 2);
    for (int I = 0; I < 2; ++I) {
        // Each connection heard the start of a handshake (a TLS handshake record), no request.
        const std::string Received = Stalling.Received(I);
        ASSERT_GE(Received.size(), 3u) << I;
        EXPECT_EQ(Received.substr(0, 2), std::string("\x16\x03")) << I;
        EXPECT_EQ(Received.find("GET "), std::string::npos) << I;
    }
    EXPECT_EQ(MemoBetween("[1/1] " + Picture, S + "  Done."),
              (std::vector<std::string>{TimeOutLine, TimeOutLine}));
    EXPECT_EQ(Memo().back(), S + "  已停止。");

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
    EXPECT_EQ(RunFile("url.txt"), Picture + "\r\n");
    EXPECT_FALSE(RunFileExists("img"));
    EXPECT_EQ(RunFile("index.htm"), Gallery({}));
    const std::string Log = RunFile("log.txt");
    ASSERT_GE(Log.size(), 6u);
    EXPECT_EQ(Log.substr(Log.size() - 6), "\r\n\r\n\r\n");
    EXPECT_EQ(Window->btnTarvo->text(), QStringLiteral("Tarvo"));
    EXPECT_TRUE(Window->btnTarvo->isEnabled());
}

} // namespace

/*
 * Runs the window against a local nginx with the program's own clock, sleeps and watchdog
 * interval, then checks the files left behind. The real time is not known beforehand, so names are
 * matched by pattern, and the two pictures are found through the names in log.txt.
 */
#include "tests/app/AppTestSupport.h"
#include "tests/support/NginxFixture.h"
#include "visitor/UVisitorThread.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace {

// A run with every time left as the program has it: real pauses, the one-second watchdog and
// the local clock.
TEST_F(GrabRunTest, RealTimeRunNamesItsPicturesSecondsApart) {
    TTempDir Site;
    const std::string A = RandomBytes(60000, 31);
    const std::string B = RandomBytes(60000, 32);
    std::filesystem::create_directories(Site.Path() / "x");
    std::ofstream(Site.Path() / "x/page.html") << "<img src=\"a.jpg\"><img src=\"b.jpg\">";
    std::ofstream(Site.Path() / "x/a.jpg", std::ios::binary) << A;
    std::ofstream(Site.Path() / "x/b.jpg", std::ios::binary) << B;
    const TNginxFixture Nginx(Site.Path().string());
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();

    // An empty hook hands the clock back to the program; a clock that stood still would give both
    // pictures the same second.
    Window->SetClockHook({});
    Window->SetSleepHook(
        [](std::chrono::milliseconds Duration) { std::this_thread::sleep_for(Duration); });
    Window->SetWatchdogInterval(std::chrono::seconds(1));

    const auto Start = std::chrono::steady_clock::now();
    Run(Nginx.Url("/x/page.html"));
    const auto Elapsed = std::chrono::steady_clock::now() - Start;
    // One second of pause follows each of the two saved pictures.
    EXPECT_GE(Elapsed, std::chrono::seconds(2));

    ASSERT_EQ(Opened.size(), 1u);
    const std::string Folder = Opened[0];
    EXPECT_TRUE(std::regex_match(Folder.substr(SaveRoot.size()),
                                 std::regex(R"(Y\d{4}/M\d{2}/D\d{2}/xt\d{6})")))
        << Folder;
    std::ifstream LogFile(Folder + "/log.txt", std::ios::binary);
    const std::string Log{std::istreambuf_iterator<char>(LogFile), {}};
    std::smatch Names;
    // The closing $ makes these two lines the end of the log, and the pattern leaves no room for a
    // "_2" suffix.
    ASSERT_TRUE(std::regex_search(Log, Names,
                                  std::regex(R"(\r\n(P\d{6}\.jpg)=\S+/x/a\.jpg\r\n)"
                                             R"((P\d{6}\.jpg)=\S+/x/b\.jpg\r\n$)")))
        << Log;
    EXPECT_NE(Names[1].str(), Names[2].str());
    const auto Read = [&Folder](const std::string& Name) {
        std::ifstream In(Folder + "/img/" + Name, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(In), {}};
    };
    EXPECT_TRUE(SameBytes(Read(Names[1].str()), A));
    EXPECT_TRUE(SameBytes(Read(Names[2].str()), B));
}

} // namespace

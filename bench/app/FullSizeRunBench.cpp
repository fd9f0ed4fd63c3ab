// The cost of "fullsize=1" where it finds nothing: a page of 200 thumbnails of 60 KB named by
// the WordPress size rule, whose originals all answer 404, taken with parallel=8 and pause=0
// with the setting and without it, straight on loopback and over a loopback relay that plays a
// network with a 50 ms round trip.
//
// Goal, printed after the runs: on each, the run with the setting takes at most 1.3 x the run
// without it. The run stops asking a host for originals once the first few of a family all
// failed, so most thumbnails cost one request either way. Usage: bench_app_full_size_run [plain]
// [relay] (both when none is named).

#include "bench/app/GallerySite.h"
#include "tests/support/Relay.h"

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int Pictures = 200;
constexpr double Goal = 1.3;
constexpr int Rounds = 3;
// The WordPress size rule reads "pN-300x200.jpg" there; no original is on the server.
const std::string Uploads = "wp-content/uploads/2021/03";

bool Compare(const char* Where, const std::string& Page) {
    const std::string Common = "pause=0\r\nparallel=8\r\n";
    // The best of a few runs each, taken in turn: a run on loopback lasts a fifth of a second,
    // within the reach of whatever else the machine does.
    double Without = -1;
    double With = -1;
    const auto Best = [](double Sofar, double Seconds) {
        return Seconds < 0 || Sofar < 0 ? -1 : std::min(Sofar, Seconds);
    };
    for (int Round = 0; Round < Rounds; ++Round) {
        const double Plain = TimedWindowRun(Page, Common, Pictures);
        const double Full = TimedWindowRun(Page, Common + "fullsize=1\r\n", Pictures);
        Without = Round == 0 ? Plain : Best(Without, Plain);
        With = Round == 0 ? Full : Best(With, Full);
    }
    std::printf("%s (%d thumbnails of 60 KB, every original 404, parallel=8):\n", Where, Pictures);
    std::printf("  without fullsize    %7.2f s (best of %d)\n", Without, Rounds);
    std::printf("  with fullsize=1     %7.2f s (best of %d)\n", With, Rounds);
    if (Without <= 0 || With <= 0) {
        std::printf("  a run did NOT save every thumbnail\n");
        return false;
    }
    const double Ratio = With / Without;
    const bool Met = Ratio <= Goal;
    std::printf("%s, fullsize=1 against without: %.2f x (goal <= %.2f x): %s\n", Where, Ratio, Goal,
                Met ? "met" : "MISSED");
    std::fflush(stdout);
    return Met;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication Application(argc, argv);
    const TGallerySite Site(Pictures, 33, std::nullopt, Uploads, "-300x200");
    if (!Site.Nginx->Running()) {
        std::printf("nginx did not start: %s\n", Site.Nginx->Error().c_str());
        return 1;
    }
    std::vector<std::string> Cases(argv + 1, argv + argc);
    if (Cases.empty()) {
        Cases = {"plain", "relay"};
    }
    bool AllMet = true;
    for (const std::string& Case : Cases) {
        if (Case == "plain") {
            AllMet = Compare("loopback", Site.Nginx->Url("/" + Uploads + "/index.html")) && AllMet;
        } else if (Case == "relay") {
            const TRelay Relay(Site.Nginx->Port(), 25ms);
            AllMet = Compare("relay, 50 ms round trip", "http://127.0.0.1:" + Relay.PortText() +
                                                            "/" + Uploads + "/index.html") &&
                     AllMet;
        } else {
            std::printf("unknown case %s\n", Case.c_str());
            return 2;
        }
    }
    return AllMet ? 0 : 1;
}

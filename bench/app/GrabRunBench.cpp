// A whole grab run of a page with 20 pictures of 60 KB served by a local nginx, with the real
// one-second pause after each saved picture, against the same run without the pauses.
//
// Goal, checked after the run: the run with pauses takes at most 20 x 1 s + 3 s of wall time.
// The run without pauses shows what the requests, the waits and the files cost on their own.

#include "app/UWindowControls.h"
#include "app/Unit1.h"
#include "bench/BenchReporter.h"
#include "bench/app/GallerySite.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QLineEdit>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

constexpr int Pictures = 20;
constexpr double GoalSeconds = Pictures * 1.0 + 3.0;

// The site lives for the whole program, so both benchmarks fetch the same files.
TGallerySite* Site = nullptr;

void BM_GrabRun(benchmark::State& State) {
    const auto Pause = std::chrono::milliseconds(State.range(0));
    for (auto _ : State) {
        TTempDir Save;
        std::filesystem::create_directories(Save.Path() / "app");
        std::ofstream(Save.File("app/tarvo.ini"), std::ios::binary)
            << "save=" << Save.File("root") << "/\r\n";
        std::vector<std::string> Opened;
        std::vector<QString> Errors;
        TfmIndex Window;
        Window.SetSettingsFolders(Save.File("app"), Save.File("config"));
        Window.SetOpenFolderHook([&Opened](const std::string& Folder) {
            Opened.push_back(Folder);
            return true;
        });
        Window.SetErrorBoxHook([&Errors](const QString& Text) { Errors.push_back(Text); });
        Window.SetSleepHook([Pause](std::chrono::milliseconds) {
            if (Pause.count() > 0) {
                std::this_thread::sleep_for(Pause);
            }
        });
        Window.Edit1->setText(QStringLiteral("http://127.0.0.1:%1/g/index.html")
                                  .arg(QString::fromStdString(Site->Nginx->PortText())));

        const auto Start = std::chrono::steady_clock::now();
        Window.btnTarvo->click();
        const std::chrono::duration<double> Elapsed = std::chrono::steady_clock::now() - Start;
        State.SetIterationTime(Elapsed.count());

        if (!Errors.empty() || Opened.size() != 1) {
            State.SkipWithError("the run did not end normally");
            break;
        }
        const auto Saved =
            std::distance(std::filesystem::directory_iterator(Opened[0] + "/img"), {});
        if (Saved != Pictures) {
            State.SkipWithError("not every picture was saved");
            break;
        }
    }
}

BENCHMARK(BM_GrabRun)
    ->ArgName("pause_ms")
    ->Arg(1000)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication Application(argc, argv);
    benchmark::Initialize(&argc, argv);
    TGallerySite TheSite(Pictures, 7);
    if (!TheSite.Nginx->Running()) {
        std::printf("nginx did not start: %s\n", TheSite.Nginx->Error().c_str());
        return 1;
    }
    Site = &TheSite;
    TTimeReporter Reporter(TTimeReporter::TClock::tcWall);
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();
    Site = nullptr;

    const double Paused = Reporter.Seconds("BM_GrabRun/pause_ms:1000/iterations:1/manual_time");
    const double Bare = Reporter.Seconds("BM_GrabRun/pause_ms:0/iterations:1/manual_time");
    if (Paused <= 0 || Bare <= 0) {
        std::printf("goal: not both runs ran (use no filter to check it)\n");
        return 0;
    }
    std::printf("run with pauses: %.2f s, without: %.2f s, pauses: %d x 1 s\n", Paused, Bare,
                Pictures);
    std::printf("wall time with pauses: %.2f s (goal <= %.0f s): %s\n", Paused, GoalSeconds,
                Paused <= GoalSeconds ? "met" : "MISSED");
    return Paused <= GoalSeconds ? 0 : 1;
}

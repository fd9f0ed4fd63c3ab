// The markup scan against ListImages on the same bytes in the same run: the generated pages of
// ListImages' own benchmark at 1, 8 and 32 MiB, and adversarial pages at 1 and 8 MiB.
//
// Each scanner below runs on every page; after the run a table gives, per page and size, the
// time per MiB of each scanner and of ListImages, their ratio against the page's goal, and the
// spread of the time per MiB across the sizes against 1.5 x. The exit status is 1 when a goal
// is missed.
//
// Run: build-release/bench/app/bench_app_markup [--benchmark_filter=...]

#include "bench/BenchReporter.h"
#include "bench/scan/GeneratedPage.h"
#include "bench/scan/MarkupPages.h"
#include "html/UHtmlTokens.h"
#include "scan/UImages.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One adversarial page of the shared generators.
std::function<std::string(size_t)> Adversarial(TAdversarial Kind) {
    return [Kind](size_t Size) { return AdversarialPage(Kind, Size); };
}

struct TPage {
    const char* Name;
    std::function<std::string(size_t)> Make;
    std::vector<int> MiBs;
    // The most time per MiB a scanner may take against ListImages on this page.
    double Goal;
};

const std::vector<TPage>& Pages() {
    static const std::vector<TPage> List = {
        {"generated", MakePage, {1, 8, 32}, 4},
        {"formatting", Adversarial(TAdversarial::avFormatting), {1, 8}, 8},
        {"nested", Adversarial(TAdversarial::avNested), {1, 8}, 8},
        {"value", Adversarial(TAdversarial::avLongValue), {1, 8}, 8},
        {"attributes", Adversarial(TAdversarial::avAttributes), {1, 8}, 8},
        {"comment", Adversarial(TAdversarial::avComment), {1, 8}, 8},
        {"script", Adversarial(TAdversarial::avScript), {1, 8}, 8},
    };
    return List;
}

const std::string& PageText(const TPage& Page, int Mebibytes) {
    static std::map<std::string, std::string> Made;
    std::string& Text = Made[std::string(Page.Name) + "/" + std::to_string(Mebibytes)];
    if (Text.empty()) {
        Text = Page.Make(static_cast<size_t>(Mebibytes) * MiB);
    }
    return Text;
}

// Every token, its attributes read, as the scan reads them.
void Tokenize(std::string_view Page, benchmark::State& State) {
    size_t Tokens = 0;
    size_t Attributes = 0;
    THtmlTokenizer Tokenizer(Page);
    THtmlToken Token;
    while (Tokenizer.Next(Token)) {
        ++Tokens;
        Attributes += Token.Attributes.size();
    }
    benchmark::DoNotOptimize(Attributes);
    State.counters["tokens"] = static_cast<double>(Tokens);
}

void ListAll(std::string_view Page, benchmark::State& State) {
    TStringList List;
    ListImages(Page, List);
    State.counters["entries"] = List.Count();
}

struct TScanner {
    const char* Name;
    void (*Scan)(std::string_view, benchmark::State&);
};

// The scanners measured against ListImages; the whole scan joins them here.
const std::vector<TScanner> Scanners = {{"Tokenize", Tokenize}};

std::string BenchName(const char* Scanner, const TPage& Page, int Mebibytes) {
    return std::string("BM_") + Scanner + "/" + Page.Name + "/" + std::to_string(Mebibytes);
}

void Register(const char* Scanner, void (*Scan)(std::string_view, benchmark::State&)) {
    for (const TPage& Page : Pages()) {
        for (const int Mebibytes : Page.MiBs) {
            benchmark::RegisterBenchmark(
                BenchName(Scanner, Page, Mebibytes).c_str(),
                [&Page, Mebibytes, Scan](benchmark::State& State) {
                    const std::string& Text = PageText(Page, Mebibytes);
                    for (auto _ : State) {
                        Scan(Text, State);
                    }
                    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
                })
                ->Repetitions(3)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// Prints the table and returns the exit status.
int ReportGoals(const TTimeReporter& Reporter) {
    bool Met = true;
    std::printf("\n%-11s %4s %-10s %9s %9s %7s %6s\n", "page", "MiB", "scanner", "ms/MiB",
                "LI ms/MiB", "ratio", "goal");
    for (const TScanner& Scanner : Scanners) {
        for (const TPage& Page : Pages()) {
            std::vector<double> PerMiB;
            for (const int Mebibytes : Page.MiBs) {
                const double Seconds = Reporter.Seconds(BenchName(Scanner.Name, Page, Mebibytes));
                const double Reference = Reporter.Seconds(BenchName("ListImages", Page, Mebibytes));
                if (Seconds <= 0 || Reference <= 0) {
                    continue;
                }
                PerMiB.push_back(Seconds / Mebibytes);
                const double Ratio = Seconds / Reference;
                Met = Met && Ratio <= Page.Goal;
                std::printf("%-11s %4d %-10s %9.3f %9.3f %6.2fx %5.0fx %s\n", Page.Name, Mebibytes,
                            Scanner.Name, Seconds / Mebibytes * 1e3, Reference / Mebibytes * 1e3,
                            Ratio, Page.Goal, Ratio <= Page.Goal ? "met" : "MISSED");
            }
            if (PerMiB.size() == Page.MiBs.size()) {
                const double Spread = *std::max_element(PerMiB.begin(), PerMiB.end()) /
                                      *std::min_element(PerMiB.begin(), PerMiB.end());
                Met = Met && Spread <= 1.5;
                std::printf("%-11s %-4s %-10s spread across sizes %.2f x (goal <= 1.5 x): %s\n",
                            Page.Name, "all", Scanner.Name, Spread,
                            Spread <= 1.5 ? "met" : "MISSED");
            }
        }
    }
    return Met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Register("ListImages", ListAll);
    for (const TScanner& Scanner : Scanners) {
        Register(Scanner.Name, Scanner.Scan);
    }
    TTimeReporter Reporter(TTimeReporter::TClock::tcCpu);
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();
    return ReportGoals(Reporter);
}

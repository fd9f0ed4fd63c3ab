// The "more pictures" scan, whole as the run does it (the page decoded from its character set,
// the one pass over its tokens, the fold into ListImages' list), against ListImages on the same
// bytes in the same run, on
//   a  the generated pages of the ListImages benchmark at 1, 8 and 32 MiB;
//   b  a realistic mix of a news page, a shop page and a gallery, at 1 and 8 MiB;
//   c  the adversarial pages at 1 and 8 MiB: unclosed formatting tags with differing
//      attributes, nested <div>s, one long attribute value, a tag with as many attributes as
//      fit, a comment and a script that never end.
//
// Goals, checked after the run: the scan takes at most 4 x the time of ListImages on a and b,
// at most 8 x on c (at every size), and its time per MiB at 8 MiB stays within 1.5 x of that
// at 1 MiB on every page. The tokenizer alone is measured beside, to tell its share.
// Usage: bench_app_more [--benchmark_filter=...] (the goals are checked on what ran).

#include "bench/BenchReporter.h"
#include "bench/scan/GeneratedPage.h"
#include "bench/scan/MarkupPages.h"
#include "html/UHtmlTokens.h"
#include "html/UPageText.h"
#include "scan/UImages.h"
#include "scan/UPageScan.h"
#include "scan/UPictureList.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

struct TPageKind {
    std::string Name;
    std::vector<size_t> Sizes;
    double MaxAgainst;
    std::function<std::string(size_t)> Make;
};

const std::vector<TPageKind>& PageKinds() {
    static const std::vector<TPageKind> Kinds = {
        {"generated", {1, 8, 32}, 4, [](size_t Size) { return MakePage(Size); }},
        {"mixed", {1, 8}, 4, MixedPage},
        {"formatting",
         {1, 8},
         8,
         [](size_t Size) { return AdversarialPage(TAdversarial::avFormatting, Size); }},
        {"nested",
         {1, 8},
         8,
         [](size_t Size) { return AdversarialPage(TAdversarial::avNested, Size); }},
        {"longvalue",
         {1, 8},
         8,
         [](size_t Size) { return AdversarialPage(TAdversarial::avLongValue, Size); }},
        {"attributes",
         {1, 8},
         8,
         [](size_t Size) { return AdversarialPage(TAdversarial::avAttributes, Size); }},
        {"comment",
         {1, 8},
         8,
         [](size_t Size) { return AdversarialPage(TAdversarial::avComment, Size); }},
        {"script",
         {1, 8},
         8,
         [](size_t Size) { return AdversarialPage(TAdversarial::avScript, Size); }},
    };
    return Kinds;
}

const std::string& PageFor(const TPageKind& Kind, size_t MiBs) {
    static std::map<std::string, std::string> Pages;
    std::string& Page = Pages[Kind.Name + "/" + std::to_string(MiBs)];
    if (Page.empty()) {
        Page = Kind.Make(MiBs * MiB);
    }
    return Page;
}

constexpr std::string_view PageAddress = "http://example.com/dir/page.html";

void Scan(benchmark::State& State, const TPageKind* Kind, size_t MiBs) {
    const std::string& Page = PageFor(*Kind, MiBs);
    TStringList References;
    ListImages(Page, References);
    TPictureList Found;
    Found.AddImages(References, {"example.com", "80", "/dir/page.html", "/dir", "http"});
    int Count = 0;
    for (auto _ : State) {
        State.PauseTiming();
        TPictureList List = Found;
        State.ResumeTiming();
        const TPageScan Result = ScanPage(PageToUtf8(Page, "text/html"), PageAddress);
        const TMergeCounts Counts = List.AddScan(Result);
        Count = List.Count();
        benchmark::DoNotOptimize(Counts);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Page.size()));
    State.counters["entries"] = Count;
}

// The tokenizer alone, to tell its share of the scan's time.
void Tokens(benchmark::State& State, const TPageKind* Kind, size_t MiBs) {
    const std::string& Page = PageFor(*Kind, MiBs);
    size_t Count = 0;
    for (auto _ : State) {
        THtmlTokenizer Tokenizer(Page);
        THtmlToken Token;
        Count = 0;
        while (Tokenizer.Next(Token)) {
            ++Count;
        }
        benchmark::DoNotOptimize(Count);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Page.size()));
    State.counters["tokens"] = static_cast<double>(Count);
}

void Plain(benchmark::State& State, const TPageKind* Kind, size_t MiBs) {
    const std::string& Page = PageFor(*Kind, MiBs);
    TStringList List;
    for (auto _ : State) {
        ListImages(Page, List);
        benchmark::DoNotOptimize(List.Count());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Page.size()));
    State.counters["entries"] = List.Count();
}

std::string NameOf(const char* What, const TPageKind& Kind, size_t MiBs) {
    return std::string(What) + "/" + Kind.Name + "/" + std::to_string(MiBs);
}

// Prints each page's figures and goals; returns 0 when every goal that could be checked is met.
int ReportGoals(const TTimeReporter& Reporter) {
    bool Met = true;
    for (const TPageKind& Kind : PageKinds()) {
        std::vector<double> PerMiB;
        for (const size_t MiBs : Kind.Sizes) {
            const double Seconds = Reporter.Seconds(NameOf("Scan", Kind, MiBs));
            const double Reference = Reporter.Seconds(NameOf("ListImages", Kind, MiBs));
            if (Seconds <= 0 || Reference <= 0) {
                continue;
            }
            // The spread is taken between 1 and 8 MiB; 32 MiB shows the trend beyond.
            if (MiBs <= 8) {
                PerMiB.push_back(Seconds / static_cast<double>(MiBs));
            }
            const double Against = Seconds / Reference;
            const double TokenSeconds = Reporter.Seconds(NameOf("Tokens", Kind, MiBs));
            const bool Ok = Against <= Kind.MaxAgainst;
            Met = Met && Ok;
            std::printf("%-10s %2zu MiB: scan %8.2f ms (%7.1f MB/s, tokenizer alone %8.2f ms), "
                        "ListImages %7.2f ms, %6.2f x (goal <= %.0f x): %s\n",
                        Kind.Name.c_str(), MiBs, Seconds * 1e3,
                        static_cast<double>(MiBs * MiB) / Seconds / 1e6, TokenSeconds * 1e3,
                        Reference * 1e3, Against, Kind.MaxAgainst, Ok ? "met" : "MISSED");
        }
        if (PerMiB.size() == 2) {
            const double Spread = *std::max_element(PerMiB.begin(), PerMiB.end()) /
                                  *std::min_element(PerMiB.begin(), PerMiB.end());
            const bool Ok = Spread <= 1.5;
            Met = Met && Ok;
            std::printf("%-10s time per MiB, 8 MiB against 1 MiB: %.2f x (goal <= 1.5 x): %s\n",
                        Kind.Name.c_str(), Spread, Ok ? "met" : "MISSED");
        }
    }
    return Met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    for (const TPageKind& Kind : PageKinds()) {
        for (const size_t MiBs : Kind.Sizes) {
            const TPageKind* K = &Kind;
            benchmark::RegisterBenchmark(
                NameOf("ListImages", Kind, MiBs).c_str(),
                [K, MiBs](benchmark::State& State) { Plain(State, K, MiBs); })
                ->Repetitions(3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                NameOf("Tokens", Kind, MiBs).c_str(),
                [K, MiBs](benchmark::State& State) { Tokens(State, K, MiBs); })
                ->Repetitions(3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                NameOf("Scan", Kind, MiBs).c_str(),
                [K, MiBs](benchmark::State& State) { Scan(State, K, MiBs); })
                ->Repetitions(3)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    TTimeReporter Reporter(TTimeReporter::TClock::tcCpu);
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();
    return ReportGoals(Reporter);
}

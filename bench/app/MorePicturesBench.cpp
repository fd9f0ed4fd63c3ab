// The "more pictures" scan over the generated pages of 1, 8 and 32 MiB, against ListImages on
// the same pages in the same run. The pages' unclosed formatting elements and their one
// <a href> per block make them hard for an HTML5 tree builder: every block nests one level
// deeper than the one before.
//
// Goals, checked after the run: the time per MiB of the scan stays within 1.5 x across the
// sizes, and at 32 MiB the scan takes at most 4 x the time of ListImages.

#include "app/UImages.h"
#include "app/UMorePictures.h"
#include "bench/BenchReporter.h"
#include "bench/app/GeneratedPage.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

namespace {

// The scan alone: the list it adds to is ListImages' list, copied before the clock runs.
void BM_AddMorePictures(benchmark::State& State) {
    const std::string& Page = PageOf(static_cast<size_t>(State.range(0)) * MiB);
    TStringList Found;
    ListImages(Page, Found);
    int Added = 0;
    for (auto _ : State) {
        State.PauseTiming();
        TStringList List = Found;
        State.ResumeTiming();
        Added = AddMorePictures(Page, List);
        benchmark::DoNotOptimize(List.Count());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Page.size()));
    State.counters["added"] = Added;
}

BENCHMARK(BM_ListImages)->Arg(1)->Arg(8)->Arg(32)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddMorePictures)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TTimeReporter Reporter(TTimeReporter::TClock::tcCpu);
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();

    return ReportScanGoals(Reporter, "AddMorePictures", "ListImages", "ListImages", 4);
}

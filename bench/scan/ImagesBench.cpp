// ListImages over generated pages of 1, 8 and 32 MiB, against the cheapest scan that can find
// the same elements: one memmem pass counting "<img " over the same text.
//
// Goals, checked after the run: the time per MiB of ListImages stays within 1.5 x across the
// sizes, and at 32 MiB ListImages takes at most 8 x the memmem pass.

#include "bench/BenchReporter.h"
#include "bench/scan/GeneratedPage.h"
#include "scan/UImages.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

void BM_MemmemCount(benchmark::State& State) {
    const std::string& Page = PageOf(static_cast<size_t>(State.range(0)) * MiB);
    size_t Count = 0;
    for (auto _ : State) {
        Count = 0;
        const char* At = Page.data();
        const char* End = Page.data() + Page.size();
        while (const void* Hit = memmem(At, static_cast<size_t>(End - At), "<img ", 5)) {
            ++Count;
            At = static_cast<const char*>(Hit) + 5;
        }
        benchmark::DoNotOptimize(Count);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Page.size()));
    State.counters["found"] = static_cast<double>(Count);
}

// Several repetitions, of which the goals take the fastest: on a shared machine the slower ones
// measure the neighbours more than the code.
BENCHMARK(BM_ListImages)->Arg(1)->Arg(8)->Arg(32)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmemCount)->Arg(1)->Arg(8)->Arg(32)->Repetitions(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // CPU time is what other work on a shared machine disturbs least.
    TTimeReporter Reporter(TTimeReporter::TClock::tcCpu);
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();

    return ReportScanGoals(Reporter, "ListImages", "MemmemCount", "one memmem pass", 8);
}

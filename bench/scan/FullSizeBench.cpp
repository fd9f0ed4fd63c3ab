// The full-size table over 10,000 picture addresses shaped like those of real pages, most of
// which no row rewrites, against AddressKey on the same addresses in the same run: the one
// read of each address a run already makes to tell its pictures apart.
//
// Goal, checked after the run: the table costs under 1 us an address.
// Usage: bench_app_full_size [--benchmark_filter=...]

#include "bench/BenchReporter.h"
#include "html/UAddresses.h"
#include "scan/UFullSize.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t AddressCount = 10000;

// The shapes of a page's picture addresses, with N to set each apart. The first ones name no
// rendition, the look-alikes and signed ones among them; the rest are one of each family.
std::string Shape(size_t Kind, size_t N) {
    const std::string Number = std::to_string(N);
    switch (Kind) {
    case 0:
        return "https://www.site" + Number + ".example/assets/images/photo-" + Number + ".jpg";
    case 1:
        return "https://cdn.news.example/static/2023/logo-" + Number + ".png?v=" + Number;
    case 2:
        return "https://img.shop.example/products/item_" + Number + ".webp?version=3";
    case 3:
        return "https://static.site.example/media/badge-120x60.jpg?n=" + Number;
    case 4:
        return "https://www.example.org/wp-content/themes/theme/img/icon-" + Number + ".svg";
    case 5:
        return "https://upload.site.example/images/" + Number + "/banner.gif";
    case 6:
        return "https://i.video.example/vi/a8Fk" + Number + "Qz/hqdefault.jpg";
    case 7:
        return "https://assets.imgix.example/photos/" + Number + ".jpg?w=300&auto=format&s=9f8e7d";
    case 8:
        return "https://www.blog.example/images/2024/summer/team-" + Number + ".jpeg";
    case 9:
        return "https://cdn.jsdelivr.example/gh/user/repo@1.0/docs/shot-" + Number + ".png";
    case 10:
        return "https://static.news.example/2024/05/" + Number + "/hero.jpg";
    case 11:
        return "https://media.example.com/photos/" + Number + "/large.jpg?quality=80";
    case 12:
        return "https://www.example.net/logo.png";
    case 13:
        return "https://res.cloudinary.com/demo/image/upload/c_fill,w_470/v1/p" + Number + ".jpg";
    case 14:
        return "https://upload.wikimedia.org/wikipedia/commons/thumb/0/0b/P" + Number +
               ".png/220px-P" + Number + ".png";
    case 15:
        return "https://blog.example/wp-content/uploads/2021/03/shot-" + Number + "-640x215.jpg";
    case 16:
        return "https://cdn.example/photos/g" + Number + ".jpg?w=318&h=222";
    case 17:
        return "https://shop.example/_next/image?url=%2Fimg%2Fp" + Number + ".jpg&w=640&q=75";
    default:
        return "https://cdn.shopify.com/s/files/1/0123/products/shirt" + Number + "_200x.jpg?v=1";
    }
}

const std::vector<std::string>& Addresses() {
    static const std::vector<std::string> List = [] {
        std::vector<std::string> Made;
        // Thirteen of every twenty addresses are of the shapes no row rewrites.
        constexpr size_t Plain = 13;
        constexpr size_t Families = 6;
        uint32_t Seed = 12345;
        for (size_t N = 0; N < AddressCount; ++N) {
            Seed = Seed * 1103515245 + 12345;
            const size_t Pick = (Seed >> 16) % 20;
            Made.push_back(Shape(Pick < Plain ? Pick : Plain + (Pick - Plain) % Families, N));
        }
        return Made;
    }();
    return List;
}

void BM_FullSizeOf(benchmark::State& State) {
    const std::vector<std::string>& List = Addresses();
    size_t Rewritten = 0;
    for (auto _ : State) {
        Rewritten = 0;
        for (const std::string& Address : List) {
            const auto Result = FullSizeOf(Address);
            Rewritten += Result ? 1 : 0;
            benchmark::DoNotOptimize(Result);
        }
    }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * List.size()));
    State.counters["rewritten"] = static_cast<double>(Rewritten);
}

void BM_AddressKey(benchmark::State& State) {
    const std::vector<std::string>& List = Addresses();
    for (auto _ : State) {
        for (const std::string& Address : List) {
            benchmark::DoNotOptimize(AddressKey(Address));
        }
    }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * List.size()));
}

BENCHMARK(BM_FullSizeOf)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddressKey)->Repetitions(5)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // CPU time is what other work on a shared machine disturbs least.
    TTimeReporter Reporter(TTimeReporter::TClock::tcCpu);
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();

    const double Table = Reporter.Seconds("BM_FullSizeOf") / AddressCount;
    const double Key = Reporter.Seconds("BM_AddressKey") / AddressCount;
    if (Table <= 0 || Key <= 0) {
        std::printf("goal: not every benchmark ran (use no filter to check it)\n");
        return 0;
    }
    std::printf("full-size table: %.0f ns an address; AddressKey: %.0f ns (%.2f x)\n", Table * 1e9,
                Key * 1e9, Table / Key);
    std::printf("under 1 us an address: %s\n", Table < 1e-6 ? "met" : "MISSED");
    return Table < 1e-6 ? 0 : 1;
}

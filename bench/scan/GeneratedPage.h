#pragma once

// The generated pages of the picture reference benchmarks: ordinary markup of 1, 8 or 32 MiB
// with one picture element per 400-byte block, and the plain scan that both measure against.

#include "bench/BenchReporter.h"
#include "scan/UImages.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

inline constexpr size_t MiB = 1024 * 1024;
inline constexpr size_t Block = 400;

inline std::string UpperAscii(std::string S) {
    for (char& C : S) {
        if (C >= 'a' && C <= 'z') {
            C = static_cast<char>(C - 'a' + 'A');
        }
    }
    return S;
}

inline std::string PictureSource(size_t N) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "/gallery/2024/photo_%07zu.jpg", N);
    return Text;
}

// One element per 400-byte block of ordinary markup. Every third element repeats an earlier
// picture in upper case, so a third of the elements are duplicates that differ in case only.
inline std::string MakePage(size_t Size) {
    std::string Page;
    Page.reserve(Size + Block);
    size_t Fresh = 0;
    for (size_t I = 0; Page.size() < Size; ++I) {
        const size_t Mark = Page.size();
        std::string Source;
        if (I % 3 == 2) {
            Source = UpperAscii(PictureSource(Fresh / 2));
        } else {
            Source = PictureSource(Fresh++);
        }
        Page += "<div class=\"item\">\n  <a href=\"/view?id=" + std::to_string(I) + "\">";
        Page += (I % 2 == 0 ? "<img src=\"" : "<IMG\n  SRC='") + Source +
                (I % 2 == 0 ? "\"" : "'") + " alt=\"picture " + std::to_string(I) +
                "\" width=\"640\" height=\"480\"></a>\n  <p class=\"caption\">";
        while (Page.size() - Mark < Block - 12) {
            Page += "lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit ";
        }
        Page.resize(Mark + Block - 12);
        Page += "</p></div>\n";
    }
    Page.resize(std::min(Page.size(), Size));
    return Page;
}

inline const std::string& PageOf(size_t Size) {
    static std::map<size_t, std::string> Pages;
    auto& Page = Pages[Size];
    if (Page.empty()) {
        Page = MakePage(Size);
    }
    return Page;
}

// Prints the goals of a scan over the generated pages: its time per MiB within 1.5 x across
// the sizes, and at 32 MiB at most MaxAgainst times the reference. Returns the exit status: 0 when
// both goals are met (or not all sizes ran).
inline int ReportScanGoals(const TTimeReporter& Reporter, const std::string& Scan,
                           const std::string& Reference, std::string_view ReferenceText,
                           double MaxAgainst) {
    const double PerMiB[] = {Reporter.Seconds("BM_" + Scan + "/1") / 1,
                             Reporter.Seconds("BM_" + Scan + "/8") / 8,
                             Reporter.Seconds("BM_" + Scan + "/32") / 32};
    const double Base = Reporter.Seconds("BM_" + Reference + "/32");
    if (PerMiB[0] <= 0 || PerMiB[1] <= 0 || PerMiB[2] <= 0 || Base <= 0) {
        std::printf("goals: not all sizes ran (use no filter to check them)\n");
        return 0;
    }
    const double Spread = *std::max_element(std::begin(PerMiB), std::end(PerMiB)) /
                          *std::min_element(std::begin(PerMiB), std::end(PerMiB));
    const double Against = PerMiB[2] * 32 / Base;
    std::printf("%s ms per MiB: %.3f (1 MiB) %.3f (8 MiB) %.3f (32 MiB)\n", Scan.c_str(),
                PerMiB[0] * 1e3, PerMiB[1] * 1e3, PerMiB[2] * 1e3);
    std::printf("%s ms per MiB at 32 MiB: %.3f\n", Reference.c_str(), Base / 32 * 1e3);
    std::printf("spread across sizes: %.2f x (goal <= 1.5 x): %s\n", Spread,
                Spread <= 1.5 ? "met" : "MISSED");
    std::printf("32 MiB against %.*s: %.2f x (goal <= %.0f x): %s\n",
                static_cast<int>(ReferenceText.size()), ReferenceText.data(), Against, MaxAgainst,
                Against <= MaxAgainst ? "met" : "MISSED");
    return Spread <= 1.5 && Against <= MaxAgainst ? 0 : 1;
}

// The plain scan of the generated page of State.range(0) MiB: the reference of both benchmarks.
inline void BM_ListImages(benchmark::State& State) {
    const std::string& Page = PageOf(static_cast<size_t>(State.range(0)) * MiB);
    TStringList List;
    for (auto _ : State) {
        ListImages(Page, List);
        benchmark::DoNotOptimize(List.Count());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Page.size()));
    State.counters["entries"] = List.Count();
}

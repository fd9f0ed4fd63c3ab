// CheckUtf8 over 16 MiB of ASCII and of Chinese UTF-8, each beside memchr over the same buffer
// (looking for a byte that is not there), so the figures can be compared within one run.
// Goals: ASCII at least 0.3 x the memchr rate; Chinese at least 1 GB/s.
#include "core/UUtils.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <string>

namespace {

constexpr size_t BufferSize = size_t{16} << 20;

const std::string& AsciiText() {
    static const std::string text = [] {
        std::string s;
        s.reserve(BufferSize);
        const std::string line =
            "<img src=\"http://example.test/a/b/picture-0042.jpg\" alt=\"\">\r\n";
        while (s.size() + line.size() <= BufferSize) {
            s += line;
        }
        s.resize(BufferSize, 'x');
        return s;
    }();
    return text;
}

const std::string& ChineseText() {
    static const std::string text = [] {
        // 你好世界 (hello, world), three bytes a character.
        const std::string chars = "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C";
        std::string s;
        s.reserve(BufferSize);
        while (s.size() + chars.size() <= BufferSize) {
            s += chars;
        }
        return s;
    }();
    return text;
}

void Classify(benchmark::State& State, const std::string& Text, TUtf8State Expected) {
    for (auto _ : State) {
        const TUtf8State result = CheckUtf8(Text);
        benchmark::DoNotOptimize(result);
        if (result != Expected) {
            State.SkipWithError("wrong classification");
            break;
        }
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                            static_cast<int64_t>(Text.size()));
}

void Scan(benchmark::State& State, const std::string& Text) {
    for (auto _ : State) {
        const void* hit = std::memchr(Text.data(), '\x01', Text.size());
        benchmark::DoNotOptimize(hit);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                            static_cast<int64_t>(Text.size()));
}

void BM_CheckUtf8_Ascii(benchmark::State& State) {
    Classify(State, AsciiText(), TUtf8State::usAscii);
}
void BM_Memchr_Ascii(benchmark::State& State) {
    Scan(State, AsciiText());
}
void BM_CheckUtf8_Chinese(benchmark::State& State) {
    Classify(State, ChineseText(), TUtf8State::usValid);
}
void BM_Memchr_Chinese(benchmark::State& State) {
    Scan(State, ChineseText());
}

BENCHMARK(BM_Memchr_Ascii);
BENCHMARK(BM_CheckUtf8_Ascii);
BENCHMARK(BM_Memchr_Chinese);
BENCHMARK(BM_CheckUtf8_Chinese);

} // namespace

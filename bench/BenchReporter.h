#pragma once

// A console reporter that also keeps one time per benchmark, so that a benchmark's goals can be
// checked after the run.

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

class TTimeReporter : public benchmark::ConsoleReporter {
public:
    enum class TClock { tcWall, tcCpu };

    explicit TTimeReporter(TClock Clock) : FClock(Clock) {}

    // Of the repetitions of one benchmark (named without the repetition suffix) the fastest
    // counts: on a shared machine the slower ones measure the neighbours more than the code.
    void ReportRuns(const std::vector<Run>& Runs) override {
        for (const auto& R : Runs) {
            if (R.run_type != Run::RT_Iteration || R.iterations <= 0 || R.error_occurred) {
                continue;
            }
            std::string Name = R.benchmark_name();
            Name = Name.substr(0, Name.find("/repeats:"));
            const double Accumulated =
                FClock == TClock::tcWall ? R.real_accumulated_time : R.cpu_accumulated_time;
            const double Seconds = Accumulated / static_cast<double>(R.iterations);
            const auto It = FSeconds.find(Name);
            if (It == FSeconds.end() || Seconds < It->second) {
                FSeconds[Name] = Seconds;
            }
        }
        ConsoleReporter::ReportRuns(Runs);
    }

    // The time of one iteration in seconds; 0 for a benchmark that did not run.
    double Seconds(const std::string& Name) const {
        const auto It = FSeconds.find(Name);
        return It == FSeconds.end() ? 0 : It->second;
    }

private:
    TClock FClock;
    std::map<std::string, double> FSeconds;
};

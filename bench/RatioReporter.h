/*
 * Gathers times during the run and compares them once every benchmark has finished, so the two of
 * a pair may run in either order. An unrecognised argument ends the program with 1 before anything
 * runs.
 */
#pragma once
// Console output as usual, remembering each benchmark's time, and after the
// table one line per pair "X_ours" / "X_openssl" with our time over OpenSSL's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            // The time is in the benchmark's own unit, so a pair must share one; a repeated name
            // keeps its last time.
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        std::printf("\nours / OpenSSL (time per operation)\n");
        for (const auto& [name, ours] : times_) {
            const auto cut = name.rfind("_ours");
            if (cut == std::string::npos) continue;
            const std::string base = name.substr(0, cut);
            const auto other = times_.find(base + "_openssl");
            // Times of 150 for ours and 100 for OpenSSL print 1.50; without a partner there is no
            // line.
            if (other == times_.end() || other->second <= 0) continue;
            std::printf("  %-22s %8.2f\n", base.c_str(), ours / other->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

inline int runWithRatios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

// Detection waits on children, not on the processor: with eight tools that take 300 ms each to print
// their version, the parallel detection should cost about one probe, the sequential one about eight.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "tools/catalogue.hpp"
#include "tools/detection.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvor;

// A temporary directory with one shell script per catalogue entry, each sleeping 0.3 s before it
// prints a version line.
struct FakeTools {
    fs::path root;
    tools::ToolEnvironment env;

    FakeTools() {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array.
        char pattern[] = "/tmp/kelvor-bench-tools-XXXXXX";
        root = ::mkdtemp(pattern);
        for (const auto& tool : tools::catalogue()) {
            const fs::path path = root / std::string(tool.executable);
            // The unnamed stream closes at the end of this statement, so the script is completely
            // written before it is made executable and run.
            std::ofstream(path) << "#!/bin/sh\nsleep 0.3\necho '" << tool.id << " 1.0.0'\n";
            ::chmod(path.c_str(), 0755);
        }
        env.os = platform::HostOs::linux;
        // The search path holds only the temporary directory and the fallback list is empty, which
        // keeps tools installed on the machine out of the measurement.
        env.path = root.string();
        env.fallback_dirs = [] { return std::vector<std::string>{}; };
    }
    ~FakeTools() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

FakeTools& fake_tools() {
    // Built on the first call; one_probe, registered first, makes that call ahead of its timed
    // loop.
    static FakeTools tools;
    return tools;
}

void one_probe(benchmark::State& state) {
    // Relies on the catalogue having an entry whose executable is codex.
    const auto path = (fake_tools().root / "codex").string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tools::probe_version(path, fake_tools().env));
    }
}

void sequential_detection(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tools::detect_tools_sequentially(fake_tools().env));
    }
}

void parallel_detection(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tools::detect_tools(fake_tools().env));
    }
}

// Wall time is what counts here, as the work is waiting for child processes.
BENCHMARK(one_probe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(sequential_detection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(parallel_detection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps the wall time per iteration of every benchmark for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Total seconds divided by iterations: 7.2 s over 3 iterations is stored as 2.4 s.
            seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& s = reporter.seconds;
    // All three entries are needed; a benchmark filter may have skipped some, and at() throws on a
    // missing key.
    if (s.contains("one_probe") && s.contains("sequential_detection") && s.contains("parallel_detection")) {
        // With eight probes of 0.3 s, about 2.4 s against 0.3 s gives a ratio near 8.
        std::printf("sequential / parallel: %.2f\n", s.at("sequential_detection") / s.at("parallel_detection"));
        std::printf("parallel / one probe:  %.2f\n", s.at("parallel_detection") / s.at("one_probe"));
        std::printf("sequential / one probe: %.2f\n", s.at("sequential_detection") / s.at("one_probe"));
    }
    return 0;
}

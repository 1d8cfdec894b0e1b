// The check-up waits on the gateway, not on the processor: seven tools holding three distinct keys
// should cost about one key test (the tests and the key list run side by side), not seven.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "core/time_stamp.hpp"
#include "platform/fake/memory_registry.hpp"
#include "relay/api_keys.hpp"
#include "relay/kelvor_client.hpp"
#include "relay_sim/relay_sim.hpp"
#include "toolconfig/checkup.hpp"
#include "toolconfig/configure.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvor;

// The check-up has to answer one entry for each of these seven ids, or its benchmark stops with an
// error. A tool added here also needs a key in Setup, unless it shares another tool's file as
// chatgpt-desktop does with codex.
constexpr std::string_view all_tools[] = {"codex", "claude",          "grok",          "opencode",
                                          "pi",    "chatgpt-desktop", "claude-desktop"};

// Everything the benchmarks share: a simulated gateway, three issued keys and the tools configured
// with them under a temporary folder. Members are initialised before the constructor body runs, so
// the gateway already has an origin when env and client ask for it. env points at the registry
// member, so both must stay in the same object.
struct Setup {
    std::unique_ptr<relay_sim::RelaySim> sim = relay_sim::RelaySim::start();
    std::unique_ptr<relay::KelvorClient> client;
    std::string token;
    std::vector<std::string> keys;
    fs::path root;
    platform::fake::MemoryRegistry registry;
    toolconfig::ConfigEnvironment env;

    Setup() {
        // The time in the name keeps one run's folder apart from another's.
        root = fs::temp_directory_path() / ("kelvor-bench-checkup-" + time_stamp::nanoseconds_since_epoch());
        fs::create_directories(root / "home");
        fs::create_directories(root / "data");
        const auto home = root / "home", data = root / "data";
        env = toolconfig::ConfigEnvironment{[home] { return std::optional(home); },
                                            [data] { return std::optional(data); },
                                            sim->origin(),
                                            sim->origin() + "/v1",
                                            &registry,
                                            {}};
        client = std::move(*relay::KelvorClient::create(sim->origin()));
        token = sim->issue_tokens().access_token;
        for (const char* name : {"one", "two", "three"}) {
            keys.push_back(sim->issue_api_key(name));
        }
        // Codex and the ChatGPT app share one file, so they share a key; three keys over seven tools.
        const std::map<std::string_view, std::size_t> key_of = {{"codex", 0},    {"claude", 0}, {"grok", 1},
                                                                {"opencode", 1}, {"pi", 2},     {"claude-desktop", 2}};
        // Key 0 ends up with codex, claude and chatgpt-desktop, key 1 with grok and opencode, key
        // 2 with pi and claude-desktop. A tool left unconfigured would change the work being
        // measured, so a failure here ends the program.
        for (const auto& [tool, key] : key_of) {
            if (!toolconfig::configure_tool(env, tool, keys[key], "claude-sonnet-4")) {
                std::fprintf(stderr, "configuring %s failed\n", std::string(tool).c_str());
                std::abort();
            }
        }
        // Set last, so that issuing the token and keys and writing the configurations do not wait
        // for it.
        sim->set_answer_delay("*", std::chrono::milliseconds(300));
    }
    // The error_code form reports a failed removal without throwing; an exception leaving a
    // destructor would end the program.
    ~Setup() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Built by the first call and kept until the program exits. Each benchmark calls it before its
// timing loop, which keeps the construction out of the measured time.
Setup& setup() {
    static Setup instance;
    return instance;
}

// The unit of both printed ratios: one test of one key.
void one_key_test(benchmark::State& state) {
    const auto test = toolconfig::gateway_tester(setup().sim->origin());
    for (auto _ : state) {
        benchmark::DoNotOptimize(test(setup().keys[0]));
    }
}

// Times the whole check-up, with reading the setups and fetching the key list inside the loop.
void checkup(benchmark::State& state) {
    auto& s = setup();
    const auto test = toolconfig::gateway_tester(s.sim->origin());
    for (auto _ : state) {
        const auto setups = toolconfig::read_tool_setups(s.env, all_tools, [](std::string_view) { return true; });
        auto answer = toolconfig::check_setups(
            setups, [&] { return relay::all_api_keys(*s.client, s.token); }, test, std::chrono::system_clock::now());
        if (!answer || answer->size() != std::size(all_tools)) {
            state.SkipWithError("the check-up failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
}

// What a check-up that tests every tool's key in turn would cost: the reference for the parallel form.
void one_test_per_tool_in_turn(benchmark::State& state) {
    // Seven tests run one after another, repeated keys included. If a test waits for a single 300
    // ms answer, an iteration takes at least 2.1 s.
    auto& s = setup();
    const auto test = toolconfig::gateway_tester(s.sim->origin());
    for (auto _ : state) {
        const auto setups = toolconfig::read_tool_setups(s.env, all_tools, [](std::string_view) { return true; });
        for (const auto& tool : setups) {
            benchmark::DoNotOptimize(test(tool.api_key));
        }
    }
}

// Waiting uses hardly any processor time, so real time is what counts here. The fixed iteration
// counts bound the length of the run.
BENCHMARK(one_key_test)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(checkup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(one_test_per_tool_in_turn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Keeps the wall time per iteration of every benchmark for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // The function name is the key because the full benchmark name also carries suffixes
            // for the iteration count and real time, which main's lookups would miss. The
            // accumulated time covers all iterations: 1.5 s over 5 gives 0.3 s.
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
    // A benchmark filter on the command line can leave some of the three out; the ratios need them
    // all.
    if (s.contains("one_key_test") && s.contains("checkup") && s.contains("one_test_per_tool_in_turn")) {
        std::printf("check-up (7 tools, 3 keys) / one key test: %.2f\n", s.at("checkup") / s.at("one_key_test"));
        std::printf("one test per tool in turn / one key test: %.2f\n",
                    s.at("one_test_per_tool_in_turn") / s.at("one_key_test"));
    }
    return 0;
}

// Throughput of parse + one edit + print with our document editor, against toml++ parsing the same
// generated configuration in the same run. Prints the ratio of the two throughputs at the end.

#include "toml/document.hpp"

#include <benchmark/benchmark.h>
#include <toml++/toml.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// A configuration of about `target` bytes in the shapes users write: comments, root keys, many
// provider sections with strings, numbers, arrays and inline tables, and an array of tables.
std::string generate_configuration(std::size_t target) {
    std::string text =
        "# Generated configuration\nmodel = \"gpt-5\"\nmodel_provider = \"openai\"\napproval = \"never\"\n\n";
    for (int i = 0; text.size() < target; ++i) {
        const std::string n = std::to_string(i);
        text += "# Provider number " + n + "\n";
        text += "[model_providers.p" + n + "]\n";
        text += "name = \"Provider " + n + "\"  # display name\n";
        text += "base_url = \"https://relay-" + n + ".example.test/v1\"\n";
        text += "wire_api = 'responses'\n";
        text += "requires_openai_auth = " + std::string(i % 2 ? "true" : "false") + "\n";
        text += "request_max_retries = " + std::to_string(i % 9) + "\n";
        text += "stream_idle_timeout = 3_000.5e-1\n";
        text += "models = [\"m-" + n + "\", \"m-" + n + "-mini\", \"m-" + n + "-large\"]\n";
        text += "http_headers = { \"x-client\" = \"c" + n + "\", region = \"eu\" }\n";
        text += "updated = 2024-05-27T07:32:00Z\n\n";
        if (i % 10 == 0) {
            text += "[[mcp_servers]]\ncommand = \"server-" + n + "\"\nargs = [\n  \"--port\",\n  \"" + n +
                    "\", # port\n]\n\n";
        }
    }
    return text;
}

const std::string& configuration() {
    static const std::string text = generate_configuration(1 << 20);
    return text;
}

void ours_parse_edit_print(benchmark::State& state) {
    const std::string& text = configuration();
    for (auto _ : state) {
        auto document = kelvor::toml::parse(text);
        if (!document) {
            state.SkipWithError(document.error().describe().c_str());
            return;
        }
        document->root()
            .get_table("model_providers")
            ->get_table("p500")
            ->set_string("base_url", "https://relay.test/v1");
        std::string out = document->to_string();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void tomlplusplus_parse(benchmark::State& state) {
    const std::string& text = configuration();
    for (auto _ : state) {
        toml::table table = toml::parse(text);
        benchmark::DoNotOptimize(&table);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ours_parse_edit_print)->Unit(benchmark::kMillisecond);
BENCHMARK(tomlplusplus_parse)->Unit(benchmark::kMillisecond);

// Prints the usual table and remembers the processor time per iteration of each benchmark (the
// machine is shared, so wall time says more about the neighbours than about the code).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                seconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("configuration: %zu bytes\n", configuration().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.seconds["ours_parse_edit_print"];
    double theirs = reporter.seconds["tomlplusplus_parse"];
    if (ours > 0 && theirs > 0) {
        std::printf("throughput ratio (our parse+edit+print / toml++ parse): %.2f\n", theirs / ours);
    }
    benchmark::Shutdown();
    return 0;
}

// The reference production groom (examples/scenes/production-groom.json on examples/head/head.obj)
// in the program, from the scene file to every output moved into place, at 20,000 and 200,000
// hairs. Each step's time and share of the run are read from the program's own progress lines:
// build (the nodes), edit (the modify panel's script: the comb's sink, the Move stroke, the cut),
// evaluate (every node at both times), picture, kvh, abc, render (both frames), save and readback
// (the saved scene opened and evaluated again). Beside each run, the copy and read+write references
// over the bytes of the render-density points (x_copy, x_rw: the whole run as multiples of each).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "bench/kvmax/timedlines.h"
#include "bench/operators/referencepasses.h"
#include "programs/kvmax/kvmax.h"

namespace {

namespace fs = std::filesystem;
using namespace Tavrin::Bench;

// The step a progress line belongs to; empty for a line that goes on the step before it (a
// summary, a modifier's time).
std::string StepOf(const std::string& line, bool saved)
{
    const auto starts = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    const auto has = [&](const char* part) { return line.find(part) != std::string::npos; };
    if (starts("kvmax: building"))
        return "build";
    if (starts("kvmax: editing"))
        return "edit";
    if (starts("kvmax: saving"))
        return "save";
    if (starts("kvmax: evaluating"))
        return saved ? "readback" : "evaluate";
    if (starts("kvmax: drawing"))
        return "picture";
    if (starts("kvmax: writing") && has(".kvh"))
        return "kvh";
    if (starts("kvmax: writing") && has(".abc"))
        return "abc";
    if (starts("kvmax: rendering"))
        return saved ? "readback" : "render";
    return {};
}

void BM_ProductionGroomStepShares(benchmark::State& state)
{
    const int hairs = static_cast<int>(state.range(0));
    const fs::path folder = fs::temp_directory_path() / ("kvmax_production_bench_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "scenes");
    fs::create_directories(folder / "head");
    fs::create_directories(folder / "out");
    fs::copy_file(fs::path(KAVRILON_SOURCE_DIR) / "examples/head/head.obj", folder / "head/head.obj");
    std::string scene;
    {
        std::ifstream in(fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes/production-groom.json");
        std::stringstream text;
        text << in.rdbuf();
        scene = text.str();
    }
    const std::string shipped = "\"denseCount\": 20000";
    const size_t at = scene.find(shipped);
    if (at == std::string::npos) {
        state.SkipWithError("the production groom's scene no longer says \"denseCount\": 20000");
        return;
    }
    scene.replace(at, shipped.size(), "\"denseCount\": " + std::to_string(hairs));
    std::ofstream(folder / "scenes/production-groom.json") << scene;

    std::map<std::string, double> steps;
    double total = 0.0;
    // 12 segments: 13 points a hair, at both times.
    RunBeside(state, static_cast<size_t>(hairs) * 13 * 12 * 2, [&] {
        TimedLines lines;
        std::ostream out(&lines);
        std::ostringstream err;
        const auto start = std::chrono::steady_clock::now();
        if (kvmax::Run({"--output-dir", (folder / "out").string(), (folder / "scenes/production-groom.json").string()}, out, err) != 0)
            state.SkipWithError(err.str().c_str());
        const auto end = std::chrono::steady_clock::now();
        total += std::chrono::duration<double>(end - start).count();
        std::string step = "start";
        bool saved = false;
        auto from = start;
        for (const TimedLines::Line& line : lines.lines) {
            saved = saved || line.text.rfind("kvmax: saving", 0) == 0;
            const std::string next = StepOf(line.text, saved);
            if (next.empty() || next == step)
                continue;
            steps[step] += std::chrono::duration<double>(line.at - from).count();
            step = next;
            from = line.at;
        }
        steps[step] += std::chrono::duration<double>(end - from).count();
    });
    fs::remove_all(folder);
    const auto runs = static_cast<double>(state.iterations());
    for (const auto& [name, seconds] : steps) {
        state.counters[name + "_ms"] = seconds / runs * 1e3;
        state.counters[name + "_pct"] = total > 0.0 ? seconds / total * 100.0 : 0.0;
    }
}
BENCHMARK(BM_ProductionGroomStepShares)->ArgName("hairs")->Arg(20000)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

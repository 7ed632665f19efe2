// The dense scene in the program: a Sphere, Kv Guides from Surface (200 guides) and Kv Hair from
// Guides at 1M hairs, one ".kvh", run in this process from the scene file to the file written, on
// 1, 2, 4 and 8 threads. Beside each run, on the same thread count: the same groom grown without the
// host (the stand-in Sphere's mesh, the generators called directly) and written as the same file
// (x_hostfree is the program's time over it), and the copy and read+write references over the
// bytes of the strands' points (x_copy, x_rw). The program's speed-up on n threads is its op_ms on 1
// over its op_ms on n, read from the same run. peak_MB is the resident peak's rise during the run.
// A run whose ".kvh" differs from the first run's (one thread) fails.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include "bench/operators/referencepasses.h"
#include "examples/hostfreegroom.h"
#include "nativetools/parallel.h"
#include "nativetools/stringtools.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "programs/kvmax/kvmax.h"

namespace {

namespace fs = std::filesystem;
using namespace Tavrin::Bench;

constexpr int kHairs = 1000000;

const char* kScene = R"({
  "nodes": [{
    "name": "Head",
    "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 24}},
    "modifiers": [
      {"class": "Kv Guides from Surface", "parameters": {"count": 200, "guideLength": 12}},
      {"class": "Kv Hair from Guides", "parameters": {"denseCount": 1000000, "count": 1000000}}
    ]
  }],
  "times": [0],
  "outputs": {"strands": [{"node": "Head", "kvh": "hair.kvh"}]}
})";

fs::path Folder()
{
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("kvmax_bench_" + std::to_string(::getpid()));
        fs::create_directories(path);
        std::ofstream(path / "scene.json") << kScene;
        return path;
    }();
    return folder;
}

// The same groom without the host, written as the program writes it.
void GrowWithoutTheHost()
{
    Tavrin::Examples::SceneSettings settings;
    std::string error;
    if (!Tavrin::Examples::ReadScene((Folder() / "scene.json").string(), settings, error))
        throw std::runtime_error(error);
    Tavrin::Plugins::Kavrilon::Hair guides;
    Tavrin::Plugins::Autodesk::Max::Kavrilon::Hair hair;
    if (!Tavrin::Examples::GrowDirectly(settings, guides, hair, error))
        throw std::runtime_error(error);
    if (!hair.SaveToFile(Tavrin::ToWideString((Folder() / "hostfree.kvh").string()), 0))
        throw std::runtime_error("the host-free hair was not written");
}

void BM_DenseSceneInTheProgram(benchmark::State& state)
{
    const auto threads = static_cast<unsigned>(state.range(0));
    const std::string scene = (Folder() / "scene.json").string();
    const std::string folder = Folder().string();
    const std::string threadText = std::to_string(threads);
    Tavrin::LimitParallelThreads(threads);
    double hostFree = 0.0;
    int64_t peak = 0;
    RunBeside(state, static_cast<size_t>(kHairs) * 10 * 12, [&] { hostFree += SecondsOf(GrowWithoutTheHost); }, [&] {
        peak = std::max(peak, PeakMemoryRise([&] {
                            std::ostringstream out, err;
                            if (kvmax::Run({"--output-dir", folder, "--threads", threadText, scene}, out, err) != 0)
                                state.SkipWithError(err.str().c_str());
                        }));
    });
    Tavrin::LimitParallelThreads(0);
    // Every thread count must write the bytes the first (one thread) wrote.
    std::ifstream written(Folder() / "hair.kvh", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    static std::string firstBytes;
    if (firstBytes.empty())
        firstBytes = bytes;
    else if (bytes != firstBytes)
        state.SkipWithError(("the hair written on " + threadText + " threads differs from the first run's").c_str());
    const double program = state.counters["op_ms"] / 1e3;
    state.counters["hostfree_ms"] = hostFree / static_cast<double>(state.iterations()) * 1e3;
    state.counters["x_hostfree"] = program / (hostFree / static_cast<double>(state.iterations()));
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_DenseSceneInTheProgram)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

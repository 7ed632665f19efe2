// The dense scene in the program: a Sphere, Kv Guides from Surface (200 guides) and Kv Hair from
// Guides at 1M hairs, one ".kvh", run in this process from the scene file to the file written, on
// 1, 2, 4 and 8 threads. Beside each run, on the same thread count: the same groom grown without the
// host (the stand-in Sphere's mesh, the generators called directly) and written as the same file
// (x_hostfree is the program's time over it), and the copy and read+write references over the
// bytes of the strands' points (x_copy, x_rw). The program's speed-up on n threads is its op_ms on 1
// over its op_ms on n, read from the same run. peak_MB is the resident peak's rise during the run.
// A run whose ".kvh" differs from the first run's (one thread) fails.
//
// The production groom: the same sphere with eight shaping modifiers above the hair, written as a
// ".kvh" and an ".abc" with a viewport picture, in one run, and once more without the picture.
// x_points is the resident peak's rise over the bytes of the points written; x_eval is the
// picture's time over the evaluation's, both timed from the program's own progress lines.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "bench/kvmax/timedlines.h"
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

// The run's scratch folder, removed when the program ends: a million-hair run leaves about 0.7 GB.
class ScratchFolder {
public:
    ScratchFolder() : path_(fs::temp_directory_path() / ("kvmax_bench_" + std::to_string(::getpid())))
    {
        fs::create_directories(path_);
        std::ofstream(path_ / "scene.json") << kScene;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

fs::path Folder()
{
    static const ScratchFolder folder;
    return folder.Path();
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

// The dense scene with its roots spread at random by area. Beside each run, on the same thread
// count: the same groom grown without the host, then the program's file written again with a plain
// stream; x_reference is the program's time over the two (grow_ms and write_ms), x_synced over the
// two and the plain file's flush to the disk (fsync_ms), as the program's own write waits for it.
const char* kRandomScene = R"({
  "nodes": [{
    "name": "Head",
    "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 24}},
    "modifiers": [
      {"class": "Kv Guides from Surface", "parameters": {"count": 200, "guideLength": 12}},
      {"class": "Kv Hair from Guides", "parameters": {"denseCount": 1000000, "count": 1000000, "method": 2}}
    ]
  }],
  "times": [0],
  "outputs": {"strands": [{"node": "Head", "kvh": "random.kvh"}]}
})";

void BM_DenseRandomSceneInTheProgram(benchmark::State& state)
{
    const auto threads = static_cast<unsigned>(state.range(0));
    const fs::path scene = Folder() / "random.json";
    std::ofstream(scene) << kRandomScene;
    const std::string folder = Folder().string();
    Tavrin::LimitParallelThreads(threads);
    double grown = 0.0;
    RunBeside(
        state, static_cast<size_t>(kHairs) * 10 * 12,
        [&] {
            grown += SecondsOf([&] {
                Tavrin::Examples::SceneSettings settings;
                std::string error;
                Tavrin::Plugins::Kavrilon::Hair guides;
                Tavrin::Plugins::Autodesk::Max::Kavrilon::Hair hair;
                if (!Tavrin::Examples::ReadScene(scene.string(), settings, error) ||
                    !Tavrin::Examples::GrowDirectly(settings, guides, hair, error))
                    state.SkipWithError(error.c_str());
                benchmark::DoNotOptimize(hair.GetVertexCount());
            });
        },
        [&] {
            std::ostringstream out, err;
            if (kvmax::Run({"--output-dir", folder, "--threads", std::to_string(threads), scene.string()}, out, err) != 0)
                state.SkipWithError(err.str().c_str());
        });
    Tavrin::LimitParallelThreads(0);
    // The bytes the program wrote, written once more with a plain stream.
    std::ifstream made(Folder() / "random.kvh", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(made)), std::istreambuf_iterator<char>());
    const double written = SecondsOf([&] {
        std::ofstream plain(Folder() / "plain.kvh", std::ios::binary);
        plain.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    });
    // The program's file is on the disk before it takes the name: the same wait for the plain one.
    const double synced = SecondsOf([&] {
        const int fd = ::open((Folder() / "plain.kvh").c_str(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    });
    const double runs = static_cast<double>(state.iterations());
    const double program = state.counters["op_ms"] / 1e3;
    state.counters["grow_ms"] = grown / runs * 1e3;
    state.counters["write_ms"] = written * 1e3;
    state.counters["kvh_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["x_reference"] = program / (grown / runs + written);
    state.counters["fsync_ms"] = synced * 1e3;
    state.counters["x_synced"] = program / (grown / runs + written + synced);
}
BENCHMARK(BM_DenseRandomSceneInTheProgram)->ArgName("threads")->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

const char* kProductionScene = R"({
  "nodes": [{
    "name": "Head",
    "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 24}},
    "modifiers": [
      {"class": "Kv Guides from Surface", "parameters": {"count": 200, "guideLength": 12}},
      {"class": "Kv Hair from Guides", "parameters": {"denseCount": HAIRS, "count": HAIRS}},
      {"class": "Kv Strand Length", "parameters": {"value": 0.9, "randomize": 0.2, "seed": 5}},
      {"class": "Kv Strand Multiplier", "parameters": {"copies": 2, "copiesViewPercent": 100, "spreadTip": 1.5}},
      {"class": "Kv Clump", "parameters": {"clumpCount": 300, "amount": 0.6}},
      {"class": "Kv Strand Frizz", "parameters": {"amount": 2, "seed": 7}},
      {"class": "Kv Strand Curling", "parameters": {"magn": 1.5, "phase": 3}},
      {"class": "Kv Strand Gravity", "parameters": {"gravForce": 0.5}},
      {"class": "Kv Strand Detail", "parameters": {"viewCount": 10, "renderCount": 10, "smoothing": 0.3}},
      {"class": "Kv Rotate Strands", "parameters": {"chaos": 0.2}}
    ]
  }],
  "times": [0],
  "outputs": {"png": "groom.png", "strands": [{"node": "Head", "kvh": "groom.kvh", "abc": "groom.abc"}]}
})";

// The production groom with or without its viewport picture: without it, the figures are the
// evaluation's and the strand files' alone.
void ProductionGroom(benchmark::State& state, bool picture)
{
    const int hairs = static_cast<int>(state.range(0));
    const fs::path folder = Folder() / ("groom" + std::to_string(hairs) + (picture ? "" : "_nopicture"));
    fs::create_directories(folder);
    std::string scene = kProductionScene;
    // The multiplier doubles the hair grown from the guides.
    for (size_t at; (at = scene.find("HAIRS")) != std::string::npos;)
        scene.replace(at, 5, std::to_string(hairs / 2));
    if (!picture) {
        const std::string png = "\"png\": \"groom.png\", ";
        scene.erase(scene.find(png), png.size());
    }
    std::ofstream(folder / "scene.json") << scene;
    int64_t peak = 0;
    double evaluation = 0.0, drawn = 0.0;
    size_t pointBytes = 0;
    RunBeside(state, static_cast<size_t>(hairs) * 10 * 12, [&] {
        TimedLines lines;
        std::ostream out(&lines);
        std::ostringstream err;
        peak = std::max(peak, PeakMemoryRise([&] {
                            if (kvmax::Run({"--output-dir", folder.string(), (folder / "scene.json").string()}, out, err) != 0)
                                state.SkipWithError(err.str().c_str());
                        }));
        const auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
        // The evaluation ends with the summary of the strands it made.
        evaluation += seconds(StepTimes(lines, "kvmax: evaluating the scene").first, StepTimes(lines, "kvmax: 'Head' at 0:").first);
        const auto drawing = StepTimes(lines, "kvmax: drawing the viewport picture");
        drawn += seconds(drawing.first, drawing.second);
        static const std::regex summary(R"(kvmax: 'Head' at 0: \d+ strands, (\d+) points)");
        for (const TimedLines::Line& line : lines.lines)
            if (std::smatch m; std::regex_search(line.text, m, summary))
                pointBytes = std::stoull(m[1].str()) * 12;
    });
    const auto runs = static_cast<double>(state.iterations());
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["points_MB"] = static_cast<double>(pointBytes) / 1e6;
    state.counters["x_points"] = pointBytes > 0 ? static_cast<double>(peak) / static_cast<double>(pointBytes) : 0.0;
    state.counters["eval_ms"] = evaluation / runs * 1e3;
    state.counters["picture_ms"] = drawn / runs * 1e3;
    state.counters["x_eval"] = evaluation > 0.0 ? drawn / evaluation : 0.0;
}

void BM_ProductionGroomInTheProgram(benchmark::State& state) { ProductionGroom(state, true); }
void BM_ProductionGroomWithoutThePicture(benchmark::State& state) { ProductionGroom(state, false); }
BENCHMARK(BM_ProductionGroomWithoutThePicture)->ArgName("hairs")->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProductionGroomInTheProgram)->ArgName("hairs")->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

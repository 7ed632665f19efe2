// The File menu's Alembic export (100k strands of 10 points on a node keyed every frame, 24 frames)
// beside the exchange library's own Export of the same strands at the same times, each beside a
// fresh-memory copy and a read+write pass over every frame's points.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "alembic/alembicexporter.h"
#include "bench/kavrilon_max/benchstrands.h"
#include "bench/operators/referencepasses.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/legacy/alembicplugins.h"
#include "plugins/autodeskmaxtypes.h"

namespace exchange_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;
using Tavrin::Geometry::Vector3;

// Writes the same moving strands to an Alembic file by two routes, so the plugin's overhead can be
// read against the library's own cost. ExportThroughThePlugin keys a scene node and exports
// through the host interface, while ExportHostFree passes the hair and its transform through a
// callback. Both take their strands from FillExchangeStrands and their motion from Placed, which
// keeps the two workloads alike.
constexpr int kStrands = 100000;
constexpr int kPoints = 10;
constexpr int kFrames = 24;

void FillExchangeStrands(Kv::Hair& hair)
{
    Tavrin::Bench::FillBenchStrands(hair, kStrands, kPoints, [](int32_t s, int32_t p) {
        return Vector3(static_cast<float>(s % 300), static_cast<float>(s / 300), 0.5f * static_cast<float>(p));
    });
}

// Counts the points once per frame although the strands keep their shape: 100,000 x 10 x 24 = 24
// million points.
size_t AllFramesBytes() { return static_cast<size_t>(kStrands) * kPoints * sizeof(Vector3) * kFrames; }

// The process id in the name keeps two runs at the same time from writing to one file.
std::string ArchivePath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()) + ".abc")).string();
}

Matrix3 Placed(int frame)
{
    Matrix3 tm;
    tm.SetTrans(Point3(0.1f * static_cast<float>(frame), 0.0f, 0.0f));
    return tm;
}

void ExportThroughThePlugin(benchmark::State& state)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* object = new Kv::HairObject();
    FillExchangeStrands(*object->GetHair(false));
    INode* node = core->CreateObjectNode(object, "Hair");
    std::map<TimeValue, Matrix3> keys;
    // Keys sit at whole frames 0 to 23, the same range the export call asks for.
    for (int f = 0; f < kFrames; ++f)
        keys[f * GetTicksPerFrame()] = Placed(f);
    node->SetLocalTMKeys(keys);
    core->SelectNode(node);
    // Keeps message boxes from halting the run to wait for an answer.
    core->SetQuietMode(TRUE);
    const std::string path = ArchivePath("kv-exchange-plugin-");
    bool written = true;
    RunBeside(state, AllFramesBytes(), [&] {
        Kv::AlembicStrandExporter::Parameters settings;
        settings.filePath = std::wstring(path.begin(), path.end());
        // Export stands left of the && so that it runs in each iteration even after a failure, and
        // one failure leaves the flag false for good.
        written = Kv::AlembicExporter::Export(settings, true, 0, kFrames - 1, false, false, core) && written;
    });
    if (!written)
        state.SkipWithError("the export failed");
    state.counters["strands"] = kStrands;
    std::filesystem::remove(path);
    core->ResetScene();
}
BENCHMARK(ExportThroughThePlugin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void ExportHostFree(benchmark::State& state)
{
    Kv::Hair hair;
    FillExchangeStrands(hair);
    std::vector<double> times;
    // Ticks to seconds at 4800 ticks per second: with 160 ticks per frame, frame 3 is 480 / 4800 =
    // 0.1 s.
    for (int f = 0; f < kFrames; ++f)
        times.push_back(f * GetTicksPerFrame() / 4800.0);
    const std::string path = ArchivePath("kv-exchange-library-");
    bool written = true;
    RunBeside(state, AllFramesBytes(), [&] {
        Kv::AlembicStrandExporter::Parameters settings;
        settings.filePath = std::wstring(path.begin(), path.end());
        // The hair is captured by reference and handed on as a pointer, so it has to outlive the
        // export.
        settings.getNodeState = [&hair](void*, double seconds, float, bool&) {
            Kv::AlembicStrandExporter::AlembicNodeState nodeState;
            nodeState.hair = &hair;
            // Turns seconds back into a frame number. Adding 0.5 before the cut rounds to the
            // nearest frame, so a product of 2.9999 still gives 3 and not 2.
            nodeState.transform = Tavrin::Plugins::ToMatrix34(Placed(static_cast<int>(seconds * 4800.0 / GetTicksPerFrame() + 0.5)));
            return nodeState;
        };
        // The callback ignores its node pointer, so a shared int is enough as the handle of the
        // single node.
        written = Kv::AlembicStrandExporter::Export(settings, {{std::make_shared<int>(0), L"Hair", {}}}, times) && written;
    });
    if (!written)
        state.SkipWithError("the export failed");
    state.counters["strands"] = kStrands;
    std::filesystem::remove(path);
}
BENCHMARK(ExportHostFree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace exchange_bench

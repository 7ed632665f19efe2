// One 50-event brush stroke over 10k guides of 20 points for classic Move, elastic Grab, Smooth,
// Select and Paint, with the screen (circle) brush and the surface brush. The counters give the
// time per drag event and of the release commit separately, each also as a ratio to a same-run
// reference: a copy of the guides' point bytes into fresh memory plus one read+write pass.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "brushes/brushesbase.h"
#include "brushes/brushesparameters.h"
#include "brushes/testing/guidesfixtures.h"
#include "brushes/testing/strokedriver.h"
#include "brushes/testing/testguideseditor.h"
#include "brushes/testing/testview3d.h"

namespace {

using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Geometry::Vector2;
using Clock = std::chrono::steady_clock;
using Space = IHair::CoordinateSpace;

constexpr int32_t kSide = 100;
constexpr int32_t kPoints = 20;
constexpr int32_t kEvents = 50;

// A 100 x 100 grid of leaning strands over a plane 10 units wide.
const Hair& Guides()
{
    // Built on first use and kept for the whole run, so all benchmarks stroke the same guides.
    // Callers get a const reference and must not change them.
    static const std::unique_ptr<Hair> guides = [] {
        auto mesh = Testing::MakePlaneMesh(6.0f, 12);
        // Every vertex normal points along +z, the direction in which the strands rise.
        mesh->vertexNormals.assign(static_cast<size_t>(mesh->GetVertexCount()), Vector3(0.0f, 0.0f, 1.0f));
        auto hair = std::make_unique<Hair>();
        const int32_t count = kSide * kSide;
        hair->SetStrandCount(count);
        hair->SetGlobalStrandPointCount(kPoints);
        hair->SetVertexCount(count * kPoints);
        hair->SetDistributionMesh(TriangleMeshAccessHandle(mesh));
        hair->SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
        hair->SetStrandChannelCount(IHair::StrandDataType::PerVertex, 1);
        std::vector<Vector3> points(kPoints);
        for (int32_t s = 0; s < count; ++s) {
            // Roots run from -5 to 4.9 in steps of 0.1. Strand 250 is column 50 of row 2, with its
            // root at (0, -4.8).
            const float x = -5.0f + 0.1f * static_cast<float>(s % kSide);
            const float y = -5.0f + 0.1f * static_cast<float>(s / kSide);
            for (int32_t k = 0; k < kPoints; ++k) {
                // Dividing by kPoints - 1 puts t at 0 for the root and exactly 1 for the tip, so
                // each strand is 1 high and leans 0.4 along x.
                const float t = static_cast<float>(k) / static_cast<float>(kPoints - 1);
                points[static_cast<size_t>(k)] = Vector3(x + 0.4f * t, y, t);
            }
            hair->SetStrandPoints(s, 0, kPoints, points.data(), Space::Object);
        }
        return hair;
    }();
    return *guides;
}

int64_t PointBytes() { return int64_t(Guides().GetVertexCount()) * int64_t(sizeof(Vector3)); }

// Fresh-memory copy plus one read+write pass over the guides' points; the fastest of five.
double ReferenceMilliseconds()
{
    // Measured once per process, so the ratios of all benchmarks rest on the same number.
    static const double ms = [] {
        const Vector3* source = Guides().GetVertexData();
        const size_t count = static_cast<size_t>(Guides().GetVertexCount());
        // Larger than any real time, so the first repetition always replaces it.
        double best = 1e30;
        for (int rep = 0; rep < 5; ++rep) {
            const Clock::time_point start = Clock::now();
            std::vector<Vector3> copy(source, source + count);
            for (Vector3& p : copy)
                p.x() += 1.0f;
            benchmark::DoNotOptimize(copy.data());
            best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        return best;
    }();
    return ms;
}

// Runs one whole stroke per iteration and keeps two totals of its own, one for the drags and one
// for the release. The framework's time spans both, while the counters report them apart.
void StrokeBenchmark(benchmark::State& state, int32_t type, bool elastic, bool surface)
{
    const Testing::TestView3d view =
        Testing::TestView3d::Orthographic(Vector3(0.0f, 0.0f, 20.0f), Vector3(0.0f, 0.0f, 0.0f), 48.0f);
    // The stroke crosses the grid from x = -3 to x = 3 at half the height of the strands, with a
    // slight drift in y.
    const Vector2 from = view.ToScreen(Vector3(-3.0f, 0.0f, 0.5f));
    const Vector2 to = view.ToScreen(Vector3(3.0f, 0.3f, 0.5f));
    // One point more than there are events: the first serves for the hover and the press, the
    // other 50 for the drags.
    const std::vector<Vector2> path = Testing::StrokeLine(from, to, kEvents + 1);
    const double reference = ReferenceMilliseconds();
    double events = 0.0;
    double commits = 0.0;
    size_t affected = 0;
    for (auto _ : state) {
        // Setup, hover and press stay outside the measurement. Each iteration makes a new editor
        // from the shared guides, so strokes do not build on one another.
        state.PauseTiming();
        Testing::TestGuidesEditor editor(Guides());
        editor.channelIsPerStrand = false;
        Brushes::Parameters parameters;
        parameters.editor = &editor;
        // The view is const here, but the parameters take a non-const pointer.
        parameters.view3d = const_cast<Testing::TestView3d*>(&view);
        parameters.useElasticMode = elastic;
        parameters.useSurfaceBrush = surface;
        parameters.SetBrushType(type);
        parameters.SetBrushSize(40.0f, 40.0f);
        Testing::StrokeDriver driver(parameters);
        driver.Hover(path.front());
        driver.Press(path.front());
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        for (size_t i = 1; i < path.size(); ++i)
            driver.Drag(path[i]);
        const Clock::time_point dragged = Clock::now();
        // Taken after the last drag and before the release, so it describes the stroke while it is
        // still in progress.
        affected = parameters.GetBrush()->affectedStrands.size();
        driver.Release();
        const Clock::time_point released = Clock::now();
        state.PauseTiming();
        events += std::chrono::duration<double, std::milli>(dragged - start).count();
        commits += std::chrono::duration<double, std::milli>(released - dragged).count();
        // This state is shared beyond a single stroke, so it is reset before the next iteration,
        // with the clock stopped.
        Brushes::ResetSharedBrushState();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    // Averages over the iterations and then over the events: 300 ms of dragging in 3 iterations is
    // 100 ms per stroke and 2 ms per event.
    const double perEvent = events / n / kEvents;
    state.counters["event_ms"] = perEvent;
    state.counters["commit_ms"] = commits / n;
    state.counters["reference_ms"] = reference;
    state.counters["event_x_ref"] = perEvent / reference;
    state.counters["commit_x_ref"] = commits / n / reference;
    state.counters["affected"] = static_cast<double>(affected);
    // Counts the guides' points once per stroke, however many events it has.
    state.SetBytesProcessed(state.iterations() * PointBytes());
}

// Initializing this constant runs the lambda during static initialization, which registers the
// benchmarks without a macro for each. Five rows with two brushes each give ten, with names such
// as BM_Stroke/ElasticGrab/Surface.
const bool registered = [] {
    struct Row {
        const char* name;
        int32_t type;
        bool elastic;
    };
    const Row rows[] = {{"Move", KavrilonEditGuidesBrushTypeMove, false},
                        {"ElasticGrab", KavrilonEditGuidesBrushTypeGrab, true},
                        {"Smooth", KavrilonEditGuidesBrushTypeSmooth, false},
                        {"Select", KavrilonEditGuidesBrushTypeSelect, false},
                        {"Paint", KavrilonEditGuidesBrushTypePaint, false}};
    // The registered function captures row and surface by value, because it runs long after the
    // table and the loop variables are gone.
    for (const Row& row : rows)
        for (bool surface : {false, true})
            benchmark::RegisterBenchmark((std::string("BM_Stroke/") + row.name + (surface ? "/Surface" : "/Screen")).c_str(),
                                         [row, surface](benchmark::State& state) {
                                             StrokeBenchmark(state, row.type, row.elastic, surface);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
    // The value carries no information; the lambda only has to return something to initialize the
    // constant.
    return true;
}();

}  // namespace

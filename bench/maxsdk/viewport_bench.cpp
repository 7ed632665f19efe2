// Recording and picking a million polyline segments (a thousand strands of a thousand segments),
// beside a same-run copy and read+write pass over the bytes of their points. Rasterizing those
// strands as hair drawn as a mesh shows it (a ribbon of two faces a segment, one call holding the
// mesh), flat-shaded into 640 x 480, beside the same passes over the mesh's bytes.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/viewport/rasterizer.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/recordingpick.h"
#include "platform/max/viewport/viewexp.h"

namespace {

constexpr int kStrands = 1000;
// One point more than the segments: 1001 points give 1000 segments a strand, a million in all.
constexpr int kPointsPerStrand = 1001;

// Built on the first call and shared by every benchmark here. The fixed seed repeats the same
// random sequence in each run. PointBytes reaches this as an argument to RunBeside, so the points
// exist before any measured work starts.
const std::vector<Point3>& StrandPoints()
{
    static const std::vector<Point3> points = [] {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> root(-50.0f, 50.0f);
        std::uniform_real_distribution<float> step(-0.2f, 0.2f);
        std::vector<Point3> p;
        p.reserve(static_cast<size_t>(kStrands) * kPointsPerStrand);
        for (int s = 0; s < kStrands; ++s) {
            Point3 q(root(random), root(random), 0.0f);
            for (int i = 0; i < kPointsPerStrand; ++i) {
                p.push_back(q);
                // Each step rises 0.05 and drifts at most 0.2 in x and y, so a strand goes from z
                // = 0 at its root to about z = 50 at its last point.
                q += Point3(step(random), step(random), 0.05f);
            }
        }
        return p;
    }();
    return points;
}

size_t PointBytes() { return StrandPoints().size() * sizeof(Point3); }

ViewCamera Camera()
{
    ViewCamera camera;
    // Shifts the strands from z 0 to 50 into about -150 to -100 in view space.
    camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -150.0f));
    return camera;
}

// Sends one polyline call per strand. When counting, the hit code is cleared before each call, so
// a strand adds at most one to hits however many of its segments are touched. The count is added
// to, never reset here, so callers zero it themselves.
void DrawStrands(GraphicsWindow& gw, bool countHits, int64_t& hits)
{
    const std::vector<Point3>& points = StrandPoints();
    for (int s = 0; s < kStrands; ++s) {
        if (countHits)
            gw.clearHitCode();
        // Strands lie end to end in one array, so strand 2 starts at point 2002.
        gw.polyline(kPointsPerStrand, points.data() + static_cast<size_t>(s) * kPointsPerStrand, nullptr, FALSE, nullptr);
        if (countHits && gw.checkHitCode())
            ++hits;
    }
}

void RecordSegments(benchmark::State& state)
{
    ViewExp view;
    view.SetSize(800, 600);
    view.SetCamera(Camera());
    GraphicsWindow& gw = *view.getGW();
    int64_t unused = 0;
    // The recording is cleared before each drawing; otherwise every run would add another million
    // segments to it.
    Tavrin::Bench::RunBeside(state, PointBytes(), [&] { gw.ClearRecording(); }, [&] { DrawStrands(gw, false, unused); });
    state.counters["segments"] = double(kStrands) * (kPointsPerStrand - 1);
}

HitRegion Region(int type)
{
    HitRegion region;
    const IPoint2 points[5] = {IPoint2(380, 280), IPoint2(460, 330), IPoint2(300, 360), IPoint2(320, 250), IPoint2(420, 240)};
    // The fence takes all five points as its outline; the other types get only the first two,
    // (380, 280) and (460, 330).
    MakeHitRegion(region, type, TRUE, 4, points, type == FENCE_RGN ? 5 : 2);
    return region;
}

void PickSegmentsLive(benchmark::State& state)
{
    const HitRegion region = Region(static_cast<int>(state.range(0)));
    GraphicsWindow gw;
    gw.setWinSize(800, 600);
    gw.setCamera(Camera());
    gw.setRndLimits(GW_PICK);
    // The window holds a pointer to the region, so region is declared before gw and outlives it.
    gw.setHitRegion(&region);
    int64_t hits = 0;
    // Resetting hits before each run makes the counter show one run's hits, not the sum over all
    // runs.
    Tavrin::Bench::RunBeside(state, PointBytes(), [&] { hits = 0; }, [&] { DrawStrands(gw, true, hits); });
    state.counters["hits"] = double(hits);
}

void PickSegmentsOverRecording(benchmark::State& state)
{
    const HitRegion region = Region(static_cast<int>(state.range(0)));
    ViewExp view;
    view.SetSize(800, 600);
    view.SetCamera(Camera());
    int64_t unused = 0;
    // The strands are recorded once, ahead of the measurement. Each run then only searches that
    // same recording, where PickSegmentsLive draws every strand again.
    DrawStrands(*view.getGW(), false, unused);
    size_t hits = 0;
    Tavrin::Bench::RunBeside(state, PointBytes(), [&] { hits = HitTestRecording(*view.getGW(), region).size(); });
    state.counters["hits"] = double(hits);
}

// Each strand point as two vertices a tenth of a unit apart, each segment as two faces.
std::shared_ptr<const Mesh> RibbonMesh()
{
    const std::vector<Point3>& points = StrandPoints();
    auto mesh = std::make_shared<Mesh>();
    // Two vertices a point and two faces a segment: 2,002,000 vertices and 2,000,000 faces.
    mesh->setNumVerts(static_cast<int>(2 * points.size()));
    mesh->setNumFaces(2 * kStrands * (kPointsPerStrand - 1));
    for (size_t i = 0; i < points.size(); ++i) {
        mesh->verts[2 * i] = points[i] + Point3(-0.05f, 0.0f, 0.0f);
        mesh->verts[2 * i + 1] = points[i] + Point3(0.05f, 0.0f, 0.0f);
    }
    size_t face = 0;
    for (int s = 0; s < kStrands; ++s)
        for (int i = 0; i + 1 < kPointsPerStrand; ++i) {
            // v and v + 1 are the pair at point i, v + 2 and v + 3 the pair at the next point. For
            // strand 1, point 0, v is 2002 and the faces are (2002, 2003, 2005) and (2002, 2005,
            // 2004), sharing a diagonal. Stopping one point early keeps a strand's end from being
            // joined to the next root.
            const int v = 2 * (s * kPointsPerStrand + i);
            mesh->faces[face++].setVerts(v, v + 1, v + 3);
            mesh->faces[face++].setVerts(v, v + 3, v + 2);
        }
    return mesh;
}

void RasterizeRibbonMesh(benchmark::State& state)
{
    const std::shared_ptr<const Mesh> mesh = RibbonMesh();
    ViewExp view;
    view.SetSize(640, 480);
    view.SetCamera(Camera());
    GraphicsWindow& gw = *view.getGW();
    gw.setRndLimits(GW_ILLUM | GW_Z_BUFFER);
    // Recorded once, before the measured part, so each run rasterizes the same single call.
    gw.meshFaces(mesh);
    const size_t bytes = mesh->verts.size() * sizeof(Point3) + mesh->faces.size() * sizeof(Face);
    Tavrin::Bench::RunBeside(state, bytes, [&] { benchmark::DoNotOptimize(RenderRecording(gw, ViewportStyle::FlatShaded)); });
    state.counters["faces"] = double(mesh->faces.size());
}

}  // namespace

// Wall time also covers work done on other threads, which the main thread's CPU time would miss.
BENCHMARK(RasterizeRibbonMesh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RecordSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(PickSegmentsLive)->Arg(POINT_RGN)->Arg(RECT_RGN)->Arg(CIRCLE_RGN)->Arg(FENCE_RGN)->Unit(benchmark::kMillisecond);
BENCHMARK(PickSegmentsOverRecording)->Arg(POINT_RGN)->Arg(RECT_RGN)->Arg(FENCE_RGN)->Unit(benchmark::kMillisecond);

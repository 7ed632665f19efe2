// The draw-hair effect's frame at 1920 x 1080: 100k and 1M strands of 10 points over a square
// before the camera, self-shadowing on and off, one spot light, on 1, 2, 4 and all threads of the
// parallel loop (0: all); and 100k strands wide enough to be drawn as filled quads. Beside each run,
// the same segments drawn as flat one-pixel lines into a float buffer (x_lines), and a copy and a
// read+write pass over the image's bytes. The speed-up from one thread to four, the two taken in
// turn in one run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "bench/render/squarestrands.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/renderer.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/legacy/drawhaireffect.h"

namespace drawhair_bench {

using Tavrin::Bench::SecondsOf;
using Tavrin::Geometry::Vector3;

using render_bench::kFrameHeight;
using render_bench::kFrameWidth;
constexpr int kWidth = kFrameWidth, kHeight = kFrameHeight, kPoints = render_bench::kStrandPoints;

// The same segments as one-pixel lines of constant weight into a float buffer.
void FlatLines(const std::vector<Vector3>& points, const RenderGlobalContext& rc, std::vector<float>& buffer)
{
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    const auto project = [&](const Vector3& v) {
        const Point3 p = Point3(v.x(), v.y(), v.z()) * rc.worldToCam;
        return Point2(p.x * rc.xscale / p.z + rc.xc, p.y * rc.yscale / p.z + rc.yc);
    };
    for (size_t s = 0; s + kPoints <= points.size(); s += kPoints) {
        Point2 a = project(points[s]);
        for (int p = 1; p < kPoints; ++p) {
            const Point2 b = project(points[s + static_cast<size_t>(p)]);
            const int steps = static_cast<int>(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y))) + 1;
            for (int i = 0; i <= steps; ++i) {
                const float t = static_cast<float>(i) / steps;
                const int x = static_cast<int>(a.x + (b.x - a.x) * t), y = static_cast<int>(a.y + (b.y - a.y) * t);
                if (x >= 0 && y >= 0 && x < kWidth && y < kHeight)
                    buffer[static_cast<size_t>(y) * kWidth + x] += 1.0f;
            }
            a = b;
        }
    }
    benchmark::DoNotOptimize(buffer.data());
}

// The square's strands under one spot, drawn by a draw-hair effect begun for a frame of the square's
// camera; ended, and the scene emptied, when it goes.
struct SquareHairFrame {
    SquareHairFrame(int strands, float radius, bool selfShadow) : core(GetCOREInterface())
    {
        core->ResetScene();
        points = render_bench::SquareStrandPoints(strands);
        INode* node = render_bench::SquareHairNode(*core, points, strands);
        // A spot: omni lights cast no self-shadow.
        render_bench::AddSquareSpot(*core);
        effect = new DrawHairEffect();
        IParamBlock2* block = effect->GetParamBlockByID(0);
        block->SetValue(DrawHairEffect::Radius, 0, radius);
        block->SetValue(DrawHairEffect::SelfShad, 0, selfShadow ? 1 : 0);
        effect->AddHair(node);
        node->EvalWorldState(0);
        rc = MakeRenderGlobalContext(render_bench::SquareCamera(), 0);
        effect->RenderBegin(0);
        BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &rc);
    }
    ~SquareHairFrame()
    {
        effect->RenderEnd(0);
        effect->DeleteThis();
        core->ResetScene();
    }
    SquareHairFrame(const SquareHairFrame&) = delete;
    SquareHairFrame& operator=(const SquareHairFrame&) = delete;

    Interface* core;
    std::vector<Vector3> points;
    DrawHairEffect* effect = nullptr;
    RenderGlobalContext rc;
};

void DrawHairFrame(benchmark::State& state, int strands, bool selfShadow, int64_t threads, float radius)
{
    const render_bench::ThreadLimit limit(state, threads);
    SquareHairFrame frame(strands, radius, selfShadow);
    std::vector<float> lines(static_cast<size_t>(kWidth) * kHeight);
    double lineSeconds = 0.0;
    Bitmap* bitmap = nullptr;
    Tavrin::Bench::RunBeside(
        state, static_cast<size_t>(kWidth) * kHeight * sizeof(BMM_Color_fl),
        [&] {
            delete bitmap;
            bitmap = new Bitmap(kWidth, kHeight);
            bitmap->CreateChannels(BMM_CHAN_Z | BMM_CHAN_COVERAGE);
            lineSeconds += SecondsOf([&] { FlatLines(frame.points, frame.rc, lines); });
        },
        [&] { frame.effect->Apply(0, bitmap, &frame.rc, nullptr); });
    if (state.iterations() > 0)
        state.counters["x_lines"] = state.counters["op_ms"] / (1e3 * lineSeconds / static_cast<double>(state.iterations()));
    delete bitmap;
}

// Hair about half a pixel wide, drawn as lines.
void DrawHairApply(benchmark::State& state)
{
    DrawHairFrame(state, static_cast<int>(state.range(0)), state.range(1) != 0, state.range(2), 0.05f);
}
BENCHMARK(DrawHairApply)
    ->ArgsProduct({{100000, 1000000}, {0, 1}, {1, 2, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Hair about three pixels wide, each segment two filled triangles and two lines, without
// self-shadows, on 1, 4 and all threads.
void DrawHairApplyWide(benchmark::State& state)
{
    DrawHairFrame(state, static_cast<int>(state.range(0)), false, state.range(1), 0.3f);
}
BENCHMARK(DrawHairApplyWide)
    ->ArgsProduct({{100000}, {1, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The frame's speed-up (without self-shadows) from one thread to four, beside the speed-up of a copy of the image's bytes
// over the same thread counts, the runs taken in turn in one run so that a burst of other work on a
// shared machine lands on both: best run against best run, and mean against mean.
void DrawHairApplySpeedUp(benchmark::State& state)
{
    constexpr int64_t kMany = 4;
    SquareHairFrame scene(static_cast<int>(state.range(0)), 0.05f, false);
    Tavrin::Bench::ReferencePasses reference(static_cast<size_t>(kWidth) * kHeight * sizeof(BMM_Color_fl));
    Tavrin::Bench::RunTimes frame[2], copy[2];
    for (auto _ : state)
        for (const int64_t threads : {int64_t(1), kMany}) {
            const render_bench::ThreadLimit limit(state, threads);
            Bitmap bitmap(kWidth, kHeight);
            bitmap.CreateChannels(BMM_CHAN_Z | BMM_CHAN_COVERAGE);
            const int k = threads == 1 ? 0 : 1;
            frame[k].Add(SecondsOf([&] { scene.effect->Apply(0, &bitmap, &scene.rc, nullptr); }));
            reference.Run();
            copy[k].Add(reference.LastCopySeconds());
        }
    state.counters["threads"] = static_cast<double>(kMany);
    state.counters["frame_1_ms"] = frame[0].best * 1e3;
    state.counters["frame_n_ms"] = frame[1].best * 1e3;
    state.counters["speedup"] = frame[0].best / frame[1].best;
    state.counters["speedup_mean"] = frame[0].Mean() / frame[1].Mean();
    state.counters["copy_speedup"] = copy[0].best / copy[1].best;
    state.counters["copy_speedup_mean"] = copy[0].Mean() / copy[1].Mean();
}
BENCHMARK(DrawHairApplySpeedUp)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The host renderer's mesh pass alone at the same size: a sphere filling much of the frame.
void MeshPassFrame(benchmark::State& state)
{
    const render_bench::ThreadLimit limit(state, state.range(0));
    Interface* core = GetCOREInterface();
    core->ResetScene();
    core->CreateObjectNode(new GenLight(OMNI_LGT), "Key")->SetNodeTM(0, TransMatrix(Point3(100.0f, -150.0f, 200.0f)));
    TriObject* tri = CreateNewTriObject();
    // A 64 x 64 grid bent into a bowl under the camera.
    constexpr int n = 64;
    tri->mesh.setNumVerts((n + 1) * (n + 1));
    tri->mesh.setNumFaces(2 * n * n);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = -80.0f + 160.0f * i / n, y = -45.0f + 90.0f * j / n;
            tri->mesh.setVert(j * (n + 1) + i, x, y, 0.002f * (x * x + y * y));
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i;
            tri->mesh.faces[static_cast<size_t>(2 * (j * n + i))].setVerts(a, a + 1, a + n + 2);
            tri->mesh.faces[static_cast<size_t>(2 * (j * n + i) + 1)].setVerts(a + n + 2, a + n + 1, a);
        }
    core->CreateObjectNode(tri, "Bowl");
    const RenderCamera camera = render_bench::SquareCamera();
    Bitmap bitmap(kWidth, kHeight);
    Tavrin::Bench::RunBeside(state, static_cast<size_t>(kWidth) * kHeight * sizeof(BMM_Color_fl), [&] {
        std::string error;
        benchmark::DoNotOptimize(RenderSceneFrame(*core, 0, camera, nullptr, bitmap, error));
    });
    core->ResetScene();
}
BENCHMARK(MeshPassFrame)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace drawhair_bench

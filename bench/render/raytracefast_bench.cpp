// The fast ray-trace effect's frame at 1920 x 1080: 100k and 1M strands of 10 points before the
// camera, the screen tracer prepared (segments, tree, shading) and then every pixel composited, the
// preparation's parallel loop and the pixels on 1, 2, 4 and all threads. Beside each run the same
// segments drawn as flat one-pixel lines (x_lines) and a copy and a read+write pass over the
// image's bytes.
// The deep shadow map of 100k strands at 512 built and looked up a million times, beside the line
// drawer's plain depth and transmittance pass over the same segments (x_transmittance).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "bench/render/squarestrands.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/renderer.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/legacy/deepshadowmap.h"
#include "plugins/autodesk/max/legacy/kavrdraw.h"
#include "plugins/autodesk/max/legacy/kavrraytrace.h"

namespace raytracefast_bench {

using Tavrin::Bench::SecondsOf;
using Tavrin::Geometry::Vector3;

constexpr int kTraceWidth = render_bench::kFrameWidth, kTraceHeight = render_bench::kFrameHeight,
              kTracePoints = render_bench::kStrandPoints;

// One-pixel lines of constant weight from projected points (x, y pairs, kTracePoints a strand).
void TraceFlatLines(const std::vector<Point2>& screen, int width, int height, std::vector<float>& buffer)
{
    // The buffer is reused between runs, so clearing it is part of the cost of each pass.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    // The bound admits whole strands only: an empty list draws nothing, and leftover points short
    // of a strand are ignored.
    for (size_t s = 0; s + kTracePoints <= screen.size(); s += kTracePoints)
        for (int p = 1; p < kTracePoints; ++p) {
            const Point2 a = screen[s + static_cast<size_t>(p) - 1], b = screen[s + static_cast<size_t>(p)];
            // Taking the longer axis keeps neighbouring samples less than a pixel apart, and the
            // added one keeps the division below from being by zero. From (10, 10) to (13.5, 11)
            // there are 4 steps and 5 samples, 0.875 apart in x.
            const int steps = static_cast<int>(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y))) + 1;
            for (int i = 0; i <= steps; ++i) {
                const float t = static_cast<float>(i) / steps;
                const int x = static_cast<int>(a.x + (b.x - a.x) * t), y = static_cast<int>(a.y + (b.y - a.y) * t);
                // Clipping is done per sample, so a line that leaves the image still draws the
                // part inside it.
                if (x >= 0 && y >= 0 && x < width && y < height)
                    buffer[static_cast<size_t>(y) * width + x] += 1.0f;
            }
        }
    benchmark::DoNotOptimize(buffer.data());
}

// Turns the benchmark argument into a real thread count for the pixel rows. hardware_concurrency
// may return 0 when the number is unknown, so the result is held to at least 1; the row stride
// depends on that.
int TraceThreads(int64_t asked)
{
    return asked > 0 ? static_cast<int>(asked) : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void FastRayTraceFrame(benchmark::State& state)
{
    const int strands = static_cast<int>(state.range(0));
    const int threads = TraceThreads(state.range(1));
    const render_bench::ThreadLimit limit(state, state.range(1));
    Interface* core = GetCOREInterface();
    core->ResetScene();
    const std::vector<Vector3> points = render_bench::SquareStrandPoints(strands);
    INode* node = render_bench::SquareHairNode(*core, points, strands);
    core->CreateObjectNode(new GenLight(OMNI_LGT), "Key")->SetNodeTM(0, TransMatrix(Point3(100.0f, -150.0f, 200.0f)));
    auto* effect = new KavrRayTrace();
    IParamBlock2* block = effect->GetParamBlockByID(0);
    block->SetValue(KavrRayTrace::Radius, 0, 0.05f);
    block->SetValue(KavrRayTrace::SelfShad, 0, 0);
    effect->AddHair(node);
    node->EvalWorldState(0);

    RenderGlobalContext rc = MakeRenderGlobalContext(render_bench::SquareCamera(), 0);
    // The points are projected once, outside the measured work, so the x_lines baseline holds the
    // drawing of the lines and not their projection.
    std::vector<Point2> screen(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const Point3 p = Point3(points[i].x(), points[i].y(), points[i].z()) * rc.worldToCam;
        screen[i] = Point2(p.x * rc.xscale / p.z + rc.xc, p.y * rc.yscale / p.z + rc.yc);
    }
    effect->RenderBegin(0);
    std::vector<float> lines(static_cast<size_t>(kTraceWidth) * kTraceHeight);
    std::vector<float> image(static_cast<size_t>(kTraceWidth) * kTraceHeight * 3);
    double lineSeconds = 0.0;
    // The first callable keeps its own clock in lineSeconds, from which x_lines is worked out
    // after the run. The second is the effect's frame.
    Tavrin::Bench::RunBeside(
        state, image.size() * sizeof(float),
        [&] { lineSeconds += SecondsOf([&] { TraceFlatLines(screen, kTraceWidth, kTraceHeight, lines); }); },
        [&] {
            // The notification goes out before the tracer is fetched and before any row thread
            // starts, and it is inside the measured body so that the preparation counts towards
            // the frame.
            BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &rc);
            const KvScreenTracer* tracer = effect->Tracer();
            // Rows are dealt out in turn: with 4 threads, the one starting at 1 takes rows 1, 5, 9
            // and so on. No two threads write the same pixel, so the image needs no lock, and
            // dense and sparse areas are spread among them.
            auto rows = [&](int first) {
                for (int y = first; y < kTraceHeight; y += threads)
                    for (int x = 0; x < kTraceWidth; ++x) {
                        float* colour = &image[(static_cast<size_t>(y) * kTraceWidth + x) * 3];
                        float transparency[3] = {1.0f, 1.0f, 1.0f};
                        // The image is kept between runs, so each pixel is set back to black
                        // before it is shaded.
                        colour[0] = colour[1] = colour[2] = 0.0f;
                        // The half-pixel offset puts the sample at the pixel's centre.
                        tracer->ShadePixel(x + 0.5f, y + 0.5f, nullptr, colour, transparency, -1e30f, 0.0f);
                    }
            };
            std::vector<std::thread> pool;
            // The calling thread does the first share itself, so one thread starts none and four
            // start three. All are joined before the lambda returns, because they use its locals
            // by reference.
            for (int i = 1; i < threads; ++i)
                pool.emplace_back(rows, i);
            rows(0);
            for (std::thread& t : pool)
                t.join();
            benchmark::DoNotOptimize(image.data());
        });
    // Guards the division when no iteration ran. With op_ms at 500 and 0.4 s of lines over 2
    // iterations, the baseline is 200 ms and x_lines is 2.5.
    if (state.iterations() > 0)
        state.counters["x_lines"] = state.counters["op_ms"] / (1e3 * lineSeconds / static_cast<double>(state.iterations()));
    // Ends what RenderBegin started, while the effect and the scene's hair still exist.
    effect->RenderEnd(0);
    effect->DeleteThis();
    core->ResetScene();
}
BENCHMARK(FastRayTraceFrame)
    ->ArgsProduct({{100000, 1000000}, {1, 2, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// 100k strands of 10 points in light space, 30 to 60 units before the light, over its view.
std::vector<KvDeepShadowSegment> DeepShadowBenchSegments()
{
    std::vector<KvDeepShadowSegment> segments;
    segments.reserve(100000 * (kTracePoints - 1));
    // The fixed seed gives the same strands in every run, so results can be compared.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> across(-20.0f, 20.0f), depth(-60.0f, -30.0f);
    for (int s = 0; s < 100000; ++s) {
        // Only the root is drawn from these ranges. Nine segments of 0.5 in z bring the tip 4.5
        // nearer the light, so a root at -30 ends at -25.5 and z never reaches zero in the
        // projection.
        Point3 p(across(random), across(random), depth(random));
        for (int k = 1; k < kTracePoints; ++k) {
            const Point3 q = p + Point3(0.3f, 0.2f * std::sin(0.5f * k), 0.5f);
            segments.push_back({p, q, 0.02f});
            p = q;
        }
    }
    return segments;
}

void DeepShadowBuildAndLookups(benchmark::State& state)
{
    constexpr int kSize = 512;
    const std::vector<KvDeepShadowSegment> segments = DeepShadowBenchSegments();
    // About -468.6. Points before the light have negative z, so the signs cancel: x = 10 at z =
    // -40 lands at 117.2 + 256 = 373.2. The y axis uses the opposite sign and is flipped.
    const float scale = kSize * 0.5f * (-1.0f / std::tan(0.5f));
    std::vector<float> lookups(3000000);
    std::mt19937 random(4);
    // Positions stop just short of 512 to stay within the last pixel, and the depths reach beyond
    // the hair on both sides. Three floats make one lookup.
    std::uniform_real_distribution<float> at(0.0f, static_cast<float>(kSize) - 0.01f), z(-70.0f, -20.0f);
    for (size_t i = 0; i < lookups.size(); i += 3) {
        lookups[i] = at(random);
        lookups[i + 1] = at(random);
        lookups[i + 2] = z(random);
    }
    std::vector<float> depthBuffer(static_cast<size_t>(kSize) * kSize), transmittance(depthBuffer.size());
    double plainSeconds = 0.0;
    KvDeepShadowMap map;
    Tavrin::Bench::RunBeside(
        state, depthBuffer.size() * sizeof(float) * 2,
        [&] {
            plainSeconds += SecondsOf([&] {
                // Both buffers outlive the run, so each pass starts again from a far depth and
                // full transmittance.
                std::fill(depthBuffer.begin(), depthBuffer.end(), 9999999.0f);
                std::fill(transmittance.begin(), transmittance.end(), 1.0f);
                KavrLineDraw draw(depthBuffer.data(), kSize, kSize, transmittance.data());
                for (const KvDeepShadowSegment& s : segments) {
                    const Point2 a(scale * s.p0.x / s.p0.z + kSize * 0.5f, -scale * s.p0.y / s.p0.z + kSize * 0.5f);
                    const Point2 b(scale * s.p1.x / s.p1.z + kSize * 0.5f, -scale * s.p1.y / s.p1.z + kSize * 0.5f);
                    // Widths are projected like positions: radius 0.02 at z = -40 gives about 0.23
                    // pixel. Negating z makes the depth positive and growing away from the light.
                    draw.DrawLine(a, b, Color(1, 1, 1), Color(1, 1, 1), std::abs(scale * s.radius / s.p0.z),
                                  std::abs(scale * s.radius / s.p1.z), -s.p0.z, -s.p1.z);
                }
                benchmark::DoNotOptimize(transmittance.data());
            });
        },
        [&] {
            // The map is reused, so each run allocates, draws, finishes and only then samples. The
            // scales match the plain pass, so both project the segments alike.
            map.Allocate(kSize, 0.1f);
            map.DrawSegments(segments, scale, -scale, 1.0f);
            map.Finish();
            // Summing the results keeps the compiler from dropping the lookups.
            float sum = 0.0f;
            for (size_t i = 0; i < lookups.size(); i += 3)
                sum += map.Sample(lookups[i], lookups[i + 1], lookups[i + 2], 2, 2.0f, nullptr);
            benchmark::DoNotOptimize(sum);
        });
    if (state.iterations() > 0)
        state.counters["x_transmittance"] =
            state.counters["op_ms"] / (1e3 * plainSeconds / static_cast<double>(state.iterations()));
    // Read after the runs, so it describes the last map built.
    state.counters["vertex_floats"] = static_cast<double>(map.VertexFloatCount());
}
BENCHMARK(DeepShadowBuildAndLookups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace raytracefast_bench

#pragma once
// The render benchmarks' scene: strands of ten points standing on a 160 x 90 square, leaning a
// little so that they cross, seen at 1920 x 1080 from above the square's front.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "nativetools/parallel.h"
#include "platform/max/render/renderer.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/render/lights.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"

namespace render_bench {

constexpr int kFrameWidth = 1920, kFrameHeight = 1080, kStrandPoints = 10;

inline std::vector<Tavrin::Geometry::Vector3> SquareStrandPoints(int strands)
{
    std::vector<Tavrin::Geometry::Vector3> points(static_cast<size_t>(strands) * kStrandPoints);
    const int columns = static_cast<int>(std::sqrt(static_cast<double>(strands) * 16.0 / 9.0)) + 1;
    for (int s = 0; s < strands; ++s) {
        const float x = -80.0f + 160.0f * static_cast<float>(s % columns) / columns;
        const float y = -45.0f + 90.0f * static_cast<float>(s / columns) * columns / strands;
        const float lean = 0.3f * std::sin(0.37f * static_cast<float>(s));
        for (int p = 0; p < kStrandPoints; ++p)
            points[static_cast<size_t>(s) * kStrandPoints + p] = Tavrin::Geometry::Vector3(x + lean * p, y, 1.0f * p);
    }
    return points;
}

inline void FillSquareHair(Tavrin::Plugins::Autodesk::Max::Kavrilon::Hair& hair,
                           const std::vector<Tavrin::Geometry::Vector3>& points, int strands)
{
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(strands);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology(static_cast<size_t>(strands));
    for (int s = 0; s < strands; ++s)
        topology[static_cast<size_t>(s)] = {s * kStrandPoints, kStrandPoints};
    hair.SetStrandTopologies(0, strands, topology.data());
    hair.SetVertexCount(strands * kStrandPoints);
    hair.SetVertices(0, strands * kStrandPoints, points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
}

// The square's strands as a hair node, its own default rendering settings off.
inline INode* SquareHairNode(Interface& core, const std::vector<Tavrin::Geometry::Vector3>& points, int strands)
{
    auto* hair = new Tavrin::Plugins::Autodesk::Max::Kavrilon::HairObject();
    FillSquareHair(*hair->GetHair(false), points, strands);
    hair->defaultRenderingProperties.SetEnabled(false);
    return core.CreateObjectNode(hair, "Hair");
}

// A spot above the square's front right, aimed at its centre.
inline GenLight* AddSquareSpot(Interface& core)
{
    auto* spot = new GenLight(SPOT_LGT);
    spot->SetHotspot(70.0f);
    spot->SetFallsize(80.0f);
    const Point3 from(100.0f, -150.0f, 200.0f);
    const Point3 back = Normalize(from);
    const Point3 right = Normalize(Point3(0.0f, 0.0f, 1.0f) ^ back);
    core.CreateObjectNode(spot, "Key")->SetNodeTM(0, Matrix3(right, back ^ right, back, from));
    return spot;
}

// From above the square's front, looking at its middle.
inline RenderCamera SquareCamera(int width = kFrameWidth, int height = kFrameHeight)
{
    RenderCamera camera;
    const Point3 eye(0.0f, -150.0f, 90.0f), target(0.0f, 0.0f, 0.0f);
    const Point3 back = Normalize(eye - target);
    const Point3 right = Normalize(Point3(0.0f, 0.0f, 1.0f) ^ back);
    camera.cameraTM = Matrix3(right, back ^ right, back, eye);
    camera.fov = 1.0f;
    camera.width = width;
    camera.height = height;
    return camera;
}

// The parallel loop held to the benchmark's thread count while it runs (0: all).
class ThreadLimit {
public:
    explicit ThreadLimit(benchmark::State& state, int64_t threads)
    {
        Tavrin::LimitParallelThreads(static_cast<unsigned>(std::max<int64_t>(threads, 0)));
        state.counters["threads"] =
            threads > 0 ? static_cast<double>(threads) : static_cast<double>(std::max(1u, std::thread::hardware_concurrency()));
    }
    ~ThreadLimit() { Tavrin::LimitParallelThreads(0); }
    ThreadLimit(const ThreadLimit&) = delete;
    ThreadLimit& operator=(const ThreadLimit&) = delete;
};

}  // namespace render_bench

// The hair segment tree and its ray tracer without a render: hits of camera and shadow rays on
// hand-placed strands, the coverage estimate, and a random groom against every segment tested
// one by one, traced from many threads through one lazily split tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "plugins/autodesk/max/commonimplementation.h"
#include "plugins/autodesk/max/legacy/kvraytrace.h"
#include "plugins/autodesk/max/tests/hairrendertesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace {

using strandobjects_testing::FillStraight;
using strandobjects_testing::HairOf;
using strandobjects_testing::PluginSession;
using TraceHair = Tavrin::Plugins::Autodesk::Max::Kavrilon::HairObject;
using TraceContext = Tavrin::Plugins::Autodesk::Max::ShadeContext;
using Tavrin::Geometry::Vector3;

// One upright strand of two points at world x = 0, y = 0 from z = 0 to 10: 50 units before the
// front camera, a unit 10 pixels.
Vector3 TraceUpright(int, int point) { return Vector3(0.0f, 0.0f, 10.0f * static_cast<float>(point)); }

// Forty wavy strands of ten points in the box from (0, 0, 0) to (10, 10, 10).
float TraceHash(int a, int b) { return static_cast<float>((a * 73856093u ^ b * 19349663u) % 10007u) / 10007.0f; }
Vector3 TraceWavy(int strand, int point)
{
    const float x = 10.0f * TraceHash(strand, 1), y = 10.0f * TraceHash(strand, 2);
    const float p = static_cast<float>(point);
    return Vector3(x + 0.6f * std::sin(0.8f * p + strand), y + 0.6f * std::cos(0.5f * p + 2.0f * strand), 1.1f * p);
}

TraceHair* TraceHairOf(PluginSession& session, int strands, int points, Vector3 (*at)(int, int))
{
    TraceHair* object = session.NewHair();
    if (strands > 0)
        FillStraight(*HairOf(object), strands, points, at);
    object->defaultRenderingProperties.SetEnabled(false);
    return object;
}

std::unique_ptr<KvRayTraceEx> TracerOver(TraceHair* object, float radius)
{
    auto tracer = std::make_unique<KvRayTraceEx>();
    tracer->hair = object;
    tracer->defaultRadius = radius;
    tracer->Init();
    return tracer;
}

TEST(KvRayTrace, ATwoPointStrandIsOneSegmentInOneLeafHitAtMostOnce)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    TraceHair* object = TraceHairOf(session, 1, 2, TraceUpright);
    // Radius 0.1 at 50 units: one pixel.
    auto tracer = TracerOver(object, 0.1f);
    EXPECT_EQ(tracer->vertices.Count(), 2);
    ASSERT_EQ(tracer->segFirstVertex.Count(), 1);
    int nodes = 0, split = 0;
    tracer->CountNodes(nodes, split);
    EXPECT_EQ(nodes, 1);
    EXPECT_TRUE(tracer->root->isLeaf);

    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    TraceContext sc;
    sc.globContext = &rc;
    struct Case {
        float x;       // where the ray crosses the hair's depth, camera x
        bool hit;
        float opacity;
    };
    const Case cases[] = {
        {0.0f, true, 1.0f},   // through the axis
        {0.1f, true, 0.5f},   // at the radius: half the pixel
        {-0.1f, true, 0.5f},
        {0.15f, false, 0.0f},  // outside the segment's box, which grows by the radius only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Tab<KvTraceHit> hits;
        const bool found = tracer->TraceRay(sc, Point3(0, 0, 0), Point3(2.0f * c.x, 10.0f, -100.0f), 0.0f, 0.0f, hits);
        EXPECT_EQ(found, c.hit);
        ASSERT_EQ(hits.Count(), c.hit ? 1 : 0);
        if (c.hit) {
            EXPECT_NEAR(hits[0].opacity, c.opacity, 2e-3f);
            EXPECT_EQ(hits[0].vertex, 0u);
            EXPECT_EQ(hits[0].tracer, tracer.get());
            EXPECT_NEAR(hits[0].along, 0.5f, 1e-4f);
            EXPECT_NEAR(hits[0].distance, Length(Point3(c.x, 5.0f, -50.0f)), 1e-2f);
        }
    }
    tracer.reset();
    object->DeleteThis();
}

TEST(KvRayTrace, CoverageAtTheRadiusTheAxisAndTheReach)
{
    struct Case {
        float Y, Z, coverage;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 0.5f},      // the radius reached
        {1.0f, 0.0f, 1.0f},      // the axis crossed
        {0.5f, 0.0f, 0.4268f},   // a hair half a pixel across, through its axis
        {3.0f, 0.0f, 1.0f},      // never above one
        {1.0f, 1.7071f, 0.0f},   // the half diagonal's end
        {1.0f, 1.75f, -1.0f},    // out of reach
        {0.0f, 0.5f, 0.0f},      // no width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Y);
        SCOPED_TRACE(c.Z);
        EXPECT_NEAR(KvHairCoverage(c.Y, c.Z), c.coverage, 1e-4f);
    }
}

TEST(KvRayTrace, ShadowRaysStopShortOfTheirPointAndCountAStrandOnce)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    TraceHair* object = TraceHairOf(session, 1, 2, TraceUpright);
    // Radius 0.01: a tenth of a pixel.
    auto tracer = TracerOver(object, 0.01f);
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    TraceContext sc;
    sc.globContext = &rc;
    struct Case {
        float past;  // how far past the hair the ray ends
        float transmittance;
    };
    // Through the axis of a hair a tenth of a pixel across: (1 / sqrt 2 + 0.1) / sqrt 2 * 0.1.
    const float through = 1.0f - (0.70710678f + 0.1f) * 0.70710678f * 0.1f;
    const Case cases[] = {{1.0f, 1.0f}, {1.5f, 1.0f}, {3.0f, through}, {20.0f, through}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.past);
        float t = 1.0f;
        const bool hit = tracer->TraceShadowRay(sc, Point3(0.0f, 5.0f, 0.0f), Point3(0.0f, 5.0f, -50.0f - c.past), &t);
        EXPECT_EQ(hit, c.transmittance < 1.0f);
        EXPECT_NEAR(t, c.transmittance, 1e-3f);
    }

    // Hits of neighbouring segments of one strand count once, with the greater opacity of the
    // first two; the table may come in any order.
    struct Attenuation {
        std::vector<uint32_t> vertices;
        std::vector<float> opacities;
        float transmittance;
    };
    const Attenuation rows[] = {
        {{5, 6, 7}, {0.2f, 0.5f, 0.9f}, 0.5f},
        {{7, 5, 6}, {0.9f, 0.2f, 0.5f}, 0.5f},
        {{5, 7}, {0.2f, 0.5f}, 0.8f * 0.5f},
        {{5, 6, 20}, {0.5f, 0.2f, 0.5f}, 0.5f * 0.5f},
        {{3}, {0.25f}, 0.75f},
        {{}, {}, 1.0f},
    };
    for (const Attenuation& row : rows) {
        Tab<KvTraceHit> hits;
        for (size_t i = 0; i < row.vertices.size(); ++i) {
            KvTraceHit hit;
            hit.vertex = row.vertices[i];
            hit.opacity = row.opacities[i];
            hits.Append(1, &hit);
        }
        float t = 1.0f;
        KvAttenuateByHits(hits, &t);
        EXPECT_NEAR(t, row.transmittance, 1e-6f) << row.vertices.size();
    }
    tracer.reset();
    object->DeleteThis();
}

TEST(KvRayTrace, AnEmptyObjectGivesAnEmptyRootThatNoRayHits)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    TraceHair* object = TraceHairOf(session, 0, 0, TraceUpright);
    auto tracer = TracerOver(object, 0.1f);
    ASSERT_NE(tracer->root, nullptr);
    EXPECT_EQ(tracer->root->segs.Count(), 0);
    EXPECT_TRUE(tracer->root->box.IsEmpty());
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    TraceContext sc;
    sc.globContext = &rc;
    Tab<KvTraceHit> hits;
    EXPECT_FALSE(tracer->TraceRay(sc, Point3(0, 0, 0), Point3(0, 0, -100), 0.0f, 0.0f, hits));
    EXPECT_EQ(hits.Count(), 0);
    float t = 1.0f;
    EXPECT_FALSE(tracer->TraceShadowRay(sc, Point3(0, 0, 0), Point3(0, 0, -100), &t));
    EXPECT_EQ(t, 1.0f);
    // A tracer without hair cannot be prepared.
    KvRayTraceEx bare;
    EXPECT_THROW(bare.Init(), std::logic_error);
    tracer.reset();
    object->DeleteThis();
}

// Every segment of the tracer tested against the ray on its own, in double precision and in
// segment order: the neighbour rule, the segment's box, the closest points of the ray's part and
// the segment, the coverage. The node's box plays no part.
struct BruteHit {
    uint32_t vertex;
    double opacity, Z, Y;
};

std::vector<BruteHit> BruteForce(const KvRayTraceBase& tracer, const RenderGlobalContext& rc, const Point3& w0, const Point3& w1,
                                 bool neighbourRule)
{
    std::vector<BruteHit> found;
    const Point3 d = Normalize(w1 - w0);
    const KvTraceRay ray = KvTraceRay::Make(w0, d);
    const double len = std::min<double>(Length(w1 - w0), 100000.0), reach = std::min(len, 10000.0);
    const double A[3] = {w0.x, w0.y, w0.z}, U[3] = {d.x * reach, d.y * reach, d.z * reach};
    const auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    bool haveLast = false;
    uint32_t last = 0;
    for (int s = 0; s < tracer.segFirstVertex.Count(); ++s) {
        const uint32_t e = tracer.segFirstVertex[s];
        if (neighbourRule && haveLast && (last > e ? last - e : e - last) <= 4)
            continue;
        if (!KvRayHitsBox(ray, tracer.segBoxes[s], 0.0f, static_cast<float>(len)))
            continue;
        const KvTraceVertex& a = tracer.vertices[e];
        const KvTraceVertex& b = tracer.vertices[e + 1];
        const double P[3] = {a.x, a.y, a.z}, V[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        const double W[3] = {A[0] - P[0], A[1] - P[1], A[2] - P[2]};
        // Minimise |W + sU - hV|^2 over the unit square: the inside solution, else the best edge.
        const double uu = dot(U, U), uv = dot(U, V), vv = dot(V, V), uw = dot(U, W), vw = dot(V, W);
        const auto dist = [&](double sp, double hp) {
            double q[3];
            for (int k = 0; k < 3; ++k)
                q[k] = W[k] + sp * U[k] - hp * V[k];
            return dot(q, q);
        };
        double bestS = 0, bestH = 0, best = 1e300;
        const auto consider = [&](double sp, double hp) {
            sp = std::clamp(sp, 0.0, 1.0), hp = std::clamp(hp, 0.0, 1.0);
            const double value = dist(sp, hp);
            if (value < best)
                best = value, bestS = sp, bestH = hp;
        };
        const double det = uu * vv - uv * uv;
        if (det > 1e-12)
            consider((uv * vw - vv * uw) / det, (uu * vw - uv * uw) / det);
        consider(0.0, vv > 0 ? vw / vv : 0.0);                  // s = 0
        consider(1.0, vv > 0 ? (vw + uv) / vv : 0.0);           // s = 1
        consider(uu > 0 ? -uw / uu : 0.0, 0.0);                 // h = 0
        consider(uu > 0 ? (uv - uw) / uu : 0.0, 1.0);           // h = 1
        (void)bestS;
        const double h = bestH;
        const Point3 axisPoint(float(P[0] + V[0] * h), float(P[1] + V[1] * h), float(P[2] + V[2] * h));
        const Point3 q = axisPoint * rc.worldToCam;
        const double z = q.z != 0.0f ? q.z : 1e-6;
        const double r = (1 - h) * a.radius + h * b.radius;
        const double Y = std::fabs(rc.yscale * r / z), Z = std::fabs(rc.yscale * std::sqrt(best) / z);
        const double half = std::sqrt(0.5);
        if (half + Y < Z)
            continue;
        const double opacity = std::min(1.0, (half - std::min(half, std::max(Z - Y, -half))) * half * Y);
        found.push_back({e, opacity, Z, Y});
        last = e;
        haveLast = true;
    }
    return found;
}

struct TracedRay {
    Point3 p0, p1;
};

std::vector<TracedRay> RandomCameraRays(int count)
{
    std::mt19937 random(72);
    std::uniform_real_distribution<float> across(-1.0f, 11.0f);
    std::vector<TracedRay> rays;
    for (int i = 0; i < count; ++i) {
        // Through a point of the groom's box (camera x, y from world x, z; depth 50 to 60).
        const Point3 through(across(random), across(random), -55.0f);
        rays.push_back({Point3(0, 0, 0), through * (100.0f / 55.0f)});
    }
    return rays;
}

// What the tracer found for the ray against every segment tested alone. Each hit is a segment's
// hit with its opacity. In one leaf the hits are those of the segments in order under the same
// neighbour rule; in a deep tree a segment's hit is found in the leaf holding its closest axis
// point, so the rule starts afresh per leaf, and a ray that meets the hair only on the far side
// of a split plane is left out: what is missed is counted.
struct TraceComparison {
    int hits = 0, compared = 0, expected = 0, missed = 0;
};

void CompareWithEverySegment(const KvRayTraceEx& tracer, const RenderGlobalContext& rc, const TracedRay& ray,
                             const Tab<KvTraceHit>& hits, bool oneLeaf, TraceComparison& tally)
{
    const Point3 w0 = ray.p0 * rc.camToWorld, w1 = ray.p1 * rc.camToWorld;
    const std::vector<BruteHit> all = BruteForce(tracer, rc, w0, w1, false);
    for (const KvTraceHit& hit : hits) {
        const auto same = std::find_if(all.begin(), all.end(), [&](const BruteHit& b) { return b.vertex == hit.vertex; });
        ASSERT_NE(same, all.end()) << "a hit of vertex " << hit.vertex << " that no segment gives";
        EXPECT_NEAR(hit.opacity, same->opacity, 2e-3) << hit.vertex;
        ++tally.compared;
    }
    tally.hits += hits.Count();
    const std::vector<BruteHit> ruled = BruteForce(tracer, rc, w0, w1, true);
    for (const BruteHit& b : oneLeaf ? ruled : all) {
        // At the edge of reach double and float may disagree.
        if (std::sqrt(0.5) + b.Y - b.Z < 1e-3)
            continue;
        ++tally.expected;
        const bool kept = std::any_of(hits.begin(), hits.end(), [&](const KvTraceHit& hit) {
            return oneLeaf ? hit.vertex == b.vertex : (hit.vertex > b.vertex ? hit.vertex - b.vertex : b.vertex - hit.vertex) <= 4;
        });
        tally.missed += kept ? 0 : 1;
        if (oneLeaf) {
            EXPECT_TRUE(kept) << "segment of vertex " << b.vertex << " hit with " << b.opacity << " is missing";
        }
    }
}

TEST(KvRayTrace, TheTreeFindsWhatEverySegmentTestedAloneGives)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    TraceHair* object = TraceHairOf(session, 40, 10, TraceWavy);
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    TraceContext sc;
    sc.globContext = &rc;
    const std::vector<TracedRay> rays = RandomCameraRays(2000);
    struct Settings {
        int leafSegs;
        float leafSize;
    };
    // One leaf (every segment in order, as a test of every segment does), then deep trees.
    for (const Settings& settings : {Settings{100000, 20.0f}, Settings{2, 0.001f}, Settings{10, 20.0f}}) {
        SCOPED_TRACE(settings.leafSegs);
        auto tracer = std::make_unique<KvRayTraceEx>();
        tracer->hair = object;
        tracer->defaultRadius = 0.05f;
        tracer->leafSegs = settings.leafSegs;
        tracer->leafSize = settings.leafSize;
        tracer->Init();
        const bool oneLeaf = settings.leafSegs == 100000;
        TraceComparison tally;
        int rayHits = 0;
        for (const TracedRay& ray : rays) {
            Tab<KvTraceHit> hits;
            const bool found = tracer->TraceRay(sc, ray.p0, ray.p1, 0.0f, 0.0f, hits);
            EXPECT_EQ(found, hits.Count() > 0);
            rayHits += found ? 1 : 0;
            CompareWithEverySegment(*tracer, rc, ray, hits, oneLeaf, tally);
        }
        // The groom is dense enough that many rays meet hair.
        EXPECT_GT(rayHits, 200);
        EXPECT_GT(tally.compared, 200);
        EXPECT_EQ(tally.compared, tally.hits);
        // Leaves of a few radii lose more at their planes than the usual sizes do.
        EXPECT_LE(tally.missed * 100, tally.expected * (settings.leafSegs == 2 ? 25 : 1))
            << tally.missed << " of " << tally.expected << " missed";
        std::printf("leafSegs %d: %d of %d hits of segments tested alone missed\n", settings.leafSegs, tally.missed, tally.expected);
        int nodes = 0, split = 0;
        tracer->CountNodes(nodes, split);
        if (oneLeaf) {
            EXPECT_EQ(nodes, 1);
            EXPECT_EQ(tally.missed, 0);
        } else {
            EXPECT_GT(split, 4);
        }
    }
    object->DeleteThis();
}

TEST(KvRayTrace, ManyThreadsThroughOneFreshTreeFindWhatOneThreadFinds)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    TraceHair* object = TraceHairOf(session, 40, 10, TraceWavy);
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    const std::vector<TracedRay> rays = RandomCameraRays(1500);
    // Camera hits and shadow transmittances of every ray, and the shape of the tree afterwards.
    struct Outcome {
        std::vector<std::vector<uint32_t>> vertices;
        std::vector<std::vector<float>> opacities;
        std::vector<float> shadows;
    };
    const auto trace = [&](KvRayTraceEx& tracer, size_t first, size_t step, Outcome& out) {
        TraceContext sc;
        sc.globContext = &rc;
        out.vertices.assign(rays.size(), {});
        out.opacities.assign(rays.size(), {});
        out.shadows.assign(rays.size(), 1.0f);
        for (size_t k = 0; k < rays.size(); ++k) {
            const size_t i = (first + k * step) % rays.size();
            Tab<KvTraceHit> hits;
            tracer.TraceRay(sc, rays[i].p0, rays[i].p1, 0.0f, 0.0f, hits);
            for (const KvTraceHit& hit : hits) {
                out.vertices[i].push_back(hit.vertex);
                out.opacities[i].push_back(hit.opacity);
            }
            tracer.TraceShadowRay(sc, rays[i].p0, rays[i].p1, &out.shadows[i]);
        }
    };
    const auto fresh = [&] {
        auto tracer = std::make_unique<KvRayTraceEx>();
        tracer->hair = object;
        tracer->defaultRadius = 0.05f;
        tracer->leafSegs = 3;
        tracer->leafSize = 0.01f;
        tracer->Init();
        return tracer;
    };
    auto alone = fresh();
    Outcome expected;
    trace(*alone, 0, 1, expected);
    int nodes = 0, split = 0;
    alone->CountNodes(nodes, split);
    ASSERT_GT(split, 10);

    auto shared = fresh();
    const int threads = 8;
    std::vector<Outcome> outcomes(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        // Each thread in its own order, so that they meet unsplit nodes at different times.
        workers.emplace_back([&, t] { trace(*shared, static_cast<size_t>(t) * 37, t % 2 == 0 ? 1 : rays.size() - 1, outcomes[t]); });
    for (std::thread& worker : workers)
        worker.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(outcomes[t].vertices, expected.vertices) << t;
        EXPECT_EQ(outcomes[t].opacities, expected.opacities) << t;
        EXPECT_EQ(outcomes[t].shadows, expected.shadows) << t;
    }
    int sharedNodes = 0, sharedSplit = 0;
    shared->CountNodes(sharedNodes, sharedSplit);
    EXPECT_EQ(sharedNodes, nodes);
    EXPECT_EQ(sharedSplit, split);
    alone.reset();
    shared.reset();
    object->DeleteThis();
}

}  // namespace

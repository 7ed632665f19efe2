// Threads trace camera rays through one segment tree whose nodes all split lazily, each thread in
// its own order, while the others split the nodes it reaches. Built with ThreadSanitizer by
// scripts/tsan-segment-tree: a race on a node's split is reported and fails the run; the hits of
// every thread must also equal those of one thread through a tree of its own.

#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "plugins/autodesk/max/legacy/kvsegtree.h"

namespace {

// Sixty wavy strands of twelve points in a 10-unit box, 55 units before a camera at the origin.
void FillTree(KvSegmentTree& tree)
{
    tree.leafSegs = 3;
    tree.leafSize = 0.01f;
    Box3 bounds;
    for (int s = 0; s < 60; ++s) {
        const float x = static_cast<float>((s * 37) % 60) / 6.0f, y = static_cast<float>((s * 11) % 60) / 6.0f;
        for (int k = 0; k < 12; ++k) {
            const Point3 p(x + 0.5f * std::sin(0.9f * k + s), y + 0.5f * std::cos(0.4f * k + s), -50.0f - k);
            const KvTraceVertex v{p.x, p.y, p.z, 0.05f};
            tree.vertices.Append(1, &v);
            if (k == 0)
                continue;
            const uint32_t first = static_cast<uint32_t>(tree.vertices.Count() - 2);
            const KvTraceVertex& a = tree.vertices[first];
            Box3 box;
            box += a.P();
            box += p;
            box = Box3(box.pmin - Point3(0.05f, 0.05f, 0.05f), box.pmax + Point3(0.05f, 0.05f, 0.05f));
            tree.segFirstVertex.Append(1, &first);
            tree.segBoxes.Append(1, &box);
            bounds += box;
        }
    }
    tree.BuildRoot(bounds, nullptr);
}

std::vector<std::vector<uint32_t>> TraceAll(KvSegmentTree& tree, size_t first, size_t step)
{
    KvTraceProjection projection;  // camera space is world space here
    projection.yscale = 500.0f;
    const size_t rays = 4000;
    std::vector<std::vector<uint32_t>> found(rays);
    for (size_t k = 0; k < rays; ++k) {
        const size_t i = (first + k * step) % rays;
        const Point3 through(-1.0f + 12.0f * static_cast<float>(i % 63) / 63.0f, -1.0f + 12.0f * static_cast<float>(i / 63) / 63.0f, -55.0f);
        Tab<KvTraceHit> hits;
        tree.Trace(KvTraceRay::Make(Point3(0, 0, 0), Normalize(through)), 100.0f, projection, hits);
        for (const KvTraceHit& hit : hits)
            found[i].push_back(hit.vertex);
    }
    return found;
}

}  // namespace

int main()
{
    KvSegmentTree alone;
    FillTree(alone);
    const auto expected = TraceAll(alone, 0, 1);
    KvSegmentTree shared;
    FillTree(shared);
    const int threads = 8;
    std::vector<std::vector<std::vector<uint32_t>>> outcomes(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] { outcomes[t] = TraceAll(shared, static_cast<size_t>(t) * 501, t % 2 == 0 ? 1 : 3999); });
    for (std::thread& worker : workers)
        worker.join();
    int differing = 0;
    for (const auto& outcome : outcomes)
        differing += outcome == expected ? 0 : 1;
    int nodes = 0, split = 0, sharedNodes = 0, sharedSplit = 0;
    alone.CountNodes(nodes, split);
    shared.CountNodes(sharedNodes, sharedSplit);
    std::printf("segment tree: %d nodes, %d split; %d of %d threads differ\n", sharedNodes, sharedSplit, differing, threads);
    return differing == 0 && nodes == sharedNodes && split == sharedSplit && split > 10 ? 0 : 1;
}

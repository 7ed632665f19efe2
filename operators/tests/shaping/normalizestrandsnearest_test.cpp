/*
 * Checks a search that finds, for every point, its k nearest points within a squared radius,
 * against a plain k-d tree used as the reference. Each case is answered by the tree once and by
 * the search twice, with parallel and with serial loops, and indices and distances must match to
 * the last bit. For evenly spread random points it also checks that the search rarely falls back
 * on its own tree.
 */
#include "operators/shaping/normalizestrandsnearest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "geometry/native/pointcloudtree.h"
#include "nativetools/parallel.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::ParallelSwitch;

struct NearestAnswer {
    std::vector<uint32_t> indices;
    std::vector<float> distances;
};

std::vector<NearestAnswer> AnswersOf(NearestStrandSearch& search, size_t count)
{
    // Both vectors get their full size before Run, and each call writes only to slot t, so calls
    // from several threads need no lock as long as each point is reported once. The counter
    // catches points that are skipped or reported twice.
    std::vector<NearestAnswer> answers(count);
    std::vector<int> calls(count, 0);
    search.Run([&](uint32_t t, const uint32_t* indices, const float* distances, size_t found) {
        answers[t].indices.assign(indices, indices + found);
        answers[t].distances.assign(distances, distances + found);
        ++calls[t];
    });
    for (size_t t = 0; t < count; ++t)
        EXPECT_EQ(calls[t], 1) << "point " << t;
    return answers;
}

// What the k-d tree alone answers: its k nearest, cut at the radius.
std::vector<NearestAnswer> TreeAnswers(const std::vector<Vector3>& points, int32_t k, float squaredRadius)
{
    const Geometry::PointCloudAdaptor cloud{&points};
    Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    std::vector<NearestAnswer> answers(points.size());
    std::vector<uint32_t> indices(static_cast<size_t>(k));
    std::vector<float> distances(static_cast<size_t>(k));
    for (size_t t = 0; t < points.size(); ++t) {
        const size_t found = tree.knnSearch(points[t].data(), static_cast<size_t>(k), indices.data(), distances.data());
        size_t count = 0;
        // Distances come in ascending order, so the first one outside the radius ends the answer.
        // The comparison is strict: with radius zero even the point itself, at distance 0, is left
        // out, and a NaN radius makes it false at once, giving empty answers.
        while (count < found && distances[count] < squaredRadius)
            ++count;
        answers[t].indices.assign(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(count));
        answers[t].distances.assign(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return answers;
}

// Advances the caller's state and returns its upper 24 bits, few enough for a float to hold
// exactly, so that Uniform stays below 1.
uint32_t NextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

float Uniform(uint32_t& state) { return static_cast<float>(NextRandom(state)) / 16777216.0f; }

std::vector<Vector3> RandomBox(int32_t count, Vector3 size, uint32_t seed)
{
    std::vector<Vector3> points;
    for (int32_t i = 0; i < count; ++i)
        points.emplace_back(size[0] * Uniform(seed), size[1] * Uniform(seed), size[2] * Uniform(seed));
    return points;
}

std::vector<Vector3> Lattice(int32_t side, float spacing)
{
    std::vector<Vector3> points;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x)
            points.emplace_back(spacing * static_cast<float>(x), spacing * static_cast<float>(y), 0.0f);
    return points;
}

// Every point gets the tree's answer, bit for bit and in the tree's order, whether the grid or the
// tree found it: sets with exact ties (lattices, repeated points) and near-ties at the k-th
// neighbour or at the radius, sparse outliers, and points the grid cannot place.
TEST(NearestStrandSearch, EveryAnswerIsTheTreesAnswer)
{
    std::vector<Vector3> clusters = RandomBox(1500, Vector3(1.0f, 1.0f, 0.05f), 7);
    for (const Vector3& p : RandomBox(1500, Vector3(0.01f, 0.01f, 0.01f), 8))
        clusters.push_back(p + Vector3(5.0f, 5.0f, 0.0f));
    clusters.emplace_back(400.0f, -300.0f, 20.0f);
    clusters.emplace_back(-900.0f, 0.0f, 0.0f);
    std::vector<Vector3> line;
    // The integer division puts three points at each of 200 places. With k = 7 an inner point gets
    // the 3 at its own place and must pick 4 of the 6 that tie at squared distance 0.0625, so the
    // order among ties matters.
    for (int32_t i = 0; i < 600; ++i)
        line.emplace_back(0.25f * static_cast<float>(i / 3), 0.0f, 0.0f);
    std::vector<Vector3> notANumber = RandomBox(300, Vector3(1.0f), 9);
    notANumber[17][1] = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::vector<Vector3> same(50, Vector3(1.0f, 2.0f, 3.0f));

    struct Case {
        const char* name;
        std::vector<Vector3> points;
        int32_t k;
        float squaredRadius;
        bool mostlyByGrid;
    };
    // On the first lattice an inner point has 1 + 4 + 4 + 4 + 8 = 21 points up to squared distance
    // 1.25, so k = 20 has to drop one of eight tied points. On the second, 2.00005 lies just
    // beyond the diagonal neighbours at 2.
    const std::vector<Case> cases = {
        {"random box, many within the radius", RandomBox(4000, Vector3(1.0f), 1), 20, 0.1f, true},
        {"random box, few within the radius", RandomBox(4000, Vector3(1.0f), 2), 20, 0.0004f, true},
        {"random box, one neighbour", RandomBox(2000, Vector3(1.0f), 3), 1, 1.0f, true},
        {"random sheet", RandomBox(5000, Vector3(3.0f, 2.0f, 0.001f), 4), 20, 4.0f, true},
        {"random box, endless radius", RandomBox(3000, Vector3(2.0f, 1.0f, 1.0f), 5), 12, infinity, true},
        {"dense and sparse clusters, outliers", clusters, 20, 0.5f, false},
        {"square lattice", Lattice(40, 0.5f), 20, 4.0f, false},
        {"square lattice, radius on a ring of neighbours", Lattice(30, 1.0f), 30, 2.00005f, false},
        {"points three at a time on a line", line, 7, 1.0f, false},
        {"one place", same, 10, 1.0f, false},
        {"as many neighbours as points", RandomBox(40, Vector3(1.0f), 6), 40, 10.0f, false},
        {"a point of no number", notANumber, 5, 0.2f, false},
        {"radius zero", RandomBox(100, Vector3(1.0f), 10), 5, 0.0f, false},
        {"radius of no number", RandomBox(100, Vector3(1.0f), 11), 5, std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        const std::vector<NearestAnswer> expected = TreeAnswers(c.points, c.k, c.squaredRadius);
        for (const bool parallel : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (parallel ? ", parallel" : ", serial"));
            const ParallelSwitch loops(parallel);
            NearestStrandSearch search(c.points, c.k, c.squaredRadius);
            const std::vector<NearestAnswer> answers = AnswersOf(search, c.points.size());
            int32_t differing = 0;
            for (size_t t = 0; t < c.points.size(); ++t) {
                // The sizes are compared before memcmp, so it never reads past the shorter list.
                const bool same = answers[t].indices == expected[t].indices &&
                                  answers[t].distances.size() == expected[t].distances.size() &&
                                  std::memcmp(answers[t].distances.data(), expected[t].distances.data(),
                                              expected[t].distances.size() * sizeof(float)) == 0;
                // Counts every mismatch but prints only the first three, so a broken case does not
                // flood the output.
                if (!same && ++differing <= 3)
                    ADD_FAILURE() << "point " << t << ": " << answers[t].indices.size() << " neighbours against "
                                  << expected[t].indices.size();
            }
            EXPECT_EQ(differing, 0);
            // Read after Run has finished. Fewer than one point in twenty may have needed the
            // tree, so for 4000 points the count must stay below 200.
            if (c.mostlyByGrid)
                EXPECT_LT(search.GetTreeAnswerCount(), c.points.size() / 20);
        }
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

/*
 * Tests both halves of ParticleStrandsGenerator: collecting paths of age to position from a
 * particle system, and turning such paths into hair. For the first half the callbacks of
 * FakeSystem script the particles and count the samples, so a test sees when collection stopped as
 * well as what it kept. For the second half MakeSource builds paths directly, they are put into
 * GetSources, and Update writes the strands into a Hair.
 */
#include <algorithm>
#include <climits>

#include <gtest/gtest.h>

#include "hair/hair.h"
#include "operators/generators/strandsfromparticles.h"
#include "plugins/tests/logcapture.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

// A scripted particle system: particle j is born at birth[j], dies at death[j] and moves with
// velocity[j] (optionally bending at half its life).
struct FakeSystem {
    // The vectors are indexed by particle and the callbacks do no bounds check, so death and
    // velocity must be as long as birth.
    std::vector<int32_t> birth, death;
    std::vector<Vector3> velocity;
    bool bend = false;
    int32_t now = 0;
    int32_t frames = 0;

    // The lambdas capture this, so the system must outlive the callbacks, and a copied system
    // needs callbacks of its own.
    ParticleCallbacks Callbacks()
    {
        ParticleCallbacks c;
        c.count = [this](const void*) { return static_cast<int32_t>(birth.size()); };
        c.setTime = [this](int32_t t) {
            now = t;
            ++frames;
        };
        // Birth and death are both inclusive: with birth 0 and death 400 the age is 400 at time
        // 400 and -1, for not alive, at 500.
        c.age = [this](const void*, int32_t t, int32_t j) {
            if (t < birth[static_cast<size_t>(j)] || t > death[static_cast<size_t>(j)])
                return -1;
            return t - birth[static_cast<size_t>(j)];
        };
        c.position = [this](const void*, int32_t t, int32_t j) {
            const float a = static_cast<float>(t - birth[static_cast<size_t>(j)]);
            Vector3 p = velocity[static_cast<size_t>(j)] * a;
            // Past age 500 z climbs by 0.01 per time unit, so age 1000 adds 5.
            if (bend && a > 500.0f)
                p.z() += (a - 500.0f) * 0.01f;
            return p;
        };
        return c;
    }
};

TEST(StrandsFromParticles, StraightPathsKeepTheirEndsOnly)
{
    FakeSystem system{{0, 0}, {1000, 400}, {Vector3(0.01f, 0.0f, 0.0f), Vector3(0.0f, 0.02f, 0.0f)}};
    std::vector<ParticlePath> paths;
    ParticleStrandsGenerator::CollectParticlePaths(&system, 100, system.Callbacks(), paths);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].size(), 2u);
    EXPECT_EQ(paths[0].begin()->first, 0);
    EXPECT_EQ(paths[0].rbegin()->first, 1000);
    EXPECT_EQ(paths[1].rbegin()->first, 400);  // it died
    // A bending path keeps its corner.
    system.bend = true;
    ParticleStrandsGenerator::CollectParticlePaths(&system, 100, system.Callbacks(), paths);
    EXPECT_GT(paths[0].size(), 2u);
}

TEST(StrandsFromParticles, CollectionEndsOnEmptyAndUnbornSystems)
{
    FakeSystem empty;
    std::vector<ParticlePath> paths;
    ParticleStrandsGenerator::CollectParticlePaths(&empty, 100, empty.Callbacks(), paths);
    EXPECT_EQ(empty.frames, 1);
    EXPECT_TRUE(paths.empty());
    // Reaching time 1000000 in steps of 100 would take 10000 steps; collection gives up after 100
    // samples without a living particle.
    FakeSystem unborn{{1000000}, {2000000}, {Vector3(1.0f)}};
    ParticleStrandsGenerator::CollectParticlePaths(&unborn, 100, unborn.Callbacks(), paths);
    EXPECT_EQ(unborn.frames, 100);
    EXPECT_TRUE(paths.empty());
}

TEST(StrandsFromParticles, SamplingStopsAtTheBoundOnlyForSystemsStillAlive)
{
    // No int32_t exceeds this, so the age callback never reports such a particle dead.
    constexpr int32_t kNever = INT32_MAX;
    struct Row {
        const char* name;
        std::vector<int32_t> death;
        ParticleSamplingBound bound;
        bool ended;
        int32_t frames;  // samples taken
    };
    // Times start at 0 and step by 100. When the last death is at 1000, 12 samples are taken, 0 to
    // 1100, because the one at 1100 shows that nothing is alive; a time bound of 1100 still admits
    // it. With a particle that lives on, a time bound of 1000 gives 11 samples, and 30 frames end
    // at time 2900.
    const Row rows[] = {
        {"ends before the time bound", {1000, 400}, {5000, 1000}, true, 12},
        {"ends exactly at the time bound", {1000, 400}, {1100, 1000}, true, 12},
        {"never dies: time bound", {kNever, 400}, {1000, 1000}, false, 11},
        {"never dies: frame bound", {kNever, kNever}, {kNever, 30}, false, 30},
        {"never dies: hard cap beyond a larger frame bound", {kNever, 400},
         {kNever, 10 * ParticleSamplingBound::kHardFrameCap}, false, ParticleSamplingBound::kHardFrameCap},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeSystem system{{0, 0}, row.death, {Vector3(0.01f, 0.0f, 0.0f), Vector3(0.0f, 0.02f, 0.0f)}, true};
        std::vector<ParticlePath> bounded;
        Tavrin::Testing::LogCapture captured;
        EXPECT_EQ(ParticleStrandsGenerator::CollectParticlePaths(&system, 100, system.Callbacks(), bounded, row.bound),
                  row.ended);
        EXPECT_EQ(system.frames, row.frames);
        const bool warned = std::any_of(captured.Entries().begin(), captured.Entries().end(),
                                        [](const auto& e) { return e.level == Log::Warning; });
        EXPECT_EQ(warned, !row.ended);
        if (row.ended) {
            // The same paths as without a bound.
            FakeSystem unbounded = system;
            std::vector<ParticlePath> all;
            EXPECT_TRUE(ParticleStrandsGenerator::CollectParticlePaths(&unbounded, 100, unbounded.Callbacks(), all));
            EXPECT_EQ(bounded, all);
        } else {
            ASSERT_FALSE(bounded.empty());
            // Both particles are born at 0, so their ages equal times and can be held against the
            // time bound.
            EXPECT_LE(bounded[0].rbegin()->first, row.bound.lastTime);
        }
    }
}

TEST(StrandsFromParticles, ResamplingBisectsTheAgeRange)
{
    ParticlePath path{{0, Vector3(0.0f)}, {10000, Vector3(10.0f, 0.0f, 0.0f)}};
    // The bisection halves the range first, so the ages are not evenly spaced.
    const struct {
        // For 6 points from 3 to 100 the ends are kept, then come 51, the halves 27 and 75, and
        // the one point left goes to 87, between 75 and 100. Midpoints are rounded down: (3 + 100)
        // / 2 gives 51.
        int32_t points, start, end;
        std::vector<int32_t> ages;
    } cases[] = {
        {10, 0, 10000, {0, 1250, 2500, 3750, 5000, 6250, 7500, 8750, 9375, 10000}},
        {6, 3, 100, {3, 27, 51, 75, 87, 100}},
        {5, 0, 7, {0, 1, 3, 5, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        const ParticlePath samples = ParticleStrandsGenerator::ResamplePath(path, c.points, c.start, c.end);
        std::vector<int32_t> ages;
        for (const auto& [age, p] : samples) {
            ages.push_back(age);
            EXPECT_NEAR(p.x(), static_cast<float>(age) / 1000.0f, 1e-4f);
        }
        EXPECT_EQ(ages, c.ages);
    }
    // The range 0 to 5 holds only six whole ages, so ten distinct samples are impossible. An empty
    // range gives no sample at all.
    EXPECT_LT(ParticleStrandsGenerator::ResamplePath(path, 10, 0, 5).size(), 10u);
    EXPECT_TRUE(ParticleStrandsGenerator::ResamplePath(path, 10, 5, 5).empty());
    // Extrapolated past the ends.
    EXPECT_NEAR(ParticleStrandsGenerator::GetPathPosition(path, 20000).x(), 20.0f, 1e-4f);
    EXPECT_NEAR(ParticleStrandsGenerator::GetPathPosition(path, -1000).x(), -1.0f, 1e-4f);
}

// Path i stands at x = i and runs from z = 0 to z = 10 over ages 0 to 10000, so the x of a strand
// tells which path it came from.
ParticleSource MakeSource(int32_t pathCount)
{
    ParticleSource source;
    for (int32_t i = 0; i < pathCount; ++i)
        source.paths.push_back({{0, Vector3(static_cast<float>(i), 0.0f, 0.0f)},
                                {10000, Vector3(static_cast<float>(i), 0.0f, 10.0f)}});
    return source;
}

TEST(StrandsFromParticles, HairCountIsAPercentageOfThePaths)
{
    struct Case {
        int32_t percent, paths, strands;
    };
    // The share is rounded down, 50% of 7 being 3.5 and giving 3, and is capped at the number of
    // paths, so 150% still gives 7.
    for (const Case& c : {Case{50, 7, 3}, Case{100, 7, 7}, Case{150, 7, 7}, Case{0, 7, 0}}) {
        ParticleStrandsGenerator generator;
        generator.GetSources()[0] = MakeSource(c.paths);
        generator.SetHairCount(c.percent);
        Hair hair;
        generator.Update(hair, Matrix34::Identity());
        EXPECT_EQ(hair.GetStrandCount(), c.strands) << c.percent;
        EXPECT_EQ(hair.GetVertexCount(), c.strands * 10) << c.percent;
        EXPECT_FALSE(generator.NeedsUpdate());
        std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
        if (!points.empty())
            hair.GetVertices(0, hair.GetVertexCount(), points.data(), IHair::CoordinateSpace::Strand);
        for (int32_t s = 0; s < c.strands; ++s) {
            // Vertices lie strand by strand, ten each, so strand 2 has 20 to 29. An x equal to s
            // shows that paths are taken from the front: 50% uses paths 0, 1 and 2.
            EXPECT_NEAR(points[static_cast<size_t>(s) * 10].z(), 0.0f, 1e-5f);
            EXPECT_NEAR(points[static_cast<size_t>(s) * 10 + 9].z(), 10.0f, 1e-5f);
            EXPECT_NEAR(points[static_cast<size_t>(s) * 10 + 9].x(), static_cast<float>(s), 1e-5f);
        }
    }
}

TEST(StrandsFromParticles, ShortPathsAndNarrowAgeRanges)
{
    ParticleStrandsGenerator generator;
    ParticleSource source = MakeSource(3);
    source.paths[1] = {{0, Vector3(0.0f)}};  // one sample: no strand, no slot
    generator.GetSources()[0] = source;
    Hair hair;
    generator.Update(hair, Matrix34::Identity());
    EXPECT_EQ(hair.GetStrandCount(), 2);
    EXPECT_EQ(generator.GetLastStrandCount(), 2);
    // An age range narrower than the point count cannot give ten samples: the hair is emptied.
    generator.SetEndTime(5);
    EXPECT_TRUE(generator.NeedsUpdate());
    generator.Update(hair, Matrix34::Identity());
    EXPECT_EQ(hair.GetStrandCount(), 0);
    EXPECT_EQ(hair.GetVertexCount(), 0);
    // No sources: the hair is cleared.
    ParticleStrandsGenerator none;
    Hair other;
    // The full range is restored and the hair filled first, so that the update without sources has
    // something to clear.
    generator.SetEndTime(10000);
    generator.Update(other, Matrix34::Identity());
    ASSERT_GT(other.GetStrandCount(), 0);
    none.Update(other, Matrix34::Identity());
    EXPECT_EQ(other.GetStrandCount(), 0);
}

TEST(StrandsFromParticles, TransformsMapSourcesIntoTheTarget)
{
    ParticleStrandsGenerator generator;
    ParticleSource source = MakeSource(1);
    // Points go through the source transform and then the inverse of the target's: the root (0, 0,
    // 0) becomes (5, 0, 0) and, with the target at z = 1, ends at (5, 0, -1). The tip at z = 10
    // ends at 9.
    source.sourceTransform = Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 0, 0});
    generator.GetSources()[0] = source;
    generator.SetPointsPerStrand(2);
    Hair hair;
    generator.Update(hair, Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}));
    Vector3 points[2];
    ASSERT_TRUE(hair.GetVertices(0, 2, points, IHair::CoordinateSpace::Strand));
    EXPECT_NEAR(points[0].x(), 5.0f, 1e-5f);
    EXPECT_NEAR(points[0].z(), -1.0f, 1e-5f);
    EXPECT_NEAR(points[1].z(), 9.0f, 1e-5f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

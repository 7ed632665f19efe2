/*
 * Checks a cache that records posed hairs as samples, saves them to and loads them from an Alembic
 * file, and plays them back onto another hair. The helpers build hairs whose coordinates encode
 * strand, point and time, so that a mix-up of any of these shows in the numbers. A test records
 * samples with AddSample, then runs Save and Load, Evaluate or Transfer, and reads the result from
 * the target hair. The file path has to be set before recording, because changing it drops the
 * samples. Tests that expect a reported failure create the capture log before the call that
 * reports it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "alembic/alembicloader.h"
#include "alembic/hairanimationcache.h"
#include "alembic/tests/testhair.h"
#include "hair/tests/haircapturelog.h"
#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Tavrin::Kavrilon::StrandChannelName;
using Tavrin::Kavrilon::Testing::HairCaptureLog;
using DataType = IHair::StrandDataType;
using Mappings = HairAnimationCache::TargetHairSampleMappings;

// Writes one id per entry from strand 0 on, so the hair must already have that many strands; the
// callers build or pose it first.
void SetIds(Hair& hair, const std::vector<int32_t>& ids)
{
    hair.SetUsesStrandIds(true);
    hair.SetStrandIds(0, static_cast<int32_t>(ids.size()), ids.data());
}

// Groups follow the same rule as ids: the strands have to exist before this call, one entry for
// each.
void SetGroups(Hair& hair, const std::vector<int32_t>& groups)
{
    hair.SetUsesStrandGroups(true);
    hair.SetStrandGroups(0, static_cast<int32_t>(groups.size()), groups.data());
}

// Strands along x, strand s rooted at x = 50 s; at time t every point sits at y = 10 t.
void Pose(Hair& hair, const std::vector<int32_t>& counts, float t)
{
    // Point 2 of strand 1 at t = 0.5 lies at (52, 5, 0). Roots are 50 apart while the strands
    // posed here are a few units long, so the nearest root is easy to tell.
    Testing::BuildHair(hair, counts, [t](int32_t s, int32_t j) { return Vector3(50.0f * float(s) + float(j), 10.0f * t, 0.0f); });
}

// Adds the samples in the order of times, which may repeat or run backwards. With ids left empty
// the hairs do not use strand ids at all.
void Record(HairAnimationCache& cache, const std::vector<int32_t>& counts, const std::vector<float>& times,
            const std::vector<int32_t>& ids = {})
{
    for (float t : times) {
        Hair hair;
        Pose(hair, counts, t);
        if (!ids.empty())
            SetIds(hair, ids);
        cache.AddSample(t, hair);
    }
}

// Asks for the point count first to size the buffer. The points come back in object space, the
// space the expected values are written in.
std::vector<Vector3> StrandPoints(const IHair& hair, int32_t s)
{
    int32_t n = 0;
    hair.GetStrandPointCounts(s, 1, &n);
    std::vector<Vector3> points(static_cast<size_t>(n));
    hair.GetStrandPoints(s, 0, n, points.data(), IHair::CoordinateSpace::Object);
    return points;
}

TEST(HairAnimationCache, RecordingKeepsOneSamplePerNewTimeAndOneLayout)
{
    HairCaptureLog log;
    // A time equal to the one just recorded adds no sample, so 0, 0, 1 gives two. Going back to 0
    // after 1 counts as a new time and gives three.
    const std::pair<std::vector<float>, int32_t> cases[] = {{{0.0f, 0.0f, 1.0f}, 2}, {{0.0f, 1.0f, 0.0f}, 3}};
    for (const auto& [times, samples] : cases) {
        HairAnimationCache cache;
        Record(cache, {3, 2}, times);
        EXPECT_EQ(cache.GetSampleCount(), samples);
        // Positions of the samples are stored in one array, 3 + 2 = 5 points per sample, so three
        // samples hold 15.
        EXPECT_EQ(cache.positions.size(), 5u * static_cast<size_t>(samples));
    }
    HairAnimationCache cache;
    Record(cache, {3, 2}, {0.0f});
    // Another vertex count would break every offset into the samples.
    Hair other;
    Pose(other, {3, 3}, 1.0f);
    // This hair has 3 + 3 = 6 vertices against the 5 recorded, so the sample must be refused and
    // the earlier one kept as it was.
    cache.AddSample(1.0f, other);
    EXPECT_EQ(cache.GetSampleCount(), 1);
    EXPECT_EQ(cache.positions.size(), 5u);
    EXPECT_TRUE(log.Logged(L"not recorded: the hair has 6 vertices where the recorded samples have 5"));
    EXPECT_EQ(cache.GetStrandInformation().size(), 2u);
    // The second strand starts after the three points of the first.
    EXPECT_EQ(cache.GetStrandInformation()[1].firstVertexIndex, 3);
    // The recorded samples belong to the old path, so a new one discards them. An empty cache then
    // reports a count of -1, not 0.
    cache.SetValue(HairAnimationCache::FilePath, L"other.abc");
    EXPECT_FALSE(cache.HasSamples());
    EXPECT_EQ(cache.GetSampleCount(), -1);
}

TEST(HairAnimationCache, RecordsOnlyTheFirstTextureChannelOfEachTypeAndWidthsOfTheFirstSample)
{
    HairAnimationCache cache;
    cache.SetValue(HairAnimationCache::ImportWidths, true);
    cache.SetValue(HairAnimationCache::ImportTextureCoordinates, true);
    Hair hair;
    Pose(hair, {2, 2}, 0.0f);
    // Both channels are per strand, so the second one is of a type already taken and must be left
    // out.
    hair.SetTextureCoordinateChannelCount(2);
    const Vector3 a[2] = {{1, 0, 0}, {2, 0, 0}};
    const Vector3 b[2] = {{3, 0, 0}, {4, 0, 0}};
    hair.SetTextureCoordinates(0, 0, 2, a, DataType::PerStrand);
    hair.SetTextureCoordinates(1, 0, 2, b, DataType::PerStrand);
    cache.AddSample(0.0f, hair);
    EXPECT_TRUE(cache.widths.empty());
    ASSERT_EQ(cache.strandTextureCoordinates.size(), 2u);
    // Strand 1 has x = 2 in the first channel and 4 in the second, which tells the two apart.
    EXPECT_EQ(cache.strandTextureCoordinates[1], Vector3(2, 0, 0));
    EXPECT_TRUE(cache.vertexTextureCoordinates.empty());
    // Widths are taken with the first sample, which had none here. Turning them on for a later
    // sample must not add any, even with the import option set.
    hair.SetUsesWidths(true);
    cache.AddSample(1.0f, hair);
    EXPECT_TRUE(cache.widths.empty());
}

// A groom with every kind of data, recorded at three times, saved and loaded back.
TEST(HairAnimationCache, SaveAndLoadGiveBackTheSamples)
{
    Testing::TempFolder folder;
    HairAnimationCache cache;
    // Strand ids and channel data have no switch in this list, yet they are expected back below,
    // so the test also relies on their being imported by default.
    for (int32_t p : {HairAnimationCache::ImportWidths, HairAnimationCache::ImportTextureCoordinates,
                      HairAnimationCache::ImportStrandGroups})
        cache.SetValue(p, true);
    // The path is set ahead of the samples, since setting it afterwards would throw them away.
    cache.SetValue(HairAnimationCache::FilePath, folder.File("cache.abc").c_str());
    for (float t : {0.0f, 0.5f, 1.0f}) {
        Hair hair;
        Pose(hair, {3, 4}, t);
        SetIds(hair, {7, 9});
        SetGroups(hair, {2, 3});
        hair.SetUsesWidths(true);
        const float w[7] = {1, 2, 3, 4, 5, 6, 7};
        hair.SetWidths(0, 7, w);
        hair.SetTextureCoordinateChannelCount(1);
        // The x of a coordinate is the strand and the y is the point within it, so a shifted or
        // swapped entry is visible.
        const Vector3 uv[7] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}};
        hair.SetTextureCoordinates(0, 0, 7, uv, DataType::PerVertex);
        hair.SetStrandChannelCount(DataType::PerVertex, 1);
        hair.SetStrandChannelCount(DataType::PerStrand, 1);
        const StrandChannelName vname(L"Heat"), sname(L"Age");
        hair.SetStrandChannelNames(DataType::PerVertex, 0, 1, &vname);
        hair.SetStrandChannelNames(DataType::PerStrand, 0, 1, &sname);
        std::vector<float> vdata(7);
        // Values differ by sample as well as by vertex: at t = 0.5 vertex 3 holds 53.
        for (int i = 0; i < 7; ++i)
            vdata[static_cast<size_t>(i)] = t * 100.0f + float(i);
        hair.SetStrandChannelData(DataType::PerVertex, 0, 0, 7, vdata.data());
        // The two strands get opposite signs, so exchanging them would change the data at times
        // other than 0.
        const float sdata[2] = {t, -t};
        hair.SetStrandChannelData(DataType::PerStrand, 0, 0, 2, sdata);
        cache.AddSample(t, hair);
    }
    ASSERT_EQ(cache.GetSampleCount(), 3);
    Hair scratch;
    // Save works through a hair supplied by the caller, and the next test looks at what it leaves
    // there.
    cache.Save(scratch);
    ASSERT_TRUE(std::filesystem::exists(folder.Narrow("cache.abc")));
    // Searches the raw bytes of the file for the description the cache writes into it.
    EXPECT_NE(Testing::ReadFile(folder.Narrow("cache.abc")).find("Kavrilon hair animation cache"), std::string::npos);

    // A separate cache does the loading, so nothing compared below can be left over from
    // recording. The import options belong to the cache and have to be set again.
    HairAnimationCache loaded;
    for (int32_t p : {HairAnimationCache::ImportWidths, HairAnimationCache::ImportTextureCoordinates,
                      HairAnimationCache::ImportStrandGroups})
        loaded.SetValue(p, true);
    loaded.SetValue(HairAnimationCache::FilePath, folder.File("cache.abc").c_str());
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.GetSampleCount(), 3);
    EXPECT_EQ(loaded.sampleTimes, cache.sampleTimes);
    EXPECT_EQ(loaded.positions, cache.positions);
    EXPECT_EQ(loaded.widths, cache.widths);
    EXPECT_EQ(loaded.vertexTextureCoordinates, cache.vertexTextureCoordinates);
    EXPECT_EQ(loaded.strandGroups, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(loaded.vertexChannelData, cache.vertexChannelData);
    EXPECT_EQ(loaded.strandChannelData, cache.strandChannelData);
    EXPECT_EQ(loaded.vertexChannelNames, (std::vector<std::wstring>{L"Heat"}));
    EXPECT_EQ(loaded.strandChannelNames, (std::vector<std::wstring>{L"Age"}));
    ASSERT_EQ(loaded.GetStrandInformation().size(), 2u);
    EXPECT_EQ(loaded.GetStrandInformation()[1].strandId, 9);
    EXPECT_EQ(loaded.GetStrandInformation()[1].firstVertexIndex, 3);
    EXPECT_FLOAT_EQ(loaded.duration, 1.0f);

    // The same file read with other options: without ids a strand is identified by its index, here
    // 1 and not the stored 9, and widths present in the file stay out because their import was not
    // turned on.
    HairAnimationCache plain;
    plain.SetValue(HairAnimationCache::ImportStrandIds, false);
    plain.SetValue(HairAnimationCache::FilePath, folder.File("cache.abc").c_str());
    ASSERT_TRUE(plain.Load());
    EXPECT_EQ(plain.GetStrandInformation()[1].strandId, 1);
    EXPECT_TRUE(plain.widths.empty());
}

TEST(HairAnimationCache, SaveAndLoadEdgeCases)
{
    Testing::TempFolder folder;
    HairCaptureLog log;
    HairAnimationCache empty;
    Hair scratch;
    // Saving without samples is reported as one failure and does not throw.
    empty.Save(scratch);
    EXPECT_EQ(log.FailureCount(), 1u);

    HairAnimationCache uniform;
    uniform.SetValue(HairAnimationCache::FilePath, folder.File("u.abc").c_str());
    // Strands of equal length need no record per strand, so the hair used for saving ends up with
    // one global count of 10 points.
    Record(uniform, {10, 10}, {0.0f, 1.0f});
    uniform.Save(scratch);
    EXPECT_FALSE(scratch.UsesStrandTopology());
    EXPECT_EQ(scratch.GetGlobalStrandPointCount(), 10);

    HairAnimationCache refused;
    refused.SetValue(HairAnimationCache::FilePath, folder.File("missing.abc").c_str());
    Record(refused, {2}, {0.0f});
    refused.SetValue(HairAnimationCache::FilePath, folder.File("missing.abc").c_str());
    // There is no file of that name in the temporary folder, so loading must return false.
    EXPECT_FALSE(refused.Load());

    HairAnimationCache failing;
    Record(failing, {2}, {0.0f});
    failing.SetValue(HairAnimationCache::FilePath, folder.File("no/such/folder/c.abc").c_str());
    // Setting the path dropped the sample recorded before it. Without recording again, Save would
    // stop at the empty cache and not reach the folder that does not exist.
    Record(failing, {2}, {0.0f});
    failing.Save(scratch);
    EXPECT_TRUE(log.Logged(L"There was an error exporting Alembic file"));
}

struct EvaluateCase {
    const char* name;
    float time;
    // The cached time is (time - timeOffset) / timeScale. For the retimed case that is (11 - 10) /
    // 2 = 0.5, which gives y = 5.
    float timeOffset;
    // A negative scale plays backwards: -0.25 / -1 = 0.25, so y = 2.5. Times outside the recorded
    // range hold the first or last sample.
    float timeScale;
    // Share of the cached pose in the result: 0.25 of y = 10 and 0.75 of the target's own y = -10
    // give -5.
    float applyAmount;
    // Overrides applyAmount. With the amount of 0.5 alone the result would be y = 0; with this
    // flag it is the cached 10.
    bool fullAmount;
    // With a single point there is no length to spread over, so it takes the cached root.
    int32_t targetPoints;
    float expectedY;  // at every target point, which starts at y = -10
};

TEST(HairAnimationCache, EvaluateRetimesResamplesAndBlends)
{
    const EvaluateCase cases[] = {
        {"halfway", 0.5f, 0, 1, 1, false, 5, 5.0f},
        {"retimed", 11.0f, 10, 2, 1, false, 5, 5.0f},
        {"before the first", -3.0f, 0, 1, 1, false, 5, 0.0f},
        {"after the last", 7.0f, 0, 1, 1, false, 5, 10.0f},
        {"blend", 1.0f, 0, 1, 0.25f, false, 5, -5.0f},
        {"full amount", 1.0f, 0, 1, 0.5f, true, 5, 10.0f},
        {"backwards, between", -0.25f, 0, -1, 1, false, 5, 2.5f},
        {"backwards, end", -2.0f, 0, -1, 1, false, 5, 10.0f},
        {"one-point target", 1.0f, 0, 1, 1, false, 1, 10.0f},
    };
    for (const EvaluateCase& c : cases) {
        SCOPED_TRACE(c.name);
        HairAnimationCache cache;
        Record(cache, {9}, {0.0f, 1.0f});
        cache.SetValue(HairAnimationCache::TimeOffset, c.timeOffset);
        cache.SetValue(HairAnimationCache::TimeScale, c.timeScale);
        cache.SetValue(HairAnimationCache::ApplyAmount, c.applyAmount);
        Hair target;
        Testing::BuildHair(target, {c.targetPoints}, [](int32_t, int32_t j) { return Vector3(float(j), -10.0f, 0.0f); });
        Mappings mappings;
        // The override travels with the mappings and not with the cache's own values.
        mappings.applyFullAmount = c.fullAmount;
        cache.Evaluate(c.time, target, mappings, 1.0f);
        const std::vector<Vector3> points = StrandPoints(target, 0);
        ASSERT_EQ(points.size(), static_cast<size_t>(c.targetPoints));
        for (size_t j = 0; j < points.size(); ++j) {
            EXPECT_NEAR(points[j].y(), c.expectedY, 1e-5f) << j;
            // Five target points take cached points 0, 2, 4, 6 and 8 (blended halfway with x = j).
            const float cachedX = c.targetPoints > 1 ? 2.0f * float(j) : 0.0f;
            // The same weight holds for x: at an amount of 0.25 target point 4 lands on 0.25 * 8 +
            // 0.75 * 4 = 5.
            const float amount = c.fullAmount ? 1.0f : c.applyAmount;
            EXPECT_NEAR(points[j].x(), amount * cachedX + (1.0f - amount) * float(j), 1e-5f) << j;
        }
    }
}

TEST(HairAnimationCache, EvaluateMapsByIdThenByNearestRootAndSetsChannels)
{
    HairCaptureLog log;
    HairAnimationCache cache;
    for (float t : {0.0f, 1.0f}) {
        Hair hair;
        // The third strand is recorded without points, so id 7 can be found but has no shape to
        // give.
        Pose(hair, {3, 3, 0}, t);
        SetIds(hair, {5, 6, 7});
        hair.SetStrandChannelCount(DataType::PerStrand, 2);
        const StrandChannelName names[2] = {StrandChannelName(L"Age"), StrandChannelName(L"Heat")};
        hair.SetStrandChannelNames(DataType::PerStrand, 0, 2, names);
        const float values[6] = {1, 2, 3, 4, 5, 6};
        hair.SetStrandChannelData(DataType::PerStrand, 0, 0, 3, values);
        // The second channel starts at the fourth value, so it holds 4, 5, 6 for the three
        // strands.
        hair.SetStrandChannelData(DataType::PerStrand, 1, 0, 3, values + 3);
        cache.AddSample(t, hair);
    }
    Hair target;
    // Strand 0 has id 6 (cached strand 1); strand 1 has an unknown id and its root near cached strand 1's;
    // strand 2 has id 7, a cached strand without points.
    Testing::BuildHair(target, {3, 3, 2}, [](int32_t s, int32_t j) {
        // This root is 2 units in x from cached root 1 at x = 50 and 48 units from cached root 0,
        // so the nearest one is not in doubt.
        return s == 1 ? Vector3(48.0f + float(j), -4.0f, 1.0f) : Vector3(float(j), 99.0f, 0.0f);
    });
    SetIds(target, {6, 1000, 7});
    target.SetStrandChannelCount(DataType::PerStrand, 2);
    // The name "Unnamed" counts as no name and is replaced by the cached one, while a name such as
    // "Mine" is kept.
    const StrandChannelName targetNames[2] = {StrandChannelName(L"Unnamed"), StrandChannelName(L"Mine")};
    target.SetStrandChannelNames(DataType::PerStrand, 0, 2, targetNames);
    // Reading the box now makes the hair work it out for the old pose, so the checks after
    // Evaluate would catch a box that was not renewed.
    EXPECT_FLOAT_EQ(target.GetBoundingBox().max().y(), 99.0f);
    Mappings mappings;
    cache.Evaluate(1.0f, target, mappings, 1.0f);
    // The box follows the played-back points (the cache's Save writes it as the self bounds).
    EXPECT_FLOAT_EQ(target.GetBoundingBox().min().x(), 0.0f);
    // Before the evaluation the largest x was 50, at the tip of strand 1. Strand 0 now ends at 52.
    EXPECT_FLOAT_EQ(target.GetBoundingBox().max().x(), 52.0f);
    // One cached index per target strand: the first and last found by id, the middle one by its
    // root.
    EXPECT_EQ(mappings.sampleStrandIndices, (std::vector<int32_t>{1, 1, 2}));
    EXPECT_EQ(mappings.keepTargetRoot, (std::vector<uint8_t>{0, 1, 0}));
    // A strand matched by id takes the cached positions as they are, root included: cached strand
    // 1, point 2, at time 1.
    EXPECT_EQ(StrandPoints(target, 0)[2], Vector3(52.0f, 10.0f, 0.0f));
    // Matched by root: the cached shape, moved to the target's own root.
    EXPECT_EQ(StrandPoints(target, 1)[0], Vector3(48.0f, -4.0f, 1.0f));
    EXPECT_EQ(StrandPoints(target, 1)[2], Vector3(50.0f, -4.0f, 1.0f));
    // The cached strand without points leaves its target strand as it was.
    EXPECT_EQ(StrandPoints(target, 2)[1], Vector3(1.0f, 99.0f, 0.0f));
    StrandChannelName names[2];
    target.GetStrandChannelNames(DataType::PerStrand, 0, 2, names);
    EXPECT_EQ(names[0].View(), L"Age");
    EXPECT_EQ(names[1].View(), L"Mine");
    float value = 0.0f;
    target.GetStrandChannelData(DataType::PerStrand, 1, 0, 1, &value);
    // Channels pair up by index, not by name. Target strand 0 plays cached strand 1, whose second
    // channel holds 5.
    EXPECT_EQ(value, 5.0f);
}

// Widths, a per-strand and a per-vertex texture channel (channels 0 and 1), a per-vertex and a
// per-strand data channel, on a hair of two strands.
void SetExtras(Hair& hair, const std::vector<float>& widths, const std::array<Vector3, 2>& strandUvs,
               const std::vector<Vector3>& uvs, const std::vector<float>& heat, const std::array<float, 2>& age)
{
    // The length of widths sets the vertex count, so uvs and heat must be equally long.
    const int32_t n = static_cast<int32_t>(widths.size());
    hair.SetUsesWidths(true);
    hair.SetWidths(0, n, widths.data());
    hair.SetTextureCoordinateChannelCount(2);
    hair.SetTextureCoordinates(0, 0, 2, strandUvs.data(), DataType::PerStrand);
    hair.SetTextureCoordinates(1, 0, n, uvs.data(), DataType::PerVertex);
    hair.SetStrandChannelCount(DataType::PerVertex, 1);
    hair.SetStrandChannelCount(DataType::PerStrand, 1);
    hair.SetStrandChannelData(DataType::PerVertex, 0, 0, n, heat.data());
    hair.SetStrandChannelData(DataType::PerStrand, 0, 0, 2, age.data());
}

// Between two samples channel values are interpolated in time; widths and texture coordinates are
// resampled along the strand, and an amount below 1 blends every one with the target's own.
TEST(HairAnimationCache, EvaluatePlaysChannelsWidthsAndUvsBetweenSamples)
{
    HairAnimationCache cache;
    for (int32_t p : {HairAnimationCache::ImportWidths, HairAnimationCache::ImportTextureCoordinates,
                      HairAnimationCache::ImportChannelData})
        cache.SetValue(p, true);
    for (float t : {0.0f, 1.0f}) {
        Hair hair;
        Pose(hair, {9, 9}, t);
        std::vector<float> w(18), heat(18);
        std::vector<Vector3> uv(18);
        for (int32_t i = 0; i < 18; ++i) {
            // Adding t makes the widths of the second sample larger by 1, so playing them in time
            // by mistake would miss the expected values.
            w[static_cast<size_t>(i)] = 1.0f + 0.5f * float(i) + t;
            // At time 0.25 this interpolates to 25 + i.
            heat[static_cast<size_t>(i)] = 100.0f * t + float(i);
            uv[static_cast<size_t>(i)] = Vector3(float(i), 2.0f * float(i), 0.0f);
        }
        SetExtras(hair, w, {Vector3(0, 5, 0), Vector3(1, 5, 0)}, uv, heat, {10.0f * t + 1.0f, 10.0f * t + 2.0f});
        cache.AddSample(t, hair);
    }
    for (const float amount : {1.0f, 0.25f}) {
        SCOPED_TRACE(amount);
        cache.SetValue(HairAnimationCache::ApplyAmount, amount);
        // The target's own values, which an amount of a quarter keeps three quarters of.
        Hair target;
        Pose(target, {4, 4}, 0.0f);
        // The target's own values are the same at every point, so the blend below needs no
        // resampling of them.
        SetExtras(target, std::vector<float>(8, 10.0f), {Vector3(7, 7, 0), Vector3(7, 7, 0)},
                  std::vector<Vector3>(8, Vector3(0, 0, 1)), std::vector<float>(8, 4.0f), {4.0f, 4.0f});
        Mappings mappings;
        cache.Evaluate(0.25f, target, mappings, 1.0f);
        const auto blend = [amount](float own, float cached) { return (1.0f - amount) * own + amount * cached; };
        std::vector<float> widths(8), heat(8), age(2);
        std::vector<Vector3> uvs(8), strandUvs(2);
        ASSERT_TRUE(target.GetWidths(0, 8, widths.data()));
        target.GetStrandChannelData(DataType::PerVertex, 0, 0, 8, heat.data());
        target.GetStrandChannelData(DataType::PerStrand, 0, 0, 2, age.data());
        target.GetTextureCoordinates(1, 0, 8, uvs.data(), DataType::PerVertex);
        target.GetTextureCoordinates(0, 0, 2, strandUvs.data(), DataType::PerStrand);
        for (int32_t s = 0; s < 2; ++s) {
            // At time 0.25 the cached ages are 3.5 and 4.5. With an amount of 0.25 strand 0 gets
            // 0.75 * 4 + 0.25 * 3.5 = 3.875.
            EXPECT_NEAR(age[static_cast<size_t>(s)], blend(4.0f, 3.5f + float(s)), 1e-5f) << s;
            const Vector3 strandUv = (1.0f - amount) * Vector3(7, 7, 0) + amount * Vector3(float(s), 5, 0);
            EXPECT_NEAR(Geometry::Distance(strandUvs[static_cast<size_t>(s)], strandUv), 0.0f, 1e-5f) << s;
            for (int32_t j = 0; j < 4; ++j) {
                const size_t at = static_cast<size_t>(4 * s + j);
                // Target point j of four lies at cached point 8 j / 3 of nine, between two of them
                // but for the ends; every cached value is linear in the point.
                const float cached = float(9 * s) + 8.0f * float(j) / 3.0f;
                // Point 1 of strand 1 reads the cache at 9 + 8 / 3, about 11.67, so its heat is
                // about 36.67 at full amount.
                EXPECT_NEAR(heat[at], blend(4.0f, 25.0f + cached), 1e-4f) << at;
                // Widths are those of the first sample.
                EXPECT_NEAR(widths[at], blend(10.0f, 1.0f + 0.5f * cached), 1e-5f) << at;
                EXPECT_NEAR(Geometry::Distance(uvs[at], (1.0f - amount) * Vector3(0, 0, 1) + amount * Vector3(cached, 2.0f * cached, 0.0f)),
                            0.0f, 1e-4f)
                    << at;
            }
        }
    }
}

TEST(HairAnimationCache, EvaluateLeavesStrandsOutsideTheGroupPattern)
{
    HairAnimationCache cache;
    Record(cache, {2, 2}, {0.0f, 1.0f});
    cache.SetValue(HairAnimationCache::StrandGroupPattern, L"2");
    Hair target;
    Pose(target, {2, 2}, -1.0f);
    // The pattern is held against the target's groups; the cached hairs were recorded without any.
    // Strand 0 is in group 1 and keeps y = -10.
    SetGroups(target, {1, 2});
    Mappings mappings;
    cache.Evaluate(1.0f, target, mappings, 1.0f);
    EXPECT_EQ(StrandPoints(target, 0)[0].y(), -10.0f);
    EXPECT_EQ(StrandPoints(target, 1)[0].y(), 10.0f);
}

TEST(HairAnimationCache, EvaluateIsTheSameInParallelAndSerially)
{
    HairAnimationCache cache;
    std::vector<int32_t> counts(3000);
    for (size_t i = 0; i < counts.size(); ++i)
        counts[i] = 3 + static_cast<int32_t>(i % 5);
    cache.SetValue(HairAnimationCache::ApplyAmount, 0.75f);
    Record(cache, counts, {0.0f, 0.3f, 1.0f});
    std::vector<std::vector<Vector3>> results;
    for (bool parallel : {true, false}) {
        // The switch is global to the program, so its value is kept here and put back after the
        // run for the tests that follow.
        const bool previous = Tavrin::ParallelForEnabled;
        Tavrin::ParallelForEnabled = parallel;
        Hair target;
        std::vector<int32_t> targetCounts(counts.size());
        for (size_t i = 0; i < counts.size(); ++i)
            targetCounts[i] = 2 + static_cast<int32_t>(i % 7);
        // Target strands have 2 to 8 points and cached ones 3 to 7, so most strands have to be
        // resampled.
        Testing::BuildHair(target, targetCounts, [](int32_t s, int32_t j) { return Vector3(50.0f * float(s) + 0.3f, float(j), 1.0f); });
        std::vector<int32_t> ids(counts.size());
        // Every third id lies far past the 3000 cached strands and matches none of them, which
        // mixes the ways of finding a strand within one run.
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = i % 3 == 0 ? 100000 + static_cast<int32_t>(i) : static_cast<int32_t>(i);
        SetIds(target, ids);
        Mappings mappings;
        // Time 0.6 falls between the samples at 0.3 and 1.0, so interpolation in time takes part
        // as well.
        cache.Evaluate(0.6f, target, mappings, 1.0f);
        results.push_back(Testing::AllPoints(target));
        Tavrin::ParallelForEnabled = previous;
    }
    // Compared exactly, without a tolerance: sharing the work among threads must not change a
    // single bit of the result.
    EXPECT_EQ(results[0], results[1]);
}

TEST(HairAnimationCache, TransferRebuildsTheTargetFromTheCache)
{
    HairCaptureLog log;
    {
        HairAnimationCache cache;
        std::vector<int32_t> counts(1000, 3);
        std::vector<int32_t> ids(counts.size());
        // Ids in steps of 7 differ from strand indices, so the check at the end shows that the
        // strands kept their cached ids.
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = 7 * static_cast<int32_t>(i);
        Record(cache, counts, {0.0f}, ids);
        std::vector<int32_t> first;
        // Thinning out must pick the same strands on every call, or the hair would flicker from
        // frame to frame.
        for (int call = 0; call < 2; ++call) {
            Hair target;
            Pose(target, {2}, 0.0f);
            cache.Transfer(0.0f, target, 0.3f);
            std::vector<int32_t> got(static_cast<size_t>(target.GetStrandCount()));
            target.GetStrandIds(0, target.GetStrandCount(), got.data());
            if (call == 0)
                first = got;
            EXPECT_EQ(got, first);
        }
        // Keeping 0.3 of 1000 strands gives about 300. Independent picks would spread by about
        // 14.5, so 45 allows roughly three times that.
        EXPECT_NEAR(double(first.size()), 300.0, 45.0);
        for (int32_t id : first)
            EXPECT_EQ(id % 7, 0);
    }
    struct Case {
        const char* name;
        std::vector<int32_t> counts;
        // Left empty, the target gets one strand without groups.
        std::vector<int32_t> targetGroups;
        const wchar_t* pattern;
        int32_t strands;
        bool topology;
        // Looked at when topology is false; the 0 in the mixed case is a filler.
        int32_t global;
    };
    // Which strands survive decides the layout: of counts 4, 4, 6, 6 the pattern "2" keeps either
    // the last or the first two, and both pairs are uniform although the whole cache is not.
    const Case cases[] = {
        {"mixed counts", {4, 4, 6}, {}, L"", 3, true, 0},
        {"uniform counts", {4, 4, 4}, {}, L"", 3, false, 4},
        {"the last two by group", {4, 4, 6, 6}, {1, 1, 2, 2}, L"2", 2, false, 6},
        // Cached strands past the target's two strands count as group 0.
        {"past the target", {4, 4, 6, 6}, {2, 2}, L"2", 2, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HairAnimationCache cache;
        Record(cache, c.counts, {0.0f, 1.0f});
        cache.SetValue(HairAnimationCache::StrandGroupPattern, c.pattern);
        Hair target;
        Pose(target, std::vector<int32_t>(c.targetGroups.empty() ? 1 : c.targetGroups.size(), 2), 0.0f);
        if (!c.targetGroups.empty())
            SetGroups(target, c.targetGroups);
        cache.Transfer(0.5f, target, 1.0f);
        ASSERT_EQ(target.GetStrandCount(), c.strands);
        EXPECT_EQ(target.UsesStrandTopology(), c.topology);
        if (!c.topology) {
            EXPECT_EQ(target.GetGlobalStrandPointCount(), c.global);
        }
        // Halfway between y = 0 and y = 10. Taking the last strand's last point also shows that
        // the rebuilt hair is filled to its end.
        EXPECT_FLOAT_EQ(StrandPoints(target, c.strands - 1).back().y(), 5.0f);
    }
}

TEST(HairAnimationCache, EvaluateAndTransferReportEmptyCaches)
{
    HairCaptureLog log;
    HairAnimationCache cache;
    Hair target;
    Pose(target, {2}, 3.0f);
    Mappings mappings;
    cache.Evaluate(0.0f, target, mappings, 1.0f);
    EXPECT_EQ(log.FailureCount(), 1u);
    cache.Transfer(0.0f, target, 1.0f);
    EXPECT_TRUE(log.Logged(L"No samples to transfer"));
    // The target was posed at t = 3, so y = 30 shows that neither call touched it.
    EXPECT_EQ(StrandPoints(target, 0)[0].y(), 30.0f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

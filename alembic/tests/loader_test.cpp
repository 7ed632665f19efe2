/*
 * Exercises AlembicLoader's path check and file load end to end, on archives from disk and on ones
 * written here through the Alembic library. For the written ones, a test passes a callback to
 * WriteArchive, the callback adds curves through WriteCurves, and the closed file is then loaded
 * into a fresh LoadedHair. Results are judged by the arrays in LoadedHair together with the
 * messages a HairCaptureLog collects, so the log has to exist before the load it observes. The
 * later tests feed in counts that contradict the points, cut files and zeroed bytes; one of them
 * also measures memory in a forked child, which ties the file to Linux.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "alembic/alembicloader.h"
#include "alembic/tests/testhair.h"
#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "hair/tests/haircapturelog.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

namespace Abc = Alembic::Abc;
namespace AbcGeom = Alembic::AbcGeom;
using Tavrin::Kavrilon::Testing::HairCaptureLog;

std::wstring Wide(const std::string& path)
{
    // Fixture and temporary paths are narrow strings while the loader takes wide ones; going
    // through std::filesystem::path leaves the character conversion to the platform.
    return std::filesystem::path(path).wstring();
}

TEST(AlembicLoad, CanLoadIsTheSuffixTest)
{
    // Case is ignored and the dot is required. L".Abc" has to pass although std::filesystem would
    // see a file name without an extension there, so path::extension() could not replace the
    // suffix test.
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"a.abc", true}, {L"/x/HAIR.ABC", true}, {L".Abc", true}, {L"a.abcx", false}, {L"abc", false}, {L"", false},
        {L"a.ab", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(AlembicLoader::CanLoadFromFile(path), expected) << std::filesystem::path(path).string();
    HairCaptureLog log;
    AlembicLoader::LoadedHair data;
    EXPECT_FALSE(AlembicLoader::LoadFromFile(data, L"hair.txt", {}, true));
    // One log spans both loads: the wrong suffix brings the failure count to 1, and it must still
    // read 1 after the missing file, which is reported through the return value.
    EXPECT_EQ(log.FailureCount(), 1u);
    EXPECT_FALSE(AlembicLoader::LoadFromFile(data, L"/no/such/file.abc", {}, true));
    EXPECT_EQ(log.FailureCount(), 1u);
}

// The reference archives other programs wrote, each to its listed values.
TEST(AlembicLoad, ReferenceArchivesLoadToTheirListedValues)
{
    // One fixture stands for the whole set: if it exists but another is missing, the test fails
    // instead of being skipped.
    if (!std::filesystem::exists(Testing::FixturePath("curves-static-linear.abc")))
        GTEST_SKIP() << "no Alembic fixtures";
    HairCaptureLog log;
    {
        AlembicLoader::LoadedHair data;
        ASSERT_TRUE(AlembicLoader::LoadFromFile(data, Wide(Testing::FixturePath("curves-static-linear.abc")), {}, false));
        EXPECT_EQ(data.pointCounts, (std::vector<int32_t>{3, 2}));
        EXPECT_EQ(data.vertexCount, 5);
        EXPECT_EQ(data.sampleCount, 1);
        EXPECT_EQ(data.sampleTimes, (std::vector<float>{0.0f}));
        EXPECT_EQ(data.strandIds, (std::vector<int32_t>{0, 1}));
        ASSERT_EQ(data.positions.size(), 5u);
        // Points lie strand after strand, so with counts 3 and 2 index 4 is the second point of
        // the second strand.
        EXPECT_EQ(data.positions[4], Vector3(1.0f, 0.0f, 1.0f));
        EXPECT_TRUE(data.widths.empty());
    }
    {
        AlembicLoader::LoadedHair data;
        ASSERT_TRUE(AlembicLoader::LoadFromFile(data, Wide(Testing::FixturePath("curves-animated.abc")), {}, false));
        EXPECT_EQ(data.pointCounts, (std::vector<int32_t>{4, 5, 6}));
        EXPECT_EQ(data.sampleCount, 3);
        ASSERT_EQ(data.sampleTimes.size(), 3u);
        // Times are in seconds: samples start at 1.0 and are 1/24 apart, so the third lies at
        // about 1.0833.
        EXPECT_FLOAT_EQ(data.sampleTimes[2], float(1.0 + 2.0 / 24.0));
        // Positions hold all samples: 3 samples of 4 + 5 + 6 = 15 points give 45. Widths below are
        // expected for one sample, 15 values, and texture coordinates once per strand, 3 values.
        EXPECT_EQ(data.positions.size(), 45u);
        EXPECT_EQ(data.positions[1], Vector3(0.0f, 0.5f, 0.0f));
        EXPECT_EQ(data.strandIds, (std::vector<int32_t>{100, 101, 102}));
        ASSERT_EQ(data.widths.size(), 15u);
        EXPECT_FLOAT_EQ(data.widths[1], 0.02f);
        ASSERT_EQ(data.textureCoordinates.size(), 3u);
        EXPECT_EQ(data.textureCoordinates[2], Vector3(0.5f, 0.6f, 0.0f));
        EXPECT_TRUE(data.strandChannelData.empty());
    }
    {
        AlembicLoader::LoadedHair data;
        ASSERT_TRUE(AlembicLoader::LoadFromFile(data, Wide(Testing::FixturePath("curves-features.abc")), {}, false));
        EXPECT_EQ(data.pointCounts, (std::vector<int32_t>{2, 3}));
        EXPECT_EQ(data.sampleTimes, (std::vector<float>{0.5f, 0.75f, 2.0f}));
        // Each sample has 2 + 3 = 5 points, so 5 + 1 is the second point of the second sample and
        // 10 + 1 the same point in the third.
        EXPECT_EQ(data.positions[5 + 1], Vector3(0.0f, 1.0f, 1.0f));
        EXPECT_EQ(data.positions[10 + 1], Vector3(0.0f, 1.0f, 2.0f));
        // Indexed uvs are expanded: indices 1, 0 over the values (0, 0), (1, 1).
        ASSERT_EQ(data.textureCoordinates.size(), 2u);
        EXPECT_EQ(data.textureCoordinates[0], Vector3(1.0f, 1.0f, 0.0f));
        EXPECT_EQ(data.textureCoordinates[1], Vector3(0.0f, 0.0f, 0.0f));
        EXPECT_EQ(data.strandChannelNames, (std::vector<std::wstring>{L"Age", L"Thickness \u00e9"}));
        // An id above the int32_t range keeps its 32 bits and comes out negative: 4000000000
        // becomes -294967296.
        EXPECT_EQ(data.strandIds, (std::vector<int32_t>{7, static_cast<int32_t>(4000000000u)}));
    }
    // A mesh is walked but holds no curves: nothing is loaded.
    AlembicLoader::LoadedHair mesh;
    // Success with zero vertices is a valid outcome, so a true result alone does not tell a caller
    // that there is hair.
    EXPECT_TRUE(AlembicLoader::LoadFromFile(mesh, Wide(Testing::FixturePath("polymesh-quad.abc")), {}, false));
    EXPECT_EQ(mesh.vertexCount, 0);
}

// Writes curves objects described by a callback; the archive is closed on return.
void WriteArchive(const std::string& path, const std::function<void(Abc::OArchive& archive, Abc::OObject& top)>& body)
{
    Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
    {
        // The inner scope destroys the top object before close() runs. A body should likewise keep
        // the objects it creates local, so that no handle is still open on the archive at that
        // point.
        Abc::OObject top = archive.getTop();
        body(archive, top);
    }
    // A failed ASSERT leaves just this helper, not the calling test, which goes on to its load.
    // Such macros also need the function to return void.
    ASSERT_TRUE(archive.close());
}

// Writes one curves object with a sample per entry of times. Point i of sample k is placed at (i +
// shift, k, 0), so a loaded position tells which object, sample and point it came from. Nothing
// checks counts against points, which lets the tests write archives that contradict themselves.
void WriteCurves(Abc::OArchive& archive, Abc::OObject& parent, const std::string& name, const std::vector<int32_t>& counts, size_t points,
                 const std::vector<double>& times, float shift = 0.0f,
                 const std::function<void(AbcGeom::OCurvesSchema::Sample&)>& extra = {})
{
    // Acyclic sampling stores each time explicitly, so uneven times work too. The returned index
    // is what links the curves to these times.
    const uint32_t ts = archive.addTimeSampling(
        Abc::TimeSampling(Abc::TimeSamplingType(Abc::TimeSamplingType::kAcyclic), times));
    AbcGeom::OCurves curves(parent, name, ts);
    for (size_t k = 0; k < times.size(); ++k) {
        // The array samples below point into this vector without owning it, so it has to live
        // until set() has written the sample.
        std::vector<Abc::V3f> p(points);
        for (size_t i = 0; i < points; ++i)
            p[i] = Abc::V3f(float(i) + shift, float(k), 0.0f);
        AbcGeom::OCurvesSchema::Sample sample;
        sample.setPositions(Abc::P3fArraySample(p));
        sample.setCurvesNumVertices(Abc::Int32ArraySample(counts));
        // Extra data such as widths or uvs goes into the first sample alone.
        if (extra && k == 0)
            extra(sample);
        curves.getSchema().set(sample);
    }
}

TEST(AlembicLoad, ObjectsJoinOnlyWithTheLoadedSampleTimes)
{
    Testing::TempFolder folder;
    HairCaptureLog log;
    struct Case {
        // A strands value of 4 marks the cases where both objects load; it equals their 2 + 2
        // points, while the strand total is 3, from counts {2} and {1, 1}. A value of 2 means that
        // just "a" loads, with its single strand.
        const char* name;
        std::vector<double> first, second;
        bool firstSampleOnly;
        size_t strands;
        size_t samples;
    };
    // With all samples wanted, the second object joins if its times match. With the first sample
    // only, one starting later (0.5 against 0.0) still joins, but one starting earlier (0.0
    // against 1.0) is left out.
    const Case cases[] = {
        {"two static objects", {0.0}, {0.0}, false, 4, 1},
        {"two animated objects at the same times", {0.0, 1.0}, {0.0, 1.0}, false, 4, 2},
        {"another animated range", {0.0, 1.0}, {0.5, 1.5}, false, 2, 2},
        {"an earlier object, first sample only", {1.0, 2.0}, {0.0, 1.0}, true, 2, 1},
        {"a later object, first sample only", {0.0, 1.0}, {0.5, 1.5}, true, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Narrow("j.abc");
        WriteArchive(path, [&](Abc::OArchive& archive, Abc::OObject& top) {
            WriteCurves(archive, top, "a", {2}, 2, c.first);
            Abc::OObject group(top, "plain");
            AbcGeom::OXform xform(top, "xform");
            // An empty sample is the identity transform, so the points of "b" stay at x = 10 and
            // up.
            xform.getSchema().set(AbcGeom::XformSample());
            WriteCurves(archive, xform, "b", {1, 1}, 2, c.second, 10.0f);
            // Curves under a plain object must not be loaded, unlike those under the transform.
            // They share the times of "a", so a time mismatch cannot be what keeps them out; if
            // they were loaded, a further count of 5 would break the size check.
            WriteCurves(archive, group, "hidden", {5}, 5, c.first);
        });
        AlembicLoader::LoadedHair data;
        ASSERT_TRUE(AlembicLoader::LoadFromFile(data, Wide(path), {}, c.firstSampleOnly));
        ASSERT_EQ(data.pointCounts.size(), c.strands == 4 ? 3u : 1u);
        ASSERT_EQ(data.sampleTimes.size(), c.samples);
        ASSERT_EQ(data.positions.size(), c.samples * static_cast<size_t>(data.vertexCount));
        EXPECT_EQ(data.strandIds.size(), data.pointCounts.size());
        if (c.strands == 4) {
            // Ids of an object without its own continue the running strand indices.
            EXPECT_EQ(data.strandIds, (std::vector<int32_t>{0, 1, 2}));
            // Sample after sample, each holding every object's points in walk order.
            const size_t v = static_cast<size_t>(data.vertexCount);
            for (size_t k = 0; k < c.samples; ++k) {
                // With v = 4, indices 1 and 2 of a sample are the last point of "a" and the first
                // of "b", whose shift puts it at x = 10. In sample 1 they are entries 5 and 6,
                // with y = 1.
                EXPECT_EQ(data.positions[k * v + 1], Vector3(1.0f, float(k), 0.0f));
                EXPECT_EQ(data.positions[k * v + 2], Vector3(10.0f, float(k), 0.0f));
            }
        }
    }
    // The log covers all cases, so this asks that at least one of them reported the mismatch.
    EXPECT_TRUE(log.Logged(L"their sample times differ"));
}

TEST(AlembicLoad, LyingCountsFailTheLoadAndShortDataIsPadded)
{
    Testing::TempFolder folder;
    struct Case {
        const char* name;
        std::vector<int32_t> counts;
        size_t points;
        std::function<void(AbcGeom::OCurvesSchema::Sample&)> extra;
        bool loads;
        const wchar_t* message;
    };
    // The samples built in the lambdas refer to these vectors by address, so they are declared
    // here to outlive every write in the loop.
    const std::vector<float> noWidths;
    const std::vector<Abc::V2f> shortUvs = {{0.5f, 0.5f}};
    const std::vector<Abc::V2f> uvValues = {{0.25f, 0.75f}};
    const std::vector<uint32_t> badIndices = {0, 3};
    // The counts {4, -1} add up to exactly the 3 points written, so comparing the sum alone would
    // let them through; the sign needs its own check.
    const Case cases[] = {
        {"counts adding up to more than the points", {2, 900000000}, 3, {}, false, L"where their counts add up to"},
        {"a negative count", {4, -1}, 3, {}, false, L"negative vertex count"},
        {"no counts", {}, 3, {}, false, L"does not have any vertices"},
        {"empty widths", {1, 2}, 3,
         [&](AbcGeom::OCurvesSchema::Sample& s) { s.setWidths(AbcGeom::OFloatGeomParam::Sample(noWidths, AbcGeom::kVertexScope)); },
         true, nullptr},
        {"too few vertex uvs", {1, 2}, 3,
         [&](AbcGeom::OCurvesSchema::Sample& s) { s.setUVs(AbcGeom::OV2fGeomParam::Sample(shortUvs, AbcGeom::kVertexScope)); },
         true, nullptr},
        {"an index past the uvs", {1, 1}, 2,
         [&](AbcGeom::OCurvesSchema::Sample& s) {
             s.setUVs(AbcGeom::OV2fGeomParam::Sample(uvValues, badIndices, AbcGeom::kUniformScope));
         },
         true, L"index 3 past its 1 values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log per case keeps a message or failure count from one case from satisfying
        // another.
        HairCaptureLog log;
        const std::string path = folder.Narrow(std::string(c.name) + ".abc");
        WriteArchive(path, [&](Abc::OArchive& archive, Abc::OObject& top) { WriteCurves(archive, top, "liar", c.counts, c.points, {0.0}, 0.0f, c.extra); });
        AlembicLoader::LoadedHair data;
        EXPECT_EQ(AlembicLoader::LoadFromFile(data, Wide(path), {}, false), c.loads);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Logged(c.message));
        }
        if (!c.loads) {
            EXPECT_TRUE(data.positions.empty());
            continue;
        }
        if (std::string(c.name) == "empty widths") {
            // An empty width array is filled with one zero per vertex.
            EXPECT_EQ(data.widths, (std::vector<float>{0.0f, 0.0f, 0.0f}));
        }
        if (std::string(c.name) == "too few vertex uvs") {
            // The single uv given is kept and the two missing vertices get zeros, at the price of
            // one logged failure.
            EXPECT_EQ(log.FailureCount(), 1u);
            EXPECT_EQ(data.textureCoordinates,
                      (std::vector<Vector3>{{0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}}));
        }
        if (std::string(c.name) == "an index past the uvs") {
            // A bad index drops the whole uv set, including the strand whose index 0 was valid,
            // yet the load still succeeds.
            EXPECT_TRUE(data.textureCoordinates.empty());
        }
    }
}

// The resident memory a load adds, measured in a child process so the test's own peak hides
// nothing; -1 when the child fails.
long ResidentRiseOfLoadKb(const std::string& path)
{
    // VmHWM is the peak resident size in kB. The label is 6 characters long, and stol skips the
    // blanks after it and stops at the unit.
    const auto resident = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6));
        return 0L;
    };
    const pid_t child = fork();
    if (child == 0) {
        // Writing 5 resets the peak to the current size. Without it, a higher peak from earlier on
        // would hide what the load adds.
        if (FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", reset);
            std::fclose(reset);
        }
        const long before = resident();
        AlembicLoader::LoadedHair data;
        AlembicLoader::LoadFromFile(data, Wide(path), {}, false);
        const long rise = resident() - before;
        // An exit status carries 8 bits, so the rise is passed in whole megabytes and capped at
        // 250: 70000 kB becomes 68, which the parent turns back into 69632. _exit skips the exit
        // handlers and stream buffers copied from the test process.
        _exit(static_cast<int>(std::min(rise / 1024, 250L)));
    }
    int status = 0;
    // A child killed by a signal has not exited normally, so a crash in the load gives -1 too.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) * 1024L;
}

// Counts that claim hundreds of millions of points beside a few real ones, with per-vertex widths
// and uvs: refused before any table is sized from the claim.
TEST(AlembicLoad, ClaimedCountsSizeNothingBeforeThePointsBackThem)
{
    Testing::TempFolder folder;
    const std::vector<float> widths = {0.1f, 0.2f, 0.3f};
    const std::vector<Abc::V2f> uvs = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    const std::string path = folder.Narrow("claims.abc");
    WriteArchive(path, [&](Abc::OArchive& archive, Abc::OObject& top) {
        WriteCurves(archive, top, "liar", {2, 335000000}, 3, {0.0}, 0.0f, [&](AbcGeom::OCurvesSchema::Sample& s) {
            s.setWidths(AbcGeom::OFloatGeomParam::Sample(widths, AbcGeom::kVertexScope));
            s.setUVs(AbcGeom::OV2fGeomParam::Sample(uvs, AbcGeom::kVertexScope));
        });
    });
    // The small file shows that the huge number exists just as a count, with no stored data behind
    // it.
    ASSERT_LT(std::filesystem::file_size(path), 8192u);
    HairCaptureLog log;
    AlembicLoader::LoadedHair data;
    EXPECT_FALSE(AlembicLoader::LoadFromFile(data, Wide(path), {}, false));
    EXPECT_TRUE(log.Logged(L"where their counts add up to 335000002"));
    const long rise = ResidentRiseOfLoadKb(path);
    // Has to come first, since the -1 of a failed child would pass the upper limit below.
    ASSERT_GE(rise, 0);
    // The limit is 64 MB. One float per claimed point would already take about 1.3 GB, and the
    // helper's cap of 250 MB is still far above the limit, so capping cannot hide such a table.
    EXPECT_LT(rise, 64 * 1024) << "a load of a few kilobytes took " << rise / 1024 << " MB";
}

TEST(AlembicLoad, DamagedArchivesFailWithoutACrash)
{
    Testing::TempFolder folder;
    const std::string good = folder.Narrow("good.abc");
    WriteArchive(good, [&](Abc::OArchive& archive, Abc::OObject& top) { WriteCurves(archive, top, "hair", {3, 3}, 6, {0.0, 1.0, 2.0}); });
    const std::string bytes = Testing::ReadFile(good);
    // More than 64 bytes keeps bytes.size() - 8 from wrapping around and the step bytes.size() / 7
    // from being zero, which would make the second loop endless.
    ASSERT_GT(bytes.size(), 64u);
    HairCaptureLog log;
    // Every cut has to be refused, down to the one that lacks just the last 8 bytes.
    for (size_t length : {size_t(0), size_t(8), size_t(16), bytes.size() / 4, bytes.size() / 2, bytes.size() - 8}) {
        const std::string path = folder.Narrow("cut.abc");
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before the load opens it.
        std::ofstream(path, std::ios::binary) << bytes.substr(0, length);
        AlembicLoader::LoadedHair data;
        EXPECT_FALSE(AlembicLoader::LoadFromFile(data, Wide(path), {}, false)) << length;
    }
    // Zeroes 16 bytes at a time at steps of a seventh of the file, leaving the first 16 bytes
    // intact.
    for (size_t at = 16; at + 16 < bytes.size(); at += bytes.size() / 7) {
        std::string damaged = bytes;
        std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(at), damaged.begin() + static_cast<std::ptrdiff_t>(at + 16), '\0');
        const std::string path = folder.Narrow("zero.abc");
        std::ofstream(path, std::ios::binary) << damaged;
        AlembicLoader::LoadedHair data;
        // Zeros may land in plain point data and leave a readable archive, so either result is
        // accepted. If the load succeeds, the sizes must still agree: 3 samples of 6 vertices need
        // 18 positions.
        if (AlembicLoader::LoadFromFile(data, Wide(path), {}, false)) {
            EXPECT_EQ(data.positions.size(), data.sampleTimes.size() * static_cast<size_t>(data.vertexCount)) << at;
        }
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

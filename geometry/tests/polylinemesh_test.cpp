/*
 * Tests PolylineMesh, which keeps its vertices in one array cut into strips, and
 * RegularDiscreetPolylineMeshFunction1, which holds such meshes as samples at even steps and
 * evaluates them into one working mesh. Strip layouts are stored once as topologies, and each
 * sample refers to one by index. The byte helpers build stored forms by hand, so loading and
 * saving are checked against bytes the function did not write itself. LoadsCleanly ties load,
 * evaluate and save together for damaged input, truncated streams and the corpus files.
 */
#include "geometry/native/polylinemesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "checkrecorder.h"
#include "geometry/native/polygonmesh.h"

using namespace Tavrin;
using namespace Tavrin::Geometry;
using Tavrin::Testing::CheckRecorder;

namespace {

// Each entry of firsts is the index where a strip begins; the strip ends where the next one
// begins, and the last ends with the vertices. The arguments are taken by value because Set
// empties the vectors it is given.
PolylineMesh Strips(std::vector<Vector3> vertices, std::vector<int32_t> firsts)
{
    PolylineMesh mesh;
    mesh.Set(std::move(vertices), std::move(firsts));
    return mesh;
}

// The offset becomes the y of every point, so a later test can tell from y which sample, or which
// blend, it got.
std::vector<Vector3> Line(int count, float offset)
{
    std::vector<Vector3> points;
    for (int i = 0; i < count; ++i)
        points.push_back({float(i), offset, 0});
    return points;
}

// ---- hand-made stored forms ----

void Put32(std::vector<uint8_t>& bytes, uint32_t value)
{
    // The lowest byte goes first, so 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}
void PutFloat(std::vector<uint8_t>& bytes, float value)
{
    uint32_t bits;
    // Copies the bit pattern; a cast to integer would convert the value instead.
    std::memcpy(&bits, &value, 4);
    Put32(bytes, bits);
}
void PutDouble(std::vector<uint8_t>& bytes, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    // The low half goes first, which keeps all eight bytes in little-endian order.
    Put32(bytes, uint32_t(bits));
    Put32(bytes, uint32_t(bits >> 32));
}
// A chunk is a 2-byte id, a 4-byte payload size and the payload. The size leaves out the 6 header
// bytes: Chunk(0, Values({1})) is 10 bytes long and states 4. Chunks nest by using one as the
// payload of another.
std::vector<uint8_t> Chunk(uint16_t id, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> bytes = {uint8_t(id), uint8_t(id >> 8)};
    Put32(bytes, uint32_t(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}
std::vector<uint8_t> Values(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> bytes;
    for (const uint32_t v : values)
        Put32(bytes, v);
    return bytes;
}
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> bytes;
    for (const auto& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

std::vector<uint8_t> Save(const RegularDiscreetPolylineMeshFunction1& function)
{
    std::vector<uint8_t> bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    EXPECT_TRUE(function.SaveContents(*stream));
    // An error kept in the stream is checked apart from the result of SaveContents.
    EXPECT_FALSE(stream->HasError());
    return bytes;
}

bool Load(RegularDiscreetPolylineMeshFunction1& function, const std::vector<uint8_t>& bytes)
{
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    return function.Load(*stream);
}

// The fuzzing corpus check: whatever loads, Evaluate stays within the samples and a loaded function
// saves and loads back unchanged.
bool LoadsCleanly(const uint8_t* data, size_t size)
{
    RegularDiscreetPolylineMeshFunction1 function;
    auto stream = MakeMemoryChunkInputStream(data, size);
    const bool loaded = function.Load(*stream);
    // The parameters reach below, between and far beyond the samples, and include NaN. Evaluate
    // must succeed exactly when there is a sample, and this is asked even after a failed load.
    for (const double t : {-1.0, 0.0, 0.5, 1.0, 2.5, 1e9, std::numeric_limits<double>::quiet_NaN()}) {
        const IGeometry* result = nullptr;
        if (function.Evaluate(t, result) != (function.GetSampleCount() > 0))
            return false;
    }
    // Refusing the input is a good outcome; only what was accepted has to survive a round trip.
    if (!loaded)
        return true;
    std::vector<uint8_t> saved;
    auto out = MakeMemoryChunkOutputStream(saved);
    if (!function.SaveContents(*out))
        return false;
    RegularDiscreetPolylineMeshFunction1 again;
    auto in = MakeMemoryChunkInputStream(saved.data(), saved.size());
    if (!again.Load(*in))
        return false;
    // Only the layouts and the number of samples are compared; vertex values, start and step are
    // not.
    return again.GetTopologies() == function.GetTopologies() &&
           again.GetSampleTopologies() == function.GetSampleTopologies() &&
           again.GetSampleCount() == function.GetSampleCount();
}

}  // namespace

TEST(PolylineMesh, StripsAndCounts)
{
    // The strips hold 3 - 0 = 3, 5 - 3 = 2 and 9 - 5 = 4 vertices.
    const PolylineMesh mesh = Strips(Line(9, 0), {0, 3, 5});
    ASSERT_EQ(mesh.GetStripCount(), 3u);
    EXPECT_EQ(mesh.GetStripVertexCount(0), 3);
    EXPECT_EQ(mesh.GetStripVertexCount(1), 2);
    EXPECT_EQ(mesh.GetStripVertexCount(2), 4);
    EXPECT_EQ(mesh.GetStripFirstVertexIndex(2), 5);
    EXPECT_EQ(mesh.GetType(), GeometryType_PolylineMesh);

    PolylineMesh points;
    const Vector3 two[2] = {{1, 2, 3}, {-1, 5, 0}};
    points.SetVertices(two, 2);
    const int32_t firsts[1] = {0};
    points.SetStripFirstVertexIndices(firsts, 1);
    const Box<3, float> box = points.GetBoundingBox();
    EXPECT_EQ(box.min(), Vector3(-1, 2, 0));
    EXPECT_EQ(box.max(), Vector3(1, 5, 3));
    EXPECT_EQ(points.GetStripVertexCount(0), 2);
}

TEST(PolylineMesh, RootOrientations)
{
    PolylineMesh empty;
    // With no strips there is nothing to hold an orientation, so the mesh still reports none.
    empty.SetUsesStripRootOrientations(true);
    EXPECT_FALSE(empty.HasStripRootOrientations());

    PolylineMesh mesh = Strips(Line(6, 0), {0, 3});
    // Reading without orientations quietly gives zero, while writing fails a check and leaves the
    // mesh as it was. They have to be switched on before the first write.
    EXPECT_EQ(mesh.GetStripRootOrientation(1), Vector3(0, 0, 0));
    {
        CheckRecorder recorder;
        mesh.SetStripRootOrientation(1, Vector3(1, 0, 0));
        EXPECT_EQ(recorder.Expressions(), std::vector<std::string>{"HasStripRootOrientations()"});
        EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::PolylineMesh::SetStripRootOrientation");
    }
    EXPECT_FALSE(mesh.HasStripRootOrientations());
    mesh.SetUsesStripRootOrientations(true);
    mesh.SetStripRootOrientation(1, Vector3(0, 1, 0));
    EXPECT_EQ(mesh.GetStripRootOrientation(1), Vector3(0, 1, 0));

    // Set takes both arrays over, empties them, and keeps the orientations.
    std::vector<Vector3> vertices = Line(4, 1);
    std::vector<int32_t> firsts = {0, 2};
    mesh.Set(std::move(vertices), std::move(firsts));
    EXPECT_TRUE(vertices.empty());
    EXPECT_TRUE(firsts.empty());
    EXPECT_EQ(mesh.GetVertexCount(), 4u);
    // The new mesh also has two strips, so index 1 still names one.
    EXPECT_EQ(mesh.GetStripRootOrientation(1), Vector3(0, 1, 0));

    Tavrin::UniquePtr<IGeometry> copy = mesh.Clone();
    mesh.SetUsesStripRootOrientations(false);
    // The clone was taken before the switch-off and has its own orientations, so it keeps them.
    EXPECT_TRUE(static_cast<PolylineMesh&>(*copy).HasStripRootOrientations());
    EXPECT_FALSE(mesh.HasStripRootOrientations());
}

TEST(TimeSampledPolylines, EvaluateSelectsAndBlendsSamples)
{
    RegularDiscreetPolylineMeshFunction1 function;
    const IGeometry* result = nullptr;
    EXPECT_FALSE(function.Evaluate(0, result));
    // The three samples sit at 10, 10.5 and 11, with y equal to 0, 1 and 2.
    function.SetStart(10);
    function.SetStep(0.5);
    for (int k = 0; k < 3; ++k) {
        const PolylineMesh sample = Strips(Line(4, float(k)), {0, 2});
        function.AddSample(&sample);
    }
    // The position among the samples is (t - start) / step: 10.25 gives 0.5, halfway between y = 0
    // and y = 1. Parameters outside the range take the first or last sample. At 10.999999 the
    // position is 1.999998, yet y must be exactly 2, so a position this close to a sample takes
    // that sample without blending.
    struct Case {
        double t;
        float y;
    } cases[] = {{9, 0}, {10, 0}, {10.25, 0.5f}, {10.5, 1}, {10.999999, 2}, {11.1, 2}, {100, 2}};
    for (const Case& c : cases) {
        ASSERT_TRUE(function.Evaluate(c.t, result)) << c.t;
        // The result points at the function's own working mesh, which the next Evaluate
        // overwrites, so it has to be read before then.
        ASSERT_EQ(result, &function.GetCurrentMesh());
        const auto& mesh = function.GetCurrentMesh();
        ASSERT_EQ(mesh.GetVertexCount(), 4u);
        EXPECT_EQ(mesh.GetVertex(3).y(), c.y) << c.t;
        EXPECT_EQ(mesh.StripFirstVertexIndices(), (std::vector<int32_t>{0, 2}));
    }
    // Steps and parameters without a meaning still name a stored sample.
    function.SetStep(0);
    EXPECT_TRUE(function.Evaluate(11, result));
    function.SetStep(-1);
    EXPECT_TRUE(function.Evaluate(11, result));
    EXPECT_TRUE(function.Evaluate(std::numeric_limits<double>::quiet_NaN(), result));
    function.SetStep(1e-300);
    // The quotient is far beyond the range of double and becomes infinite; the last sample must be
    // chosen all the same.
    EXPECT_TRUE(function.Evaluate(1e300, result));
    EXPECT_EQ(function.GetCurrentMesh().GetVertex(0).y(), 2.0f);

    // Samples of different vertex counts are not blended: between them the earlier one holds.
    RegularDiscreetPolylineMeshFunction1 uneven;
    uneven.SetStep(1);
    // Blending pairs vertices by index, which 2 against 3 vertices can't offer.
    const PolylineMesh short_ = Strips(Line(2, 0), {0});
    const PolylineMesh long_ = Strips(Line(3, 5), {0});
    uneven.AddSample(&short_);
    uneven.AddSample(&long_);
    ASSERT_TRUE(uneven.Evaluate(0.5, result));
    EXPECT_EQ(uneven.GetCurrentMesh().GetVertexCount(), 2u);
    EXPECT_EQ(uneven.GetCurrentMesh().GetVertex(1).y(), 0.0f);
}

// Equal vertex counts do not mean equal strips: each sample keeps the strips it was given.
TEST(TimeSampledPolylines, AddSampleComparesStripLayouts)
{
    RegularDiscreetPolylineMeshFunction1 function;
    function.SetStep(1);
    const PolylineMesh a = Strips(Line(10, 0), {0, 5});
    const PolylineMesh b = Strips(Line(10, 1), {0, 3, 6});
    const PolylineMesh c = Strips(Line(10, 2), {0, 3, 6});
    const PolylineMesh d = Strips(Line(12, 3), {0, 3, 6});
    const PolylineMesh e = Strips(Line(12, 4), {0, 4});
    for (const PolylineMesh* sample : {&a, &b, &c, &d, &e})
        function.AddSample(sample);
    // Samples b, c and d share one entry. That d has 12 vertices instead of 10 makes no
    // difference, because a layout is only the list of first indices, and the last strip takes up
    // the rest.
    EXPECT_EQ(function.GetTopologies(), (std::vector<std::vector<int32_t>>{{0, 5}, {0, 3, 6}, {0, 4}}));
    EXPECT_EQ(function.GetSampleTopologies(), (std::vector<uint32_t>{0, 1, 1, 1, 2}));
    const IGeometry* result = nullptr;
    ASSERT_TRUE(function.Evaluate(1, result));
    EXPECT_EQ(function.GetCurrentMesh().StripFirstVertexIndices(), (std::vector<int32_t>{0, 3, 6}));

    CheckRecorder recorder;
    PolygonMesh polygon;
    // Both samples are refused with a report and leave the count at 5.
    function.AddSample(&polygon);
    function.AddSample(nullptr);
    EXPECT_EQ(recorder.Expressions(),
              (std::vector<std::string>{"sample->GetType() == GeometryType_PolylineMesh", "sample != nullptr"}));
    EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::RegularDiscreetPolylineMeshFunction1::AddSample");
    EXPECT_EQ(function.GetSampleCount(), 5u);

    function.Clear();
    EXPECT_EQ(function.GetSampleCount(), 0u);
    EXPECT_TRUE(function.GetTopologies().empty());
    // Clear removes samples and topologies but keeps the step and the working mesh, which still
    // holds the 10 vertices of the last evaluation.
    EXPECT_EQ(function.GetStep(), 1.0);
    EXPECT_EQ(function.GetCurrentMesh().GetVertexCount(), 10u);
}

TEST(TimeSampledPolylines, FirstSampleGivesTheWorkingMeshItsOrientations)
{
    RegularDiscreetPolylineMeshFunction1 function;
    PolylineMesh first = Strips(Line(4, 0), {0, 2});
    first.SetUsesStripRootOrientations(true);
    first.SetStripRootOrientation(0, Vector3(0, 0, 1));
    first.SetStripRootOrientation(1, Vector3(0, 1, 0));
    function.AddSample(&first);
    // Nothing has been evaluated yet, so the orientations must have arrived with AddSample.
    EXPECT_EQ(function.GetCurrentMesh().StripRootOrientations(), first.StripRootOrientations());
}

TEST(TimeSampledPolylines, StoredLayout)
{
    RegularDiscreetPolylineMeshFunction1 function;
    function.SetStart(1.5);
    function.SetStep(0.25);
    const PolylineMesh a = Strips({{1, 2, 3}}, {0});
    const PolylineMesh empty;
    function.AddSample(&a);
    function.AddSample(&empty);

    // Two samples, the first with one vertex; its three floats follow, then a vertex count of 0
    // for the empty second sample.
    std::vector<uint8_t> samples = Values({2, 1});
    for (const float f : {1.0f, 2.0f, 3.0f})
        PutFloat(samples, f);
    Put32(samples, 0);
    std::vector<uint8_t> start, step;
    PutDouble(start, 1.5);
    PutDouble(step, 0.25);
    // Chunk 1 lists the topologies, each with its length first: two of them, {0} and an empty one.
    // Chunk 2 gives the topology of each sample, and chunk 3 nests the samples and the time
    // parameters. In the innermost chunk the version is 2, which goes with start and step as
    // doubles.
    const std::vector<uint8_t> expected = Join({
        Chunk(0, Values({1})),
        Chunk(1, Values({2, 1, 0, 0})),
        Chunk(2, Values({2, 0, 1})),
        Chunk(3, Join({Chunk(0, Values({1})), Chunk(1, samples),
                       Chunk(2, Join({Chunk(0, Values({2})), Chunk(1, start), Chunk(2, step)}))})),
    });
    EXPECT_EQ(Save(function), expected);
}

TEST(TimeSampledPolylines, SaveLoadRoundTrip)
{
    RegularDiscreetPolylineMeshFunction1 function;
    function.SetStart(-2.25);
    // A third has no exact binary form, so the equality below holds only if the double is stored
    // in full.
    function.SetStep(1.0 / 3.0);
    for (int k = 0; k < 5; ++k) {
        // The vertex counts are 6, 6, 9, 9 and 12, while the strips change between the third and
        // the fourth sample. The two changes never coincide, so neither can stand in for the
        // other.
        const PolylineMesh sample = Strips(Line(6 + (k / 2) * 3, 0.1f * float(k)), k < 3 ? std::vector<int32_t>{0, 3}
                                                                                       : std::vector<int32_t>{0, 4, 7});
        function.AddSample(&sample);
    }
    const std::vector<uint8_t> bytes = Save(function);

    RegularDiscreetPolylineMeshFunction1 loaded;
    ASSERT_TRUE(Load(loaded, bytes));
    EXPECT_EQ(loaded.GetStart(), function.GetStart());
    EXPECT_EQ(loaded.GetStep(), function.GetStep());
    EXPECT_EQ(loaded.GetSamples(), function.GetSamples());
    EXPECT_EQ(loaded.GetTopologies(), function.GetTopologies());
    EXPECT_EQ(loaded.GetSampleTopologies(), function.GetSampleTopologies());
    const IGeometry* result = nullptr;
    // Four steps after the start is the last sample, which uses the second layout.
    ASSERT_TRUE(loaded.Evaluate(-2.25 + 4.0 / 3.0, result));
    EXPECT_EQ(loaded.GetCurrentMesh().StripFirstVertexIndices(), (std::vector<int32_t>{0, 4, 7}));

    // Through the persistent-object creation with an explicit factory, inside an enclosing chunk.
    std::vector<uint8_t> wrapped;
    {
        // The scope ends the chunk first and then the stream, in reverse order of declaration, so
        // both are finished before the bytes are read.
        auto out = MakeMemoryChunkOutputStream(wrapped);
        auto chunk = BeginChunk(*out, 40);
        ASSERT_TRUE(function.SaveContents(*out));
    }
    auto in = MakeMemoryChunkInputStream(wrapped.data(), wrapped.size());
    // The enclosing chunk stays open while Create reads from inside it.
    auto outer = OpenNextChunk(*in);
    ASSERT_TRUE(outer);
    // The factory supplies the empty object, and Create fills it from the stream.
    const auto created = IPersistent::Create(*in, [] {
        return std::shared_ptr<IPersistent>(std::make_shared<RegularDiscreetPolylineMeshFunction1>());
    });
    ASSERT_TRUE(created);
    EXPECT_EQ(created->GetPersistentId(), 5u);
    EXPECT_EQ(static_cast<RegularDiscreetPolylineMeshFunction1&>(*created).GetSamples(), function.GetSamples());
}

TEST(TimeSampledPolylines, OldStreamsStoreStartAndStepAsFloat)
{
    std::vector<uint8_t> start, step;
    // Both values are exact in float and in double, so they can be compared for equality after
    // widening.
    PutFloat(start, 2.5f);
    PutFloat(step, 0.125f);
    // Version 1 and a missing version chunk must both be read as floats.
    for (const bool versionChunk : {true, false}) {
        std::vector<uint8_t> parameters = versionChunk ? Chunk(0, Values({1})) : std::vector<uint8_t>{};
        parameters = Join({parameters, Chunk(1, start), Chunk(2, step)});
        // Topologies, sample topologies and the outer versions are absent, and the load must still
        // succeed.
        const std::vector<uint8_t> bytes = Chunk(3, Join({Chunk(1, Values({0})), Chunk(2, parameters)}));
        RegularDiscreetPolylineMeshFunction1 function;
        ASSERT_TRUE(Load(function, bytes));
        EXPECT_EQ(function.GetStart(), 2.5);
        EXPECT_EQ(function.GetStep(), 0.125);
        EXPECT_EQ(function.GetSampleCount(), 0u);
    }
}

// Corrupt stored forms fail the load without allocating by a lie or leaving Evaluate out of range.
TEST(TimeSampledPolylines, CorruptStoredFormsFail)
{
    // The first number is the sample count; a vertex count and the coordinates follow for each
    // sample.
    const auto points = [](std::initializer_list<uint32_t> header) {
        return Chunk(3, Chunk(1, Values(header)));
    };
    // The counts promise far more than the bytes hold: 0x10000000 vertices of 12 bytes would need
    // 3 GiB, and 0xFFFFFFFF is -1 as a signed number. Shorter lies count too: two vertices need
    // six floats and three are given. The last case has a child that claims 255 bytes although its
    // parent ends right after the child's header.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"huge sample count", points({0x7FFFFFFF})},
        {"negative sample count", points({0xFFFFFFFF})},
        {"huge vertex count", points({1, 0x10000000})},
        {"vertex array cut short", points({1, 2, 0, 0, 0})},
        {"second sample missing", points({2, 0})},
        {"sample count cut short", Chunk(3, Chunk(1, {1, 0}))},
        {"huge topology count", Chunk(1, Values({0x40000000}))},
        {"huge topology length", Chunk(1, Values({1, 0x7FFFFFF0}))},
        {"huge sample topology count", Chunk(2, Values({0x7FFFFFFF, 0}))},
        {"sample topology out of range", Join({Chunk(1, Values({1, 1, 0})), Chunk(2, Values({2, 0, 1})),
                                               points({2, 0, 0})})},
        {"sample topology without topologies", Chunk(2, Values({1, 0}))},
        {"fewer sample topologies than samples", Join({Chunk(1, Values({1, 1, 0})), Chunk(2, Values({1, 0})),
                                                       points({2, 0, 0})})},
        {"version cut short", Chunk(0, {1, 0})},
        {"start cut short", Chunk(3, Chunk(2, Join({Chunk(0, Values({2})), Chunk(1, Values({0}))})))},
        {"child chunk past its parent", Chunk(3, {1, 0, 0xFF, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        RegularDiscreetPolylineMeshFunction1 function;
        EXPECT_FALSE(Load(function, c.bytes)) << c.name;
        // After a refused load Evaluate must still agree with the number of samples that were
        // kept.
        EXPECT_TRUE(LoadsCleanly(c.bytes.data(), c.bytes.size())) << c.name;
    }
    // Every cut of a valid stream.
    RegularDiscreetPolylineMeshFunction1 function;
    function.SetStep(1);
    const PolylineMesh a = Strips(Line(3, 0), {0, 1}), b = Strips(Line(5, 1), {0, 2});
    function.AddSample(&a);
    function.AddSample(&b);
    const std::vector<uint8_t> bytes = Save(function);
    // A cut between chunks can leave a shorter stream that is still valid, so the load itself need
    // not fail here.
    for (size_t size = 0; size < bytes.size(); ++size)
        EXPECT_TRUE(LoadsCleanly(bytes.data(), size)) << size;
}

// Replays the fuzzing corpus of the time-sampled loader.
TEST(TimeSampledPolylines, CorpusLoadsCleanly)
{
    const std::filesystem::path directory =
        std::filesystem::path(KAVRILON_SOURCE_DIR) / "geometry/tests/data/timesampledcorpus";
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        // Binary mode keeps line-end bytes in the file from being translated on some platforms.
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(LoadsCleanly(bytes.data(), bytes.size())) << entry.path().filename();
        ++count;
    }
    // An empty directory would otherwise pass without testing anything.
    EXPECT_GT(count, 0);
}

/*
 * Checks the Alembic exporter by writing small grooms to a temporary folder and reading the files
 * back, through the Alembic library itself and in places through the project's loader. The
 * exporter gets its data by callback: for a given time it asks for a node's state, and the
 * callback moves one shared hair to that time and returns a pointer to it. The tests steer the
 * exporter through that callback, by leaving out the hair, asking for a cancel, throwing or
 * changing the transform. Groom supplies a hair whose positions, widths and channel values can be
 * worked out by hand, and the expected numbers follow from these.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "alembic/alembicexporter.h"
#include "alembic/alembicloader.h"
#include "alembic/tests/testhair.h"
#include "deps/alembic/AbcCoreFactory/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "deps/alembic/tools/Listing.h"
#include "hair/tests/haircapturelog.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

namespace Abc = Alembic::Abc;
namespace AbcGeom = Alembic::AbcGeom;
using Tavrin::Kavrilon::StrandChannelName;
using Tavrin::Kavrilon::Testing::HairCaptureLog;
using DataType = IHair::StrandDataType;
using Tavrin::Kavrilon::StrandTopology;

// Three strands of 2, 3 and 4 points that move by time along x, with widths, strand uvs, ids,
// groups and two channels of each type.
struct Groom {
    Hair hair;
    // The time the hair is posed at now. At moves the points by the difference from it, so it has
    // to change together with them.
    float time = 0.0f;
    // Points at x0 + t^2 instead of x0 + t.
    bool accelerating = false;

    // Without extras the hair has points alone, which suits tests about names, times and failures.
    explicit Groom(bool extras = true)
    {
        // Strand s stands at x = s and its point j at z = j. Vertex 8, used in several checks, is
        // point 3 of strand 2 and starts at (2, 0, 3).
        Testing::BuildHair(hair, {2, 3, 4}, [](int32_t s, int32_t j) { return Vector3(float(s), 0.0f, float(j)); });
        if (!extras)
            return;
        hair.SetUsesWidths(true);
        // The largest width, 0.5, belongs to the first vertex; the bounds check depends on it.
        const float widths[9] = {0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0.25f, 0.25f, 0.25f, 0.25f};
        hair.SetWidths(0, 9, widths);
        hair.SetTextureCoordinateChannelCount(1);
        const Vector3 uvs[3] = {{0.1f, 0.2f, 0.0f}, {0.3f, 0.4f, 0.0f}, {0.5f, 0.6f, 0.0f}};
        hair.SetTextureCoordinates(0, 0, 3, uvs, DataType::PerStrand);
        hair.SetUsesStrandIds(true);
        const int32_t ids[3] = {10, 20, 30};
        hair.SetStrandIds(0, 3, ids);
        hair.SetUsesStrandGroups(true);
        const int32_t groups[3] = {1, 2, 1};
        hair.SetStrandGroups(0, 3, groups);
        for (DataType type : {DataType::PerStrand, DataType::PerVertex}) {
            hair.SetStrandChannelCount(type, 2);
            // The second name has a letter outside ASCII, so it has to survive the conversion to
            // the file's encoding and back.
            const StrandChannelName names[2] = {StrandChannelName(L"Age"), StrandChannelName(L"Stiff\u00e9")};
            hair.SetStrandChannelNames(type, 0, 2, names);
            // One value per strand or one per vertex, 2 + 3 + 4 = 9.
            const int32_t n = type == DataType::PerStrand ? 3 : 9;
            for (int32_t c = 0; c < 2; ++c) {
                std::vector<float> values(static_cast<size_t>(n));
                for (int32_t i = 0; i < n; ++i)
                    values[static_cast<size_t>(i)] = float(c * 100 + i);
                hair.SetStrandChannelData(type, c, 0, n, values.data());
            }
        }
    }

    // The hair at t: every point shifted by t (or t^2) along x.
    AlembicExporter::AlembicNodeState At(double t)
    {
        // The shift is relative to the current pose, so times can come in any order, as they do
        // when velocities are sampled around a time. Going from 1 to 2 while accelerating adds 4 -
        // 1 = 3.
        const double shift = accelerating ? t * t - double(time) * double(time) : t - time;
        std::vector<Vector3> points = Testing::AllPoints(hair);
        for (Vector3& p : points)
            p.x() += float(shift);
        hair.SetVertices(0, 9, points.data(), IHair::CoordinateSpace::Object);
        // The box and strand transforms kept by the hair would otherwise still describe the pose
        // before the move.
        hair.InvalidateStrandTransformsAndBoundingBox();
        time = float(t);
        AlembicExporter::AlembicNodeState state;
        // The state points at the groom's own hair and not at a copy, so the next call of At
        // changes what an earlier state shows.
        state.hair = &hair;
        return state;
    }
};

// The callback holds a reference to groom, which must therefore outlive the export. It ignores the
// node and leaves the cancel flag alone.
AlembicExporter::Parameters ParametersFor(const std::wstring& path, Groom& groom)
{
    AlembicExporter::Parameters p;
    p.filePath = path;
    p.version = "2.1";
    p.description = "a groom";
    p.getNodeState = [&groom](void*, double t, float, bool&) { return groom.At(t); };
    return p;
}

// The nodes carry a dummy object because the callbacks here do not look at it. The empty position
// list means that a node is written at all export times.
std::vector<AlembicExporter::ExportNode> Nodes(std::vector<std::wstring> names)
{
    std::vector<AlembicExporter::ExportNode> nodes;
    for (const std::wstring& name : names)
        nodes.push_back({std::make_shared<int>(0), name, {}});
    return nodes;
}

// Reads with the Alembic library and not the project's loader, so an error shared by exporter and
// loader cannot hide.
Abc::IArchive Open(const std::string& path)
{
    Alembic::AbcCoreFactory::IFactory factory;
    return factory.getArchive(path);
}

TEST(AlembicExport, WritesTheCurvesLayoutAndReadsBack)
{
    Testing::TempFolder folder;
    Groom groom;
    // Just the second vertex channel is exported, so the stored index 1 and the position 0 in the
    // exported data differ.
    const std::vector<int32_t> vertexChannels = {1};
    const std::vector<int32_t> strandChannels = {0, 1};
    AlembicExporter::Parameters p = ParametersFor(folder.File("groom.abc"), groom);
    // The parameters keep pointers to the channel lists, so both vectors have to live until Export
    // returns.
    p.vertexChannels = &vertexChannels;
    p.strandChannels = &strandChannels;
    ASSERT_TRUE(AlembicExporter::Export(p, Nodes({L"Hair"}), {0.0, 0.5, 1.0}));

    Abc::IArchive archive = Open(folder.Narrow("groom.abc"));
    ASSERT_TRUE(archive.valid());
    const Abc::MetaData& info = archive.getTop().getMetaData();
    EXPECT_EQ(info.get("_ai_Application"), "Kavrilon 2.1 AlembicExporter v2.1");
    EXPECT_EQ(info.get("_ai_Description"), "a groom");
    AbcGeom::ICurves curves(archive.getTop(), "Hair");
    ASSERT_TRUE(curves.valid());
    const AbcGeom::ICurvesSchema& schema = curves.getSchema();
    ASSERT_EQ(schema.getNumSamples(), 3u);
    const Abc::TimeSamplingPtr sampling = schema.getTimeSampling();
    EXPECT_TRUE(sampling->getTimeSamplingType().isUniform());
    EXPECT_DOUBLE_EQ(sampling->getSampleTime(2), 1.0);
    AbcGeom::ICurvesSchema::Sample last;
    // Sample 2 is the one at t = 1, where the points have moved by 1 along x.
    schema.get(last, Abc::ISampleSelector(static_cast<Abc::index_t>(2)));
    EXPECT_EQ(last.getType(), AbcGeom::kLinear);
    EXPECT_EQ(last.getBasis(), AbcGeom::kBsplineBasis);
    ASSERT_EQ(last.getNumCurves(), 3u);
    // Vertex 8 starts at x = 2 and is at 3 after one second.
    EXPECT_FLOAT_EQ((*last.getPositions())[8].x, 3.0f);
    // Self bounds grow by the largest width on every sample, not only the first.
    EXPECT_DOUBLE_EQ(last.getSelfBounds().min.x, 1.0 - 0.5);
    // The longest strand ends at z = 3, and the width of 0.5 is added although it belongs to a
    // vertex of another strand.
    EXPECT_DOUBLE_EQ(last.getSelfBounds().max.z, 3.0 + 0.5);

    // Every schema property holds one sample per curves sample, on the curves' sampling.
    const Abc::ICompoundProperty user = schema.getUserProperties();
    ASSERT_TRUE(user.valid());
    for (const char* name : {"VertexChannelIndices", "VertexChannelNames", "VertexData", "StrandChannelIndices",
                             "StrandChannelNames", "StrandData", "StrandIds", "StrandGroups"}) {
        SCOPED_TRACE(name);
        const Abc::PropertyHeader* header = user.getPropertyHeader(name);
        ASSERT_NE(header, nullptr);
        Abc::IArrayProperty property(user, name);
        EXPECT_EQ(property.getNumSamples(), 3u);
        // A property on another time sampling would be read at times that do not match the curves.
        EXPECT_EQ(*property.getTimeSampling(), *sampling);
    }
    EXPECT_TRUE(Abc::IUInt32ArrayProperty::matches(*user.getPropertyHeader("StrandIds")));
    const std::string listing = Alembic::Tools::Listing(archive);
    EXPECT_NE(listing.find("\"isGeomParam\":\"true\""), std::string::npos);
    // The scope "uni" is Alembic's uniform scope, one value per curve, which is what coordinates
    // per strand need.
    EXPECT_NE(listing.find("\"geoScope\":\"uni\""), std::string::npos);
    EXPECT_NE(listing.find("\"name\":\"0.samples\""), std::string::npos);
    // The top object keeps a sample count per node, named by the node's index.
    Abc::IUInt32Property samples(archive.getTop().getProperties(), "0.samples");
    uint32_t count = 0;
    samples.get(count);
    EXPECT_EQ(count, 3u);

    AlembicLoader::LoadedHair data;
    // The same file goes through the loader now, so exporter and loader are checked to agree on
    // the layout.
    ASSERT_TRUE(AlembicLoader::LoadFromFile(data, folder.File("groom.abc"), {}, false));
    EXPECT_EQ(data.sampleCount, 3);
    ASSERT_EQ(data.sampleTimes, (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(data.pointCounts, (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(data.strandIds, (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(data.strandGroups, (std::vector<int32_t>{1, 2, 1}));
    EXPECT_FLOAT_EQ(data.widths[4], 0.1f);
    ASSERT_EQ(data.textureCoordinates.size(), 3u);
    EXPECT_FLOAT_EQ(data.textureCoordinates[2].y(), 0.6f);
    EXPECT_EQ(data.vertexChannelIndices, vertexChannels);
    EXPECT_EQ(data.strandChannelNames, (std::vector<std::wstring>{L"Age", L"Stiff\u00e9"}));
    // Three samples of one exported channel with 9 vertices make 27 values.
    ASSERT_EQ(data.vertexChannelData.size(), 27u);
    // Skips the 9 values of sample 0 and takes vertex 4 of sample 1. The channel exported is
    // number 1, so the value is 100 + 4.
    EXPECT_FLOAT_EQ(data.vertexChannelData[9 + 4], 104.0f);
    ASSERT_EQ(data.strandChannelData.size(), 18u);
    // Sample 1 starts at 2 * 3 = 6, its second channel 3 further on, and strand 2 adds 2. The
    // value is 100 + 2.
    EXPECT_FLOAT_EQ(data.strandChannelData[6 + 3 + 2], 102.0f);
    ASSERT_EQ(data.positions.size(), 27u);
    // Sample 1 is at t = 0.5, so vertex 8 has moved from x = 2 to 2.5.
    EXPECT_FLOAT_EQ(data.positions[9 * 1 + 8].x(), 2.5f);
}

// The points written are each strand's points in order, whether the export reads the hair's own
// array (object space, strand after strand) or gathers them: gaps and shared points between
// records, points past the last, records out of order, empty strands, hair kept in strand space.
TEST(AlembicExport, ThePointsWrittenAreEachStrandsPointsWhateverTheLayout)
{
    const struct {
        const char* name;
        int32_t vertices;
        // A record is a first vertex and a point count. In the shared case {0, 3} and {1, 4} both
        // use vertices 1 and 2, so 5 stored vertices become 7 written points.
        std::vector<StrandTopology> records;
        bool strandSpace;
    } cases[] = {
        {"strand after strand", 9, {{0, 2}, {2, 3}, {5, 4}}, false},
        {"gaps between records", 11, {{0, 2}, {3, 3}, {7, 4}}, false},
        {"points past the last record", 11, {{0, 2}, {2, 3}, {5, 4}}, false},
        {"shared points", 5, {{0, 3}, {1, 4}}, false},
        {"records out of order", 9, {{5, 4}, {0, 2}, {2, 3}}, false},
        {"an empty strand between", 9, {{0, 2}, {2, 0}, {2, 3}, {5, 4}}, false},
        {"strand space", 9, {{0, 2}, {2, 3}, {5, 4}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Groom groom(false);
        Hair& hair = groom.hair;
        const auto n = static_cast<int32_t>(c.records.size());
        hair.SetUsesPerStrandTransformations(c.strandSpace);
        hair.SetStrandCount(n);
        hair.SetVertexCount(c.vertices);
        hair.SetStrandTopologies(0, n, c.records.data());
        std::vector<Vector3> stored(static_cast<size_t>(c.vertices));
        // No two vertices share an x, so a point taken from the wrong index cannot pass.
        for (int32_t v = 0; v < c.vertices; ++v)
            stored[static_cast<size_t>(v)] = Vector3(float(v), float(v % 3), 0.5f * float(v));
        hair.SetVertices(0, c.vertices, stored.data(), IHair::CoordinateSpace::Object);
        if (c.strandSpace) {
            std::vector<Matrix34> frames(static_cast<size_t>(n), Matrix34::Identity());
            // The strands get offsets of 10, 20 and 30 along x, so stored values mistaken for
            // object space would give other points.
            for (int32_t i = 0; i < n; ++i)
                frames[static_cast<size_t>(i)].SetTranslation(Vector3(10.0f * float(i + 1), 0.0f, 0.0f));
            ASSERT_TRUE(hair.SetStrandToObjectTransforms(0, n, frames.data()));
            hair.SetCoordinateSpace(IHair::CoordinateSpace::Strand);
        }
        // The reference is gathered strand by strand through the hair's own accessor, independent
        // of any shortcut the exporter takes for a plain layout.
        std::vector<Abc::V3f> expected;
        for (int32_t i = 0; i < n; ++i) {
            std::vector<Vector3> points(static_cast<size_t>(c.records[static_cast<size_t>(i)].pointCount));
            // A strand without points adds nothing, and the accessor is not asked about it.
            ASSERT_TRUE(points.empty() || hair.GetStrandPoints(i, 0, static_cast<int32_t>(points.size()), points.data(),
                                                               IHair::CoordinateSpace::Object));
            for (const Vector3& p : points)
                expected.emplace_back(p.x(), p.y(), p.z());
        }

        Testing::TempFolder folder;
        AlembicExporter::Parameters p;
        p.filePath = folder.File("layout.abc");
        p.getNodeState = [&hair](void*, double, float, bool&) {
            AlembicExporter::AlembicNodeState state;
            state.hair = &hair;
            return state;
        };
        ASSERT_TRUE(AlembicExporter::Export(p, Nodes({L"Hair"}), {0.0}));
        Abc::IArchive archive = Open(folder.Narrow("layout.abc"));
        AbcGeom::ICurves curves(archive.getTop(), "Hair");
        ASSERT_TRUE(curves.valid());
        AbcGeom::ICurvesSchema::Sample sample;
        curves.getSchema().get(sample);
        // The sizes must agree before the loop below indexes both arrays.
        ASSERT_EQ(sample.getPositions()->size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_EQ((*sample.getPositions())[k], expected[k]) << k;
    }
}

TEST(AlembicExport, NamesAreUniqueAsWritten)
{
    struct Case {
        std::vector<std::wstring> names;
        std::vector<std::string> expected;
    };
    // Names are made unique after cleaning: "a/b" becomes "a_b", so a later "a_b" gets a suffix. A
    // suffix also steps past names already taken, which is why the third node of the second case
    // becomes "Hair2". An empty name falls back to "Hair".
    const Case cases[] = {
        {{L"Hair", L"Hair", L"Hair"}, {"Hair", "Hair1", "Hair2"}},
        {{L"Hair1", L"Hair", L"Hair"}, {"Hair1", "Hair", "Hair2"}},
        {{L"a/b", L"", L"a_b"}, {"a_b", "Hair", "a_b1"}},
        {{L"Fell\u00e9", L"Fell\u00e9"}, {"Fell\xc3\xa9", "Fell\xc3\xa9" "1"}},
    };
    for (const Case& c : cases) {
        Testing::TempFolder folder;
        Groom groom(false);
        AlembicExporter::Parameters p = ParametersFor(folder.File("n.abc"), groom);
        ASSERT_TRUE(AlembicExporter::Export(p, Nodes(c.names), {0.0}));
        Abc::IArchive archive = Open(folder.Narrow("n.abc"));
        ASSERT_EQ(archive.getTop().getNumChildren(), c.expected.size());
        // The children must also keep the order of the nodes.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(archive.getTop().getChildHeader(i).getName(), c.expected[i]);
    }
}

TEST(AlembicExport, TimeSamplingFollowsTheNodeTimes)
{
    struct Case {
        std::vector<double> times;
        // Indices into times; left empty, all of them are written.
        std::vector<uint32_t> positions;
        bool uniform;
        // Compared when the sampling is uniform; the uneven case has no single step.
        double step;
    };
    // A single time has no step of its own and gets 1/24. Positions 2 and 5 pick 0.2 and 0.5, a
    // step of 0.3 and not the 0.1 of the export times. An error of 1e-12 must still count as even.
    const Case cases[] = {
        {{2.0}, {}, true, 1.0 / 24.0},
        {{0.0, 0.1, 0.2, 0.3, 0.4, 0.5}, {2, 5}, true, 0.3},
        {{0.0, 1.0 / 24.0, 2.0 / 24.0 + 1e-12}, {}, true, 1.0 / 24.0},
        // Uneven steps: a uniform sampling would play the later samples at wrong times.
        {{0.0, 0.5, 2.0}, {}, false, 0.0},
    };
    for (const Case& c : cases) {
        Testing::TempFolder folder;
        Groom groom(false);
        AlembicExporter::Parameters p = ParametersFor(folder.File("t.abc"), groom);
        std::vector<AlembicExporter::ExportNode> nodes = Nodes({L"Hair"});
        nodes[0].samplePositions = c.positions;
        ASSERT_TRUE(AlembicExporter::Export(p, nodes, c.times));
        AbcGeom::ICurves curves(Open(folder.Narrow("t.abc")).getTop(), "Hair");
        const Abc::TimeSamplingPtr ts = curves.getSchema().getTimeSampling();
        // Reads exactly two positions, so a new case with another number of them needs a change
        // here.
        const std::vector<double> expected =
            c.positions.empty() ? c.times : std::vector<double>{c.times[c.positions[0]], c.times[c.positions[1]]};
        ASSERT_EQ(curves.getSchema().getNumSamples(), expected.size());
        EXPECT_EQ(ts->getTimeSamplingType().isUniform(), c.uniform);
        if (c.uniform) {
            EXPECT_NEAR(ts->getTimeSamplingType().getTimePerCycle(), c.step, 1e-12);
        }
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(ts->getSampleTime(static_cast<Abc::index_t>(i)), expected[i], 1e-9);
    }
}

// A hair whose own box is a cache its producer never invalidated after posing it (as copies of
// one groom posed per frame were): the box of its rest pose.
struct StaleBoxHair : Hair {
    // The box spans y from -1 to 1 while the points at rest lie at y = 0, so an exporter that
    // trusted it would fail at the first sample already.
    Geometry::Box<3, float> GetBoundingBox() override { return Geometry::Box<3, float>(Vector3(0.0f, -1.0f, 0.0f), Vector3(1.0f, 1.0f, 2.0f)); }
};

// The bounds hold every sample's points whatever the hair's cache says, and the program writing is
// named beside the version.
TEST(AlembicExport, BoundsFollowThePointsOfEverySampleAndTheHostIsNamed)
{
    Testing::TempFolder folder;
    StaleBoxHair hair;
    Testing::BuildHair(hair, {2, 3}, [](int32_t s, int32_t j) { return Vector3(float(s), 0.0f, float(j)); });
    // Poses are computed from this copy and not from the last pose, so the shifts do not add up.
    const std::vector<Vector3> rest = Testing::AllPoints(hair);
    AlembicExporter::Parameters p;
    p.filePath = folder.File("moving.abc");
    p.version = "2.1";
    // The host follows the version in brackets in the application entry.
    p.host = "kvmax";
    p.getNodeState = [&](void*, double t, float, bool&) {
        std::vector<Vector3> points = rest;
        for (Vector3& q : points)
            q += Vector3(0.0f, float(10.0 * t), float(100.0 * t));
        // Unlike Groom::At, this callback does not tell the hair that its box is out of date, so
        // the bounds have to come from the points.
        hair.SetVertices(0, static_cast<int32_t>(points.size()), points.data(), IHair::CoordinateSpace::Object);
        AlembicExporter::AlembicNodeState state;
        state.hair = &hair;
        return state;
    };
    const std::vector<double> times = {0.0, 0.5, 1.0};
    ASSERT_TRUE(AlembicExporter::Export(p, Nodes({L"Hair"}), times));
    Abc::IArchive archive = Open(folder.Narrow("moving.abc"));
    EXPECT_EQ(archive.getTop().getMetaData().get("_ai_Application"), "Kavrilon 2.1 AlembicExporter v2.1 (kvmax)");
    AbcGeom::ICurves curves(archive.getTop(), "Hair");
    ASSERT_EQ(curves.getSchema().getNumSamples(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        AbcGeom::ICurvesSchema::Sample sample;
        curves.getSchema().get(sample, Abc::ISampleSelector(static_cast<Abc::index_t>(i)));
        // The hair has no widths, so the box fits the points without a margin. At t = 0.5 it lies
        // at y = 5 and runs from z = 50 to 52.
        const Abc::Box3d bounds = sample.getSelfBounds();
        SCOPED_TRACE(times[i]);
        EXPECT_DOUBLE_EQ(bounds.min.x, 0.0);
        EXPECT_DOUBLE_EQ(bounds.max.x, 1.0);
        EXPECT_NEAR(bounds.min.y, 10.0 * times[i], 1e-5);
        EXPECT_NEAR(bounds.max.y, 10.0 * times[i], 1e-5);
        EXPECT_NEAR(bounds.min.z, 100.0 * times[i], 1e-4);
        EXPECT_NEAR(bounds.max.z, 2.0 + 100.0 * times[i], 1e-4);
    }
}

TEST(AlembicExport, RefusedExportsWriteNothingAndKeepThePreviousFile)
{
    Testing::TempFolder folder;
    const std::string target = folder.Narrow("keep.abc");
    // The temporary stream closes at the end of this statement, so the text is on disk before an
    // export starts.
    std::ofstream(target, std::ios::binary) << "previous";
    struct Case {
        int32_t format;
        std::vector<double> times;
        std::vector<uint32_t> positions;
        bool throwing;
        const wchar_t* message;
    };
    // The first four are refused for their arguments: with two times, for instance, the valid
    // positions are 0 and 1. The last one fails midway, after the first sample was delivered.
    const Case cases[] = {
        {2, {0.0}, {}, false, L"Invalid Alembic format specified: 2"},
        {1, {0.0}, {}, false, L"HDF5 Alembic archives are not supported"},
        {0, {}, {}, false, L"No times to export"},
        {0, {0.0, 1.0}, {0, 2}, false, L"Sample position 2 is past the 2 export times"},
        {0, {0.0, 1.0}, {}, true, L"Writing the Alembic archive"},
    };
    for (const Case& c : cases) {
        HairCaptureLog log;
        Groom groom(false);
        AlembicExporter::Parameters p = ParametersFor(folder.File("keep.abc"), groom);
        p.format = c.format;
        if (c.throwing)
            p.getNodeState = [&groom](void*, double t, float, bool&) {
                // Lets time 0 through and throws at time 1, so part of an archive may exist by
                // then.
                if (t > 0.5)
                    throw std::runtime_error("disk full");
                return groom.At(t);
            };
        std::vector<AlembicExporter::ExportNode> nodes = Nodes({L"Hair"});
        nodes[0].samplePositions = c.positions;
        // An exception from the callback must end in a result of false and a log entry, not leave
        // Export.
        EXPECT_FALSE(AlembicExporter::Export(p, nodes, c.times)) << c.format;
        EXPECT_TRUE(log.Logged(c.message)) << c.format;
        // A half-written archive must not take the place of the earlier file.
        EXPECT_EQ(Testing::ReadFile(target), "previous");
    }
    HairCaptureLog log;
    Groom groom(false);
    std::string shown;
    // The handler is shared by all exports and refers to a local string, so it is removed again
    // below before that string goes away.
    AlembicExporter::SetMessageHandler([&shown](const std::string& text) { shown = text; });
    AlembicExporter::Parameters p = ParametersFor(folder.File("missing/folder/x.abc"), groom);
    EXPECT_FALSE(AlembicExporter::Export(p, Nodes({L"Hair"}), {0.0}));
    AlembicExporter::SetMessageHandler(nullptr);
    EXPECT_EQ(shown, "Unable to create abc file");
}

TEST(AlembicExport, VelocitiesAreUnitsPerSecondAndAFailedMotionSampleDropsItsChannelData)
{
    Testing::TempFolder folder;
    // A frame duration of 0 leaves no interval to measure over. Velocities are still written, as 0
    // and not as the result of a division by zero.
    for (float frameDuration : {1.0f / 24.0f, 0.0f}) {
        Groom groom;
        AlembicExporter::Parameters p = ParametersFor(folder.File("v.abc"), groom);
        const std::vector<int32_t> channels = {0};
        p.strandChannels = &channels;
        p.exportVelocities = true;
        p.frameDuration = frameDuration;
        p.motionLength = 1.0f;
        ASSERT_TRUE(AlembicExporter::Export(p, Nodes({L"Hair"}), {0.0, 1.0}));
        AbcGeom::ICurves curves(Open(folder.Narrow("v.abc")).getTop(), "Hair");
        AbcGeom::ICurvesSchema::Sample sample;
        curves.getSchema().get(sample, Abc::ISampleSelector(static_cast<Abc::index_t>(1)));
        ASSERT_TRUE(sample.getVelocities());
        // Points move one unit along x per second.
        EXPECT_NEAR((*sample.getVelocities())[3].x, frameDuration > 0.0f ? 1.0f : 0.0f, 1e-3f);
    }
    // At x = t^2 the velocity over the motion interval is the speed at the interval's centre:
    // 2 (t + centre), the centre in frames of 1/24 s from the sample time.
    for (const float center : {0.0f, 0.5f, -2.0f}) {
        SCOPED_TRACE(center);
        Groom groom;
        // Constant speed could not show where the interval lies; with x = t^2 the speed depends on
        // its centre.
        groom.accelerating = true;
        AlembicExporter::Parameters p = ParametersFor(folder.File("a.abc"), groom);
        p.exportVelocities = true;
        p.frameDuration = 1.0f / 24.0f;
        p.motionCenter = center;
        // The length does not affect the expected value: for a square, the difference over an
        // interval divided by its length is exactly the speed at the centre.
        p.motionLength = 1.5f;
        ASSERT_TRUE(AlembicExporter::Export(p, Nodes({L"Hair"}), {0.0, 1.0}));
        AbcGeom::ICurves curves(Open(folder.Narrow("a.abc")).getTop(), "Hair");
        AbcGeom::ICurvesSchema::Sample sample;
        curves.getSchema().get(sample, Abc::ISampleSelector(static_cast<Abc::index_t>(1)));
        ASSERT_TRUE(sample.getVelocities());
        // At t = 1 a centre of 0.5 frames gives 2 * (1 + 0.5 / 24), about 2.042, and -2 gives
        // about 1.833.
        EXPECT_NEAR((*sample.getVelocities())[3].x, 2.0f * (1.0f + center / 24.0f), 1e-3f);
        // Sampling the motion moves the shared hair around, yet the positions written must be
        // those of the sample time: vertex 3 is at 1 + 1^2 = 2.
        EXPECT_NEAR((*sample.getPositions())[3].x, 2.0f, 1e-5f);
    }
    // The motion hair is missing at the second time: neither curves nor data get that sample.
    Groom groom;
    AlembicExporter::Parameters p = ParametersFor(folder.File("m.abc"), groom);
    const std::vector<int32_t> channels = {0};
    p.strandChannels = &channels;
    p.exportVelocities = true;
    p.frameDuration = 1.0f;
    int calls = 0;
    p.getNodeState = [&](void*, double t, float, bool&) {
        AlembicExporter::AlembicNodeState state = groom.At(t);
        // Calls are counted because with velocities on one sample time leads to several calls at
        // nearby times, and a test on t would not single out one of them.
        if (++calls == 5)
            state.hair = nullptr;
        return state;
    };
    ASSERT_TRUE(AlembicExporter::Export(p, Nodes({L"Hair"}), {0.0, 1.0, 2.0}));
    Abc::IArchive archive = Open(folder.Narrow("m.abc"));
    AbcGeom::ICurves curves(archive.getTop(), "Hair");
    // Curves and channel data must stop at the same number of samples, or the data would shift
    // against the poses.
    EXPECT_EQ(curves.getSchema().getNumSamples(), 1u);
    Abc::IArrayProperty data(curves.getSchema().getUserProperties(), "StrandData");
    EXPECT_EQ(data.getNumSamples(), 1u);
    Abc::IUInt32Property samples(archive.getTop().getProperties(), "0.samples");
    uint32_t count = 0;
    samples.get(count);
    // The count on the top object remains the number of times asked for, not of samples written.
    EXPECT_EQ(count, 3u);
}

TEST(AlembicExport, CallbackCasesShapeWhatIsWritten)
{
    Testing::TempFolder folder;
    {
        // A first time without hair: topology and properties come with the first hair.
        HairCaptureLog log;
        Groom groom;
        // The hair has strand channels 0 and 1, so 7 does not exist and causes the logged error
        // without stopping the export.
        const std::vector<int32_t> channels = {0, 7};
        AlembicExporter::Parameters p = ParametersFor(folder.File("a.abc"), groom);
        p.strandChannels = &channels;
        p.getNodeState = [&](void*, double t, float, bool&) {
            AlembicExporter::AlembicNodeState state = groom.At(t);
            if (t == 0.0)
                state.hair = nullptr;
            return state;
        };
        ASSERT_TRUE(AlembicExporter::Export(p, Nodes({L"Hair"}), {0.0, 1.0, 2.0}));
        EXPECT_TRUE(log.Logged(L"There were errors when writing strand channel data"));
        AlembicLoader::LoadedHair data;
        ASSERT_TRUE(AlembicLoader::LoadFromFile(data, folder.File("a.abc"), {}, false));
        // The file begins at the first time that has a hair; time 0 leaves no empty sample behind.
        EXPECT_EQ(data.sampleTimes, (std::vector<float>{1.0f, 2.0f}));
        // The missing channel stays listed with its index and a name although it has no data, so
        // readers must not take the list's length for the number of channels stored.
        EXPECT_EQ(data.strandChannelIndices, channels);
        EXPECT_EQ(data.strandChannelNames.size(), 2u);
        EXPECT_EQ(data.strandChannelData.size(), 6u);  // channel 0 only, two samples
        EXPECT_EQ(data.pointCounts.size(), 3u);
    }
    {
        // A time without hair after the first keeps the previous pose; later samples keep their times.
        Groom groom(false);
        AlembicExporter::Parameters p = ParametersFor(folder.File("g.abc"), groom);
        p.getNodeState = [&](void*, double t, float, bool&) {
            AlembicExporter::AlembicNodeState state = groom.At(t);
            if (t == 1.0)
                state.hair = nullptr;
            return state;
        };
        ASSERT_TRUE(AlembicExporter::Export(p, Nodes({L"Hair"}), {0.0, 1.0, 2.0}));
        AlembicLoader::LoadedHair data;
        ASSERT_TRUE(AlembicLoader::LoadFromFile(data, folder.File("g.abc"), {}, false));
        ASSERT_EQ(data.sampleTimes, (std::vector<float>{0.0f, 1.0f, 2.0f}));
        // Nine points make a sample, so index 9 is the first point of sample 1. It is still at x =
        // 0, the pose from t = 0.
        EXPECT_FLOAT_EQ(data.positions[9].x(), 0.0f);
        // Sample 2 starts at index 18 and shows the pose for its own time, not one moved up by the
        // gap.
        EXPECT_FLOAT_EQ(data.positions[18].x(), 2.0f);
    }
    {
        // A cancel at the second time of the first node: it keeps one sample, the second node is skipped.
        Groom groom(false);
        AlembicExporter::Parameters p = ParametersFor(folder.File("c.abc"), groom);
        std::vector<float> progress;
        p.getNodeState = [&](void*, double t, float f, bool& cancel) {
            progress.push_back(f);
            // The cancel arrives together with a valid hair, and that hair must not be written any
            // more.
            cancel = t > 0.5;
            return groom.At(t);
        };
        ASSERT_TRUE(AlembicExporter::Export(p, Nodes({L"A", L"B"}), {0.0, 1.0, 2.0}));
        Abc::IArchive archive = Open(folder.Narrow("c.abc"));
        // The export still succeeds and leaves a readable archive with what was finished before
        // the cancel.
        EXPECT_EQ(archive.getTop().getNumChildren(), 1u);
        EXPECT_EQ(AbcGeom::ICurves(archive.getTop(), "A").getSchema().getNumSamples(), 1u);
        EXPECT_NE(archive.getTop().getProperties().getPropertyHeader("0.samples"), nullptr);
        EXPECT_EQ(archive.getTop().getProperties().getPropertyHeader("1.samples"), nullptr);
        // Two nodes at three times make six steps numbered 0 to 5, so the second call reports 1 /
        // 5 = 0.2. No further call follows the cancel.
        EXPECT_EQ(progress, (std::vector<float>{0.0f, 0.2f}));
    }
    {
        // Node transform after the up direction; without the transform, the object-space points.
        Groom groom(false);
        for (bool apply : {true, false}) {
            AlembicExporter::Parameters p = ParametersFor(folder.File("x.abc"), groom);
            p.applyNodeTransform = apply;
            // Alembic keeps metadata as key=value text, so a value with an equals sign cannot be
            // stored. The export goes on and the description reads back empty.
            p.description = "a=b";
            p.upDirection = GetUpDirectionXform(2, 1);
            p.getNodeState = [&](void*, double t, float, bool&) {
                AlembicExporter::AlembicNodeState state = groom.At(t);
                state.transform = Matrix34::Identity();
                state.transform.SetTranslation(Vector3(0.0f, 0.0f, 10.0f));
                return state;
            };
            ASSERT_TRUE(AlembicExporter::Export(p, Nodes({L"Hair"}), {0.0}));
            Abc::IArchive archive = Open(folder.Narrow("x.abc"));
            EXPECT_EQ(archive.getTop().getMetaData().get("_ai_Description"), "");
            AbcGeom::ICurvesSchema::Sample sample;
            AbcGeom::ICurves(archive.getTop(), "Hair").getSchema().get(sample);
            // (2, 0, 3) turns to (2, 3, 0), then moves by 10 along z.
            const Abc::V3f p8 = (*sample.getPositions())[8];
            // The order matters: moving by 10 along z before the turn would give (2, 13, 0).
            EXPECT_EQ(p8, Abc::V3f(2.0f, 3.0f, apply ? 10.0f : 0.0f));
        }
    }
}

TEST(AlembicExport, UpDirectionTable)
{
    struct Case {
        // Axis numbers, 0 for x, 1 for y and 2 for z.
        int32_t from, to;
        // Where the unit vectors along x, y and z end up.
        Vector3 x, y, z;
    };
    // The axis numbered from lands on the one numbered to, and the third axis stays put. One sign
    // is flipped in each turn, which keeps it a rotation; without that the hair would be mirrored.
    const Case cases[] = {
        {0, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {0, 1, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {0, 2, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}, {1, 0, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {1, 2, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, {2, 0, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {2, 1, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        const Matrix34 m = GetUpDirectionXform(c.from, c.to);
        EXPECT_EQ(m * Vector3(1, 0, 0), c.x) << c.from << c.to;
        EXPECT_EQ(m * Vector3(0, 1, 0), c.y) << c.from << c.to;
        EXPECT_EQ(m * Vector3(0, 0, 1), c.z) << c.from << c.to;
    }
    HairCaptureLog log;
    // Axis numbers outside 0 to 2 are refused for either argument, above the range as well as
    // below it.
    EXPECT_THROW(GetUpDirectionXform(3, 1), std::logic_error);
    EXPECT_THROW(GetUpDirectionXform(0, -1), std::logic_error);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

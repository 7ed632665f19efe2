/*
 * These tests check curves, transforms and polygon meshes from both sides of the geometry API.
 * Most write a temporary Ogawa archive in an inner block, let the writer go out of scope, and then
 * reopen the file and compare values. The others read reference fixtures and are skipped when
 * those are absent. Between them they cover samples that leave data out, indexed parameters,
 * schema matching and the errors expected for bad input.
 */
#include <gtest/gtest.h>

#include "deps/alembic/AbcCoreFactory/All.h"
#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "deps/alembic/tests/FixtureWriters.h"
#include "deps/alembic/tests/TestUtil.h"

using namespace AlembicTest;
namespace AG = Alembic::AbcGeom;

// Linear B-spline strands as the strand exporter writes them: widths and uvs on the first sample
// only, velocities every sample, user properties on the archive's default sampling.
TEST(Curves, StrandArchiveRoundTrips)
{
    TempFile file("strands");
    const std::vector<std::int32_t> counts = {3, 2};
    {
        ClosingArchive archive = AG::CreateArchiveWithInfo(Alembic::AbcCoreOgawa::WriteArchive(), file.str(),
                                                         "Kavrilon 1 AlembicExporter v1", "desc");
        const std::uint32_t ts = archive.addTimeSampling(AG::TimeSampling(1.0 / 24.0, 0.5));
        AG::OCurves curves(archive.getTop(), "hair", ts);
        AG::OCurvesSchema& schema = curves.getSchema();
        for (int frame = 0; frame < 3; ++frame)
        {
            std::vector<V3f> p = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, float(frame)}};
            // One velocity per point: 3 + 2 = 5.
            const std::vector<V3f> vel(5, V3f(0, 0, 1));
            AG::OCurvesSchema::Sample s;
            s.setPositions(p);
            s.setType(AG::kLinear);
            s.setWrap(AG::kNonPeriodic);
            s.setBasis(AG::kBsplineBasis);
            s.setVelocities(vel);
            std::vector<float> widths = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
            std::vector<V2f> uvs = {{0.25f, 0.5f}, {0.75f, 0.5f}};
            // Later samples carry positions and velocities only. The reading half asks for sample
            // 2 and expects the counts and widths given here, so this branch is what puts
            // repetition of omitted data under test.
            if (frame == 0)
            {
                s.setCurvesNumVertices(counts);
                s.setWidths(AG::OFloatGeomParam::Sample(widths, AG::kVertexScope));
                s.setUVs(AG::OV2fGeomParam::Sample(uvs, AG::kUniformScope));
            }
            schema.set(s);
            if (frame == 0)
            {
                AG::OCompoundProperty user = schema.getUserProperties();
                // These properties are temporaries that receive a single sample. No time sampling
                // is passed, which leaves them on the default one checked below, and creating them
                // in frame 0 only avoids declaring the same name twice.
                AG::OUInt32ArrayProperty(user, "StrandIds").set(std::vector<std::uint32_t>{5, 6});
                AG::OStringArrayProperty(user, "StrandChannelNames").set(std::vector<std::string>{"a", "b"});
            }
        }
        AG::OUInt32Property(archive.getTop().getProperties(), "0.samples").set(3);
    }

    Alembic::AbcCoreFactory::IFactory factory;
    // Set before opening so that the archive is read under this policy. Errors then give invalid
    // objects instead of exceptions, which is why validity is asserted before each object is used.
    factory.setPolicy(AG::ErrorHandler::kQuietNoopPolicy);
    AG::IArchive archive = factory.getArchive(file.str());
    ASSERT_TRUE(archive.valid());
    std::string app, version, date, description;
    std::uint32_t lib = 0;
    AG::GetArchiveInfo(archive, app, version, lib, date, description);
    EXPECT_EQ(app, "Kavrilon 1 AlembicExporter v1");
    EXPECT_EQ(description, "desc");

    AG::IObject hair(archive.getTop(), "hair");
    ASSERT_TRUE(AG::ICurves::matches(hair.getHeader()));
    // Wraps the object already found, rather than looking up a child by name as the constructor
    // taking a parent and a name does.
    AG::ICurves curves(hair, AG::kWrapExisting);
    AG::ICurvesSchema& schema = curves.getSchema();
    ASSERT_TRUE(schema.valid());
    EXPECT_EQ(schema.getNumSamples(), 3u);
    // The sampling starts at 0.5 with a step of 1/24, so sample 2 lies two steps later.
    EXPECT_DOUBLE_EQ(schema.getTimeSampling()->getSampleTime(2), 0.5 + 2.0 / 24.0);

    AG::ICurvesSchema::Sample s2 = schema.getValue(AG::ISampleSelector(2));
    EXPECT_EQ(s2.getType(), AG::kLinear);
    EXPECT_EQ(s2.getBasis(), AG::kBsplineBasis);
    ASSERT_EQ(s2.getNumCurves(), 2u);
    // The counts were written in sample 0 only; reading them from sample 2 shows that they carry
    // forward.
    EXPECT_EQ((*s2.getCurvesNumVertices())[1], 2);
    EXPECT_EQ((*s2.getPositions())[4], V3f(1, 1, 2));
    // The writer set no bounds, so these come from the positions: y = 2 is the third point of the
    // first strand and z = 2 is the last point in frame 2.
    EXPECT_EQ(s2.getSelfBounds().max, AG::V3d(1, 2, 2));
    EXPECT_EQ(s2.getVelocities()->size(), 5u);

    AG::IFloatGeomParam widths = schema.getWidthsParam();
    ASSERT_TRUE(widths.valid());
    EXPECT_EQ(widths.getScope(), AG::kVertexScope);
    // Only the first sample had widths, so the parameter counts as constant, and asking for sample
    // 2 below still yields the fifth written value, 0.5.
    EXPECT_TRUE(widths.isConstant());
    AG::IFloatGeomParam::Sample w;
    widths.getExpanded(w, AG::ISampleSelector(2));
    EXPECT_FLOAT_EQ((*w.getVals())[4], 0.5f);

    AG::IV2fGeomParam uvs = schema.getUVsParam();
    ASSERT_TRUE(uvs.valid());
    EXPECT_FALSE(uvs.isIndexed());
    EXPECT_EQ(uvs.getScope(), AG::kUniformScope);

    AG::ICompoundProperty user = schema.getUserProperties();
    ASSERT_TRUE(user.valid());
    ASSERT_EQ(user.getNumProperties(), 2u);
    // Properties are listed in the order they were created.
    EXPECT_EQ(user.getPropertyHeader(0).getName(), "StrandIds");
    // One second per cycle is the default sampling; the curves' own sampling would give 1/24 here.
    EXPECT_EQ(user.getPropertyHeader(0).getTimeSampling()->getTimeSamplingType().getTimePerCycle(), 1.0);
    EXPECT_EQ((*AG::IUInt32ArrayProperty(user, "StrandIds").getValue())[1], 6u);
    // Wrong type under the quiet policy: not read, no exception.
    EXPECT_FALSE(AG::IInt32ArrayProperty(user, "StrandIds").valid());
    EXPECT_EQ(AG::IUInt32Property(archive.getTop().getProperties(), "0.samples").getValue(), 3u);
}

TEST(Curves, IndexedParametersExpandAndRejectBadIndices)
{
    TempFile file("indexed");
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        AG::OCurves curves(archive.getTop(), "c");
        const std::vector<V3f> p = {{0, 0, 0}, {0, 1, 0}};
        const std::vector<std::int32_t> n = {2};
        const std::vector<V2f> vals = {{0, 0}, {1, 1}};
        const std::vector<std::uint32_t> good = {1, 0};
        // Index 2 is past the end of the two values. Writing it is accepted; the error is expected
        // only when the sample is expanded on reading.
        const std::vector<std::uint32_t> bad = {1, 2};
        curves.getSchema().set(AG::OCurvesSchema::Sample(p, n, AG::kLinear, AG::kNonPeriodic,
                                                         AG::OFloatGeomParam::Sample(),
                                                         AG::OV2fGeomParam::Sample(vals, good, AG::kVertexScope)));
        // Holds nothing but uvs. That is allowed here because an earlier sample has already
        // supplied the positions and counts.
        AG::OCurvesSchema::Sample second;
        second.setUVs(AG::OV2fGeomParam::Sample(vals, bad, AG::kVertexScope));
        curves.getSchema().set(second);
    }
    AG::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
    AG::ICurves curves(archive.getTop(), "c");
    AG::IV2fGeomParam uvs = curves.getSchema().getUVsParam();
    ASSERT_TRUE(uvs.isIndexed());
    AG::IV2fGeomParam::Sample s;
    // Returns values and indices separately, as stored, whereas getExpanded resolves them: indices
    // {1, 0} over {(0, 0), (1, 1)} put (1, 1) first.
    uvs.getIndexed(s, AG::ISampleSelector(0));
    EXPECT_EQ(s.getIndices()->size(), 2u);
    uvs.getExpanded(s, AG::ISampleSelector(0));
    EXPECT_EQ((*s.getVals())[0], V2f(1, 1));
    EXPECT_THROW(uvs.getExpanded(s, AG::ISampleSelector(1)), Alembic::Util::Exception);
    // The second sample left positions out: they repeat.
    EXPECT_EQ(curves.getSchema().getValue(AG::ISampleSelector(1)).getPositions()->size(), 2u);
}

TEST(Curves, FirstSampleNeedsPositionsAndCounts)
{
    TempFile file("first");
    ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
    AG::OCurves curves(archive.getTop(), "c");
    // An empty sample is valid later on, when it repeats the one before, but the first has nothing
    // to repeat and must be refused.
    EXPECT_THROW(curves.getSchema().set(AG::OCurvesSchema::Sample()), Alembic::Util::Exception);
}

TEST(Xform, FixtureTranslationReadsBack)
{
    if (!HaveFixtures())
    {
        GTEST_SKIP() << "no Alembic fixtures";
    }
    AG::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), (FixturesDir() / "curves-animated.abc").string());
    AG::IXform groom(archive.getTop(), "groom");
    ASSERT_EQ(groom.getSchema().getNumSamples(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        const AG::M44d m = groom.getSchema().getValue(AG::ISampleSelector(i)).getMatrix();
        // The reference groom moves one unit along z per sample, so sample i sits at (0, 0, i).
        EXPECT_EQ(m.translation(), AG::V3d(0, 0, i));
    }
    AG::ICurves hair(groom, "hair");
    EXPECT_EQ(hair.getSchema().getValue().getType(), AG::kCubic);
}

TEST(Xform, OpsComposeInOrder)
{
    TempFile file("xform");
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        AG::OXform x(archive.getTop(), "x");
        // The operations added first are applied last. The point (1, 0, 0) is scaled to (2, 0, 0),
        // turned 90 degrees about z to (0, 2, 0) and moved to (10, 2, 0), the result checked
        // below. Any other order gives a different point.
        AG::XformSample s;
        s.setTranslation(AG::V3d(10, 0, 0));
        s.setRotation(AG::V3d(0, 0, 1), 90.0);
        s.setScale(AG::V3d(2, 2, 2));
        x.getSchema().set(s);
        // One operation where the first sample had three. The list of operations is fixed by the
        // first sample, and later ones may change only the values.
        AG::XformSample changed;
        changed.setTranslation(AG::V3d(1, 0, 0));
        EXPECT_THROW(x.getSchema().set(changed), Alembic::Util::Exception);
    }
    AG::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
    AG::IXform x(archive.getTop(), "x");
    const AG::M44d m = x.getSchema().getValue().getMatrix();
    // Imath treats vectors as rows, so the point stands to the left of the matrix.
    const AG::V3d p = AG::V3d(1, 0, 0) * m;
    // The tolerance absorbs rounding, since the cosine of 90 degrees is not exactly zero in
    // floating point.
    EXPECT_NEAR(p.x, 10.0, 1e-12);
    EXPECT_NEAR(p.y, 2.0, 1e-12);
}

TEST(PolyMesh, FixtureQuadReads)
{
    if (!HaveFixtures())
    {
        GTEST_SKIP() << "no Alembic fixtures";
    }
    AG::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), (FixturesDir() / "polymesh-quad.abc").string());
    AG::IObject quad(archive.getTop(), "quad");
    ASSERT_TRUE(AG::IPolyMesh::matches(quad.getHeader()));
    EXPECT_FALSE(AG::ICurves::matches(quad.getHeader()));
    AG::IPolyMesh mesh(quad, AG::kWrapExisting);
    AG::IPolyMeshSchema::Sample s = mesh.getSchema().getValue();
    EXPECT_EQ(s.getPositions()->size(), 4u);
    EXPECT_EQ((*s.getFaceCounts())[0], 4);
    EXPECT_EQ(mesh.getSchema().getUVsParam().getScope(), AG::kFacevaryingScope);
    // Asking a header whether it matches just answers false, but opening the mesh as curves under
    // the default policy throws.
    EXPECT_THROW(AG::ICurves(archive.getTop(), "quad"), Alembic::Util::Exception);
}

// Type, wrap and basis are three bytes of one property; each reads back from its own byte.
TEST(Curves, TypeWrapAndBasisRoundTrip)
{
    struct Case
    {
        AG::CurveType type;
        AG::CurvePeriodicity wrap;
        AG::BasisType basis;
    };
    // Each row differs from the others in basis, and type and wrap are paired differently, so
    // mixing up two of the bytes would show in at least one row.
    const Case cases[] = {{AG::kLinear, AG::kPeriodic, AG::kBsplineBasis},
                          {AG::kCubic, AG::kNonPeriodic, AG::kBezierBasis},
                          {AG::kCubic, AG::kPeriodic, AG::kCatmullromBasis}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.wrap) + " " + std::to_string(c.basis));
        TempFile file("wrap");
        {
            ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
            AG::OCurves curves(archive.getTop(), "c");
            const std::vector<V3f> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
            const std::vector<std::int32_t> n = {4};
            // Only positions and counts go through the constructor; the three settings under test
            // are made separately, each with its own setter.
            AG::OCurvesSchema::Sample s(p, n);
            s.setType(c.type);
            s.setWrap(c.wrap);
            s.setBasis(c.basis);
            curves.getSchema().set(s);
        }
        AG::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
        AG::ICurves curves(AG::IObject(archive.getTop(), "c"), AG::kWrapExisting);
        const AG::ICurvesSchema::Sample s = curves.getSchema().getValue();
        EXPECT_EQ(s.getType(), c.type);
        EXPECT_EQ(s.getWrap(), c.wrap);
        EXPECT_EQ(s.getBasis(), c.basis);
    }
}

// The reference archives' curves read with the type, wrap and basis their writer gave them.
TEST(Curves, ReferenceCurvesReadTheirTypeAndWrap)
{
    if (!HaveFixtures())
    {
        GTEST_SKIP() << "no Alembic fixtures";
    }
    struct Case
    {
        const char* file;
        const char* path;
        AG::CurveType type;
    };
    const Case cases[] = {{"curves-static-linear", "/guides", AG::kLinear},
                          {"curves-animated", "/groom/hair", AG::kCubic},
                          {"curves-features", "/strands", AG::kLinear}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        AG::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), (FixturesDir() / (std::string(c.file) + ".abc")).string());
        AG::IObject obj = archive.getTop();
        std::string path = c.path;
        // Walks the path one name at a time, starting behind the leading slash. For "/groom/hair"
        // the first pass takes characters 1 to 5, "groom", and moves start to 7. The second finds
        // no further slash, so min replaces npos with the length 11, "hair" is taken, and start
        // becomes 12, which ends the loop.
        for (std::size_t start = 1; start < path.size();)
        {
            const std::size_t end = std::min(path.find('/', start), path.size());
            obj = AG::IObject(obj, path.substr(start, end - start));
            start = end + 1;
        }
        AG::ICurves curves(obj, AG::kWrapExisting);
        const AG::ICurvesSchema::Sample s = curves.getSchema().getValue();
        EXPECT_EQ(s.getType(), c.type);
        EXPECT_EQ(s.getWrap(), AG::kNonPeriodic);
        EXPECT_EQ(s.getBasis(), AG::kBezierBasis);
    }
}

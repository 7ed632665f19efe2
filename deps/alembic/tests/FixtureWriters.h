/*
 * Four writers each build one small Ogawa archive at the given path, with fixed content that a
 * test can compare with a reference archive. Each opens an archive, registers its time sampling
 * first where it has one, creates objects and properties under the top object, and then sets
 * samples frame by frame. The values, names and creation order are the contract: changing one
 * changes what a reader lists.
 */
#pragma once

// Archives with the content of the reference archives, written through our API.
#include <string>
#include <vector>

#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "deps/alembic/tests/TestUtil.h"

namespace AlembicTest {

namespace AG = Alembic::AbcGeom;
using Alembic::Abc::V2f;
using Alembic::Abc::V3d;
using Alembic::Abc::V3f;

// Two linear curves share one flat point array: the counts {3, 2} give points 0 to 2 to the first
// curve and points 3 and 4 to the second. The counts must add up to the number of points. One
// sample is written, with no time sampling of its own.
inline void WriteStaticLinear(const std::string& path)
{
    ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
    AG::OCurves curves(archive.getTop(), "guides");
    const std::vector<V3f> p = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 0}, {1, 0, 1}};
    const std::vector<std::int32_t> n = {3, 2};
    curves.getSchema().set(AG::OCurvesSchema::Sample(p, n, AG::kLinear, AG::kNonPeriodic));
}

inline void WriteAnimated(const std::string& path)
{
    ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
    // 24 samples per second starting at 1.0, so the three frames fall at 1, 1 + 1/24 and 1 + 2/24.
    // The returned index is handed to the transform, the curves and each extra property, which
    // keeps them all on the same times.
    const std::uint32_t ts = archive.addTimeSampling(AG::TimeSampling(1.0 / 24.0, 1.0));
    AG::OXform groom(archive.getTop(), "groom", ts);
    AG::OCurves hair(groom, "hair", ts);
    AG::OCurvesSchema& schema = hair.getSchema();
    AG::OCompoundProperty arb = schema.getArbGeomParams();
    AG::OCompoundProperty user = schema.getUserProperties();
    AG::OFloatGeomParam strandData(arb, "StrandData", false, AG::kUniformScope, 1, ts);
    AG::OInt32ArrayProperty strandIds(arb, "StrandIds", ts);
    AG::OStringProperty note(user, "Note", ts);

    const std::vector<std::int32_t> counts = {4, 5, 6};
    const std::vector<V2f> uvs = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
    // One width per vertex, 4 + 5 + 6 = 15 in all, as the vertex scope below requires. The uvs
    // have uniform scope instead, so three pairs serve three strands.
    const std::vector<float> widths = {0.00999999978f, 0.0199999996f, 0.0299999993f, 0.0399999991f, 0.049999997f,
                                       0.0599999987f, 0.0700000003f, 0.0799999982f, 0.0899999961f, 0.099999994f,
                                       0.109999999f, 0.119999997f, 0.129999995f, 0.140000001f, 0.149999991f};
    const float zs[3] = {0.0f, 0.1f, 0.2f};
    for (int frame = 0; frame < 3; ++frame)
    {
        AG::XformSample xs;
        xs.setTranslation(V3d(0, 0, frame));
        groom.getSchema().set(xs);

        std::vector<V3f> p;
        for (int s = 0; s < 3; ++s)
        {
            for (int k = 0; k < counts[static_cast<std::size_t>(s)]; ++k)
            {
                // x is the strand, y climbs by 0.5 per vertex and z depends on the frame alone.
                // The last vertex of strand 2 in frame 1 is (2, 2.5, 0.1).
                p.emplace_back(float(s), 0.5f * float(k), zs[frame]);
            }
        }
        AG::OCurvesSchema::Sample sample(p, counts, AG::kCubic, AG::kNonPeriodic,
                                         AG::OFloatGeomParam::Sample(widths, AG::kVertexScope),
                                         AG::OV2fGeomParam::Sample(uvs, AG::kUniformScope));
        schema.set(sample);
        // Changes with each frame, {1, 2, 3} and then {2, 3, 4}, while the ids below repeat the
        // same array, so the archive holds both varying and constant properties.
        const std::vector<float> data = {float(frame + 1), float(frame + 2), float(frame + 3)};
        strandData.set(AG::OFloatGeomParam::Sample(data, AG::kUniformScope));
        strandIds.set(std::vector<std::int32_t>{100, 101, 102});
        note.set("frame " + std::to_string(frame));
    }
}

inline void WriteFeatures(const std::string& path)
{
    ClosingArchive archive = AG::CreateArchiveWithInfo(Alembic::AbcCoreOgawa::WriteArchive(), path,
                                                     "fixture writer 1.0", "reference archive");
    // Acyclic sampling lists each time explicitly, so the three times here must match the three
    // passes of the loop below.
    const std::uint32_t ts = archive.addTimeSampling(
        AG::TimeSampling(AG::TimeSamplingType(AG::TimeSamplingType::kAcyclic), {0.5, 0.75, 2.0}));
    AG::OCurves curves(archive.getTop(), "strands", ts);
    AG::OCurvesSchema& schema = curves.getSchema();
    AG::OCompoundProperty user = schema.getUserProperties();
    AG::OStringArrayProperty names(user, "StrandChannelNames", ts);
    AG::OUInt32ArrayProperty ids(user, "StrandIds", ts);
    const std::vector<std::int32_t> counts = {2, 3};
    const std::vector<V2f> uvVals = {{0, 0}, {1, 1}};
    // The indices swap the two values: the first curve gets uv (1, 1) and the second gets (0, 0).
    const std::vector<std::uint32_t> uvIndices = {1, 0};
    for (int frame = 0; frame < 3; ++frame)
    {
        const std::vector<V3f> p = {{0, 0, 0}, {0, 1, float(frame)}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}};
        // The default-constructed width sample carries no values; it only fills the argument
        // before the uvs.
        AG::OCurvesSchema::Sample sample(p, counts, AG::kLinear, AG::kNonPeriodic, AG::OFloatGeomParam::Sample(),
                                         AG::OV2fGeomParam::Sample(uvVals, uvIndices, AG::kUniformScope));
        schema.set(sample);
        // The second name holds a character outside ASCII as two UTF-8 bytes, and the second id
        // below exceeds the signed 32-bit maximum of 2147483647. Both show whether text and
        // unsigned values survive unchanged.
        names.set(std::vector<std::string>{"Age", "Thickness \xc3\xa9"});
        ids.set(std::vector<std::uint32_t>{7, 4000000000u});
    }
    AG::OUInt32Property samples(archive.getTop().getProperties(), "0.samples");
    // Must equal the number of frames written by the loop.
    samples.set(3);
}

// One face of four corners. Facevarying uvs follow the index list rather than the points, so there
// are four of them, one per entry in indices.
inline void WritePolyMesh(const std::string& path)
{
    ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
    AG::OPolyMesh mesh(archive.getTop(), "quad");
    const std::vector<V3f> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<std::int32_t> indices = {0, 1, 2, 3};
    const std::vector<std::int32_t> counts = {4};
    const std::vector<V2f> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    mesh.getSchema().set(AG::OPolyMeshSchema::Sample(p, indices, counts,
                                                     AG::OV2fGeomParam::Sample(uvs, AG::kFacevaryingScope)));
}

} // namespace AlembicTest

// The only demo file that includes the Alembic headers.
#include <exception>

#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "examples/demogroom.h"

namespace KavrilonDemo {

using Tavrin::Geometry::Vector3;
using Tavrin::Kavrilon::IHair;
namespace AG = Alembic::AbcGeom;

bool WriteAlembicCurves(const IHair& hair, const std::string& path, std::string& error)
{
    const int32_t strands = hair.GetStrandCount();
    const int32_t vertices = hair.GetVertexCount();
    std::vector<int32_t> counts(static_cast<size_t>(strands));
    std::vector<Vector3> points(static_cast<size_t>(vertices));
    if ((strands > 0 && !hair.GetStrandPointCounts(0, strands, counts.data())) ||
        (vertices > 0 && !hair.GetVertices(0, vertices, points.data(), IHair::CoordinateSpace::Object))) {
        error = "the strands cannot be read";
        return false;
    }
    std::vector<Imath::V3f> positions;
    positions.reserve(points.size());
    for (const Vector3& p : points)
        positions.emplace_back(p.x(), p.y(), p.z());
    std::vector<float> widths;
    if (hair.HasWidths()) {
        widths.resize(static_cast<size_t>(vertices));
        if (vertices > 0 && !hair.GetWidths(0, vertices, widths.data()))
            widths.clear();
    }
    try {
        AG::OArchive archive = AG::CreateArchiveWithInfo(Alembic::AbcCoreOgawa::WriteArchive(), path,
                                                         "Kavrilon demo", "the demo groom");
        {
            AG::OCurves curves(archive.getTop(), "hair");
            AG::OCurvesSchema::Sample sample;
            sample.setPositions(positions);
            sample.setCurvesNumVertices(counts);
            sample.setType(AG::kLinear);
            sample.setWrap(AG::kNonPeriodic);
            sample.setBasis(AG::kNoBasis);
            if (!widths.empty())
                sample.setWidths(AG::OFloatGeomParam::Sample(widths, AG::kVertexScope));
            curves.getSchema().set(sample);
        }
        // The archive is on disk only once closed; a failure here is a failed export.
        archive.close();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

}  // namespace KavrilonDemo

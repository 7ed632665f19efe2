/*
 * Translates geometry scopes to and from their metadata tags, and computes a bounding box from
 * points. The writers use both when they create properties and fill in bounds.
 */
#include "deps/alembic/AbcGeom/Foundation.h"

namespace Alembic::AbcGeom {

GeometryScope GetGeometryScope(const MetaData& md)
{
    const std::string s = md.get("geoScope");
    if (s == "" || s == "con") return kConstantScope;
    if (s == "uni") return kUniformScope;
    if (s == "var") return kVaryingScope;
    if (s == "vtx") return kVertexScope;
    if (s == "fvr") return kFacevaryingScope;
    return kUnknownScope;
}

// An unknown scope writes nothing, so a tag already in md stays.
void SetGeometryScope(MetaData& md, GeometryScope scope)
{
    switch (scope)
    {
    case kConstantScope: md.set("geoScope", "con"); break;
    case kUniformScope: md.set("geoScope", "uni"); break;
    case kVaryingScope: md.set("geoScope", "var"); break;
    case kVertexScope: md.set("geoScope", "vtx"); break;
    case kFacevaryingScope: md.set("geoScope", "fvr"); break;
    default: break;
    }
}

Box3d ComputeBoundsFromPositions(const V3f* positions, std::size_t count)
{
    Box3d box;
    for (std::size_t i = 0; i < count; ++i)
    {
        // Each float point is widened to double before it extends the box.
        box.extendBy(V3d(positions[i].x, positions[i].y, positions[i].z));
    }
    // Points (0, 0, 0) and (1, -2, 3) give min (0, -2, 0) and max (1, 0, 3).
    return box;
}

} // namespace Alembic::AbcGeom

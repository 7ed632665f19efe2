/*
 * Declares the scope type and helpers shared by the geometry schemas.
 */
#pragma once

#include <string>

#include "deps/alembic/Abc/All.h"

namespace Alembic::AbcGeom {

using namespace ::Alembic::Abc;

// Where a geometry parameter's values live; stored as the "geoScope" metadata.
enum GeometryScope
{
    // Files hold the text tags, not these numbers.
    kConstantScope = 0,
    kUniformScope = 1,
    kVaryingScope = 2,
    kVertexScope = 3,
    kFacevaryingScope = 4,
    // Returned for a tag that is not recognised.
    kUnknownScope = 127
};

GeometryScope GetGeometryScope(const MetaData& md);
void SetGeometryScope(MetaData& md, GeometryScope scope);

// Reads count consecutive points, so positions must hold that many.
Box3d ComputeBoundsFromPositions(const V3f* positions, std::size_t count);
inline Box3d ComputeBoundsFromPositions(const P3fArraySample& positions)
{
    return ComputeBoundsFromPositions(positions.get(), positions.size());
}

} // namespace Alembic::AbcGeom

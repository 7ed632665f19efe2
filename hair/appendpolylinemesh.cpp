/*
 * Grows the hair by the mesh's vertices and strips, then writes each strip as a strand after the
 * existing ones. Vertices are copied before the strands that index them, and the cached geometry
 * is invalidated once at the end.
 */
#include "hair/appendpolylinemesh.h"

namespace Tavrin::Kavrilon {

void AppendPolylineMeshToHair(const Geometry::IPolylineMesh& curves, Plugins::Kavrilon::IHair2__deprecated& hair)
{
    auto& mesh = const_cast<Geometry::IPolylineMesh&>(curves);
    const int32_t n = static_cast<int32_t>(curves.GetVertexCount());
    const int32_t a = hair.GetVertexCountDeprecated();
    hair.SetVertexCountDeprecated(a + n, true);
    for (int32_t i = 0; i < n; ++i)
        hair.SetVertexDeprecated(a + i, mesh.GetVertex(static_cast<uint32_t>(i)));
    const int32_t m = static_cast<int32_t>(curves.GetStripCount());
    const int32_t b = hair.GetStrandCountDeprecated();
    hair.SetStrandCountDeprecated(b + m, true);
    for (int32_t i = 0; i < m; ++i) {
        const uint32_t strip = static_cast<uint32_t>(i);
        // Strip indices count from the mesh's own first vertex, so with 100 vertices already in
        // the hair a strip starting at 20 becomes a strand starting at 120.
        hair.SetStrandTopology(b + i, {a + curves.GetStripFirstVertexIndex(strip), curves.GetStripVertexCount(strip)});
        hair.SetStrandTransformDeprecated(b + i, Geometry::Matrix34::Identity());
        Plugins::Kavrilon::LegacySurfaceDependency surface;
        surface.faceIndex = 0;
        hair.SetSurfaceDependency__deprecated(b + i, surface);
    }
    hair.InvalidateCachedGeometry();
}

}  // namespace Tavrin::Kavrilon

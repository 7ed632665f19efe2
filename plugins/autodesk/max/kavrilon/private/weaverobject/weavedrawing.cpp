/*
 * Gives the weave classes a node transform without scale, a flat material in the node's or the
 * selection's colour, and a hit test that borrows the graphics window for a single pick. The
 * functions keep no state between calls.
 */
#include "plugins/autodesk/max/kavrilon/private/weaverobject/weavedrawing.h"

#include "platform/max/core/inode.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

Matrix3 UnscaledObjectTM(INode* node, TimeValue t)
{
    Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
    tm.NoScale();
    return tm;
}

Material NodeMaterial(INode* node, bool selectedState)
{
    Material material;
    Point3 colour(0.7f, 0.7f, 0.7f);
    if (selectedState) {
        colour = GetUIColor(COLOR_SELECTION);
    } else if (node) {
        const DWORD wire = node->GetWireColor();
        // The low byte of the packed colour is red, the next green and the third blue, so
        // 0x000080FF becomes about (1.0, 0.5, 0.0).
        colour = Point3(static_cast<float>(wire & 0xFF) / 255.0f, static_cast<float>((wire >> 8) & 0xFF) / 255.0f,
                        static_cast<float>((wire >> 16) & 0xFF) / 255.0f);
    }
    material.Kd = Color(colour.x, colour.y, colour.z);
    material.Ka = material.Kd;
    return material;
}

bool HitTestMeshAt(GraphicsWindow& gw, const Matrix3& tm, int type, int crossing, int flags, IPoint2* p, MNMesh* mesh,
                   Mesh* triangles)
{
    // Saved before the pick bit is added, because the window is shared: a limit left changed here
    // would carry over into whatever is drawn next.
    const DWORD limits = gw.getRndLimits();
    HitRegion region;
    MakeHitRegion(region, type, crossing, 4, p);
    gw.setRndLimits((limits | GW_PICK) & ~GW_ILLUM);
    gw.setTransform(tm);
    gw.clearHitCode();
    const bool abortOnHit = (flags & HIT_ABORTONHIT) != 0;
    bool hit = false;
    if (mesh)
        hit = mesh->select(&gw, nullptr, &region, abortOnHit) != FALSE;
    else if (triangles)
        hit = triangles->select(&gw, nullptr, &region, abortOnHit) != FALSE;
    gw.setRndLimits(limits);
    return hit;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

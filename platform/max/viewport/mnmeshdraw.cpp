// Drawing, hit testing and bounds of polygon meshes through a graphics window.

#include <vector>

#include "platform/max/meshes/mesh.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/values/box3.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/viewport/graphicswindow.h"

// Draws a triangulated copy through Mesh::render, then outlines the selected faces or edges on
// top. The overlay needs both the matching selection level and its display flag.
void MNMesh::render(GraphicsWindow* gw, Material* ma, RECT* rp, int compFlags, int numMat)
{
    if (gw == nullptr)
        return;
    Mesh triangles;
    OutToTri(triangles);
    triangles.render(gw, ma, rp, compFlags, numMat);
    const bool faces = selLevel == MNM_SL_FACE && GetDispFlag(MNDISP_SELFACES);
    const bool edges = selLevel == MNM_SL_EDGE && GetDispFlag(MNDISP_SELEDGES);
    if (!faces && !edges)
        return;
    // The line colour belongs to the window, so it is saved here and put back at the end to leave
    // later drawing unaffected.
    const Point3 kept = gw->getColor(LINE_COLOR);
    gw->setColor(LINE_COLOR, GetUIColor(COLOR_SELECTION));
    if (faces) {
        std::vector<Point3> outline;
        for (const MNFace& face : f_) {
            if (!(face.flags & MN_SEL) || (face.flags & MN_DEAD) || face.deg < 3)
                continue;
            // The buffer is reused between faces, so it must be emptied before each one.
            outline.clear();
            for (int corner : face.vtx)
                if (corner >= 0 && corner < numv)
                    outline.push_back(v_[static_cast<size_t>(corner)].p);
            gw->polyline(static_cast<int>(outline.size()), outline.data(), nullptr, TRUE, nullptr);
        }
    } else {
        for (const MNEdge& edge : Edges()) {
            if (!(edge.flags & MN_SEL) || edge.v1 < 0 || edge.v2 < 0 || edge.v1 >= numv || edge.v2 >= numv)
                continue;
            const Point3 ends[2] = {v_[static_cast<size_t>(edge.v1)].p, v_[static_cast<size_t>(edge.v2)].p};
            gw->polyline(2, ends, nullptr, FALSE, nullptr);
        }
    }
    gw->setColor(LINE_COLOR, kept);
}

// Hit tests the triangulated copy, so the rules of Mesh::select apply, including its handling of a
// null window or region.
BOOL MNMesh::select(GraphicsWindow* gw, Material* ma, HitRegion* hr, int abortOnHit, int numMat)
{
    Mesh triangles;
    OutToTri(triangles);
    return triangles.select(gw, ma, hr, abortOnHit, numMat);
}

// Transforms each vertex before growing the box, which gives a tighter fit than transforming a
// finished box would. A null tm leaves the points in the mesh's own space.
Box3 MNMesh::getBoundingBox(const Matrix3* tm) const
{
    Box3 box;
    for (const MNVert& v : v_)
        box += tm ? v.p * *tm : v.p;
    return box;
}

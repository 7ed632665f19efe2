// Drawing and hit testing of meshes through a graphics window.

#include "platform/max/meshes/mesh.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"

namespace {

bool Wireframe(const GraphicsWindow& gw) { return (gw.getRndLimits() & GW_WIREFRAME) != 0; }

// Draws only edges flagged visible. Edge e runs from corner e to the next, so edge 2 wraps round
// to corner 0.
void FaceEdges(GraphicsWindow* gw, const Mesh& mesh, const Face& face)
{
    for (int e = 0; e < 3; ++e) {
        if (face.getEdgeVis(e) != EDGE_VIS)
            continue;
        const Point3 edge[2] = {mesh.verts[face.v[e]], mesh.verts[face.v[(e + 1) % 3]]};
        gw->polyline(2, edge, nullptr, FALSE, nullptr);
    }
}

void FaceTriangle(GraphicsWindow* gw, const Mesh& mesh, const Face& face)
{
    const Point3 corners[3] = {mesh.verts[face.v[0]], mesh.verts[face.v[1]], mesh.verts[face.v[2]]};
    gw->triangle(corners, nullptr);
}

// FaceEdges and FaceTriangle index verts without a check, so callers must pass each face through
// this first.
bool ValidFace(const Mesh& mesh, const Face& face)
{
    const auto n = static_cast<DWORD>(mesh.verts.size());
    return face.v[0] < n && face.v[1] < n && face.v[2] < n;
}

}  // namespace

void Mesh::render(GraphicsWindow* gw, Material* ma, RECT*, int, int numMat)
{
    if (gw == nullptr)
        return;
    const bool wire = Wireframe(*gw);
    int current = -1;
    for (const Face& face : faces) {
        if (face.Hidden() || !ValidFace(*this, face))
            continue;
        if (wire) {
            FaceEdges(gw, *this, face);
            continue;
        }
        if (ma != nullptr && numMat > 0) {
            // Material IDs wrap round the supplied array: ID 7 with 3 materials uses slot 1.
            const int index = face.getMatID() % numMat;
            // The material is set only when it differs from the last face's. Starting current at
            // -1 makes the first shaded face set one.
            if (index != current) {
                gw->setMaterial(ma[index], index);
                current = index;
            }
        }
        FaceTriangle(gw, *this, face);
    }
}

// Hit tests by drawing the same visible geometry as render. The hit code is cleared once before
// the loop, so the result speaks for the mesh as a whole, not for a single face.
BOOL Mesh::select(GraphicsWindow* gw, Material*, HitRegion* hr, int abortOnHit, int)
{
    if (gw == nullptr)
        return FALSE;
    // With a null region, the window keeps whichever region it already had.
    if (hr != nullptr)
        gw->setHitRegion(hr);
    gw->clearHitCode();
    const bool wire = Wireframe(*gw);
    for (const Face& face : faces) {
        if (face.Hidden() || !ValidFace(*this, face))
            continue;
        if (wire)
            FaceEdges(gw, *this, face);
        else
            FaceTriangle(gw, *this, face);
        if (abortOnHit && gw->checkHitCode())
            break;
    }
    return gw->checkHitCode();
}

// Tests vertices first, then each face followed by its own edges, and clears the hit code before
// each piece so that a hit can be tied to one index. Vertex, face and edge hits share one list
// with no kind stored, so with several types in flags an index alone is ambiguous.
BOOL Mesh::SubObjectHitTest(GraphicsWindow* gw, Material*, HitRegion* hr, DWORD flags, SubObjHitList& hitList, int)
{
    if (gw == nullptr)
        return FALSE;
    if (hr != nullptr)
        gw->setHitRegion(hr);
    const bool abortOnHit = (flags & SUBHIT_ABORTONHIT) != 0;
    bool any = false;
    // Records the piece just drawn if it hit. Returns true only when the caller should stop, which
    // takes both a hit and the abort flag.
    auto log = [&](int index) {
        if (!gw->checkHitCode())
            return false;
        hitList.AddHit(gw->getHitDistance(), index);
        any = true;
        return abortOnHit;
    };
    if ((flags & SUBHIT_VERTS) != 0) {
        for (int v = 0; v < getNumVerts(); ++v) {
            gw->clearHitCode();
            gw->marker(&verts[static_cast<size_t>(v)], POINT_MRKR);
            if (log(v))
                return TRUE;
        }
    }
    if ((flags & (SUBHIT_FACES | SUBHIT_EDGES)) != 0) {
        for (int f = 0; f < getNumFaces(); ++f) {
            const Face& face = faces[static_cast<size_t>(f)];
            if (face.Hidden() || !ValidFace(*this, face))
                continue;
            if ((flags & SUBHIT_FACES) != 0) {
                gw->clearHitCode();
                // Faces are tested filled even when the window is in wireframe mode.
                FaceTriangle(gw, *this, face);
                if (log(f))
                    return TRUE;
            }
            if ((flags & SUBHIT_EDGES) != 0) {
                for (int e = 0; e < 3; ++e) {
                    // Visibility flags are not consulted here, unlike in FaceEdges, so all three
                    // edges are tested.
                    const Point3 edge[2] = {verts[face.v[e]], verts[face.v[(e + 1) % 3]]};
                    gw->clearHitCode();
                    gw->polyline(2, edge, nullptr, FALSE, nullptr);
                    // The index packs face and edge together: edge 2 of face 4 is logged as 14,
                    // and 14 / 3 and 14 % 3 give them back.
                    if (log(3 * f + e))
                        return TRUE;
                }
            }
        }
    }
    return any ? TRUE : FALSE;
}

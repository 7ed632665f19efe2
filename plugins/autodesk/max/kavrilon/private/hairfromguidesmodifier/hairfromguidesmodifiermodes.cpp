// The partings command mode: where a drawing starts, how a click becomes a surface point and
// normal, and how the drawing ends as one undo step.

#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier/hairfromguidesmodifiermodes.h"

#include <cmath>
#include <memory>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairfromguidesmodes_detail {

// What the drawing is made on while the mode runs: one surface and the transform of its node.
struct PartingsDrawing {
    bool active = false;
    // A borrowed pointer. meshOwner comes from the same application data and holds a share of the
    // owner while clicks are tested against the surface; both are reset together when the drawing
    // ends.
    Mesh* mesh = nullptr;
    std::shared_ptr<TriObject> meshOwner;
    Matrix3 nodeTM;
};

// One static instance serves every modifier, so there is a single drawing at a time: BeginPartings
// does not start another while active is set, and EndPartings clears it.
PartingsDrawing& Drawing()
{
    static PartingsDrawing drawing;
    return drawing;
}

// Does nothing when the rollout or the button is missing, so callers need no check of their own.
// The button interface obtained here is released again before returning.
void CheckCreateButton(bool on)
{
    IParamMap2* map = HairFromGuidesModifier::GetRolloutMap(3);
    HWND dialog = map ? map->GetHWnd() : nullptr;
    if (ICustButton* create = dialog ? GetICustButton(GetDlgItem(dialog, 1151)) : nullptr) {
        create->SetCheck(on ? TRUE : FALSE);
        ReleaseICustButton(create);
    }
}

// The face under the window point with the smallest hit distance (the first of equal ones).
bool FaceUnder(ViewExp& view, const PartingsDrawing& drawing, IPoint2 m, bool cullBackFaces, int& face)
{
    GraphicsWindow* gw = view.getGW();
    const DWORD limits = gw->getRndLimits();
    // The limits belong to the view's graphics window, so they are changed for this one test and
    // put back after it. With cullBackFaces the view's own culling setting stays as it is; without
    // it culling is switched off and back faces count too.
    gw->setRndLimits(cullBackFaces ? (limits | GW_PICK) : ((limits | GW_PICK) & ~GW_BACKCULL));
    gw->setTransform(drawing.nodeTM);
    HitRegion region;
    MakeHitRegion(region, POINT_RGN, 1, 4, &m);
    gw->setHitRegion(&region);
    SubObjHitList hits;
    drawing.mesh->SubObjectHitTest(gw, gw->getMaterial(), &region, SUBHIT_FACES, hits);
    gw->setRndLimits(limits);
    // -1 means no hit yet, so the first record is taken whatever its distance. Hits at 40, 25 and
    // 30 end with the one at 25.
    face = -1;
    DWORD best = 0;
    for (MeshSubHitRec* hit = hits.First(); hit; hit = hit->Next())
        if (face < 0 || hit->dist < best) {
            face = hit->index;
            best = hit->dist;
        }
    return face >= 0;
}

// Where the ray meets the face's plane inside the triangle, as barycentric coordinates.
bool IntersectRayWithFace(const Mesh& mesh, int face, const Ray& ray, Point3& barycentric)
{
    const Face& f = mesh.faces[static_cast<size_t>(face)];
    const Point3 a = mesh.getVert(static_cast<int>(f.v[0]));
    const Point3 e1 = mesh.getVert(static_cast<int>(f.v[1])) - a;
    const Point3 e2 = mesh.getVert(static_cast<int>(f.v[2])) - a;
    // Solves for the two edge weights with cross (^) and dot (%) products. det goes to zero when
    // the ray runs parallel to the triangle or the triangle has no area; dividing by it would give
    // useless weights, so such a face is refused.
    const Point3 p = ray.dir ^ e2;
    const float det = e1 % p;
    if (std::fabs(det) < 1e-12f)
        return false;
    const Point3 s = ray.p - a;
    const float u = (s % p) / det;
    const Point3 q = s ^ e1;
    const float v = (ray.dir % q) / det;
    constexpr float slack = 1e-4f;
    if (u < -slack || v < -slack || u + v > 1.0f + slack)
        return false;
    // The weights follow the corner order of the face and add up to 1: u = 0.25 and v = 0.5 give
    // (0.25, 0.25, 0.5).
    barycentric = Point3(1.0f - u - v, u, v);
    return true;
}

}  // namespace hairfromguidesmodes_detail

namespace hfgmo = hairfromguidesmodes_detail;

void CreatePartingsCMode::EnterMode() { modifier_.BeginPartings(); }

// EndPartings returns at once when BeginPartings never got as far as an active drawing, so no
// check is needed here.
void CreatePartingsCMode::ExitMode() { modifier_.EndPartings(); }

int CreatePartingsMouseProc::proc(HWND, int msg, int, int, IPoint2 m)
{
    Interface* ip = GetCOREInterface();
    if (!ip)
        return FALSE;
    ViewExp& view = ip->GetActiveViewExp();
    RunHostEntry("Hair from Guides partings mode", [&] {
        switch (msg) {
        case MOUSE_POINT:
            if (modifier_.AddPartingPointAt(view, m))
                modifier_.RefreshViews(ip->GetTime());
            break;
        case MOUSE_FREEMOVE: {
            // This test counts back faces, while a click keeps the view's culling setting. With
            // culling on, the cursor can therefore change over a face that a click does not take.
            cursor_ = modifier_.IsSurfaceUnder(view, m) ? LoadCursorW(ModuleHandle(), MAKEINTRESOURCEW(121))
                                                        : LoadCursorW(nullptr, IDC_ARROW);
            IPoint2 snapped;
            view.SnapPreview(m, snapped);
            break;
        }
        case MOUSE_PROPCLICK:
            ip->DeleteMode(HairFromGuidesModifier::GetPartingsMode());
            break;
        default:
            break;
        }
    });
    return TRUE;
}

void HairFromGuidesModifier::CreatePartings()
{
    IObjParam* ip = HairFromGuidesEditedInterface();
    CommandMode* mode = GetPartingsMode();
    if (!ip || !mode)
        return;
    // Works as a toggle: a call while the mode is current leaves it, which ends the drawing
    // through ExitMode.
    if (ip->GetCommandMode() == mode) {
        ip->DeleteMode(mode);
        return;
    }
    ip->DeleteMode(mode);
    if (ip->GetSubObjectLevel() != 1)
        ip->SetSubObjectLevel(1);
    ip->SetCommandMode(mode);
}

void HairFromGuidesModifier::BeginPartings()
{
    hfgmo::PartingsDrawing& drawing = hfgmo::Drawing();
    IObjParam* ip = HairFromGuidesEditedInterface();
    if (!ip || !GetRolloutMap(3) || drawing.active)
        return;
    hfgmo::CheckCreateButton(true);
    std::vector<INode*> nodes;
    std::vector<LocalModData*> list = GetLocalModDataList(&nodes);
    // The drawing outlives each run of the mode, so the values of an earlier one are dropped
    // before the contexts are read.
    drawing.nodeTM = Matrix3();
    drawing.mesh = nullptr;
    drawing.meshOwner.reset();
    Tab<ModContext*> contexts;
    Tab<INode*> contextNodes;
    ip->GetModContexts(contexts, contextNodes);
    // Later contexts overwrite earlier ones, so the last one with a host mesh supplies the
    // surface. The context transform is a fallback for when no dependent node is found below.
    for (int i = 0; i < contexts.Count(); ++i) {
        auto* data = contexts[i] ? dynamic_cast<Data*>(contexts[i]->localData) : nullptr;
        if (!data)
            continue;
        if (contexts[i]->tm)
            drawing.nodeTM = *contexts[i]->tm;
        if (data->distributionHostMesh) {
            drawing.mesh = data->distributionHostMesh;
            drawing.meshOwner = data->distributionHostMeshOwner;
        }
    }
    // active is still false here, so the EndPartings call that leaving the mode brings about has
    // nothing to undo, and the button must be unchecked by hand.
    if (!drawing.mesh) {
        KavrMsgBoxF(L"I need a distribution object\nThis hair doesn't appear to be using one\n");
        hfgmo::CheckCreateButton(false);
        ip->DeleteMode(GetPartingsMode());
        return;
    }
    if (INode* node = FindDependentNode(this))
        drawing.nodeTM = node->GetObjectTM(ip->GetTime());
    drawing.active = true;
    for (Data* data : EditedData()) {
        data->pendingPartingPoints.clear();
        data->pendingPartingNormals.clear();
    }
    // The hold must be open before BeginPartingsHold, which puts no record without one. It stays
    // open across all clicks until EndPartings accepts or cancels it, which makes the whole
    // drawing one undo step.
    if (!theHold.Holding())
        theHold.Begin();
    for (Data* data : EditedData())
        data->BeginPartingsHold();
}

void HairFromGuidesModifier::EndPartings()
{
    hfgmo::PartingsDrawing& drawing = hfgmo::Drawing();
    if (!drawing.active)
        return;
    drawing.active = false;
    hfgmo::CheckCreateButton(false);
    bool any = false;
    // The call stands before "|| any" so that it runs for each application; the other way round,
    // the first success would skip the rest and leave their points pending.
    for (Data* data : EditedData())
        any = data->EndPartings() || any;
    if (any)
        theHold.Accept("Create partings");
    else if (theHold.Holding())
        theHold.Cancel();
    InvalidateAllRoots();
    if (IObjParam* ip = HairFromGuidesEditedInterface())
        ip->RedrawViews(ip->GetTime());
    drawing.mesh = nullptr;
    drawing.meshOwner.reset();
}

bool HairFromGuidesModifier::IsSurfaceUnder(ViewExp& view, IPoint2 m)
{
    const hfgmo::PartingsDrawing& drawing = hfgmo::Drawing();
    int face = -1;
    return drawing.active && drawing.mesh && hfgmo::FaceUnder(view, drawing, m, false, face);
}

bool HairFromGuidesModifier::AddPartingPointAt(ViewExp& view, IPoint2 m)
{
    const hfgmo::PartingsDrawing& drawing = hfgmo::Drawing();
    int face = -1;
    if (!drawing.active || !drawing.mesh || !hfgmo::FaceUnder(view, drawing, m, true, face))
        return false;
    Ray ray;
    view.MapScreenToWorldRay(static_cast<float>(m.x), static_cast<float>(m.y), ray);
    // The ray is in world space and the mesh in object space. The origin takes the full inverse,
    // the direction its rotation and scale without the offset: for a node moved by 10 in x, an
    // origin of (12, 0, 50) becomes (2, 0, 50) and a direction of (0, 0, -1) stays.
    const Matrix3 toObject = Inverse(drawing.nodeTM);
    Ray local;
    local.p = ray.p * toObject;
    local.dir = VectorTransform(toObject, ray.dir).Normalize();
    Point3 barycentric;
    if (!hfgmo::IntersectRayWithFace(*drawing.mesh, face, local, barycentric))
        return false;
    Point3 normal;
    Point3 position;
    Point3 uvw;
    InterpolateFaceAttributes(*drawing.mesh, face, barycentric, normal, position, uvw);
    for (Data* data : EditedData())
        data->AddPartingPoint(position, normal);
    return true;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

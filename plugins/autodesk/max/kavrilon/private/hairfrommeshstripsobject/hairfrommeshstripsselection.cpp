// Hair Strips at the "Strips" level: the scripting interface, the strip selection and what the
// object draws and hit-tests (the icon without hair, the strips at the sub-object level).

#include <algorithm>
#include <vector>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/fp/fpvalue.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/interaction/mouse.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/undo/hold.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/renderitems.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairfpinterface.h"
#include "plugins/autodesk/max/kavrilon/private/hairfrommeshstripsobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairfrommeshstripsobject/hairfrommeshstripsdialogs.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairstripsselection_detail {

using O = HairFromMeshStripsObject;

TimeValue HostTime()
{
    Interface* core = GetCOREInterface();
    return core ? core->GetTime() : 0;
}

// The wire colour holds red in its lowest byte, then green, then blue, and each byte is divided by
// 255 to give a float from 0 to 1. For 0x00FF8000 that is red 0, green 128/255 (about 0.5) and
// blue 1.
Point3 FromWire(DWORD wire)
{
    return Point3(static_cast<float>(wire & 0xFF) / 255.0f, static_cast<float>((wire >> 8) & 0xFF) / 255.0f,
                  static_cast<float>((wire >> 16) & 0xFF) / 255.0f);
}

// Places the object with a press and a drag: point 0 sets the position and lets the tool go on,
// moves keep updating it, and point 1 sets it a last time and ends creation. Plain hovering only
// shows the snap preview.
class StripsCreateCallBack : public CreateMouseCallBack {
public:
    int proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) override
    {
        if (!vpt)
            return CREATE_ABORT;
        switch (msg) {
        case MOUSE_POINT:
        case MOUSE_MOVE:
            if (point == 0 || point == 1) {
                IPoint2 snapped;
                mat.SetTrans(vpt->SnapPoint(m, snapped, nullptr, 0x20));
                if (msg == MOUSE_POINT && point == 1)
                    return CREATE_STOP;
            }
            return CREATE_CONTINUE;
        case MOUSE_FREEMOVE: {
            IPoint2 snapped;
            vpt->SnapPreview(m, snapped, nullptr, 0x20);
            return CREATE_CONTINUE;
        }
        case MOUSE_ABORT:
            return CREATE_ABORT;
        default:
            return CREATE_CONTINUE;
        }
    }
    HairFromMeshStripsObject* object = nullptr;
};

}  // namespace hairstripsselection_detail

using namespace hairstripsselection_detail;

// ---- the scripting mix-in ----

FPInterfaceDesc* HairFromMeshStripsFPInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(HairFromMeshStripsObject::ClassRow), id);
}

// Each boolean result starts as false and is changed only by the call inside the host entry, so a
// call that breaks off early still reports false to the script. An id outside 0 to 6 leaves result
// untouched and answers FPS_NO_SUCH_FUNCTION.
FPStatus HairFromMeshStripsFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params)
{
    // A missing argument is the script's error, raised by the parameter list itself.
    static FPParams none;
    FPParams& p = params ? *params : none;
    switch (fid) {
    case 0: {
        INode* node = p.params[0].n;
        bool done = false;
        RunHostEntry("Hair Strips script call", [&] { done = AddStripObject(node); });
        result = FPValue(TYPE_BOOL, done ? 1 : 0);
        return FPS_OK;
    }
    case 1: {
        const int index = p.params[0].i;
        bool done = false;
        RunHostEntry("Hair Strips script call", [&] { done = RemoveStripObject(index); });
        result = FPValue(TYPE_BOOL, done ? 1 : 0);
        return FPS_OK;
    }
    case 2: {
        HairFPInterfaceWrapper* hair = nullptr;
        RunHostEntry("Hair Strips script call", [&] { hair = ScriptedStripsHair(); });
        result = FPValue(static_cast<FPInterface*>(hair));
        return FPS_OK;
    }
    case 3:
        RunHostEntry("Hair Strips script call", [&] { InvalidateMeshStrips(); });
        return FPS_OK;
    case 4: {
        const int method = p.params[0].i;
        RotateStripOrientations(method);
        return FPS_OK;
    }
    case 5: {
        const FPValue& value = p.params[0];
        // The argument's bits are copied into a local array. An argument of another type, or a
        // null bit array, leaves the local one empty, and SelectStrips then deselects each strip.
        BitArray selection;
        if (value.type == TYPE_BITARRAY && value.bits)
            selection = *value.bits;
        RunHostEntry("Hair Strips script call", [&] { SelectStrips(selection); });
        return FPS_OK;
    }
    case 6:
        RunHostEntry("Hair Strips script call", [&] { SelectNext(); });
        return FPS_OK;
    case 7:
        RunHostEntry("Hair Strips script call", [&] { SelectPrevious(); });
        return FPS_OK;
    default:
        return FPS_NO_SUCH_FUNCTION;
    }
}

// ---- sub-object levels and the selection ----

ISubObjType* HairFromMeshStripsObject::GetSubObjType(int i)
{
    static GenSubObjType strips("SubObjectIcons", 1);
    if (strips.GetName()[0] == 0)
        strips.SetName(GetString(460));
    // An index of -1 asks for the type of the current level, so at level 0 the answer is null;
    // index 0 asks for the single level by position, and other indices get null.
    if (i == -1)
        return selectionLevel == 1 ? &strips : nullptr;
    return i == 0 ? &strips : nullptr;
}

// The new level is stored before anyone is notified, because dependents may read it back during
// the notification. The redraw needs open rollups, while the refresh of the selection runs in
// either case.
void HairFromMeshStripsObject::SetSelectionLevel(int level)
{
    selectionLevel = level;
    NotifyDependents(FOREVER, PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
    if (RollupsOpen())
        Redraw();
    OnStripSelectionChanged();
}

void HairFromMeshStripsObject::ActivateSubobjSel(int level, XFormModes& modes)
{
    if (!RollupsOpen())
        return;
    RunHostEntry("Hair Strips level change", [&] {
        SetSelectionLevel(level);
        IParamMap2* map = parameterBlock ? parameterBlock->GetMap(0) : nullptr;
        HWND dialog = map ? map->GetHWnd() : nullptr;
        // The first five slots are the transform tools and stay null, so strips can be selected
        // but not moved, rotated or scaled. At another level modes is left as the caller passed
        // it.
        if (level == 1)
            modes = XFormModes(nullptr, nullptr, nullptr, nullptr, nullptr, StripsSelectMode());
        for (int id : {IDC_STRIPS_NEXT, IDC_STRIPS_PREVIOUS})
            if (HWND button = dialog ? GetDlgItem(dialog, id) : nullptr)
                EnableWindow(button, level == 1 ? TRUE : FALSE);
        NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
        if (Interface* ip = StripsEditInterface())
            ip->PipeSelLevelChanged();
        NotifyDependents(FOREVER, PART_SELECT | PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
    });
}

// The restore records below are given this method as their setter, so it runs on undo and redo. It
// replaces the whole vector, size included, and refreshes the toolbar without the wider
// OnStripSelectionChanged.
void HairFromMeshStripsObject::SetSelection(const std::vector<bool>& selection)
{
    generator.stripSelection = selection;
    RefreshDistributionToolbar();
}

// Follows the hit list, or takes just its first entry when all is false, and sets or flips the
// strip each hit names. With strips {1,0,0} and hits on 0 and 2, inverting gives {0,0,1}, while
// plain selecting gives {1,0,1}.
void HairFromMeshStripsObject::SelectSubComponent(HitRecord* hits, BOOL selected, BOOL all, BOOL invert)
{
    if (selectionLevel == 0 || !RollupsOpen())
        return;
    RunHostEntry("Hair Strips select", [&] {
        // The record takes the old selection, so it must be created before any bit changes; the
        // new state goes into redoValue only after the loop.
        auto* record = RestoreTemplate<O, std::vector<bool>>::Create(*this, &O::SetSelection, generator.stripSelection);
        std::vector<bool>& bits = generator.stripSelection;
        for (HitRecord* hit = hits; hit; hit = all ? hit->Next() : nullptr) {
            // The strip index was stored as hitInfo by the LogHit call of the sub-object hit test.
            // An index beyond the selection, possible if strips have since been dropped, is
            // ignored.
            const size_t k = hit->hitInfo;
            if (k < bits.size())
                bits[k] = invert ? !bits[k] : selected == 1;
        }
        if (record)
            record->redoValue = bits;
        OnStripSelectionChanged();
    });
}

void HairFromMeshStripsObject::ClearSelection(int)
{
    RunHostEntry("Hair Strips select", [&] {
        auto* record = RestoreTemplate<O, std::vector<bool>>::Create(*this, &O::SetSelection, generator.stripSelection);
        std::fill(generator.stripSelection.begin(), generator.stripSelection.end(), false);
        if (record)
            record->redoValue = generator.stripSelection;
        OnStripSelectionChanged();
    });
}

void HairFromMeshStripsObject::SelectAll(int)
{
    RunHostEntry("Hair Strips select", [&] {
        auto* record = RestoreTemplate<O, std::vector<bool>>::Create(*this, &O::SetSelection, generator.stripSelection);
        std::fill(generator.stripSelection.begin(), generator.stripSelection.end(), true);
        if (record)
            record->redoValue = generator.stripSelection;
        OnStripSelectionChanged();
    });
}

void HairFromMeshStripsObject::InvertSelection(int)
{
    RunHostEntry("Hair Strips select", [&] {
        auto* record = RestoreTemplate<O, std::vector<bool>>::Create(*this, &O::SetSelection, generator.stripSelection);
        for (size_t k = 0; k < generator.stripSelection.size(); ++k)
            generator.stripSelection[k] = !generator.stripSelection[k];
        if (record)
            record->redoValue = generator.stripSelection;
        OnStripSelectionChanged();
    });
}

// Copies the bits that both sides have and deselects the rest. With five strips and a three-bit
// array {1,0,1} the result is {1,0,1,0,0}; bits past the last strip are dropped. No restore record
// is made here, unlike in the interactive selection methods.
void HairFromMeshStripsObject::SelectStrips(const BitArray& selection)
{
    std::vector<bool>& bits = generator.stripSelection;
    const size_t copied = std::min(bits.size(), static_cast<size_t>(std::max(0, selection.GetSize())));
    for (size_t k = 0; k < bits.size(); ++k)
        bits[k] = k < copied && selection[static_cast<int>(k)] != 0;
    if (RollupsOpen())
        OnStripSelectionChanged();
}

// Steps back by going forward n - 1 places round the ring: with five strips, from strip 1, (1 + 4)
// % 5 is 0. Below three strips a step of 1 does the same job, since with two strips forward and
// back meet, and a single strip returns to itself.
void HairFromMeshStripsObject::SelectPrevious()
{
    const int n = static_cast<int>(generator.stripSelection.size());
    MoveStripSelection(n < 3 ? 1 : n - 1);
}

// Collapses the selection to one strip: the first selected one is the starting point, and any
// others are dropped. With nothing selected, strip 0 is taken whatever the step. Without strips,
// or off level 1, nothing changes.
void HairFromMeshStripsObject::MoveStripSelection(int step)
{
    std::vector<bool>& bits = generator.stripSelection;
    const int n = static_cast<int>(bits.size());
    if (n == 0 || selectionLevel != 1)
        return;
    // An undo operation is opened here only if none is running, and only that one is accepted
    // below. Inside a larger operation the change joins it and is undone together with it.
    const bool began = !theHold.Holding();
    if (began)
        theHold.Begin();
    auto* record = RestoreTemplate<O, std::vector<bool>>::Create(*this, &O::SetSelection, bits);
    const auto first = std::find(bits.begin(), bits.end(), true);
    if (first == bits.end()) {
        bits[0] = true;
    } else {
        const int i = static_cast<int>(first - bits.begin());
        std::fill(bits.begin(), bits.end(), false);
        // The double modulo keeps the index in range for a negative step, as % takes the sign of
        // the dividend in C++. With n = 5, i = 0 and step = -1, -1 % 5 is -1, and adding 5 gives
        // 4.
        bits[static_cast<size_t>(((i + step) % n + n) % n)] = true;
    }
    if (record)
        record->redoValue = bits;
    if (began)
        theHold.Accept("Change selection");
    OnStripSelectionChanged();
}

// Common last step of the selection changes: controls that depend on the selected strips are
// marked for re-reading, the toolbar and the volume diagram follow, and dependents are told last.
// Callers must have written the final bits first.
void HairFromMeshStripsObject::OnStripSelectionChanged()
{
    BlockDescription().InvalidateUI(Parameter_VolumeSelected);
    BlockDescription().InvalidateUI(Parameter_HairsPerStripSelected);
    if (parameterBlock)
        if (IParamMap2* map = parameterBlock->GetMap(0))
            map->Invalidate(Parameter_HairsPerStripSelected);
    RefreshDistributionToolbar();
    CopyVolumeDiagramToUI();
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

// ---- the viewport ----

bool HairFromMeshStripsObject::HasStrands() { return GetHair(false)->GetStrandCount() > 0; }

// Two rectangles of 40 by 18 units in the XY plane, with a gap between y = -2 and y = 2. The mesh
// is built on the first call and then shared by all objects, so it must not be changed.
const Mesh& HairFromMeshStripsObject::IconMesh()
{
    static const Mesh icon = [] {
        Mesh m;
        const Point3 corners[8] = {{-20, 2, 0}, {-20, 20, 0}, {20, 20, 0}, {20, 2, 0},
                                   {-20, -20, 0}, {-20, -2, 0}, {20, -2, 0}, {20, -20, 0}};
        m.setNumVerts(8);
        for (int i = 0; i < 8; ++i)
            m.setVert(i, corners[i]);
        m.setNumFaces(4);
        SetQuadFaces(&m.faces[0], 0, 1, 2, 3, 1, 0);
        SetQuadFaces(&m.faces[2], 4, 5, 6, 7, 1, 0);
        m.buildNormals();
        return m;
    }();
    return icon;
}

// Gives the icon a constant size on screen: node scaling is removed, then a factor is taken from
// the view's world width at the icon's position. A width of 720 with an object size of 1 gives 720
// / 360 = 2, so the 40-unit icon spans 80 units. Without a view the factor is 1.
Matrix3 HairFromMeshStripsObject::GetIconTransform(TimeValue t, INode* node, ViewExp* vpt)
{
    Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
    tm.NoScale();
    const float s = vpt ? vpt->GetVPWorldWidth(tm.GetTrans()) * vpt->NonScalingObjectSize() / 360.0f : 1.0f;
    if (s != 1.0f)
        tm = ScaleMatrix(Point3(s, s, s)) * tm;
    return tm;
}

// Serves drawing and picking alike. At level 0 it draws the icon, and only if there is no hair,
// and returns 0; at a sub-object level it draws each strip's root row, centre line and arrowhead
// and returns how many strips were hit. For the strips the caller must have set the object
// transform.
int HairFromMeshStripsObject::DrawStrips(TimeValue t, INode* node, ViewExp* vpt, bool hitTest, int flags,
                                         std::vector<std::pair<DWORD, int>>* hits)
{
    if (!vpt)
        return 0;
    GenerateHair(t, node ? node->GetNodeTM(t) : Matrix3());
    GraphicsWindow* gw = vpt->getGW();
    if (selectionLevel == 0) {
        if (HasStrands())
            return 0;
        const Matrix3 saved = gw->getTransform();
        const DWORD limits = gw->getRndLimits();
        gw->setTransform(GetIconTransform(t, node, vpt));
        gw->setRndLimits(GW_WIREFRAME | GW_TWO_SIDED | GW_EDGES_ONLY | (limits & GW_PICK));
        if (node && node->Selected()) {
            gw->setColor(LINE_COLOR, GetUIColor(COLOR_SELECTION));
            gw->setColor(FILL_COLOR, GetUIColor(COLOR_SELECTION));
        } else if (node && !node->IsFrozen()) {
            gw->setColor(LINE_COLOR, FromWire(node->GetWireColor()));
            gw->setColor(FILL_COLOR, FromWire(node->GetWireColor()));
        }
        const_cast<Mesh&>(IconMesh()).render(gw, gw->getMaterial(), nullptr, COMP_ALL, 1);
        const Point3 at(0.0f, 0.0f, 7.0f);
        gw->text(&at, "Kv Hair Strips");
        gw->setRndLimits(limits);
        gw->setTransform(saved);
        return 0;
    }
    int counted = 0;
    const auto& strips = generator.GetStrips();
    const Matrix3 objectTM = node ? node->GetObjectTM(t) : Matrix3();
    // The view's Z axis is taken to world space and then to object space, where the strip points
    // live, so the arrowheads can be turned to face the viewer.
    const Point3 viewZ = VectorTransform(Inverse(vpt->GetAffineTM()), Point3(0.0f, 0.0f, 1.0f));
    const Point3 up = VectorTransform(Inverse(objectTM), viewZ);
    for (size_t k = 0; k < strips.size(); ++k) {
        const bool selected = k < generator.stripSelection.size() && generator.stripSelection[k];
        const auto& strip = strips[k];
        std::vector<Point3> points;
        if (strip.rootRow.size() >= 2) {
            for (const Vector3& v : strip.rootRow)
                points.push_back(ToPoint3(v));
            if (!hitTest)
                gw->setColor(LINE_COLOR, selected ? Point3(1.0f, 1.0f, 0.0f) : Point3(0.0f, 0.1f, 0.1f));
            gw->polyline(static_cast<int>(points.size()), points.data(), nullptr, FALSE, nullptr);
        }
        if (strip.centreLine.size() >= 2) {
            points.clear();
            for (const Vector3& v : strip.centreLine)
                points.push_back(ToPoint3(v));
            if (!hitTest)
                gw->setColor(LINE_COLOR, selected ? Point3(1.0f, 1.0f, 0.0f) : Point3(0.0f, 1.0f, 1.0f));
            gw->polyline(static_cast<int>(points.size()), points.data(), nullptr, FALSE, nullptr);
            const Point3 a = points.back(), b = points[points.size() - 2];
            // The scale factor is measured at the tip's world position, so the arrowhead keeps
            // about the same screen size at whatever distance.
            const float size = 0.02f * vpt->GetScreenScaleFactor(a * objectTM);
            const Point3 d = (b - a).Normalize();
            Matrix3 frame;
            frame.SetFromToUp(a + d * size, a, up);
            // The frame's Z runs from a + k d to a; the V's apex sits at its origin, moved to a.
            frame.SetTrans(a);
            const Point3 arrow[3] = {Point3(0.0f, -size, -size) * frame, Point3(0.0f, 0.0f, 0.0f) * frame,
                                     Point3(0.0f, size, -size) * frame};
            gw->polyline(3, arrow, nullptr, FALSE, nullptr);
        }
        // The hit code gathers what the polylines of this strip set, so touching the root row, the
        // line or the arrow is one hit. It is cleared before the next strip, even when the filter
        // skips this one, or the next strip would count as hit too.
        if (hitTest && gw->checkHitCode()) {
            const bool skip = ((flags & HIT_SELONLY) && !selected) || ((flags & HIT_UNSELONLY) && selected);
            if (!skip) {
                if (hits)
                    hits->emplace_back(gw->getHitDistance(), static_cast<int>(k));
                ++counted;
            }
            gw->clearHitCode();
            if (!skip && (flags & HIT_ABORTONHIT))
                break;
        }
    }
    return counted;
}

int HairFromMeshStripsObject::Display(TimeValue t, INode* node, ViewExp* vpt, int flags)
{
    RunHostEntry("Hair Strips display", [&] {
        HairObject::Display(t, node, vpt, flags);
        if (vpt && node) {
            const GraphicsWindowScope kept(vpt->getGW());
            vpt->getGW()->setTransform(node->GetObjectTM(t));
            DrawStrips(t, node, vpt, false, flags, nullptr);
        }
    });
    return 0;
}

int HairFromMeshStripsObject::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt)
{
    int result = 0;
    RunHostEntry("Hair Strips hit test", [&] {
        if (!vpt || !node)
            return;
        // Generated before the test, because whether strands exist decides if the hair or the icon
        // is picked.
        GenerateHair(t, node->GetNodeTM(t));
        if (HasStrands()) {
            result = HairObject::HitTest(t, node, type, crossing, flags, p, vpt);
            return;
        }
        GraphicsWindow* gw = vpt->getGW();
        const DWORD limits = gw->getRndLimits();
        const Matrix3 saved = gw->getTransform();
        HitRegion region;
        MakeHitRegion(region, type, crossing, 4, p);
        gw->setHitRegion(&region);
        gw->setRndLimits((limits | GW_PICK) & ~GW_ILLUM);
        gw->clearHitCode();
        gw->setTransform(GetIconTransform(t, node, vpt));
        const Mesh& icon = IconMesh();
        for (int f = 0; f < icon.getNumFaces() && !gw->checkHitCode(); ++f) {
            const Point3 corners[3] = {icon.verts[icon.faces[f].v[0]], icon.verts[icon.faces[f].v[1]],
                                       icon.verts[icon.faces[f].v[2]]};
            gw->polygon(3, corners, nullptr, nullptr);
        }
        result = gw->checkHitCode() ? 1 : 0;
        gw->setTransform(saved);
        gw->setRndLimits(limits);
    });
    return result;
}

int HairFromMeshStripsObject::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p,
                                      ViewExp* vpt, ModContext*)
{
    if (selectionLevel == 0)
        return HitTest(t, node, type, crossing, flags, p, vpt);
    int result = 0;
    RunHostEntry("Hair Strips hit test", [&] {
        if (!vpt || !node)
            return;
        GraphicsWindow* gw = vpt->getGW();
        const DWORD limits = gw->getRndLimits();
        const GraphicsWindowScope kept(gw);
        HitRegion region;
        MakeHitRegion(region, type, crossing, 1, p);
        gw->setHitRegion(&region);
        gw->setTransform(node->GetObjectTM(t));
        gw->setRndLimits((limits | GW_PICK) & ~(GW_ILLUM | GW_BACKCULL));
        gw->clearHitCode();
        std::vector<std::pair<DWORD, int>> hits;
        result = DrawStrips(t, node, vpt, true, flags, &hits);
        for (const auto& [distance, strip] : hits)
            vpt->LogHit(node, nullptr, distance, static_cast<ULONG>(strip), nullptr);
    });
    return result;
}

void HairFromMeshStripsObject::GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box)
{
    RunHostEntry("Hair Strips bounds", [&] {
        if (HasStrands()) {
            HairObject::GetLocalBoundBox(t, node, vpt, box);
            return;
        }
        box.Init();
        // The icon's screen factor: the length of its transform's scaled axis.
        const float s = Length(GetIconTransform(t, node, vpt).GetRow(0));
        // Only the scale is applied: the box is wanted in local space, so the node's rotation and
        // position stay out. With a factor of 2 the box runs from -40 to 40 in x and y.
        for (const Point3& v : IconMesh().verts)
            box += v * s;
    });
}

void HairFromMeshStripsObject::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box)
{
    RunHostEntry("Hair Strips bounds", [&] {
        if (HasStrands()) {
            HairObject::GetWorldBoundBox(t, node, vpt, box);
            return;
        }
        box.Init();
        const Matrix3 tm = GetIconTransform(t, node, vpt);
        for (const Point3& v : IconMesh().verts)
            box += v * tm;
    });
}

// Legacy display mode makes the viewport call Display, which is needed where this class draws by
// hand: the strips at level 1 and the icon while there is no hair.
int HairFromMeshStripsObject::GetObjectDisplayRequirement() const
{
    if (hair->GetStrandCount() > 0 && selectionLevel != 1)
        return HairObject::GetObjectDisplayRequirement();
    return MaxSDK::Graphics::ObjectDisplayRequireLegacyDisplayMode;
}

CreateMouseCallBack* HairFromMeshStripsObject::GetCreateMouseCallBack()
{
    static StripsCreateCallBack callback;
    callback.object = this;
    return &callback;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

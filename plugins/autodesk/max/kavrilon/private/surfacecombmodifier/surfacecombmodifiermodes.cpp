// The sinks as sub-objects of the surface comb modifier: levels, selection, drawing and picking,
// moving, the create-sink command mode and the "Sink Management" rollout.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/colormanager.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/rollupwindow.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/undo/hold.h"
#include "platform/max/values/ray.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/kavrilon/private/surfacecombmodifier.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace surfacecombmodes_detail {

class CreateSinkCMode;

// What exists only while the modify panel edits a surface comb modifier.
struct CombEditing {
    // Null while nothing is being edited. Handlers that can run outside an edit session test it
    // first: Move, SelectSubComponent and the create mode's mouse handler leave early when it is
    // null.
    IObjParam* ip = nullptr;
    // ToggleCreateSinkMode compares this with the modifier it is called on, so a modifier other
    // than the one being edited cannot start the create mode.
    SurfaceCombModifier* modifier = nullptr;
    // The host is given raw pointers to these five modes, so they have to outlive their use there:
    // EndEditParams calls DeleteMode on them before it resets them.
    std::unique_ptr<SelectModBoxCMode> select;
    std::unique_ptr<MoveModBoxCMode> move;
    std::unique_ptr<RotateModBoxCMode> rotate;
    std::unique_ptr<UScaleModBoxCMode> scale;
    std::unique_ptr<CreateSinkCMode> create;
    // Object-to-world matrix of the node sinks are placed on. CreateSinkCMode::EnterMode takes it
    // once, and the mouse handler then uses it to carry cursor rays into object space and the
    // press point back to the world.
    Matrix3 creationTM;
};

// One state shared by all surface comb modifiers, built on the first call. BeginEditParams
// overwrites it, so it describes the modifier that began editing last.
CombEditing& Editing()
{
    static CombEditing editing;
    return editing;
}

// Built on first use, so the string is looked up then and not during static initialisation.
// GetSubObjType hands out its address, which stays valid because the object is static.
GenSubObjType& SinksType()
{
    static GenSubObjType type(GetString(288), "SubObjectIcons", 1);
    return type;
}

GenSubObjType& SinkTipsType()
{
    static GenSubObjType type(GetString(1837), "SubObjectIcons", 2);
    return type;
}

// Turns a press, drag and release into one sink. The press picks a face and calls StartCreateSink,
// moves go to UpdateSink, and the release calls FinishCreateSink, which closes the undo step the
// press opened.
class CreateSinkMouse : public MouseCallBack {
public:
    explicit CreateSinkMouse(SurfaceCombModifier* modifier) : modifier_(modifier) {}
    int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) override;
    // The mesh is borrowed, not owned. EnterMode takes it and ExitMode drops it; the mouse handler
    // leaves the mode when it finds no mesh here or on the modifier.
    void TakeMesh() { mesh_ = modifier_->DistributionMesh(); }
    void ReleaseMesh() { mesh_ = nullptr; }

private:
    void Press(int flags, IPoint2 m);
    SurfaceCombModifier* modifier_;
    Mesh* mesh_ = nullptr;
    // True between a press that started a sink and its release. It guards FinishCreateSink, so a
    // click that missed the mesh does not close an undo step it did not open.
    bool creating_ = false;
    // Where the press met the surface, in object space. It has to be multiplied by creationTM
    // before it is used as a world position.
    Point3 pressPoint_;
};

class CreateSinkCMode : public CommandMode {
public:
    explicit CreateSinkCMode(SurfaceCombModifier* modifier) : modifier_(modifier), mouse_(modifier) {}
    int Class() override { return PICK_COMMAND; }
    int ID() override { return 0x12001; }
    MouseCallBack* MouseProc(int* numPoints) override
    {
        *numPoints = 2;
        return &mouse_;
    }
    ChangeForegroundCallback* ChangeFGProc() override { return &foreground_; }
    // Asks for the foreground to be redrawn unless the mode being left uses this same callback
    // object, in which case the foreground is already the right one.
    BOOL ChangeFG(CommandMode* oldMode) override { return oldMode == nullptr || oldMode->ChangeFGProc() != &foreground_; }
    void EnterMode() override;
    void ExitMode() override;

private:
    SurfaceCombModifier* modifier_;
    CreateSinkMouse mouse_;
    ChangeFGObject foreground_{CHANGE_FG_SELECTED};
};

// Finds the create button in the rollout of parameter map 1. Answers null while that rollout has
// no window; otherwise the caller has to hand the button back with ReleaseICustButton.
ICustButton* CreateButton(SurfaceCombModifier* modifier)
{
    IParamBlock2* block = modifier->GetParamBlock(0);
    IParamMap2* map = block ? block->GetMap(1) : nullptr;
    HWND dialog = map ? map->GetHWnd() : nullptr;
    return dialog ? GetICustButton(GetDlgItem(dialog, SurfaceCombModifier::IDC_CREATE_SINK)) : nullptr;
}

void CreateSinkCMode::EnterMode()
{
    RunHostEntry("Create sink mode", [&] {
        IParamBlock2* block = modifier_->GetParamBlock(0);
        IParamMap2* map = block ? block->GetMap(1) : nullptr;
        // Without the rollout there is no button to show the mode's state, so nothing is set up.
        // The mouse handler then finds no mesh and pops the mode at its next message.
        if (!map || !map->GetHWnd())
            return;
        ICustButton* button = CreateButton(modifier_);
        TAVRIN_CHECK_LOGIC(button != nullptr, "createButton != nullptr");
        button->SetCheck(TRUE);
        ReleaseICustButton(button);
        mouse_.TakeMesh();
        // ExitMode is called directly here to lift the button again and drop the mesh. It does not
        // take the mode off the host's stack; the mouse handler does that once it sees there is no
        // mesh.
        if (!modifier_->DistributionMesh()) {
            KavrMsgBoxF(L"I need a distribution object\nThis hair doesn't appear to be using one\n");
            ExitMode();
            return;
        }
        // If no node depends on the modifier, creationTM keeps the value it had.
        if (INode* node = FindDependentNode(modifier_))
            Editing().creationTM = node->GetObjectTM(Editing().ip ? Editing().ip->GetTime() : 0);
    });
}

void CreateSinkCMode::ExitMode()
{
    RunHostEntry("Create sink mode", [&] {
        if (ICustButton* button = CreateButton(modifier_)) {
            button->SetCheck(FALSE);
            ReleaseICustButton(button);
        }
        // The interface may already be gone when the mode ends, so the redraw depends on it.
        // EndEditParams therefore clears it only after deleting the modes.
        if (Editing().ip)
            modifier_->RefreshViews(Editing().ip->GetTime());
        mouse_.ReleaseMesh();
    });
}

// Picks in two stages. The graphics window collects the faces near the cursor, then an exact ray
// test, run from the nearest face outwards, settles which face was clicked and where on it.
void CreateSinkMouse::Press(int flags, IPoint2 m)
{
    IObjParam* ip = Editing().ip;
    ViewExp& view = ip->GetActiveViewExp();
    GraphicsWindow* gw = view.getGW();
    const Matrix3 creation = Editing().creationTM;
    Ray ray;
    // The ray comes back in world space and is converted to object space below, once the graphics
    // window has done its picking.
    view.MapScreenToWorldRay(static_cast<float>(m.x), static_cast<float>(m.y), ray);
    SubObjHitList hits;
    {
        const GraphicsWindowScope kept(gw);
        gw->setTransform(creation);
        HitRegion region;
        MakeHitRegion(region, POINT_RGN, TRUE, 4, &m);
        gw->setHitRegion(&region);
        // Faces are picked as filled triangles, so the nearest face under the cursor wins, not one
        // whose edge passes within the region.
        gw->setRndLimits((gw->getRndLimits() & ~(GW_ILLUM | GW_BACKCULL | GW_WIREFRAME)) | GW_PICK);
        gw->clearHitCode();
        mesh_->SubObjectHitTest(gw, nullptr, &region, SUBHIT_FACES, hits, 1);
    }
    // The nearest face that the ray meets: the region also takes faces that only pass near the
    // cursor, and the nearest of those may lie beside it.
    std::vector<MeshSubHitRec*> ordered;
    for (MeshSubHitRec* hit = hits.First(); hit; hit = hit->Next())
        ordered.push_back(hit);
    // Sorted by depth so that the loop below can stop at the first face the ray meets. Faces at
    // equal depth keep the order in which they were found.
    std::stable_sort(ordered.begin(), ordered.end(), [](const MeshSubHitRec* a, const MeshSubHitRec* b) { return a->dist < b->dist; });
    if (ordered.empty()) {
        creating_ = false;
        return;
    }
    // The mesh's vertices are in object space, so the ray is taken there. Its origin is
    // transformed as a point and its direction as a vector, which leaves the node's translation
    // out of the direction.
    const Matrix3 toObject = Inverse(creation);
    Ray local;
    local.p = ray.p * toObject;
    local.dir = VectorTransform(ray.dir, toObject);
    Point3 barycentric;
    MeshSubHitRec* best = nullptr;
    for (MeshSubHitRec* hit : ordered)
        if (IntersectRay(*mesh_, static_cast<unsigned int>(hit->index), local, barycentric)) {
            best = hit;
            break;
        }
    if (!best)
        return;
    Point3 normal, uvw;
    // Fills pressPoint_ with the point on the face at these barycentric coordinates. The normal
    // and texture coordinates are by-products that are not used here.
    InterpolateFaceAttributes(*mesh_, best->index, barycentric, normal, pressPoint_, uvw);
    // A plain click creates type 0 and Alt-click type 1, shown in the rollout's tips as repel and
    // attract. Dragging far enough turns either into type 2, direct.
    modifier_->StartCreateSink((flags & MOUSE_ALT) ? 1 : 0, pressPoint_, best->index, barycentric);
    creating_ = true;
    modifier_->RefreshViews(ip->GetTime());
}

int CreateSinkMouse::proc(HWND, int msg, int point, int flags, IPoint2 m)
{

    RunHostEntry("Create sink", [&] {
        IObjParam* ip = Editing().ip;
        if (!ip)
            return;
        // The mesh can go away in mid-drag, for instance when the distribution object is removed.
        // A sink already begun is finished first, so that its undo step is closed before the mode
        // is popped.
        if (!mesh_ || !modifier_->DistributionMesh()) {
            if (creating_) {
                modifier_->FinishCreateSink();
                creating_ = false;
                modifier_->RefreshViews(ip->GetTime());
            }
            ip->PopCommandMode();
            return;
        }
        ViewExp& view = ip->GetActiveViewExp();
        switch (msg) {
        case MOUSE_POINT:
            if (point == 0) {
                Press(flags, m);
            } else {
                // The release. When the press hit no face there is nothing to finish and the views
                // are just redrawn.
                if (creating_)
                    modifier_->FinishCreateSink();
                creating_ = false;
                modifier_->RefreshViews(ip->GetTime());
            }
            break;
        case MOUSE_MOVE: {
            Ray ray;
            view.MapScreenToWorldRay(static_cast<float>(m.x), static_cast<float>(m.y), ray);
            if (creating_) {
                const Matrix3& creation = Editing().creationTM;
                // World width of the view at the press point. Two percent of it becomes the
                // tolerance, so the drag needed to make a direct sink looks about the same at near
                // and far zoom.
                const float width = view.GetVPWorldWidth(pressPoint_ * creation);
                const Matrix3 toObject = Inverse(creation);
                // UpdateSink works on a segment, so the ray is stretched to 99999 times its
                // direction. Both ends are converted as points, which keeps the segment right
                // under a scaled or moved node.
                modifier_->UpdateSink(ray.p * toObject, (ray.p + 99999.0f * ray.dir) * toObject, 0.02f * width);
            }
            modifier_->RefreshViews(ip->GetTime());
            break;
        }
        case MOUSE_FREEMOVE: {
            IPoint2 snapped;
            view.SnapPreview(m, snapped, nullptr, 0);
            break;
        }
        case MOUSE_PROPCLICK:
            ip->PopCommandMode();
            break;
        default:
            break;
        }
    });
    // The answer is the same for every message; the mode is left through PopCommandMode and not
    // through this value.
    return 1;
}

Point3 ColorOf(bool selected, bool mirrored)
{
    // Selection wins over mirroring, so a sink marked as selected is yellow whatever its kind.
    // Otherwise copies are a darker cyan than their sources.
    if (selected)
        return Point3(1.0f, 1.0f, 0.0f);
    return mirrored ? Point3(0.0f, 0.5f, 0.6f) : Point3(0.0f, 1.0f, 1.0f);
}

}  // namespace surfacecombmodes_detail

namespace scmm = surfacecombmodes_detail;

// ---- editing ----

void SurfaceCombModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    RunHostEntry("Surface comb editing", [&] {
        scmm::CombEditing& editing = scmm::Editing();
        editing.ip = ip;
        editing.modifier = this;
        // The modes are built before SetSubObjectLevel, because the host answers that call with
        // ActivateSubobjSel, which passes these pointers on.
        editing.select = std::make_unique<SelectModBoxCMode>(this, ip);
        editing.move = std::make_unique<MoveModBoxCMode>(this, ip);
        editing.rotate = std::make_unique<RotateModBoxCMode>(this, ip);
        editing.scale = std::make_unique<UScaleModBoxCMode>(this, ip);
        editing.create = std::make_unique<scmm::CreateSinkCMode>(this);
        if (ip)
            ip->SetSubObjectLevel(subObjectLevel_);
    });
    CurveStrandModifier::BeginEditParams(ip, flags, prev);
    RunHostEntry("Surface comb editing", [&] {
        // This second part waits for the base class. ShowRolloutsForLevel finds panels by their
        // window handles and skips a map that has no window yet.
        EnsureSinksLoaded();
        // Sinks may have been loaded or changed since the nodes' selections were last sized, so
        // the bit arrays are brought to the current count before editing starts.
        ResizeSelections();
        ShowRolloutsForLevel(subObjectLevel_);
    });
}

void SurfaceCombModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    RunHostEntry("Surface comb editing", [&] {
        scmm::CombEditing& editing = scmm::Editing();
        if (ip) {
            // The modes leave the host's stack before they are destroyed, or the host would keep
            // dangling pointers. This also runs while the rollout and the interface still exist,
            // which CreateSinkCMode::ExitMode uses to lift the button and redraw.
            ip->DeleteMode(editing.create.get());
            ip->DeleteMode(editing.scale.get());
            ip->DeleteMode(editing.rotate.get());
            ip->DeleteMode(editing.move.get());
            ip->DeleteMode(editing.select.get());
            ip->ClearPickMode();
        }
        editing.create.reset();
        editing.scale.reset();
        editing.rotate.reset();
        editing.move.reset();
        editing.select.reset();
    });
    CurveStrandModifier::EndEditParams(ip, flags, next);
    scmm::Editing().ip = nullptr;
    scmm::Editing().modifier = nullptr;
}

// Shows the rollouts that belong to a level. Level 0 has maps 0 and 2, the sub-object levels have
// map 1 alone; maps without a window are passed over.
void SurfaceCombModifier::ShowRolloutsForLevel(int level)
{
    IRollupWindow* rollup = GetCommandPanelRollup();
    if (!rollup || !parameterBlock)
        return;
    // The diagram's windows are detached while panels open and close and attached again at the
    // end. The early return comes before this call, so the two stay paired.
    DetachDiagramWindows();
    for (MapID map = 0; map < 3; ++map) {
        IParamMap2* paramMap = parameterBlock->GetMap(map);
        const int index = paramMap && paramMap->GetHWnd() ? rollup->GetPanelIndex(paramMap->GetHWnd()) : -1;
        if (index < 0)
            continue;
        // At level 0 this is true for maps 0 and 2. At levels 1 and 2 it is true for map 1, the
        // sink rollout.
        const bool open = level == 0 ? map != 1 : map == 1;
        rollup->SetPanelOpen(index, open ? TRUE : FALSE);
        if (open)
            rollup->Show(index);
        else
            rollup->Hide(index);
    }
    AttachDiagramWindows();
}

void SurfaceCombModifier::ToggleCreateSinkMode()
{
    scmm::CombEditing& editing = scmm::Editing();
    if (!editing.ip || !editing.create || editing.modifier != this)
        return;
    // A second press of the button while the mode is current ends it.
    if (editing.ip->GetCommandMode() == editing.create.get()) {
        editing.ip->DeleteMode(editing.create.get());
        return;
    }
    // The mode may still lie further down the stack, under another one. Removing it first keeps it
    // from being there twice.
    editing.ip->DeleteMode(editing.create.get());
    editing.ip->ClearPickMode();
    // The level is changed before the push: changing it gives the host a new set of transform
    // modes, and the create mode has to end up on top of them.
    if (subObjectLevel_ != 1)
        editing.ip->SetSubObjectLevel(1);
    editing.ip->PushCommandMode(editing.create.get());
}

// Begins a sink at the pressed point, in object space. It opens the undo step that
// FinishCreateSink accepts, so a successful start has to be followed by a finish.
void SurfaceCombModifier::StartCreateSink(int type, const Point3& position, int face, const Point3& barycentric)
{
    if (!TAVRIN_CHECK(parameterBlock != nullptr, "parameters_ != nullptr"))
        return;
    EnsureSinksLoaded();
    if (!theHold.Holding())
        theHold.Begin();
    // The snapshot is taken before AddSink. Taken later, it would already hold the new sink and
    // undo would not remove it.
    theHold.Put(new SinksRestore(*this));
    const int c = comber_.AddSink();
    comber_.SetSinkPosition(c, ToVector3(position));
    // A starting direction of length 1 along the frame's x axis. Length is the sink's strength, so
    // a sink that is clicked and not dragged has strength 1.
    comber_.SetSinkDirection(c, Tavrin::Geometry::Vector3(1.0f, 0.0f, 0.0f));
    comber_.SetSinkSurfacePosition(c, face, ToVector3(barycentric));
    comber_.SetSinkType(c, type);
    // Kept so that UpdateSink can return to the clicked type when the cursor comes back close to
    // the press point.
    creationType_ = type;
    // The block counts axes from 0 and the operator counts mirror types from 1, so axis 0 becomes
    // type 1. UpdateSinkControls subtracts the 1 again. The copy is added after its source, an
    // order UpdateSink relies on.
    if (parameterBlock->GetInt(Parameter_UiSinkMirrorEnable, 0) != 0)
        comber_.AddMirroredSink(parameterBlock->GetInt(Parameter_UiSinkMirrorAxis, 0) + 1, c);
    // The surface frame at the press point stays fixed for the whole drag. UpdateSink measures the
    // cursor in its plane.
    if (Mesh* mesh = DistributionMesh())
        creationFrame_ = GetSurfaceTransform(*mesh, face, barycentric, nullptr);
    ResizeSelections();
}

// Drags the newest sink. The cursor's segment is cut with the plane that touches the surface at
// the press point, and the cut, expressed in that plane's frame, becomes the sink's direction.
void SurfaceCombModifier::UpdateSink(const Point3& rayStart, const Point3& rayEnd, float tolerance)
{
    TAVRIN_CHECK_LOGIC(DistributionMesh() != nullptr, "distributionMesh_ != nullptr");
    if (!TAVRIN_CHECK(comber_.GetSinkCount() > 0, "comber_.GetSinkCount() > 0"))
        return;
    int sink = comber_.GetSinkCount() - 1;
    // With mirroring on, the last sink is the copy and the one being dragged stands just before
    // it. With sinks 0 to 4 and 4 a copy, sink 3 is updated.
    if (comber_.IsMirroredSink(sink) && sink > 0)
        sink -= 1;
    const Point3 origin = creationFrame_.GetTrans();
    const Point3 normal = Normalize(creationFrame_.GetRow(2));
    const Point3 segment = rayEnd - rayStart;
    const float d = DotProd(segment, normal);
    // The segment runs along the plane, so there is no single crossing and the division below
    // would blow up. The sink keeps its last state.
    if (std::fabs(d) < 1e-5f)
        return;
    // Fraction of the segment at which it crosses the plane. With origin (0,0,0), normal (0,0,1)
    // and a segment from (3,0,10) to (3,0,-10), d is -20 and at is -10 / -20 = 0.5, which gives p
    // = (3,0,0).
    const float at = DotProd(origin - rayStart, normal) / d;
    if (at < 0.0f || at > 1.0f)
        return;
    const Point3 p = rayStart + at * segment;
    // Near the press point the gesture counts as a click. In a view 100 units wide the tolerance
    // is 2, so the cursor has to be more than 4 units away before the sink becomes a direct one.
    if (Length(p - origin) > 2.0f * tolerance) {
        comber_.SetSinkType(sink, 2);
        comber_.SetSinkDirection(sink, ToVector3(p * Inverse(creationFrame_)));
    } else {
        comber_.SetSinkType(sink, creationType_);
    }
    // The per-vertex directions were worked out from the sinks as they stood before this change,
    // so they are dropped.
    comber_.ClearPerVertexDirections();
}

// Ends the gesture: closes the undo step and reports a geometry change, so that dependents take up
// the new sink. During the drag itself UpdateSink sends no such message.
void SurfaceCombModifier::FinishCreateSink()
{
    if (theHold.Holding())
        theHold.Accept("Create sink");
    comber_.ClearPerVertexDirections();
    NotifyDependents(FOREVER, PART_GEOM | PART_DISPLAY, REFMSG_CHANGE);
}

// ---- levels and selection ----

ISubObjType* SurfaceCombModifier::GetSubObjType(int i)
{
    // An index of -1 asks for the type of the current level. Level 1 gives index 0, level 2 gives
    // index 1, and level 0 stays at -1 and ends in null.
    if (i == -1)
        i = subObjectLevel_ - 1;
    if (i == 0)
        return &scmm::SinksType();
    if (i == 1)
        return &scmm::SinkTipsType();
    return nullptr;
}

void SurfaceCombModifier::ActivateSubobjSel(int level, XFormModes& modes)
{
    scmm::CombEditing& editing = scmm::Editing();
    const bool changed = level != subObjectLevel_;
    // Stored before dependents are notified, because Display, GetSubObjType and the selection
    // methods read it.
    subObjectLevel_ = level;
    if (changed) {
        ShowRolloutsForLevel(level);
        NotifyDependents(FOREVER, PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
        if (editing.ip)
            editing.ip->RedrawViews(editing.ip->GetTime());
    }
    // Sinks can be moved, rotated, scaled uniformly and selected; tips can be moved and selected.
    // A null slot makes that tool unavailable, and at level 0 the host's modes are left as they
    // came.
    if (level == 1)
        modes = XFormModes(editing.move.get(), editing.rotate.get(), nullptr, editing.scale.get(), nullptr, editing.select.get());
    else if (level == 2)
        modes = XFormModes(editing.move.get(), nullptr, nullptr, nullptr, nullptr, editing.select.get());
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    if (editing.ip)
        editing.ip->PipeSelLevelChanged();
    NotifyDependents(FOREVER, PART_SELECT | PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
}

// Applies picked hits to the nodes' own selections. The list of hits can span several nodes, so
// for each node's data it is walked again and the records of other contexts are passed over.
void SurfaceCombModifier::SelectSubComponent(HitRecord* hit, BOOL selected, BOOL all, BOOL invert)
{
    if (subObjectLevel_ == 0 || !scmm::Editing().ip || !hit)
        return;
    const int count = comber_.GetSinkCount();
    for (Data* data : GetLocalDataList()) {
        // The bit array has to cover the current sinks before it is indexed; bits already set are
        // kept.
        data->Fit(count);
        // Without the all flag the walk stops after the first record, so one click changes at most
        // one sink.
        for (HitRecord* record = hit; record; record = all ? record->Next() : nullptr) {
            if (!record->modContext || record->modContext->localData != data)
                continue;
            // The sink index that HitTest passed to LogHit comes back here. It is checked against
            // the current count, since a record holds a plain number and not a tie to the sink.
            const int index = static_cast<int>(record->hitInfo);
            if (index < 0 || index >= count || comber_.IsMirroredSink(index))
                continue;
            // Inverting takes precedence over the selected flag.
            data->selection.Set(index, invert ? !data->selection[index] : (selected ? 1 : 0));
        }
    }
    UpdateSinkControls();
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

void SurfaceCombModifier::ClearSelection(int level)
{
    if (level == 0)
        return;
    for (Data* data : GetLocalDataList()) {
        data->Fit(comber_.GetSinkCount());
        data->selection.ClearAll();
    }
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

void SurfaceCombModifier::SelectAll(int level)
{
    if (level == 0)
        return;
    // Mirrored copies follow their sources and are never selected.
    for (Data* data : GetLocalDataList()) {
        data->Fit(comber_.GetSinkCount());
        for (int i = 0; i < comber_.GetSinkCount(); ++i)
            data->selection.Set(i, comber_.IsMirroredSink(i) ? 0 : 1);
    }
    UpdateSinkControls();
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

void SurfaceCombModifier::InvertSelection(int level)
{
    if (level == 0)
        return;
    for (Data* data : GetLocalDataList()) {
        data->Fit(comber_.GetSinkCount());
        // Copies are cleared rather than inverted, so that they do not become selected when their
        // sources are deselected.
        for (int i = 0; i < comber_.GetSinkCount(); ++i)
            data->selection.Set(i, comber_.IsMirroredSink(i) ? 0 : !data->selection[i]);
    }
    UpdateSinkControls();
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

// ---- drawing and picking ----

Matrix3 SurfaceCombModifier::SinkFrame(int sink) const
{
    // Without a mesh the frame is the identity. Callers in this file check for the mesh first.
    Mesh* mesh = DistributionMesh();
    if (!mesh)
        return Matrix3();
    int32_t face = 0;
    Tavrin::Geometry::Vector3 barycentric;
    comber_.GetSinkSurfacePosition(sink, face, barycentric);
    // The stored face may no longer exist after the mesh has changed: face 12 is out of range on a
    // mesh of 10. The sink then keeps its stored position, with the axes of object space.
    if (face < 0 || face >= mesh->getNumFaces())
        return TransMatrix(ToPoint3(comber_.GetSinkPosition(sink)));
    return GetSurfaceTransform(*mesh, face, ToPoint3(barycentric), nullptr);
}

// Shared by Display and HitTest, so what can be picked is exactly what is drawn. Each sink is
// drawn in its own surface frame, which lets its direction serve directly as the end of the shaft.
int SurfaceCombModifier::DrawSinks(TimeValue t, INode* node, ViewExp* vpt, const Data* data, bool hitTesting, int flags,
                                   std::vector<std::pair<DWORD, int>>* hits)
{
    GraphicsWindow* gw = vpt ? vpt->getGW() : nullptr;
    if (!gw || !node)
        return 0;
    const GraphicsWindowScope kept(gw);
    const Matrix3 objectTM = node->GetObjectTM(t);
    int logged = 0;
    for (int i = 0; i < comber_.GetSinkCount(); ++i) {
        const Matrix3 tm = SinkFrame(i) * objectTM;
        gw->setTransform(tm);
        const bool selected = data && data->IsSelected(i);
        const bool mirrored = comber_.IsMirroredSink(i);
        gw->setColor(LINE_COLOR, scmm::ColorOf(selected, mirrored));
        // Lifted slightly along the frame's z axis, the surface normal, so that the marker does
        // not lie in the surface itself.
        const Point3 centre(0.0f, 0.0f, 0.01f);
        gw->marker(&centre, CIRCLE_MRKR);
        if (comber_.GetSinkType(i) == 2) {
            const Point3 d = ToPoint3(comber_.GetSinkDirection(i));
            const Point3 shaft[2] = {centre, d};
            gw->polyline(2, const_cast<Point3*>(shaft), nullptr, 0, nullptr);
            // A zero direction has no heading for the arrow head, and normalising it would divide
            // by zero.
            if (Length(d) > 0.0f) {
                // Two percent of the view's world width at the tip, so the head keeps about the
                // same size on screen at different distances. A width of 500 gives 10.
                const float s = 0.02f * vpt->GetVPWorldWidth(d * tm);
                Matrix3 frame;
                frame.SetFromToUp(d, d + Normalize(-d), Point3(0.0f, 1.0f, 0.0f));
                const Point3 head[3] = {Point3(0.0f, -s, -s) * frame, Point3(0.0f, 0.0f, 0.0f) * frame, Point3(0.0f, s, -s) * frame};
                gw->polyline(3, const_cast<Point3*>(head), nullptr, 0, nullptr);
            }
        }
        if (hitTesting && gw->checkHitCode()) {
            // Copies are drawn but not reported, which keeps them from being picked.
            const bool skipped = ((flags & HIT_SELONLY) && !selected) || ((flags & HIT_UNSELONLY) && selected) || mirrored;
            if (!skipped && hits) {
                hits->emplace_back(gw->getHitDistance(), i);
                ++logged;
            }
            if (flags & HIT_ABORTONHIT)
                break;
            // Cleared so that the test after the next sink does not see this sink's hit again.
            gw->clearHitCode();
        }
    }
    return logged;
}

int SurfaceCombModifier::Display(TimeValue t, INode* node, ViewExp* vpt, int, ModContext* mc)
{
    RunHostEntry("Surface comb display", [&] {
        if (!mc || !dynamic_cast<Data*>(mc->localData) || !DistributionMesh() || !vpt)
            return;
        // Sinks are shown at the two sub-object levels. The colours come from this node's
        // selection, so one sink can be yellow on one node and cyan on another.
        if (subObjectLevel_ == 1 || subObjectLevel_ == 2)
            DrawSinks(t, node, vpt, static_cast<Data*>(mc->localData), false, 0, nullptr);
    });
    return 0;
}

int SurfaceCombModifier::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt,
                                 ModContext* mc)
{
    RunHostEntry("Surface comb hit test", [&] {
        GraphicsWindow* gw = vpt ? vpt->getGW() : nullptr;
        if (!gw || !p || !node)
            return;
        const GraphicsWindowScope kept(gw);
        HitRegion region;
        MakeHitRegion(region, type, crossing, 1, p);
        gw->setHitRegion(&region);
        gw->setTransform(node->GetObjectTM(t));
        // Lighting and back-face culling are turned off while picking, so sinks on surfaces facing
        // away can be picked as well.
        gw->setRndLimits((gw->getRndLimits() & ~(GW_ILLUM | GW_BACKCULL)) | GW_PICK);
        gw->clearHitCode();
        if (!mc || !dynamic_cast<Data*>(mc->localData) || !DistributionMesh())
            return;
        std::vector<std::pair<DWORD, int>> hits;
        DrawSinks(t, node, vpt, static_cast<Data*>(mc->localData), true, flags, &hits);
        // The sink's index travels as the hit's info value, which SelectSubComponent reads back.
        for (const auto& [distance, index] : hits)
            vpt->LogHit(node, mc, distance, static_cast<ULONG>(index), nullptr);
    });
    return 0;
}

// Gives one centre for the node's whole selection. It is the middle of the bounding box and not
// the mean: points at x 0, 0 and 10 give 5.
void SurfaceCombModifier::GetSubObjectCenters(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext* mc)
{
    RunHostEntry("Surface comb centres", [&] {
        auto* data = mc ? dynamic_cast<Data*>(mc->localData) : nullptr;
        if (!cb || !node || !data || !DistributionMesh())
            return;
        const Matrix3 objectTM = node->GetObjectTM(t);
        Box3 box;
        for (int i = 0; i < comber_.GetSinkCount(); ++i) {
            if (!data->IsSelected(i))
                continue;
            Point3 p = ToPoint3(comber_.GetSinkPosition(i));
            // At the tips level the point that counts is the tip. Its direction is stored in the
            // sink's frame and is carried to object space before the node's matrix is applied.
            if (subObjectLevel_ == 2)
                p = ToPoint3(comber_.GetSinkDirection(i)) * SinkFrame(i);
            box += p * objectTM;
        }
        if (!box.IsEmpty())
            cb->Center(box.Center(), 0);
    });
}

// Builds one axis for the whole selection from the mean point, the mean direction and the mean
// face normal of the selected sinks.
void SurfaceCombModifier::GetSubObjectTMs(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext* mc)
{
    RunHostEntry("Surface comb axes", [&] {
        auto* data = mc ? dynamic_cast<Data*>(mc->localData) : nullptr;
        Mesh* mesh = DistributionMesh();
        if (!cb || !node || !data || !mesh)
            return;
        Point3 point(0.0f, 0.0f, 0.0f), direction(0.0f, 0.0f, 0.0f), normal(0.0f, 0.0f, 0.0f);
        int selected = 0;
        for (int i = 0; i < comber_.GetSinkCount(); ++i) {
            if (!data->IsSelected(i))
                continue;
            const Matrix3 frame = SinkFrame(i);
            const Point3 d = ToPoint3(comber_.GetSinkDirection(i));
            point += subObjectLevel_ == 2 ? d * frame : ToPoint3(comber_.GetSinkPosition(i));
            // Added at full length, so strong sinks weigh more: (3,0,0) and (0,1,0) average to
            // (1.5,0.5,0), which leans towards the first.
            direction += VectorTransform(d, frame);
            int32_t face = 0;
            Tavrin::Geometry::Vector3 barycentric;
            comber_.GetSinkSurfacePosition(i, face, barycentric);
            // From the corners: the mesh's own face normals may not be built.
            if (face >= 0 && face < mesh->getNumFaces()) {
                const Face& f = mesh->faces[static_cast<size_t>(face)];
                const Point3 p0 = mesh->getVert(static_cast<int>(f.v[0]));
                const Point3 n = CrossProd(mesh->getVert(static_cast<int>(f.v[1])) - p0, mesh->getVert(static_cast<int>(f.v[2])) - p0);
                // Normals are added at unit length, so large faces do not outweigh small ones. A
                // face without area has no normal and adds nothing.
                if (Length(n) > 0.0f)
                    normal += n / Length(n);
            }
            ++selected;
        }
        // With nothing selected there is no axis to report, and the averages below would divide by
        // zero.
        if (selected == 0)
            return;
        const float n = static_cast<float>(selected);
        const Matrix3 objectTM = node->GetObjectTM(t);
        Matrix3 rotation = objectTM;
        rotation.NoTrans();
        const Point3 c = (point / n) * objectTM;
        const Point3 d = Normalize(VectorTransform(direction / n, rotation));
        const Point3 up = Normalize(VectorTransform(normal / n, rotation));
        Matrix3 tm;
        tm.SetFromToUp(c, c + d, up);
        cb->TM(tm, 0);
    });
}

// Takes the undo snapshot when a transform starts, before the first Move changes a sink. One undo
// thus takes back the whole drag.
void SurfaceCombModifier::TransformHoldingStart(TimeValue)
{
    if ((subObjectLevel_ == 1 || subObjectLevel_ == 2) && theHold.Holding())
        theHold.Put(new SinksRestore(*this));
}

void SurfaceCombModifier::Move(TimeValue t, Matrix3& partm, Matrix3& tmAxis, Point3& val, BOOL)
{
    RunHostEntry("Surface comb move", [&] {
        IObjParam* ip = scmm::Editing().ip;
        if (!ip)
            return;
        // Read from left to right: object space to world, world to the axis system, the shift, and
        // back again. With an identity axis, a node scaled by 2 and a shift of 10 in x, a sink
        // moves 5 in object space and so 10 in the world.
        const Matrix3 move = partm * Inverse(tmAxis) * TransMatrix(val) * tmAxis * Inverse(partm);
        MoveSinks(t, partm, move, ip->GetActiveViewExp());
    });
}

// Moves the selected sinks in object space. At level 1 a sink slides over the surface; at level 2
// the sink stays and its tip moves, which changes direction and strength together.
void SurfaceCombModifier::MoveSinks(TimeValue t, const Matrix3& partm, const Matrix3& move, ViewExp& view)
{
    // The sinks are one list shared by the nodes, so a single node's selection is applied. Going
    // through several nodes would shift a sink selected on two of them twice.
    Data* data = GetFirstLocalData();
    Mesh* mesh = DistributionMesh();
    if (!data || !mesh)
        return;
    data->Fit(comber_.GetSinkCount());
    // The viewer's position in object space. The view's affine matrix leads from world to view, so
    // the translation of its inverse is the eye.
    const Point3 eye = Inverse(view.GetAffineTM()).GetTrans() * Inverse(partm);
    for (int i = 0; i < comber_.GetSinkCount(); ++i) {
        // Copies are not moved directly; they follow their sources.
        if (!data->IsSelected(i) || comber_.IsMirroredSink(i))
            continue;
        const Matrix3 frame = SinkFrame(i);
        const Point3 position = ToPoint3(comber_.GetSinkPosition(i));
        if (subObjectLevel_ == 1) {
            const Point3 target = position * move;
            Ray ray;
            ray.p = eye;
            // The shifted point usually lies off a curved surface. Shooting a ray from the eye
            // through it puts the sink back on the mesh at the place seen under that point.
            ray.dir = Normalize(target - eye);
            float at = 0.0f;
            Point3 normal, barycentric;
            DWORD face = 0;
            // When the ray misses the mesh, the sink stays where it was, so a sink dragged past
            // the silhouette stops at its last place on the surface.
            if (!mesh->IntersectRay(ray, at, normal, face, barycentric))
                continue;
            int32_t oldFace = 0;
            Tavrin::Geometry::Vector3 oldBarycentric;
            comber_.GetSinkSurfacePosition(i, oldFace, oldBarycentric);
            if (static_cast<int32_t>(face) != oldFace) {
                // The direction stays tangent to the new face and keeps its strength.
                const Point3 d = ToPoint3(comber_.GetSinkDirection(i));
                const Matrix3 newFrame = GetSurfaceTransform(*mesh, static_cast<int>(face), barycentric, nullptr);
                // From the old face's frame to object space and on into the new face's frame.
                // Dropping z shortens the vector, so it is stretched back: (3,0,4) has length 5,
                // becomes (3,0,0) and is scaled by 5/3 to (5,0,0). A vector with no tangent part
                // becomes zero.
                Point3 carried = VectorTransform(VectorTransform(d, frame), Inverse(newFrame));
                const float before = Length(carried);
                carried.z = 0.0f;
                const float after = Length(carried);
                if (after > 0.0f)
                    carried *= before / after;
                comber_.SetSinkDirection(i, ToVector3(carried));
            }
            // Position and surface position describe the same point, one in object space and one
            // as face and barycentric coordinates. They are written together because SinkFrame
            // reads the second and the gizmo centre at level 1 the first.
            comber_.SetSinkPosition(i, ToVector3(ray.p + at * ray.dir));
            comber_.SetSinkSurfacePosition(i, static_cast<int32_t>(face), ToVector3(barycentric));
        } else if (subObjectLevel_ == 2) {
            const Point3 tip = ToPoint3(comber_.GetSinkDirection(i)) * frame;
            const Point3 moved = tip * move;
            // The direction is the vector from the sink to the moved tip, turned back into the
            // sink's frame, where directions are kept.
            comber_.SetSinkDirection(i, ToVector3(VectorTransform(moved - position, Inverse(frame))));
        }
    }
    comber_.ClearPerVertexDirections();
    RefreshViews(t);
}

// ---- the "Sink Management" rollout ----

void SurfaceCombModifier::UpdateSinkControls()
{
    IParamBlock2* block = parameterBlock;
    Interface* ip = GetCOREInterface();
    int type = 0;
    float strength = 1.0f, length = 1.0f;
    // The nodes are gone through in order and each one with a selection overwrites the last, so
    // the rollout shows the values of the final such node.
    for (Data* data : GetLocalDataList()) {
        type = 0;
        if (comber_.GetSinkCount() == 0)
            continue;
        const std::vector<int> selected = SelectedSinks(*data);
        if (selected.empty())
            continue;
        const int i = selected.front();
        type = comber_.GetSinkType(i);
        strength = comber_.GetSinkDirection(i).Length();
        length = comber_.GetSinkLength(i);
        // Index of this sink's copy, or -1 when it has none. The mirror axis is read from the copy
        // and brought from the operator's count from 1 to the block's count from 0.
        const int mirror = comber_.GetMirroredSinkIndex(i);
        if (block) {
            const TimeValue now = ip ? ip->GetTime() : 0;
            block->SetValue(Parameter_UiSinkMirrorEnable, now, mirror != -1 ? 1 : 0);
            if (mirror != -1)
                block->SetValue(Parameter_UiSinkMirrorAxis, now, comber_.GetSinkMirrorType(mirror) - 1);
        }
    }
    IParamMap2* map = block ? block->GetMap(1) : nullptr;
    HWND dialog = map ? map->GetHWnd() : nullptr;
    if (!dialog)
        return;
    if (ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, IDC_SINK_TYPES))) {
        for (int k = 0; k < 3; ++k)
            if (ICustButton* button = toolbar->GetICustButton(ID_SINK_TYPE_FIRST + k)) {
                // The three buttons act as a radio group: with type 2 the third is checked and the
                // others are cleared.
                button->SetCheck(k == type ? TRUE : FALSE);
                ReleaseICustButton(button);
            }
        ReleaseICustToolbar(toolbar);
    }
    if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, IDC_SINK_WEIGHT))) {
        // FALSE keeps the spinner from sending a change message. Otherwise showing one sink's
        // strength would come back through the dialog procedure and be written to all the selected
        // ones.
        spinner->SetValue(strength, FALSE);
        ReleaseISpinner(spinner);
    }
    if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, IDC_SINK_LENGTH))) {
        spinner->SetValue(length, FALSE);
        ReleaseISpinner(spinner);
    }
}

INT_PTR SurfaceCombModifier::SinksDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam,
                                                   INT_PTR lParam)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    // The modifier is looked up from the map for every message, so the procedure keeps no pointer
    // of its own.
    auto* modifier = block ? dynamic_cast<SurfaceCombModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    INT_PTR answer = 0;
    RunHostEntry("Sink management rollout", [&] {
        Interface* ip = GetCOREInterface();
        const TimeValue now = ip ? ip->GetTime() : 0;
        switch (message) {
        case WM_INITDIALOG: {
            if (ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, IDC_SINK_TYPES))) {
                toolbar->SetImage(Tavrin::Plugins::GetButtonImageList(Tavrin::Plugins::GetButtonImageLists(), 14));
                // Each type has a pair of images, k and k + 3, for its two button states. The
                // command IDs follow on from ID_SINK_TYPE_FIRST, so subtracting it gives the sink
                // type.
                for (int k = 0; k < 3; ++k)
                    toolbar->AddTool(ToolButtonItem(CTB_CHECKBUTTON, k, k + 3, k, k + 3, 16, 16, 20, 20, ID_SINK_TYPE_FIRST + k));
                ReleaseICustToolbar(toolbar);
            }
            if (ICustButton* button = GetICustButton(GetDlgItem(dialog, IDC_CREATE_SINK))) {
                button->SetType(CBT_CHECK);
                if (IColorManager* colors = GetColorManager())
                    button->SetHighlightColor(colors->GetColor(4));
                ReleaseICustButton(button);
            }
            for (const auto& [spinnerId, editId] : {std::pair{IDC_SINK_WEIGHT, IDC_SINK_WEIGHT_EDIT}, std::pair{IDC_SINK_LENGTH, IDC_SINK_LENGTH_EDIT}})
                if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId))) {
                    spinner->LinkToEdit(GetDlgItem(dialog, editId), EDITTYPE_FLOAT);
                    // The lower limit of 0 fits what the value stands for: strength is the length
                    // of a direction and cannot be negative.
                    spinner->SetLimits(0.0f, 9999999.0f, FALSE);
                    spinner->SetScale(0.1f);
                    spinner->SetValue(1.0f, FALSE);
                    ReleaseISpinner(spinner);
                }
            // Comes last, so that the selection's values replace the defaults just set.
            modifier->UpdateSinkControls();
            break;
        }
        case WM_COMMAND: {
            const int control = LOWORD(wParam);
            if (control == IDC_CREATE_SINK) {
                modifier->ToggleCreateSinkMode();
            } else if (control == IDC_DELETE_SINKS) {
                modifier->DeleteSelSinks();
                modifier->RefreshViews(now);
            } else if (control >= IDC_MIRROR_ENABLE && control <= IDC_MIRROR_Z) {
                modifier->ApplyMirrorSettingToSelection();
                modifier->UpdateSinkControls();
                modifier->RefreshViews(now);
            } else if (control >= ID_SINK_TYPE_FIRST && control < ID_SINK_TYPE_FIRST + 3) {
                // The index -1 stands for the selected sinks. Control 33809 gives type 1.
                modifier->SetSinkType(-1, control - ID_SINK_TYPE_FIRST);
                modifier->UpdateSinkControls();
            }
            break;
        }
        case CC_SPINNER_CHANGE: {
            ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, LOWORD(wParam)));
            // The value is read before the spinner is released, since the interface must not be
            // used afterwards.
            const float value = spinner ? spinner->GetFVal() : 0.0f;
            if (spinner)
                ReleaseISpinner(spinner);
            if (LOWORD(wParam) == IDC_SINK_WEIGHT)
                modifier->SetSinkStrength(-1, value);
            else if (LOWORD(wParam) == IDC_SINK_LENGTH)
                modifier->SetSinkLength(-1, value);
            break;
        }
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header && header->code == TTN_GETDISPINFOW) {
                // Indexed by sink type, so the order has to match the numbers the operator uses.
                static const wchar_t* const tips[] = {L"Repel hair", L"Attract hair", L"Direct hair"};
                const int k = static_cast<int>(header->idFrom) - ID_SINK_TYPE_FIRST;
                if (k >= 0 && k < 3) {
                    reinterpret_cast<NMTTDISPINFOW*>(lParam)->lpszText = const_cast<wchar_t*>(tips[k]);
                    // Tells the dialog that the tip's text was supplied; for other notifications
                    // the answer stays 0.
                    answer = TRUE;
                }
            }
            break;
        }
        default:
            break;
        }
    });
    return answer;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

// The weaver's face and edge sub-object levels: the selections, the host's selection commands
// with their undo, the scripting interface that sets them, and the rollouts each level shows.

#include <algorithm>
#include <vector>

#include "nativetools/assert.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/rollupwindow.h"
#include "platform/max/fp/fpvalue.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/undo/hold.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/viewport/hitrecords.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/restoretemplate.h"
#include "plugins/autodesk/max/kavrilon/private/weaverobject.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace weaverselection_detail {

using SelectionRecord = RestoreTemplate<WeaverObject, std::vector<bool>>;

// One object serves all weavers, since the level's name and icon don't depend on the instance.
// Being a local static, it is built on first use and not while the plugin loads.
GenSubObjType& FacesType()
{
    static GenSubObjType type("SubObjectIcons", 1);
    return type;
}

GenSubObjType& EdgesType()
{
    static GenSubObjType type("SubObjectIcons", 2);
    return type;
}

// The size is clamped at zero before the cast, because a negative int turned into size_t would ask
// for an enormous vector.
std::vector<bool> FromBitArray(const BitArray& bits)
{
    std::vector<bool> out(static_cast<size_t>(std::max(bits.GetSize(), 0)));
    for (int i = 0; i < bits.GetSize(); ++i)
        out[static_cast<size_t>(i)] = bits[i] != 0;
    return out;
}

BitArray ToBitArray(const std::vector<bool>& bits)
{
    BitArray out(static_cast<int>(bits.size()));
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            out.Set(static_cast<int>(i));
    return out;
}

void RedrawNow()
{
    if (Interface* core = GetCOREInterface())
        core->RedrawViews(core->GetTime(), REDRAW_NORMAL);
}

}  // namespace weaverselection_detail

namespace wsel = weaverselection_detail;

// ---- scripting ----

FPInterfaceDesc* GuidesSkinObjectFPInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(WeaverObject::ClassRow), id);
}

// Function 0 sets the face selection and 1 the edge selection; other ids are refused before the
// parameters are touched.
FPStatus GuidesSkinObjectFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue&, FPParams* params)
{
    if (fid != 0 && fid != 1)
        return FPS_NO_SUCH_FUNCTION;
    // A call without its argument fails as the host's array access does, with its error.
    FPParams none;
    const BitArray* given = (params ? params : &none)->params[0].bits;
    // A null bit array is passed on as an empty selection, so it isn't treated as an error here.
    const std::vector<bool> bits = given ? wsel::FromBitArray(*given) : std::vector<bool>();
    // The result tells whether the entry ran through, which is how a failure inside the lambda
    // reaches the script as FPS_FAIL.
    bool ran = RunHostEntry("Weaver script selection", [&] {
        if (fid == 0)
            ScriptFaceSelection(bits);
        else
            ScriptEdgeSelection(bits);
    });
    return ran ? FPS_OK : FPS_FAIL;
}

// ---- levels and the panel ----

ISubObjType* WeaverObject::GetSubObjType(int i)
{
    // The names come from the string table on the first request and are set once, as the type
    // objects are shared and outlive the call.
    static bool named = false;
    if (!named) {
        wsel::FacesType().SetName(GetString(712));
        wsel::EdgesType().SetName(GetString(731));
        named = true;
    }
    // The host passes -1 for the current level. Levels count from 1 and types from 0, so level 2
    // gives index 1, the edges; at the object level the index stays -1 and the result is null.
    if (i == -1)
        i = subObjectLevel_ - 1;
    if (i == 0)
        return &wsel::FacesType();
    if (i == 1)
        return &wsel::EdgesType();
    return nullptr;
}

// Away from the face level the result is {-1}, the key of the default settings, so callers that
// loop over it read or edit the defaults. At the face level an empty result means that no face is
// selected. Bits {0, 1, 1} give {1, 2}.
std::vector<int32_t> WeaverObject::GetSelectedFaces() const
{
    if (subObjectLevel_ != 1)
        return {-1};
    std::vector<int32_t> faces;
    for (size_t i = 0; i < faceSelection_.size(); ++i)
        if (faceSelection_[i])
            faces.push_back(static_cast<int32_t>(i));
    return faces;
}

// Follows the same convention as the faces: {-1} stands for the defaults at other levels, and an
// empty list for an edge level with nothing selected.
std::vector<int32_t> WeaverObject::GetSelectedEdges() const
{
    if (subObjectLevel_ != 2)
        return {-1};
    std::vector<int32_t> edges;
    for (size_t i = 0; i < edgeSelection_.size(); ++i)
        if (edgeSelection_[i])
            edges.push_back(static_cast<int32_t>(i));
    return edges;
}

// Both selections index the faces and edges of this mesh: the reference mesh when a reference node
// is set, otherwise the UV mesh at time 0. Code that sizes or applies a selection has to go
// through here, or its indices may belong to the other mesh.
MNMesh& WeaverObject::GetSelectionMesh()
{
    if (parameterBlock && parameterBlock->GetINode(Parameter_ReferenceGeometry, 0))
        return referenceMesh_;
    return ValidateUvMesh(0);
}

void WeaverObject::SetSubObjectLevel(int level)
{
    RunHostEntry("Weaver level", [&] {
        // The level is stored first because the calls below read it: the pattern count through
        // GetSelectedFaces, and the rollouts through their switch.
        subObjectLevel_ = level;
        NotifyDependents(FOREVER, PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
        SetSelectedFacePatternCount();
        UpdateRolloutVisibility();
        ApplyFaceSelection();
        // Both levels that show the edge rollout: back at the object level the defaults decide.
        if (level == 0 || level == 2)
            UpdateEdgeSettingsEnabling();
        if (Editing())
            wsel::RedrawNow();
    });
}

void WeaverObject::ActivateSubobjSel(int level, XFormModes& modes)
{
    if (!Editing())
        return;
    SetSubObjectLevel(level);
    // Only the select mode is offered; the null entries leave move, rotate and scale without a
    // mode at these levels.
    if (level == 1 || level == 2)
        modes = XFormModes(nullptr, nullptr, nullptr, nullptr, nullptr, static_cast<CommandMode*>(selectMode_));
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    if (Interface* core = GetCOREInterface())
        core->PipeSelLevelChanged();
    NotifyDependents(FOREVER, PART_SELECT | PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
}

void WeaverObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    RunHostEntry("Weaver panel", [&] {
        editing_ = ip;
        // A mode left from an earlier session is freed first, so that beginning twice without an
        // end doesn't leak it.
        delete selectMode_;
        selectMode_ = new SelectModBoxCMode(this, ip);
        if (ClassDesc2* desc = TableDescriptor(ClassRow))
            desc->BeginEditParams(ip, this, flags, prev);
        UpdateRolloutVisibility();
    });
}

void WeaverObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    RunHostEntry("Weaver panel", [&] {
        if (ClassDesc2* desc = TableDescriptor(ClassRow))
            desc->EndEditParams(ip, this, flags, next);
        // The host has to drop the mode while the object still exists; freeing it first would
        // leave the host with a dangling pointer.
        if (ip && selectMode_)
            ip->DeleteMode(selectMode_);
        delete selectMode_;
        selectMode_ = nullptr;
        editing_ = nullptr;
    });
}

// Shows the rollouts that belong to the current level and hides the weaver's others. Rollup panels
// carry no map id, so each panel is matched to a parameter map by comparing window handles. Panels
// of other owners match none of the maps and are left alone.
void WeaverObject::UpdateRolloutVisibility()
{
    IParamBlock2* block = parameterBlock;
    if (!block)
        return;
    std::vector<MapID> shown;
    switch (subObjectLevel_) {
    case 0:
        shown = {Map_Weaver, Map_FaceSettings, Map_EdgeSettings, Map_Curves};
        break;
    case 1:
        shown = {Map_FaceSettings};
        break;
    case 2:
        shown = {Map_EdgeSettings};
        break;
    // An unknown level leaves the panel as it is.
    default:
        return;
    }
    IRollupWindow* rollup = GetCommandPanelRollup();
    for (int panel = 0; rollup && panel < rollup->GetNumPanels(); ++panel) {
        const HWND dialog = rollup->GetPanelDlg(panel);
        for (MapID id : {Map_Weaver, Map_FaceSettings, Map_EdgeSettings, Map_Curves}) {
            IParamMap2* map = block->GetMap(id);
            if (!map || map->GetHWnd() != dialog)
                continue;
            if (std::find(shown.begin(), shown.end(), id) != shown.end())
                rollup->Show(panel);
            else
                rollup->Hide(panel);
        }
    }
    // The values in these two rollouts depend on the level and the selection, so they must be read
    // again even when no parameter was written.
    for (MapID id : {Map_FaceSettings, Map_EdgeSettings})
        if (IParamMap2* map = block->GetMap(id))
            map->Invalidate();
    RefreshPatternLists();
}

// ---- selections ----

std::vector<bool>* WeaverObject::GetElementSelection(int level)
{
    MNMesh& mesh = GetSelectionMesh();
    std::vector<bool>* bits = nullptr;
    if (level == 1) {
        // Fits the bits to the mesh as it is now: added faces start unselected and bits past the
        // end are dropped. The caller can then check an index against the vector's size alone.
        faceSelection_.resize(static_cast<size_t>(std::max(mesh.FNum(), 0)), false);
        bits = &faceSelection_;
    } else if (level == 2) {
        edgeSelection_.resize(mesh.Edges().size(), false);
        bits = &edgeSelection_;
    } else {
        TAVRIN_CHECK(false, "no element selection at level {}", level);
        return nullptr;
    }
    // Created before the caller changes the bits, since it is given the selection as it stands for
    // undo. The pointer stays pending until FinishSelectionRecord adds the state for redo, so the
    // two calls belong together around each change.
    pendingSelectionRecord_ = wsel::SelectionRecord::Create(
        *this, level == 1 ? &WeaverObject::SetFaceSelection : &WeaverObject::SetEdgeSelection, *bits);
    return bits;
}

// Call this after the bits have changed, with the level given to GetElementSelection. The pending
// record may be null, in which case only the pointer is reset; the reset keeps a later change from
// writing into this record.
void WeaverObject::FinishSelectionRecord(int level)
{
    if (auto* record = static_cast<wsel::SelectionRecord*>(pendingSelectionRecord_))
        record->redoValue = level == 1 ? faceSelection_ : edgeSelection_;
    pendingSelectionRecord_ = nullptr;
}

void WeaverObject::OnElementSelectionChanged()
{
    if (subObjectLevel_ == 1)
        ApplyFaceSelection();
    else if (subObjectLevel_ == 2)
        ApplyEdgeSelection();
    else
        TAVRIN_CHECK(false, "no element selection at level {}", subObjectLevel_);
}

void WeaverObject::ApplyFaceSelection()
{
    // The pattern table is resized first, so that the rollouts refreshed below read a table that
    // fits the new selection.
    SetSelectedFacePatternCount();
    MNMesh& mesh = GetSelectionMesh();
    mesh.ClearFFlags(MN_SEL);
    mesh.SetSelLevel(MNM_SL_FACE);
    mesh.FaceSelect(wsel::ToBitArray(faceSelection_));
    if (parameterBlock)
        for (MapID id : {Map_Weaver, Map_FaceSettings, Map_EdgeSettings, Map_Curves})
            if (IParamMap2* map = parameterBlock->GetMap(id))
                map->Invalidate(Parameter_SelectedFacePatternRotation);
    RefreshPatternLists();
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

void WeaverObject::ApplyEdgeSelection()
{
    MNMesh& mesh = GetSelectionMesh();
    mesh.ClearFFlags(MN_SEL);
    mesh.SetSelLevel(MNM_SL_EDGE);
    mesh.EdgeSelect(wsel::ToBitArray(edgeSelection_));
    if (parameterBlock)
        if (IParamMap2* map = parameterBlock->GetMap(Map_EdgeSettings))
            for (ParamID id : {Parameter_SelectedEdgesDivisionCount, Parameter_SelectedEdgesDivisionLength,
                               Parameter_SelectedEdgesDivisionMethod})
                map->Invalidate(id);
    // Which edge fields are enabled depends on the division method of the selected edges, so a new
    // selection can change it.
    UpdateEdgeSettingsEnabling();
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

// Undo records call this setter too, so restoring a selection updates the mesh, the rollouts and
// the dependents just as a fresh one does.
void WeaverObject::SetFaceSelection(const std::vector<bool>& bits)
{
    RunHostEntry("Weaver face selection", [&] {
        // A script's bits of any length index the selection mesh's faces only; a mesh that fails
        // to build leaves the selection as it was.
        std::vector<bool> resized = bits;
        resized.resize(static_cast<size_t>(std::max(GetSelectionMesh().FNum(), 0)), false);
        faceSelection_ = std::move(resized);
        ApplyFaceSelection();
    });
}

void WeaverObject::SetEdgeSelection(const std::vector<bool>& bits)
{
    RunHostEntry("Weaver edge selection", [&] {
        std::vector<bool> resized = bits;
        // Bits beyond the mesh's edges are cut off and missing ones count as unselected: three
        // bits on a mesh of five edges become five, the last two false.
        resized.resize(GetSelectionMesh().Edges().size(), false);
        edgeSelection_ = std::move(resized);
        ApplyEdgeSelection();
    });
}

// Applies the host's hits as one undoable change: the bits are fetched with a pending record,
// edited, recorded for redo and then pushed to the mesh. Invert takes precedence over selected.
void WeaverObject::SelectSubComponent(HitRecord* hits, BOOL selected, BOOL all, BOOL invert)
{
    if (subObjectLevel_ == 0 || !Editing())
        return;
    RunHostEntry("Weaver select", [&] {
        std::vector<bool>* bits = GetElementSelection(subObjectLevel_);
        if (!bits)
            return;
        for (HitRecord* hit = hits; hit; hit = hit->Next()) {
            const DWORD index = hit->hitInfo;
            // The hit carries the face or edge index. An index beyond the fitted selection is
            // skipped, as writing it would run past the vector.
            if (index < bits->size())
                (*bits)[index] = invert ? !(*bits)[index] : selected != FALSE;
            // Without the all flag only the first hit in the list counts, even if its index was
            // skipped.
            if (!all)
                break;
        }
        FinishSelectionRecord(subObjectLevel_);
        OnElementSelectionChanged();
        wsel::RedrawNow();
    });
}

// Shared path of the commands that change the whole selection at once. The change is a plain
// function pointer, so the lambdas passed in can't capture anything and work on the bits alone.
void WeaverObject::ChangeWholeSelection(const char* entry, void (*change)(std::vector<bool>&))
{
    RunHostEntry(entry, [&] {
        // At the object level there are no elements to select, and GetElementSelection would fail
        // its check.
        if (subObjectLevel_ != 1 && subObjectLevel_ != 2)
            return;
        if (std::vector<bool>* bits = GetElementSelection(subObjectLevel_))
            change(*bits);
        FinishSelectionRecord(subObjectLevel_);
        OnElementSelectionChanged();
    });
}

void WeaverObject::ClearSelection(int)
{
    ChangeWholeSelection("Weaver select none", [](std::vector<bool>& bits) { std::fill(bits.begin(), bits.end(), false); });
}

void WeaverObject::SelectAll(int)
{
    ChangeWholeSelection("Weaver select all", [](std::vector<bool>& bits) { std::fill(bits.begin(), bits.end(), true); });
}

void WeaverObject::InvertSelection(int)
{
    ChangeWholeSelection("Weaver invert selection", [](std::vector<bool>& bits) { bits.flip(); });
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

// The clump modifier's sub-object levels: "Clumps" (one representing strand per clump) and "Clump
// Hairs" (every clumped strand), their selections, drawing and picking, the Delete key, the pattern
// lists and the "Clump Management" rollout.

#include <memory>
#include <string>
#include <vector>

#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace clumpmodifierselection_detail {

// What exists only while the modify panel edits a clump modifier.
struct ClumpEditing {
    // Borrowed from the host between BeginEditParams and EndEditParams, and null otherwise. The
    // methods below also use it as the test for an open modify panel.
    IObjParam* ip = nullptr;
    // Built for one modifier and one panel, so it is made anew for each edit. The host may still
    // refer to it, so DeleteMode has to come before it is destroyed.
    std::unique_ptr<SelectModBoxCMode> select;
};

// A single state shared by all clump modifiers, so beginning to edit one replaces what another
// left behind.
ClumpEditing& Editing()
{
    static ClumpEditing editing;
    return editing;
}

// Built on the first call, so GetString runs then and not during static initialisation.
// GetSubObjType hands out its address, which stays valid because the object is static.
GenSubObjType& ClumpsType()
{
    static GenSubObjType type(GetString(907), "SubObjectIcons", 1);
    return type;
}

GenSubObjType& ClumpHairsType()
{
    static GenSubObjType type(GetString(908), "SubObjectIcons", 2);
    return type;
}

// Puts the window's render limits back however the drawing ends.
struct KeptLimits {
    // The window is read right here in the initialiser, so callers check it for null first.
    explicit KeptLimits(GraphicsWindow* gw) : gw(gw), limits(gw->getRndLimits()) {}
    ~KeptLimits() { gw->setRndLimits(limits); }
    GraphicsWindow* gw;
    DWORD limits;
};

}  // namespace clumpmodifierselection_detail

namespace cms = clumpmodifierselection_detail;
using Cl = Tavrin::Plugins::Kavrilon::Clumper;

// ---- editing ----

void ClumpModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    // The select mode is ready before the base class begins its own editing. The second block
    // comes after it because the pattern list can be filled only once the parameter map has a
    // window; before that UpdateUsedPatternList returns without doing anything.
    RunHostEntry("Begin editing", [&] {
        cms::ClumpEditing& editing = cms::Editing();
        // If an earlier edit never ended, its mode is withdrawn from the panel it was made for.
        // That has to happen before the ip is overwritten and before the assignment below destroys
        // the old mode.
        if (editing.select && editing.ip)
            editing.ip->DeleteMode(editing.select.get());
        editing.ip = ip;
        editing.select = std::make_unique<SelectModBoxCMode>(this, ip);
    });
    CurveStrandModifier::BeginEditParams(ip, flags, prev);
    RunHostEntry("Begin editing", [&] {
        UpdateUsedPatternList();
        OnSelectionChanged();
    });
}

void ClumpModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    CurveStrandModifier::EndEditParams(ip, flags, next);
    RunHostEntry("End editing", [&] {
        cms::ClumpEditing& editing = cms::Editing();
        // Order matters: the mode leaves the host's stack first, then it is destroyed, then ip
        // becomes null. From there on SelectSubComponent ignores hits and level changes no longer
        // reach a panel.
        if (editing.select && ip) {
            ip->DeleteMode(editing.select.get());
            ip->ClearPickMode();
        }
        editing.select.reset();
        editing.ip = nullptr;
    });
}

ISubObjType* ClumpModifier::GetSubObjType(int i)
{
    // Types count from 0 and levels from 1, with -1 asking for the current level. At level 2 the
    // index becomes 1, "Clump Hairs"; at level 0 it stays -1 and falls through to the null at the
    // end.
    if (i == -1)
        i = subObjectLevel_ - 1;
    if (i == 0)
        return &cms::ClumpsType();
    if (i == 1)
        return &cms::ClumpHairsType();
    return nullptr;
}

void ClumpModifier::ActivateSubobjSel(int level, XFormModes& modes)
{
    RunHostEntry("Sub-object level", [&] {
        cms::ClumpEditing& editing = cms::Editing();
        // Only selection is offered at either level.
        if (level == 1 || level == 2)
            modes = XFormModes(nullptr, nullptr, nullptr, nullptr, nullptr, editing.select.get());
        // The modes are filled in above this return, so the host gets them even when it activates
        // the level that is already current. Everything below is for a real change of level.
        if (level == subObjectLevel_)
            return;
        Interface* core = editing.ip ? editing.ip : GetCOREInterface();
        // The flag keeps the registration single and paired. Going 0, 1, 2, 0 registers on the
        // first step, does nothing on the second and unregisters on the third. Without an
        // interface neither call is made and the flag keeps its value.
        if (core && level != 0 && !deleteKeyRegistered_) {
            core->RegisterDeleteUser(this);
            deleteKeyRegistered_ = true;
        } else if (core && level == 0 && deleteKeyRegistered_) {
            core->UnRegisterDeleteUser(this);
            deleteKeyRegistered_ = false;
        }
        // The mode that served the old level is withdrawn before the level changes, so no pick
        // runs on with the previous level's meaning of an id.
        if (editing.select && editing.ip) {
            editing.ip->DeleteMode(editing.select.get());
            editing.ip->ClearPickMode();
        }
        ApplySubObjectLevel(level);
        NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
        if (editing.ip)
            editing.ip->PipeSelLevelChanged();
        NotifyDependents(FOREVER, PART_SELECT | PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
    });
}

void ClumpModifier::ApplySubObjectLevel(int level)
{
    // Stored before anything is notified, because drawing, picking and GetSelectionSet all read
    // the level and may run in response. Views are redrawn only while the panel is open.
    subObjectLevel_ = level;
    NotifyDependents(FOREVER, PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
    OnSelectionChanged();
    if (IObjParam* ip = cms::Editing().ip)
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
}

void ClumpModifier::Notify()
{
    // The host calls this for the Delete key, but only while ActivateSubobjSel has the modifier
    // registered, which means at level 1 or 2. It requests the same operation as the "Delete"
    // button of the management rollout.
    RunHostEntry("Delete clumps", [&] { RequestClumpOperation(DeleteOperation); });
}

// ---- selections ----

std::set<int32_t>* ClumpModifier::GetSelectionSet(int level)
{
    // Returns the member itself and not a copy, so callers edit the live selection and must call
    // OnSelectionChanged afterwards. The ids are clump indices at level 1 and strand indices at
    // level 2. Any other level gives null, which callers take as nothing to do.
    if (level == -1)
        level = subObjectLevel_;
    if (level == 1)
        return &clumpSelection_;
    if (level == 2)
        return &clumpHairSelection_;
    return nullptr;
}

void ClumpModifier::LoadSelectionsFromParamBlock()
{
    IParamBlock2* block = parameterBlock;
    if (!block)
        return;
    // Each table is read once; after that the set in memory is the one in force and later calls
    // leave it alone. Order and duplicates are lost on the way: a table of 3, 1, 3 becomes the set
    // 1, 3. When there is no block yet the flags stay false, so a later call can still load.
    const auto load = [&](ParamID id, std::set<int32_t>& set, bool& loaded) {
        if (loaded)
            return;
        set.clear();
        for (int i = 0; i < block->Count(id); ++i)
            set.insert(block->GetInt(id, 0, i));
        loaded = true;
    };
    load(Parameter_ClumpHairSelection, clumpHairSelection_, clumpHairSelectionLoaded_);
    load(Parameter_ClumpSelection, clumpSelection_, clumpSelectionLoaded_);
}

void ClumpModifier::SelectSubComponent(HitRecord* hit, BOOL selected, BOOL all, BOOL invert)
{
    RunHostEntry("Clump selection", [&] {
        std::set<int32_t>* set = GetSelectionSet();
        if (!set || !cms::Editing().ip)
            return;
        for (Data* data : GetAllData()) {
            // Without "all", only the object instance that owns the first hit is looked at, and
            // the break at the end of the inner loop stops after one record. Hits on ids 4 and 7
            // then change 4 alone; with "all" both change.
            if (!all && (!hit || !hit->modContext || hit->modContext->localData != data))
                continue;
            for (HitRecord* record = hit; record; record = record->Next()) {
                if (!record->modContext || record->modContext->localData != data)
                    continue;
                const auto id = static_cast<int32_t>(record->hitInfo);
                // Inverting takes precedence over "selected". erase returns how many elements it
                // removed, so a 0 means the id was not selected and it is inserted instead: 4
                // leaves the set 1, 4, while 7 joins it.
                if (invert) {
                    if (!set->erase(id))
                        set->insert(id);
                } else if (selected) {
                    set->insert(id);
                } else {
                    set->erase(id);
                }
                if (!all)
                    break;
            }
        }
        OnSelectionChanged();
    });
}

void ClumpModifier::ClearSelection(int level)
{
    RunHostEntry("Clump selection", [&] {
        // The guard covers the object level, which has no set. The change is announced even when
        // the set was already empty.
        std::set<int32_t>* set = GetSelectionSet(level);
        if (level == 0 || !set)
            return;
        set->clear();
        OnSelectionChanged();
    });
}

void ClumpModifier::SelectAll(int level)
{
    RunHostEntry("Clump selection", [&] {
        std::set<int32_t>* set = GetSelectionSet(level);
        if (level == 0 || !set)
            return;
        // Before any evaluation the strand count is unknown (-1): nothing is selected then.
        const int32_t n = level == 1 ? clumper_.GetClumpCount() : lastStrandCount_;
        // Ids run from 0 without gaps, so the whole selection is 0 to n - 1: three clumps give 0,
        // 1, 2. Clearing first drops ids left from a time when there were more.
        set->clear();
        for (int32_t i = 0; i < n; ++i)
            set->insert(i);
        OnSelectionChanged();
    });
}

void ClumpModifier::InvertSelection(int level)
{
    RunHostEntry("Clump selection", [&] {
        std::set<int32_t>* set = GetSelectionSet(level);
        if (level == 0 || !set)
            return;
        // The copy is needed because the set is emptied before it is refilled. With n = 4, a
        // selection of 1, 3 turns into 0, 2. An id beyond the count is dropped: 1, 9 gives 0, 2,
        // 3. An unknown count of -1 leaves the selection empty.
        const std::set<int32_t> before = *set;
        const int32_t n = level == 1 ? clumper_.GetClumpCount() : lastStrandCount_;
        set->clear();
        for (int32_t i = 0; i < n; ++i)
            if (!before.count(i))
                set->insert(i);
        OnSelectionChanged();
    });
}

void ClumpModifier::OnSelectionChanged()
{
    // Every change of a selection or level ends here. The order of the two pattern calls matters:
    // the first sets the table's count for the new selection and the second fills the list box by
    // that count. The last two lines make the fields for the selected clumps' amount and twist
    // read their values again.
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
    ReloadDiagramsFromOverrides();
    UpdateSelectedPatternIndices();
    UpdateUsedPatternList();
    BlockDescription().InvalidateUI(Parameter_SelectedAmount);
    BlockDescription().InvalidateUI(Parameter_SelectedTwist);
}

void ClumpModifier::UpdateSelectedPatternIndices()
{
    IParamBlock2* block = parameterBlock;
    if (!block)
        return;
    // The table's count is what the "Used Patterns" list shows; resizing it removes no pattern.
    struct Resizing {
        // Lowers the flag on each way out, including the early return below and an exception from
        // SetCount. It writes false and does not restore an older value, so these calls must not
        // be nested.
        bool& flag;
        ~Resizing() { flag = false; }
    } resizing{resizingPatternTable_};
    resizingPatternTable_ = true;
    if (!PerClumpMode()) {
        // The global list is the one edited then: shown whole, so that "Add" appends to it
        // rather than overwriting its first index.
        block->SetCount(Parameter_SelectedPatternIndices, static_cast<int>(clumper_.GetIntArray(Cl::ClumpPatternIndices).size()));
        return;
    }
    // A clump without an entry of its own counts as having no patterns. Each pass sets the count
    // again and the set is ordered, so with several clumps selected the highest id decides: clump
    // 2 with three patterns and clump 5 with one leave a count of 1.
    for (const int32_t clump : clumpSelection_) {
        const Cl::PerClumpParameters* entry = clumper_.FindPerClumpParameters(clump);
        block->SetCount(Parameter_SelectedPatternIndices, entry ? static_cast<int>(entry->patternIndices.size()) : 0);
    }
}

// ---- patterns ----

void ClumpModifier::GetPatternsInfo(TimeValue t, std::vector<std::shared_ptr<void>>& holders,
                                    std::vector<Tavrin::Kavrilon::IHair*>& hairs, std::vector<std::string>* names)
{
    // The outputs stay parallel: the hair, its name and the holder that keeps it alive share one
    // position. Empty slots and nodes that give no hair are passed over and the positions close
    // up, so slots holding A, nothing, B yield A at 0 and B at 1.
    IParamBlock2* block = parameterBlock;
    for (int i = 0; block && i < block->Count(Parameter_Patterns); ++i) {
        INode* node = block->GetINode(Parameter_Patterns, t, i);
        if (!node)
            continue;
        const ObjectState os = node->EvalWorldState(t);
        // The hair interface is taken from the object this guard provides, so the pointer is good
        // only as long as the guard is. That is why the guard moves into holders, and why callers
        // must keep holders for as long as they use hairs.
        auto guard = std::make_shared<ConvertObjectGuard>(os.obj, t, StrandsInputTypeClassId);
        Object* object = guard->Get();
        auto* patternHair =
            object ? static_cast<Tavrin::Kavrilon::IHair*>(object->GetInterface(static_cast<ULONG>(HairInterfaceId))) : nullptr;
        if (!TAVRIN_CHECK(patternHair != nullptr, "patternHair != nullptr"))
            continue;
        hairs.push_back(patternHair);
        if (names)
            names->push_back(node->GetName());
        holders.push_back(std::move(guard));
    }
}

void ClumpModifier::UpdateUsedPatternList()
{
    IParamBlock2* block = parameterBlock;
    // Map 0 is the "Parameters" rollout. While the panel is closed there is no map or window, and
    // the method does nothing.
    IParamMap2* map = block ? block->GetMap(0) : nullptr;
    HWND list = map ? GetDlgItem(map->GetHWnd(), 1534) : nullptr;
    if (!list)
        return;
    std::vector<std::shared_ptr<void>> holders;
    std::vector<Tavrin::Kavrilon::IHair*> hairs;
    std::vector<std::string> names;
    GetPatternsInfo(0, holders, hairs, &names);
    // The list is rebuilt from scratch each time. With three patterns and a table of 0, 7, 2, the
    // list gets two rows, so a row's position can differ from its position in the table.
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (int i = 0; i < block->Count(Parameter_SelectedPatternIndices); ++i) {
        const int index = block->GetInt(Parameter_SelectedPatternIndices, 0, i);
        // Scripts can write any index: only those naming a pattern are listed.
        if (index < 0 || index >= static_cast<int>(names.size()))
            continue;
        const std::wstring name = Tavrin::Utf8ToUtf16(names[static_cast<size_t>(index)]);
        // The list box keeps its own copy of the text, so the string may go out of scope right
        // after the call.
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
}

// ---- drawing and picking ----

int ClumpModifier::DrawAndHit(const Tavrin::Kavrilon::IHair& hair, const Tavrin::Plugins::Kavrilon::TargetHairContext& context,
                              ViewExp* vpt, bool hitTesting, int flags, SubObjHitList* hits)
{
    // Display and HitTest both come through here, so what can be picked is exactly what is drawn.
    // The result is the number of hits recorded, which is 0 when only drawing.
    if (subObjectLevel_ == 0)
        return 0;
    TAVRIN_CHECK_LOGIC(subObjectLevel_ == 1 || subObjectLevel_ == 2, "sub-object level {}", subObjectLevel_);
    GraphicsWindow* gw = vpt ? vpt->getGW() : nullptr;
    if (!gw)
        return 0;
    const cms::KeptLimits kept(gw);
    // Keeps apart the strand to draw and the id to select by. At level 1 with stem strands 12 and
    // 40, clump 1 draws strand 40 but is recorded and looked up as 1. At level 2 both numbers are
    // the same.
    struct Drawn {
        int32_t strand;
        int32_t id;
        bool selected;
    };
    std::vector<Drawn> drawn;
    if (subObjectLevel_ == 1) {
        for (size_t i = 0; i < context.clumpStemStrandIndices_.size(); ++i) {
            const auto id = static_cast<int32_t>(i);
            drawn.push_back({context.clumpStemStrandIndices_[i], id, clumpSelection_.count(id) != 0});
        }
    } else {
        for (int32_t i = 0; i < hair.GetStrandCount(); ++i)
            drawn.push_back({i, i, clumpHairSelection_.count(i) != 0});
    }
    const int32_t strandCount = hair.GetStrandCount();
    int count = 0;
    std::vector<Tavrin::Geometry::Vector3> points;
    std::vector<::Point3> line;
    for (const Drawn& strand : drawn) {
        // Indices come from a cache and scripts: anything outside the hair is skipped.
        if (strand.strand < 0 || strand.strand >= strandCount)
            continue;
        int32_t pointCount = 0;
        if (!hair.GetStrandPointCounts(strand.strand, 1, &pointCount) || pointCount <= 0)
            continue;
        points.resize(static_cast<size_t>(pointCount));
        if (!hair.GetStrandPoints(strand.strand, 0, pointCount, points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object))
            continue;
        line.resize(points.size());
        for (size_t k = 0; k < points.size(); ++k)
            line[k] = ::Point3(points[k].x(), points[k].y(), points[k].z());
        // Selected strands are yellow and the rest nearly black. A pick shows nothing, so it needs
        // no colour.
        if (!hitTesting)
            gw->setColor(LINE_COLOR, strand.selected ? ::Point3(1.0f, 1.0f, 0.0f) : ::Point3(0.0f, 0.1f, 0.1f));
        DrawPolyline(gw, pointCount, line.data());
        if (!hitTesting)
            continue;
        if (gw->checkHitCode()) {
            // The host can limit a pick to selected or to unselected strands. With SUBHIT_SELONLY
            // an unselected strand is left out even though the cursor is on it; with neither flag
            // every hit counts.
            const bool dropped = ((flags & SUBHIT_SELONLY) && !strand.selected) || ((flags & SUBHIT_UNSELONLY) && strand.selected);
            if (!dropped && hits) {
                hits->AddHit(gw->getHitDistance(), strand.id);
                ++count;
            }
            if (flags & SUBHIT_ABORTONHIT)
                break;
        }
        // The hit code stays set until it is cleared. Without this, every strand after the first
        // one hit would count as hit as well.
        gw->clearHitCode();
    }
    return count;
}

int ClumpModifier::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt, ModContext* mc)
{
    // Lives outside the lambda so that the host gets 0 when the body returns early.
    int count = 0;
    RunHostEntry("Clump hit test", [&] {
        auto* data = mc ? dynamic_cast<Data*>(mc->localData) : nullptr;
        GraphicsWindow* gw = vpt ? vpt->getGW() : nullptr;
        if (!data || !gw || !node || !p || subObjectLevel_ == 0)
            return;
        const GraphicsWindowScope kept(gw);
        HitRegion region;
        MakeHitRegion(region, type, crossing, 1, p);
        gw->setHitRegion(&region);
        // The strand points are asked for in object space, so the node's object transform has to
        // be set before anything is drawn.
        gw->setTransform(node->GetObjectTM(t));
        // In pick mode drawing is tested against the hit region and not shown. Lighting is of no
        // use there, and culling could hide lines from the pick.
        gw->setRndLimits((gw->getRndLimits() & ~(GW_ILLUM | GW_BACKCULL)) | GW_PICK);
        gw->clearHitCode();
        SubObjHitList hits;
        count = DrawAndHit(data->hairCopy, data->targetHairContext, vpt, true, flags, &hits);
        // The index logged here comes back as hitInfo in SelectSubComponent, so it must be the id
        // from DrawAndHit and not the strand number.
        for (const auto& [distance, index] : GetSubObjectHits(hits))
            vpt->LogHit(node, mc, static_cast<DWORD>(distance), static_cast<ULONG>(index), nullptr);
    });
    return count;
}

int ClumpModifier::Display(TimeValue t, INode* node, ViewExp* vpt, int, ModContext* mc)
{
    RunHostEntry("Clump display", [&] {
        auto* data = mc ? dynamic_cast<Data*>(mc->localData) : nullptr;
        GraphicsWindow* gw = vpt ? vpt->getGW() : nullptr;
        if (!data || !gw || !node || subObjectLevel_ == 0)
            return;
        // Saves the window's state before the transform is changed, so that whatever the host
        // draws next is not displaced.
        const GraphicsWindowScope kept(gw);
        gw->setTransform(node->GetObjectTM(t));
        DrawAndHit(data->hairCopy, data->targetHairContext, vpt, false, 0, nullptr);
    });
    return 0;
}

// ---- "Clump Management" ----

void ClumpModifier::UpdateClumpManagementControls(HWND dialog)
{
    IParamBlock2* block = parameterBlock;
    // The dialog procedure passes its own window while the rollout is being set up; other callers
    // can pass null and the window is found through map 1.
    if (!dialog) {
        IParamMap2* map = block ? block->GetMap(1) : nullptr;
        dialog = map ? map->GetHWnd() : nullptr;
    }
    if (!dialog || !block)
        return;
    // Method 0 enables the "Count:" spinner and method 3 the button for external strands, while 1
    // and 2 disable both. A value outside 0 to 3 enables both, so neither input is locked by a
    // number the rollout does not know.
    const int method = block->GetInt(Parameter_ClumpCreateMethod, 0);
    const bool known = method >= 0 && method <= 3;
    EnableWindow(GetDlgItem(dialog, 1608), !known || method == 0);
    EnableWindow(GetDlgItem(dialog, 1610), !known || method == 3);
}

INT_PTR ClumpModifier::ClumpManagementDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam,
                                                       INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    // The modifier is found through the block that the rollout shows, so the procedure stores
    // nothing about it. Messages that arrive without a block or with another owner are left
    // unhandled.
    auto* modifier = block ? dynamic_cast<ClumpModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Clump Management", [&] {
        if (message == WM_INITDIALOG) {
            SetButtonTooltip(dialog, 1612, GetString(904));
            SetButtonTooltip(dialog, 1613, GetString(905));
            SetButtonTooltip(dialog, 1567, GetString(931));
            modifier->UpdateClumpManagementControls(dialog);
        } else if (message == WM_COMMAND) {
            // The low word of wParam is the control's id. The ids are compared one by one, and
            // commands from other controls fall through without effect.
            const int control = LOWORD(wParam);
            if (control == 1612)
                modifier->RequestClumpOperation(CreateOperation);
            else if (control == 1613)
                modifier->RequestClumpOperation(DeleteOperation);
            else if (control == 1567)
                modifier->ResetSelectedClumps();
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

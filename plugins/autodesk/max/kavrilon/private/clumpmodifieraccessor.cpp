// The clump modifier's per-clump parameters: the accessor of the "Amount", "Twist" and "Used
// Patterns" controls, the curve overrides that give selected clumps their own curves, and the
// undoable replacement of the per-clump map.

#include <algorithm>
#include <vector>

#include "nativetools/assert.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/restoretemplate.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/modifiers/undohold.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace clumpmodifieraccessor_detail {

using ClumpRestore = RestoreTemplate<ClumpModifier, ClumpModifier::PerClumpMap>;

// Reads and writes clump settings either for the selected clumps, whose entries live in clumper_,
// or for the whole modifier, through the parameter block and the global pattern list;
// PerClumpMode() picks between the two. The accessor's edits follow one order: snapshot the
// per-clump map into a restore record, edit, store, give the record the new map, then accept the
// hold. Curves are split the same way: key -1 means a member curve in curves_, other keys are
// clump numbers, and the diagrams display whichever applies.
ClumpModifier* ClumpOwner(ReferenceMaker* owner)
{
    auto* modifier = dynamic_cast<ClumpModifier*>(owner);
    TAVRIN_CHECK_LOGIC(modifier != nullptr && modifier->GetParamBlock() != nullptr, "modifier->parameters_ != nullptr");
    return modifier;
}

}  // namespace clumpmodifieraccessor_detail

namespace cma = clumpmodifieraccessor_detail;
using Cl = Tavrin::Plugins::Kavrilon::Clumper;

// ---- per-clump map ----

void ClumpModifier::SetPerClumpParameterOverrides(const PerClumpMap& map)
{
    // The map also carries the clumps' curve knots, so the diagrams are reloaded after it is
    // replaced; otherwise they would still show knots from the old map.
    clumper_.SetAllPerClumpParameters(map);
    ReloadDiagramsFromOverrides();
}

void ClumpModifier::StoreGlobalPatternIndices()
{
    // Restricts the copy to the pattern indices, so the operator's other values are not written
    // over the modifier's parameters.
    static const std::set<int32_t> global = {Cl::ClumpPatternIndices};
    Tavrin::Core::CopyParameters(clumper_, *this, Cl::GetOperatorDefinition(), &global);
    ClearCachedTargets();
}

// The flag must come from the GetSelectedPatternIndexLists call that supplied the edited lists:
// when it is true, globalPatternIndices_ is written back whole, and without that call it would
// hold an older copy.
void ClumpModifier::StorePatternLists(bool global)
{
    if (global) {
        clumper_.SetValue(Cl::ClumpPatternIndices,
                          Span<const int32_t>(globalPatternIndices_.data(), static_cast<int32_t>(globalPatternIndices_.size())));
        StoreGlobalPatternIndices();
    } else {
        // The clumps' own lists live in the stored state: written in the same hold.
        StoreClumpState();
        ClearCachedTargets();
    }
}

// The modifier can be applied to several objects, each with its own cached targets, so a change to
// the shared settings has to clear them all.
void ClumpModifier::ClearCachedTargets()
{
    for (Data* data : GetAllData())
        data->targetHairContext.Clear();
}

std::vector<ClumpModifier::Data*> ClumpModifier::GetAllData()
{
    std::vector<Data*> all;
    // The cast drops null entries and local data of another type, so callers can use each pointer
    // unchecked.
    for (LocalModData* local : GetLocalModDataList())
        if (auto* data = dynamic_cast<Data*>(local))
            all.push_back(data);
    return all;
}

// The pointers lead to live storage, so writing through them is already the edit, and
// StorePatternLists must follow. With create false, a selected clump without an entry is skipped
// and the result can be shorter than the selection; with create true, the entry is made first.
std::vector<std::vector<int32_t>*> ClumpModifier::GetSelectedPatternIndexLists(bool create, bool& global)
{
    std::vector<std::vector<int32_t>*> lists;
    global = !PerClumpMode();
    if (global) {
        // Edited in place, then handed back to the operator (StoreGlobalPatternIndices).
        globalPatternIndices_ = clumper_.GetIntArray(Cl::ClumpPatternIndices);
        lists.push_back(&globalPatternIndices_);
        return lists;
    }
    for (const int32_t clump : clumpSelection_)
        if (Cl::PerClumpParameters* entry = clumper_.GetPerClumpParameters(clump, create))
            lists.push_back(&entry->patternIndices);
    return lists;
}

// ---- accessor ----

void ClumpModifier::Accessor::Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t, Interval& valid)
{
    RunHostEntry("Clump parameter read", [&] {
        ClumpModifier* modifier = cma::ClumpOwner(owner);
        if (id == Parameter_SelectedPatternIndices) {
            valid = FOREVER;
            bool global = false;
            // An index outside the list reads as 0, the same value Set uses to pad a list: index 2
            // of a two-entry list gives 0 instead of reading past its end.
            for (const std::vector<int32_t>* list : modifier->GetSelectedPatternIndexLists(false, global))
                v.i = tabIndex >= 0 && tabIndex < static_cast<int>(list->size()) ? (*list)[static_cast<size_t>(tabIndex)] : 0;
            return;
        }
        TAVRIN_CHECK_LOGIC(id == Parameter_SelectedAmount || id == Parameter_SelectedTwist, "id is a selected clump parameter");
        const bool amount = id == Parameter_SelectedAmount;
        if (modifier->PerClumpMode()) {
            // Several clumps may be selected, but one value is shown: that of the first in the
            // selection. Taking begin() needs a non-empty selection. The lookup does not create an
            // entry, so reading leaves the map unchanged.
            const Cl::PerClumpParameters* entry = modifier->clumper_.FindPerClumpParameters(*modifier->clumpSelection_.begin());
            v.f = entry ? (amount ? entry->amount : entry->twist) : 0.0f;
            return;
        }
        // The global value at the time asked for, as Set writes it.
        Interval ignored = FOREVER;
        modifier->parameterBlock->GetValue(amount ? Parameter_Amount : Parameter_Twist, t, v.f, ignored);
    });
}

void ClumpModifier::Accessor::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t)
{
    // During undo or redo the restore records put the values back themselves; editing here as well
    // would change the map a second time.
    if (theHold.RestoreOrRedoing())
        return;
    RunHostEntry("Clump parameter change", [&] {
        ClumpModifier* modifier = cma::ClumpOwner(owner);
        UndoHold hold;
        TAVRIN_CHECK_LOGIC(id == Parameter_SelectedPatternIndices || id == Parameter_SelectedAmount || id == Parameter_SelectedTwist,
                      "id is a selected clump parameter");
        Cl& clumper = modifier->clumper_;
        // Taken before any edit, since the calls below that pass true can add entries to the map,
        // and undo needs the map without them.
        cma::ClumpRestore* record = cma::ClumpRestore::Create(*modifier, &ClumpModifier::SetPerClumpParameterOverrides,
                                                              clumper.GetAllPerClumpParameters());
        if (id == Parameter_SelectedPatternIndices) {
            if (tabIndex < 0)
                return;
            bool global = false;
            for (std::vector<int32_t>* list : modifier->GetSelectedPatternIndexLists(true, global)) {
                // Grows the list just far enough for the index, filling gaps with 0. Writing 7 at
                // index 3 of {4} first gives {4, 0, 0, 0}, then {4, 0, 0, 7}.
                if (static_cast<int>(list->size()) < tabIndex + 1)
                    list->resize(static_cast<size_t>(tabIndex) + 1, 0);
                (*list)[static_cast<size_t>(tabIndex)] = v.i;
            }
            modifier->StorePatternLists(global);
        } else {
            const bool amount = id == Parameter_SelectedAmount;
            if (modifier->PerClumpMode()) {
                // Every selected clump receives the same value, and clumps without an entry get
                // one; the state is stored once, after the loop.
                for (const int32_t clump : modifier->clumpSelection_) {
                    Cl::PerClumpParameters* entry = clumper.GetPerClumpParameters(clump, true);
                    (amount ? entry->amount : entry->twist) = v.f;
                }
                modifier->StoreClumpState();
            } else {
                modifier->parameterBlock->SetValue(amount ? Parameter_Amount : Parameter_Twist, t, v.f);
            }
        }
        // Create may return null, hence the test. The redo map is read only now, when all edits
        // are in it.
        if (record)
            record->redoValue = clumper.GetAllPerClumpParameters();
        hold.Accept("Changed clump settings");
    });
}

void ClumpModifier::Accessor::TabChanged(tab_changes changeCode, Tab<PB2Value>*, ReferenceMaker* owner, ParamID id,
                                         int tabIndex, int count)
{
    // Only deletions are handled here. Lists grow in Set instead, which extends them when a value
    // is written past the end.
    if (theHold.RestoreOrRedoing() || (changeCode != tab_delete && changeCode != tab_ref_deleted))
        return;
    RunHostEntry("Clump pattern list change", [&] {
        ClumpModifier* modifier = cma::ClumpOwner(owner);
        if (modifier->resizingPatternTable_)
            return;
        TAVRIN_CHECK_LOGIC(id == Parameter_SelectedPatternIndices, "id == selectedPatternIndices");
        // The erase below removes a single element from a list, so a change covering several
        // entries at once cannot be handled.
        TAVRIN_CHECK_LOGIC(count == 1 || count == -1, "count == 1 || count == -1");
        UndoHold hold;
        Cl& clumper = modifier->clumper_;
        cma::ClumpRestore* record = cma::ClumpRestore::Create(*modifier, &ClumpModifier::SetPerClumpParameterOverrides,
                                                              clumper.GetAllPerClumpParameters());
        bool global = false;
        for (std::vector<int32_t>* list : modifier->GetSelectedPatternIndexLists(true, global)) {
            if (tabIndex < 0 || tabIndex >= static_cast<int>(list->size()))
                break;
            // Later entries move down by one, as in the host's table: deleting index 1 of {5, 8,
            // 2} leaves {5, 2}.
            list->erase(list->begin() + tabIndex);
        }
        modifier->StorePatternLists(global);
        if (record)
            record->redoValue = clumper.GetAllPerClumpParameters();
        hold.Accept("Changed clump settings");
    });
}

// ---- curves and their overrides ----

void ClumpModifier::OnDiagramChanged(CurveDiagramData& changed)
{
    // Only the member curves have tables; the diagrams' ids are declared by no parameter.
    for (MaxCurveDiagramData& curve : curves_) {
        // Compared by address, so a change reported by one of the displayed diagrams matches
        // nothing and writes no table.
        if (&curve != &changed)
            continue;
        // Clears the flag on every way out, including an exception from the base call; a flag left
        // set would make writingCurve_ claim a write that had ended.
        struct Writing {
            bool& flag;
            ~Writing() { flag = false; }
        } writing{writingCurve_};
        writingCurve_ = true;
        CurveDiagramUser::OnDiagramChanged(changed);
        return;
    }
}

void ClumpModifier::ReloadCurvesFromParamBlock()
{
    for (MaxCurveDiagramData& curve : curves_)
        curve.ReadFromParamBlock(parameterBlock);
}

void ClumpModifier::ReloadDiagramsFromOverrides()
{
    // The keys are visited in ascending order and the first clump with knots wins: with clumps 2
    // and 5 selected and only 5 having an amount curve, diagram 0 shows clump 5's. If none has
    // knots, the member curve is shown.
    std::set<int32_t> keys;
    CollectOverrideKeys(keys);
    for (int i = 0; i < 3; ++i) {
        const Knots* shown = nullptr;
        for (const int32_t key : keys) {
            const Knots* knots = GetCurveOverride(i, key);
            if (knots && !knots->empty()) {
                shown = knots;
                break;
            }
        }
        if (!shown)
            shown = &curves_[static_cast<size_t>(i)].GetKnots();
        MaxCurveDiagramData& diagram = diagrams[static_cast<size_t>(i)];
        // With fewer than two knots the diagram keeps the curve it has. Passing false, unlike the
        // true in SetCurveOverride, keeps this display refresh from being treated as an edit.
        if (shown->size() >= 2)
            diagram.SetKnots(*shown, false);
        // The selected index belonged to the previous curve and may not exist in the new one.
        diagram.SetSelectedKnot(-1);
        diagram.UpdateValueCache();
        RedrawDiagram(i);
    }
}

const ClumpModifier::Knots* ClumpModifier::GetCurveOverride(int diagramIndex, int32_t key)
{
    if (diagramIndex < 0 || diagramIndex > 2)
        return nullptr;
    // Tested before the check for diagram 2, so that the third member curve stays reachable
    // although it has no per-clump form.
    if (key == -1)
        return &curves_[static_cast<size_t>(diagramIndex)].GetKnots();
    if (diagramIndex == 2)
        return nullptr;
    const Cl::PerClumpParameters* entry = clumper_.FindPerClumpParameters(key);
    if (!entry)
        return nullptr;
    return diagramIndex == 0 ? &entry->amountCurveKnots : &entry->twistCurveKnots;
}

void ClumpModifier::SetCurveOverride(int diagramIndex, int32_t key, const Knots& knots)
{
    if (diagramIndex < 0 || diagramIndex > 2)
        return;
    if (key == -1) {
        // The member curve's listener writes table 3, 9 or 21.
        curves_[static_cast<size_t>(diagramIndex)].SetKnots(knots, true);
        return;
    }
    if (diagramIndex == 2)
        return;
    // Changes only the operator's entry. The caller has to store the clump state afterwards, as
    // EndCurveEdit does.
    Cl::PerClumpParameters* entry = clumper_.GetPerClumpParameters(key, true);
    (diagramIndex == 0 ? entry->amountCurveKnots : entry->twistCurveKnots) = knots;
}

void ClumpModifier::CollectOverrideKeys(std::set<int32_t>& keys)
{
    // At other sub-object levels no keys are added, so the diagrams fall back to the member curves
    // even if clumps are still selected.
    if (subObjectLevel_ == 1)
        keys.insert(clumpSelection_.begin(), clumpSelection_.end());
}

void ClumpModifier::BeginCurveEdit(int index)
{
    curveEditing_ = true;
    CurveStrandModifier::BeginCurveEdit(index);
}

void ClumpModifier::EndCurveEdit(bool accept)
{
    curveEditing_ = false;
    RunHostEntry("Clump curve edit", [&] {
        // A currentDiagram of -1 means no diagram is current, so there is no curve to apply.
        if (currentDiagram != -1)
            ApplyCurveToOverrides(currentDiagram);
        // Inside the edit's hold, so undo takes the clumps' curves back with the tables.
        StoreClumpState();
    });
    CurveStrandModifier::EndCurveEdit(accept);
}

void ClumpModifier::OnCurveDiagramsLoaded()
{
    // The member curves come first because the diagrams fall back to their knots; in the reverse
    // order they could show the curves from before the load.
    ReloadCurvesFromParamBlock();
    ReloadDiagramsFromOverrides();
    CurveStrandModifier::OnCurveDiagramsLoaded();
}

ReferenceTarget* ClumpModifier::Clone(RemapDir& remap)
{
    ReferenceTarget* result = CurveStrandModifier::Clone(remap);
    if (auto* clone = dynamic_cast<ClumpModifier*>(result)) {
        // The clone's curves are filled from its own parameter block, and its diagrams then from
        // those curves, so neither depends on the source modifier's objects.
        clone->ReloadCurvesFromParamBlock();
        for (int i = 0; i < 3; ++i)
            clone->diagrams[static_cast<size_t>(i)].SetKnots(clone->curves_[static_cast<size_t>(i)].GetKnots(), false);
    }
    return result;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

// Selection, hiding and freezing of strands in the Edit Guides data, mirrored into its delta, and
// their undo records.

#include <algorithm>
#include <set>

#include "hair/strandgrouppattern.h"
#include "platform/max/core/interface.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesundo.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::GuidesDelta;
using Data = EditGuidesModifier::Data;

namespace editguidesselection_detail {

constexpr int32_t SelectionPart = 16;

// Ids of the strands at the given indices (the index itself for guides without ids); an index
// whose id cannot be read is left out.
std::vector<int32_t> IdsOfIndices(const IHair& hair, const std::vector<int32_t>& indices)
{
    std::vector<int32_t> ids;
    for (const int32_t index : indices) {
        int32_t id = index;
        if (hair.HasStrandIds() && !hair.GetStrandIds(index, 1, &id))
            continue;
        ids.push_back(id);
    }
    return ids;
}

// Indices of the ids; false when one is not among the guides.
bool IndicesOfIds(const IHair& hair, const std::vector<int32_t>& ids, std::vector<int32_t>& indices)
{
    indices.assign(ids.size(), -1);
    if (ids.empty())
        return true;
    if (!hair.HasStrandIds()) {
        indices = ids;
        return std::all_of(ids.begin(), ids.end(), [&](int32_t i) { return i >= 0 && i < hair.GetStrandCount(); });
    }
    return hair.GetStrandIndices(ids.data(), static_cast<int32_t>(ids.size()), indices.data()) &&
           std::none_of(indices.begin(), indices.end(), [](int32_t i) { return i < 0; });
}

std::vector<int32_t> SetBits(const std::vector<bool>& bits)
{
    std::vector<int32_t> indices;
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            indices.push_back(static_cast<int32_t>(i));
    return indices;
}

std::vector<int32_t> SortedIds(const std::unordered_set<int32_t>& set)
{
    std::vector<int32_t> ids(set.begin(), set.end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The strands of the hair whose group is in groups, besides those already listed.
void AddStrandsOfGroups(const IHair& hair, const std::set<int32_t>& groups, std::vector<int32_t>& indices)
{
    if (groups.empty())
        return;
    Tavrin::Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    const std::set<int32_t> listed(indices.begin(), indices.end());
    for (int32_t s = 0; s < hair.GetStrandCount(); ++s)
        if (!listed.count(s) && groups.count(tester.GetStrandGroup(s)))
            indices.push_back(s);
}

std::set<int32_t> GroupsOf(const IHair& hair, const std::vector<int32_t>& indices)
{
    std::set<int32_t> groups;
    Tavrin::Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    for (const int32_t s : indices)
        if (s >= 0)
            if (const int32_t group = tester.GetStrandGroup(s); group != 0)
                groups.insert(group);
    return groups;
}

// Replaces the per-strand channel values of a delta, leaving every other part as it is.
void ReplaceStrandChannelValues(GuidesDelta& delta, const std::unordered_map<int32_t, std::unordered_map<int32_t, float>>& values)
{
    GuidesDelta carrier;
    carrier.CopyFrom(delta, 0);
    for (const auto& [id, channels] : values)
        for (const auto& [channel, value] : channels)
            carrier.SetStrandChannelValue(id, channel, value);
    delta.CopyFrom(carrier, GuidesDelta::PartStrandChannelValues);
}

}  // namespace editguidesselection_detail

using namespace editguidesselection_detail;

// ---- operations ----

void Data::BeginSelectionChange(TimeValue t, EditGuidesModifier* owner)
{
    EnsureInputRecorded(t);
    if (theHold.Holding())
        theHold.Put(new GuidesSelectRestore(this, owner));
}

bool Data::SelectByGroup() const
{
    IParamBlock2* block = modifier ? modifier->GetParamBlock() : nullptr;
    return block && block->GetInt(EditGuidesModifier::Parameter_SelectByGroup, 0) == 1;
}

void Data::SetStrandSelection(const std::vector<bool>& bits, bool writeWeights)
{
    Hair* g = GetOutputGuides(GetCOREInterface()->GetTime());
    if (!g)
        return;
    std::vector<bool> selected = bits;
    selected.resize(static_cast<size_t>(std::max(g->GetStrandCount(), 0)), false);
    std::vector<int32_t> indices = SetBits(selected);
    if (SelectByGroup() && g->HasStrandGroups())
        AddStrandsOfGroups(*g, GroupsOf(*g, indices), indices);
    std::sort(indices.begin(), indices.end());
    ApplySelection(*g, IdsOfIndices(*g, indices), indices, true, writeWeights);
}

void Data::SelectStrands(const std::vector<bool>& bits, EditGuidesModifier* owner, TimeValue t, bool writeWeights)
{
    BeginSelectionChange(t, owner);
    SetStrandSelection(bits, writeWeights);
}

void Data::SelectStrandIds(const std::vector<int32_t>& ids, EditGuidesModifier* owner, TimeValue t, bool selectControlPoints)
{
    BeginSelectionChange(t, owner);
    Hair* g = GetOutputGuides(GetCOREInterface()->GetTime());
    if (!g)
        return;
    std::vector<int32_t> indices;
    if (!IndicesOfIds(*g, ids, indices))
        return;
    if (SelectByGroup() && g->HasStrandGroups())
        AddStrandsOfGroups(*g, GroupsOf(*g, indices), indices);
    ApplySelection(*g, IdsOfIndices(*g, indices), indices, selectControlPoints, true);
}

void Data::ApplySelection(Hair& g, const std::vector<int32_t>& ids, const std::vector<int32_t>& indices,
                          bool selectControlPoints, bool writeWeights)
{
    g.SetSelectedStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
    delta.SelectedStrandIds().Assign(Span<const int32_t>(ids.data(), ids.size()));
    if (selectControlPoints) {
        std::vector<int32_t> unselected;
        for (const int32_t s : indices)
            if (!controlPoints.HasSelectedControlPoint(s))
                unselected.push_back(s);
        controlPoints.SelectStrands(unselected);
    }
    if (writeWeights && g.GetStrandChannelCount(IHair::StrandDataType::PerStrand) > 0) {
        const float one = 1.0f;
        for (const int32_t s : indices)
            g.SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, s, 1, &one);
    }
    if (g.GetStrandCount() > 0)
        for (const int32_t id : ids)
            delta.SetStrandChannelValue(id, 0, 1.0f);
    selectionChanged = true;
    InvalidateCache(SelectionPart, false);
}

void Data::RecordRootStateChange(EditGuidesModifier* owner, TimeValue t, bool hidden, bool deselects)
{
    EnsureInputRecorded(t);
    if (!theHold.Holding())
        return;
    // Hiding and freezing deselect: the selection goes into the same undo step.
    if (deselects)
        theHold.Put(new GuidesSelectRestore(this, owner));
    theHold.Put(new RootStateRestore(this, owner, hidden ? RootStateRestore::Hidden : RootStateRestore::Frozen));
}

void Data::HideStrandIds(const std::vector<int32_t>& ids, EditGuidesModifier* owner, TimeValue t)
{
    RecordRootStateChange(owner, t, true, true);
    ChangeRootState(ids, true, false);
}

void Data::FreezeStrandIds(const std::vector<int32_t>& ids, EditGuidesModifier* owner, TimeValue t)
{
    RecordRootStateChange(owner, t, false, true);
    ChangeRootState(ids, false, false);
}

void Data::HideStrands(const std::vector<bool>& bits, EditGuidesModifier* owner, TimeValue t)
{
    Hair* g = StateGuides();
    HideStrandIds(g ? IdsOfIndices(*g, SetBits(bits)) : std::vector<int32_t>(), owner, t);
}

void Data::FreezeStrands(const std::vector<bool>& bits, EditGuidesModifier* owner, TimeValue t)
{
    Hair* g = StateGuides();
    FreezeStrandIds(g ? IdsOfIndices(*g, SetBits(bits)) : std::vector<int32_t>(), owner, t);
}

void Data::UnhideAllStrands(EditGuidesModifier* owner, TimeValue t)
{
    RecordRootStateChange(owner, t, true, false);
    ChangeRootState({}, true, true);
}

void Data::UnfreezeAllStrands(EditGuidesModifier* owner, TimeValue t)
{
    RecordRootStateChange(owner, t, false, false);
    ChangeRootState({}, false, true);
}

Hair* Data::StateGuides()
{
    // A selection change drops the cache; the states then change on the guides it evaluates to.
    if (cachedGuides)
        return cachedGuides.get();
    Interface* core = GetCOREInterface();
    return GetOutputGuides(core ? core->GetTime() : 0);
}

void Data::ChangeRootState(const std::vector<int32_t>& ids, bool hidden, bool clearAll)
{
    Hair* g = StateGuides();
    auto read = [](const IHair& hair, bool hiddenSet) {
        std::vector<int32_t> current(static_cast<size_t>(hiddenSet ? hair.GetHiddenStrandIdCount() : hair.GetFrozenStrandIdCount()));
        if (!current.empty()) {
            if (hiddenSet)
                hair.GetHiddenStrandIds(0, static_cast<int32_t>(current.size()), current.data());
            else
                hair.GetFrozenStrandIds(0, static_cast<int32_t>(current.size()), current.data());
        }
        return current;
    };
    if (clearAll) {
        if (g) {
            if (hidden)
                g->SetHiddenStrandIds(nullptr, 0);
            else
                g->SetFrozenStrandIds(nullptr, 0);
            if (hidden)
                g->InvalidateStrandTransformsAndBoundingBox();
        }
        if (hidden)
            delta.UnhideAllStrands();
        else
            delta.UnfreezeAllStrands();
        return;
    }
    if (g) {
        std::vector<int32_t> states = read(*g, hidden);
        states.insert(states.end(), ids.begin(), ids.end());
        std::sort(states.begin(), states.end());
        states.erase(std::unique(states.begin(), states.end()), states.end());
        if (hidden)
            g->SetHiddenStrandIds(states.data(), static_cast<int32_t>(states.size()));
        else
            g->SetFrozenStrandIds(states.data(), static_cast<int32_t>(states.size()));
        g->InvalidateStrandTransformsAndBoundingBox();
    }
    if (!ids.empty()) {
        if (hidden)
            delta.AddHiddenStrands(Span<const int32_t>(ids.data(), ids.size()));
        else
            delta.AddFrozenStrands(Span<const int32_t>(ids.data(), ids.size()));
    }
    // Hidden and frozen strands are no longer selected.
    std::vector<int32_t> selected;
    if (g) {
        selected.resize(static_cast<size_t>(g->GetSelectedStrandIdCount()));
        if (!selected.empty())
            g->GetSelectedStrandIds(0, static_cast<int32_t>(selected.size()), selected.data());
        const std::set<int32_t> removed(ids.begin(), ids.end());
        selected.erase(std::remove_if(selected.begin(), selected.end(), [&](int32_t id) { return removed.count(id) != 0; }),
                       selected.end());
        g->SetSelectedStrandIds(selected.data(), static_cast<int32_t>(selected.size()));
    }
    delta.SelectedStrandIds().Assign(Span<const int32_t>(selected.data(), selected.size()));
}

std::vector<bool> Data::GetSelectedStrands()
{
    std::vector<bool> bits;
    if (Hair* g = GetOutputGuides(0))
        GuidesDelta::StrandIdsToBitArray(delta.SelectedStrandIds(), *g, bits);
    return bits;
}

std::vector<bool> Data::GetStrandVisibility()
{
    std::vector<bool> bits;
    if (Hair* g = GetOutputGuides(0)) {
        GuidesDelta::StrandIdsToBitArray(delta.GetHiddenStrandIds(), *g, bits);
        bits.resize(static_cast<size_t>(std::max(g->GetStrandCount(), 0)), false);
        bits.flip();
    }
    return bits;
}

std::vector<bool> Data::GetStrandSelectability()
{
    std::vector<bool> bits;
    if (Hair* g = GetOutputGuides(0)) {
        GuidesDelta::StrandIdsToBitArray(delta.GetFrozenStrandIds(), *g, bits);
        bits.resize(static_cast<size_t>(std::max(g->GetStrandCount(), 0)), false);
        bits.flip();
    }
    return bits;
}

// ---- undo records ----

EditGuidesModifier::GuidesSelectRestore::GuidesSelectRestore(Data* owner, EditGuidesModifier* modifier)
    : undoSelection(owner->delta.SelectedStrandIds()),
      undoStrandValues(owner->delta.GetStrandChannelValues()),
      data(owner),
      modifier(modifier),
      time(GetCOREInterface()->GetTime()),
      undoControlPointSelection(owner->controlPoints.GetSelection())
{
}

void EditGuidesModifier::GuidesSelectRestore::Put(const GuidesDelta::OptionalStrandIdSet& selection, const StrandValues& values,
                                                  const std::vector<bool>& controlPointSelection)
{
    // The set as it was, present or not, so undo gives back the same record.
    const GuidesDelta::OptionalStrandIdSet& present = selection;
    data->delta.SelectedStrandIds() = present;
    ReplaceStrandChannelValues(data->delta, values);
    data->controlPoints.SetSelection(controlPointSelection);
    if (data->IsCacheValid(time)) {
        const std::vector<int32_t> ids = SortedIds(present.GetIds());
        data->cachedGuides->SetSelectedStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
        data->delta.ApplyStrandChannelValues(*data->cachedGuides);
        data->InvalidateCache(SelectionPart, false);
    }
    data->selectionChanged = true;
    if (modifier)
        modifier->NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

void EditGuidesModifier::GuidesSelectRestore::Restore(int)
{
    redoSelection = data->delta.SelectedStrandIds();
    redoStrandValues = data->delta.GetStrandChannelValues();
    redoControlPointSelection = data->controlPoints.GetSelection();
    Put(undoSelection, undoStrandValues, undoControlPointSelection);
}

void EditGuidesModifier::GuidesSelectRestore::Redo() { Put(redoSelection, redoStrandValues, redoControlPointSelection); }

EditGuidesModifier::RootStateRestore::RootStateRestore(Data* owner, EditGuidesModifier* modifier, Kind kind)
    : undoIds(kind == Hidden ? owner->delta.GetHiddenStrandIds() : owner->delta.GetFrozenStrandIds()),
      data(owner),
      modifier(modifier),
      time(GetCOREInterface()->GetTime()),
      kind(kind)
{
}

void EditGuidesModifier::RootStateRestore::Put(const GuidesDelta::OptionalStrandIdSet& set)
{
    const GuidesDelta::OptionalStrandIdSet& present = set;
    (kind == Hidden ? data->delta.HiddenStrandIds() : data->delta.FrozenStrandIds()) = present;
    if (data->IsCacheValid(time)) {
        const std::vector<int32_t> ids = SortedIds(present.GetIds());
        if (kind == Hidden) {
            data->cachedGuides->SetHiddenStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
            data->cachedGuides->InvalidateStrandTransformsAndBoundingBox();
        } else {
            data->cachedGuides->SetFrozenStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
        }
    }
    if (modifier)
        modifier->NotifyDependents(FOREVER, kind == Hidden ? PART_TOPO : PART_DISPLAY, REFMSG_CHANGE);
}

void EditGuidesModifier::RootStateRestore::Restore(int)
{
    redoIds = kind == Hidden ? data->delta.GetHiddenStrandIds() : data->delta.GetFrozenStrandIds();
    Put(undoIds);
}

void EditGuidesModifier::RootStateRestore::Redo() { Put(redoIds); }

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

// The two sub-object levels of Hair from Guides: parting segments (two table entries each) and
// isolated strands, with the undo record that puts partings back.

#include <algorithm>
#include <vector>

#include "hair/hairhelpers.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/hitrecords.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairfromguidesselection_detail {

using M = HairFromGuidesModifier;

// Entry i of both tables belongs to the same point, and segment k is the pair 2k and 2k + 1. The
// normals may be fewer than the points, so code that indexes them checks their own size.
struct PartingTables {
    std::vector<Point3> points;
    std::vector<Point3> normals;
};

// Takes a full copy, which callers edit freely before writing it back. The block must not be null;
// the callers in Data test it first.
PartingTables ReadPartings(IParamBlock2* block)
{
    PartingTables tables;
    const int n = block->Count(M::Parameter_PartPts);
    const int m = block->Count(M::Parameter_PartNorm);
    for (int i = 0; i < n; ++i)
        tables.points.push_back(block->GetPoint3(M::Parameter_PartPts, 0, i));
    for (int i = 0; i < m; ++i)
        tables.normals.push_back(block->GetPoint3(M::Parameter_PartNorm, 0, i));
    return tables;
}

// Written outside the hold: the partings record carries the whole change itself.
void WritePartings(IParamBlock2* block, const PartingTables& tables)
{
    // Without the suspension, the block's own changes could enter the undo step beside the
    // partings record. Each Suspend needs its Resume, so an early return between them would leave
    // undo recording off.
    theHold.Suspend();
    // The counts go first so that each index written below exists; this is also what drops surplus
    // entries after a deletion.
    block->SetCount(M::Parameter_PartPts, static_cast<int>(tables.points.size()));
    block->SetCount(M::Parameter_PartNorm, static_cast<int>(tables.normals.size()));
    for (size_t i = 0; i < tables.points.size(); ++i)
        block->SetValue(M::Parameter_PartPts, 0, tables.points[i], static_cast<int>(i));
    for (size_t i = 0; i < tables.normals.size(); ++i)
        block->SetValue(M::Parameter_PartNorm, 0, tables.normals[i], static_cast<int>(i));
    theHold.Resume();
}

// The constructor copies the tables, so the record must be created before the block is changed or
// it would restore the new state. It keeps plain pointers to modifier and data, and both have to
// outlive it.
class RestorePartings final : public RestoreObj {
public:
    RestorePartings(M* modifier, M::Data* data) : modifier_(modifier), data_(data), undo_(ReadPartings(modifier->pblock)) {}

    void Restore(int) override
    {
        // The present tables are saved before the old ones overwrite them; Redo has no other
        // source for the drawn or deleted state.
        redo_ = ReadPartings(modifier_->pblock);
        Put(undo_);
    }
    void Redo() override { Put(redo_); }
    int Size() override { return 24; }
    MSTR Description() override { return MSTR("Parts restore"); }

private:
    void Put(const PartingTables& tables)
    {
        WritePartings(modifier_->pblock, tables);
        // Selection bits are tied to table positions, which may have shifted, so the selection is
        // cleared and not carried over.
        data_->ResizePartingSelection(false);
        modifier_->InvalidateAllRoots();
        modifier_->NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
    }

    M* modifier_;
    M::Data* data_;
    PartingTables undo_;
    PartingTables redo_;
};

}  // namespace hairfromguidesselection_detail

namespace hfgs = hairfromguidesselection_detail;

// Brings the bit array to the length of the point table, or to zero without a modifier or block.
// Callers run it before indexing, because the table can change size behind the selection. For four
// entries, bits 0 and 2 are the usable ones.
void HairFromGuidesModifier::Data::ResizePartingSelection(bool keep)
{
    const int size = modifier && modifier->pblock ? modifier->pblock->Count(Parameter_PartPts) : 0;
    partingSelection.SetSize(size, keep ? 1 : 0);
    if (!keep)
        partingSelection.ClearAll();
    // Only the first entry of a segment carries its selection.
    for (int i = 1; i < size; i += 2)
        partingSelection.Clear(i);
}

void HairFromGuidesModifier::Data::AddPartingPoint(const Point3& point, const Point3& normal)
{
    // From the third click on, the last point is repeated to start the next segment, so the line
    // continues. Clicks A, B, C are stored as A, B, B, C, which are the segments AB and BC.
    if (pendingPartingPoints.size() > 1) {
        // Copies and not references, because the push below can reallocate the vector and leave a
        // reference dangling.
        const Point3 lastPoint = pendingPartingPoints.back();
        const Point3 lastNormal = pendingPartingNormals.back();
        pendingPartingPoints.push_back(lastPoint);
        pendingPartingNormals.push_back(lastNormal);
    }
    pendingPartingPoints.push_back(point);
    pendingPartingNormals.push_back(normal);
}

bool HairFromGuidesModifier::Data::EndPartings()
{
    if (!modifier || !modifier->pblock)
        return false;
    // Rounds down to whole segments. A single click gives 1 / 2 * 2 = 0 and nothing is written;
    // four entries stay four.
    const size_t n = pendingPartingPoints.size() / 2 * 2;
    if (n == 0) {
        pendingPartingPoints.clear();
        pendingPartingNormals.clear();
        partingsHoldOpen = false;
        return false;
    }
    // Inside the partings mode the record was put when the drawing started; the mode accepts.
    const bool ownHold = !partingsHoldOpen && !theHold.Holding();
    if (ownHold)
        theHold.Begin();
    // A record put by BeginPartingsHold already has the state from before the drawing. Otherwise
    // one is put now, ahead of WritePartings, while the block still has the old tables.
    if (!partingsHoldOpen)
        theHold.Put(new hfgs::RestorePartings(modifier, this));
    partingsHoldOpen = false;
    // New segments are appended to those in the block, so existing ones keep their positions and
    // their selection, which is why the resize below keeps the bits.
    hfgs::PartingTables tables = hfgs::ReadPartings(modifier->pblock);
    tables.points.insert(tables.points.end(), pendingPartingPoints.begin(), pendingPartingPoints.begin() + static_cast<long>(n));
    tables.normals.insert(tables.normals.end(), pendingPartingNormals.begin(),
                          pendingPartingNormals.begin() + static_cast<long>(std::min(n, pendingPartingNormals.size())));
    hfgs::WritePartings(modifier->pblock, tables);
    if (ownHold)
        theHold.Accept("Create partings");
    ResizePartingSelection(true);
    pendingPartingPoints.clear();
    pendingPartingNormals.clear();
    return true;
}

// Needs an open hold, which the mode begins first. The flag tells EndPartings that the record
// exists, so that it neither puts a second one nor accepts the hold itself.
void HairFromGuidesModifier::Data::BeginPartingsHold()
{
    if (!modifier || !modifier->pblock || !theHold.Holding())
        return;
    theHold.Put(new hfgs::RestorePartings(modifier, this));
    partingsHoldOpen = true;
}

bool HairFromGuidesModifier::Data::DeleteSelectedPartings()
{
    if (!modifier || !modifier->pblock)
        return false;
    hfgs::PartingTables tables = hfgs::ReadPartings(modifier->pblock);
    ResizePartingSelection(true);
    bool any = false;
    // Whole segments only, from the last: a selected segment k removes entries 2k and 2k + 1.
    for (int k = static_cast<int>(tables.points.size() / 2) - 1; k >= 0; --k) {
        // Going backwards keeps lower positions valid after an erase. With six entries and
        // segments 0 and 2 selected, 4 and 5 go first, then 0 and 1, which leaves the former 2 and
        // 3.
        if (!partingSelection[2 * k])
            continue;
        any = true;
        tables.points.erase(tables.points.begin() + 2 * k, tables.points.begin() + 2 * k + 2);
        // A short normal table may lack this pair; erasing it then would run past the end.
        if (tables.normals.size() >= static_cast<size_t>(2 * k + 2))
            tables.normals.erase(tables.normals.begin() + 2 * k, tables.normals.begin() + 2 * k + 2);
    }
    if (!any)
        return false;
    const bool ownHold = !theHold.Holding();
    if (ownHold)
        theHold.Begin();
    // The edits so far touched the local copy, so the record still captures the undeleted tables.
    // It has to stay ahead of WritePartings.
    theHold.Put(new hfgs::RestorePartings(modifier, this));
    hfgs::WritePartings(modifier->pblock, tables);
    if (ownHold)
        theHold.Accept("Delete partings");
    ResizePartingSelection(false);
    return true;
}

void HairFromGuidesModifier::DeleteSelPartings()
{
    bool any = false;
    // The call comes first so that it is not skipped once one application has reported a deletion.
    // The roots are then invalidated once for all of them.
    for (Data* data : EditedData())
        any = data->DeleteSelectedPartings() || any;
    if (any)
        InvalidateAllRoots();
}

// With all set, each hit is applied; otherwise the work stops after the first one that could be.
// Hits without application data are passed over. Dependents are told once at the end.
void HairFromGuidesModifier::SelectSubComponent(HitRecord* hits, BOOL selected, BOOL all, BOOL invert)
{
    if (!hits || subObjectLevel == 0)
        return;
    std::vector<Data*> handled;
    for (HitRecord* hit = hits; hit; hit = hit->Next()) {
        auto* data = hit->modContext ? dynamic_cast<Data*>(hit->modContext->localData) : nullptr;
        if (!data)
            continue;
        const bool seen = std::find(handled.begin(), handled.end(), data) != handled.end();
        // Matters after a hit whose entry lies outside the table: the loop goes on without a
        // break, and further hits on that same application are left out.
        if (!all && seen)
            continue;
        if (!seen)
            handled.push_back(data);
        if (subObjectLevel == 1) {
            data->ResizePartingSelection(true);
            // A hit names any entry of its segment; the selection lives on the first.
            const int bit = static_cast<int>(hit->hitInfo) / 2 * 2;
            // Entry 5 maps to bit 4, for example. The hit may have been recorded against a longer
            // table, so the bit is checked before use.
            if (bit >= data->partingSelection.GetSize())
                continue;
            if (invert)
                data->partingSelection.Set(bit, data->partingSelection[bit] ? 0 : 1);
            else
                data->partingSelection.Set(bit, selected ? 1 : 0);
        } else {
            const int32_t id = static_cast<int32_t>(hit->hitInfo);
            const bool present = data->selectedStrandIds.count(id) != 0;
            // Inverting adds an absent strand and removes a present one; otherwise selected alone
            // decides. Inserting a present id or erasing an absent one changes nothing.
            if (invert ? !present : selected != FALSE)
                data->selectedStrandIds.insert(id);
            else
                data->selectedStrandIds.erase(id);
        }
        if (!all)
            break;
    }
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

void HairFromGuidesModifier::ClearSelection(int level)
{
    if (level == 1) {
        for (Data* data : EditedData())
            data->ResizePartingSelection(false);
    } else if (level == 2 && !lastHairHitEmpty) {
        // lastHairHitEmpty holds back one clearing of the strand selection. It is reset below
        // whatever the level, so the next call clears again.
        for (Data* data : EditedData())
            data->selectedStrandIds.clear();
    }
    lastHairHitEmpty = false;
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

namespace hairfromguidesselection_detail {

// Selection works with these ids and not with strand positions; the helper falls back to the index
// for strands without an id.
std::vector<int32_t> StrandIdsOf(const Hair& hair)
{
    std::vector<int32_t> ids(static_cast<size_t>(hair.GetStrandCount()));
    for (int32_t i = 0; i < hair.GetStrandCount(); ++i)
        ids[static_cast<size_t>(i)] = GetStrandIdOrIndex(hair, i);
    return ids;
}

}  // namespace hairfromguidesselection_detail

void HairFromGuidesModifier::SelectAll(int level)
{
    for (Data* data : EditedData()) {
        if (level == 1) {
            data->ResizePartingSelection(false);
            // Just the first entry of a complete segment is set: with five entries, bits 0 and 2,
            // while the unpaired entry 4 stays clear.
            for (int i = 0; i < data->partingSelection.GetSize(); i += 2)
                if (i + 1 < data->partingSelection.GetSize())
                    data->partingSelection.Set(i);
        } else if (level == 2) {
            const std::vector<int32_t> ids = hfgs::StrandIdsOf(data->rootsStore);
            data->selectedStrandIds = std::unordered_set<int32_t>(ids.begin(), ids.end());
        }
    }
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

void HairFromGuidesModifier::InvertSelection(int level)
{
    for (Data* data : EditedData()) {
        if (level == 1) {
            data->ResizePartingSelection(true);
            for (int i = 0; i + 1 < data->partingSelection.GetSize(); i += 2)
                data->partingSelection.Set(i, data->partingSelection[i] ? 0 : 1);
        } else if (level == 2) {
            // Built from the strands present now, so ids that no longer exist drop out. With
            // strands 1, 2, 3 and a selection of 2 and 9, the result is 1 and 3.
            std::unordered_set<int32_t> inverted;
            for (int32_t id : hfgs::StrandIdsOf(data->rootsStore))
                if (data->selectedStrandIds.count(id) == 0)
                    inverted.insert(id);
            data->selectedStrandIds = std::move(inverted);
        }
    }
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

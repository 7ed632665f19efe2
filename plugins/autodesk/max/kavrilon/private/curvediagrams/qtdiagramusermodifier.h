/*
 * Keeps three parallel lists indexed by diagram number: the diagrams, their override maps and the
 * undo records still being filled. An edit runs BeginCurveEdit, then OnCurveEdited as knots move,
 * then EndCurveEdit; each step copies the current diagram's knots into the map through
 * ApplyCurveToOverrides. Undo and redo go the other way: a record hands a whole map to
 * SetOverrideMap, and ShowOverrideInDiagram puts the fitting curve back on screen. Saving walks
 * the maps by chunk id, while loading needs the concrete class to pass on each chunk it opens.
 */
#pragma once
// A modifier or object with a parameter block, a fixed list of curve diagrams and, per diagram, a
// map of curve overrides: copies of the diagram's knots under keys of the class's choosing, so
// that one diagram on screen edits whichever curve belongs to the current key. Edits are undone
// through records of the whole override map; classes that give chunk ids save the maps.

#include <cstdint>
#include <set>
#include <vector>

#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curveoverrides.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// T is the host base class and must supply BaseClone, Save, Load and NotifyDependents. Since T is
// a dependent base, calls to its inherited members need this-> or T:: to be found.
template <class T>
class QtDiagramUserModifier : public T, public CurveDiagramUser {
public:
    using Knots = std::vector<CurveDiagramKnot>;
    using OverrideMap = CurveOverrideMap;

    class RestoreTemplateBase : public RestoreObj {
    public:
        int Size() override { return 72; }
        void EndHold() override {}
        MSTR Description() override { return MSTR("RestoreTemplate"); }
        virtual int Execute() { return -1; }
    };

    // Holds full copies of both maps, so later edits of the live map do not alter what undo brings
    // back. The owner is a plain pointer and must outlive the record.
    class RestoreOverrideTemplate : public RestoreTemplateBase {
    public:
        RestoreOverrideTemplate(QtDiagramUserModifier* owner, int32_t diagramIndex, const OverrideMap& undo,
                                const OverrideMap& redo)
            : undoMap(undo), redoMap(redo), owner(owner), diagramIndex(diagramIndex)
        {
        }
        void Restore(int) override { owner->SetOverrideMap(diagramIndex, undoMap); }
        void Redo() override { owner->SetOverrideMap(diagramIndex, redoMap); }

        OverrideMap undoMap;
        OverrideMap redoMap;
        QtDiagramUserModifier* owner;
        int32_t diagramIndex;
    };

    // No diagrams and no undo records.
    QtDiagramUserModifier() : QtDiagramUserModifier(0, false) {}
    // The count fixes the size of the lists, and nothing in this class resizes them. With 2
    // diagrams and undo records on, all three have 2 entries; with records off, pendingRestores is
    // empty, which BeginCurveEdit takes as the sign to make none.
    QtDiagramUserModifier(int diagramCount, bool keepUndoRecords)
        : diagrams(static_cast<size_t>(diagramCount)),
          pendingRestores(keepUndoRecords ? static_cast<size_t>(diagramCount) : 0, nullptr),
          overrides(static_cast<size_t>(diagramCount))
    {
        // Runs while this base is being constructed, so virtual calls made from here do not reach
        // overrides in the concrete class.
        InitializeCurveDiagrams();
    }

    // Null means either a bad diagram index or a key without an override. The pointer leads into
    // the stored map, so do not keep it across SetOverrideMap, which assigns the whole map.
    virtual const Knots* GetCurveOverride(int diagramIndex, int32_t key)
    {
        if (!ValidDiagram(diagramIndex))
            return nullptr;
        const auto found = overrides[diagramIndex].find(key);
        return found == overrides[diagramIndex].end() ? nullptr : &found->second;
    }
    virtual void SetCurveOverride(int diagramIndex, int32_t key, const Knots& knots)
    {
        if (ValidDiagram(diagramIndex))
            overrides[diagramIndex][key] = knots;
    }
    // The keys an edit applies to; none here, so edits go to key -1.
    virtual void CollectOverrideKeys(std::set<int32_t>&) {}
    // Writes the same knots under every collected key: with keys {3, 7} both get a copy and -1 is
    // left alone. A bad index returns before the notification, so dependents hear nothing.
    virtual void ApplyCurveToOverrides(int diagramIndex)
    {
        if (!ValidDiagram(diagramIndex))
            return;
        std::set<int32_t> keys;
        CollectOverrideKeys(keys);
        const Knots& knots = diagrams[diagramIndex].GetKnots();
        if (keys.empty())
            SetCurveOverride(diagramIndex, -1, knots);
        for (const int32_t key : keys)
            SetCurveOverride(diagramIndex, key, knots);
        this->NotifyDependents(FOREVER, PART_GEOM | PART_DISPLAY, REFMSG_CHANGE);
    }
    virtual uint16_t GetCurveOverrideChunk(int) { return kNoOverrideChunk; }

    IParamBlock2* GetParamBlock() override { return parameterBlock; }
    int GetCurveDiagramCount() override { return static_cast<int>(diagrams.size()); }
    // Points into the diagrams vector, so resizing that vector would leave callers with a dangling
    // pointer.
    MaxCurveDiagramData* GetCurveDiagram(int index) override { return ValidDiagram(index) ? &diagrams[index] : nullptr; }

    void BeginCurveEdit(int index) override
    {
        CurveDiagramUser::BeginCurveEdit(index);
        if (overrides.empty() || !ValidDiagram(index))
            return;
        currentDiagram = index;
        // Must come before ApplyCurveToOverrides, which overwrites the entries this record has to
        // bring back. The redo map starts empty and is filled in EndCurveEdit; outside a hold the
        // stored pointer is null.
        if (!pendingRestores.empty())
            pendingRestores[index] = MakeRestoreRecord(index, overrides[index], OverrideMap());
        ApplyCurveToOverrides(index);
    }
    // Runs for each change during an edit and adds no undo record, so one begin and end pair makes
    // one undo step for the map.
    void OnCurveEdited() override
    {
        if (!overrides.empty())
            ApplyCurveToOverrides(currentDiagram);
        NotifyDisplayChanged();
    }
    void EndCurveEdit(bool accept) override
    {
        if (currentDiagram != -1)
            ApplyCurveToOverrides(currentDiagram);
        // The final map becomes the redo state before the base class receives the accept flag. The
        // pointers are then cleared because the hold owns the records and may delete them at a
        // time this class does not see.
        for (RestoreOverrideTemplate*& record : pendingRestores) {
            if (record && ValidDiagram(currentDiagram))
                record->redoMap = overrides[currentDiagram];
            record = nullptr;
        }
        NotifyDisplayChanged();
        CurveDiagramUser::EndCurveEdit(accept);
    }

    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override { return i == 0 ? parameterBlock : nullptr; }
    MSTR SubAnimName(int, bool = true) override { return MSTR(GetString(4)); }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? parameterBlock : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id) override { return id == 0 ? parameterBlock : nullptr; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? parameterBlock : nullptr; }
    // Only stores the pointer. Code that swaps the block should go through ReplaceReference, as
    // BaseClone does, so the host's reference bookkeeping stays in step.
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            parameterBlock = static_cast<IParamBlock2*>(target);
    }
    // The clone gets a clone of the block; overrides and diagrams are the concrete class's to copy.
    void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap) override
    {
        T::BaseClone(from, to, remap);
        auto* source = dynamic_cast<QtDiagramUserModifier*>(from);
        auto* clone = dynamic_cast<QtDiagramUserModifier*>(to);
        // CloneRef goes through the remap table, so a block already cloned in this operation is
        // reused instead of being copied twice.
        if (source && clone && source->parameterBlock)
            clone->ReplaceReference(0, remap.CloneRef(source->parameterBlock));
    }

    // The base class data comes first, then one chunk per diagram that has an id; the first failed
    // write ends the save. Each diagram needs its own id, because loading gives a chunk to the
    // first diagram that matches.
    IOResult Save(ISave* save) override
    {
        const IOResult base = T::Save(save);
        if (base != IO_OK)
            return base;
        for (int i = 0; i < GetCurveDiagramCount(); ++i) {
            const uint16_t chunk = GetCurveOverrideChunk(i);
            if (chunk == kNoOverrideChunk)
                continue;
            if (SaveCurveOverrides(save, chunk, overrides[i]) != IO_OK)
                return IO_ERROR;
        }
        return IO_OK;
    }
    // Override chunks are not read here. A class that saves them must call LoadCurveOverrides from
    // its own chunk loop.
    IOResult Load(ILoad* load) override
    {
        const IOResult base = T::Load(load);
        RegisterPostLoadCallback(load);
        return base;
    }

    void SetOverrideMap(int diagramIndex, const OverrideMap& map)
    {
        if (!ValidDiagram(diagramIndex))
            return;
        overrides[diagramIndex] = map;
        ShowOverrideInDiagram(diagramIndex);
    }
    // Without keys the entry under -1 is shown. Otherwise the lowest key with a non-empty curve
    // wins: for keys {2, 5} with nothing stored under 2, the curve of 5 appears. If nothing is
    // found the diagram keeps its knots, but its selection is still cleared and its cache rebuilt.
    void ShowOverrideInDiagram(int diagramIndex)
    {
        if (!ValidDiagram(diagramIndex))
            return;
        std::set<int32_t> keys;
        CollectOverrideKeys(keys);
        const Knots* shown = nullptr;
        if (keys.empty()) {
            shown = GetCurveOverride(diagramIndex, -1);
        } else {
            for (const int32_t key : keys) {
                const Knots* knots = GetCurveOverride(diagramIndex, key);
                if (knots && !knots->empty()) {
                    shown = knots;
                    break;
                }
            }
        }
        MaxCurveDiagramData& diagram = diagrams[diagramIndex];
        if (shown)
            diagram.SetKnots(*shown, false);
        diagram.SetSelectedKnot(-1);
        diagram.UpdateValueCache();
        RedrawDiagram(diagramIndex);
    }
    // For the chunk just opened by the class's Load.
    IOResult LoadCurveOverrides(ILoad* load)
    {
        if (!load)
            return IO_ERROR;
        const USHORT chunk = load->CurChunkID();
        for (int i = 0; i < GetCurveDiagramCount(); ++i)
            if (GetCurveOverrideChunk(i) == chunk)
                return LoadCurveOverrideChunk(load, chunk, overrides[i]);
        return IO_OK;
    }
    // Null outside a hold; the hold owns the record.
    RestoreOverrideTemplate* MakeRestoreRecord(int diagramIndex, const OverrideMap& undoMap, const OverrideMap& redoMap)
    {
        if (!theHold.Holding())
            return nullptr;
        auto* record = new RestoreOverrideTemplate(this, diagramIndex, undoMap, redoMap);
        theHold.Put(record);
        return record;
    }

    // Throws std::out_of_range for a bad index, unlike the other accessors, which ignore it or
    // return null.
    const OverrideMap& GetOverrideMap(int diagramIndex) const { return overrides.at(diagramIndex); }
    int32_t GetCurrentDiagram() const { return currentDiagram; }

protected:
    bool ValidDiagram(int index) const { return index >= 0 && index < static_cast<int>(diagrams.size()); }
    // Without a core interface neither the notification nor the redraw happens.
    void NotifyDisplayChanged()
    {
        if (Interface* core = GetCOREInterface()) {
            this->NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
            core->RedrawViews(core->GetTime(), REDRAW_NORMAL);
        }
    }

    IParamBlock2* parameterBlock = nullptr;
    std::vector<MaxCurveDiagramData> diagrams;
    // Borrowed from the hold, and set only between BeginCurveEdit and EndCurveEdit.
    std::vector<RestoreOverrideTemplate*> pendingRestores;
    std::vector<OverrideMap> overrides;
    // Stays -1 until an edit begins on a valid diagram; EndCurveEdit does not reset it, so it then
    // names the diagram edited last.
    int32_t currentDiagram = -1;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

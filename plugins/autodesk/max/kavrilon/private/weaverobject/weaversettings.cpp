/*
 * Keeps the weaver's per-face and per-edge settings in step between the operator, the parameter
 * block and the rollouts. The operator's tables hold the working values: the accessor turns reads
 * and writes of the "selected" parameters into lookups and edits of those tables for the current
 * selection. Key -1 for faces and {-1, -1} for edges hold the defaults, which are edited away from
 * the matching level. For saving, the tables are flattened into parallel arrays in the block, and
 * loading checks these before they are used. Edits drop the operator's cached results and
 * invalidate the guides.
 */
#include "plugins/autodesk/max/kavrilon/private/weaverobject/weaversettings.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/restoretemplate.h"
#include "plugins/autodesk/max/kavrilon/private/weaverobject.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace weaversettings_detail {

using W = WeaverObject;
using FaceRecord = RestoreTemplate<WeaverObject, WeaverObject::PerFaceTable>;
using EdgeRecord = RestoreTemplate<WeaverObject, WeaverObject::PerEdgeTable>;

// The accessor gets its owner as a plain ReferenceMaker, so the type is checked here, together
// with the presence of the parameter block.
WeaverObject& OwnerOf(ReferenceMaker* owner)
{
    auto* modifier = dynamic_cast<WeaverObject*>(owner);
    TAVRIN_CHECK_LOGIC(modifier != nullptr && modifier->GetParamBlock() != nullptr);
    return *modifier;
}

// An edge is keyed by its two vertex indices, smaller first, so its direction doesn't matter:
// vertices 7 and 3 give {3, 7}. Index -1, and an index for which the mesh returns no edge, give
// {-1, -1}, the key of the defaults.
WeaverObject::Operator::EdgeKey EdgeKeyOf(WeaverObject& weaver, int32_t edge)
{
    if (edge == -1)
        return {-1, -1};
    const MNEdge* e = weaver.GetSelectionMesh().E(edge);
    if (!e)
        return {-1, -1};
    return {std::min(e->v1, e->v2), std::max(e->v1, e->v2)};
}

// Handles the face rollout's list boxes and its two buttons. It finds the weaver anew through the
// map's block for each message and keeps no pointer to it, so one instance can serve all weavers.
class FacesDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND window, UINT message, WPARAM wParam, LPARAM) override
    {
        IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
        auto* weaver = block ? dynamic_cast<WeaverObject*>(block->GetOwner()) : nullptr;
        if (!weaver)
            return FALSE;
        bool handled = false;
        RunHostEntry("Weaver face settings", [&] {
            if (message == WM_INITDIALOG) {
                // The window is passed along because the list filler otherwise asks the parameter
                // map for its handle, which may not be set while the dialog is still being
                // created.
                weaver->RefreshPatternLists(window);
                handled = true;
            } else if (message == WM_COMMAND && LOWORD(wParam) == 1538) {
                // The selected row of the available patterns, list 1535, goes into the block's
                // table; the accessor carries it on to the selected faces.
                AddSelectedListIndicesToParamBlock(window, block, 1535, WeaverObject::Parameter_SelectedFacePatterns);
                handled = true;
            } else if (message == WM_COMMAND && LOWORD(wParam) == 1539) {
                RemoveSelectedListIndexFromParamBlock(window, block, 1533, WeaverObject::Parameter_SelectedFacePatterns);
                handled = true;
            }
        });
        // Messages not handled here return FALSE, which leaves them to the default processing.
        return handled ? TRUE : FALSE;
    }
};

// Holds the host's undo for one edit unless a hold is open already.
class EditHold {
public:
    // Whether a hold was open is decided once and remembered, because Begin changes the answer.
    // Inside an outer hold this object does nothing, and the edit becomes part of the outer undo
    // step.
    EditHold() : opened_(!theHold.Holding())
    {
        if (opened_)
            theHold.Begin();
    }
    ~EditHold()
    {
        if (opened_)
            theHold.Accept("Change per element settings");
    }
    // A copy would accept the same hold a second time when it is destroyed.
    EditHold(const EditHold&) = delete;
    EditHold& operator=(const EditHold&) = delete;

private:
    bool opened_;
};

}  // namespace weaversettings_detail

namespace wvs = weaversettings_detail;

// One accessor is enough for all weavers, as each call receives the weaver it works on as the
// owner.
WeaverObjectAccessor& WeaverAccessor()
{
    static WeaverObjectAccessor accessor;
    return accessor;
}

KavrObjBaseDlgProc& WeaverFacesDlgProc()
{
    static wvs::FacesDlgProc procedure;
    return procedure;
}

// Reads the value shown in the rollout from the operator's tables. With several elements selected
// the first one supplies it; with none, the value and the validity stay as the caller passed them.
void WeaverObjectAccessor::Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue, Interval& valid)
{
    RunHostEntry("Weaver settings read", [&] {
        WeaverObject& weaver = wvs::OwnerOf(owner);
        const WeaverObject::Operator& op = weaver.GetOperator();
        if (id == WeaverObject::Parameter_SelectedFacePatternRotation || id == WeaverObject::Parameter_SelectedFacePatterns) {
            const std::vector<int32_t> faces = weaver.GetSelectedFaces();
            if (faces.empty())
                return;
            const WeaverObject::Operator::PerFaceData* data = op.FindPerFaceData(faces[0]);
            // A face without an entry of its own shows the defaults. The entry for -1 is expected
            // to exist, as its pointer is used without a further test.
            if (!data)
                data = op.FindPerFaceData(-1);
            // These settings aren't animated, so a value read at one time holds for all times.
            valid = FOREVER;
            if (id == WeaverObject::Parameter_SelectedFacePatternRotation)
                v.i = data->boundaryRotation;
            else
                v.i = tabIndex >= 0 && static_cast<size_t>(tabIndex) < data->patternIndices.size()
                          ? data->patternIndices[static_cast<size_t>(tabIndex)]
                          : 0;
            return;
        }
        TAVRIN_CHECK_LOGIC(id == WeaverObject::Parameter_SelectedEdgesDivisionMethod || id == WeaverObject::Parameter_SelectedEdgesDivisionLength ||
                           id == WeaverObject::Parameter_SelectedEdgesDivisionCount);
        const std::vector<int32_t> edges = weaver.GetSelectedEdges();
        if (edges.empty())
            return;
        // No fallback to the defaults here: an edge without an entry reads as method 0, which
        // means that it inherits, with zero length and count.
        const WeaverObject::Operator::PerEdgeData* data = op.FindPerEdgeData(wvs::EdgeKeyOf(weaver, edges[0]));
        valid = FOREVER;
        if (id == WeaverObject::Parameter_SelectedEdgesDivisionMethod)
            v.i = data ? data->divisionMethod : 0;
        else if (id == WeaverObject::Parameter_SelectedEdgesDivisionLength)
            v.f = data ? data->divisionLength : 0.0f;
        else
            v.i = data ? data->divisionCount : 0;
    });
}

// Writes one value to each selected element, as a single undo step that stores the whole table
// before and after. A face edit returns early, so the code after that branch deals with edges
// only.
void WeaverObjectAccessor::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue)
{
    RunHostEntry("Weaver settings write", [&] {
        // During undo and redo the records put complete tables back themselves; writing through
        // here as well would change them again.
        if (theHold.RestoreOrRedoing())
            return;
        WeaverObject& weaver = wvs::OwnerOf(owner);
        const bool face = id == WeaverObject::Parameter_SelectedFacePatternRotation || id == WeaverObject::Parameter_SelectedFacePatterns;
        const bool edge = id == WeaverObject::Parameter_SelectedEdgesDivisionMethod || id == WeaverObject::Parameter_SelectedEdgesDivisionLength ||
                          id == WeaverObject::Parameter_SelectedEdgesDivisionCount;
        TAVRIN_CHECK_LOGIC(face || edge);
        // Declared before the records so that they are created inside an open hold. It is
        // destroyed at the end of the lambda, after the redo value has been filled in, and accepts
        // the hold then.
        wvs::EditHold hold;
        WeaverObject::Operator& op = weaver.weaver_;
        if (face) {
            // Taken before the loop changes anything, so undo gets the table as it was. The record
            // can be null, hence the test before the redo value is stored.
            wvs::FaceRecord* record = wvs::FaceRecord::Create(weaver, &WeaverObject::SetPerFacePatternRotationOverrides,
                                                              weaver.GetPerFaceTable());
            // Away from the face level this list is {-1}, so the same loop edits the defaults.
            for (const int32_t f : weaver.GetSelectedFaces()) {
                WeaverObject::Operator::PerFaceData* data = op.GetPerFaceData(f, true);
                if (id == WeaverObject::Parameter_SelectedFacePatternRotation) {
                    data->boundaryRotation = v.i;
                    // A rotation invalidates the traced paths, whereas a changed pattern list
                    // invalidates the pattern instances. Each branch clears just the cache it
                    // affects.
                    op.ClearTracingPaths();
                } else {
                    if (tabIndex < 0)
                        continue;
                    // Grows the list to reach the written position and fills the gap with pattern
                    // 0: writing position 2 of a list with one entry makes it three long, with 0
                    // at position 1.
                    if (static_cast<size_t>(tabIndex) >= data->patternIndices.size())
                        data->patternIndices.resize(static_cast<size_t>(tabIndex) + 1, 0);
                    data->patternIndices[static_cast<size_t>(tabIndex)] = v.i;
                    op.ClearPatternInstances();
                }
                weaver.InvalidateGuides();
            }
            // Refreshed after the loop, so that the list boxes show the finished edit and aren't
            // refilled for each face.
            if (id == WeaverObject::Parameter_SelectedFacePatterns)
                weaver.RefreshPatternLists();
            if (record)
                record->redoValue = weaver.GetPerFaceTable();
            return;
        }
        wvs::EdgeRecord* record =
            wvs::EdgeRecord::Create(weaver, &WeaverObject::SetPerEdgePatternRotationOverrides, weaver.GetPerEdgeTable());
        // Works like the face loop: away from the edge level the list is {-1}, which EdgeKeyOf
        // turns into the key of the defaults.
        for (const int32_t e : weaver.GetSelectedEdges()) {
            const WeaverObject::Operator::EdgeKey key = wvs::EdgeKeyOf(weaver, e);
            if (id == WeaverObject::Parameter_SelectedEdgesDivisionMethod && v.i == 0 && key.first == -1)
                continue;  // the defaults cannot inherit
            WeaverObject::Operator::PerEdgeData* data = op.GetPerEdgeData(key);
            if (id == WeaverObject::Parameter_SelectedEdgesDivisionMethod)
                data->divisionMethod = v.i;
            else if (id == WeaverObject::Parameter_SelectedEdgesDivisionLength)
                data->divisionLength = v.f;
            else
                data->divisionCount = v.i;
        }
        // Cleared once after the loop, since method, length and count all affect how the patterns
        // divide an edge.
        op.ClearPatternInstances();
        op.ClearPerEdgePatternCounts();
        weaver.InvalidateGuides();
        if (record)
            record->redoValue = weaver.GetPerEdgeTable();
    });
}

// Carries deletions from the block's pattern table over to the selected faces. Other table changes
// are ignored here, because new entries reach the faces as values through Set.
void WeaverObjectAccessor::TabChanged(tab_changes changeCode, Tab<PB2Value>*, ReferenceMaker* owner, ParamID id,
                                      int tabIndex, int count)
{
    RunHostEntry("Weaver settings table", [&] {
        if (!owner)
            return;
        WeaverObject& weaver = wvs::OwnerOf(owner);
        TAVRIN_CHECK_LOGIC(id == WeaverObject::Parameter_SelectedFacePatterns);
        if (changeCode != tab_delete && changeCode != tab_ref_deleted)
            return;
        WeaverObject::Operator& op = weaver.weaver_;
        for (const int32_t f : weaver.GetSelectedFaces()) {
            // Passing false allows a null result: a face without its own entry has no list to
            // shorten and is skipped.
            WeaverObject::Operator::PerFaceData* data = op.GetPerFaceData(f, false);
            if (!data)
                continue;
            TAVRIN_CHECK_ARGUMENT(count == 1 || count == -1);
            // The selected faces can have lists of different lengths, so a position that exists in
            // one may lie past the end of another.
            if (tabIndex < 0 || static_cast<size_t>(tabIndex) >= data->patternIndices.size())
                continue;
            // Later entries move up by one: deleting position 1 of {4, 7, 9} leaves {4, 9}.
            data->patternIndices.erase(data->patternIndices.begin() + tabIndex);
            op.ClearPatternInstances();
            weaver.InvalidateGuides();
            weaver.RefreshPatternLists();
        }
    });
}

// Fills one list box with all names and another with the names the block's table refers to.
// Without a window it uses the one of the given map, and does nothing if the rollout isn't open. A
// names list id of -1 leaves the first list untouched.
void FillIndexListBoxes(HWND window, IParamBlock2* block, MapID mapId, ParamID paramId, int namesListId,
                        int indicesListId, const std::vector<std::string>& names)
{
    if (!block)
        return;
    if (!window) {
        IParamMap2* map = block->GetMap(mapId);
        window = map ? map->GetHWnd() : nullptr;
    }
    if (!window)
        return;
    if (namesListId != -1) {
        SendDlgItemMessageW(window, namesListId, LB_RESETCONTENT, 0, 0);
        for (const std::string& name : names) {
            // The message is sent synchronously and the list box keeps its own copy of the text,
            // so a local string is enough.
            const std::wstring text = Tavrin::Utf8ToUtf16(name);
            SendDlgItemMessageW(window, namesListId, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
    }
    SendDlgItemMessageW(window, indicesListId, LB_RESETCONTENT, 0, 0);
    for (int i = 0; i < block->Count(paramId); ++i) {
        const int index = block->GetInt(paramId, 0, i);
        // The table can hold an index with no matching name, for instance after the set of
        // patterns has shrunk; such an entry gets no row.
        if (index < 0 || static_cast<size_t>(index) >= names.size())
            continue;
        const std::wstring text = Tavrin::Utf8ToUtf16(names[static_cast<size_t>(index)]);
        SendDlgItemMessageW(window, indicesListId, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
}

// The row number is stored as the pattern index, which works because the names list is filled in
// pattern order and must stay unsorted.
void AddSelectedListIndicesToParamBlock(HWND window, IParamBlock2* block, int listId, ParamID paramId)
{
    if (!block)
        return;
    const LRESULT row = SendDlgItemMessageW(window, listId, LB_GETCURSEL, 0, 0);
    // LB_GETCURSEL returns LB_ERR, which is -1, when no row is selected; that must not end up in
    // the table as an index.
    if (row == LB_ERR || row < 0) {
        TAVRIN_LOG_INFO("Please select a clump pattern first");
        return;
    }
    const int count = block->Count(paramId);
    // A pattern already in the table isn't added again.
    for (int i = 0; i < count; ++i)
        if (block->GetInt(paramId, 0, i) == static_cast<int>(row))
            return;
    // The table must grow before the value is written: with two entries the count becomes 3 and
    // the new value goes to position 2, the old count.
    block->SetCount(paramId, count + 1);
    block->SetValue(paramId, 0, static_cast<int>(row), count);
}

// Deletes a single entry, at the table position given by the selected row. The block reports the
// deletion to the accessor, whose TabChanged shortens the lists of the selected faces.
void RemoveSelectedListIndexFromParamBlock(HWND window, IParamBlock2* block, int listId, ParamID paramId)
{
    if (!block)
        return;
    const LRESULT row = SendDlgItemMessageW(window, listId, LB_GETCURSEL, 0, 0);
    if (row == LB_ERR || row < 0)
        return;
    block->Delete(paramId, static_cast<int>(row), 1);
}

// Makes saved arrays consistent before they are used to slice and index. Parallel arrays are cut
// to their shortest length, face records with unusable offsets are dropped, and the pattern lists
// are packed again without gaps. The arrays are replaced by the rebuilt ones in either case; the
// flag only decides about the warning.
void CheckPerElementArrays(PerElementArrays& a)
{
    bool dropped = false;
    // Face entries: one record per face index, rotation and offset.
    const size_t faceRecords = std::min({a.faces.size(), a.rotations.size(), a.offsets.size()});
    dropped |= faceRecords != a.faces.size() || faceRecords != a.rotations.size() || faceRecords != a.offsets.size();
    const int32_t indexCount = static_cast<int32_t>(a.indices.size());
    std::vector<size_t> kept;
    // Offsets must start at zero or above, never fall and stay within the index array. Starting at
    // 0 also rejects negative ones. With five indices, offsets {0, 3, 2} keep the first two
    // records and drop the third, as 2 is less than 3.
    int32_t last = 0;
    for (size_t k = 0; k < faceRecords; ++k) {
        if (a.offsets[k] < last || a.offsets[k] > indexCount) {
            dropped = true;
            continue;
        }
        last = a.offsets[k];
        kept.push_back(k);
    }
    PerElementArrays out;
    for (size_t n = 0; n < kept.size(); ++n) {
        const size_t k = kept[n];
        // A list ends where the next kept record begins, or at the end of the indices for the last
        // one. With offsets {0, 3} and five indices, the lists hold three and two entries. Equal
        // offsets give an empty list. As kept offsets never fall, the range can't be reversed.
        const int32_t end = n + 1 < kept.size() ? a.offsets[kept[n + 1]] : indexCount;
        out.faces.push_back(a.faces[k]);
        out.rotations.push_back(a.rotations[k]);
        // The offset is taken from the output, not copied: if the first kept record began at 2, it
        // now begins at 0 and the two indices before it are gone.
        out.offsets.push_back(static_cast<int32_t>(out.indices.size()));
        out.indices.insert(out.indices.end(), a.indices.begin() + a.offsets[k], a.indices.begin() + end);
    }
    // Edge entries: a vertex pair, a method, a length and a count each.
    dropped |= a.vertexPairs.size() % 2 != 0;
    // Two vertex indices make one edge, so five vertex indices allow two records, even if three
    // methods were saved. An odd index at the end is lost.
    const size_t edgeRecords = std::min({a.vertexPairs.size() / 2, a.methods.size(), a.lengths.size(), a.counts.size()});
    dropped |= edgeRecords != a.methods.size() || edgeRecords != a.lengths.size() || edgeRecords != a.counts.size() ||
               edgeRecords != a.vertexPairs.size() / 2;
    out.vertexPairs.assign(a.vertexPairs.begin(), a.vertexPairs.begin() + static_cast<std::ptrdiff_t>(2 * edgeRecords));
    out.methods.assign(a.methods.begin(), a.methods.begin() + static_cast<std::ptrdiff_t>(edgeRecords));
    out.lengths.assign(a.lengths.begin(), a.lengths.begin() + static_cast<std::ptrdiff_t>(edgeRecords));
    out.counts.assign(a.counts.begin(), a.counts.begin() + static_cast<std::ptrdiff_t>(edgeRecords));
    if (dropped)
        TAVRIN_LOG_WARNING("Weaver: saved per-face or per-edge settings were inconsistent; the invalid entries were dropped");
    a = std::move(out);
}

// ---- the object's side ----

WeaverObject::PerFaceTable WeaverObject::GetPerFaceTable() const
{
    // The defaults are added under -1, so that one table holds the complete state for undo and a
    // single comparison covers it. SetPerFacePatternRotationOverrides takes them out again.
    PerFaceTable table = weaver_.GetPerFaceDataMap();
    table[-1] = *weaver_.FindPerFaceData(-1);
    return table;
}

WeaverObject::PerEdgeTable WeaverObject::GetPerEdgeTable() const
{
    // The edge table is built in the same way, with the defaults under {-1, -1}.
    PerEdgeTable table(weaver_.GetPerEdgeDataMap().begin(), weaver_.GetPerEdgeDataMap().end());
    table[{-1, -1}] = *weaver_.FindPerEdgeData({-1, -1});
    return table;
}

// Replaces the whole face table, and is the setter that undo and redo records call. The entry for
// -1 is split off because the operator takes the defaults separately; if the table lacks it,
// freshly constructed defaults are used.
void WeaverObject::SetPerFacePatternRotationOverrides(const PerFaceTable& table)
{
    RunHostEntry("Weaver face settings", [&] {
        std::unordered_map<int32_t, Operator::PerFaceData> entries(table.begin(), table.end());
        Operator::PerFaceData defaults;
        if (const auto found = entries.find(-1); found != entries.end()) {
            defaults = found->second;
            entries.erase(found);
        }
        weaver_.ReplacePerFaceData(entries, defaults);
        weaver_.ClearPatternInstances();
        InvalidateGuides();
        // The listed faces' lists may have changed length (undo, a removed pattern node).
        SetSelectedFacePatternCount();
        RefreshPatternLists();
    });
}

void WeaverObject::SetPerEdgePatternRotationOverrides(const PerEdgeTable& table)
{
    RunHostEntry("Weaver edge settings", [&] {
        std::unordered_map<Operator::EdgeKey, Operator::PerEdgeData, Geometry::PairHash> entries(table.begin(), table.end());
        // Used when the table has no {-1, -1} entry: automatic division, with a length of 10 and a
        // count of 1.
        Operator::PerEdgeData defaults{Operator::DivisionMethod_Automatic, 10.0f, 1};
        if (const auto found = entries.find({-1, -1}); found != entries.end()) {
            defaults = found->second;
            entries.erase(found);
        }
        weaver_.ReplacePerEdgeData(entries, defaults);
        // A restored table can differ for any edge, so both the instances and the counts per edge
        // have to be worked out again.
        weaver_.ClearPatternInstances();
        weaver_.ClearPerEdgePatternCounts();
        InvalidateGuides();
    });
}

// Brings the saved arrays from the block into the operator's tables. The steps depend on their
// order: read, check, hand over to the operator's parameters, rebuild the tables from them, then
// clear what was derived from the old tables.
void WeaverObject::LoadPerElementTables()
{
    IParamBlock2* block = parameterBlock;
    if (!block)
        return;
    PerElementArrays a;
    GetIntTab(block, Parameter_PerFaceDataFaceIndices, a.faces);
    GetIntTab(block, Parameter_PerFaceDataBoundaryRotations, a.rotations);
    GetIntTab(block, Parameter_PerFaceDataPatternIndicesOffsets, a.offsets);
    GetIntTab(block, Parameter_PerFaceDataPatternIndices, a.indices);
    GetIntTab(block, Parameter_PerEdgeDataVertexIndices, a.vertexPairs);
    GetIntTab(block, Parameter_PerEdgeDataDivisionMethods, a.methods);
    GetFloatTab(block, Parameter_PerEdgeDataDivisionLengths, a.lengths);
    GetIntTab(block, Parameter_PerEdgeDataDivisionCounts, a.counts);
    // Nothing saved yet: the operator keeps what it has.
    if (a.faces.empty() && a.vertexPairs.empty() && a.methods.empty() && a.offsets.empty())
        return;
    // Must come before the arrays are handed over, since the offsets cut the index array into
    // lists and a bad one would reach outside it.
    CheckPerElementArrays(a);
    using Index = Operator::Parameter;
    weaver_.SetValue(Index::PerFaceDataFaceIndices, Span<const int32_t>(a.faces));
    weaver_.SetValue(Index::PerFaceDataBoundaryRotations, Span<const int32_t>(a.rotations));
    weaver_.SetValue(Index::PerFaceDataPatternIndicesOffsets, Span<const int32_t>(a.offsets));
    weaver_.SetValue(Index::PerFaceDataPatternIndices, Span<const int32_t>(a.indices));
    weaver_.SetValue(Index::PerEdgeDataVertexIndices, Span<const int32_t>(a.vertexPairs));
    weaver_.SetValue(Index::PerEdgeDataDivisionMethods, Span<const int32_t>(a.methods));
    weaver_.SetValue(Index::PerEdgeDataDivisionLengths, Span<const float>(a.lengths));
    weaver_.SetValue(Index::PerEdgeDataDivisionCounts, Span<const int32_t>(a.counts));
    weaver_.GetPerFaceDataFromParameters();
    weaver_.ClearPatternInstances();
    weaver_.ClearPerEdgePatternCounts();
    InvalidateGuides();
}

// The opposite of LoadPerElementTables: the operator flattens its tables into its array
// parameters, and these are copied to the block one by one. Without a block there is nowhere to
// write, and nothing changes.
void WeaverObject::WritePerElementTables()
{
    if (!parameterBlock)
        return;
    weaver_.SetDataToParameters();
    // The flag marks the block changes made here as the weaver's own, and is lowered again once
    // the copying is done.
    isWritingTables_ = true;
    // Writing the tables for a save isn't a user's edit, so it must not leave undo entries. Each
    // Suspend needs its Resume, or undo recording would stay off.
    theHold.Suspend();
    RunHostEntry("Weaver tables", [&] {
        // Relies on these parameter ids being consecutive, from the face indices to the division
        // counts. An id inserted between them would be copied too, as an integer array unless it
        // is the lengths' id.
        for (ParamID id = Parameter_PerFaceDataFaceIndices; id <= Parameter_PerEdgeDataDivisionCounts; ++id) {
            const Core::ParameterType type =
                id == Parameter_PerEdgeDataDivisionLengths ? Core::ParameterType::FloatArray : Core::ParameterType::IntArray;
            // The map leads from name to id, so the name for an id is found by searching. An id
            // without a name is skipped.
            const auto& names = GetParameterNameMap();
            for (const auto& [name, blockId] : names)
                if (blockId == id)
                    Core::ParameterContainer::CopyParameter(weaver_, *this, name.c_str(), type);
        }
    });
    theHold.Resume();
    isWritingTables_ = false;
    // The operator's arrays were only the carrier.
    weaver_.GetPerFaceDataFromParameters();
}

// Static because the host calls it as a plain callback. The untyped argument must be the weaver
// itself, as the cast can't verify that.
void WeaverObject::NotifyPreSave(void* param, NotifyInfo*)
{
    auto* modifier = static_cast<WeaverObject*>(param);
    if (!TAVRIN_CHECK(modifier != nullptr))
        return;
    RunHostEntry("Weaver pre-save", [&] {
        modifier->WritePerElementTables();
        TAVRIN_LOG_VERBOSE("EdgeData: {}, FaceData: {}", modifier->parameterBlock->Count(Parameter_PerEdgeDataVertexIndices),
                           modifier->parameterBlock->Count(Parameter_PerFaceDataFaceIndices));
    });
}

// Brings the block's tables up to date before they are read. The flag holds this back until the
// parameters have been copied, since before that the operator's tables don't yet reflect the
// block.
void WeaverObject::OnBeforeGroomRead()
{
    RunHostEntry("Weaver groom read", [&] {
        if (areAllParametersCopied_)
            WritePerElementTables();
    });
}

// The groom may have written new arrays to the block, so the operator's tables are rebuilt from
// them, under the same condition as before a read.
void WeaverObject::OnAfterGroomWrite()
{
    RunHostEntry("Weaver groom write", [&] {
        if (areAllParametersCopied_)
            LoadPerElementTables();
    });
}

// Compares the current pattern nodes with those of the last call and renumbers the faces' pattern
// indices when nodes were removed or reordered. The tables store positions, not nodes, so without
// this a face would silently switch to another pattern.
void WeaverObject::FollowPatternNodes()
{
    const std::vector<INode*> now = PatternNodes(0);
    // Undo and redo put the tables back themselves.
    if (!patternNodesKnown_ || !areAllParametersCopied_ || theHold.RestoreOrRedoing()) {
        // The list is remembered even when nothing is renumbered, so that the next call compares
        // against the present state.
        patternNodes_ = now;
        patternNodesKnown_ = true;
        return;
    }
    // Maps each old position to its new one, with -1 for a removed node. Going from nodes A, B, C
    // to A, C gives {0, -1, 1}, so a face with patterns {1, 2} ends up with {1}: B is dropped and
    // C moves up.
    std::vector<int32_t> moved(patternNodes_.size(), -1);
    bool changed = patternNodes_.size() != now.size();
    for (size_t i = 0; i < patternNodes_.size(); ++i) {
        const auto found = std::find(now.begin(), now.end(), patternNodes_[i]);
        moved[i] = found == now.end() ? -1 : static_cast<int32_t>(found - now.begin());
        changed |= moved[i] != static_cast<int32_t>(i);
    }
    patternNodes_ = now;
    if (!changed)
        return;
    // Each face keeps the patterns it had: indices follow their nodes, a removed node's go.
    const PerFaceTable before = GetPerFaceTable();
    PerFaceTable after = before;
    for (auto& [face, data] : after) {
        std::vector<int32_t> kept;
        for (const int32_t index : data.patternIndices) {
            // An index outside the old list belonged to no known node, so there is nothing to
            // follow and it stays as it is.
            if (index < 0 || static_cast<size_t>(index) >= moved.size())
                kept.push_back(index);
            else if (moved[static_cast<size_t>(index)] >= 0)
                kept.push_back(moved[static_cast<size_t>(index)]);
        }
        data.patternIndices = std::move(kept);
    }
    // Appending a node changes the list's size but moves no index; the tables then stay equal and
    // no undo record is made.
    if (after == before)
        return;
    RestoreTemplate<WeaverObject, PerFaceTable>::Create(*this, &WeaverObject::SetPerFacePatternRotationOverrides, before,
                                                        after);
    SetPerFacePatternRotationOverrides(after);
}

// Gathers the pattern names at time 0 and refills both face list boxes. A null window means the
// one of the open face rollout, if there is one.
void WeaverObject::RefreshPatternLists(HWND window)
{
    RunHostEntry("Weaver pattern lists", [&] {
        std::vector<std::string> names;
        CollectPatterns(0, &names);
        FillIndexListBoxes(window, parameterBlock, Map_FaceSettings, Parameter_SelectedFacePatterns, 1535, 1533, names);
    });
}

// Method 2 uses the count and method 3 the length, so just the matching field is enabled; methods
// 0 and 1 disable both. The method is the one shown for the current selection, so this has to run
// again when selection or level changes. A value outside 0 to 3 leaves the fields as they are.
void WeaverObject::UpdateEdgeSettingsEnabling()
{
    IParamMap2* map = parameterBlock ? parameterBlock->GetMap(Map_EdgeSettings) : nullptr;
    if (!map)
        return;
    const int method = parameterBlock->GetInt(Parameter_SelectedEdgesDivisionMethod, 0);
    if (method < 0 || method > 3)
        return;
    map->Enable(Parameter_SelectedEdgesDivisionCount, method == 2);
    map->Enable(Parameter_SelectedEdgesDivisionLength, method == 3);
}

void WeaverObject::SetSelectedFacePatternCount()
{
    if (!parameterBlock)
        return;
    // Away from the face level the list holds -1, so the length of the defaults' pattern list is
    // used. With no face selected the count stays 0 and the table becomes empty.
    const std::vector<int32_t> faces = GetSelectedFaces();
    int count = 0;
    for (const int32_t f : faces) {
        const Operator::PerFaceData* data = weaver_.FindPerFaceData(f);
        count = data ? static_cast<int>(data->patternIndices.size()) : 0;
    }
    // The table only mirrors the operator's data for display, so resizing it must not become a
    // step the user can undo.
    theHold.Suspend();
    parameterBlock->SetCount(Parameter_SelectedFacePatterns, count);
    theHold.Resume();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

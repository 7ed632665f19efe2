#pragma once
// The weaver's per-face and per-edge settings as the host edits them: the accessor of the
// "selected..." parameters, the "Face Settings" procedure and the list-box helpers of index
// tables it shares with other dialogs.

#include "platform/max/pblock/paramtypes.h"
#include "platform/max/pblock/validator.h"
#include "platform/win32/windef.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

#include <string>
#include <vector>

class IParamBlock2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class WeaverObjectAccessor : public PBAccessor {
public:
    void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t, Interval& valid) override;
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
    void TabChanged(tab_changes changeCode, Tab<PB2Value>* tab, ReferenceMaker* owner, ParamID id, int tabIndex,
                    int count) override;
};

WeaverObjectAccessor& WeaverAccessor();
KavrObjBaseDlgProc& WeaverFacesDlgProc();

// Fills list namesListId (unless -1) with the names and list indicesListId with the name of each
// entry of the index table paramId; entries outside the names are skipped. Without a window, that
// of parameter map mapId.
void FillIndexListBoxes(HWND window, IParamBlock2* block, MapID mapId, ParamID paramId, int namesListId,
                        int indicesListId, const std::vector<std::string>& names);
// Appends the selected row of the list to the table unless the table holds it already.
void AddSelectedListIndicesToParamBlock(HWND window, IParamBlock2* block, int listId, ParamID paramId);
// Deletes the table entry of the list's selected row.
void RemoveSelectedListIndexFromParamBlock(HWND window, IParamBlock2* block, int listId, ParamID paramId);

// Saved per-element arrays, checked before they reach the operator: entries whose pattern-list
// offsets run backwards or past the list, an odd vertex-pair array and unequal lengths are
// dropped with a Warning.
struct PerElementArrays {
    std::vector<int32_t> faces, rotations, offsets, indices, vertexPairs, methods, counts;
    std::vector<float> lengths;
};
void CheckPerElementArrays(PerElementArrays& arrays);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

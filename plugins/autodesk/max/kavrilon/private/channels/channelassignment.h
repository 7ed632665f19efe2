#pragma once
// Assigning a strand channel to a parameter: the channel button beside the parameter, the modal
// "Assign Guide Channel" dialog listing the channels that reached the modifier, and the two ways
// of creating a new channel and starting to paint it (a new Edit Guides modifier for a per-guide
// channel, a new Vertex Paint modifier for a vertex-colour channel). The parameter stores the
// channel packed into one int: index + 1 in byte 0 (per strand), 1 (per vertex) or 2 (mesh map).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/max/pblock/paramtypes.h"
#include "platform/max/values/interval.h"
#include "platform/win32/windef.h"

class IDerivedObject;
class INode;
class IParamBlock2;
class KavrChanUser;
class Modifier;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

enum : int {
    IDD_ASSIGN_CHANNEL = 159,
    IDC_CHANNEL_LIST = 1224,
    IDC_PAINT_VERTICES = 1513,
    IDC_PAINT_GUIDES = 1204,
    IDC_CHANNEL_HELP = 1153,
    IDC_UNASSIGN = 3,
};

// Kinds: 0 per strand, 1 per vertex, 2 mesh map channel; -1 none. Bits of a kind mask.
enum : int { ChannelKindMaskPerStrand = 0x1, ChannelKindMaskPerVertex = 0x10, ChannelKindMaskMesh = 0x100 };

struct ChannelChoice {
    int kind = -1;
    int index = 0;
};

// 0 for no channel, a kind outside 0-2 or an index that does not fit a byte after the + 1.
int32_t PackChannel(const ChannelChoice& choice);
// Kind -1, index 0 for 0.
ChannelChoice UnpackChannel(int32_t packed);
// The combo-box item data of a listed channel and back: index, 100 + index or 200 + index by kind,
// and a long form for per-strand and per-vertex indices of 100 and more.
LONG_PTR ChannelItemData(const ChannelChoice& choice);
ChannelChoice ChannelFromItemData(LONG_PTR data);

void RefreshChanList(HWND dialog, KavrChanUser* chanUser, int kind, int index, int kindMask);
void SetupChanButton(HWND dialog, int controlId, IParamBlock2* pblock, ParamID paramId, bool disabled);
void OnChanButton(HWND dialog, int controlId, IParamBlock2* pblock, ParamID paramId, int kindMask, MapID mapId);

bool CanAddAndAssignGuideChannel(Modifier* self, bool report, INode*& node, int& hairFromGuidesIndex, int& selfIndex,
                                 IDerivedObject*& derived);
bool AddAndAssignGuideChannel(Modifier* self);
bool CanAddAndAssignVertexColors(Modifier* self, bool report, INode*& node, int& mapChannelCount,
                                 IDerivedObject*& derived);
bool AddAndAssignVertexColors(Modifier* self);

// The string parameter when it is not empty, else the int group as text ("" for 0).
std::string GetStrandGroupPattern(IParamBlock2* pblock, TimeValue t, ParamID intParam, ParamID stringParam,
                                  Interval& valid);

// What the dialog and the add-and-assign operations share while a channel button is handled.
struct ChannelAssignmentState {
    ChannelChoice current;
    int kindMask = 0;
    std::wstring parameterName;
};
ChannelAssignmentState& GetChannelAssignmentState();

// The plug-in's help pages: the topics opened, in order (this host shows no help viewer).
void OpenHelpPage(const std::string& topic);
const std::vector<std::string>& GetOpenedHelpPages();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

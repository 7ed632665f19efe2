/*
 * Lets a user tie a modifier parameter to a hair channel: per strand, per vertex or on the
 * distribution mesh. A channel button opens a modal dialog, and the choice travels through one
 * shared state: the button handler fills it from the parameter, the dialog changes it, and the
 * handler packs it back into the parameter inside one undo step. Two dialog buttons instead add a
 * paint modifier to the node and pick the channel it paints. Helpers convert a choice to and from
 * the packed integer and the list's item data, and read the strand group pattern.
 */
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"

#include <algorithm>
#include <cstdio>

#include "hair/hostservices.h"
#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/colormanager.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/modalparammap.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/hoststandins.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/controls.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

constexpr ULONG I_KAVRILON_HAIR = 0x11147;
constexpr Class_ID kHairFromGuidesClassId(0x5191AADE, 0x4AE372E8);
constexpr Class_ID kEditGuidesClassId(0x67530274, 0x622AA5B5);

void LogError(const char* text) { TAVRIN_LOG_ERROR("{}", text); }

Hair* EvaluatedHair(INode* node)
{
    // Evaluates the node at the current time, or at 0 without a core interface. The result is null
    // when no object comes out or the object does not answer to the hair id, so callers have to
    // test it.
    Interface* core = GetCOREInterface();
    const ObjectState state = node->EvalWorldState(core ? core->GetTime() : 0);
    return state.obj ? static_cast<Hair*>(state.obj->GetInterface(I_KAVRILON_HAIR)) : nullptr;
}

void AddListItem(HWND list, const wchar_t* format, int index, const wchar_t* name, LONG_PTR data)
{
    wchar_t text[64];
    // Passing the buffer's size keeps a long channel name from being written past its 64
    // characters.
    std::swprintf(text, std::size(text), format, index, name);
    const LRESULT item = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    // The data is attached at the index the list reported, which stays right even if the entry was
    // not placed at the end.
    SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(item), data);
}

void RunScript(const wchar_t* script)
{
    // The copy provides a writable buffer, which a string literal is not.
    std::wstring text = script;
    MAXScriptExecute(GetCOREInterface(), text.data());
}

void SetButtonPressed(HWND dialog, int controlId, bool pressed)
{
    // A control that does not exist gives null and is skipped. A button obtained here has to be
    // given back with ReleaseICustButton.
    if (ICustButton* button = GetICustButton(GetDlgItem(dialog, controlId))) {
        button->SetCheck(pressed ? TRUE : FALSE);
        ReleaseICustButton(button);
    }
}

void SetupCustomButton(HWND dialog, int controlId, const char* tooltip, bool enabled)
{
    if (ICustButton* button = GetICustButton(GetDlgItem(dialog, controlId))) {
        button->SetTooltip(TRUE, tooltip);
        button->Enable(enabled ? TRUE : FALSE);
        ReleaseICustButton(button);
    }
}

// Procedure of the channel dialog. It has no fields: the choice it starts from and the one it
// leaves behind are both in the shared state, so one instance can serve any modifier.
class AssignChannelDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        ChannelAssignmentState& state = GetChannelAssignmentState();
        // Without a map or block there is no owner, and self stays null, which disables both paint
        // buttons.
        auto* owner = map && map->GetParamBlock() ? map->GetParamBlock()->GetOwner() : nullptr;
        auto* self = dynamic_cast<Modifier*>(owner);
        switch (message) {
        case WM_INITDIALOG: {
            PositionDialog(dialog);
            int kind = state.current.kind;
            // Kind -1 means no channel is assigned: there is nothing to unassign, and the list is
            // preselected as if for the per-strand kind.
            if (kind == -1) {
                EnableWindow(GetDlgItem(dialog, IDC_UNASSIGN), FALSE);
                kind = 0;
            }
            RefreshChanList(dialog, dynamic_cast<KavrChanUserMod*>(owner), kind, state.current.index, state.kindMask);
            if (ICustButton* help = GetICustButton(GetDlgItem(dialog, IDC_CHANNEL_HELP))) {
                help->SetImage(GetButtonImageList(GetButtonImageLists(), 13), 0, 0, 0, 0, 32, 16);
                help->SetTooltip(TRUE, "Click for help");
                ReleaseICustButton(help);
            }
            INode* node = nullptr;
            IDerivedObject* derived = nullptr;
            int mapChannels = 0, hairFromGuides = -1, selfIndex = -1;
            // Passing false keeps these two probes silent, since they only decide whether a button
            // is enabled. What they find is looked up again when the button is pressed.
            SetupCustomButton(dialog, IDC_PAINT_VERTICES, GetString(676),
                              self && CanAddAndAssignVertexColors(self, false, node, mapChannels, derived));
            SetupCustomButton(dialog, IDC_PAINT_GUIDES, GetString(677),
                              self && CanAddAndAssignGuideChannel(self, false, node, hairFromGuides, selfIndex, derived));
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
            case IDOK:
                if (HWND list = GetDlgItem(dialog, IDC_CHANNEL_LIST)) {
                    // The choice comes from the entry's item data, so its text and position do not
                    // matter. With nothing selected, as in an empty list, the current choice
                    // stays.
                    const LRESULT item = SendMessageW(list, CB_GETCURSEL, 0, 0);
                    if (item != CB_ERR)
                        state.current = ChannelFromItemData(SendMessageW(list, CB_GETITEMDATA, item, 0));
                }
                RememberDialogPosition(dialog);
                return TRUE;
            case IDCANCEL:
                RememberDialogPosition(dialog);
                return TRUE;
            case IDC_UNASSIGN:
                // Ending with IDOK makes the cleared choice count as accepted, so that
                // OnChanButton writes it to the parameter instead of discarding it.
                state.current = ChannelChoice{};
                RememberDialogPosition(dialog);
                EndDialog(dialog, IDOK);
                return TRUE;
            case IDC_CHANNEL_HELP:
                OpenHelpPage("Guide_Channels");
                return TRUE;
            case IDC_PAINT_GUIDES:
                // On success the call has put the new channel into state.current. On failure that
                // still holds the earlier choice, so closing with IDOK stores the same channel
                // again. The vertex command below works the same way.
                if (self)
                    AddAndAssignGuideChannel(self);
                EndDialog(dialog, IDOK);
                return TRUE;
            case IDC_PAINT_VERTICES:
                if (self)
                    AddAndAssignVertexColors(self);
                EndDialog(dialog, IDOK);
                return TRUE;
            default:
                return FALSE;
            }
        default:
            return FALSE;
        }
    }
};

ParamMap2UserDlgProc* AssignChannelProc()
{
    // Created once and kept, so the pointer handed to each modal map stays valid.
    static AssignChannelDlgProc* proc = new AssignChannelDlgProc();
    return proc;
}

}  // namespace

int32_t PackChannel(const ChannelChoice& choice)
{
    return Tavrin::Kavrilon::PackChannelChoice(choice.kind, choice.index);
}

ChannelChoice UnpackChannel(int32_t packed)
{
    const int32_t kind = Tavrin::Kavrilon::GetStrandChannelTypeFromPacked(packed);
    // A kind outside 0 to 2 becomes a default ChannelChoice, the same value that Unassign stores.
    if (kind < 0 || kind > 2)
        return {};
    return {kind, Tavrin::Kavrilon::GetStrandChannelIndexFromPacked(packed)};
}

namespace {
// Above every short form: kind in bits 16-23, index in bits 0-15.
constexpr LONG_PTR kLongItemData = 0x1000000;
}  // namespace

// Encodes a choice for the list. Vertex 5 becomes 105 and mesh 5 becomes 205, while vertex 120
// takes the long form 0x1010078. Mesh indices may pass 100 in the short form because no other kind
// lies above 200. ChannelFromItemData is the inverse and has to change together with this.
LONG_PTR ChannelItemData(const ChannelChoice& choice)
{
    // The short form reads back only below 100 per strand or per vertex; 100 + index and 200 + index
    // would name a channel of another kind.
    if (choice.kind == 2 || choice.index < 100)
        return choice.kind * 100 + choice.index;
    return kLongItemData | (static_cast<LONG_PTR>(choice.kind) << 16) | choice.index;
}

ChannelChoice ChannelFromItemData(LONG_PTR data)
{
    // Tested from the largest form down, since a long value would also pass the test for 200.
    // 0x1010078 gives kind 0x101 & 0xFF = 1 and index 0x78 = 120; 350 is mesh 150, 105 is vertex 5
    // and 42 is strand 42.
    if (data >= kLongItemData)
        return {static_cast<int>((data >> 16) & 0xFF), static_cast<int>(data & 0xFFFF)};
    if (data >= 200)
        return {2, static_cast<int>(data - 200)};
    if (data < 100)
        return {0, static_cast<int>(data)};
    return {1, static_cast<int>(data - 100)};
}

// Rebuilds the list from the channels the modifier reports for each kind the mask lets through,
// then selects the given choice, or the first entry if that choice is not listed.
void RefreshChanList(HWND dialog, KavrChanUser* chanUser, int kind, int index, int kindMask)
{
    HWND list = GetDlgItem(dialog, IDC_CHANNEL_LIST);
    if (!list)
        return;
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    TAVRIN_CHECK_LOGIC(chanUser != nullptr);
    struct Kind {
        int bit;
        const wchar_t* format;
    };
    static constexpr Kind kinds[] = {{ChannelKindMaskPerStrand, L"Root (%d): %ls"},
                                     {ChannelKindMaskPerVertex, L"Vert (%d): %ls"},
                                     {ChannelKindMaskMesh, L"Mesh (%d): %ls"}};
    int selected = 0;
    // Counts entries across the kinds, which equals the list position only while the list keeps
    // insertion order. With 3 per-strand and 2 per-vertex channels, vertex 1 is entry 4.
    int item = 0;
    for (int k = 0; k < 3; ++k) {
        if (!(kindMask & kinds[k].bit))
            continue;
        // Only indices whose packed form names a channel: 255 would store "none".
        const int count = std::min(chanUser->NumChans(k), 255);
        for (int i = 0; i < count; ++i, ++item) {
            const wchar_t* name = k == 0 && i == 0 ? L"Selection" : chanUser->GetChanName(k, i);
            AddListItem(list, kinds[k].format, i, name, ChannelItemData({k, i}));
            if (k == kind && i == index)
                selected = item;
        }
    }
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void SetupChanButton(HWND dialog, int controlId, IParamBlock2* pblock, ParamID paramId, bool disabled)
{
    if (!TAVRIN_CHECK(pblock != nullptr))
        return;
    ICustButton* button = GetICustButton(GetDlgItem(dialog, controlId));
    if (!button)
        return;
    // A packed value of 0 stands for no channel, so the test needs no unpacking. Images 1 and 3
    // show an assigned button enabled and disabled, 0 and 2 an unassigned one.
    const bool assigned = pblock->GetInt(paramId, 0) != 0;
    button->SetImage(GetButtonImageList(GetButtonImageLists(), 12), assigned ? 1 : 0, assigned ? 1 : 0,
                     assigned ? 3 : 2, assigned ? 3 : 2, 16, 16);
    button->SetTooltip(TRUE, "Assign channel");
    button->Enable(disabled ? FALSE : TRUE);
    button->SetType(CBT_CHECK);
    button->SetHighlightColor(GetColorManager()->GetColor(4));
    ReleaseICustButton(button);
}

// Runs one assignment from the button press to the redraw. The shared state has to be filled
// before the dialog opens, because the dialog reads the choice and the kind mask while it
// initialises.
void OnChanButton(HWND dialog, int controlId, IParamBlock2* pblock, ParamID paramId, int kindMask, MapID mapId)
{
    if (!TAVRIN_CHECK(pblock != nullptr))
        return;
    ChannelAssignmentState& state = GetChannelAssignmentState();
    state.current = UnpackChannel(pblock->GetInt(paramId, 0));
    state.kindMask = kindMask;
    SetButtonPressed(dialog, controlId, true);
    // The undo record opened here is closed on both outcomes: Accept after a choice, Cancel
    // otherwise. Leaving it open would disturb later undo steps.
    theHold.Begin();
    const ParamDef* def = pblock->GetDesc()->GetParamDefByID(paramId);
    // Prefers the localised name and falls back to the internal one. The paint commands name their
    // modifier after it, so a parameter called width gives "width paint".
    const std::string localName = !def ? std::string() : def->local_name ? GetString(def->local_name) : def->int_name.str();
    state.parameterName = Tavrin::Utf8ToUtf16(localName);
    Interface* core = GetCOREInterface();
    if (CreateModalParamMap2(mapId, pblock, 0, ResourceModuleHandle(), MAKEINTRESOURCEW(IDD_ASSIGN_CHANNEL),
                             core ? core->GetMAXHWnd() : nullptr, AssignChannelProc()) == TRUE) {
        // By now state.current holds what the dialog left: a list entry, a newly painted channel
        // or the empty choice. The button is set up again because its image depends on the stored
        // value.
        pblock->SetValue(paramId, 0, static_cast<int>(PackChannel(state.current)));
        SetupChanButton(dialog, controlId, pblock, paramId, false);
        theHold.Accept("Assign guide channel");
    } else {
        theHold.Cancel();
    }
    SetButtonPressed(dialog, controlId, false);
    // Reached after a cancel too, so the owner is notified and redrawn even when the parameter has
    // not changed.
    auto* p = dynamic_cast<KavrChanUserMod*>(pblock->GetOwner());
    if (!TAVRIN_CHECK(p != nullptr))
        return;
    p->OnChannelAssigned();
    p->RefreshViews(core ? core->GetTime() : 0);
}

// Tells whether guides can be painted and finds what the command needs. The node must evaluate to
// hair with guides, and its object reference must be a derived object that holds a Hair from
// Guides modifier. On success selfIndex may still be -1, when self is not in that object's list.
bool CanAddAndAssignGuideChannel(Modifier* self, bool report, INode*& node, int& hairFromGuidesIndex, int& selfIndex,
                                 IDerivedObject*& derived)
{
    hairFromGuidesIndex = -1;
    selfIndex = -1;
    derived = nullptr;
    node = GetNode(self);
    if (!node)
        return false;
    Hair* hair = EvaluatedHair(node);
    if (!hair)
        return false;
    if (!hair->GetGuides() && !hair->GetGuidesInterface()) {
        if (report)
            LogError("No guides were detected, cannot paint them");
        return false;
    }
    derived = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
    if (!derived)
        return false;
    // Runs to the end without a break: self has to be found as well, and with several Hair from
    // Guides modifiers the last index wins.
    for (int i = 0; i < derived->NumModifiers(); ++i) {
        Modifier* modifier = derived->GetModifier(i);
        if (modifier && modifier->ClassID() == kHairFromGuidesClassId)
            hairFromGuidesIndex = i;
        if (modifier == self)
            selfIndex = i;
    }
    if (hairFromGuidesIndex == -1) {
        if (report)
            LogError("Cannot find Hair from Guides modifier");
        return false;
    }
    return true;
}

bool AddAndAssignGuideChannel(Modifier* self)
{
    INode* node = nullptr;
    IDerivedObject* derived = nullptr;
    int hairFromGuidesIndex = -1, selfIndex = -1;
    if (!CanAddAndAssignGuideChannel(self, true, node, hairFromGuidesIndex, selfIndex, derived))
        return false;
    Interface* core = GetCOREInterface();
    auto* editGuides = static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, kEditGuidesClassId));
    auto* paint = editGuides ? static_cast<IEditGuidesPaintSetup*>(editGuides->GetInterface(I_EDITGUIDESPAINT)) : nullptr;
    if (!editGuides || !paint) {
        // The modifier is not in any stack yet, so it has to be deleted here.
        if (editGuides)
            editGuides->DeleteThis();
        LogError("Could not create Edit Guides modifier");
        return false;
    }
    ChannelAssignmentState& state = GetChannelAssignmentState();
    editGuides->SetName(Tavrin::Utf16ToUtf8(state.parameterName + L" paint"));
    // Inserts one past the larger index: with Hair from Guides at 2 and this modifier at 4, the
    // new one goes in at 5. A selfIndex of -1 drops out of the maximum.
    derived->AddModifier(editGuides, nullptr, std::max(hairFromGuidesIndex, selfIndex) + 1);
    core->SetCurEditObject(editGuides);
    const int channel = paint->AddPerStrandChannel();
    // Kind 0 is per strand. Recording the channel here is what gets it written to the parameter
    // once the dialog has closed.
    state.current = ChannelChoice{0, channel};
    paint->SetSubObjectLevel(3);
    paint->EnterCommandMode(3);
    paint->SelectBrush(6);
    paint->SetPaintedChannel(channel);
    return true;
}

// Needs hair with a distribution mesh and a derived object to take the modifier; guides and the
// position of self play no part. The node and the channel count may be filled in even when the
// result is false.
bool CanAddAndAssignVertexColors(Modifier* self, bool report, INode*& node, int& mapChannelCount,
                                 IDerivedObject*& derived)
{
    mapChannelCount = 0;
    derived = nullptr;
    node = GetNode(self);
    if (!node)
        return false;
    Hair* hair = EvaluatedHair(node);
    if (!hair)
        return false;
    if (!hair->GetDistributionMesh().get()) {
        if (report)
            LogError("No distribution mesh detected, cannot paint colors");
        return false;
    }
    mapChannelCount = Tavrin::Plugins::GetMapChannelCount(hair->GetDistributionMesh());
    derived = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
    return derived != nullptr;
}

bool AddAndAssignVertexColors(Modifier* self)
{
    INode* node = nullptr;
    IDerivedObject* derived = nullptr;
    int mapChannelCount = 0;
    if (!CanAddAndAssignVertexColors(self, true, node, mapChannelCount, derived))
        return false;
    // Turns on shaded vertex colours for the node, so that the painting shows in the viewport.
    node->SetCVertMode(true);
    node->SetShadeCVerts(true);
    RunScript(L"showEndResult = false");
    Interface* core = GetCOREInterface();
    auto* vertexPaint = static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, vertexPaintClassID));
    if (!vertexPaint) {
        LogError("Could not create Vertex Paint modifier");
        return false;
    }
    ChannelAssignmentState& state = GetChannelAssignmentState();
    vertexPaint->SetName(Tavrin::Utf16ToUtf8(state.parameterName + L" vtx. paint"));
    // Index NumModifiers() is one past the last modifier, so the new one goes in at that end of
    // the list.
    derived->AddModifier(vertexPaint, nullptr, derived->NumModifiers());
    core->SetCurEditObject(vertexPaint);
    auto* paint = static_cast<IVertexPaint*>(vertexPaint->GetInterface(I_VERTEXPAINT));
    if (!paint) {
        LogError("Could not get Vertex Paint interface");
        return false;
    }
    VertexPaintOptions options;
    paint->GetOptions(options);
    // The count of map channels serves as the index of the channel to paint. Counted from 0, two
    // channels take up 0 and 1, and the painting goes to 2.
    options.mapChannel = mapChannelCount;
    options.mixMode = 2;
    paint->SetOptions(options);
    // Kind 2 is the mesh kind. The index has to equal the one given to Vertex Paint, or the
    // parameter would name a channel other than the painted one.
    state.current = ChannelChoice{2, mapChannelCount};
    RunScript(L"( VertexPaintTool() ).curPaintMode = 1");
    return true;
}

// A string pattern that is not empty wins; otherwise the integer group is turned into text, so 12
// gives "12" and 0 gives an empty pattern. The integer is read, and can narrow the validity, only
// when the string is empty.
std::string GetStrandGroupPattern(IParamBlock2* pblock, TimeValue t, ParamID intParam, ParamID stringParam,
                                  Interval& valid)
{
    if (!pblock)
        return std::string();
    const MCHAR* text = nullptr;
    pblock->GetValue(stringParam, t, text, valid);
    if (text && *text)
        return std::string(text);
    int group = 0;
    pblock->GetValue(intParam, t, group, valid);
    return group == 0 ? std::string() : std::to_string(group);
}

ChannelAssignmentState& GetChannelAssignmentState()
{
    // One instance for the whole process, which links OnChanButton, the dialog procedure and the
    // paint commands. OnChanButton overwrites it at the start of each assignment.
    static ChannelAssignmentState state;
    return state;
}

namespace {
std::vector<std::string>& HelpPages()
{
    static std::vector<std::string> pages;
    return pages;
}
}  // namespace

// Records the topic and does nothing else. GetOpenedHelpPages hands out the same list, in the
// order of the requests and with repeats kept.
void OpenHelpPage(const std::string& topic) { HelpPages().push_back(topic); }

const std::vector<std::string>& GetOpenedHelpPages() { return HelpPages(); }

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

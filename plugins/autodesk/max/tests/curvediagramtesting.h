/*
 * Gives the curve diagram tests a modifier that can be driven like one in a running scene.
 * CurveTestDesc lays out the parameter block, the modifier's constructor builds its block from
 * that and sets up its diagrams, and Rollout ties the block's map to a dialog so that the diagram
 * controls can attach. A test makes the modifier first and the Rollout second, sends pixels to a
 * control with Send or Drag, then reads the outcome through FloatTab or the counters that the
 * modifier's hooks raise. All modifiers share one descriptor.
 */
#pragma once
// A modifier with two curve diagrams (a thickness control with an interpolation tab, a simple one
// without) and a plain float, its rollout built from a test template, and the helpers that send
// the control mouse messages.

#include <set>
#include <string>
#include <vector>

#include "platform/max/classes/classdesc.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/dynamics/dynamicsmodifierbase.h"
#include "plugins/autodesk/max/entry/startup.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramhelpers.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/qtdiagramusermodifier.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

namespace curve_testing {

using namespace Tavrin::Plugins::Autodesk::Max::Kavrilon;

enum : ParamID { Param_Knots, Param_Interpolations, Param_SimpleKnots, Param_Other, Param_Channel };
// kRollout names both the dialog template and the parameter map's resource, and the control ids
// join the template to the diagram data, so each must match in both places.
enum : int { kRollout = 900, kThicknessControl = 1038, kSimpleControl = 1472 };
// Control sizes in pixels (the stand-in keeps template sizes as given).
constexpr int kWidth = 200;
constexpr int kHeight = 60;

inline HINSTANCE TestModule()
{
    // The address of a static serves as a module handle that is non-null and unique in the
    // process; nothing here reads through it.
    static int anchor;
    return reinterpret_cast<HINSTANCE>(&anchor);
}

inline void RegisterTestResources()
{
    // Static because the tables point at one another and registration receives an address, which
    // has to stay valid after the return.
    static const Win32::ControlTemplate controls[] = {
        {kThicknessControl, L"KavrThickDiagram", L"", 0, 0, 0, kWidth, kHeight},
        {kSimpleControl, L"KavrSimpleDiagram", L"", 0, 0, 70, kWidth, kHeight},
        {1300, L"CustButton", L"", 0, 0, 140, 16, 16},
    };
    // The 3 must follow the length of controls. They stack downwards at 0 to 60, 70 to 130 and 140
    // to 156, within the height of 160.
    static const Win32::DialogTemplate dialogs[] = {{kRollout, L"Rollout", 210, 160, controls, 3}};
    static const Win32::ResourceTable table{nullptr, 0, dialogs, 1, nullptr, 0, nullptr, 0};
    Win32::RegisterResourceTable(TestModule(), &table);
    RegisterCustomControlClasses();
    for (const char* name : kDiagramWindowClasses)
        RegisterDiagramWindowClass(name);
}

// Declared early because the modifier's constructor calls it, while its definition needs the
// complete modifier for Create.
ClassDesc2* CurveTestDesc();

class CurveTestModifier : public QtDiagramUserModifier<DefaultModifier>, public KavrChanUserMod {
public:
    explicit CurveTestModifier(bool keepUndo = true) : QtDiagramUserModifier<DefaultModifier>(2, keepUndo)
    {
        // Both entries are filled and the block is made before InitializeCurveDiagrams runs. The
        // -1 stands where the first diagram names its interpolation parameter.
        diagrams[0] = MaxCurveDiagramData(Param_Knots, kThicknessControl, 0, Param_Interpolations);
        diagrams[1] = MaxCurveDiagramData(Param_SimpleKnots, kSimpleControl, 0, -1);
        CurveTestDesc()->MakeAutoParamBlocks(this);
        InitializeCurveDiagrams();
    }
    // Has to stay equal to the id that CurveTestClassDesc returns.
    Class_ID ClassID() override { return Class_ID(0x7E5731A0, 0x7E5731A1); }
    void GetClassName(MSTR& name, bool = true) const override { name = "CurveTest"; }
    ChannelMask ChannelsUsed() override { return 0; }
    ChannelMask ChannelsChanged() override { return 0; }
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool) override
    {
        // Only messages from the modifier's own block reach the diagrams; others are accepted and
        // ignored.
        if (target == parameterBlock)
            OnParameterBlockChanged(message);
        return REF_SUCCEED;
    }
    void BeginCurveEdit(int index) override
    {
        // Counted before the base runs, so the number tells how often the call came, whatever the
        // base does with it.
        ++begun;
        QtDiagramUserModifier::BeginCurveEdit(index);
    }
    void EndCurveEdit(bool accept) override
    {
        ++ended;
        QtDiagramUserModifier::EndCurveEdit(accept);
    }
    void OnCurveDiagramsLoaded() override { ++loaded; }
    void OnChannelAssigned() override { ++assigned; }
    // Adds to the set the caller passes in, so keys already there stay and duplicates merge.
    void CollectOverrideKeys(std::set<int32_t>& out) override { out.insert(keys.begin(), keys.end()); }
    uint16_t GetCurveOverrideChunk(int index) override
    {
        if (!withChunkIds)
            return kNoOverrideChunk;
        // The ids the Edit Guides modifier gives its two diagrams.
        return index == 0 ? 10 : 12;
    }

    std::set<int32_t> keys;
    bool withChunkIds = false;
    int begun = 0;
    int ended = 0;
    int loaded = 0;
    int assigned = 0;
};

class CurveTestClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL) override { return new CurveTestModifier(); }
    const MCHAR* ClassName() override { return "CurveTest"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x7E5731A0, 0x7E5731A1); }
    const MCHAR* Category() override { return "Testing"; }
    const MCHAR* InternalName() override { return "CurveTest"; }
};

inline ClassDesc2* CurveTestDesc()
{
    // Both statics are built once, on the first call; desc comes first because the block
    // descriptor takes its address.
    static CurveTestClassDesc desc;
    static ParamBlockDesc2* block = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, &desc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        // Rollout opens and closes this map by its index, 0.
        d->AddMap({0, kRollout, 1, 4000, nullptr});
        d->AddParam(Param_Knots, "knots", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Param_Interpolations, "interpolations", TYPE_INT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Param_SimpleKnots, "simpleKnots", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Param_Other, "other", TYPE_FLOAT, 0, 0).Default(1.0f);
        d->AddParam(Param_Channel, "widthChannel", TYPE_INT, 0, 0).Default(0);
        return d;
    }();
    (void)block;
    return &desc;
}

// The modifier's rollout open with its diagram controls attached.
struct Rollout {
    explicit Rollout(CurveTestModifier& modifier) : modifier(modifier)
    {
        // Each step needs the one before: window classes and template, then the dialog, then the
        // map holding its handle, then the attached controls.
        RegisterTestResources();
        dialog = CreateDialogParamW(TestModule(), MAKEINTRESOURCEW(kRollout), nullptr, Procedure, 0);
        modifier.GetParamBlock()->OpenMap(0);
        modifier.GetParamBlock()->GetMap(0)->SetHWnd(dialog);
        modifier.AttachDiagramWindows();
    }
    ~Rollout()
    {
        // Detaches while the control windows still exist; the dialog that owns them goes last.
        modifier.DetachDiagramWindows();
        modifier.GetParamBlock()->CloseMap(0);
        DestroyWindow(dialog);
    }
    static INT_PTR CALLBACK Procedure(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }
    HWND Control(int id) const { return GetDlgItem(dialog, id); }

    // Borrowed, so the modifier must outlive the Rollout.
    CurveTestModifier& modifier;
    HWND dialog = nullptr;
};

// The WORD casts keep the low 16 bits, so a point left of the window survives: -5 travels as
// 0xFFFB and reads back as -5 when taken as signed.
inline LPARAM At(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }
inline void Send(HWND window, UINT message, int x, int y) { SendMessageW(window, message, 0, At(x, y)); }

// A left drag from one pixel to another in n steps.
inline void Drag(HWND window, int x0, int y0, int x1, int y1, int steps = 4)
{
    Send(window, WM_LBUTTONDOWN, x0, y0);
    // Multiplying before dividing makes the last move land exactly on the end: 10 to 50 in 4 steps
    // gives 20, 30, 40, 50. With 0 steps only the press and release are sent.
    for (int i = 1; i <= steps; ++i)
        Send(window, WM_MOUSEMOVE, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    Send(window, WM_LBUTTONUP, x1, y1);
}

inline std::vector<float> FloatTab(IParamBlock2* block, ParamID id)
{
    std::vector<float> values;
    for (int i = 0; i < block->Count(id); ++i)
        values.push_back(block->GetFloat(id, 0, i));
    return values;
}

}  // namespace curve_testing

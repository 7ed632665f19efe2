// The rollouts of the grounded strand classes opened from the plug-in's dialog templates and driven
// by messages to the procedures their parameter maps name.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/max/customui/customcontrols.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/controls.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/resources.h"
#include "platform/win32/testing/scripteduser.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/entry/startup.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/groundstrandsmodifier.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace groundingrollouts_test {

using namespace strandobjects_testing;
using Kavrilon::BakedHairObject;
using Kavrilon::GroundStrandsModifier;

// One rollout of an owner open in the panel: the dialog made from the plug-in's template, its
// messages going to the procedure of the block's map.
class RolloutWindow {
public:
    // The map is fetched once, here, so the block's OpenMap has to come first. The dialog stays
    // usable until Close, which has to run while that map still exists.
    RolloutWindow(IParamBlock2* block, MapID id, int dialogId) : map_(block->GetMap(id))
    {
        Kavrilon::GetResourceTable();
        // The map travels as the creation parameter and reaches Forward with WM_INITDIALOG,
        // because no window handle exists yet under which it could be stored.
        dialog = CreateDialogParamW(Kavrilon::ModuleHandle(), MAKEINTRESOURCEW(dialogId), nullptr, Forward,
                                    reinterpret_cast<LPARAM>(map_));
    }
    ~RolloutWindow() { Close(); }
    // May be called twice: tests close early to check what closing does, and the destructor then
    // finds no dialog and returns.
    void Close()
    {
        if (!dialog)
            return;
        // The window is destroyed while its entry is still in maps(), so the messages sent during
        // destruction reach the map's procedure and it can clean up. Erasing first would cut it
        // off from them.
        DestroyWindow(dialog);
        maps().erase(dialog);
        if (map_)
            map_->SetHWnd(nullptr);
        dialog = nullptr;
    }
    // The control handle in the last argument is left at 0, so the procedure has to go by the id
    // in wParam.
    void Click(int id) { SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    std::wstring Text(int id)
    {
        // Holds up to 127 characters and the terminator. The zeroed buffer makes the answer an
        // empty string when no text is written.
        wchar_t text[128] = {};
        GetDlgItemTextW(dialog, id, text, 128);
        return text;
    }

    HWND dialog = nullptr;

private:
    // Forward is static and has no object to ask, so the way from a window to its map is kept
    // here, shared by the rollouts that are open at the same time.
    static std::map<HWND, IParamMap2*>& maps()
    {
        static std::map<HWND, IParamMap2*> all;
        return all;
    }
    // Passes each message on to the map's procedure and drops that procedure's answer. Messages
    // that arrive before WM_INITDIALOG find no entry and are passed over. The return value is TRUE
    // for WM_INITDIALOG alone.
    static INT_PTR CALLBACK Forward(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // The map learns its window before the same message is forwarded below, so the procedure
        // can already use the map's window while it initialises.
        if (message == WM_INITDIALOG && lParam) {
            maps()[window] = reinterpret_cast<IParamMap2*>(lParam);
            maps()[window]->SetHWnd(window);
        }
        const auto found = maps().find(window);
        if (found != maps().end() && found->second->GetUserDlgProc())
            found->second->GetUserDlgProc()->DlgProc(0, found->second, window, message, wParam, lParam);
        return message == WM_INITDIALOG;
    }
    IParamMap2* map_;
};

BakedHairObject* NewBakedHair(PluginSession& session)
{
    // The first cast goes to the base and the second down to the class, which lets the compiler
    // adjust the address if the base does not lie at the start of the object.
    return static_cast<BakedHairObject*>(
        static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::BakedHairObjectClassId)));
}

GroundStrandsModifier* NewGroundStrands(PluginSession& session)
{
    return static_cast<GroundStrandsModifier*>(
        static_cast<ReferenceTarget*>(session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::GroundStrandsModifierClassId)));
}

}  // namespace groundingrollouts_test

using namespace groundingrollouts_test;

// Checks both directions: the controls that the descriptor names exist in the dialog, and the
// number of bound parameters is the expected one.
TEST(GroundingRollouts, EveryControlABlockBindsIsInTheDialogOfItsMap)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    BakedHairObject* baked = NewBakedHair(session);
    GroundStrandsModifier* modifier = NewGroundStrands(session);
    struct Case {
        const char* owner;
        IParamBlock2* block;
        MapID map;
        int dialog;
        size_t boundParameters;  // so a binding lost from the description shows too
    };
    // Both curve rollouts use dialog 508 and expect no bound parameters; their diagram is attached
    // by another way, which a later test covers.
    const std::vector<Case> cases = {
        {"ground strands, options", modifier->GetParamBlock(0), 0, 171, 7},
        {"ground strands, curve", modifier->GetParamBlock(0), 1, 508, 0},
        {"baked hair, settings", baked->GetParamBlock(0), 0, 120, 8},
        {"baked hair, curve", baked->GetParamBlock(0), 1, 508, 0},
        {"baked hair, files", baked->GetParamBlock(0), 2, 525, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        ASSERT_NE(c.block, nullptr);
        c.block->OpenMap(c.map);
        RolloutWindow rollout(c.block, c.map, c.dialog);
        ASSERT_NE(rollout.dialog, nullptr) << "dialog " << c.dialog;
        size_t bound = 0;
        ParamBlockDesc2* desc = c.block->GetDesc();
        // The descriptor lists the parameters of all the block's maps, so those without a control
        // and those on other maps are passed over before counting.
        for (const ParamDef& def : desc->paramdefs) {
            if (def.ctrl_type == TYPE_NONE || def.map_id != c.map)
                continue;
            ++bound;
            // A parameter may own several controls. EXPECT instead of ASSERT lets one run report
            // all that are absent.
            for (int control : def.ctrl_ids)
                EXPECT_NE(GetDlgItem(rollout.dialog, control), nullptr) << def.int_name << " control " << control;
        }
        EXPECT_EQ(bound, c.boundParameters);
        // The window closes before its map, since Close still writes to the map.
        rollout.Close();
        c.block->CloseMap(c.map);
    }
    baked->DeleteThis();
    modifier->DeleteThis();
}

TEST(GroundingRollouts, EachSwitchSitsOnTheCheckBoxItsLabelNames)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    BakedHairObject* baked = NewBakedHair(session);
    GroundStrandsModifier* modifier = NewGroundStrands(session);
    struct Case {
        IParamBlock2* block;
        int dialog;
        ParamID parameter;
        const wchar_t* label;
    };
    // The last row is no switch but the surface button: with no surface chosen its text is "None".
    // The cases all belong to map 0, which is why the loop opens that one.
    const std::vector<Case> cases = {
        {baked->GetParamBlock(0), 120, BakedHairObject::Parameter_SetPositions, L"Set Strand Positions"},
        {baked->GetParamBlock(0), 120, BakedHairObject::Parameter_SetRotations, L"Set Strand Rotations"},
        {baked->GetParamBlock(0), 120, BakedHairObject::Parameter_Detached, L"Roots Detached"},
        {modifier->GetParamBlock(0), 171, GroundStrandsModifier::Parameter_SetStrandPositions, L"Strand Positions"},
        {modifier->GetParamBlock(0), 171, GroundStrandsModifier::Parameter_SetStrandRotations, L"Strand Rotations"},
        {modifier->GetParamBlock(0), 171, GroundStrandsModifier::Parameter_SetTextureCoordinates, L"Set Tex. Coordinates"},
        {modifier->GetParamBlock(0), 171, GroundStrandsModifier::Parameter_Surface, L"None"},
    };
    for (const Case& c : cases) {
        c.block->OpenMap(0);
        RolloutWindow rollout(c.block, 0, c.dialog);
        const ParamDef* def = nullptr;
        for (const ParamDef& candidate : c.block->GetDesc()->paramdefs)
            if (candidate.ID == c.parameter)
                def = &candidate;
        ASSERT_NE(def, nullptr);
        ASSERT_FALSE(def->ctrl_ids.empty());
        // The label is compared with the first control of the parameter, so the order of ids in
        // the descriptor matters here.
        EXPECT_EQ(rollout.Text(def->ctrl_ids[0]), c.label) << def->int_name;
        rollout.Close();
        c.block->CloseMap(0);
    }
    baked->DeleteThis();
    modifier->DeleteThis();
}

TEST(GroundingRollouts, TheValueCurveRolloutBindsItsDiagramFloatsItAndLetsGo)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    BakedHairObject* baked = NewBakedHair(session);
    GroundStrandsModifier* modifier = NewGroundStrands(session);
    struct Case {
        const char* owner;
        IParamBlock2* block;
        Kavrilon::CurveDiagramUser* user;
    };
    const std::vector<Case> cases = {
        {"ground strands", modifier->GetParamBlock(0), modifier},
        {"baked hair", baked->GetParamBlock(0), baked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        c.block->OpenMap(1);
        RolloutWindow rollout(c.block, 1, 508);
        ASSERT_NE(rollout.dialog, nullptr);
        EXPECT_EQ(rollout.Text(1421), L"Float");
        // The diagram belongs to the owner and not to the rollout, so this pointer can still be
        // asked for its window after the rollout has closed.
        Kavrilon::MaxCurveDiagramData* diagram = c.user->GetCurveDiagram(0);
        ASSERT_NE(diagram, nullptr);
        HWND control = GetDlgItem(rollout.dialog, 1141);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(diagram->GetWindow(), control) << "opening the rollout binds the diagram";
        // The comb control paints the bound curve.
        SendMessageW(control, WM_PAINT, 0, 0);

        rollout.Click(1421);
        ASSERT_EQ(c.user->GetCurveWindows().size(), 1u) << "Float opens the floating editor";
        // The second click comes while the editor is open and must not add another. The editor is
        // then left open on purpose, so that closing the rollout has something to close.
        rollout.Click(1421);
        EXPECT_EQ(c.user->GetCurveWindows().size(), 1u) << "only one editor at a time";
        rollout.Close();
        EXPECT_TRUE(c.user->GetCurveWindows().empty()) << "closing the rollout closes its floating editor";
        EXPECT_EQ(diagram->GetWindow(), nullptr);
        c.block->CloseMap(1);
    }
    baked->DeleteThis();
    modifier->DeleteThis();
}

TEST(GroundingRollouts, BakedHairSettingsShowItsCountsAndSourceFilesBrowseAndReload)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    BakedHairObject* baked = NewBakedHair(session);
    Hair strands;
    FillStraight(strands, 40, 3, [](int s, int p) { return Vector3(static_cast<float>(s), 0.0f, static_cast<float>(p)); });
    baked->SetHair(strands);
    IParamBlock2* block = baked->GetParamBlock(0);
    block->SetValue(BakedHairObject::Parameter_DisplayFraction, 0, 0.5f);
    // The count is taken from the displayed hair instead of being worked out as half of 40, so the
    // test does not depend on how the fraction picks strands. The second label shows the full 40
    // regardless.
    const int shown = baked->GetHair(true)->GetStrandCount();
    {
        block->OpenMap(0);
        RolloutWindow settings(block, 0, 120);
        ASSERT_NE(settings.dialog, nullptr);
        EXPECT_EQ(settings.Text(1059), std::to_wstring(shown));
        EXPECT_EQ(settings.Text(1060), L"40");
        settings.Close();
        block->CloseMap(0);
    }

    block->OpenMap(2);
    RolloutWindow files(block, 2, 525);
    ASSERT_NE(files.dialog, nullptr);
    // The button interface is obtained by a Get call and has to be given back by the matching
    // Release call.
    ICustButton* reload = GetICustButton(GetDlgItem(files.dialog, 1637));
    ASSERT_NE(reload, nullptr);
    EXPECT_EQ(reload->GetTooltip(), "Reloads the hair data from specified source file(s)");
    ReleaseICustButton(reload);

    Win32::Testing::ScriptedUser user;
    // The second path lies four ids after the first. Both buttons are tried so that one writing to
    // the other's path would show.
    const struct {
        int button;
        ParamID path;
    } browse[] = {{1634, BakedHairObject::Parameter_SourceFilePath1}, {1643, static_cast<ParamID>(BakedHairObject::Parameter_SourceFilePath1 + 4)}};
    for (const auto& b : browse) {
        // The answer is queued before the click because the file dialog opens and has to be
        // answered within it.
        user.QueueFileDialogAnswer(L"/hair/chosen.abc");
        files.Click(b.button);
        EXPECT_STREQ(block->GetStr(b.path), "/hair/chosen.abc") << b.button;
    }
    // Reload drops what was loaded, so the next evaluation reads the files again: a path that
    // is no archive fails and logs.
    block->SetValue(BakedHairObject::Parameter_SourceFilePath1, 0, "");
    block->SetValue(static_cast<ParamID>(BakedHairObject::Parameter_SourceFilePath1 + 4), 0, "");
    (void)baked->GetHair(true);
    files.Click(1637);
    // Read straight after the click, since another evaluation in between could load the files
    // again.
    EXPECT_FALSE(baked->AreFilesLoaded());
    files.Close();
    block->CloseMap(2);
    baked->DeleteThis();
}

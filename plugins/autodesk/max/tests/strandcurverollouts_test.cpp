// The curve rollout (dialog 508) of each curve modifier edits that modifier's own diagram: a drag
// on control 1141 changes its knots and its block's table as one undo step, undone and redone.

#include <gtest/gtest.h>

#include <vector>

#include "platform/max/undo/hold.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/changewidthmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/curlingmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/frizzmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guideclusteringmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/pushawayfromsurfacemodifier.h"
#include "plugins/autodesk/max/kavrilon/private/rendersettingsmodifier.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace strandcurverollouts_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;

// Reads the table at time 0, element by element, into a copy of its own, so that a state taken
// before the drag can still be compared after the block has changed, and a differing number of
// elements counts as a difference too.
std::vector<float> Table(IParamBlock2* block, ParamID id)
{
    std::vector<float> values;
    for (int i = 0; i < block->Count(id); ++i)
        values.push_back(block->GetFloat(id, 0, i));
    return values;
}

// Plays a whole mouse gesture through SendMessageW, which returns only once the window has handled
// the message, so the result can be read right after the call. The offsets use integer division
// that truncates toward zero: from (30, 20) to (40, 10) the moves are (32, 18), (35, 15), (37, 13)
// and (40, 10), the last exactly on the end point.
void Drag(HWND window, int x0, int y0, int x1, int y1)
{
    // Mouse messages carry x in the low word and y in the high word of the LPARAM.
    auto at = [](int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); };
    SendMessageW(window, WM_LBUTTONDOWN, 0, at(x0, y0));
    for (int i = 1; i <= 4; ++i)
        SendMessageW(window, WM_MOUSEMOVE, 0, at(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4));
    SendMessageW(window, WM_LBUTTONUP, 0, at(x1, y1));
}

TEST(StrandModifierCurves, EachCurveRolloutEditsItsOwnDiagramAsOneUndoStep)
{
    struct Case {
        const char* name;
        Class_ID id;
        ParamID knots;
    };
    const Case cases[] = {
        {"frizz", Kv::FrizzModifierClassId, Kv::FrizzModifier::Parameter_DiagData},
        {"change width", Kv::ChangeWidthModifierClassId, Kv::ChangeWidthModifier::Parameter_WidthCurveData},
        {"curling", Kv::CurlingModifierClassId, Kv::CurlingModifier::Parameter_DiagData},
        {"render settings", Kv::RenderSettingsModifierClassId, Kv::RenderSettingsModifier::Parameter_DiagData},
        // Both curves share the inline control, which shows the twist; "Float" opens the cluster curve.
        {"guide clustering", Kv::GuideClusteringModifierClassId, Kv::GuideClusteringModifier::Parameter_TwistDiagData},
        {"push away", Kv::PushAwayFromSurfaceModifierClassId, Kv::PushAwayFromSurfaceModifier::Parameter_AmountCurveData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GenerationSession session;
        INode* node = StrandsNode(session.core);
        Modifier* mod = AddModifier(session.core, node, c.id);
        ASSERT_NE(mod, nullptr);
        auto* user = dynamic_cast<Kv::CurveDiagramUser*>(mod);
        IParamBlock2* block = mod->GetParamBlock(0);
        const std::vector<float> before = Table(block, c.knots);
        const std::vector<Knot> knotsBefore = KnotsOf(mod);
        // Adding the node and the modifier may leave steps of its own; with the stack emptied
        // here, the count below covers the drag alone.
        theHold.ClearStack();
        session.core->SetCurEditObject(mod);
        {
            rollout_testing::PanelRollout rollout(block, 1, 508);
            ASSERT_NE(rollout.dialog, nullptr);
            // The attach comes after the rollout exists and before the first mouse message, and
            // the detach comes while the dialog is still there, since the rollout goes at the end
            // of this block.
            user->AttachDiagramWindows();
            HWND control = GetDlgItem(rollout.dialog, 1141);
            ASSERT_NE(control, nullptr);
            // A click between knots inserts one, and the drag moves it.
            Drag(control, 30, 20, 40, 10);
            user->DetachDiagramWindows();
        }
        session.core->SetCurEditObject(nullptr);
        // Read after the panel has closed, so the edit has to be in the block itself and not just
        // in the control.
        const std::vector<float> after = Table(block, c.knots);
        EXPECT_NE(after, before);
        EXPECT_NE(KnotsOf(mod).size(), 0u);
        // The press, the four moves and the release together make a single step.
        ASSERT_EQ(theHold.NumUndoSteps(), 1);
        ASSERT_TRUE(theHold.Undo());
        EXPECT_EQ(Table(block, c.knots), before);
        // The table in the block and the knots of the modifier's diagram are compared separately:
        // an undo that restored the table alone would leave the diagram showing the dragged curve.
        ExpectKnots(KnotsOf(mod), knotsBefore);
        ASSERT_TRUE(theHold.Redo());
        EXPECT_EQ(Table(block, c.knots), after);
        theHold.ClearStack();
    }
}

}  // namespace strandcurverollouts_test

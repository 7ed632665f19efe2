// The normalize strands modifier on a stack of the loaded plug-in: the grid size it stores once,
// and its strands against the operator run directly.

#include <gtest/gtest.h>

#include <vector>

#include "operators/shaping/normalizestrands.h"
#include "platform/max/core/animate.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/kavrilon/private/normalizestrandsmodifier.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace normalizestrandsmodifier_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;
using Nm = Kv::NormalizeStrandsModifier;

// With grid size 0 the first evaluation stores the strands' largest extent (8 strands one unit
// apart: 7) in Auto Key mode and inside a hold, without a key, an undo record or a change the
// stack would evaluate again for; the second evaluation reuses it. The strands equal the operator's.
TEST(NormalizeStrandsModifier, TheAutomaticGridSizeIsStoredOnceQuietly)
{
    GenerationSession session;
    INode* node = StrandsNode(session.core);
    auto* mod = static_cast<Nm*>(AddModifier(session.core, node, Kv::NormalizeStrandsModifierClassId));
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(dynamic_cast<Kv::CurveDiagramUser*>(static_cast<Modifier*>(mod))->GetCurveDiagramCount(), 0);
    IParamBlock2* block = mod->GetParamBlock(0);
    block->SetValue(Nm::Parameter_SmoothingIterations, 0, 1);
    ChangeCounter counter;
    counter.ReplaceReference(0, mod);
    const int changesBefore = counter.changes;
    theHold.ClearStack();
    AnimateOn();
    theHold.Begin();
    const ObjectState os = node->EvalWorldState(40);
    theHold.Accept("Evaluate");
    AnimateOff();
    Interval ignored = FOREVER;
    float size = 0.0f;
    block->GetValue(Nm::Parameter_GridSize, 0, size, ignored);
    EXPECT_FLOAT_EQ(size, 7.0f);
    EXPECT_FALSE(block->IsAnimated(Nm::Parameter_GridSize));
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    EXPECT_EQ(counter.changes, changesBefore) << "no change reaches the stack";

    Kv::Hair direct;
    FillLikeTheNode(direct);
    using N = Tavrin::Plugins::Kavrilon::NormalizeStrands;
    N normalize;
    normalize.SetValue(N::SmoothingIterations, int32_t{1});
    bool computed = false;
    ASSERT_TRUE(normalize.Apply(&direct, &computed));
    EXPECT_TRUE(computed);
    ExpectNear(PointsOf(*StrandsOf(os.obj)), PointsOf(direct));

    block->SetValue(Nm::Parameter_GridSize, 0, 3.0f);
    node->EvalWorldState(40);
    block->GetValue(Nm::Parameter_GridSize, 0, size, ignored);
    EXPECT_FLOAT_EQ(size, 3.0f) << "a size of the user's is kept";
    counter.DeleteAllRefsFromMe();
    theHold.ClearStack();
}

}  // namespace normalizestrandsmodifier_test

// The views follow a map edit of the strand modifiers of the loaded plug-in: a modifier on a node
// whose map, its invert flag or its channel is set through the block redraws the views at once;
// a plain value waits for the stack's next evaluation.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace mapredraws_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;

struct Case {
    int row;
    const char* parameter;
    bool redraws;
};

const Case kCases[] = {
    {18, "lengthMap", true},         {18, "mapChannelInvert", true},   {18, "value", false},
    {46, "amountMap", true},         {46, "amountMapInvert", true},    {46, "amount", false},
    {21, "magnitudeMap", true},      {21, "phaseMap", true},           {21, "stretchMap", true},
    {21, "magnitudeMapInvert", true}, {21, "stdScale", false},        {50, "spreadMap", true},
    {50, "fluffMap", true},          {50, "shiftMap", true},           {50, "spreadMapInvert", true},
    {50, "probabilityMap", false},   {50, "copies", false},            {49, "angleMap", true},
    {49, "angle", false},
};

// Sets the parameter through the block: a fresh map, a flipped flag or a changed number.
void Change(IParamBlock2* block, const char* name)
{
    const int index = block->GetDesc()->NameToIndex(name);
    ASSERT_GE(index, 0) << name;
    const ParamID id = block->IndextoID(index);
    switch (block->GetParameterType(id)) {
    case TYPE_TEXMAP:
        block->SetValue(id, 0, static_cast<Texmap*>(new GradientTexmap()));
        break;
    case TYPE_INT:
    case TYPE_BOOL:
        block->SetValue(id, 0, block->GetInt(id, 0) == 0 ? 1 : 0);
        break;
    default:
        block->SetValue(id, 0, block->GetFloat(id, 0) + 0.5f);
        break;
    }
}

TEST(MapRedraws, MapEditsOfTheStrandModifiersRedrawTheViewsAtOnce)
{
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("row ") + std::to_string(c.row) + ", " + c.parameter);
        INode* node = StrandsNode(session.core);
        ASSERT_NE(node, nullptr);
        Modifier* mod = AddModifier(session.core, node, session.LibClassDesc(c.row)->ClassID());
        ASSERT_NE(mod, nullptr);
        node->EvalWorldState(0);
        IParamBlock2* block = mod->GetParamBlock(0);
        ASSERT_NE(block, nullptr);
        session.core->ClearRedrawRequests();
        Change(block, c.parameter);
        EXPECT_EQ(!session.core->RedrawRequests().empty(), c.redraws);
    }
}

}  // namespace mapredraws_test

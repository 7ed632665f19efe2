// The multiplier and change width maps of the loaded plug-in sample the strands' first texture
// channel whatever channel the map itself names: a gradient along u on map channel 3, over strands
// whose channels hold other u values, gives the strands of a flat map of the first channel's value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace firstuvchannel_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;

struct Case {
    int row;
    const char* map;
    // Set first, so that the map has something to scale.
    std::vector<std::pair<const char*, float>> settings;
};

const Case kCases[] = {
    {50, "spreadMap", {{"copies", 2}}},
    {50, "fluffMap", {{"copies", 2}}},
    {50, "shiftMap", {{"copies", 2}, {"shiftTip", 2.0f}}},
    {57, "widthMap", {}},
};

ParamID IdOf(IParamBlock2* block, const char* name)
{
    const int index = block->GetDesc()->NameToIndex(name);
    EXPECT_GE(index, 0) << name;
    return block->IndextoID(index);
}

Texmap* Flat(float value)
{
    auto* map = new GradientTexmap();
    map->start = map->end = AColor(value, value, value, 1.0f);
    return map;
}

// The strands the case's modifier gives with the map on the node's strands, whose texture
// channel c holds u = 0.2 (c + 1).
std::string StrandsWith(GenerationSession& session, const Case& c, Texmap* map)
{
    INode* node = StrandsNode(session.core);
    SetTextureChannels(BaseOf(node));
    Modifier* mod = AddModifier(session.core, node, session.LibClassDesc(c.row)->ClassID());
    if (!mod)
        return {};
    IParamBlock2* block = mod->GetParamBlock(0);
    for (const auto& [name, value] : c.settings) {
        const ParamID id = IdOf(block, name);
        if (block->GetParameterType(id) == TYPE_INT)
            block->SetValue(id, 0, static_cast<int>(value));
        else
            block->SetValue(id, 0, value);
    }
    block->SetValue(IdOf(block, c.map), 0, map);
    Kv::Hair* hair = StrandsOf(node->EvalWorldState(0).obj);
    return hair ? ImageOf(*hair) : std::string();
}

TEST(FirstUvChannel, MultiplierAndChangeWidthMapsSampleTheFirstTextureChannel)
{
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("row ") + std::to_string(c.row) + ", " + c.map);
        auto* gradient = new GradientTexmap();
        gradient->axis = 0;
        gradient->SetMapChannel(3);
        const std::string sampled = StrandsWith(session, c, gradient);
        ASSERT_FALSE(sampled.empty());
        EXPECT_EQ(sampled, StrandsWith(session, c, Flat(0.2f))) << "the first channel's u";
        EXPECT_NE(sampled, StrandsWith(session, c, Flat(0.6f))) << "the map's own channel's u";
    }
}

}  // namespace firstuvchannel_test

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/core/inode.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/maps/shadecontext.h"
#include "platform/max/maps/tex3d.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/legacy/guidechannelcolour.h"
#include "plugins/autodesk/max/legacy/guidechannelmap.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace {

using strandobjects_testing::PluginSession;
using Gcm = GuideChannelTexmap;

// A hair renderer's context: the strand index, the position along it and the node being shaded.
class GcmStrandContext : public ShadeContext {
public:
    int strand = 0;
    float along = 0.0f;
    INode* node = nullptr;
    int FaceNumber() override { return strand; }
    Point3 UVW(int channel) override { return channel == 0 ? Point3(0.5f, 0.5f, along) : Point3(0.0f, 0.0f, 0.0f); }
    INode* Node() override { return node; }
};

Gcm* GcmNewMap(Interface& core)
{
    return static_cast<Gcm*>(static_cast<ReferenceTarget*>(core.CreateInstance(TEXMAP_CLASS_ID, GuideChannelTexmapClassId)));
}

void GcmUpdate(Gcm* map)
{
    Interval valid = FOREVER;
    map->Update(0, valid);
}

void GcmExpect(const AColor& got, const AColor& want, const std::string& what)
{
    EXPECT_NEAR(got.r, want.r, 1e-5f) << what;
    EXPECT_NEAR(got.g, want.g, 1e-5f) << what;
    EXPECT_NEAR(got.b, want.b, 1e-5f) << what;
    EXPECT_EQ(got.a, want.a) << what;
}

TEST(GuideChannelMap, MadeFromItsDescriptorWithItsBlock)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ClassDesc* desc = session.core->GetDllDir().FindClass(TEXMAP_CLASS_ID, GuideChannelTexmapClassId);
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->ClassName(), "Kv Hair");
    EXPECT_STREQ(desc->Category(), "TAVRIN Kavrilon");
    EXPECT_STREQ(desc->InternalName(), "GuideChannelTexmap");
    EXPECT_TRUE(desc->IsPublic());

    Gcm* map = GcmNewMap(*session.core);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->SuperClassID(), TEXMAP_CLASS_ID);
    EXPECT_EQ(map->NumRefs(), 6);
    EXPECT_EQ(map->NumSubs(), 6);
    EXPECT_EQ(map->NumSubTexmaps(), 4);
    auto* coords = dynamic_cast<XYZGen*>(static_cast<Animatable*>(map->GetReference(0)));
    ASSERT_NE(coords, nullptr);
    EXPECT_EQ(map->GetTheXYZGen(), coords);
    IParamBlock2* block = map->GetParamBlock(0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(map->GetReference(1), block);
    EXPECT_FALSE(map->Validity(0).InInterval(0));

    const char* subNames[] = {"Texel Coordinates", "Parameters", "Root map", "Tip map", "Map 1", "Map 2"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(std::string(map->SubAnimName(i).data()), subNames[i]) << i;
    }
    EXPECT_EQ(std::string(map->GetSubTexmapSlotName(4).data()), "");

    // Ids, names, defaults and ranges of the block.
    const struct {
        ParamID id;
        const char* name;
        int label;
        float def;  // the first component for colours
        float low, high;
    } params[] = {
        {Gcm::RootCol, "rootCol", 393, 0.42f, 0, 0}, {Gcm::TipCol, "tipCol", 394, 0.97f, 0, 0},
        {Gcm::HueVar, "hueVar", 397, 0.2f, 0, 1},    {Gcm::ValVar, "valVar", 398, 0.2f, 0, 1},
        {Gcm::ChanType, "chanType", 384, 0, 0, 0},   {Gcm::ChanInd, "chanInd", 385, 0, 0, 999},
        {Gcm::ChanSpan, "chanSpan", 386, 1, 1, 3},   {Gcm::Map1On, "map1On", 387, 1, 0, 0},
        {Gcm::Col1, "col1", 389, 0, 0, 0},           {Gcm::Map2On, "map2On", 388, 1, 0, 0},
        {Gcm::Col2, "col2", 390, 1, 0, 0},
    };
    ParamBlockDesc2* blockDesc = block->GetDesc();
    for (const auto& p : params) {
        const ParamDef* def = blockDesc->GetParamDefByID(p.id);
        ASSERT_NE(def, nullptr) << p.name;
        EXPECT_EQ(std::string(def->int_name.data()), p.name);
        EXPECT_EQ(def->local_name, p.label) << p.name;
        if (def->type == TYPE_RGBA) {
            EXPECT_FLOAT_EQ(block->GetPoint3(p.id).x, p.def) << p.name;
        } else if (def->type == TYPE_FLOAT) {
            EXPECT_FLOAT_EQ(block->GetFloat(p.id), p.def) << p.name;
        } else {
            EXPECT_EQ(block->GetInt(p.id), static_cast<int>(p.def)) << p.name;
        }
        EXPECT_EQ(def->has_range, p.high != 0) << p.name;
        if (def->has_range) {
            EXPECT_FLOAT_EQ(def->type == TYPE_INT ? static_cast<float>(def->range_low.i) : def->range_low.f, p.low) << p.name;
            EXPECT_FLOAT_EQ(def->type == TYPE_INT ? static_cast<float>(def->range_high.i) : def->range_high.f, p.high) << p.name;
        }
    }
    EXPECT_EQ(block->GetPoint3(Gcm::TipCol), Point3(0.97f, 0.94f, 0.82f));
    EXPECT_EQ(block->GetPoint3(Gcm::RootCol), Point3(0.42f, 0.14f, 0.0f));

    // The constructor's cache until the first Update, then the block's.
    EXPECT_EQ(map->Settings().channelMode, -1);
    EXPECT_EQ(map->Settings().hueVariation, 0.0f);
    GcmUpdate(map);
    EXPECT_EQ(map->Settings().channelMode, -1);
    EXPECT_EQ(map->Settings().channelSpan, 1);
    EXPECT_FLOAT_EQ(map->Settings().hueVariation, 0.2f);

    // The block's map parameters are the map's references 2 to 5, both ways.
    Gcm* inner = GcmNewMap(*session.core);
    EXPECT_TRUE(block->SetValue(Gcm::TipMap, 0, static_cast<ReferenceTarget*>(inner)));
    EXPECT_EQ(map->GetSubTexmap(1), inner);
    EXPECT_EQ(map->GetReference(3), inner);
    map->SetSubTexmap(3, inner);
    EXPECT_EQ(block->GetReferenceTarget(Gcm::Map2), inner);
    EXPECT_EQ(block->GetReferenceTarget(Gcm::Coords), coords);
    map->DeleteThis();
}

// Three guides of four points with two per-strand and three per-vertex channels.
INode* GcmGuidesNode(PluginSession& session)
{
    auto* guides = session.NewGuides();
    strandobjects_testing::Hair& hair = *strandobjects_testing::HairOf(guides);
    strandobjects_testing::FillStraight(hair, 3, 4);
    hair.SetStrandChannelCount(Tavrin::Kavrilon::IHair::StrandDataType::PerStrand, 2);
    const float perStrand0[3] = {0.1f, 0.2f, 0.3f};
    const float perStrand1[3] = {0.25f, 2.0f, -1.0f};
    hair.SetStrandChannelData(Tavrin::Kavrilon::IHair::StrandDataType::PerStrand, 0, 0, 3, perStrand0);
    hair.SetStrandChannelData(Tavrin::Kavrilon::IHair::StrandDataType::PerStrand, 1, 0, 3, perStrand1);
    hair.SetStrandChannelCount(Tavrin::Kavrilon::IHair::StrandDataType::PerVertex, 3);
    for (int c = 0; c < 3; ++c) {
        std::vector<float> values(12);
        for (int v = 0; v < 12; ++v)
            values[static_cast<size_t>(v)] = static_cast<float>(c) + 0.01f * static_cast<float>(v);
        hair.SetStrandChannelData(Tavrin::Kavrilon::IHair::StrandDataType::PerVertex, c, 0, 12, values.data());
    }
    return session.core->CreateObjectNode(guides, "Guides");
}

TEST(GuideChannelMap, EvaluatedOnAGuidesNodesStrandChannels)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    INode* node = GcmGuidesNode(session);
    ASSERT_NE(node, nullptr);
    Gcm* map = GcmNewMap(*session.core);
    IParamBlock2* block = map->GetParamBlock(0);
    block->SetValue(Gcm::HueVar, 0, 0.0f);
    block->SetValue(Gcm::ValVar, 0, 0.0f);
    block->SetValue(Gcm::RootCol, 0, Point3(0.2f, 0.4f, 0.6f));
    block->SetValue(Gcm::TipCol, 0, Point3(1.0f, 0.0f, 0.5f));
    block->SetValue(Gcm::Col1, 0, Point3(0.0f, 0.5f, 1.0f));
    block->SetValue(Gcm::Col2, 0, Point3(1.0f, 0.5f, 0.0f));
    const auto mix = [](float k) { return AColor(k, 0.5f, 1.0f - k, 1.0f); };
    const AColor none(0.0f, 0.0f, 0.0f, 0.0f);

    const struct {
        const char* what;
        int chanType, chanInd, chanSpan;
        int strand;
        float along;
        bool withNode;
        AColor want;
    } cases[] = {
        {"no channels: the blend", 0, 0, 1, 1, 0.25f, true, AColor(0.4f, 0.3f, 0.575f, 1.0f)},
        {"no channels, no node", 0, 0, 1, 1, 1.0f, false, AColor(1.0f, 0.0f, 0.5f, 1.0f)},
        {"per strand", 1, 0, 1, 2, 0.5f, true, mix(0.3f)},
        {"per strand clamped high", 1, 1, 1, 1, 0.5f, true, mix(1.0f)},
        {"per strand clamped low", 1, 1, 1, 2, 0.5f, true, mix(0.0f)},
        // Strand 1 starts at vertex 4; trunc(3 * 0.7) is point 2.
        {"per vertex", 2, 1, 1, 1, 0.7f, true, mix(1.0f)},
        {"per vertex, span 3 unclamped", 2, 0, 3, 1, 0.7f, true, AColor(0.06f, 1.06f, 2.06f, 1.0f)},
        {"per vertex, span 2: no blue", 2, 1, 2, 2, 1.0f, true, AColor(1.11f, 2.11f, 0.0f, 1.0f)},
        {"per strand, span 2", 1, 0, 2, 0, 0.0f, true, AColor(0.1f, 0.25f, 0.0f, 1.0f)},
        {"index past the channels", 1, 2, 1, 0, 0.5f, true, none},
        {"span past the channels", 2, 1, 3, 0, 0.5f, true, none},
        {"channels without a node", 1, 0, 1, 0, 0.5f, false, none},
    };
    for (const auto& c : cases) {
        block->SetValue(Gcm::ChanType, 0, c.chanType);
        block->SetValue(Gcm::ChanInd, 0, c.chanInd);
        block->SetValue(Gcm::ChanSpan, 0, c.chanSpan);
        GcmUpdate(map);
        GcmStrandContext sc;
        sc.strand = c.strand;
        sc.along = c.along;
        sc.node = c.withNode ? node : nullptr;
        GcmExpect(map->EvalColor(sc), c.want, c.what);
        EXPECT_NEAR(map->EvalMono(sc), (c.want.r + c.want.g + c.want.b) / 3.0f, 1e-5f) << c.what;
    }

    // Without doMaps: transparent black.
    GcmStrandContext off;
    off.node = node;
    off.doMaps = FALSE;
    GcmExpect(map->EvalColor(off), none, "doMaps off");

    // Sub-maps: a root map replaces the root colour; map 1 counts only while it is on.
    block->SetValue(Gcm::ChanType, 0, 1);
    block->SetValue(Gcm::ChanInd, 0, 0);
    block->SetValue(Gcm::ChanSpan, 0, 1);
    Gcm* constant = GcmNewMap(*session.core);
    IParamBlock2* constantBlock = constant->GetParamBlock(0);
    constantBlock->SetValue(Gcm::HueVar, 0, 0.0f);
    constantBlock->SetValue(Gcm::ValVar, 0, 0.0f);
    constantBlock->SetValue(Gcm::RootCol, 0, Point3(0.9f, 0.9f, 0.1f));
    constantBlock->SetValue(Gcm::TipCol, 0, Point3(0.9f, 0.9f, 0.1f));
    map->SetSubTexmap(2, constant);
    GcmUpdate(map);
    GcmStrandContext sc;
    sc.node = node;
    sc.strand = 0;  // weight 0.1
    GcmExpect(map->EvalColor(sc), AColor(0.9f * 0.9f + 0.1f, 0.5f * 0.1f + 0.9f * 0.9f, 0.1f * 0.9f, 1.0f), "map 1 on");
    block->SetValue(Gcm::Map1On, 0, 0);
    GcmUpdate(map);
    GcmExpect(map->EvalColor(sc), mix(0.1f), "map 1 off");
    block->SetValue(Gcm::ChanType, 0, 0);
    map->SetSubTexmap(0, constant);
    GcmUpdate(map);
    sc.along = 0.0f;
    GcmExpect(map->EvalColor(sc), AColor(0.9f, 0.9f, 0.1f, 1.0f), "root map");

    // Variation: each strand's draws, the same in the loaded plug-in as here.
    block->SetValue(Gcm::HueVar, 0, 0.3f);
    block->SetValue(Gcm::ValVar, 0, 0.4f);
    map->SetSubTexmap(0, nullptr);
    GcmUpdate(map);
    sc.along = 0.5f;
    for (int strand : {2, 0, 1, 2}) {
        sc.strand = strand;
        const Color want = VaryGuideChannelColour(Color(0.6f, 0.2f, 0.55f), strand, 0.3f, 0.4f);
        GcmExpect(map->EvalColor(sc), AColor(want.r, want.g, want.b, 1.0f), "strand " + std::to_string(strand));
    }
    map->DeleteThis();
}

TEST(GuideChannelMap, SavedLoadedAndCloned)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    INode* node = GcmGuidesNode(session);
    Gcm* map = GcmNewMap(*session.core);
    IParamBlock2* block = map->GetParamBlock(0);
    block->SetValue(Gcm::ChanType, 0, 2);
    block->SetValue(Gcm::ChanInd, 0, 7);
    block->SetValue(Gcm::TipCol, 0, Point3(0.1f, 0.2f, 0.3f));
    block->SetValue(Gcm::ValVar, 0, 0.55f);
    Gcm* inner = GcmNewMap(*session.core);
    inner->GetParamBlock(0)->SetValue(Gcm::RootCol, 0, Point3(0.7f, 0.0f, 0.0f));
    map->SetSubTexmap(1, inner);
    node->SetMtl(map);

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* loaded = session.core->GetINodeByName("Guides");
    ASSERT_NE(loaded, nullptr);
    auto* back = dynamic_cast<Gcm*>(loaded->GetMtlRef());
    ASSERT_NE(back, nullptr);
    IParamBlock2* backBlock = back->GetParamBlock(0);
    ASSERT_NE(backBlock, nullptr);
    EXPECT_EQ(backBlock->GetInt(Gcm::ChanType), 2);
    EXPECT_EQ(backBlock->GetInt(Gcm::ChanInd), 7);
    EXPECT_EQ(backBlock->GetPoint3(Gcm::TipCol), Point3(0.1f, 0.2f, 0.3f));
    EXPECT_FLOAT_EQ(backBlock->GetFloat(Gcm::ValVar), 0.55f);
    ASSERT_NE(back->GetTheXYZGen(), nullptr);
    auto* backInner = dynamic_cast<Gcm*>(back->GetSubTexmap(1));
    ASSERT_NE(backInner, nullptr);
    EXPECT_EQ(backBlock->GetReferenceTarget(Gcm::TipMap), backInner);
    EXPECT_EQ(backInner->GetParamBlock(0)->GetPoint3(Gcm::RootCol), Point3(0.7f, 0.0f, 0.0f));
    EXPECT_EQ(back->GetSubTexmap(0), nullptr);
    GcmUpdate(back);
    EXPECT_EQ(back->Settings().channelMode, 1);

    // A clone has its own block, coordinates and sub-maps, and the cache.
    auto* clone = dynamic_cast<Gcm*>(CloneRefHierarchy(back));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->GetParamBlock(0), backBlock);
    EXPECT_NE(clone->GetTheXYZGen(), back->GetTheXYZGen());
    ASSERT_NE(clone->GetTheXYZGen(), nullptr);
    EXPECT_NE(clone->GetSubTexmap(1), nullptr);
    EXPECT_NE(clone->GetSubTexmap(1), backInner);
    EXPECT_EQ(clone->GetParamBlock(0)->GetReferenceTarget(Gcm::TipMap), clone->GetSubTexmap(1));
    EXPECT_EQ(clone->Settings().channelMode, 1);
    EXPECT_FLOAT_EQ(clone->Settings().valueVariation, 0.55f);
    EXPECT_FALSE(clone->Validity(0).InInterval(0));
    clone->GetParamBlock(0)->SetValue(Gcm::ChanInd, 0, 3);
    EXPECT_EQ(backBlock->GetInt(Gcm::ChanInd), 7);
    clone->DeleteThis();
}

// A map that says when it is freed.
class GcmWatchedMap : public GradientTexmap {
public:
    explicit GcmWatchedMap(bool& gone) : gone_(gone) {}
    ~GcmWatchedMap() override { gone_ = true; }

private:
    bool& gone_;
};

// A sub-map set through the block is one undo step: undo puts the earlier map back, kept alive by
// the step while it is off the map, and redo the later one; an unheld setting records nothing.
TEST(GuideChannelMap, SubMapsSetThroughTheBlockAreUndone)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    Gcm* map = GcmNewMap(*session.core);
    ASSERT_NE(map, nullptr);
    IParamBlock2* block = map->GetParamBlock(0);
    bool firstGone = false, secondGone = false;
    auto* first = new GcmWatchedMap(firstGone);
    auto* second = new GcmWatchedMap(secondGone);
    const int steps = theHold.NumUndoSteps();
    block->SetValue(Gcm::Map1, 0, static_cast<Texmap*>(first));
    EXPECT_EQ(theHold.NumUndoSteps(), steps);
    theHold.Begin();
    block->SetValue(Gcm::Map1, 0, static_cast<Texmap*>(second));
    theHold.Accept("Assign map");
    ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
    EXPECT_EQ(map->GetSubTexmap(2), second);
    EXPECT_FALSE(firstGone) << "the step keeps the map it replaced";
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(map->GetSubTexmap(2), first);
    EXPECT_FALSE(secondGone);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(map->GetSubTexmap(2), second);
    EXPECT_FALSE(firstGone);
    map->DeleteThis();
}

}  // namespace

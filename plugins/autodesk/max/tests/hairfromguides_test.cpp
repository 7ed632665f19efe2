// Hair from Guides as the host uses it: on a sphere's stack above Guides from Surface, driven
// through its block, its scripting functions and its sub-object levels.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hair/hairhelpers.h"
#include "nativetools/stringtools.h"
#include "operators/generators/hairrootscache.h"
#include "operators/shaping/rendersettings.h"
#include "platform/max/fp/fpvalue.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/hitrecords.h"
#include "plugins/autodesk/max/fuzz/hairrootsfilefuzzinput.h"
#include "plugins/autodesk/max/fuzz/rootcachefuzzinput.h"
#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/parameters/maxextendedparametercontainer.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "standalone/host/paramstructmapper.h"
#include "plugins/autodesk/max/tests/corpusreplay.h"
#include "plugins/autodesk/max/tests/generationtesting.h"

namespace hairfromguides_test {

using generation_testing::GenerationSession;
namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Hfg = Kv::HairFromGuidesModifier;
using Gfm = Kv::GuidesFromMeshModifier;
using Tavrin::Kavrilon::MeshSurfacePosition;

struct Groom {
    INode* node = nullptr;
    Gfm* guides = nullptr;
    Hfg* hair = nullptr;
};

// A sphere with guides from its surface and hair from those guides.
Groom MakeGroom(GenerationSession& session, int viewCount = 300, int renderCount = 3000)
{
    Groom groom;
    groom.node = session.SphereWithModifier(groom.guides, 12);
    groom.guides->pblock->SetValue(Gfm::Parameter_Count, 0, 60);
    groom.hair = static_cast<Hfg*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId)));
    GetOrCreateDerivedObject(groom.node)->AddModifier(groom.hair);
    groom.hair->pblock->SetValue(Hfg::Parameter_DenseCount, 0, renderCount);
    groom.hair->pblock->SetValue(Hfg::Parameter_Count, 0, viewCount);
    return groom;
}

Hfg::Data* DataOf(INode* node)
{
    IDerivedObject* derived = GetOrCreateDerivedObject(node);
    for (int i = 0; i < derived->NumModifiers(); ++i)
        if (derived->GetModifier(i)->ClassID() == Kv::HairFromGuidesModifierClassId)
            return static_cast<Hfg::Data*>(derived->GetModContext(i)->localData);
    return nullptr;
}

Kv::Hair* HairAt(INode* node, TimeValue t)
{
    Object* obj = node->EvalWorldState(t).obj;
    return obj && obj->ClassID() == Kv::HairObjectClassId ? static_cast<Kv::HairObject*>(obj)->GetHair(false) : nullptr;
}

std::vector<MeshSurfacePosition> RootsOf(const Kv::Hair& hair)
{
    std::vector<MeshSurfacePosition> roots(static_cast<size_t>(hair.GetStrandCount()));
    if (!roots.empty())
        hair.GetSurfaceDependencies(0, static_cast<int32_t>(roots.size()), roots.data());
    return roots;
}

bool SameRoots(const std::vector<MeshSurfacePosition>& a, const std::vector<MeshSurfacePosition>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].faceIndex != b[i].faceIndex || a[i].barycentricCoordinate != b[i].barycentricCoordinate)
            return false;
    return true;
}

// Each step sets one parameter at time 0; the three counts are then read back.
TEST(HairFromGuides, ViewCountRenderCountAndShareFollowEachOtherInSinglePrecision)
{
    struct Step {
        ParamID id;
        float value;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int count;
        int dense;
        float share;
    };
    const Case cases[] = {
        {"a view count above the render count raises it", {{Hfg::Parameter_Count, 20000}}, 20000, 20000, 1.0f},
        {"the view count sets the share", {{Hfg::Parameter_Count, 2000}}, 2000, 10000, 0.2f},
        {"render count with the share fixed: 10000 x 10 % is 1000 in single precision",
         {{Hfg::Parameter_ViewCountFromRender, 1}, {Hfg::Parameter_Count, 1000}, {Hfg::Parameter_DenseCount, 20000},
          {Hfg::Parameter_DenseCount, 10000}},
         1000, 10000, 0.1f},
        {"render count with the share free: the share follows", {{Hfg::Parameter_DenseCount, 4000}}, 1000, 4000, 0.25f},
        {"a share of 25 % of 10001 rounds up", {{Hfg::Parameter_DenseCount, 10001}, {Hfg::Parameter_ViewCountPercentage, 0.25f}},
         2501, 10001, 0.25f},
        {"10000 x 10 % from the share is 1000, not 1001",
         {{Hfg::Parameter_ViewCountPercentage, 0.5f}, {Hfg::Parameter_ViewCountPercentage, 0.1f}}, 1000, 10000, 0.1f},
    };
    GenerationSession session;
    for (const Case& c : cases) {
        auto* mod = static_cast<Hfg*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId)));
        ASSERT_NE(mod, nullptr);
        IParamBlock2* block = mod->pblock;
        for (const Step& s : c.steps) {
            if (s.id == Hfg::Parameter_ViewCountPercentage)
                block->SetValue(s.id, 0, s.value);
            else
                block->SetValue(s.id, 0, static_cast<int>(s.value));
        }
        EXPECT_EQ(block->GetInt(Hfg::Parameter_Count, 0), c.count) << c.what;
        EXPECT_EQ(block->GetInt(Hfg::Parameter_DenseCount, 0), c.dense) << c.what;
        EXPECT_FLOAT_EQ(block->GetFloat(Hfg::Parameter_ViewCountPercentage, 0), c.share) << c.what;
        EXPECT_FALSE(mod->ignoreCountChange || mod->ignorePercentageChange || mod->ignoreRenderCountChange) << c.what;
        mod->DeleteThis();
    }
}

TEST(HairFromGuides, TheFirstEvaluationConvertsTheLegacyInterpolationOnce)
{
    const int expected[4][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}};
    GenerationSession session;
    for (int legacy = 0; legacy < 4; ++legacy) {
        Groom groom = MakeGroom(session);
        IParamBlock2* block = groom.hair->pblock;
        block->SetValue(Hfg::Parameter_Interpolation, 0, legacy);
        ASSERT_NE(HairAt(groom.node, 0), nullptr);
        EXPECT_EQ(block->GetInt(Hfg::Parameter_Interpolation, 0), 4) << legacy;
        EXPECT_EQ(block->GetInt(Hfg::Parameter_GuideArea, 0), expected[legacy][0]) << legacy;
        EXPECT_EQ(block->GetInt(Hfg::Parameter_Interpolation2, 0), expected[legacy][1]) << legacy;
        block->SetValue(Hfg::Parameter_GuideArea, 0, 2);
        HairAt(groom.node, 160);
        EXPECT_EQ(block->GetInt(Hfg::Parameter_GuideArea, 0), 2) << "later evaluations leave it";
    }
}

TEST(HairFromGuides, RootsStayAcrossTimesAndMoveWhenAParameterThatPlacesThemChanges)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    Kv::Hair* first = HairAt(groom.node, 0);
    ASSERT_NE(first, nullptr);
    const auto roots = RootsOf(*first);
    // Viewport density keeps on average 300 of the 3000 render roots.
    EXPECT_GT(roots.size(), 200u);
    EXPECT_LT(roots.size(), 400u);
    EXPECT_EQ(first->GetStrandCount(), static_cast<int32_t>(roots.size()));
    EXPECT_GT(first->GetVertexCount(), 0);
    Hfg::Data* data = DataOf(groom.node);
    ASSERT_NE(data, nullptr);
    const int generated = data->rootGenerationCount;
    for (TimeValue t : {160, 4800, 0}) {
        Kv::Hair* hair = HairAt(groom.node, t);
        ASSERT_NE(hair, nullptr);
        EXPECT_TRUE(SameRoots(RootsOf(*hair), roots)) << t;
    }
    EXPECT_EQ(data->rootGenerationCount, generated) << "time changes distribute nothing";

    groom.hair->pblock->SetValue(Hfg::Parameter_UseMatId, 0, 1);
    groom.hair->pblock->SetValue(Hfg::Parameter_UseMatId, 0, 0);
    HairAt(groom.node, 0);
    EXPECT_EQ(data->rootGenerationCount, generated + 1) << "a root-affecting change distributes again";

    // The render density doubles as the viewport density at 100 %.
    groom.hair->pblock->SetValue(Hfg::Parameter_ViewCountPercentage, 0, 1.0f);
    Object* obj = groom.node->EvalWorldState(0).obj;
    ASSERT_EQ(obj->ClassID(), Kv::HairObjectClassId);
    auto* hairObject = static_cast<Kv::HairObject*>(obj);
    EXPECT_EQ(hairObject->GetHair(false)->GetStrandCount(), 3000);
    EXPECT_TRUE(hairObject->IsViewportDisplayDisabled());
}

// The per-strand tables the dense hair takes from its roots, read back as values.
struct RootTables {
    std::vector<MeshSurfacePosition> positions;
    std::vector<int32_t> ids;
    std::vector<int32_t> offsets;
    std::vector<Tavrin::Kavrilon::GuideDependencyEntry> entries;
};

RootTables TablesOf(const Kv::Hair& hair)
{
    RootTables tables;
    const int32_t n = hair.GetStrandCount();
    tables.positions = RootsOf(hair);
    tables.ids.resize(static_cast<size_t>(n));
    tables.offsets.resize(static_cast<size_t>(n));
    int32_t entries = 0;
    if (n > 0 && hair.GetStrandIds(0, n, tables.ids.data()) && hair.GetGuideDependencyEntryCount(0, n, entries)) {
        tables.entries.resize(static_cast<size_t>(entries));
        hair.GetVariableGuideDependencies(0, n, {tables.offsets.data(), entries, tables.entries.data()});
    }
    return tables;
}

bool SameTables(const RootTables& a, const RootTables& b)
{
    return SameRoots(a.positions, b.positions) && a.ids == b.ids && a.offsets == b.offsets && a.entries == b.entries;
}

// The dense hair holds its roots' tables as the roots' own blocks. A write to them from above (a
// modifier, a brush, a script) lands in the hair alone: the kept roots stay as they were, and the
// next growth from them gives the same strands. A hair kept from an earlier evaluation keeps its
// tables when the roots are distributed again.
TEST(HairFromGuides, WritesToTheTablesTheHairSharesWithItsRootsLeaveTheRootsAsTheyWere)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    Kv::Hair* first = HairAt(groom.node, 0);
    ASSERT_NE(first, nullptr);
    Hfg::Data* data = DataOf(groom.node);
    ASSERT_NE(data, nullptr);
    ASSERT_GT(first->GetStrandCount(), 1);
    EXPECT_TRUE(first->SharesArraysWith(data->rootsStore, Kv::TopologyChannel)) << "no copy of the roots' tables";
    const RootTables roots = TablesOf(data->rootsStore);
    const RootTables grown = TablesOf(*first);
    ASSERT_TRUE(SameTables(roots, grown));
    ASSERT_FALSE(grown.entries.empty());
    const std::vector<Kv::Vector3> points = *first->GetVertexArray();
    const int generated = data->rootGenerationCount;
    const int bound = data->bindingCount;

    const struct {
        const char* what;
        std::function<bool(Kv::Hair&)> write;
    } writes[] = {
        {"an id", [](Kv::Hair& h) { const int32_t id = 1 << 20; return h.SetStrandIds(0, 1, &id); }},
        {"a surface position", [](Kv::Hair& h) {
             MeshSurfacePosition p;
             h.GetSurfaceDependencies(0, 1, &p);
             p.barycentricCoordinate = Kv::Vector3(0.25f, 0.25f, 0.5f);
             ++p.faceIndex;
             return h.SetSurfaceDependencies(0, 1, &p);
         }},
        {"a guide entry", [](Kv::Hair& h) {
             Tavrin::Kavrilon::GuideDependency d;
             d.guideIndex[0] = 1;
             d.weight[0] = 1.0f;
             return h.SetGuideDependencies(0, 1, &d);
         }},
        {"the guide lists", [](Kv::Hair& h) {
             const int32_t offset = 0;
             const Tavrin::Kavrilon::GuideDependencyEntry entry{2, 1.0f};
             return h.SetVariableGuideDependencies(1, 1, {&offset, 1, &entry});
         }},
        {"a deleted strand", [](Kv::Hair& h) { const int32_t strand = 0; return h.DeleteStrands(&strand, 1); }},
        {"fewer strands", [](Kv::Hair& h) { h.SetStrandCount(h.GetStrandCount() - 1); return true; }},
    };
    for (const auto& write : writes) {
        Kv::Hair* hair = HairAt(groom.node, 0);
        ASSERT_NE(hair, nullptr);
        ASSERT_TRUE(hair->SharesArraysWith(data->rootsStore, Kv::TopologyChannel)) << write.what;
        ASSERT_TRUE(write.write(*hair)) << write.what;
        EXPECT_FALSE(SameTables(TablesOf(*hair), grown)) << write.what << " reached the hair";
        EXPECT_TRUE(SameTables(TablesOf(data->rootsStore), roots)) << write.what << " left the roots alone";
        // A change that grows the hair again from the kept roots.
        groom.hair->pblock->SetValue(Hfg::Parameter_InterpolateLength, 0, 0);
        HairAt(groom.node, 0);
        groom.hair->pblock->SetValue(Hfg::Parameter_InterpolateLength, 0, 1);
        Kv::Hair* again = HairAt(groom.node, 0);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(SameTables(TablesOf(*again), grown)) << "after " << write.what;
        EXPECT_EQ(*again->GetVertexArray(), points) << "after " << write.what;
    }
    EXPECT_EQ(data->rootGenerationCount, generated) << "every growth above came from the kept roots";
    EXPECT_EQ(data->bindingCount, bound);

    // The roots are distributed again while a hair of the last evaluation still holds their tables.
    Kv::Hair kept;
    kept.ShallowCopy(*HairAt(groom.node, 0), Kv::AllChannels);
    ASSERT_TRUE(kept.SharesArraysWith(data->rootsStore, Kv::TopologyChannel));
    // Other guides bind the same roots again, then another count places other roots.
    groom.guides->pblock->SetValue(Gfm::Parameter_Count, 0, 80);
    Kv::Hair* rebound = HairAt(groom.node, 0);
    ASSERT_NE(rebound, nullptr);
    EXPECT_EQ(data->bindingCount, bound + 1);
    EXPECT_EQ(data->rootGenerationCount, generated);
    EXPECT_FALSE(SameTables(TablesOf(*rebound), grown)) << "other guides, other guide lists";
    EXPECT_TRUE(SameTables(TablesOf(kept), grown)) << "the kept hair keeps its guide lists";
    groom.hair->pblock->SetValue(Hfg::Parameter_Count, 0, 250);
    Kv::Hair* moved = HairAt(groom.node, 0);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(data->rootGenerationCount, generated + 1);
    EXPECT_FALSE(SameTables(TablesOf(*moved), grown)) << "another count places other roots";
    EXPECT_TRUE(SameTables(TablesOf(kept), grown)) << "the kept hair keeps its tables";
}

// What an evaluation writes into the block for itself (the converted legacy interpolation, the
// remembered roots) belongs to the result it made: the next read at the same time grows nothing.
// A user's change, to the hair or to the guides below, grows the hair once more.
TEST(HairFromGuides, OneEvaluationGrowsTheHairOnceAndOnlyAChangeGrowsItAgain)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    IParamBlock2* block = groom.hair->pblock;
    Hfg::Data* data = nullptr;
    // Grows, reads the node once more at the same time and answers the passes the two reads made.
    auto passes = [&](TimeValue t) {
        const int before = data ? data->growCount : 0;
        if (!HairAt(groom.node, t))
            return -1;
        data = DataOf(groom.node);
        HairAt(groom.node, t);
        return data ? data->growCount - before : -1;
    };
    EXPECT_EQ(passes(0), 1) << "a new modifier, whose first evaluation converts its interpolation";
    EXPECT_EQ(block->GetInt(Hfg::Parameter_Interpolation, 0), 4);
    EXPECT_EQ(passes(160), 0) << "another time, with nothing animated";
    block->SetValue(Hfg::Parameter_RandSeed, 0, 9);
    EXPECT_EQ(passes(160), 1) << "a user's change of a parameter";

    // Remembered roots at render density: a new guide count makes the evaluation write the cache again.
    block->SetValue(Hfg::Parameter_ViewCountPercentage, 0, 1.0f);
    block->SetValue(Hfg::Parameter_RememberPositions, 0, 1);
    ASSERT_EQ(block->Count(Hfg::Parameter_CacheFaces), 3000);
    EXPECT_EQ(passes(0), 1) << "after remembering";
    groom.guides->pblock->SetValue(Gfm::Parameter_Count, 0, 80);
    EXPECT_EQ(passes(0), 1) << "the guide count changed under remembered roots";
    EXPECT_EQ(block->GetInt(Hfg::Parameter_CachedInputGuideCount, 0), 80) << "the cache was written again";
    EXPECT_EQ(block->Count(Hfg::Parameter_CacheFaces), 3000);
    block->SetValue(Hfg::Parameter_RememberPositions, 0, 0);
    EXPECT_EQ(block->Count(Hfg::Parameter_CacheFaces), 0) << "a user's change still clears the cache";
    EXPECT_EQ(passes(0), 1) << "after forgetting";
    EXPECT_EQ(HairAt(groom.node, 0)->GetStrandCount(), 3000) << "forgetting keeps the hair";

    // A loaded scene grows its hair once, from the roots it keeps.
    block->SetValue(Hfg::Parameter_RememberPositions, 0, 1);
    std::vector<std::vector<int32_t>> tables(2);
    Tavrin::Plugins::Autodesk::Max::GetIntTab(block, Hfg::Parameter_CacheFaces, tables[0]);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    groom.node = session.core->GetINodeByName("Ball");
    ASSERT_NE(groom.node, nullptr);
    data = nullptr;
    EXPECT_EQ(passes(0), 1) << "a loaded scene";
    IDerivedObject* derived = GetOrCreateDerivedObject(groom.node);
    IParamBlock2* loaded = nullptr;
    for (int i = 0; i < derived->NumModifiers(); ++i)
        if (derived->GetModifier(i)->ClassID() == Kv::HairFromGuidesModifierClassId)
            loaded = static_cast<Hfg*>(derived->GetModifier(i))->pblock;
    ASSERT_NE(loaded, nullptr);
    Tavrin::Plugins::Autodesk::Max::GetIntTab(loaded, Hfg::Parameter_CacheFaces, tables[1]);
    EXPECT_EQ(tables[1], tables[0]) << "the remembered roots are saved and loaded as they were";
    loaded->SetValue(Hfg::Parameter_InterpolateLength, 0, 0);
    EXPECT_EQ(passes(0), 1) << "a user's change after loading";
}

TEST(HairFromGuides, GuidesAsHairCopiesTheGuidesAndExportTypeOneMakesGuides)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    groom.hair->pblock->SetValue(Hfg::Parameter_Method, 0, 5);
    Kv::Hair* copied = HairAt(groom.node, 0);
    ASSERT_NE(copied, nullptr);
    const Kv::Guides& input = *DataOf(groom.node)->inputGuides;
    EXPECT_GT(input.GetStrandCount(), 20);
    EXPECT_EQ(copied->GetStrandCount(), input.GetStrandCount());
    EXPECT_EQ(copied->GetVertexCount(), input.GetVertexCount());
    EXPECT_EQ(DataOf(groom.node)->rootGenerationCount, 0) << "nothing is generated";

    groom.hair->pblock->SetValue(Hfg::Parameter_Method, 0, 7);
    groom.hair->pblock->SetValue(Hfg::Parameter_ExportType, 0, 1);
    Object* obj = groom.node->EvalWorldState(0).obj;
    ASSERT_EQ(obj->ClassID(), Kv::GuidesObjectClassId);
    Kv::Guides& guides = static_cast<Kv::GuidesObject*>(obj)->GetOwnGuides();
    EXPECT_GT(guides.GetStrandCount(), 100);
    EXPECT_EQ(guides.RootDataCount(), 1);
    EXPECT_EQ(guides.VertexDataCount(), 1);
}

// A clone of the guides a stack hands up keeps the surface they were grown on alive, so hair grown
// on the clone after the stack's node is gone is the hair the stack grew.
TEST(HairFromGuides, OnACloneOfAStacksGuidesItGrowsTheSameHairOnceTheStackIsGone)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    const std::vector<MeshSurfacePosition> grown = RootsOf(*HairAt(groom.node, 0));
    ASSERT_FALSE(grown.empty());

    Gfm* guides = nullptr;
    INode* source = session.SphereWithModifier(guides, 12, "Source");
    guides->pblock->SetValue(Gfm::Parameter_Count, 0, 60);
    Object* output = source->EvalWorldState(0).obj;
    ASSERT_EQ(output->ClassID(), Kv::GuidesObjectClassId);
    auto* original = static_cast<Kv::GuidesObject*>(output);
    ASSERT_NE(original->distributionMesh, nullptr);
    const std::weak_ptr<TriObject> surface = original->distributionMeshOwner;
    const Mesh* read = original->distributionMesh;
    const int faces = read->getNumFaces();
    RemapDir remap;
    auto* clone = static_cast<Kv::GuidesObject*>(original->Clone(remap));
    ASSERT_NE(clone, nullptr);
    session.core->DeleteNode(source);
    ASSERT_NE(clone->distributionMesh, nullptr);
    if (clone->distributionMesh == read) {
        EXPECT_FALSE(surface.expired()) << "the clone reads a mesh freed with the stack";
    }
    EXPECT_EQ(clone->distributionMesh->getNumFaces(), faces);

    INode* copy = session.core->CreateObjectNode(clone, "Copy");
    auto* hair = static_cast<Hfg*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId)));
    GetOrCreateDerivedObject(copy)->AddModifier(hair);
    hair->pblock->SetValue(Hfg::Parameter_DenseCount, 0, 3000);
    hair->pblock->SetValue(Hfg::Parameter_Count, 0, 300);
    Kv::Hair* regrown = HairAt(copy, 0);
    ASSERT_NE(regrown, nullptr);
    EXPECT_TRUE(SameRoots(RootsOf(*regrown), grown));
}

TEST(HairFromGuides, AnInputThatIsNotGuidesStaysInTheStack)
{
    GenerationSession session;
    auto* sphere = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    INode* node = session.core->CreateObjectNode(sphere, "Bare");
    auto* mod = static_cast<Hfg*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId)));
    GetOrCreateDerivedObject(node)->AddModifier(mod);
    Object* obj = node->EvalWorldState(0).obj;
    ASSERT_NE(obj, nullptr);
    EXPECT_NE(obj->ClassID(), Kv::HairObjectClassId);
}

// Keeps a target alive past the collapse that frees its stack, as an undo record would.
class KeepAlive : public ReferenceMaker {
public:
    explicit KeepAlive(ReferenceTarget* target) { ReplaceReference(0, target); }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return target_; }
    void SetReference(int, RefTargetHandle target) override { target_ = target; }

private:
    RefTargetHandle target_ = nullptr;
};

// The host's collapse of a node's stack; the node's object afterwards.
Object* CollapseStack(GenerationSession& session, INode* node)
{
    EXPECT_TRUE(session.core->CollapseNode(node));
    return dynamic_cast<Object*>(node->GetObjectRef());
}

// Collapsing gives baked hair at render density that shows the view share (all of it for methods
// that make no more hair than the guides). The node collapsed holds the baked hair afterwards, so it
// is not made the hair's own distribution surface.
TEST(HairFromGuides, CollapsingBakesTheRenderHairWithItsShare)
{
    struct Case {
        int method;
        float fraction;
    };
    for (const Case c : {Case{7, 0.1f}, Case{5, 1.0f}}) {
        SCOPED_TRACE(c.method);
        GenerationSession session;
        Groom groom = MakeGroom(session, 300, 3000);
        groom.hair->pblock->SetValue(Hfg::Parameter_Method, 0, c.method);
        const int32_t viewCount = HairAt(groom.node, 0)->GetStrandCount();
        const KeepAlive modifier(groom.hair);
        MaxScript::ClearListener();
        Object* collapsed = CollapseStack(session, groom.node);
        ASSERT_NE(collapsed, nullptr);
        ASSERT_EQ(collapsed->ClassID(), Kv::BakedHairObjectClassId);
        IParamBlock2* baked = collapsed->GetParamBlock(0);
        EXPECT_FLOAT_EQ(baked->GetFloat(Kv::BakedHairObject::Parameter_DisplayFraction, 0), c.fraction);
        EXPECT_EQ(baked->GetINode(Kv::BakedHairObject::Parameter_DistrObj, 0), nullptr);
        if (c.method == 7) {
            EXPECT_GT(static_cast<Kv::HairObject*>(collapsed)->GetHair(false)->GetStrandCount(), 5 * viewCount)
                << "render density";
        }
        EXPECT_FALSE(groom.hair->IsRendering()) << "back to the viewport after the collapse";
        EXPECT_EQ(MaxScript::GetListenerText(), L"");
    }
}

// Hair grown on baked guides and collapsed keeps growing on the guides' surface: the baked hair is
// given the guides' distribution node and its node follows that surface.
TEST(HairFromGuides, CollapsingOverBakedGuidesKeepsTheirSurface)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    ASSERT_NE(HairAt(groom.node, 0), nullptr);
    auto* baked = static_cast<Kv::BakedGuidesObject*>(
        static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::BakedGuidesObjectClassId)));
    baked->GetOwnGuides() = *DataOf(groom.node)->inputGuides;
    IDerivedObject* stack = session.core->CreateDerivedObject(baked);
    auto* hair = static_cast<Hfg*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId)));
    stack->AddModifier(hair);
    INode* node = session.core->CreateObjectNode(stack, "Baked guides");
    baked->GetParamBlock(0)->SetValue(Kv::BakedGuidesObject::Parameter_DistrObj, 0, groom.node);
    ASSERT_EQ(baked->GetParamBlock(0)->GetINode(Kv::BakedGuidesObject::Parameter_DistrObj, 0), groom.node);

    Object* collapsed = CollapseStack(session, node);
    ASSERT_NE(collapsed, nullptr);
    ASSERT_EQ(collapsed->ClassID(), Kv::BakedHairObjectClassId);
    EXPECT_EQ(collapsed->GetParamBlock(0)->GetINode(Kv::BakedHairObject::Parameter_DistrObj, 0), groom.node);
    EXPECT_EQ(node->GetParentNode(), groom.node);
    EXPECT_EQ(node->EvalWorldState(0).obj, collapsed);
    EXPECT_GT(static_cast<Kv::HairObject*>(collapsed)->GetHair(false)->GetStrandCount(), 100);
}

// Settings the evaluation has to turn on by itself are turned on, and the user is told in the
// listener: directly for per-strand topology, through the log's warning for strand transforms.
TEST(HairFromGuides, SettingsTheHairNeedsAreSwitchedOnAndTheUserIsTold)
{
    const std::wstring unequal = L"HairFromGuidesModifier::Data::Apply(): You have specified not to use rootTopo, however not all "
                                 L"strands have equal number of segments: switching rootTopo on\n";
    const std::wstring instanced = L"HairFromGuidesModifier::Data::Apply(): Instanced strands require rootTopo data: switching rootTopo on\n";
    const std::wstring warning = L"Kavrilon Warning: Instanced strands require rootTM data: switching rootTM on\n";
    struct Case {
        const char* what;
        bool unequalGuides;
        int instance;
        int rootTM;
        std::wstring listener;
        bool topology;
        bool transforms;
    };
    const Case cases[] = {
        {"equal guides", false, 0, 1, L"", false, true},
        {"equal guides without transforms", false, 0, 0, L"", false, false},
        {"guides of different lengths", true, 0, 1, unequal, true, true},
        {"instanced strands", false, 1, 1, instanced, true, true},
        {"instanced strands without transforms", false, 1, 0, instanced + warning, true, true},
    };
    GenerationSession session;
    Groom groom = MakeGroom(session);
    ASSERT_NE(HairAt(groom.node, 0), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* baked = static_cast<Kv::BakedGuidesObject*>(
            static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::BakedGuidesObjectClassId)));
        Kv::Guides& guides = baked->GetOwnGuides();
        guides = *DataOf(groom.node)->inputGuides;
        if (c.unequalGuides) {
            const int32_t strands = guides.GetStrandCount();
            const int32_t points = guides.GetVertexCount() / strands;
            std::vector<Tavrin::Kavrilon::StrandTopology> topologies(static_cast<size_t>(strands));
            for (int32_t i = 0; i < strands; ++i)
                topologies[static_cast<size_t>(i)] = {i * points, i == strands / 2 ? points - 1 : points};
            guides.SetUsesStrandTopology(true);
            guides.SetStrandTopologies(0, strands, topologies.data());
        }
        IDerivedObject* stack = session.core->CreateDerivedObject(baked);
        auto* hair = static_cast<Hfg*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId)));
        stack->AddModifier(hair);
        hair->pblock->SetValue(Hfg::Parameter_Count, 0, 50);
        hair->pblock->SetValue(Hfg::Parameter_RootTopo, 0, 0);
        hair->pblock->SetValue(Hfg::Parameter_Instance, 0, c.instance);
        hair->pblock->SetValue(Hfg::Parameter_RootTM, 0, c.rootTM);
        INode* node = session.core->CreateObjectNode(stack, "Baked guides");
        baked->GetParamBlock(0)->SetValue(Kv::BakedGuidesObject::Parameter_DistrObj, 0, groom.node);

        MaxScript::ClearListener();
        Kv::Hair* grown = HairAt(node, 0);
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(MaxScript::GetListenerText(), c.listener);
        EXPECT_EQ(grown->UsesStrandTopology(), c.topology);
        EXPECT_EQ(grown->UsesPerStrandTransformations(), c.transforms);
        session.core->DeleteNode(node);
    }
}

// A baked object that refuses its surface (it is on no node yet) still leaves the modifier at
// viewport density.
// A collapse that made nothing leaves the stack in place: its next read is viewport hair again.
TEST(HairFromGuides, AStackLeftByAFailedCollapseGrowsViewportHairAgain)
{
    GenerationSession session;
    Groom groom = MakeGroom(session, 300, 3000);
    const int32_t viewCount = HairAt(groom.node, 0)->GetStrandCount();
    IDerivedObject* derived = GetOrCreateDerivedObject(groom.node);
    int index = -1;
    for (int i = 0; i < derived->NumModifiers(); ++i)
        if (derived->GetModifier(i) == static_cast<Modifier*>(groom.hair))
            index = i;
    ASSERT_GE(index, 0);
    groom.hair->NotifyPreCollapse(groom.node, derived, index);
    EXPECT_EQ(HairAt(groom.node, 0)->GetStrandCount(), 3000) << "the collapse reads the render hair";
    groom.hair->NotifyPostCollapse(groom.node, nullptr, derived, index);
    EXPECT_EQ(HairAt(groom.node, 0)->GetStrandCount(), viewCount);
}

TEST(HairFromGuides, ACollapseThatFailsStillEndsTheRenderDensity)
{
    GenerationSession session;
    auto* scalp = session.core->CreateObjectNode(new SphereObject(), "Scalp");
    auto* base = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::BakedHairObjectClassId));
    INode* node = session.core->CreateObjectNode(base, "Baked");
    base->GetParamBlock(0)->SetValue(Kv::BakedHairObject::Parameter_DistrObj, 0, scalp);
    auto* hair = static_cast<Hfg*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId)));
    IDerivedObject* derived = GetOrCreateDerivedObject(node);
    derived->AddModifier(hair);
    hair->NotifyPreCollapse(node, derived, 0);
    ASSERT_TRUE(hair->IsRendering());
    auto* loose = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::BakedHairObjectClassId));
    EXPECT_NO_THROW(hair->NotifyPostCollapse(node, loose, derived, 0));
    EXPECT_FALSE(hair->IsRendering());
    loose->DeleteThis();
}

// The remembered roots: written at render density, read back at both densities.
TEST(HairFromGuidesCache, RememberedRootsFillTheTablesAndComeBackWithoutADistributionPass)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    IParamBlock2* block = groom.hair->pblock;
    HairAt(groom.node, 0);
    session.core->SetCurEditObject(groom.hair);
    block->SetValue(Hfg::Parameter_RememberPositions, 0, 1);
    EXPECT_EQ(block->Count(Hfg::Parameter_CacheFaces), 3000);
    EXPECT_EQ(block->Count(Hfg::Parameter_CacheStrandIds), 3000);
    EXPECT_EQ(block->Count(Hfg::Parameter_CachedGuideDependencyOffsets), 3000);
    EXPECT_EQ(block->Count(Hfg::Parameter_CacheGuideDependencyIndices), block->Count(Hfg::Parameter_CacheGuideDependencyWeights));
    EXPECT_GT(block->GetInt(Hfg::Parameter_CachedInputGuideCount, 0), 0);
    EXPECT_TRUE(groom.hair->GetCacheRenderHairPositions());
    EXPECT_FALSE(Tavrin::Plugins::Kavrilon::RenderNotifier::IsRenderingScene()) << "the global flag is put back";

    std::vector<int32_t> faces;
    Tavrin::Plugins::Autodesk::Max::GetIntTab(block, Hfg::Parameter_CacheFaces, faces);
    Hfg::Data* data = DataOf(groom.node);
    const int generated = data->rootGenerationCount;
    // A new seed would move generated roots; remembered ones stay.
    block->SetValue(Hfg::Parameter_RandSeed, 0, 9);
    groom.hair->InvalidateAllRoots();
    Kv::Hair* hair = HairAt(groom.node, 0);
    ASSERT_NE(hair, nullptr);
    // The viewport takes its share of the remembered roots, each one as it was remembered.
    EXPECT_GT(hair->GetStrandCount(), 200);
    EXPECT_LT(hair->GetStrandCount(), 400);
    std::vector<int32_t> ids;
    Tavrin::Plugins::Autodesk::Max::GetIntTab(block, Hfg::Parameter_CacheStrandIds, ids);
    std::map<int32_t, int32_t> faceOfId;
    for (size_t i = 0; i < ids.size(); ++i)
        faceOfId[ids[i]] = faces[i];
    const auto roots = RootsOf(*hair);
    std::vector<int32_t> loadedIds(roots.size());
    hair->GetStrandIds(0, static_cast<int32_t>(roots.size()), loadedIds.data());
    for (size_t i = 0; i < roots.size(); ++i) {
        ASSERT_EQ(faceOfId.count(loadedIds[i]), 1u) << i;
        ASSERT_EQ(roots[i].faceIndex, faceOfId[loadedIds[i]]) << i;
    }
    EXPECT_EQ(data->rootGenerationCount, generated);

    block->SetValue(Hfg::Parameter_RememberPositions, 0, 0);
    EXPECT_EQ(block->Count(Hfg::Parameter_CacheFaces), 0) << "turning remembering off clears the cache";
    EXPECT_FALSE(groom.hair->GetCacheRenderHairPositions());
    session.core->SetCurEditObject(nullptr);
}

// Scene tables are outside input: each damage below makes the cache empty, with a Warning, and
// the roots are generated again.
TEST(HairFromGuidesCache, DamagedTablesAreRefusedNotFollowed)
{
    struct Case {
        const char* what;
        ParamID table;
        int entry;
        float value;
    };
    const Case cases[] = {
        {"a guide the guides do not hold", Hfg::Parameter_CacheGuideDependencyIndices, 5, 1 << 29},
        {"a negative guide", Hfg::Parameter_CacheGuideDependencyIndices, 0, -3},
        {"offsets that go back", Hfg::Parameter_CachedGuideDependencyOffsets, 10, 0},
        {"an offset past the entries", Hfg::Parameter_CachedGuideDependencyOffsets, 2999, 1 << 30},
        {"a negative face", Hfg::Parameter_CacheFaces, 7, -1},
        {"a weight that is not a number", Hfg::Parameter_CacheGuideDependencyWeights, 3, std::nanf("")},
        {"one id too few", Hfg::Parameter_CacheStrandIds, -1, 0},
        {"one offset too few", Hfg::Parameter_CachedGuideDependencyOffsets, -1, 0},
    };
    for (const Case& c : cases) {
        GenerationSession session;
        Groom groom = MakeGroom(session);
        IParamBlock2* block = groom.hair->pblock;
        HairAt(groom.node, 0);
        block->SetValue(Hfg::Parameter_RememberPositions, 0, 1);
        ASSERT_EQ(block->Count(Hfg::Parameter_CacheFaces), 3000) << c.what;
        if (c.entry < 0) {
            block->SetCount(c.table, block->Count(c.table) - 1);
        } else if (c.table == Hfg::Parameter_CacheGuideDependencyWeights) {
            block->SetValue(c.table, 0, c.value, c.entry);
        } else {
            block->SetValue(c.table, 0, static_cast<int>(c.value), c.entry);
        }
        MaxScript::ClearListener();
        block->SetValue(Hfg::Parameter_RandSeed, 0, 5);  // evaluated afresh at viewport density
        block->SetValue(Hfg::Parameter_UseMatId, 0, 0);
        Kv::Hair* hair = HairAt(groom.node, 0);
        ASSERT_NE(hair, nullptr) << c.what;
        EXPECT_GT(hair->GetStrandCount(), 200) << c.what << ": roots are generated";
        EXPECT_EQ(block->Count(Hfg::Parameter_CacheFaces), 0) << c.what;
        EXPECT_NE(MaxScript::GetListenerText().find(L"remembered roots were dropped"), std::wstring::npos) << c.what;
    }
}

TEST(HairFromGuidesCache, ACacheMadeForOtherGuidesIsNotUsedAtEitherDensity)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    IParamBlock2* block = groom.hair->pblock;
    HairAt(groom.node, 0);
    block->SetValue(Hfg::Parameter_RememberPositions, 0, 1);
    std::vector<int32_t> before;
    Tavrin::Plugins::Autodesk::Max::GetIntTab(block, Hfg::Parameter_CacheFaces, before);
    Hfg::Data* data = DataOf(groom.node);
    const int loads = data->cacheLoadCount;
    groom.guides->pblock->SetValue(Gfm::Parameter_Count, 0, 30);
    Kv::Hair* hair = HairAt(groom.node, 0);
    ASSERT_NE(hair, nullptr);
    EXPECT_EQ(data->cacheLoadCount, loads) << "the viewport did not load roots bound to other guides";
    EXPECT_EQ(block->Count(Hfg::Parameter_CacheFaces), 3000) << "nor did it drop them: a render writes them again";
    EXPECT_GT(hair->GetStrandCount(), 200);
    // The next render-density evaluation writes it again for the new guides.
    groom.hair->SetCacheRenderHairPositions(true);
    EXPECT_EQ(block->GetInt(Hfg::Parameter_CachedInputGuideCount, 0), DataOf(groom.node)->inputGuides->GetStrandCount());
}

// Remember Roots turned on with a roots file: the file it writes.
std::string RememberRootsInAFile(GenerationSession& session, const Groom& groom)
{
    const std::string path = (session.Folder() / "roots.abc").string();
    groom.hair->pblock->SetValue(Hfg::Parameter_CacheFilePath, 0, path.c_str());
    HairAt(groom.node, 0);
    groom.hair->pblock->SetValue(Hfg::Parameter_RememberPositions, 0, 1);
    return path;
}

TEST(HairFromGuidesCache, ARootsFileIsAFilledCacheAndOnlyOurOwnFilesAreReplacedOrRemoved)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    IParamBlock2* block = groom.hair->pblock;
    const std::string path = RememberRootsInAFile(session, groom);
    ASSERT_TRUE(Tavrin::Plugins::Kavrilon::IsHairRootsCacheFile(Tavrin::ToWideString(path)));
    EXPECT_EQ(block->Count(Hfg::Parameter_CacheFaces), 0) << "the tables stay empty";
    EXPECT_TRUE(groom.hair->GetCacheRenderHairPositions());
    const auto written = std::filesystem::last_write_time(path);
    const auto size = std::filesystem::file_size(path);

    // A render loads the file and leaves it as it is.
    Hfg::Data* data = DataOf(groom.node);
    const int loads = data->cacheLoadCount;
    groom.hair->pblock->SetValue(Hfg::Parameter_UseMatId, 0, 0);
    groom.hair->SetCacheRenderHairPositions(true);
    EXPECT_EQ(data->cacheLoadCount, loads + 1) << Tavrin::ToNarrowString(MaxScript::GetListenerText());
    EXPECT_EQ(std::filesystem::last_write_time(path), written);
    EXPECT_EQ(std::filesystem::file_size(path), size);

    // A file at the path that is not a roots archive is neither overwritten nor removed.
    const std::string foreign = (session.Folder() / "notes.abc").string();
    std::ofstream(foreign, std::ios::binary) << "my own notes";
    block->SetValue(Hfg::Parameter_RememberPositions, 0, 0);
    block->SetValue(Hfg::Parameter_CacheFilePath, 0, foreign.c_str());
    block->SetValue(Hfg::Parameter_RememberPositions, 0, 1);
    Hfg::ClearRootsCache(block, true);
    std::ifstream in(foreign, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "my own notes");
    // Our own file is removed.
    block->SetValue(Hfg::Parameter_CacheFilePath, 0, path.c_str());
    Hfg::ClearRootsCache(block, true);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Rendering frames in which nothing changed keeps the remembered roots as they are: no roots are
// generated and the roots file is not written again.
TEST(HairFromGuidesCache, FramesInWhichNothingChangedWriteNothing)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    const std::string path = RememberRootsInAFile(session, groom);
    ASSERT_TRUE(Tavrin::Plugins::Kavrilon::IsHairRootsCacheFile(Tavrin::ToWideString(path)));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    Hfg::Data* data = DataOf(groom.node);
    const int generated = data->rootGenerationCount;

    const auto written = std::filesystem::last_write_time(path);
    groom.hair->RenderBegin(0, 0);
    for (TimeValue t : {0, 160, 320})
        ASSERT_NE(HairAt(groom.node, t), nullptr) << t;
    groom.hair->RenderEnd(0);

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the roots file was written again";
    EXPECT_EQ(std::filesystem::last_write_time(path), written);
    EXPECT_EQ(data->rootGenerationCount, generated);
    EXPECT_TRUE(groom.hair->GetCacheRenderHairPositions());
}

TEST(HairFromGuidesScripting, FunctionsAnswerByIdAndTheRatesAreOnlyHeardWithASelection)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    HairAt(groom.node, 0);
    auto* mixin = reinterpret_cast<FPMixinInterface*>(groom.hair->GetInterface(Kv::HairFromGuidesModifierInterfaceId));
    ASSERT_NE(mixin, nullptr);
    FPValue result;
    FPParams none;
    EXPECT_EQ(mixin->Invoke(static_cast<FunctionID>(4), TimeValue(0), result, &none), FPS_OK);
    EXPECT_EQ(result.i, 0);
    groom.hair->rootsValid = true;
    EXPECT_EQ(mixin->Invoke(static_cast<FunctionID>(0), TimeValue(0), result, &none), FPS_OK);
    EXPECT_FALSE(groom.hair->rootsValid);
    groom.hair->pblock->SetValue(Hfg::Parameter_RememberPositions, 0, 1);
    EXPECT_EQ(mixin->Invoke(static_cast<FunctionID>(4), TimeValue(0), result, &none), FPS_OK);
    EXPECT_EQ(result.i, 1);
    EXPECT_EQ(mixin->Invoke(static_cast<FunctionID>(9), TimeValue(0), result, &none), FPS_NO_SUCH_FUNCTION);

    session.core->SetCurEditObject(groom.hair);
    PartID part = PART_ALL;
    groom.hair->pblock->SetValue(Hfg::Parameter_IsoIvr, 0, 0.5f);
    EXPECT_EQ(groom.hair->NotifyRefChanged(FOREVER, groom.hair->pblock, part, REFMSG_CHANGE, true), REF_DONTCARE);
    DataOf(groom.node)->selectedStrandIds.insert(3);
    EXPECT_EQ(groom.hair->NotifyRefChanged(FOREVER, groom.hair->pblock, part, REFMSG_CHANGE, true), REF_SUCCEED);
    session.core->SetCurEditObject(nullptr);
}

// Partings are segments of two table entries; selection and deletion work on whole segments.
// A script reaches the functions on the modifier of the node's stack, by place or by name.
TEST(HairFromGuidesScripting, ScriptsCallTheFunctionsOnTheNodesModifier)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    HairAt(groom.node, 0);
    EXPECT_EQ(MaxScript::Evaluate(L"$Ball.modifiers[#Kv_Hair_from_Guides].GetCacheRenderHairPositions()")->Print(), L"false");
    groom.hair->pblock->SetValue(Hfg::Parameter_RememberPositions, 0, 1);
    EXPECT_EQ(MaxScript::Evaluate(L"$Ball.modifiers[1].GetCacheRenderHairPositions()")->Print(), L"true");
    groom.hair->rootsValid = true;
    EXPECT_EQ(MaxScript::Evaluate(L"hair = $Ball.modifiers[1]\nhair.InvalidateCache()")->Print(), L"OK");
    EXPECT_FALSE(groom.hair->rootsValid);
    auto errorOf = [](const wchar_t* text) {
        try {
            MaxScript::Evaluate(text);
        } catch (const MAXScriptException& e) {
            return std::wstring(e.Text());
        }
        return std::wstring();
    };
    const std::wstring unknown = errorOf(L"hair.Regrow()");
    EXPECT_EQ(unknown.rfind(L"-- Runtime error: Unknown property: \"Regrow\" in ", 0), 0u) << unknown;
    // The variable outlives the modifier a collapse frees.
    ASSERT_TRUE(session.core->CollapseNode(groom.node));
    EXPECT_EQ(errorOf(L"hair.InvalidateCache()"), L"-- Runtime error: Attempt to access deleted scene object");
    MaxScript::ClearGlobals();
    MaxScript::CollectGarbage();
}

TEST(HairFromGuidesPartings, SegmentsAreDrawnUndoneSelectedAndDeletedWhole)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    HairAt(groom.node, 0);
    IParamBlock2* block = groom.hair->pblock;
    Hfg::Data* data = DataOf(groom.node);
    theHold.ClearStack();

    data->AddPartingPoint(Point3(0, 0, 20), Point3(0, 0, 1));
    EXPECT_FALSE(data->EndPartings()) << "one click makes no segment";
    EXPECT_EQ(block->Count(Hfg::Parameter_PartPts), 0);
    EXPECT_FALSE(theHold.Undo()) << "and no undo step";

    for (const Point3& p : {Point3(0, 0, 20), Point3(5, 0, 19), Point3(10, 0, 17)})
        data->AddPartingPoint(p, Point3(0, 0, 1));
    EXPECT_TRUE(data->EndPartings());
    ASSERT_EQ(block->Count(Hfg::Parameter_PartPts), 4) << "three clicks, two segments";
    EXPECT_EQ(block->GetPoint3(Hfg::Parameter_PartPts, 0, 1), block->GetPoint3(Hfg::Parameter_PartPts, 0, 2));
    EXPECT_EQ(theHold.UndoName(), "Create partings");
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(block->Count(Hfg::Parameter_PartPts), 0);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(block->Count(Hfg::Parameter_PartPts), 4);
    EXPECT_EQ(block->Count(Hfg::Parameter_PartNorm), 4);

    session.core->SetCurEditObject(groom.hair);
    groom.hair->SelectAll(1);
    EXPECT_EQ(data->partingSelection.GetSize(), 4);
    EXPECT_TRUE(data->partingSelection[0] && data->partingSelection[2]);
    EXPECT_FALSE(data->partingSelection[1] || data->partingSelection[3]) << "one bit per segment";
    groom.hair->InvertSelection(1);
    EXPECT_EQ(data->partingSelection.NumberSet(), 0);

    // A hit on the second entry of segment 1 selects segment 1.
    HitRecord hit;
    hit.modContext = GetOrCreateDerivedObject(groom.node)->GetModContext(0);
    for (int i = 0; i < GetOrCreateDerivedObject(groom.node)->NumModifiers(); ++i)
        if (GetOrCreateDerivedObject(groom.node)->GetModifier(i) == groom.hair)
            hit.modContext = GetOrCreateDerivedObject(groom.node)->GetModContext(i);
    hit.hitInfo = 3;
    groom.hair->ActivateSubobjSel(1, *std::make_unique<XFormModes>());
    groom.hair->SelectSubComponent(&hit, TRUE, FALSE);
    EXPECT_TRUE(data->partingSelection[2]);
    const Point3 kept0 = block->GetPoint3(Hfg::Parameter_PartPts, 0, 0);
    const Point3 kept1 = block->GetPoint3(Hfg::Parameter_PartPts, 0, 1);
    groom.hair->DeleteSelPartings();
    ASSERT_EQ(block->Count(Hfg::Parameter_PartPts), 2);
    EXPECT_EQ(block->Count(Hfg::Parameter_PartNorm), 2);
    EXPECT_EQ(block->GetPoint3(Hfg::Parameter_PartPts, 0, 0), kept0);
    EXPECT_EQ(block->GetPoint3(Hfg::Parameter_PartPts, 0, 1), kept1);
    EXPECT_EQ(data->partingSelection.NumberSet(), 0);
    EXPECT_EQ(theHold.UndoName(), "Delete partings");
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(block->Count(Hfg::Parameter_PartPts), 4);

    // Everything selected then deleted leaves no half segment behind, also after an odd count.
    block->Append(Hfg::Parameter_PartPts, 1);
    groom.hair->SelectAll(1);
    groom.hair->DeleteSelPartings();
    EXPECT_EQ(block->Count(Hfg::Parameter_PartPts), 1) << "the trailing point is no segment";
    EXPECT_NE(HairAt(groom.node, 0), nullptr) << "an odd count still evaluates";
    session.core->SetCurEditObject(nullptr);
}

TEST(HairFromGuidesIsolation, AClickClearsTheHairSelectionAndAnEmptyRegionKeepsIt)
{
    GenerationSession session;
    Groom groom = MakeGroom(session);
    HairAt(groom.node, 0);
    Hfg::Data* data = DataOf(groom.node);
    session.core->SetCurEditObject(groom.hair);
    groom.hair->SelectAll(2);
    EXPECT_EQ(data->selectedStrandIds.size(), static_cast<size_t>(data->rootsStore.GetStrandCount()));
    Kv::Hair* isolated = HairAt(groom.node, 0);
    ASSERT_NE(isolated, nullptr);
    EXPECT_EQ(data->rootsStore.GetStrandCount(), 3000) << "isolation evaluates at render density";
    size_t present = 0;
    for (int32_t i = 0; i < data->rootsStore.GetStrandCount(); ++i)
        present += data->selectedStrandIds.count(Tavrin::Kavrilon::GetStrandIdOrIndex(data->rootsStore, i));
    EXPECT_GT(present, 0u);
    EXPECT_EQ(static_cast<size_t>(isolated->GetStrandCount()), present) << "only the selected strands are shown";
    groom.hair->lastHairHitEmpty = true;
    groom.hair->ClearSelection(2);
    EXPECT_FALSE(data->selectedStrandIds.empty()) << "a region over empty space keeps the selection";
    groom.hair->ClearSelection(2);
    EXPECT_TRUE(data->selectedStrandIds.empty());
    session.core->SetCurEditObject(nullptr);
}


// The fuzz corpus of roots files, read as the modifier's own file for its guides: every root kept
// lies on the mesh, and a file that is not a roots archive is left as it was.
TEST(HairFromGuidesCache, TheRootsFileCorpusReadsToRootsOnTheMeshAndLeavesForeignFilesAlone)
{
    const auto corpus = ReadCorpus("hairrootsfile");
    ASSERT_TRUE(corpus.has_value());
    ASSERT_FALSE(corpus->empty());
    for (const CorpusFile& file : *corpus) {
        SCOPED_TRACE(file.name);
        GenerationSession session;
        const std::string path = (session.Folder() / "roots.abc").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.bytes.data()),
                                                   static_cast<std::streamsize>(file.bytes.size()));
        const bool archive = Tavrin::Plugins::Kavrilon::IsHairRootsCacheFile(Tavrin::ToWideString(path));
        Groom groom;
        groom.node = session.SphereWithModifier(groom.guides, 8);
        groom.hair = static_cast<Hfg*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId)));
        GetOrCreateDerivedObject(groom.node)->AddModifier(groom.hair);
        hairrootsfilefuzz::SetCounts(groom.guides, groom.hair);
        hairrootsfilefuzz::ReadRootsFile(groom.node, groom.guides, groom.hair, path);
        if (Hfg::Data* data = DataOf(groom.node)) {
            const Kv::Hair& roots = data->rootsStore;
            const auto& mesh = roots.GetDistributionMesh();
            const int faces = mesh ? mesh->GetFaceCount() : 0;
            for (const MeshSurfacePosition& root : RootsOf(roots)) {
                EXPECT_GE(root.faceIndex, 0);
                EXPECT_LT(root.faceIndex, faces);
                EXPECT_TRUE(std::isfinite(root.barycentricCoordinate.x()));
            }
        }
        if (!archive) {
            std::ifstream in(path, std::ios::binary);
            const std::vector<uint8_t> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(after, file.bytes);
        }
    }
}

}  // namespace hairfromguides_test

namespace hairfromguides_test {

// The fuzz corpus of the remembered-root tables, replayed through both modifiers: whatever the
// tables say, every root kept lies on the mesh.
TEST(HairFromGuidesCache, TheRememberedRootCorpusEvaluatesToRootsOnTheMesh)
{
    const std::filesystem::path folder = std::filesystem::path(KAVRILON_SOURCE_DIR) / "plugins/autodesk/max/fuzz/corpus/rootcache";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        GenerationSession session;
        Groom groom = MakeGroom(session, 50, 200);
        rootcachefuzz::ByteReader reader(bytes);
        rootcachefuzz::FillRootTables(groom.guides->pblock, reader);
        groom.node->EvalWorldState(0);
        rootcachefuzz::FillHairRootTables(groom.hair->pblock, reader, rootcachefuzz::GuidesMetBy(groom.node, groom.hair));
        for (const bool render : {false, true}) {
            if (render)
                groom.hair->SetCacheRenderHairPositions(true);
            else
                groom.node->EvalWorldState(0);
            Hfg::Data* data = DataOf(groom.node);
            if (!data)
                continue;
            const Kv::Hair& roots = data->rootsStore;
            const auto& mesh = roots.GetDistributionMesh();
            const int faces = mesh ? mesh->GetFaceCount() : 0;
            for (const MeshSurfacePosition& root : RootsOf(roots)) {
                EXPECT_GE(root.faceIndex, 0) << entry.path().filename();
                EXPECT_LT(root.faceIndex, faces) << entry.path().filename();
                EXPECT_TRUE(std::isfinite(root.barycentricCoordinate.x())) << entry.path().filename();
            }
        }
    }
}

}  // namespace hairfromguides_test

namespace hairfromguides_test {

namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;

// A never-evaluated modifier's block as an operator-stack record, at length scale 2.
Ops::HairFromGuidesParams RecordOf(Hfg& modifier)
{
    Kv::MaxExtendedParameterContainer extended;
    extended.Set(&modifier);
    Kv::MaxTriObjectCreator creator;
    ModContext context;
    Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper mapper(modifier, &extended, 2.0f, &creator, nullptr,
                                                                          &context);
    Ops::HairFromGuidesParams params{};
    modifier.MapParamStruct(mapper, params);
    return params;
}

TEST(HairFromGuidesRecord, TheBlockFillsTheRecordFieldByField)
{
    GenerationSession session;
    struct Case {
        const char* what;
        std::vector<std::pair<ParamID, float>> set;
        std::function<void(const Ops::HairFromGuidesParams&)> check;
    };
    const std::vector<Case> cases = {
        {"defaults of a new modifier",
         {},
         [](const Ops::HairFromGuidesParams& p) {
             EXPECT_FALSE(p.useGuidesAsHair);
             EXPECT_EQ(p.randomSeed, 2);
             EXPECT_EQ(p.rootDistribution.method, 7);
             EXPECT_EQ(p.rootDistribution.desiredRootCount, 10000u);
             EXPECT_EQ(p.rootDistribution.uvChannel, 1);
             EXPECT_TRUE(p.rootDistribution.faceFilter.materialIDOrNull.IsNull());
             EXPECT_TRUE(p.viewport.desiredRootCountPercent.IsNull());
             EXPECT_EQ(p.viewport.desiredRootCount, 1000u);
             EXPECT_TRUE(p.guideFaceIterationsOrNull.IsNull());
             EXPECT_TRUE(p.rootDistributionPerStrandChannelIndexOrNull.IsNull());
             EXPECT_TRUE(p.interpolation.guideWeightStrandChannelOrNull.IsNull());
             EXPECT_TRUE(p.parting.groupChannelOrNull.IsNull());
             // Never evaluated: the legacy interpolation 2 is converted as the generator does.
             EXPECT_EQ(p.guideAreaCalculation.method, 1);
             EXPECT_EQ(p.interpolation.method, 1);
             EXPECT_EQ(p.guideAreaCalculation.guideCount, 3u);
             EXPECT_FLOAT_EQ(p.guideAreaCalculation.circle.radius, 10.0f) << "length-scaled";
             EXPECT_FLOAT_EQ(p.parting.distanceThreshold, 1998.0f);
             EXPECT_TRUE(p.rootData.usePerStrandTransforms);
             EXPECT_FALSE(p.rootData.usePerRootTopology);
             EXPECT_TRUE(p.parting.custom.empty());
         }},
        {"legacy interpolation 0 and 3",
         {{Hfg::Parameter_Interpolation, 3}},
         [](const Ops::HairFromGuidesParams& p) {
             EXPECT_EQ(p.guideAreaCalculation.method, 0);
             EXPECT_EQ(p.interpolation.method, 2);
         }},
        {"converted interpolation takes the two new settings",
         {{Hfg::Parameter_Interpolation, 4}, {Hfg::Parameter_GuideArea, 2}, {Hfg::Parameter_Interpolation2, 0}},
         [](const Ops::HairFromGuidesParams& p) {
             EXPECT_EQ(p.guideAreaCalculation.method, 2);
             EXPECT_EQ(p.interpolation.method, 0);
         }},
        {"conditional fields when their switches are on",
         {{Hfg::Parameter_UseMatId, 1}, {Hfg::Parameter_MatId, 4}, {Hfg::Parameter_UseGuideFaces, 1}, {Hfg::Parameter_GfIter, 6},
          {Hfg::Parameter_ViewCountFromRender, 1}, {Hfg::Parameter_ViewCountPercentage, 0.25f}},
         [](const Ops::HairFromGuidesParams& p) {
             ASSERT_FALSE(p.rootDistribution.faceFilter.materialIDOrNull.IsNull());
             EXPECT_EQ(p.rootDistribution.faceFilter.materialIDOrNull.Get(), 4);
             ASSERT_FALSE(p.guideFaceIterationsOrNull.IsNull());
             EXPECT_EQ(p.guideFaceIterationsOrNull.Get(), 6u);
             ASSERT_FALSE(p.viewport.desiredRootCountPercent.IsNull());
             EXPECT_FLOAT_EQ(p.viewport.desiredRootCountPercent.Get(), 0.25f);
             EXPECT_EQ(p.viewport.desiredRootCount, 2500u);
         }},
        {"guides as hair, instanced hair forces per-root topology",
         {{Hfg::Parameter_Method, 5}, {Hfg::Parameter_Instance, 1}},
         [](const Ops::HairFromGuidesParams& p) {
             EXPECT_TRUE(p.useGuidesAsHair);
             EXPECT_TRUE(p.instanceStrands);
             EXPECT_TRUE(p.rootData.usePerRootTopology);
         }},
        {"instanced guides keep the setting",
         {{Hfg::Parameter_Instance, 1}, {Hfg::Parameter_ExportType, 1}},
         [](const Ops::HairFromGuidesParams& p) {
             EXPECT_TRUE(p.makeGuides);
             EXPECT_FALSE(p.rootData.usePerRootTopology);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hfg modifier(false);
        for (const auto& [id, value] : c.set) {
            if (id == Hfg::Parameter_ViewCountPercentage)
                modifier.pblock->SetValue(id, 0, value);
            else
                modifier.pblock->SetValue(id, 0, static_cast<int>(value));
        }
        c.check(RecordOf(modifier));
    }
    // A scene can hold a view count above the render count (the reactions keep them apart only as
    // they are edited); the record takes the smaller.
    Hfg modifier(false);
    modifier.pblock->SetValue(Hfg::Parameter_DenseCount, 0, 1000);
    modifier.ignoreCountChange = true;
    modifier.pblock->SetValue(Hfg::Parameter_Count, 0, 2000);
    EXPECT_EQ(RecordOf(modifier).viewport.desiredRootCount, 1000u);
}

TEST(HairFromGuidesRecord, RememberedRootsAndPartingsBecomeArraysOfRecords)
{
    GenerationSession session;
    Hfg modifier(false);
    IParamBlock2* block = modifier.pblock;
    Tavrin::Plugins::Autodesk::Max::SetIntTab(block, Hfg::Parameter_CacheFaces, std::vector<int32_t>{4, 9});
    Tavrin::Plugins::Autodesk::Max::SetPoint3Tab(block, Hfg::Parameter_CacheBarycentricCoordinates,
                                                 std::vector<Tavrin::Core::Vector3>{{0.25f, 0.5f, 0.25f}, {0.1f, 0.2f, 0.7f}});
    Tavrin::Plugins::Autodesk::Max::SetIntTab(block, Hfg::Parameter_CachedGuideDependencyOffsets, std::vector<int32_t>{0, 1});
    Tavrin::Plugins::Autodesk::Max::SetIntTab(block, Hfg::Parameter_CacheGuideDependencyIndices, std::vector<int32_t>{7, 8, 9});
    Tavrin::Plugins::Autodesk::Max::SetFloatTab(block, Hfg::Parameter_CacheGuideDependencyWeights, std::vector<float>{1.0f, 0.5f, 0.5f});
    Tavrin::Plugins::Autodesk::Max::SetIntTab(block, Hfg::Parameter_CacheStrandIds, std::vector<int32_t>{11, 12});
    // Two segments and a trailing point, which the evaluation ignores too.
    Tavrin::Plugins::Autodesk::Max::SetPoint3Tab(block, Hfg::Parameter_PartPts,
                                                 std::vector<Tavrin::Core::Vector3>{{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 3, 0}, {9, 9, 9}});
    Tavrin::Plugins::Autodesk::Max::SetPoint3Tab(block, Hfg::Parameter_PartNorm,
                                                 std::vector<Tavrin::Core::Vector3>{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    const Ops::HairFromGuidesParams p = RecordOf(modifier);
    ASSERT_EQ(p.rememberedRoots.meshSurfacePositions.size(), 2u);
    EXPECT_EQ(p.rememberedRoots.meshSurfacePositions[1].faceIndex, 9u);
    EXPECT_FLOAT_EQ(p.rememberedRoots.meshSurfacePositions[1].barycentricCoordinate.y(), 0.2f);
    EXPECT_EQ(p.rememberedRoots.guideDependency.indices, (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(p.rememberedRoots.guideDependency.guides.size(), 3u);
    EXPECT_EQ(p.rememberedRoots.guideDependency.guides[2].strandId, 9u);
    EXPECT_FLOAT_EQ(p.rememberedRoots.guideDependency.guides[2].weight, 0.5f);
    EXPECT_EQ(p.rememberedRoots.strandIDs, (std::vector<uint32_t>{11, 12}));
    ASSERT_EQ(p.parting.custom.size(), 2u);
    const Ops::PartingPlaneParam& second = p.parting.custom[1];
    EXPECT_EQ(second.point1, Ops::Vector3(2, 0, 0));
    EXPECT_EQ(second.point2, Ops::Vector3(2, 3, 0));
    // (0, 1, 0) x (0, 0, 1): the plane holds the segment and the surface normal.
    EXPECT_NEAR(second.normal.x(), 1.0f, 1e-6f);
    EXPECT_NEAR(second.normal.y(), 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(second.threshold, 10.0f);
}

}  // namespace hairfromguides_test

// The fuzzing corpora of the Kv Dynamics modifier's recorded tables (every frame plays finite
// points) and of the adopt external guides and strand animation modifiers' stored tables,
// replayed through the loaded plug-in as a loaded scene meets them: no crash, a warning, and the
// strands passed on as they came; and changes of the four scene-reading and time-keeping modifiers
// undone.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/max/core/interface.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/kavrilon/private/hairclusteringmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/resolvecollisionsmodifier.h"
#include "plugins/autodesk/max/fuzz/dynamicstablesfuzzinput.h"
#include "plugins/autodesk/max/fuzz/statefultablesfuzzinput.h"
#include "plugins/autodesk/max/tests/corpusreplay.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace statefultablescorpus_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;

TEST(StatefulTablesCorpus, DamagedTablesWarnAndPassTheStrandsOn)
{
    const auto corpus = ReadCorpus("statefultables");
    ASSERT_TRUE(corpus.has_value());
    ASSERT_FALSE(corpus->empty());
    for (const CorpusFile& file : *corpus) {
        SCOPED_TRACE(file.name);
        const statefultablesfuzz::Tables tables = statefultablesfuzz::TablesOf(file.bytes);
        GenerationSession session;
        INode* node = StrandsNode(session.core);
        const std::vector<Vector3> input = PointsOf(*StrandsOf(BaseOf(node)));
        const bool adopt = tables.target == statefultablesfuzz::Target::Adopt;
        // Made by the loaded plug-in's descriptor as a scene load makes it.
        const Class_ID id = adopt ? Kv::AdoptExternalGuidesModifierClassId : Kv::StrandAnimationModifierClassId;
        ClassDesc* desc = session.core->GetDllDir().FindClass(OSM_CLASS_ID, id);
        ASSERT_NE(desc, nullptr);
        auto* mod = static_cast<Modifier*>(desc->Create(TRUE));
        ASSERT_NE(mod, nullptr);
        if (adopt) {
            INode* control = StrandsNode(session.core);
            control->SetName("Control");
            mod->GetParamBlock(0)->SetValue(Kv::AdoptExternalGuidesModifier::Parameter_ControlObject, 0,
                                            static_cast<ReferenceTarget*>(control));
        }
        statefultablesfuzz::FillTables(mod->GetParamBlock(0), tables);
        GetOrCreateDerivedObject(node)->AddModifier(mod);
        MaxScript::ClearListener();
        for (const TimeValue t : {0, 160, 3200}) {
            Kv::Hair* hair = StrandsOf(node->EvalWorldState(t).obj);
            ASSERT_NE(hair, nullptr);
            ExpectNear(PointsOf(*hair), input);
        }
        EXPECT_NE(MaxScript::GetListenerText().find(L"Warning"), std::wstring::npos) << "a warning";
    }
}

}  // namespace statefultablescorpus_test

namespace statefulundo_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;

// A change of each of the four classes made inside a hold is one undo step; undoing it gives the
// block's value and the stack's strands back.
TEST(StatefulModifiersUndo, AChangeIsUndoneWithItsStrands)
{
    struct Case {
        const char* name;
        Class_ID id;
        ParamID parameter;
        float value;
    };
    const Case cases[] = {
        {"resolve collisions", Kv::ResolveCollisionsModifierClassId, Kv::ResolveCollisionsModifier::Parameter_AngleStep, 0.1f},
        {"adopt external guides", Kv::AdoptExternalGuidesModifierClassId, Kv::AdoptExternalGuidesModifier::Parameter_Amount, 0.3f},
        {"strand animation", Kv::StrandAnimationModifierClassId, Kv::StrandAnimationModifier::Parameter_ApplyAmount, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GenerationSession session;
        INode* node = StrandsNode(session.core);
        Modifier* mod = AddModifier(session.core, node, c.id);
        ASSERT_NE(mod, nullptr);
        IParamBlock2* block = mod->GetParamBlock(0);
        const float before = block->GetFloat(c.parameter, 0);
        const std::vector<Vector3> strands = PointsOf(*StrandsOf(node->EvalWorldState(0).obj));
        theHold.ClearStack();
        theHold.Begin();
        block->SetValue(c.parameter, 0, c.value);
        theHold.Accept("Change");
        EXPECT_FLOAT_EQ(block->GetFloat(c.parameter, 0), c.value);
        EXPECT_EQ(theHold.NumUndoSteps(), 1);
        ASSERT_TRUE(theHold.Undo());
        EXPECT_FLOAT_EQ(block->GetFloat(c.parameter, 0), before);
        ExpectNear(PointsOf(*StrandsOf(node->EvalWorldState(0).obj)), strands);
        theHold.ClearStack();
    }
}

// The hair clustering's count changed in a hold and undone gives the first clusters' strands back.
TEST(StatefulModifiersUndo, HairClusteringCountIsUndone)
{
    GenerationSession session;
    Kv::GuidesFromMeshModifier* guides = nullptr;
    INode* node = session.SphereWithModifier(guides, 8);
    guides->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 20);
    auto* hairMod = static_cast<Kv::HairFromGuidesModifier*>(AddModifier(session.core, node, Kv::HairFromGuidesModifierClassId));
    hairMod->pblock->SetValue(Kv::HairFromGuidesModifier::Parameter_DenseCount, 0, 200);
    hairMod->pblock->SetValue(Kv::HairFromGuidesModifier::Parameter_Count, 0, 200);
    auto* mod = static_cast<Kv::HairClusteringModifier*>(AddModifier(session.core, node, Kv::HairClusteringModifierClassId));
    ASSERT_NE(mod, nullptr);
    IParamBlock2* block = mod->GetParamBlock(0);
    block->SetValue(Kv::HairClusteringModifier::Parameter_GenCount, 0, 10);
    const auto points = [&] { return PointsOf(*dynamic_cast<Kv::HairObject*>(node->EvalWorldState(0).obj)->GetHair(false)); };
    const std::vector<Vector3> first = points();
    theHold.ClearStack();
    theHold.Begin();
    block->SetValue(Kv::HairClusteringModifier::Parameter_GenCount, 0, 30);
    theHold.Accept("Change");
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(block->GetInt(Kv::HairClusteringModifier::Parameter_GenCount, 0), 10);
    // The data regenerate when the panel asks: clear them as GenerateClusters would.
    ModContext* mc = GetOrCreateDerivedObject(node)->GetModContext(0);
    auto* data = dynamic_cast<Kv::HairClusteringModifier::Data*>(mc->localData);
    ASSERT_NE(data, nullptr);
    data->RequestViewportRegeneration();
    mod->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    ExpectNear(points(), first);
    theHold.ClearStack();
}

}  // namespace statefulundo_test

namespace dynamicstablescorpus_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;

TEST(DynamicsTablesCorpus, RecordedTablesPlayOrAreRefusedWithFinitePoints)
{
    const auto corpus = ReadCorpus("dynamicstables");
    ASSERT_TRUE(corpus.has_value());
    ASSERT_FALSE(corpus->empty());
    for (const CorpusFile& file : *corpus) {
        SCOPED_TRACE(file.name);
        const dynamicstablesfuzz::Tables tables = dynamicstablesfuzz::TablesOf(file.bytes);
        GenerationSession session;
        INode* node = StrandsNode(session.core);
        ClassDesc* desc = session.core->GetDllDir().FindClass(OSM_CLASS_ID, Kv::DynamicsModifierClassId);
        ASSERT_NE(desc, nullptr);
        auto* mod = static_cast<Modifier*>(desc->Create(TRUE));
        ASSERT_NE(mod, nullptr);
        dynamicstablesfuzz::FillTables(mod->GetParamBlock(0), tables);
        GetOrCreateDerivedObject(node)->AddModifier(mod);
        for (const TimeValue t : {0, 160, 240, 480, 3200, -160}) {
            Kv::Hair* hair = StrandsOf(node->EvalWorldState(t).obj);
            ASSERT_NE(hair, nullptr);
            for (const Vector3& p : PointsOf(*hair))
                ASSERT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z())) << "at " << t;
        }
    }
}

}  // namespace dynamicstablescorpus_test

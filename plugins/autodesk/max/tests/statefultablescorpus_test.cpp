// The fuzzing corpus of the adopt external guides and strand animation modifiers' stored tables,
// replayed through the loaded plug-in as a loaded scene meets them: no crash, a warning, and the
// strands passed on as they came.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/max/core/interface.h"
#include "platform/max/maxscript/listener.h"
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

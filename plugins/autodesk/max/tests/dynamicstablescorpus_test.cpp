// The fuzzing corpus of the Kv Dynamics modifier's recorded tables, replayed through the loaded
// plug-in as a loaded scene meets them: every frame evaluates, and every point it plays is a
// finite number.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/max/core/interface.h"
#include "plugins/autodesk/max/fuzz/dynamicstablesfuzzinput.h"
#include "plugins/autodesk/max/tests/corpusreplay.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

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

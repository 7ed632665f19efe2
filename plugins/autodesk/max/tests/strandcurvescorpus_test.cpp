// The fuzzing corpus of the curve modifiers' knot tables, replayed as a loaded scene would meet
// them: the curve comes back as knots the curve can use (or the default), and the stack evaluates
// to finite strands.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/max/scenefile/scenefile.h"
#include "plugins/autodesk/max/fuzz/strandcurvesfuzzinput.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace strandcurvescorpus_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;

// Each file's bytes choose a curve modifier and fill its knot table. The table then goes through a
// save and a load, so the checks apply to the curve that the loaded modifier builds and not to the
// one that was filled in.
TEST(StrandModifierCurves, KnotTableCorpusLoadsToUsableCurvesAndFiniteStrands)
{
    const std::filesystem::path folder = std::filesystem::path(KAVRILON_SOURCE_DIR) / "plugins/autodesk/max/fuzz/corpus/strandcurves";
    // A wrong source path ends the test here, before the iterator is built on it.
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const strandcurvesfuzz::CurveClass& curveClass = strandcurvesfuzz::ClassOf(bytes);
        GenerationSession session;
        INode* node = StrandsNode(session.core);
        Modifier* mod = AddModifier(session.core, node, curveClass.id);
        ASSERT_NE(mod, nullptr);
        strandcurvesfuzz::FillKnots(mod->GetParamBlock(0), curveClass.knots, strandcurvesfuzz::TableOf(bytes));
        std::vector<uint8_t> scene;
        ASSERT_EQ(SaveSceneToBytes(*session.core, scene), IO_OK);
        // The reset ends the use of the old node and modifier; from here on both are looked up
        // again in the loaded scene, by node name and as its first modifier.
        session.core->ResetScene();
        std::string error;
        ASSERT_EQ(LoadSceneFromBytes(*session.core, scene, error), IO_OK) << error;
        node = session.core->GetINodeByName("Strands");
        ASSERT_NE(node, nullptr);
        Modifier* loaded = GetOrCreateDerivedObject(node)->GetModifier(0);
        auto* user = dynamic_cast<Kv::CurveDiagramUser*>(loaded);
        ASSERT_NE(user, nullptr);
        const Kv::MaxCurveDiagramData* curve = user->GetCurveDiagram(curveClass.diagram);
        ASSERT_NE(curve, nullptr);
        EXPECT_GE(curve->GetKnots().size(), 3u) << "two phantom ends and a visible knot";
        // Both ends of the curve and two places between them; a NaN or an infinity at one of them
        // fails with its x.
        for (const float x : {0.0f, 0.25f, 0.5f, 1.0f})
            EXPECT_TRUE(std::isfinite(curve->Evaluate(x))) << "at " << x;
        const ObjectState os = node->EvalWorldState(0);
        Kv::Hair* hair = StrandsOf(os.obj);
        ASSERT_NE(hair, nullptr);
        // Stops at the first bad point, so a broken strand doesn't report each of its coordinates.
        for (const Vector3& p : PointsOf(*hair))
            ASSERT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
        ++files;
    }
    // An empty folder would run the loop zero times and pass without this count.
    EXPECT_GT(files, 0);
}

}  // namespace strandcurvescorpus_test

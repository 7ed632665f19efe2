// Data generators, curves, the guides editor, brush parameters and the strand-group tester seen from
// Python snippets.

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "brushes/brushesparameters.h"
#include "brushes/testing/testguideseditor.h"
#include "hair/curvediagramdata.h"
#include "python/kavrilon/tests/kavrilontesting.h"
#include "python/simulation/tests/simulationtesting.h"
#include "python/simulation/zelkdatagenerator.h"

namespace Tavrin::Plugins::Kavrilon::Python::Testing {
namespace editingbindings_test {

using namespace SimulationTesting;

// Meshes and their generator, owned together as the script context owns them.
struct GeneratorContainer {
    // Declared before the generator, so it is destroyed after it: the generator never outlives the
    // meshes it points to.
    std::vector<ZelkDataGenerator::WorldSpacePolygonMesh> meshes;
    ZelkDataGenerator generator;
};

// Checks two things: what Evaluate returns for each method and for bad input, and that a script
// holding just the generator keeps the whole container alive.
TEST(EditingBindings, DataGeneratorsEvaluateListsAndStayWithTheirMeshes)
{
    auto container = std::make_shared<GeneratorContainer>();
    container->meshes.resize(2);
    container->meshes[0].mesh = Tavrin::Testing::Cuboid(Vector3(-1.0f), Vector3(1.0f)).Build();
    container->meshes[1].mesh = Tavrin::Testing::Cuboid(Vector3(-1.0f), Vector3(1.0f)).Build();
    // The same cube moved by 5 along x, so it covers x from 4 to 6 while the first covers -1 to 1.
    // A point at x = 3 lies in neither.
    container->meshes[1].objectToWorld = Pose(Vector3(5, 0, 0));
    // The generator gets a span over the vector's storage, so the vector must not be resized from
    // here on.
    container->generator.SetMeshes(Span<ZelkDataGenerator::WorldSpacePolygonMesh>(container->meshes.data(), 2));
    std::weak_ptr<GeneratorContainer> watched = container;

    py::dict scope = NewScope();
    // The aliasing constructor makes a pointer that shows Python the generator but counts as an
    // owner of the whole container. After the reset below, Python is the only owner left.
    scope["g"] = py::cast(std::shared_ptr<ZelkDataGenerator>(container, &container->generator));
    container.reset();
    scope["M"] = scope["k"].attr("DataGenerationMethod");
    // IsInsideAny gives one number per point: the first point is in cube one, the second in cube
    // two, the third in none, hence 1, 1, 0. IsInsideEach gives one per mesh, so (5, 0, 0.5)
    // yields 0, 1. The outer argument must be a real list, so a tuple is a TypeError, while a None
    // item fails later, as RuntimeError.
    ExpectSnippets(scope, {
                              {"result = g.GetObjectCount()", "2"},
                              {"result = g.Evaluate([[0, 0, 0], k.Vector3(5, 0.5, 0), [3, 0, 0]], M.IsInsideAny)",
                               "[1.0, 1.0, 0.0]"},
                              {"result = g.Evaluate([[5, 0, 0.5]], M.IsInsideEach)", "[0.0, 1.0]"},
                              {"result = len(g.Evaluate([[0, 0, 0]], M.IsInsideDistanceAndNormal))", "5"},
                              {"result = g.Evaluate([], M.IsInsideAny)", "[]"},
                              {"result = g.Evaluate([[0, 0, 0]], M(7))", "RuntimeError: Assert failed"},
                              {"result = g.Evaluate([[0, 0, 0], None], M.IsInsideAny)", "RuntimeError"},
                              {"result = g.Evaluate(([0, 0, 0],), M.IsInsideAny)", "TypeError"},
                              {"result = g.Evaluate([[0, 0, 0]], 0)", "TypeError"},
                          });
    // A script that keeps the generator keeps the meshes it reads.
    EXPECT_FALSE(watched.expired());
    // Dropping the scope releases the last owner. If a binding held an extra reference, the weak
    // pointer would still be alive.
    scope.clear();
    EXPECT_TRUE(watched.expired());
}

TEST(EditingBindings, CurvesAndBrushParameters)
{
    Brushes::Parameters parameters;
    CurveDiagramData falling;
    // False gives a falling curve, 1 at 0 and 0 at 1, as the snippet below confirms. The ramp
    // further down passes true and reaches 1 at 1.
    falling.Reset(false);
    parameters.strandStrengthAttenuation = &falling;
    // The strength and the pen pressure multiply: 0.5 * 0.25 = 0.125. Asking without pen pressure
    // gives the plain 0.5, and leaving the argument out counts as True.
    parameters.SetStrength(0.5f);
    parameters.SetPenPressure(0.25f);
    parameters.respectVertexWeights = true;
    parameters.SetReverseSign(true);
    py::dict scope = NewScope();
    // Passed by reference, so later native changes show through b. The parameters live on this
    // stack frame and the script must not use b beyond it.
    scope["b"] = py::cast(&parameters, py::return_value_policy::reference);
    ExpectSnippets(scope,
                   {
                       {"result = (b.GetStrength(), b.GetStrength(True), b.GetStrength(False))", "(0.125, 0.125, 0.5)"},
                       {"result = b.GetStrength(usePenPressure=False)", "0.5"},
                       {"result = b.GetBrushStrengthAttenuationDiagram()", "None"},
                       {"c = b.GetStrandStrengthAttenuationDiagram()\nresult = (c.Evaluate(0), c.Evaluate(1.0))",
                        "(1.0, 0.0)"},
                       {"result = (b.affectSelectedOnly, b.affectByRootsOnly, b.respectVertexWeights, "
                        "b.preserveStrandLength, b.optimizeStrandGeometry, b.resampleStrands, b.reverseSign)",
                        "(False, False, True, True, True, False, True)"},
                       {"b.reverseSign = False", "AttributeError"},
                   });
    // With tablet pressure switched off, even GetStrength(True) ignores the 0.25 and gives 0.5, so
    // the setting outranks the argument.
    parameters.useTabletPressure = false;
    EXPECT_EQ(RunSnippet(scope, "result = (b.GetStrength(), b.GetStrength(True))"), "(0.5, 0.5)");

    // Ramp curves cross with their shared owner.
    auto ramp = std::make_shared<CurveDiagramData>();
    ramp->Reset(true);
    std::weak_ptr<CurveDiagramData> watched = ramp;
    // Cast as the interface and not as the concrete curve, the way native code hands curves over.
    // Once the local pointer is reset, only Python keeps the curve alive.
    scope["ramp"] = py::cast(std::shared_ptr<Tavrin::Kavrilon::IFunction<float, float>>(ramp));
    ramp.reset();
    EXPECT_EQ(RunSnippet(scope, "result = ramp.Evaluate(1)"), "1.0");
    scope.clear();
    EXPECT_TRUE(watched.expired());
}

// Vectors handed over from native code print their elements as the stream writes them.
TEST(EditingBindings, FloatAndIntVectorsPrintTheirElements)
{
    py::dict scope = NewScope();
    scope["f"] = py::cast(std::vector<float>{1.5f, -2.0f, 0.25f});
    scope["i"] = py::cast(std::vector<int32_t>{3, -7, 0});
    // The whole vector prints -2 because the stream writes it, while the single element f[1] is a
    // Python float and prints -2.0. An index equal to the length is already out of range.
    ExpectSnippets(scope, {
                              {"result = (str(f), repr(f), len(f), f[1])", "('[1.5, -2, 0.25]', '[1.5, -2, 0.25]', 3, -2.0)"},
                              {"result = (str(i), repr(i), list(i))", "('[3, -7, 0]', '[3, -7, 0]', [3, -7, 0])"},
                              {"result = f[3]", "IndexError: index out of range: 3"},
                          });
}

// What a wrapped operation throws reaches a script as the Python exception of its kind, with its text.
TEST(EditingBindings, NativeExceptionsBecomeTheirPythonExceptions)
{
    py::dict scope = NewScope();
    // Kinds 1 to 3 throw classes derived from logic_error, the type of kind 0. Each has to reach
    // its own Python exception and not the general RuntimeError of its base.
    scope["fail"] = py::cpp_function([](int kind) {
        switch (kind) {
        case 0:
            throw std::logic_error("Assert failed");
        case 1:
            throw std::out_of_range("index 9");
        case 2:
            throw std::invalid_argument("bad knot");
        case 3:
            throw std::length_error("too long");
        case 4:
            throw std::bad_alloc();
        default:
            throw std::runtime_error("other");
        }
    });
    // For kind 4 just the exception type is compared, since the text of bad_alloc is up to the
    // standard library.
    ExpectSnippets(scope, {
                              {"fail(0)", "RuntimeError: Assert failed"},
                              {"fail(1)", "IndexError: index 9"},
                              {"fail(2)", "ValueError: bad knot"},
                              {"fail(3)", "ValueError: too long"},
                              {"fail(4)", "MemoryError"},
                              {"fail(5)", "RuntimeError: other"},
                          });
}

TEST(EditingBindings, GuidesEditorWeightsAreSizedByTheStrand)
{
    // Strands of 3 and 2 points, so the length of a returned weight list shows which strand it was
    // sized by.
    std::unique_ptr<Hair> guides = MakeStrands({StraightLine(Vector3(0.0f), Vector3(0, 0, 1), 3),
                                                StraightLine(Vector3(0, 2, 0), Vector3(1, 0, 0), 2)});
    Plugins::Kavrilon::Testing::TestGuidesEditor editor(*guides);
    py::dict scope = NewScope();
    scope["e"] = py::cast(static_cast<IGuidesEditor*>(&editor), py::return_value_policy::reference);
    // Strand 0 gives three zeros, one for each of its points. Strands 9 and -1 do not exist, and
    // they give an empty list instead of an error.
    ExpectSnippets(scope, {
                              // Without weights the editor refuses; the list stays zeros.
                              {"result = e.GetVertexWeights(0)", "[0.0, 0.0, 0.0]"},
                              {"result = e.GetVertexWeights(9)", "[]"},
                              {"result = e.GetVertexWeights(-1)", "[]"},
                              {"result = e.GetEditableGuides().GetStrandPointCount(1)", "2"},
                          });
    editor.InitializeVertexWeights();
    // Both weights are exact in binary, so their printed text can be compared without rounding.
    const float weights[2] = {0.25f, 0.75f};
    editor.SetVertexWeights(1, 0, 2, weights);
    EXPECT_EQ(RunSnippet(scope, "result = e.GetVertexWeights(1)"), "[0.25, 0.75]");
}

TEST(EditingBindings, StrandGroupTesterReadsTheHairsGroups)
{
    std::unique_ptr<Hair> hair = MakeStrands({StraightLine(Vector3(0.0f), Vector3(0, 0, 1), 2),
                                              StraightLine(Vector3(1.0f), Vector3(0, 0, 1), 2),
                                              StraightLine(Vector3(2.0f), Vector3(0, 0, 1), 2)});
    // Switched on before the groups are written, since the strands are to be read back by their
    // groups 1, 2 and 2.
    hair->SetUsesStrandGroups(true);
    const int32_t groups[3] = {1, 2, 2};
    hair->SetStrandGroups(0, 3, groups);
    py::dict scope = NewScope();
    scope["h"] = py::cast(static_cast<IHair*>(hair.get()), py::return_value_policy::reference);
    // The snippets share one scope and the same tester t, so their order matters. Before a set is
    // given no strand passes; '2' lets strands 1 and 2 through, the bytes b'1' strand 0, and None
    // lifts the limit. After Set(None) strand 1 is refused for '2' and accepted for '0'.
    ExpectSnippets(scope, {
                              {"t = k.StrandGroupApplicationTester()\nt.Set(h)\n"
                               "result = [t.IsOperatorApplicableToStrand(s) for s in range(3)]",
                               "[False, False, False]"},
                              {"t.SetAllowedGroupSet('2')\nresult = [t.IsOperatorApplicableToStrand(s) for s in range(3)]",
                               "[False, True, True]"},
                              {"t.SetAllowedGroupSet(b'1')\nresult = [t.IsOperatorApplicableToStrand(s) for s in range(3)]",
                               "[True, False, False]"},
                              {"t.SetAllowedGroupSet(None)\nresult = [t.IsOperatorApplicableToStrand(s) for s in range(3)]",
                               "[True, True, True]"},
                              // Without hair every strand is group 0.
                              {"t.SetAllowedGroupSet('2')\nt.Set(None)\nresult = t.IsOperatorApplicableToStrand(1)",
                               "False"},
                              {"t.SetAllowedGroupSet('0')\nresult = t.IsOperatorApplicableToStrand(1)", "True"},
                          });
}

}  // namespace editingbindings_test
}  // namespace Tavrin::Plugins::Kavrilon::Python::Testing

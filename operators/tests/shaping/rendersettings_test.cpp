/*
 * Checks the parameter definitions of the shaping operators and the switch that tells objects
 * whether the scene is being rendered. The definition tests compare names, order, defaults and
 * purposes with fixed tables. In the switch tests RenderNotifier passes a change of its global
 * flag on to the living RenderRepresentable objects, and CountingObject records what reaches them.
 * That flag outlives a test, so the fixture resets it after each one.
 */
#include "operators/shaping/rendersettings.h"

#include <gtest/gtest.h>

#include "core/definitions/operatordefinitions.h"
#include "core/parametercontainer.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;

TEST(RenderSettings, DefinitionIdParameterOrderAndRadius)
{
    ExpectDefinition(RenderSettings::GetOperatorDefinition(), "RenderSettings", 12,
                     {{"radius", ParameterType::Float},
                      {"radiusCurve", ParameterType::FloatArray},
                      {"strandGroup", ParameterType::Int}});
    Core::ParameterContainer values(RenderSettings::GetOperatorDefinition());
    // Starts at a value other than the default, so the 0.5 read below must have come from the
    // container. Index 0 is the radius, which ties this lookup to the parameter order checked
    // above.
    float radius = 0.0f;
    values.GetValue(0, radius);
    EXPECT_EQ(radius, 0.5f);
    // The default radius is available both from the definition and from this function, and the two
    // must agree.
    EXPECT_EQ(RenderSettings::GetDefaultRadius(), 0.5f);
}

TEST(RenderSettings, DefaultsAndPurposesOfTheShapingDefinitions)
{
    // One expected parameter. The value is a double so that a single column can hold Float, Int
    // and Bool defaults; widening a float to double and narrowing it again is exact, which permits
    // comparison without a tolerance.
    struct Case {
        const Core::OperatorDefinition* definition;
        const char* name;
        double value;
        Core::ParameterPurpose purpose;
    };
    const Core::OperatorDefinition& gravity = GetGravityOperatorDefinition();
    const Core::OperatorDefinition& rotate = GetRotateStrandsOperatorDefinition();
    const Core::OperatorDefinition& width = GetChangeWidthOperatorDefinition();
    const Core::OperatorDefinition& length = GetLengthOperatorDefinition();
    const Core::OperatorDefinition& frizz = GetFrizzOperatorDefinition();
    const Core::OperatorDefinition& detail = GetDetailOperatorDefinition();
    const Core::OperatorDefinition& cache = GetCacheOperatorDefinition();
    using Core::ParameterPurpose;
    const std::vector<Case> cases = {
        {&gravity, "force", 1.0, ParameterPurpose::Length},
        {&gravity, "repel", 1.0, ParameterPurpose::Length},
        {&rotate, "globalAngle", 0.0, ParameterPurpose::Angle},
        {&rotate, "globalChaos", 0.0, ParameterPurpose::Fraction},
        {&rotate, "randomSeed", 1, ParameterPurpose::Seed},
        {&rotate, "useLastPointForStrandVector", 1, ParameterPurpose::None},
        {&rotate, "pointIndexForStrandVector", 3, ParameterPurpose::None},
        {&width, "width", 1.0, ParameterPurpose::Length},
        {&width, "randomize", 0.0, ParameterPurpose::Fraction},
        {&width, "randomSeed", 1, ParameterPurpose::Seed},
        {&length, "value", 1.0, ParameterPurpose::Fraction},
        {&length, "minimumValue", 0.001f, ParameterPurpose::Fraction},
        {&length, "maximumValue", 99999.0, ParameterPurpose::Fraction},
        {&frizz, "amount", 20.0, ParameterPurpose::Fraction},
        {&frizz, "scale", 1.0, ParameterPurpose::Length},
        {&frizz, "outlierPercent", 0.1f, ParameterPurpose::Fraction},
        {&frizz, "outlierAmount", 5.0, ParameterPurpose::Fraction},
        {&detail, "viewCount", 10, ParameterPurpose::Count},
        {&detail, "renderCount", 10, ParameterPurpose::Count},
        {&detail, "angleThreshold", 0.1f, ParameterPurpose::None},
        {&detail, "sampleSize", 0.01f, ParameterPurpose::None},
        {&detail, "smoothing", 0.4f, ParameterPurpose::None},
        {&detail, "smoothingPointCount", 10, ParameterPurpose::None},
        {&detail, "distance", 1.0, ParameterPurpose::None},
        {&cache, "strandCount", -1, ParameterPurpose::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.definition->GetName()) + "." + c.name);
        const Core::ParameterDefinition* parameter = c.definition->FindParameterDefinition(c.name);
        // Stops the test on an unknown name, because the pointer is dereferenced next; the trace
        // above tells which operator and parameter was missing.
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->purpose, c.purpose);
        // The table names no type, so the definition found decides how the expected value is
        // converted. A Bool matches any non-zero value as true.
        switch (parameter->type) {
        case ParameterType::Float:
            EXPECT_EQ(parameter->defaultValue.GetFloat(), static_cast<float>(c.value));
            break;
        case ParameterType::Int:
            EXPECT_EQ(parameter->defaultValue.GetInt(), static_cast<int32_t>(c.value));
            break;
        case ParameterType::Bool:
            EXPECT_EQ(parameter->defaultValue.GetBool(), c.value != 0.0);
            break;
        // Other types, such as FloatArray, have no default that could be compared with one number,
        // so such a row fails instead of passing unchecked.
        default:
            ADD_FAILURE() << "unexpected type";
        }
    }
}

// Counts the notifications that arrive and, separately, those that call for an invalidation. The
// base class decides whether the flag really changed, so a call can raise the first count and
// leave the second alone.
class CountingObject : public RenderRepresentable {
public:
    bool SetRenderingScene(bool rendering, bool invalidate) override
    {
        ++calls;
        const bool changed = RenderRepresentable::SetRenderingScene(rendering, invalidate);
        if (changed && invalidate)
            ++invalidations;
        return changed;
    }
    int calls = 0;
    int invalidations = 0;
};

class RenderSwitch : public ::testing::Test {
protected:
    // Returns the global flag to false without invalidating, since a test may end with it set and
    // the next one relies on starting from false.
    void TearDown() override { RenderNotifier::SetRenderingScene(false, false); }
};

TEST_F(RenderSwitch, ChangesNotifyEveryObjectOnce)
{
    CountingObject a, b;
    // The flag is already false, so this is no change and nobody is told, even with invalidate
    // set.
    RenderNotifier::SetRenderingScene(false, true);
    EXPECT_EQ(a.calls, 0);
    RenderNotifier::SetRenderingScene(true, true);
    RenderNotifier::SetRenderingScene(true, true);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.invalidations, 1);
    EXPECT_TRUE(a.IsRendering());
    // A change without invalidate still reaches the objects and updates their flags, which raises
    // calls to 2 but leaves invalidations at 1.
    RenderNotifier::SetRenderingScene(false, false);
    EXPECT_EQ(b.calls, 2);
    EXPECT_EQ(b.invalidations, 1);
    EXPECT_FALSE(b.IsRendering());
}

TEST_F(RenderSwitch, ObjectsFollowTheGlobalFlagAndUnregister)
{
    CountingObject a;
    // Own flag already set: the notification is no change for it.
    a.RenderRepresentable::SetRenderingScene(true, false);
    RenderNotifier::SetRenderingScene(true, true);
    EXPECT_EQ(a.invalidations, 0);
    {
        CountingObject late;
        // An object created while the flag is set starts out rendering without being notified, so
        // its first counted call is the switch back to false.
        EXPECT_TRUE(late.IsRendering());
        RenderNotifier::SetRenderingScene(false, false);
        EXPECT_EQ(late.calls, 1);
    }
    // The destroyed object is no longer told.
    RenderNotifier::SetRenderingScene(true, false);
    // The three calls are the switches to true, to false and to true again. Setting the object's
    // own flag at the start went straight to the base class and past the counter.
    EXPECT_EQ(a.calls, 3);
    EXPECT_TRUE(RenderNotifier::IsRenderingScene());
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

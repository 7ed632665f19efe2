#include "operators/shaping/rendersettings.h"

#include <gtest/gtest.h>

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
    float radius = 0.0f;
    values.GetValue(0, radius);
    EXPECT_EQ(radius, 0.5f);
    EXPECT_EQ(RenderSettings::GetDefaultRadius(), 0.5f);
}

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
    void TearDown() override { RenderNotifier::SetRenderingScene(false, false); }
};

TEST_F(RenderSwitch, ChangesNotifyEveryObjectOnce)
{
    CountingObject a, b;
    RenderNotifier::SetRenderingScene(false, true);
    EXPECT_EQ(a.calls, 0);
    RenderNotifier::SetRenderingScene(true, true);
    RenderNotifier::SetRenderingScene(true, true);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.invalidations, 1);
    EXPECT_TRUE(a.IsRendering());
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
        EXPECT_TRUE(late.IsRendering());
        RenderNotifier::SetRenderingScene(false, false);
        EXPECT_EQ(late.calls, 1);
    }
    // The destroyed object is no longer told.
    RenderNotifier::SetRenderingScene(true, false);
    EXPECT_EQ(a.calls, 3);
    EXPECT_TRUE(RenderNotifier::IsRenderingScene());
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

#include <gtest/gtest.h>

#include "core/parametercontainer.h"
#include "core/templates/template.h"
#include "core/tests/capturelog.h"

namespace Tavrin::Core {
namespace {

using Testing::CaptureLog;

constexpr int16_t kTestType = 500;

const OperatorDefinition& TemplateTestDefinition()
{
    static const OperatorDefinition definition("Tester", kTestType, {
        {"count", 0, ParameterPurpose::None},
        {"lengthInt", 0, ParameterPurpose::Length},
        {"density", 10, ParameterPurpose::Count},
        {"mode", 1, {L"Off", L"On", L"Auto"}},
        {"amount", 0.0f, ParameterPurpose::None},
        {"length", 10.0f, ParameterPurpose::Length},
        {"angle", 45.0f, ParameterPurpose::Angle},
        {"seed", 3, ParameterPurpose::Seed},
        {"flag", false},
        {"label", L"hair", ParameterPurpose::None},
        {"offset", ParameterType::Vector3, ParameterValue(Vector3(1.0f, 2.0f, 3.0f)), ParameterPurpose::Length},
        {"ints", ParameterType::IntArray, ParameterValue(), ParameterPurpose::None},
        {"floats", ParameterType::FloatArray, ParameterValue(), ParameterPurpose::None},
        {"flags", ParameterType::BoolArray, ParameterValue(), ParameterPurpose::None},
        {"points", ParameterType::Vector3Array, ParameterValue(), ParameterPurpose::None},
    });
    return definition;
}

class TestLibrary : public OperatorDefinitionLibraryBase {
public:
    TestLibrary() : OperatorDefinitionLibraryBase(L".kvgroom", "Groom", L"Kavrilon", L"Grooms", "KV_TEST_GROOMS")
    {
        AddDefinition(TemplateTestDefinition());
    }
};

std::vector<std::pair<std::string, std::wstring>> Gather(const ParameterContainer& source, float scale, bool* ok = nullptr)
{
    TestLibrary library;
    OperatorTemplate element;
    element.type = kTestType;
    const bool result = element.GetParameterValues(source, library, scale);
    if (ok != nullptr)
        *ok = result;
    return element.parameterValues;
}

TEST(FormatFloat, SixDecimalsWithoutTrailingZeros)
{
    const std::pair<float, const wchar_t*> cases[] = {
        {1.5f, L"1.5"}, {2.0f, L"2"}, {0.0f, L"0"}, {-0.25f, L"-0.25"}, {1e-7f, L"0"},
        {-1e-7f, L"-0"}, {123456.0f, L"123456"}, {0.1234567f, L"0.123457"}, {10.0f, L"10"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FormatFloat(value), text) << value;
}

TEST(OperatorTemplateGather, DefaultsGiveNoPairs)
{
    ParameterContainer source(TemplateTestDefinition());
    bool ok = false;
    EXPECT_TRUE(Gather(source, 1.0f, &ok).empty());
    EXPECT_TRUE(ok);
}

TEST(OperatorTemplateGather, WritesEveryTypeThatDiffers)
{
    ParameterContainer source(TemplateTestDefinition());
    const ParameterContainerDefinition& d = TemplateTestDefinition();
    source.SetValue(d.FindParameterIndex("count"), -4);
    source.SetValue(d.FindParameterIndex("lengthInt"), 3);
    source.SetValue(d.FindParameterIndex("mode"), 2);
    source.SetValue(d.FindParameterIndex("amount"), 1e-7f);
    source.SetValue(d.FindParameterIndex("flag"), true);
    source.SetValue(d.FindParameterIndex("label"), L"fur");
    const std::vector<int32_t> ints = {1, -2, 3};
    source.SetValue(d.FindParameterIndex("ints"), Span<const int32_t>(ints));
    const std::vector<Vector3> points = {Vector3(0.5f, 1.0f, 2.0f)};
    source.SetValue(d.FindParameterIndex("points"), Span<const Vector3>(points));

    const auto pairs = Gather(source, 0.5f);
    const std::vector<std::pair<std::string, std::wstring>> expected = {
        {"count", L"-4"}, {"lengthInt", L"1"}, {"mode", L"Auto"}, {"amount", L"0"}, {"length", L"5"},
        {"flag", L"true"}, {"label", L"fur"}, {"offset", L"0.5 1 1.5"}, {"ints", L"1 -2 3"}, {"points", L"0.5 1 2"},
    };
    EXPECT_EQ(pairs, expected);
}

TEST(OperatorTemplateGather, ScaledLengthsCompareAfterScaling)
{
    ParameterContainer source(TemplateTestDefinition());
    const ParameterContainerDefinition& d = TemplateTestDefinition();
    const auto pairs = Gather(source, 2.0f);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::wstring>("length", L"20")));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::wstring>("offset", L"2 4 6")));
    source.SetValue(d.FindParameterIndex("length"), 5.0f);
    source.SetValue(d.FindParameterIndex("offset"), Vector3(0.5f, 1.0f, 1.5f));
    EXPECT_TRUE(Gather(source, 2.0f).empty());
}

TEST(OperatorTemplateGather, NullAndDefaultTextsAreNotWritten)
{
    ParameterContainer source(TemplateTestDefinition());
    const int32_t label = TemplateTestDefinition().FindParameterIndex("label");
    source.SetValue(label, static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(Gather(source, 1.0f).empty());
    source.SetValue(label, L"hair");
    EXPECT_TRUE(Gather(source, 1.0f).empty());
}

TEST(OperatorTemplateGather, EnumerationOutsideItsEntriesFails)
{
    CaptureLog log;
    ParameterContainer source(TemplateTestDefinition());
    source.SetValue(TemplateTestDefinition().FindParameterIndex("mode"), 7);
    bool ok = true;
    Gather(source, 1.0f, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Logged(L"Parameter mode, value 7, size 3"));
}

TEST(OperatorTemplateGather, MissingSourceParameterIsLoggedAndSkipped)
{
    CaptureLog log;
    static const ParameterContainerDefinition partial("Partial", {{"length", 3.0f, ParameterPurpose::Length}});
    ParameterContainer source(partial);
    TestLibrary library;
    OperatorTemplate element;
    element.type = kTestType;
    EXPECT_TRUE(element.GetParameterValues(source, library, 1.0f));
    EXPECT_TRUE(log.Logged(L"Parameter count is not exported for grooms"));
    ASSERT_EQ(element.parameterValues.size(), 1u);
    EXPECT_EQ(element.parameterValues[0].second, L"3");
}

struct ApplyResult {
    bool ok = false;
    ParameterContainer target{TemplateTestDefinition()};
};

void Apply(ApplyResult& result, std::vector<std::pair<std::string, std::wstring>> pairs, float worldScale,
           float detail)
{
    TestLibrary library;
    OperatorTemplate element;
    element.type = kTestType;
    element.parameterValues = std::move(pairs);
    result.ok = element.SetParameterValues(result.target, library, worldScale, detail);
}

template <class T>
T ValueOf(const ParameterContainer& container, const char* name)
{
    T value{};
    container.GetValue(TemplateTestDefinition().FindParameterIndex(name), value);
    return value;
}

TEST(OperatorTemplateApply, ConvertsEveryTypeAndScalesLengthsAndCounts)
{
    ApplyResult r;
    Apply(r, {{"name", L"ignored"}, {"lengthInt", L"3"}, {"density", L"7"}, {"mode", L"Off"}, {"length", L"10"},
              {"flag", L"true"}, {"label", L"fur"}, {"offset", L"1 2 3"}, {"floats", L"0.5 1.5"},
              {"flags", L"whatever"}, {"points", L"1 2 3 4 5 6"}},
          0.5f, 2.0f);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(ValueOf<int32_t>(r.target, "lengthInt"), 1);  // 1.5 truncated toward zero
    EXPECT_EQ(ValueOf<int32_t>(r.target, "density"), 14);
    EXPECT_EQ(ValueOf<int32_t>(r.target, "mode"), 0);
    EXPECT_EQ(ValueOf<float>(r.target, "length"), 5.0f);
    EXPECT_TRUE(ValueOf<bool>(r.target, "flag"));
    EXPECT_STREQ(ValueOf<const wchar_t*>(r.target, "label"), L"fur");
    EXPECT_EQ(ValueOf<Vector3>(r.target, "offset"), Vector3(0.5f, 1.0f, 1.5f));
    EXPECT_EQ(ValueOf<std::vector<float>>(r.target, "floats"), (std::vector<float>{0.5f, 1.5f}));
    EXPECT_EQ(ValueOf<std::vector<Vector3>>(r.target, "points").size(), 2u);
}

TEST(OperatorTemplateApply, RescalingResetsPurposefulParametersOnly)
{
    const ParameterContainerDefinition& d = TemplateTestDefinition();
    for (const auto& [worldScale, detail, rescales] :
         {std::tuple{1.0f, 1.0f, false}, {1.0000005f, 1.0f, false}, {1.000002f, 1.0f, true}, {1.0f, 2.0f, true}}) {
        ApplyResult r;
        r.target.SetValue(d.FindParameterIndex("density"), 99);
        r.target.SetValue(d.FindParameterIndex("seed"), 42);
        r.target.SetValue(d.FindParameterIndex("angle"), 1.0f);
        r.target.SetValue(d.FindParameterIndex("count"), 5);
        Apply(r, {}, worldScale, detail);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(ValueOf<int32_t>(r.target, "count"), 5);
        if (!rescales) {
            EXPECT_EQ(ValueOf<int32_t>(r.target, "density"), 99) << worldScale;
            EXPECT_EQ(ValueOf<int32_t>(r.target, "seed"), 42);
        } else {
            EXPECT_EQ(ValueOf<int32_t>(r.target, "density"), static_cast<int32_t>(10 * detail)) << worldScale;
            EXPECT_EQ(ValueOf<int32_t>(r.target, "seed"), 3);
            EXPECT_EQ(ValueOf<float>(r.target, "angle"), 45.0f);
            EXPECT_EQ(ValueOf<float>(r.target, "length"), 10.0f * worldScale);
        }
    }
}

TEST(OperatorTemplateApply, BadTextFailsButLaterPairsAreSet)
{
    CaptureLog log;
    ApplyResult r;
    Apply(r, {{"mode", L"2"}, {"amount", L"abc"}, {"offset", L"1 2"}, {"ints", L"1  2"}, {"floats", L"1e99"},
              {"count", L"9"}},
          1.0f, 1.0f);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ValueOf<int32_t>(r.target, "mode"), 1);
    EXPECT_EQ(ValueOf<float>(r.target, "amount"), 0.0f);
    EXPECT_EQ(ValueOf<int32_t>(r.target, "count"), 9);
}

TEST(OperatorTemplateApply, UnknownPairStopsAtOnce)
{
    CaptureLog log;
    ApplyResult r;
    Apply(r, {{"count", L"2"}, {"referenced", L"true"}, {"amount", L"3"}}, 1.0f, 1.0f);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(log.Logged(L"referenced parameter is not supported"));
    EXPECT_EQ(ValueOf<int32_t>(r.target, "count"), 2);
    EXPECT_EQ(ValueOf<float>(r.target, "amount"), 0.0f);
}

TEST(OperatorTemplateApply, HugeScaledIntegersSaturate)
{
    ApplyResult r;
    Apply(r, {{"density", L"2000000000"}}, 1.0f, 4.0f);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(ValueOf<int32_t>(r.target, "density"), std::numeric_limits<int32_t>::max());
}

TEST(OperatorTemplateApply, UnknownTypeFails)
{
    CaptureLog log;
    TestLibrary library;
    OperatorTemplate element;
    ParameterContainer target(TemplateTestDefinition());
    EXPECT_FALSE(element.SetParameterValues(target, library, 1.0f, 1.0f));
    EXPECT_FALSE(element.GetParameterValues(target, library, 1.0f));
    EXPECT_GE(log.FailureCount(), 2u);
}

}  // namespace
}  // namespace Tavrin::Core

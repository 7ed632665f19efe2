#include <gtest/gtest.h>

#include <memory>

#include "nativetools/stringtools.h"

#include "platform/max/core/animate.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/win32/testing/scripteduser.h"
#include "platform/win32/windows.h"
#include "platform/max/testing/testobject.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

using namespace testing_host;
using Tavrin::Core::Vector3;
using Tavrin::Span;
namespace Max = Tavrin::Plugins::Autodesk::Max;

namespace {

class Container : public Max::MaxParameterContainer {
public:
    explicit Container(IParamBlock2* block) : block_(block) {}
    const std::map<std::string, int32_t>& GetParameterNameMap() const override
    {
        static const auto map = Max::MakeParameterNameMap({{"count", Param_Int},
                                                           {"amount", Param_Float},
                                                           {"enabled", Param_Bool},
                                                           {"offset", Param_Point3},
                                                           {"label", Param_String},
                                                           {"ids", Param_IntTab},
                                                           {"weights", Param_FloatTab},
                                                           {"points", Param_Point3Tab},
                                                           {"amount", Param_World}});
        return map;
    }
    IParamBlock2* GetParamBlock() const override { return block_; }

private:
    IParamBlock2* block_;
};

struct ObjectDeleter {
    void operator()(TestObject* object) const { object->DeleteThis(); }
};

class MaxParameterContainerTest : public ::testing::Test {
protected:
    void SetUp() override { GetCOREInterface()->SetTime(0, FALSE); }
    void TearDown() override { GetCOREInterface()->SetTime(0, FALSE); }
    std::unique_ptr<TestObject, ObjectDeleter> object{new TestObject()};
    Container container{object->pblock};
};

TEST_F(MaxParameterContainerTest, EveryOperatorTypeReachesItsBlockParameter)
{
    IParamBlock2* pb = object->pblock;
    const std::vector<Vector3> points = {Vector3(1, 2, 3), Vector3(4, 5, 6)};
    const std::vector<float> weights = {0.5f, 1.5f, 2.5f};
    const std::vector<int32_t> ids = {3, 1, 4, 1, 5};
    struct Case {
        const char* name;
        std::function<void(int32_t)> set;
        std::function<void(int32_t)> check;
    };
    const std::vector<Case> cases = {
        {"count", [&](int32_t i) { container.SetValue(i, int32_t(17)); },
         [&](int32_t i) {
             EXPECT_EQ(pb->GetInt(Param_Int), 17);
             EXPECT_EQ(container.GetInt(i), 17);
         }},
        {"amount", [&](int32_t i) { container.SetValue(i, 0.25f); },
         [&](int32_t i) {
             EXPECT_EQ(pb->GetFloat(Param_World), 0.25f) << "a repeated name keeps its later id";
             EXPECT_EQ(container.GetFloat(i), 0.25f);
         }},
        {"enabled", [&](int32_t i) { container.SetValue(i, false); },
         [&](int32_t i) {
             EXPECT_EQ(pb->GetInt(Param_Bool), 0);
             EXPECT_FALSE(container.GetBool(i));
         }},
        {"offset", [&](int32_t i) { container.SetValue(i, Vector3(7, 8, 9)); },
         [&](int32_t i) {
             EXPECT_EQ(pb->GetPoint3(Param_Point3), Point3(7, 8, 9));
             Vector3 v;
             container.GetValue(i, v);
             EXPECT_EQ(v, Vector3(7, 8, 9));
         }},
        {"label", [&](int32_t i) { container.SetValue(i, L"wavy"); },
         [&](int32_t i) {
             EXPECT_STREQ(pb->GetStr(Param_String), "wavy");
             const wchar_t* text = nullptr;
             container.GetValue(i, text);
             EXPECT_STREQ(text, L"wavy");
         }},
        {"ids", [&](int32_t i) { container.SetValue(i, Span<const int32_t>(ids.data(), ids.size())); },
         [&](int32_t i) {
             std::vector<int32_t> got;
             container.GetValue(i, got);
             EXPECT_EQ(got, ids);
             EXPECT_EQ(pb->Count(Param_IntTab), 5);
         }},
        {"weights", [&](int32_t i) { container.SetValue(i, Span<const float>(weights.data(), weights.size())); },
         [&](int32_t i) {
             std::vector<float> got;
             container.GetValue(i, got);
             EXPECT_EQ(got, weights);
         }},
        {"points", [&](int32_t i) { container.SetValue(i, Span<const Vector3>(points.data(), points.size())); },
         [&](int32_t i) {
             std::vector<Vector3> got;
             container.GetValue(i, got);
             EXPECT_EQ(got, points);
         }},
    };
    for (const Case& c : cases) {
        const int32_t index = container.GetParameterIndex(c.name);
        ASSERT_GE(index, 0) << c.name;
        c.set(index);
        c.check(index);
    }
    EXPECT_EQ(container.GetParameterIndex("missing"), -1);
}

TEST_F(MaxParameterContainerTest, ValuesMoveAtTheCurrentTimeAndTablesReplaceWhole)
{
    IParamBlock2* pb = object->pblock;
    AnimateOn();
    GetCOREInterface()->SetTime(100, FALSE);
    container.SetValue(container.GetParameterIndex("count"), int32_t(40));
    AnimateOff();
    EXPECT_EQ(pb->KeyTimes(Param_Int), (std::vector<TimeValue>{100}));
    pb->SetValue(Param_Bool, 0, 2);
    EXPECT_FALSE(container.GetBool(container.GetParameterIndex("enabled"))) << "only 1 is true";

    const int32_t ids = container.GetParameterIndex("ids");
    container.SetValue(ids, Span<const int32_t>());
    EXPECT_EQ(pb->Count(Param_IntTab), 0);
    std::vector<bool> bools = {true, false, true};
    Max::SetBoolTab(pb, Param_IntTab, bools);
    std::vector<bool> back;
    Max::GetBoolTab(pb, Param_IntTab, back);
    EXPECT_EQ(back, bools);
}

// Two blocks of one layout, the second with renamed parameters.
struct Layouts {
    ParamBlockDesc2 from{10, "from", 0, nullptr, 0};
    ParamBlockDesc2 oneRenamed{11, "one", 0, nullptr, 0};
    ParamBlockDesc2 twoRenamed{12, "two", 0, nullptr, 0};
    Layouts()
    {
        for (ParamBlockDesc2* desc : {&from, &oneRenamed, &twoRenamed}) {
            const bool renameFirst = desc != &from;
            const bool renameSecond = desc == &twoRenamed;
            desc->AddParam(0, renameFirst ? "strength" : "amount", TYPE_FLOAT, P_ANIMATABLE, 0).Range(0.0f, 1.0f);
            desc->AddParam(1, renameSecond ? "total" : "count", TYPE_INT, 0, 0).Range(0, 10);
            desc->AddParam(2, "weights", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
            desc->AddParam(3, "label", TYPE_STRING, 0, 0);
        }
    }
};

TEST(CopyParametersByName, CarriesOneRenamedParameterAndClampsToTheRange)
{
    Layouts layouts;
    std::unique_ptr<IParamBlock2> source(CreateParameterBlock2(&layouts.from, nullptr));
    source->SetValue(0, 0, 5.0f);
    source->SetValue(1, 0, 50);
    source->SetCount(2, 2);
    source->SetValue(2, 0, 9.0f, 1);
    source->SetValue(3, 0, "copied");

    std::unique_ptr<IParamBlock2> one(CreateParameterBlock2(&layouts.oneRenamed, nullptr));
    Max::CopyParametersByName(source.get(), one.get());
    EXPECT_EQ(one->GetFloat(0), 1.0f) << "renamed, carried over and clamped to its high bound";
    EXPECT_EQ(one->GetInt(1), 10);
    EXPECT_EQ(one->Count(2), 2);
    EXPECT_EQ(one->GetFloat(2, 0, 1), 9.0f) << "table entries are not clamped";
    EXPECT_STREQ(one->GetStr(3), "copied");

    std::unique_ptr<IParamBlock2> two(CreateParameterBlock2(&layouts.twoRenamed, nullptr));
    Max::CopyParametersByName(source.get(), two.get());
    EXPECT_EQ(two->GetFloat(0), 0.0f) << "two renames: neither is carried";
    EXPECT_EQ(two->GetInt(1), 0);
    EXPECT_STREQ(two->GetStr(3), "copied");
}

TEST(CopyParametersByName, AnimatedValuesKeepTheirKeysUnclamped)
{
    Layouts layouts;
    std::unique_ptr<IParamBlock2> source(CreateParameterBlock2(&layouts.from, nullptr));
    AnimateOn();
    source->SetValue(0, 0, 3.0f);
    source->SetValue(0, 100, 4.0f);
    AnimateOff();
    std::unique_ptr<IParamBlock2> destination(CreateParameterBlock2(&layouts.from, nullptr));
    Max::CopyParametersByName(source.get(), destination.get());
    EXPECT_TRUE(destination->IsAnimated(0));
    EXPECT_EQ(destination->GetFloat(0, 0), 3.0f);
    EXPECT_EQ(destination->GetFloat(0, 100), 4.0f);
}

TEST(GenericValidator, AsksItsTestWithAndWithoutOwner)
{
    std::vector<ReferenceMaker*> owners;
    Max::GenericValidator validator([&](PB2Value& v, ReferenceMaker* owner) {
        owners.push_back(owner);
        return v.i > 0;
    });
    PB2Value value;
    value.i = 1;
    TestObject owner;
    EXPECT_TRUE(validator.Validate(value));
    EXPECT_TRUE(validator.Validate(value, &owner, 0, 0));
    value.i = 0;
    EXPECT_FALSE(validator.Validate(value));
    EXPECT_EQ(owners, (std::vector<ReferenceMaker*>{nullptr, &owner, nullptr}));
    EXPECT_EQ(Max::GetAlembicFileFilters().front(), std::make_pair(std::string("Alembic Files (*.abc)"), std::string("*.abc")));
}

TEST_F(MaxParameterContainerTest, BrowseFileStoresTheConfirmedChoiceOnly)
{
    const std::string scenes = IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_SCENE_DIR);
    Win32::Testing::ScriptedUser user;
    user.QueueFileDialogAnswer(L"/scenes/hair.abc");
    user.QueueFileDialogAnswer(L"");
    user.QueueFileDialogAnswer(L"/scenes/cache.abc");
    IParamBlock2* pb = object->pblock;
    pb->SetValue(Param_Filename, 0, "before.abc");

    Max::BrowseFileParameter(true, pb, Param_Filename, Max::GetAlembicFileFilters(), "Open a Hair Asset File");
    EXPECT_STREQ(pb->GetStr(Param_Filename), "/scenes/hair.abc");
    Max::BrowseFileParameter(true, pb, Param_Filename, Max::GetAlembicFileFilters(), "Open a Hair Asset File");
    EXPECT_STREQ(pb->GetStr(Param_Filename), "/scenes/hair.abc") << "cancelling changes nothing";
    Max::BrowseFileParameter(false, pb, Param_Filename, Max::GetAlembicFileFilters(), "Cache File Path");
    EXPECT_STREQ(pb->GetStr(Param_Filename), "/scenes/cache.abc");

    ASSERT_EQ(user.fileDialogs.size(), 3u);
    EXPECT_FALSE(user.fileDialogs[0].save);
    EXPECT_TRUE(user.fileDialogs[2].save);
    EXPECT_EQ(user.fileDialogs[0].title, L"Open a Hair Asset File");
    EXPECT_EQ(user.fileDialogs[0].filter, L"Alembic Files (*.abc)|*.abc");
    EXPECT_EQ(user.fileDialogs[0].initialPath, Tavrin::Utf8ToUtf16(scenes) + L"/") << "it starts in the scenes folder";

    GetCOREInterface()->SetQuietMode(TRUE);
    user.QueueFileDialogAnswer(L"/scenes/quiet.abc");
    Max::BrowseFileParameter(true, pb, Param_Filename, Max::GetAlembicFileFilters(), "Open");
    GetCOREInterface()->SetQuietMode(FALSE);
    EXPECT_STREQ(pb->GetStr(Param_Filename), "/scenes/cache.abc") << "no dialog in quiet mode";
    EXPECT_EQ(user.fileDialogs.size(), 3u);
}

TEST(SetButtonTooltip, SetsTheCustomButtonsTooltipAndUnchecksIt)
{
    RegisterCustomControlClasses();
    HWND dialog = CreateWindowExW(0, CUSTBUTTONWINDOWCLASS, L"", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND button = CreateWindowExW(0, CUSTBUTTONWINDOWCLASS, L"", WS_CHILD, 0, 0, 20, 20, dialog,
                                  reinterpret_cast<HMENU>(uintptr_t{1612}), nullptr, nullptr);
    ICustButton* custom = GetICustButton(button);
    custom->SetType(CBT_CHECK);
    custom->SetCheck(TRUE);
    Max::SetButtonTooltip(dialog, 1612, "Clumps selected hairs");
    EXPECT_EQ(custom->GetTooltip(), "Clumps selected hairs");
    EXPECT_FALSE(custom->IsChecked());
    ReleaseICustButton(custom);
    Max::SetButtonTooltip(dialog, 4242, "no such control");  // nothing to do, nothing breaks
    DestroyWindow(dialog);
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/autodesk/max/kavrilon/private/restoretemplate.h"

namespace {

using Tavrin::Plugins::Autodesk::Max::Kavrilon::RestoreTemplate;

struct RestoreTemplateOwner {
    std::vector<int> values{1, 2, 3};
    std::vector<std::string> calls;
    void SetValues(const std::vector<int>& v)
    {
        values = v;
        calls.push_back("set " + std::to_string(v.size()));
    }
};

using OwnerRecord = RestoreTemplate<RestoreTemplateOwner, std::vector<int>>;

TEST(RestoreTemplate, OutsideAHoldNothingIsRecorded)
{
    RestoreTemplateOwner owner;
    EXPECT_EQ(OwnerRecord::Create(owner, &RestoreTemplateOwner::SetValues, owner.values), nullptr);
}

TEST(RestoreTemplate, UndoAndRedoCallTheSetterWithEachValue)
{
    RestoreTemplateOwner owner;
    theHold.Begin();
    OwnerRecord* record = OwnerRecord::Create(owner, &RestoreTemplateOwner::SetValues, owner.values);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record->Description().data()), "RestoreTemplate");
    owner.values = {7};
    record->redoValue = owner.values;  // the redo value is known only once the change is done
    theHold.Accept("change");

    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(owner.values, (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(owner.values, (std::vector<int>{7}));
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"set 3", "set 1"}));
}

TEST(RestoreTemplate, ACancelledHoldPutsTheUndoValueBack)
{
    RestoreTemplateOwner owner;
    theHold.Begin();
    OwnerRecord::Create(owner, &RestoreTemplateOwner::SetValues, owner.values, {9, 9});
    owner.values = {9, 9};
    theHold.Cancel();
    EXPECT_EQ(owner.values, (std::vector<int>{1, 2, 3}));
}

}  // namespace

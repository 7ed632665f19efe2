#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "plugins/autodesk/max/legacy/hairlists.h"

namespace {

constexpr Class_ID kStrandsClass(0x0BFD4D76, 0x5DC22B67);
constexpr ParamID kHairList = 0;

class ListedStrands : public GeomObject {
public:
    Class_ID ClassID() override { return kStrandsClass; }
};

// An effect's block 0 with its hair list.
class HairListOwner : public ReferenceTarget {
public:
    HairListOwner() : desc_(0, "params", 0, nullptr, 0)
    {
        desc_.AddParam(kHairList, "hairObjects", TYPE_INODE_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        block.reset(CreateParameterBlock2(&desc_, this));
    }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? block.get() : nullptr; }
    INode* At(int i)
    {
        INode* node = nullptr;
        Interval valid;
        block->GetValue(kHairList, 0, node, valid, i);
        return node;
    }
    std::unique_ptr<IParamBlock2> block;

private:
    ParamBlockDesc2 desc_;
};

class HairLists : public testing::Test {
protected:
    void SetUp() override { GetCOREInterface()->ResetScene(); }
    void TearDown() override { GetCOREInterface()->ResetScene(); }
    INode* Node(const std::string& name, Object* object)
    {
        INode* node = GetCOREInterface()->CreateNode(name.c_str());
        if (object)
            node->SetObjectRef(object);
        return node;
    }
};

TEST_F(HairLists, TheValidatorTakesHairNodesOnce)
{
    HairListOwner owner;
    INode* hair = Node("hair", new ListedStrands());
    INode* sphere = Node("sphere", new SphereObject());
    INode* empty = Node("empty", nullptr);
    KavrHairValidator validator;
    PB2Value v;
    for (INode* node : {sphere, empty}) {
        v.r = node;
        EXPECT_FALSE(validator.Validate(v));
        EXPECT_FALSE(validator.Validate(v, &owner, kHairList, 0));
    }
    v.r = hair;
    EXPECT_TRUE(validator.Validate(v));
    EXPECT_TRUE(validator.Validate(v, &owner, kHairList, 0));
    AddListNode(owner.block.get(), kHairList, hair);
    EXPECT_FALSE(validator.Validate(v, &owner, kHairList, 1)) << "already listed";
    EXPECT_TRUE(validator.Validate(v)) << "without the owner only the kind counts";
}

TEST_F(HairLists, RemoveTakesEveryListingAndScriptsAddUnchecked)
{
    HairListOwner owner;
    IParamBlock2* block = owner.block.get();
    INode* a = Node("a", new ListedStrands());
    INode* b = Node("b", new ListedStrands());
    INode* sphere = Node("sphere", new SphereObject());
    // Scripts add without checks: a second listing and a node without hair.
    for (INode* node : {a, a, b, sphere, a})
        AddListNode(block, kHairList, node);
    AddListNode(block, kHairList, nullptr);
    ASSERT_EQ(block->Count(kHairList), 5);
    RemoveListNode(block, kHairList, a);
    ASSERT_EQ(block->Count(kHairList), 2);
    EXPECT_EQ(owner.At(0), b);
    EXPECT_EQ(owner.At(1), sphere);
    EXPECT_FALSE(ListHolds(block, kHairList, a));
    // Not listed, null, or an empty list: nothing changes.
    RemoveListNode(block, kHairList, a);
    RemoveListNode(block, kHairList, nullptr);
    EXPECT_EQ(block->Count(kHairList), 2);
    RemoveListNode(block, kHairList, b);
    RemoveListNode(block, kHairList, sphere);
    EXPECT_EQ(block->Count(kHairList), 0);
    RemoveListNode(block, kHairList, sphere);
    EXPECT_EQ(block->Count(kHairList), 0);
}

}  // namespace

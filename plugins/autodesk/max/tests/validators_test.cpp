/*
 * Checks which scene nodes the parameter validators and pick filters accept. Nodes are made in the
 * host scene, wrapped as parameter values by ValueOf and passed to a validator, either directly or
 * through a parameter block that holds it. Two rules are covered: the node's object must match by
 * class, conversion or super class, and a node already in the owner's list is refused. The second
 * rule applies only when an owner with the parameter block is given, so several tests ask the same
 * question with and without one. The scene is reset around each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/testing/testobject.h"
#include "plugins/autodesk/max/parameters/forcefieldvalidator.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"

using namespace testing_host;
namespace Max = Tavrin::Plugins::Autodesk::Max;

namespace {

constexpr Class_ID kStrandsInput(0x0BFD4D76, 0x5DC22B67);
// No object class defined here reports this id, so the rows using it are decided by the super
// class.
constexpr Class_ID kWeavePattern(0xF4DA75D2, 0xF4DA75D2);
// Used with kNoSuperClass to switch one condition off, so that a row tests the other alone; with
// both set, even a mesh is refused.
constexpr Class_ID kNoClass(0xFFFFFFFFu, 0xFFFFFFFFu);
constexpr SClass_ID kNoSuperClass = static_cast<SClass_ID>(-1);

// An object of the strands input class, and one that only converts to it.
class StrandsObject : public GeomObject {
public:
    Class_ID ClassID() override { return kStrandsInput; }
};
// Reports a class id of its own, so only CanConvertToType can get it accepted as strands. Other
// types go to the base class, which keeps the usual conversions.
class ConvertsToStrands : public GeomObject {
public:
    Class_ID ClassID() override { return Class_ID(0x7E570201, 1); }
    int CanConvertToType(Class_ID type) override { return type == kStrandsInput ? 1 : GeomObject::CanConvertToType(type); }
};

// The owner of a block 0 whose parameter 16 is a node list, as the oscillator's is.
class ListOwner : public ReferenceTarget {
public:
    ListOwner() : desc_(0, "forces", 0, nullptr, 0)
    {
        // The parameter is added before the block is created from the description, and the list
        // starts with no entries; Add makes them one by one.
        desc_.AddParam(Max::kForceFieldsParamId, "forceFields", TYPE_INODE_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        block.reset(CreateParameterBlock2(&desc_, this));
    }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? block.get() : nullptr; }
    // The count read before the append is the index of the new entry: the first node goes to 0,
    // the second to 1. Reading it afterwards would point one past the end.
    void Add(INode* node)
    {
        const int at = block->Count(Max::kForceFieldsParamId);
        block->Append(Max::kForceFieldsParamId);
        block->SetValue(Max::kForceFieldsParamId, 0, node, at);
    }

    std::unique_ptr<IParamBlock2> block;

private:
    ParamBlockDesc2 desc_;
};

// Fills only the reference member, the one used for nodes. The target may be null or something
// other than a node, which the refusal cases need.
PB2Value ValueOf(ReferenceTarget* target)
{
    PB2Value v;
    v.r = target;
    return v;
}

class Validators : public testing::Test {
protected:
    void SetUp() override { GetCOREInterface()->ResetScene(); }
    void TearDown() override
    {
        GetCOREInterface()->SetTime(0);
        GetCOREInterface()->ResetScene();
    }
    // With a null object the node keeps no object reference, which gives the tests a node that has
    // nothing to evaluate.
    INode* Node(const std::string& name, Object* object)
    {
        INode* node = GetCOREInterface()->CreateNode(name.c_str());
        if (object)
            node->SetObjectRef(object);
        return node;
    }
};

TEST_F(Validators, SceneObjectsAreAcceptedByClassConversionOrSuperClass)
{
    INode* tri = Node("tri", CreateNewTriObject());
    INode* sphere = Node("sphere", new SphereObject());
    INode* spline = Node("spline", new SplineShape());
    INode* strands = Node("strands", new StrandsObject());
    INode* converts = Node("converts", new ConvertsToStrands());
    INode* warp = Node("warp", new TestSpaceWarp());
    INode* empty = Node("empty", nullptr);
    INode* hidden = Node("hidden", new SphereObject());
    hidden->Hide(true);
    // A reference target that is not a node, so a validator cannot simply treat the value it is
    // given as one.
    TestObject notANode;

    // The two ids are alternatives: matching either one is enough. The spline fails as a mesh, yet
    // passes with kWeavePattern because its super class is SHAPE_CLASS_ID.
    struct Case {
        const char* what;
        Class_ID classId;
        SClass_ID superClass;
        ReferenceTarget* candidate;
        bool accepted;
    };
    const Case cases[] = {
        {"the class itself", triObjectClassID, kNoSuperClass, tri, true},
        {"an object converting to it", triObjectClassID, kNoSuperClass, sphere, true},
        {"a shape does not convert to a mesh", triObjectClassID, kNoSuperClass, spline, false},
        {"hidden nodes are evaluated too", triObjectClassID, kNoSuperClass, hidden, true},
        {"the strands input class", kStrandsInput, kNoSuperClass, strands, true},
        {"converting to the strands input", kStrandsInput, kNoSuperClass, converts, true},
        {"a mesh is no strands", kStrandsInput, kNoSuperClass, tri, false},
        {"shapes by super class", kWeavePattern, SHAPE_CLASS_ID, spline, true},
        {"a mesh is no shape", kWeavePattern, SHAPE_CLASS_ID, tri, false},
        {"super class alone", kNoClass, WSM_OBJECT_CLASS_ID, warp, true},
        {"nothing accepted", kNoClass, kNoSuperClass, tri, false},
        {"a node without an object", triObjectClassID, GEOMOBJECT_CLASS_ID, empty, false},
        {"a value that is no node", kNoClass, GEOMOBJECT_CLASS_ID, &notANode, false},
        {"no value", triObjectClassID, GEOMOBJECT_CLASS_ID, nullptr, false},
    };
    for (const Case& c : cases) {
        // Each row gets its own validator, and Validate is called without an owner, so only the
        // class rules decide and no list is searched.
        Max::SceneObjectValidator validator(Param_NodeTab, c.classId, c.superClass);
        PB2Value v = ValueOf(c.candidate);
        // BOOL is an int in which any nonzero value means true, so it is compared with FALSE
        // before being matched against a bool.
        EXPECT_EQ(validator.Validate(v) != FALSE, c.accepted) << c.what;
    }
}

// The test is on the super class alone, with no conversion: a spline is a shape and not geometry.
// A node without an object and a null node give false instead of failing.
TEST_F(Validators, PickFiltersAskTheSuperClassOfTheWorldState)
{
    INode* spline = Node("spline", new SplineShape());
    INode* sphere = Node("sphere", new SphereObject());
    INode* hidden = Node("hidden", new SplineShape());
    hidden->Hide(true);
    EXPECT_TRUE(Max::IsNodeOfSuperClass(spline, SHAPE_CLASS_ID));
    EXPECT_FALSE(Max::IsNodeOfSuperClass(spline, GEOMOBJECT_CLASS_ID));
    EXPECT_TRUE(Max::IsNodeOfSuperClass(sphere, GEOMOBJECT_CLASS_ID));
    EXPECT_TRUE(Max::IsNodeOfSuperClass(hidden, SHAPE_CLASS_ID)) << "hidden nodes are listed too";
    EXPECT_FALSE(Max::IsNodeOfSuperClass(Node("empty", nullptr), GEOMOBJECT_CLASS_ID));
    EXPECT_FALSE(Max::IsNodeOfSuperClass(nullptr, GEOMOBJECT_CLASS_ID));
}

TEST_F(Validators, ANodeAlreadyInTheListIsRefusedOnlyWithAnOwner)
{
    INode* first = Node("first", CreateNewTriObject());
    INode* second = Node("second", CreateNewTriObject());
    const ParamID list = Max::kForceFieldsParamId;
    // Declared before owner, whose parameter definition keeps a plain pointer to it, so it is
    // destroyed after the owner.
    Max::SceneObjectValidator validator(list, triObjectClassID, kNoSuperClass);
    ListOwner owner;
    owner.block->GetDesc()->GetParamDef(list).validator = &validator;
    owner.Add(first);

    // The block asks its validator with its owner, as a pick into the list does.
    PB2Value v = ValueOf(first);
    EXPECT_FALSE(owner.block->Validate(list, v)) << "picked twice into the list";
    // The same value was refused one line above; only the missing owner makes the difference,
    // since the list is reached through the owner's block.
    EXPECT_TRUE(validator.Validate(v)) << "without an owner the list is not asked";
    PB2Value other = ValueOf(second);
    EXPECT_TRUE(owner.block->Validate(list, other));
    PB2Value shape = ValueOf(Node("shape", new SplineShape()));
    EXPECT_FALSE(owner.block->Validate(list, shape)) << "not in the list, but of the wrong class";
    // Unlike ListOwner it does not override GetParamBlock, so there is no list in which second
    // could be found.
    StrandsObject blockless;
    EXPECT_TRUE(validator.Validate(other, &blockless, list, 0)) << "an owner without the block has no list";
}

TEST_F(Validators, ForceFieldsAreSpaceWarpsThatJoinTheListOnce)
{
    INode* warp = Node("wind", new TestSpaceWarp());
    INode* other = Node("gravity", new TestSpaceWarp());
    INode* mesh = Node("mesh", CreateNewTriObject());
    ListOwner owner;
    owner.Add(warp);

    PB2Value v = ValueOf(warp);
    // Index 0 is the entry that already holds warp, and the node is refused all the same: asking
    // for its own place does not exempt it.
    EXPECT_FALSE(Max::GetForceFieldValidator()->Validate(v, &owner, Max::kForceFieldsParamId, 0)) << "already in the list";
    EXPECT_TRUE(Max::GetForceFieldValidator()->Validate(v)) << "without an owner only the class counts";
    PB2Value second = ValueOf(other);
    EXPECT_TRUE(Max::GetForceFieldValidator()->Validate(second, &owner, Max::kForceFieldsParamId, 0));
    PB2Value geometry = ValueOf(mesh);
    // Refused with the owner and again without one below, so the class is the reason and not the
    // list.
    EXPECT_FALSE(Max::GetForceFieldValidator()->Validate(geometry, &owner, Max::kForceFieldsParamId, 0));
    EXPECT_FALSE(Max::GetForceFieldValidator()->Validate(geometry));
    TestObject notANode;
    PB2Value stranger = ValueOf(&notANode);
    EXPECT_FALSE(Max::GetForceFieldValidator()->Validate(stranger));

    // Hidden only now, so the validator calls above saw the node visible.
    other->Hide(true);
    EXPECT_TRUE(Max::IsSpaceWarpNode(other)) << "hidden space warps still count";
    EXPECT_FALSE(Max::IsSpaceWarpNode(Node("empty", nullptr)));
}

}  // namespace

/*
 * Stands in for a scene object and keeps what the host tells it, so a test can look afterwards.
 * Building the block descriptor asks for the class descriptor, and the constructor asks for the
 * block descriptor before it has a block made. From then on the block and one free reference come
 * in through SetReference, and their messages through NotifyRefChanged. A space warp's constant
 * force field follows at the end.
 */
#include "platform/max/testing/testobject.h"

#include "platform/max/scenefile/scenefile.h"

#include "platform/max/refs/remapdir.h"

namespace testing_host {

namespace {

class TestObjectDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    // Only a value equal to TRUE makes an object without a block; any other gives one with its
    // block.
    void* Create(BOOL loading) override { return new TestObject(loading == TRUE); }
    const MCHAR* ClassName() override { return "Test Object"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return kTestObjectClassID; }
    const MCHAR* Category() override { return "Testing"; }
    const MCHAR* InternalName() override { return "TestObject"; }
};

// Parameters are added in the order of their IDs, and the fifth argument is 10 plus the ID:
// Param_Time, ID 6, has 16. Keep the enum and this list in step.
ParamBlockDesc2* BuildBlockDesc()
{
    auto* desc = new ParamBlockDesc2(0, "params", 0, GetTestObjectDesc(), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
    desc->AddMap({0, 100, 1, 4000, nullptr});
    desc->AddMap({1, 101, 2, 4000, nullptr});
    desc->AddParam(Param_Int, "count", TYPE_INT, P_ANIMATABLE, 10).Default(5).Range(1, 100).Spinner(EDITTYPE_INT, 1001, 1002, 1.0f);
    // A default above its range is kept as declared.
    desc->AddParam(Param_Float, "maximumValue", TYPE_FLOAT, P_ANIMATABLE, 11).Default(99999.0f).Range(0.0001f, 999.0f)
        .Spinner(EDITTYPE_FLOAT, 1003, 1004, SPIN_AUTOSCALE);
    desc->AddParam(Param_Bool, "enabled", TYPE_BOOL, 0, 12).Default(1).Control(TYPE_SINGLECHECKBOX, {1005});
    desc->AddParam(Param_World, "length", TYPE_WORLD, P_ANIMATABLE, 13).Default(2.5f).Range(0.0f, 1000.0f);
    desc->AddParam(Param_Percent, "amount", TYPE_PCNT_FRAC, P_ANIMATABLE, 14).Default(0.5f).Range(0.0f, 1.0f);
    desc->AddParam(Param_Angle, "angle", TYPE_ANGLE, P_ANIMATABLE, 15).Default(0.25f);
    // In ticks: at 4800 a second, 160 is one frame at 30 frames a second.
    desc->AddParam(Param_Time, "start", TYPE_TIMEVALUE, 0, 16).Default(160);
    desc->AddParam(Param_Point3, "offset", TYPE_POINT3, P_ANIMATABLE, 17).Default(Point3(1, 2, 3));
    desc->AddParam(Param_Color, "tint", TYPE_RGBA, 0, 18).Default(Point3(0.5f, 0.5f, 0.5f));
    desc->AddParam(Param_String, "label", TYPE_STRING, 0, 19).Default("strands").Map(1).Control(TYPE_EDITBOX, {1101});
    desc->AddParam(Param_Filename, "path", TYPE_FILENAME, P_RESET_DEFAULT, 20).Default("").Map(1).Control(TYPE_FILEEDITBUTTON, {1102, 1103});
    desc->AddParam(Param_Matrix3, "frame", TYPE_MATRIX3, 0, 21);
    desc->AddParam(Param_Node, "surface", TYPE_INODE, 0, 22).Control(TYPE_PICKNODEBUTTON, {1006});
    desc->AddParam(Param_Texmap, "map", TYPE_TEXMAP, 0, 23);
    desc->AddParam(Param_RefTarg, "target", TYPE_REFTARG, 0, 24);
    desc->AddParam(Param_IntTab, "ids", TYPE_INT_TAB, P_VARIABLE_SIZE, 25).TabSize(2).Default(7);
    desc->AddParam(Param_FloatTab, "weights", TYPE_FLOAT_TAB, P_VARIABLE_SIZE | P_NO_INIT, 26).TabSize(0).Default(4.0f);
    desc->AddParam(Param_Point3Tab, "points", TYPE_POINT3_TAB, P_VARIABLE_SIZE, 27).TabSize(1);
    desc->AddParam(Param_BoolTab, "flags", TYPE_BOOL_TAB, P_VARIABLE_SIZE, 28).TabSize(0);
    desc->AddParam(Param_Matrix3Tab, "frames", TYPE_MATRIX3_TAB, P_VARIABLE_SIZE, 29).TabSize(0);
    desc->AddParam(Param_NodeTab, "nodes", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 30).TabSize(0)
        .Control(TYPE_NODELISTBOX, {1007, 1008, 1009});
    desc->AddParam(Param_RefTargTab, "targets", TYPE_REFTARG_TAB, P_VARIABLE_SIZE, 31).TabSize(0);
    // The one table here without P_VARIABLE_SIZE, declared with all its 1000 slots.
    desc->AddParam(Param_TexmapTab, "maps", TYPE_TEXMAP_TAB, 0, 32).TabSize(1000);
    return desc;
}

}  // namespace

// Must not call GetTestBlockDesc: building the block descriptor comes back here, and re-entering a
// static that is still being initialised is undefined.
ClassDesc2* GetTestObjectDesc()
{
    static TestObjectDesc desc;
    return &desc;
}

ParamBlockDesc2* GetTestBlockDesc()
{
    static ParamBlockDesc2* desc = BuildBlockDesc();
    return desc;
}

TestObject::TestObject(bool loading)
{
    // MakeAutoParamBlocks works from the class's block descriptors, so this one has to be built
    // first.
    GetTestBlockDesc();
    // A loaded object gets its block from the file.
    if (!loading)
        GetTestObjectDesc()->MakeAutoParamBlocks(this);
}

TestObject::~TestObject() = default;

RefTargetHandle TestObject::GetReference(int i)
{
    if (i == 0)
        return pblock;
    return i == 1 ? other : nullptr;
}

void TestObject::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
    else if (i == 1)
        other = target;
}

RefResult TestObject::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID& part, RefMessage message, bool)
{
    // An entry is added even when the part yields no merge manager, then as an empty list, so
    // entries count the messages from targets other than the block.
    if (message == REFMSG_NODE_HANDLE_CHANGED && hTarget != pblock) {
        std::vector<ULONG> answers;
        if (IMergeManager* manager = MergeManagerOfPart(part))
            for (ULONG handle : handlesToAsk)
                answers.push_back(manager->GetNewHandle(handle));
        handleChanges.push_back(std::move(answers));
    }
    if (hTarget == pblock && pblock)
        changes.emplace_back(message, pblock->LastNotifyParamID());
    return answer;
}

ReferenceTarget* TestObject::Clone(RemapDir& remap)
{
    // Passing true skips the automatic block, which the cloned one would replace at once.
    auto* clone = new TestObject(true);
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    // The cloned block has to name the clone as its owner, not the object it was copied from.
    if (clone->pblock)
        clone->pblock->SetOwner(clone);
    clone->ReplaceReference(1, remap.CloneRef(other));
    BaseClone(this, clone, remap);
    return clone;
}

}  // namespace testing_host

namespace testing_host {

namespace {

class ConstantForce : public ForceField {
public:
    explicit ConstantForce(Point3 force) : force_(force) {}
    Point3 Force(TimeValue, const Point3&, const Point3&, int) override { return force_; }

private:
    Point3 force_;
};

}  // namespace

// Each call allocates a new field with its own copy of the vector, so a later change to force does
// not reach fields already handed out.
ForceField* TestSpaceWarp::GetForceField(INode*) { return new ConstantForce(force); }

}  // namespace testing_host

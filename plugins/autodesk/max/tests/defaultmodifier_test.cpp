#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

#include <gtest/gtest.h>

#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/testing/testmodifiers.h"
#include "platform/max/testing/testobject.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"

namespace {

using namespace Tavrin::Plugins::Autodesk::Max;

// A strand-modifier-like class on the base: one animatable block, local data on request.
class Probe : public DefaultModifier {
public:
    Probe()
    {
        auto* object = new testing_host::TestObject();
        block = object->pblock;
        ReplaceReference(0, block);
        object->ReplaceReference(0, nullptr, false);
        object->DeleteThis();
    }
    Class_ID ClassID() override { return Class_ID(0x7E570301, 0); }
    ChannelMask ChannelsUsed() override { return GEOM_CHANNEL; }
    ChannelMask ChannelsChanged() override { return 0; }
    void ModifyObject(TimeValue, ModContext& mc, ObjectState*, INode*) override
    {
        if (withLocalData && !mc.localData)
            mc.localData = new testing_host::TestLocalData();
    }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }
    void SetReference(int i, RefTargetHandle t) override
    {
        if (i == 0)
            block = static_cast<IParamBlock2*>(t);
    }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? block : nullptr; }
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override { BeginEditing(nullptr, ip, flags, prev); }
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override { EndEditing(nullptr, ip, flags, next); }

    IParamBlock2* block = nullptr;
    bool withLocalData = true;
};

// Records the messages a stack above the modifier hears.
class ChangeListener : public ReferenceMaker {
public:
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return target; }
    void SetReference(int, RefTargetHandle t) override { target = t; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage m, bool) override
    {
        messages.push_back(m);
        return REF_SUCCEED;
    }
    RefTargetHandle target = nullptr;
    std::vector<RefMessage> messages;
};

TEST(DefaultModifier, ValidityFollowsTheBlockExceptWhileEdited)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* probe = new Probe();
    ChangeListener listener;
    listener.ReplaceReference(0, probe);
    EXPECT_EQ(probe->LocalValidity(100), FOREVER);
    AnimateOn();
    probe->block->SetValue(testing_host::Param_Float, 0, 1.0f);
    probe->block->SetValue(testing_host::Param_Float, 200, 2.0f);
    AnimateOff();
    EXPECT_EQ(probe->LocalValidity(100), Interval(100, 100));
    listener.messages.clear();
    // The modify panel begins and ends the edit.
    core->SetCurEditObject(probe);
    EXPECT_EQ(probe->LocalValidity(100), NEVER);
    EXPECT_EQ(core->GetCurEditObject(), probe);
    core->SetCurEditObject(nullptr);
    EXPECT_EQ(probe->LocalValidity(100), Interval(100, 100));
    EXPECT_EQ(listener.messages, (std::vector<RefMessage>{REFMSG_BEGIN_EDIT, REFMSG_MOD_DISPLAY_ON, REFMSG_END_EDIT,
                                                          REFMSG_MOD_DISPLAY_OFF}));
    listener.DeleteAllRefsFromMe();
}

TEST(DefaultModifier, LocalDataOfEveryApplication)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* probe = new Probe();
    std::vector<INode*> made;
    for (const char* name : {"A", "B", "C"}) {
        INode* node = core->CreateObjectNode(new BoxObject(), name);
        GetOrCreateDerivedObject(node)->AddModifier(probe);
        made.push_back(node);
    }
    made[0]->EvalWorldState(0);
    made[2]->EvalWorldState(0);
    core->SetCurEditObject(probe);
    std::vector<INode*> nodes;
    const std::vector<LocalModData*> data = GetLocalModDataList(&nodes);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(nodes, (std::vector<INode*>{made[0], made[2]}));
    EXPECT_EQ(data[1], static_cast<IDerivedObject*>(made[2]->GetObjectRef())->GetModContext(0)->localData);
    core->SetCurEditObject(nullptr);
    EXPECT_TRUE(GetLocalModDataList().empty()) << "nothing is edited";
    core->ResetScene();
}

TEST(DefaultModifier, NodeTabMeshesAndGuards)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* holder = new testing_host::TestObject();
    INode* boxNode = core->CreateObjectNode(new BoxObject(), "Box");
    boxNode->SetNodeTM(0, TransMatrix(Point3(0, 0, 10)));
    INode* shapeNode = core->CreateNode("Empty");
    // A box that grows between 0 and 100: its mesh holds only at the instant.
    auto* growing = new BoxObject();
    INode* growingNode = core->CreateObjectNode(growing, "Growing");
    AnimateOn();
    growing->pblock->SetValue(box_length, 0, 10.0f);
    growing->pblock->SetValue(box_length, 100, 20.0f);
    AnimateOff();
    INode* ownerNode = core->CreateObjectNode(new BoxObject(), "Owner");
    IParamBlock2* block = holder->pblock;
    block->SetCount(testing_host::Param_NodeTab, 5);
    block->SetValue(testing_host::Param_NodeTab, 0, boxNode, 0);
    block->SetValue(testing_host::Param_NodeTab, 0, shapeNode, 2);
    block->SetValue(testing_host::Param_NodeTab, 0, ownerNode, 3);
    NodeTabMeshes out;
    out.holders.push_back(nullptr);
    out.guards.push_back(nullptr);
    out.meshes.emplace_back();
    Interval valid = FOREVER;
    GetNodeTabMeshes(0, valid, block, testing_host::Param_NodeTab,
                     Tavrin::Plugins::ToMatrix34(TransMatrix(Point3(0, 0, 4))), out, ownerNode);
    ASSERT_EQ(out.meshes.size(), 2u) << "the null entry, the node without a mesh and the owner's node are left out";
    ASSERT_TRUE(out.guards[1]->Owns());
    EXPECT_EQ(Tavrin::Plugins::GetFaceCount(out.meshes[1].first), 12);
    EXPECT_FLOAT_EQ(out.meshes[1].second(2, 3), 6.0f);
    EXPECT_EQ(valid, FOREVER);
    block->SetValue(testing_host::Param_NodeTab, 0, growingNode, 4);
    NodeTabMeshes more;
    GetNodeTabMeshes(50, valid, block, testing_host::Param_NodeTab, Tavrin::Plugins::ToMatrix34(TransMatrix(Point3(0, 0, 0))), more, ownerNode);
    ASSERT_EQ(more.meshes.size(), 2u);
    EXPECT_FALSE(valid.InInterval(0)) << "the growing box narrows to its own geometry's validity";
    EXPECT_TRUE(valid.InInterval(50));

    TriObject tri;
    ConvertObjectGuard same(&tri, 0, triObjectClassID);
    EXPECT_EQ(same.Get(), &tri);
    EXPECT_FALSE(same.Owns());

    struct Case {
        PartID part;
        bool selectionOnly;
    };
    for (const Case& c : {Case{0x10, true}, Case{0x18, false}, Case{0x1010, false}, Case{0x2, false}, Case{0x30, true}})
        EXPECT_EQ(IsSelectionOnlyChange(c.part), c.selectionOnly) << c.part;
    holder->DeleteThis();
    core->ResetScene();
}

// A map that notes its updates and file loads; it holds for validity and has sub-maps.
class CountingMap : public Texmap {
public:
    explicit CountingMap(Interval holds = FOREVER) : holds_(holds) {}
    void Update(TimeValue t, Interval& valid) override
    {
        updates.push_back(t);
        valid &= holds_;
    }
    int LoadMapFiles(TimeValue t) override
    {
        loads.push_back(t);
        return TRUE;
    }
    AColor EvalColor(ShadeContext&) override { return AColor(); }
    int NumSubTexmaps() override { return static_cast<int>(subs.size()); }
    Texmap* GetSubTexmap(int i) override { return subs[static_cast<size_t>(i)]; }

    std::vector<Texmap*> subs;
    std::vector<TimeValue> updates, loads;

private:
    Interval holds_;
};

TEST(DefaultModifier, TexmapsAreUpdatedAndTheirWholeTreesLoaded)
{
    CountingMap first(Interval(0, 320));
    CountingMap fourth(Interval(100, 400));
    CountingMap sub;
    CountingMap subSub;
    first.subs = {nullptr, &sub};
    sub.subs = {&subSub};
    Interval valid = FOREVER;
    UpdateTexmaps(valid, 160, &first, nullptr, nullptr, &fourth);
    EXPECT_EQ(valid, Interval(100, 320)) << "each map narrows the validity";
    EXPECT_EQ(first.updates, std::vector<TimeValue>{160});
    EXPECT_EQ(fourth.updates, std::vector<TimeValue>{160});
    EXPECT_TRUE(sub.updates.empty()) << "a map updates its own sub-maps";
    for (CountingMap* map : {&first, &fourth, &sub, &subSub})
        EXPECT_EQ(map->loads, std::vector<TimeValue>{160}) << "every map of the trees loads its files";

    Interval untouched(5, 10);
    UpdateTexmaps(untouched, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(untouched, Interval(5, 10));
}

}  // namespace

#pragma once
// Modifiers for tests of the pipeline, each with one parameter block:
// - PassThroughModifier changes nothing (its "amount" only makes it re-run);
// - OffsetModifier moves every vertex along z by "offset" (geometry) and keeps a count of its
//   evaluations as local data, saved with the scene; with renderScale set, a render moves them by
//   that many times the offset (its render density: switched on RenderBegin, with a change notice);
// - TessellateModifier splits each face at its centre into three and hands back a new object
//   (topology, texture coordinates follow).
// Each logs its calls so tests can see what the pipeline ran.

#include <string>
#include <vector>

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/modifier.h"

namespace testing_host {

constexpr Class_ID kPassThroughModClassID(0x7E570101, 0x7E570102);
constexpr Class_ID kOffsetModClassID(0x7E570103, 0x7E570104);
constexpr Class_ID kTessellateModClassID(0x7E570105, 0x7E570106);

enum TestModParam : ParamID { testmod_amount = 0 };

class TestLocalData : public LocalModData {
public:
    LocalModData* Clone() override { return new TestLocalData(*this); }
    int evaluations = 0;
};

class TestModifier : public Modifier {
public:
    IParamBlock2* pblock = nullptr;
    // Every ModifyObject call: the time and the object it was given.
    std::vector<TimeValue> calls;
    // What NotifyInputChanged was told.
    std::vector<PartID> inputChanges;
    // Set around RequestEvaluation; ModifyObject notes whether it ran inside.
    bool requesting = false;
    int evaluationsWhileRequesting = 0;
    // Collapse notices, "pre <index>" and "post <index>" (with " on the node" when the collapsed
    // object is already the node's), into a log the test owns: the stack and its modifiers go.
    std::vector<std::string>* collapseLog = nullptr;

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            pblock = static_cast<IParamBlock2*>(target);
    }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    Interval LocalValidity(TimeValue t) override;
    void NotifyInputChanged(const Interval&, PartID part, RefMessage, ModContext*) override { inputChanges.push_back(part); }
    void NotifyPreCollapse(INode* node, IDerivedObject* derived, int index) override;
    void NotifyPostCollapse(INode* node, Object* collapsed, IDerivedObject* derived, int index) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    // Asks the stack to evaluate now (REFMSG_MOD_EVAL) with the flag set.
    void RequestEvaluation();
    float Amount(TimeValue t, Interval& valid);

protected:
    void Init(ClassDesc2* desc, bool loading);
    void Record(TimeValue t);
    // The clone's share of Clone: its block, its owner and the remap entry.
    ReferenceTarget* FinishClone(TestModifier* clone, RemapDir& remap);
};

class PassThroughModifier : public TestModifier {
public:
    explicit PassThroughModifier(bool loading = false);
    Class_ID ClassID() override { return kPassThroughModClassID; }
    void GetClassName(MSTR& name, bool = true) const override { name = "Pass Through"; }
    Class_ID InputType() override;
    ChannelMask ChannelsUsed() override { return GEOM_CHANNEL | TOPO_CHANNEL; }
    ChannelMask ChannelsChanged() override { return 0; }
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
};

class OffsetModifier : public TestModifier {
public:
    explicit OffsetModifier(bool loading = false);
    Class_ID ClassID() override { return kOffsetModClassID; }
    void GetClassName(MSTR& name, bool = true) const override { name = "Offset"; }
    Class_ID InputType() override;
    ChannelMask ChannelsUsed() override { return GEOM_CHANNEL; }
    ChannelMask ChannelsChanged() override { return GEOM_CHANNEL; }
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    IOResult SaveLocalData(ISave* save, LocalModData* data) override;
    IOResult LoadLocalData(ILoad* load, LocalModData** data) override;
    int RenderBegin(TimeValue t, ULONG flags) override;
    int RenderEnd(TimeValue t) override;

    float renderScale = 0.0f;
    bool rendering = false;
};

class TessellateModifier : public TestModifier {
public:
    explicit TessellateModifier(bool loading = false);
    Class_ID ClassID() override { return kTessellateModClassID; }
    void GetClassName(MSTR& name, bool = true) const override { name = "Tessellate"; }
    Class_ID InputType() override;
    ChannelMask ChannelsUsed() override { return TOPO_CHANNEL | GEOM_CHANNEL | TEXMAP_CHANNEL; }
    ChannelMask ChannelsChanged() override { return TOPO_CHANNEL | GEOM_CHANNEL | TEXMAP_CHANNEL | SELECT_CHANNEL | VERTCOLOR_CHANNEL; }
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
};

ClassDesc2* GetPassThroughModDesc();
ClassDesc2* GetOffsetModDesc();
ClassDesc2* GetTessellateModDesc();

}  // namespace testing_host

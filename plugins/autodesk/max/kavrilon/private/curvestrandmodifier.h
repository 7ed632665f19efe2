#pragma once
// The frame of the strand modifiers with curves along the strand: the curve-diagram base holding
// the block, identity and masks from the class table, guarded host entries, the diagram windows
// with the rollouts, and a parameter container (the evaluation-time one) that serves each curve's
// knots as the float array of its knots parameter.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugins/autodesk/max/kavrilon/private/curvediagrams/qtdiagramusermodifier.h"
#include "plugins/autodesk/max/kavrilon/private/strandmodifier.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class CurveStrandModifier : public QtDiagramUserModifier<DefaultModifier>, public StrandModifierContainer {
public:
    // A clone made as loaded keeps the source's curves only; one made as new builds its default
    // curves first, which the cloned block then replaces.
    enum class CloneAs { Loaded, New };

    CurveStrandModifier(int classRow, int diagramCount, CloneAs cloneAs = CloneAs::Loaded);

    Class_ID ClassID() override;
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName();
    void DeleteThis() override { delete this; }
    CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }

    Class_ID InputType() override;
    BOOL ChangeTopology() override;
    ChannelMask ChannelsUsed() override;
    ChannelMask ChannelsChanged() override;

    // Guarded: a failure is logged and the host goes on with the input.
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) final;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) final;
    ReferenceTarget* Clone(RemapDir& remap) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    void OnCurveEdited() override;
    void OnCurveDiagramsLoaded() override;

    // The block's parameters under the operator's names; curves come from their diagrams.
    IParamBlock2* GetParamBlock() const override { return parameterBlock; }
    IParamBlock2* GetParamBlock() override { return parameterBlock; }
    using QtDiagramUserModifier<DefaultModifier>::GetParamBlock;
    using MaxParameterContainer::GetValue;
    using MaxParameterContainer::SetValue;
    void GetValue(int32_t index, std::vector<float>& values) const override;
    void SetValue(int32_t index, Span<const float> values) override;

    ClassDesc2* Descriptor() const;
    const StrandModifierRow& Row() const { return StrandModifierRowOf(classRow); }
    // The diagram whose knots parameter id is, or null.
    const MaxCurveDiagramData* DiagramOfParameter(int32_t id) const;

protected:
    // WriteEvaluationValue into the block, its change kept from the stack above, which would
    // otherwise evaluate again for a value the evaluation itself chose.
    template <class T>
    bool StoreEvaluationValue(ParamID id, T value)
    {
        bool written = false;
        StoreFromEvaluation([&] { written = WriteEvaluationValue(parameterBlock, id, value); });
        return written;
    }
    // Runs write, which stores what the modifier itself keeps (tables mirroring its own state, a
    // recorded capture), as StoreEvaluationValue stores one value: Auto Key and the undo hold
    // suspended, no key, no undo record, no change reaching the stack.
    template <class F>
    void StoreQuietly(F&& write)
    {
        struct Suspended {
            Suspended()
            {
                SuspendAnimate();
                theHold.Suspend();
            }
            ~Suspended()
            {
                theHold.Resume();
                ResumeAnimate();
            }
        } suspended;
        StoreFromEvaluation(write);
    }
    // Runs write, which stores state the running evaluation made and already used: undone like any
    // edit, but kept from the stack above, which would otherwise evaluate once more for nothing.
    template <class F>
    void StoreFromEvaluation(F&& write)
    {
        struct Quiet {
            bool& flag;
            ~Quiet() { flag = false; }
        } quiet{quietWrite_};
        quietWrite_ = true;
        write();
    }
    // Sets a diagram's knots as a new modifier shows them and writes them into the block.
    void SetDefaultKnots(int diagramIndex, const std::vector<CurveDiagramKnot>& knots);
    virtual void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) = 0;
    // The curve a diagram shows when its stored knots cannot make one; empty keeps what it has.
    virtual std::vector<CurveDiagramKnot> DefaultKnots(int) const { return {}; }
    // Diagrams read from the block with fewer than one visible knot or knots that are not numbers
    // get their default curve back, with a warning.
    void RepairDiagrams();
    // A change of the block's parameter id, before the diagrams hear of it.
    virtual void OnBlockChanged(ParamID) {}

    int classRow;

private:
    CloneAs cloneAs_;
    bool quietWrite_ = false;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

/*
 * Connects host calls, the parameter block and the curve diagrams for modifiers that supply their
 * own Evaluate. Host entries that can do real work run inside RunHostEntry. Block changes arrive
 * in NotifyRefChanged and go on to the diagrams, which are then checked and repaired; changes
 * written by an evaluation are stopped there by quietWrite_. Parameter reads and writes for a
 * curve's id go to its diagram, and other ids go to the block container.
 */
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"

#include <cmath>

#include "nativetools/log.h"
#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Passing false leaves pendingRestores empty, so edits here make no undo records of the override
// maps.
CurveStrandModifier::CurveStrandModifier(int row, int diagramCount, CloneAs cloneAs)
    : QtDiagramUserModifier<DefaultModifier>(diagramCount, false), classRow(row), cloneAs_(cloneAs)
{
    StrandModifierRowOf(row);
}

ClassDesc2* CurveStrandModifier::Descriptor() const { return TableDescriptor(classRow); }

Class_ID CurveStrandModifier::ClassID() { return ClassTableRow(classRow).classId; }

void CurveStrandModifier::GetClassName(MSTR& name, bool) const { name = StrandModifierClassName(classRow); }

MSTR CurveStrandModifier::GetObjectName() { return StrandModifierClassName(classRow); }

Class_ID CurveStrandModifier::InputType() { return StrandModifierInputType(Row()); }

BOOL CurveStrandModifier::ChangeTopology() { return Row().changeTopology ? TRUE : FALSE; }

ChannelMask CurveStrandModifier::ChannelsUsed() { return Row().used; }

ChannelMask CurveStrandModifier::ChannelsChanged() { return Row().changed; }

void CurveStrandModifier::ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node)
{
    RunHostEntry("Modifier evaluation", [&] { Evaluate(t, mc, os, node); });
}

RefResult CurveStrandModifier::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool)
{
    // Messages from other targets are let through untouched. During a quiet write REF_STOP ends
    // the message here, so neither the stack above nor the diagrams react to it.
    if (!target || target != parameterBlock)
        return REF_SUCCEED;
    if (quietWrite_)
        return REF_STOP;
    // The order matters: the subclass hears of the parameter first, then the diagrams take in the
    // change, and the repair comes last so that it checks the knots they hold afterwards.
    RunHostEntry("Parameter change", [&] {
        if (message == REFMSG_CHANGE)
            OnBlockChanged(parameterBlock->LastNotifyParamID());
        OnParameterBlockChanged(message);
        RepairDiagrams();
    });
    return REF_SUCCEED;
}

ReferenceTarget* CurveStrandModifier::Clone(RemapDir& remap)
{
    ReferenceTarget* result = nullptr;
    RunHostEntry("Clone", [&] {
        ClassDesc2* desc = Descriptor();
        auto* clone = desc ? dynamic_cast<CurveStrandModifier*>(
                                 static_cast<Modifier*>(desc->Create(cloneAs_ == CloneAs::Loaded ? TRUE : FALSE)))
                           : nullptr;
        if (!clone)
            return;
        // Registered before BaseClone, so that references back to this modifier met while cloning
        // resolve to the clone.
        remap.AddEntry(this, clone);
        BaseClone(this, clone, remap);
        clone->LoadAllDPParams();
        clone->RepairDiagrams();
        // Set last, so a failure in an earlier step makes Clone return null and not a half-built
        // modifier.
        result = clone;
    });
    return result;
}

void CurveStrandModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    RunHostEntry("Begin editing", [&] {
        // The rollouts must exist before diagram windows can attach to them; EndEditParams
        // detaches in the reverse order.
        BeginEditing(Descriptor(), ip, flags, prev);
        AttachDiagramWindows();
    });
}

void CurveStrandModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    RunHostEntry("End editing", [&] {
        DetachDiagramWindows();
        EndEditing(Descriptor(), ip, flags, next);
    });
}

// The extra geometry message covers the case where the base found no current diagram and so
// announced only a display change.
void CurveStrandModifier::OnCurveEdited()
{
    QtDiagramUserModifier<DefaultModifier>::OnCurveEdited();
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
}

void CurveStrandModifier::OnCurveDiagramsLoaded() { RepairDiagrams(); }

void CurveStrandModifier::RepairDiagrams()
{
    for (int i = 0; i < GetCurveDiagramCount(); ++i) {
        MaxCurveDiagramData* diagram = GetCurveDiagram(i);
        if (!diagram)
            continue;
        const std::vector<CurveDiagramKnot>& knots = diagram->GetKnots();
        // Two phantom ends and at least one knot of the user's.
        bool usable = knots.size() >= 3;
        for (const CurveDiagramKnot& knot : knots)
            usable = usable && std::isfinite(knot.position) && std::isfinite(knot.value);
        // Stays empty for a usable curve and for a class without a default, and both leave the
        // diagram as it is. Two knots are too few, and one NaN among five rejects the whole curve.
        const std::vector<CurveDiagramKnot> defaults = usable ? std::vector<CurveDiagramKnot>() : DefaultKnots(i);
        if (defaults.empty())
            continue;
        MSTR name;
        GetClassName(name);
        // Logged before SetKnots because knots refers to the diagram's own list, whose old size
        // the message reports.
        TAVRIN_LOG_WARNING("{}: the stored curve {} has {} knots the curve cannot use; it shows its default curve", name.data(),
                           i, knots.size());
        diagram->SetKnots(defaults, false);
        diagram->SetSelectedKnot(-1);
        diagram->UpdateValueCache();
        RedrawDiagram(i);
    }
}

const MaxCurveDiagramData* CurveStrandModifier::DiagramOfParameter(int32_t id) const
{
    for (const MaxCurveDiagramData& diagram : diagrams)
        if (diagram.GetKnotsParamId() == id)
            return &diagram;
    return nullptr;
}

// Reads a curve from its diagram and not from the block, so the caller gets the knots the diagram
// holds now.
void CurveStrandModifier::GetValue(int32_t index, std::vector<float>& values) const
{
    if (const MaxCurveDiagramData* diagram = DiagramOfParameter(index))
        diagram->Save(values);
    else
        MaxParameterContainer::GetValue(index, values);
}

void CurveStrandModifier::SetValue(int32_t index, Span<const float> values)
{
    // The cast only removes the const added by the shared lookup; the diagram is a member of this
    // non-const object.
    auto* diagram = const_cast<MaxCurveDiagramData*>(DiagramOfParameter(index));
    if (!diagram) {
        MaxParameterContainer::SetValue(index, values);
        return;
    }
    // Through a plain copy, so the diagram publishes its new knots and its listener stores them.
    CurveDiagramData rebuilt(*diagram);
    rebuilt.Load(values);
    diagram->SetKnots(rebuilt.GetKnots(), true);
}

void CurveStrandModifier::SetDefaultKnots(int diagramIndex, const std::vector<CurveDiagramKnot>& knots)
{
    MaxCurveDiagramData* diagram = GetCurveDiagram(diagramIndex);
    if (!diagram || !parameterBlock)
        return;
    diagram->SetKnots(knots, false);
    diagram->SetSelectedKnot(-1);
    diagram->UpdateValueCache();
    // SetKnots was told not to publish, so the change is passed on here once, after selection and
    // cache match the new knots.
    OnDiagramChanged(*diagram);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

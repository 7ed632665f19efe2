#include "plugins/autodesk/max/kavrilon/private/generationframe.h"

#include "platform/max/core/interface.h"
#include "platform/max/maps/shadecontext.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/viewport/graphicswindow.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

GraphicsWindowScope::GraphicsWindowScope(GraphicsWindow* gw) : gw_(gw)
{
    if (gw_) {
        transform_ = gw_->getTransform();
        limits_ = gw_->getRndLimits();
    }
}

GraphicsWindowScope::~GraphicsWindowScope()
{
    if (gw_) {
        gw_->setRndLimits(limits_);
        gw_->setTransform(transform_);
    }
}

namespace generationframe_detail {

// Only the texture coordinate: what a map looked up by coordinate needs.
class CoordinateShadeContext final : public ShadeContext {
public:
    CoordinateShadeContext(const Point3& uvw, int channel) : uvw_(uvw), channel_(channel) {}
    Point3 UVW(int channel) override { return channel == channel_ || channel_ < 0 ? uvw_ : Point3(0.0f, 0.0f, 0.0f); }

private:
    Point3 uvw_;
    int channel_;
};

}  // namespace generationframe_detail

GenerationModifier::GenerationModifier(int row, ParamBlockDesc2&) : classRow(row)
{
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
}

GenerationModifier::~GenerationModifier() = default;

ClassDesc2* GenerationModifier::Descriptor() const { return TableDescriptor(classRow); }

Class_ID GenerationModifier::ClassID() { return ClassTableRow(classRow).classId; }

void GenerationModifier::GetClassName(MSTR& name, bool) const
{
    ClassDesc2* desc = Descriptor();
    name = desc ? MSTR(desc->ClassName()) : MSTR();
}

MSTR GenerationModifier::GetObjectName()
{
    MSTR name;
    GetClassName(name);
    return name;
}

void GenerationModifier::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
}

MSTR GenerationModifier::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(); }

IParamBlock2* GenerationModifier::GetParamBlockByID(BlockID id) { return pblock && pblock->ID() == id ? pblock : nullptr; }

ReferenceTarget* GenerationModifier::Clone(RemapDir& remap)
{
    ClassDesc2* desc = Descriptor();
    auto* clone = desc ? static_cast<GenerationModifier*>(static_cast<Modifier*>(desc->Create(FALSE))) : nullptr;
    if (!clone)
        return nullptr;
    remap.AddEntry(this, clone);
    if (pblock) {
        clone->ReplaceReference(0, remap.CloneRef(pblock));
        if (clone->pblock)
            clone->pblock->SetOwner(clone);
    }
    BaseClone(this, clone, remap);
    CopyInto(*clone, remap);
    return clone;
}

void GenerationModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    BeginEditing(Descriptor(), ip, flags, prev);
    OnBeginEdit(ip);
}

void GenerationModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    EndEditing(Descriptor(), ip, flags, next);
    OnEndEdit(ip);
}

void GenerationModifier::ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node)
{
    Object* const input = os ? os->obj : nullptr;
    const bool done = RunHostEntry("Modifier evaluation", [&] { Evaluate(t, mc, os, node); });
    if (!done && os && os->obj != input) {
        // The replacement was never handed over: it is still ours to free.
        if (os->obj)
            os->obj->DeleteThis();
        os->obj = input;
    }
}

RefResult GenerationModifier::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID& part, RefMessage message,
                                               bool)
{
    if (target && target == pblock && message == REFMSG_CHANGE) {
        const ParamID changed = pblock->LastNotifyParamID();
        const PartID changedPart = part;
        RefResult answer = REF_SUCCEED;
        RunHostEntry("Parameter change", [&] {
            OnBlockChanged(changed, changedPart, message);
            answer = BlockChangeAnswer(changed);
        });
        return answer;
    }
    return REF_SUCCEED;
}

void GenerationModifier::NotifyInputChanged(const Interval& changeInterval, PartID part, RefMessage message, ModContext* mc)
{
    RunHostEntry("Input change", [&] { OnInputChanged(changeInterval, part, message, mc); });
}

Vector3 HostTextureMap::EvaluateColor(const Vector3& uvw) const
{
    if (!map_)
        return Vector3(0.0f);
    generationframe_detail::CoordinateShadeContext context(Point3(uvw.x(), uvw.y(), uvw.z()), channel_);
    const AColor color = map_->EvalColor(context);
    return Vector3(color.r, color.g, color.b);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

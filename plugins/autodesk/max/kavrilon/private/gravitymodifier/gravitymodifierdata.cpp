// One evaluation of the gravity modifier on one node.

#include <memory>
#include <stdexcept>
#include <utility>

#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "nativetools/stringtools.h"
#include "operators/shaping/gravity.h"
#include "platform/max/core/inode.h"
#include "platform/max/pipeline/object.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/gravitymodifier.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

void GravityModifier::Data::Apply(TimeValue t, ObjectState* os, GravityModifier* mod)
{
    // A missing object is a broken call and throws, whereas missing hair or a missing block below
    // just leaves the object as it came.
    if (!os || !os->obj)
        ReportAssertFailureAndThrow<std::logic_error>("", "Assert failed", TAVRIN_SOURCE_LOCATION);
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    IParamBlock2* block = mod ? mod->parameterBlock : nullptr;
    if (!hair || !block)
        return;
    mod->UpdateChannels(hair);
    // Starts from the validity of the incoming geometry; the animated reads below narrow it. A
    // force animated at t, for example, cuts it down to the time around t where the value holds.
    Interval validity = os->obj->ChannelValidity(t, GEOM_CHAN_NUM);

    float repel = 1.0f;
    int forceChannel = 0;
    block->GetValue(Parameter_Repel, t, repel, validity);
    block->GetValue(Parameter_ForceChannel, t, forceChannel, validity);
    // The interval of the map reference is discarded; UpdateTexmaps is given the running one.
    Interval ignored = FOREVER;
    Texmap* map = ReadTexmap(block, Parameter_ForceMap, 0, ignored);
    UpdateTexmaps(validity, t, map);

    if (block->GetInt(Parameter_WasInitialized, 0) == 0) {
        // Once: the gizmo points at world down on the node it was applied to, then stays in object space.
        if (INode* node = FindDependentNode(mod)) {
            Matrix3 objectTM = node->GetObjectTM(t);
            objectTM.NoTrans();
            // Row 2 of the inverse is world Z in object space. For a node turned 90 degrees about
            // X it is (0, 1, 0), so the direction becomes (0, -1, 0), which that node maps to
            // world down.
            mod->StoreEvaluationValue(Parameter_GravDir, Inverse(objectTM));
        }
        mod->StoreEvaluationValue(Parameter_WasInitialized, 1);
    }

    Matrix3 gizmo;
    float force = 1.0f;
    // Read after the initialisation above, so a first evaluation already bends towards the
    // direction just stored.
    block->GetValue(Parameter_GravDir, t, gizmo, validity);
    block->GetValue(Parameter_GravForce, t, force, validity);
    const Point3 direction = DirectionOf(gizmo);

    INode* modifierNode = FindDependentNode(mod);
    if (!TAVRIN_CHECK(modifierNode != nullptr))
        return;

    Tavrin::Plugins::Kavrilon::GravityApplier gravity(*hair, &mod->diagrams[0]);
    gravity.SetForce(force);
    gravity.SetDirection(ToVector3(direction));
    std::shared_ptr<HostTextureMap> holder;
    Tavrin::Plugins::Kavrilon::TextureMapWithChannel sampled = StrandModifierMap(holder, map, false);
    gravity.SetForceMap(std::move(sampled.input), sampled.channel);
    gravity.forceChannel_ = Tavrin::Kavrilon::UnpackStrandChannel(forceChannel);
    gravity.SetObjectTransform(Tavrin::Plugins::ToMatrix34(modifierNode->GetObjectTM(t)));
    gravity.SetRepel(repel);
    gravity.SetStrandGroupPattern(GetStrandGroupPattern(block, t, Parameter_GroupId, Parameter_StrandGroupPattern, validity));
    gravity.Apply();

    // Tells the host how long the result may be reused; a wider interval would keep stale strands
    // on animated parameters.
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
    // The strands have moved, so the old bounds no longer fit.
    if (auto* strands = dynamic_cast<StrandsObject*>(os->obj))
        strands->UpdateBoundingBox(0);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

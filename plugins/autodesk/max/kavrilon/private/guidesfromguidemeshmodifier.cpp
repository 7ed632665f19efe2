/*
 * Turns an incoming mesh into a guides object, optionally with a picked node's mesh as the base
 * surface. Evaluate finds or creates the per-application Data and hands over to its Apply, which
 * builds the guides in a new object and swaps it into the object state only once the generator
 * succeeds. Until then each early return leaves the incoming object in the pipeline. The generator
 * stays in Data between evaluations, and OnInputChanged clears the ring size it holds.
 */
#include "plugins/autodesk/max/kavrilon/private/guidesfromguidemeshmodifier.h"

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/meshaccess/convertedmesh.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace guidemesh_detail {

// Refuses the node the modifier sits on; otherwise any node that evaluates to a triangle mesh.
class KavrGMGObjValidator : public PBValidator {
public:
    BOOL Validate(PB2Value& v) override { return EvaluatesToMesh(ValueAsNode(v)) ? TRUE : FALSE; }
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID, int) override
    {
        INode* candidate = ValueAsNode(v);
        if (!candidate)
            return FALSE;
        // Apply evaluates the picked node, so picking the node that carries this modifier would
        // make its evaluation depend on itself. An owner of another type skips this test and only
        // has to pass the mesh check below.
        if (auto* modifier = dynamic_cast<GuidesFromGuideMeshModifier*>(owner); modifier && FindDependentNode(modifier) == candidate)
            return FALSE;
        return Validate(v);
    }
};

// Lives at namespace scope because the parameter description keeps its address.
KavrGMGObjValidator surfaceValidator;

using Max::ConvertedMesh;

struct GuidesDeleter {
    void operator()(GuidesObject* object) const
    {
        if (object)
            object->DeleteThis();
    }
};

}  // namespace guidemesh_detail

namespace gmg = guidemesh_detail;

ParamBlockDesc2& GuidesFromGuideMeshModifier::BlockDescription()
{
    // Built on the first call and shared by later ones; the constructor hands the same description
    // to its base.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, IDD_GUIDES_FROM_GUIDE_MESH, 403, 0, nullptr});
        d->AddParam(Parameter_Surface, "surface", TYPE_INODE, 0, 302)
            .Control(TYPE_PICKNODEBUTTON, {IDC_BASE_SURFACE})
            .Validator(&gmg::surfaceValidator);
        return d;
    }();
    return *desc;
}

GuidesFromGuideMeshModifier::GuidesFromGuideMeshModifier(bool) : GenerationModifier(ClassRow, BlockDescription()) {}

GuidesFromGuideMeshModifier::~GuidesFromGuideMeshModifier() = default;

Class_ID GuidesFromGuideMeshModifier::InputType() { return triObjectClassID; }

void GuidesFromGuideMeshModifier::Data::Apply(TimeValue t, ObjectState* os, GuidesFromGuideMeshModifier* mod)
{
    if (!mod || !os || !os->obj || !os->obj->CanConvertToType(triObjectClassID))
        return;
    const Interval validity = os->obj->ChannelValidity(t, GEOM_CHAN_NUM);
    INode* surface = mod->pblock ? mod->pblock->GetINode(Parameter_Surface, 0) : nullptr;
    // Owned here until the release at the end, so a return before that frees it through
    // DeleteThis.
    std::unique_ptr<GuidesObject, gmg::GuidesDeleter> output(CreateGuidesObject());
    if (!output)
        return;
    gmg::ConvertedMesh input(os->obj, t);
    TriObject* guideMesh = input.Get();
    // The strand layout is read from the texture coordinates, so a mesh without them goes on
    // unchanged.
    if (!guideMesh || guideMesh->mesh.getNumTVerts() == 0)
        return;
    if (surface) {
        const ObjectState state = surface->EvalWorldState(t);
        gmg::ConvertedMesh converted(state.obj, t);
        // Copied because the converted mesh ends with this block, while the generator call below
        // still needs the surface.
        if (TriObject* surfaceObject = converted.Get())
            surfaceMesh = std::make_shared<Mesh>(surfaceObject->mesh);
    }
    // The choice rests on the picked node, not on surfaceMesh, which is never null at first and
    // may hold the surface of an earlier evaluation. With no node picked the generator gets an
    // empty handle.
    const bool ok = generator.Apply(BorrowedTextureMeshHandle(&guideMesh->mesh),
                                    surface ? SharedMeshHandle(surfaceMesh) : TriangleMeshAccessHandle(), output->GetOwnGuides());
    if (!ok)
        return;
    for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, VERT_COLOR_CHAN_NUM, SELECT_CHAN_NUM,
                        SUBSEL_TYPE_CHAN_NUM, DISP_ATTRIB_CHAN_NUM, GFX_DATA_CHAN_NUM})
        output->SetChannelValidity(channel, validity);
    os->obj = output.release();
}

void GuidesFromGuideMeshModifier::Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    if (!mc.localData)
        mc.localData = new Data(this);
    auto* data = static_cast<Data*>(mc.localData);
    // Clone copies this pointer along with the rest, so it is set again on each evaluation.
    data->modifier = this;
    data->Apply(t, os, this);
}

void GuidesFromGuideMeshModifier::OnInputChanged(const Interval&, PartID, RefMessage, ModContext* mc)
{
    // Before the first evaluation there is no local data, and so no ring size to forget.
    if (mc && mc->localData)
        static_cast<Data*>(mc->localData)->generator.ResetCrossSectionSize();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

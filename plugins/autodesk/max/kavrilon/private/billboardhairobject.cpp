#include "plugins/autodesk/max/kavrilon/private/billboardhairobject.h"

#include "operators/generators/meshfromstrands.h"
#include "platform/max/core/inode.h"
#include "platform/max/interaction/mouse.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::MeshFromHairGenerator;

namespace billboardhairobject_detail {

class KavrBBHairCreateCallBack final : public CreateMouseCallBack {
public:
    int proc(ViewExp*, int, int, int, IPoint2, Matrix3&) override { return 1; }
};

KavrBBHairCreateCallBack createCallBack;

Object* DeepCopy(Object* source)
{
    if (!source)
        return nullptr;
    RemapDir remap;
    return static_cast<Object*>(remap.CloneRef(source));
}

std::unique_ptr<HostTextureMap> CopyMap(const Tavrin::Plugins::IHostTextureMap* map)
{
    const auto* host = dynamic_cast<const HostTextureMap*>(map);
    return host ? std::make_unique<HostTextureMap>(*host) : nullptr;
}

}  // namespace billboardhairobject_detail

namespace bbho = billboardhairobject_detail;

BillboardHairObject::BillboardHairObject() : settings_(std::make_unique<MeshFromHairGenerator>()) {}

BillboardHairObject::BillboardHairObject(Object* strandsCopy, const MeshFromHairGenerator& settings, Interval validity)
    : strandsCopy_(strandsCopy), settings_(std::make_unique<MeshFromHairGenerator>()), validity_(validity)
{
    AssignSettings(settings);
}

BillboardHairObject::~BillboardHairObject()
{
    FreeChannels(ALL_CHANNELS & ~GetChannelLocks());
    settings_.reset();
}

void BillboardHairObject::AssignSettings(const MeshFromHairGenerator& settings)
{
    *settings_ = settings;
    // The modifier replaces its map holders at its next evaluation; these live with the object.
    scatterMap_ = bbho::CopyMap(settings.materialIDs.mapOrNull.map);
    proxyMap_ = bbho::CopyMap(settings.proxyMesh.distributionMapOrNull.map);
    settings_->materialIDs.mapOrNull.map = scatterMap_.get();
    settings_->proxyMesh.distributionMapOrNull.map = proxyMap_.get();
}

void BillboardHairObject::GetClassName(MSTR& name, bool) const { name = "BillboardHairObject"; }

CreateMouseCallBack* BillboardHairObject::GetCreateMouseCallBack() { return &bbho::createCallBack; }

Mesh* BillboardHairObject::GetRenderMesh(TimeValue t, INode* node, View& view, BOOL& needDelete)
{
    // The camera in world space, then in the node's space.
    Matrix3 camera = view.worldToView;
    camera.Invert();
    Point3 cameraPoint = camera.GetTrans();
    if (node) {
        Matrix3 nodeInverse = node->GetNodeTM(t);
        nodeInverse.Invert();
        cameraPoint = cameraPoint * nodeInverse;
    }
    auto* mesh = new Mesh();
    needDelete = TRUE;
    if (!strandsCopy_)
        return mesh;
    RunHostEntry("Billboard render mesh", [&] {
        MeshFromHairGenerator working = *settings_;
        auto* hair = static_cast<Tavrin::Kavrilon::IHair*>(strandsCopy_->GetInterface(static_cast<ULONG>(HairInterfaceId)));
        auto* container = static_cast<Tavrin::Plugins::Kavrilon::IHairRenderingPropertiesContainer*>(
            strandsCopy_->GetInterface(static_cast<ULONG>(RenderingPropertiesContainerInterfaceId)));
        working.SetHair(hair, hair ? container : nullptr);
        Tavrin::Plugins::Kavrilon::StrandMesh strands;
        const Vector3 at(cameraPoint.x, cameraPoint.y, cameraPoint.z);
        working.GenerateMesh(strands, &at, nullptr);
        CopyStrandMeshToMesh(strands, *mesh);
    });
    return mesh;
}

void BillboardHairObject::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL useSel)
{
    if (strandsCopy_)
        strandsCopy_->GetDeformBBox(t, box, tm, useSel);
}

void BillboardHairObject::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) { GetDeformBBox(t, box, nullptr, FALSE); }

void BillboardHairObject::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box)
{
    GetLocalBoundBox(t, node, vpt, box);
    if (!box.IsEmpty() && node)
        box = box * node->GetObjectTM(t);
}

ReferenceTarget* BillboardHairObject::Clone(RemapDir& remap)
{
    auto* clone = new BillboardHairObject(bbho::DeepCopy(strandsCopy_), *settings_, validity_);
    BaseClone(this, clone, remap);
    return clone;
}

Object* BillboardHairObject::MakeShallowCopy(ChannelMask channels)
{
    auto* copy = new BillboardHairObject();
    copy->ShallowCopy(this, channels);
    return copy;
}

void BillboardHairObject::ShallowCopy(Object* from, ChannelMask channels)
{
    const bool ownedStrands = !(GetChannelLocks() & TOPO_CHANNEL);
    Object::ShallowCopy(from, channels);
    if (!from || from == this || from->ClassID() != BillboardHairObjectClassId)
        return;
    auto* source = static_cast<BillboardHairObject*>(from);
    if ((channels & TOPO_CHANNEL) && strandsCopy_ != source->strandsCopy_) {
        if (strandsCopy_ && ownedStrands)
            strandsCopy_->DeleteThis();
        strandsCopy_ = source->strandsCopy_;
    }
    AssignSettings(*source->settings_);
    validity_ = source->validity_;
}

void BillboardHairObject::NewAndCopyChannels(ChannelMask channels)
{
    Object::NewAndCopyChannels(channels);
    if (channels & TOPO_CHANNEL)
        strandsCopy_ = bbho::DeepCopy(strandsCopy_);
}

void BillboardHairObject::FreeChannels(ChannelMask channels)
{
    const ChannelMask owned = channels & ~GetChannelLocks();
    Object::FreeChannels(channels);
    if ((owned & TOPO_CHANNEL) && strandsCopy_) {
        strandsCopy_->DeleteThis();
        strandsCopy_ = nullptr;
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

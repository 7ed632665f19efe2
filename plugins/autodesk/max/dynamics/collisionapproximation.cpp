#include "plugins/autodesk/max/dynamics/collisionapproximation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "core/parameterdefinition.h"
#include "platform/max/core/inode.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/mesh.h"
#include "platform/physics/physx.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/meshaccess/convertedmesh.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace collisionapproximation_detail {

constexpr int kMaximumSphereCount = 100000;

// The bounds of the hair's capsules, grown by a margin on every side.
struct Bounds {
    NxVec3 low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    NxVec3 high{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
    bool empty = true;

    void Add(const NxVec3& p)
    {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
        empty = false;
    }
    Bounds Grown(float margin) const
    {
        Bounds b = *this;
        b.low = low - NxVec3(margin, margin, margin);
        b.high = high + NxVec3(margin, margin, margin);
        return b;
    }
    bool Contains(const Point3& p) const
    {
        return !empty && p.x >= low.x && p.x <= high.x && p.y >= low.y && p.y <= high.y && p.z >= low.z && p.z <= high.z;
    }
};

const Core::ParameterContainerDefinition& SiteGeneratorDefinition()
{
    static const Core::ParameterContainerDefinition definition("CollisionApproximationSites");
    return definition;
}

}  // namespace collisionapproximation_detail

using namespace collisionapproximation_detail;
using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Plugins::Kavrilon::RootDistribution;
using Tavrin::Plugins::Kavrilon::RootGenerator;
using Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle;

CollisionAproximation::CollisionAproximation(INode* node, NxScene* scene, const std::vector<NxActor*>& hairBodies)
    : node_(node), scene_(scene), hairBodies_(hairBodies)
{
}

CollisionAproximation::~CollisionAproximation() { Release(); }

void CollisionAproximation::Release()
{
    for (NxActor*& sphere : spheres_)
        if (sphere != nullptr && scene_ != nullptr) {
            scene_->releaseActor(*sphere);
            sphere = nullptr;
        }
    spheres_.clear();
    sites_.clear();
    failed_ = false;
}

void CollisionAproximation::Init(TimeValue t, float radiusScale, float density, float maxWispRadius, float maxSegmentLength)
{
    if (!(radiusScale > 0)) {
        radiusScale = 1.5f;
    } else if (radiusScale > 20) {
        mprintf("CollisionAproximation: Limit radius scale from %f to %f!\n", radiusScale, 20.0f);
        radiusScale = 20;
    }
    if (!(density > 0)) {
        density = 2;
    } else if (density > 10) {
        mprintf("CollisionAproximation: Limit approximation density from %f to %f!\n", density, 10.0f);
        density = 10;
    }
    if (!(maxWispRadius > 0))
        maxWispRadius = 1;
    if (!(maxSegmentLength > 0))
        maxSegmentLength = 1;
    radiusScale_ = radiusScale;
    density_ = density;
    maxWispRadius_ = maxWispRadius;
    maxSegmentLength_ = maxSegmentLength;
    sphereRadius_ = radiusScale * maxWispRadius;

    Object* evaluated = node_ != nullptr ? node_->EvalWorldState(t).obj : nullptr;
    const ConvertedMesh converted(evaluated, t);
    if (converted.Get() == nullptr) {
        failed_ = true;
        mprintf("CollisionAproximation: Convert to tri-mesh failed\n");
        return;
    }
    Mesh& mesh = converted.Get()->GetMesh();
    double area = 0;
    for (int f = 0; f < mesh.getNumFaces(); ++f) {
        const Face& face = mesh.faces[static_cast<size_t>(f)];
        if (static_cast<int>(std::max({face.v[0], face.v[1], face.v[2]})) >= mesh.getNumVerts())
            continue;
        const Point3 a = mesh.getVert(face.v[0]), b = mesh.getVert(face.v[1]), c = mesh.getVert(face.v[2]);
        area += 0.5 * Length(CrossProd(b - a, c - a));
    }
    const double wanted = area * density / (3.141592653589793 * double(sphereRadius_) * double(sphereRadius_));
    long long count = std::isfinite(wanted) ? static_cast<long long>(std::min(wanted, 1e18)) : 0;
    if (count > kMaximumSphereCount) {
        mprintf("CollisionAproximation: Limit spheres count from %d to %d! Please increase appoximation size or decrease density\n",
                static_cast<int>(std::min<long long>(count, std::numeric_limits<int>::max())), kMaximumSphereCount);
        count = kMaximumSphereCount;
    }
    vertexCount_ = mesh.getNumVerts();
    faceCount_ = mesh.getNumFaces();

    RootGenerator generator(SiteGeneratorDefinition(), 4, 3);
    generator.SetDistributionMesh(BorrowedMeshHandle(&mesh));
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
    generator.count = static_cast<uint32_t>(count);
    generator.useFaceSelection = false;
    generator.ResetRandomGenerator(static_cast<int32_t>(count));
    sites_.clear();
    if (count > 0)
        generator.GenRootsRandom(sites_);
    spheres_.assign(sites_.size(), nullptr);
}

bool CollisionAproximation::GetPoint(const Mesh& mesh, size_t site, Point3& point) const
{
    if (site >= sites_.size())
        return false;
    const MeshSurfacePosition& position = sites_[site].position;
    const int face = position.faceIndex;
    if (face < 0 || face >= mesh.getNumFaces())
        return false;
    const Face& f = mesh.faces[static_cast<size_t>(face)];
    for (int corner = 0; corner < 3; ++corner)
        if (static_cast<int>(f.v[corner]) >= mesh.getNumVerts())
            return false;
    const auto& b = position.barycentricCoordinate;
    point = mesh.getVert(f.v[0]) * b.x() + mesh.getVert(f.v[1]) * b.y() + mesh.getVert(f.v[2]) * b.z();
    return true;
}

bool CollisionAproximation::GetSphereCentre(const Mesh& mesh, size_t site, const Matrix3& tm, Point3& centre) const
{
    Point3 local;
    if (!GetPoint(mesh, site, local))
        return false;
    const Face& f = mesh.faces[static_cast<size_t>(sites_[site].position.faceIndex)];
    const Point3 a = mesh.getVert(f.v[0]) * tm, b = mesh.getVert(f.v[1]) * tm, c = mesh.getVert(f.v[2]) * tm;
    const Point3 normal = CrossProd(b - a, c - a);
    const float length = Length(normal);
    centre = local * tm;
    if (length > 0 && std::isfinite(length))
        centre = centre - normal * (sphereRadius_ / length);
    return true;
}

NxActor* CollisionAproximation::CreateSphere(const Point3& position, float radius)
{
    if (scene_ == nullptr)
        return nullptr;
    NxSphereShapeDesc sphere;
    sphere.radius = radius;
    NxBodyDesc body;
    body.flags |= NX_BF_KINEMATIC;
    NxActorDesc desc;
    desc.shapes.push_back(&sphere);
    desc.body = &body;
    desc.density = 1;
    desc.globalPose.t = NxVec3(position.x, position.y, position.z);
    return scene_->createActor(desc);
}

void CollisionAproximation::Update(TimeValue t)
{
    if (failed_ || node_ == nullptr)
        return;
    Object* evaluated = node_->EvalWorldState(t).obj;
    const ConvertedMesh converted(evaluated, t);
    if (converted.Get() == nullptr) {
        failed_ = true;
        return;
    }
    const Mesh& mesh = converted.Get()->GetMesh();
    if (mesh.getNumVerts() != vertexCount_ || mesh.getNumFaces() != faceCount_) {
        failed_ = true;
        mprintf("CollisionAproximation: Unexpected topology change!\n");
        return;
    }
    const Matrix3 tm = node_->GetObjectTM(t);
    Bounds hair;
    for (NxActor* body : hairBodies_)
        if (body != nullptr)
            hair.Add(body->getGlobalPosition());
    const Bounds inner = hair.Grown(maxWispRadius_ + 0.5f * maxSegmentLength_ + sphereRadius_);
    const Bounds outer = inner.Grown(maxWispRadius_ + sphereRadius_);
    for (size_t i = 0; i < sites_.size(); ++i) {
        Point3 p;
        if (!GetSphereCentre(mesh, i, tm, p))
            continue;
        NxActor*& sphere = spheres_[i];
        if (inner.Contains(p)) {
            if (sphere != nullptr)
                sphere->moveGlobalPosition(NxVec3(p.x, p.y, p.z));
            else
                sphere = CreateSphere(p, radiusScale_ * maxWispRadius_);
        } else if (sphere != nullptr) {
            if (outer.Contains(p)) {
                sphere->moveGlobalPosition(NxVec3(p.x, p.y, p.z));
            } else {
                scene_->releaseActor(*sphere);
                sphere = nullptr;
            }
        }
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

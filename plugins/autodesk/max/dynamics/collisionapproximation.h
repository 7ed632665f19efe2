#pragma once
// A deforming collision surface of the strand dynamics as kinematic spheres of the host's physics:
// sites spread at random over its triangle mesh when a simulation starts follow the mesh before every
// step; a site near the hair has a sphere, moved while it stays near and released when it leaves.

#include <vector>

#include "operators/generators/rootgenerator.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/point3.h"

class INode;
class Mesh;
class NxActor;
class NxScene;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::RootList;

class CollisionAproximation {
public:
    // hairBodies is the simulator's list of segment capsules (null entries allowed); it must outlive
    // this.
    CollisionAproximation(INode* node, NxScene* scene, const std::vector<NxActor*>& hairBodies);
    ~CollisionAproximation();
    CollisionAproximation(const CollisionAproximation&) = delete;
    CollisionAproximation& operator=(const CollisionAproximation&) = delete;

    void Init(TimeValue t, float radiusScale, float density, float maxWispRadius, float maxSegmentLength);
    // Before every step.
    void Update(TimeValue t);
    // Site i on the mesh, in its object space; false when the site does not lie on this mesh.
    bool GetPoint(const Mesh& mesh, size_t site, Point3& point) const;
    // Where the sphere of site i stands in the world (tm: the mesh's object transform): below the
    // site by its radius along the face's normal, so that the sphere's top touches the surface.
    // Centred on the surface, the spheres would reach into the hair that lies on it, and push it
    // out or into the surface at random.
    bool GetSphereCentre(const Mesh& mesh, size_t site, const Matrix3& tm, Point3& centre) const;
    NxActor* CreateSphere(const Point3& position, float radius);
    // Releases every sphere; the approximation is empty and may start again.
    void Release();

    INode* GetNode() const { return node_; }
    bool Failed() const { return failed_; }
    float GetSphereRadius() const { return sphereRadius_; }
    size_t GetSiteCount() const { return sites_.size(); }
    const std::vector<NxActor*>& GetSpheres() const { return spheres_; }

private:
    INode* node_;
    NxScene* scene_;
    int vertexCount_ = 0;
    int faceCount_ = 0;
    bool failed_ = false;
    float radiusScale_ = 1.0f;
    float density_ = 1.0f;
    float maxWispRadius_ = 1.0f;
    float maxSegmentLength_ = 999.0f;
    float sphereRadius_ = 1.0f;
    RootList sites_;
    std::vector<NxActor*> spheres_;
    const std::vector<NxActor*>& hairBodies_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

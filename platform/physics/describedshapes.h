#pragma once
// Shapes that answer what their descriptor set, for the engines behind the physics interface.

#include "platform/physics/physx.h"

namespace Tavrin::Platform::Physics {

class DescribedSphere final : public NxSphereShape {
public:
    explicit DescribedSphere(const NxSphereShapeDesc& d) : desc(d) {}
    NxShapeType getType() const override { return NX_SHAPE_SPHERE; }
    NxMat34 getLocalPose() const override { return desc.localPose; }
    NxSphereShape* isSphere() override { return this; }
    NxReal getRadius() const override { return desc.radius; }
    NxSphereShapeDesc desc;
};

class DescribedCapsule final : public NxCapsuleShape {
public:
    explicit DescribedCapsule(const NxCapsuleShapeDesc& d) : desc(d) {}
    NxShapeType getType() const override { return NX_SHAPE_CAPSULE; }
    NxMat34 getLocalPose() const override { return desc.localPose; }
    NxCapsuleShape* isCapsule() override { return this; }
    NxReal getRadius() const override { return desc.radius; }
    NxReal getHeight() const override { return desc.height; }
    NxCapsuleShapeDesc desc;
};

}  // namespace Tavrin::Platform::Physics

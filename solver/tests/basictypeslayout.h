/* Sizes, offsets and enumerator values of the public declarations, in one fixed order, so the C
   compilation of the basic-types text can be compared with the C++ public header. */
#ifndef ZELK_TESTS_BASIC_TYPES_LAYOUT_H
#define ZELK_TESTS_BASIC_TYPES_LAYOUT_H

#include <stddef.h>

#define ZELK_LAYOUT_RECORDS(S, F)                                                                  \
    S(Zelk_ParticleDescription) F(Zelk_ParticleDescription, id) F(Zelk_ParticleDescription, x)     \
    F(Zelk_ParticleDescription, v) F(Zelk_ParticleDescription, mass) F(Zelk_ParticleDescription, type) \
    F(Zelk_ParticleDescription, collisionGroup) F(Zelk_ParticleDescription, radius)                \
    F(Zelk_ParticleDescription, frictionCoefficient) F(Zelk_ParticleDescription, restitutionCoefficient) \
    F(Zelk_ParticleDescription, rotation) F(Zelk_ParticleDescription, angularVelocity)             \
    F(Zelk_ParticleDescription, inertiaMoment) F(Zelk_ParticleDescription, polygonMesh)           \
    S(Zelk_ConstraintDescription) F(Zelk_ConstraintDescription, id) F(Zelk_ConstraintDescription, type) \
    F(Zelk_ConstraintDescription, particleIds) F(Zelk_ConstraintDescription, stiffness)            \
    F(Zelk_ConstraintDescription, collisionGroup) F(Zelk_ConstraintDescription, radius)            \
    F(Zelk_ConstraintDescription, frictionCoefficient) F(Zelk_ConstraintDescription, restitutionCoefficient) \
    S(Zelk_VisualizerSettings) F(Zelk_VisualizerSettings, particleColor)                           \
    F(Zelk_VisualizerSettings, particleColorVelocity) F(Zelk_VisualizerSettings, particleColorMesh) \
    F(Zelk_VisualizerSettings, constraintColor) F(Zelk_VisualizerSettings, constraintColorStrained) \
    F(Zelk_VisualizerSettings, constraintColorCollider) F(Zelk_VisualizerSettings, contactColor)   \
    F(Zelk_VisualizerSettings, particleSize) F(Zelk_VisualizerSettings, velocityScale)             \
    F(Zelk_VisualizerSettings, constraintMaxForce) F(Zelk_VisualizerSettings, contactScale)        \
    F(Zelk_VisualizerSettings, mode)

#define ZELK_LAYOUT_ENUMERATORS(E)                                                                 \
    E(ParticleType_PBD_Particle) E(ParticleType_CollisionSphere) E(ParticleType_CollisionMesh)     \
    E(ParticleType_CollisionPlane) E(ParticleType_PBD_Elaston) E(ParticleType_PBD_ElastonEllipsoid) \
    E(ParticleType_Default) E(ParticleInformation_None) E(ParticleInformation_Id)                   \
    E(ParticleInformation_Position) E(ParticleInformation_Velocity) E(ParticleInformation_Mass)     \
    E(ParticleInformation_Type) E(ParticleInformation_CollisionGroup) E(ParticleInformation_Radius) \
    E(ParticleInformation_FrictionCoefficient) E(ParticleInformation_RestitutionCoefficient)       \
    E(ParticleInformation_PolygonMesh) E(ParticleInformation_Rotation)                             \
    E(ParticleInformation_AngularVelocity) E(ParticleInformation_InertiaMoment) E(ParticleInformation_All) \
    E(ConstraintType_PBD_Distance) E(ConstraintType_PBD_Bending) E(ConstraintType_ColliderCapsule) \
    E(ConstraintType_PBD_StretchShear) E(ConstraintType_PBD_BendTwist) E(ConstraintType_XPBD_Distance) \
    E(ConstraintType_XPBD_Bending) E(ConstraintType_XPBD_StretchShear) E(ConstraintType_XPBD_BendTwist) \
    E(ConstraintType_XPBD_DistanceX) E(ConstraintType_PBD_ElastonStretchShear)                     \
    E(ConstraintType_PBD_ElastonBendTwist) E(ConstraintType_XPBD_ElastonStretchShear)              \
    E(ConstraintType_XPBD_ElastonBendTwist) E(ConstraintType_PBD_ElastonCosserat)                  \
    E(ConstraintType_PBD_ShapeMatching) E(ConstraintType_PBD_ElastonShapeMatching)                 \
    E(ConstraintType_PBD_ElastonStretchShear2) E(ConstraintType_Default) E(ConstraintInformation_None) \
    E(ConstraintInformation_Id) E(ConstraintInformation_Type) E(ConstraintInformation_ParticleIds) \
    E(ConstraintInformation_Stiffness) E(ConstraintInformation_Radius)                             \
    E(ConstraintInformation_CollisionGroup) E(ConstraintInformation_FrictionCoefficient)           \
    E(ConstraintInformation_RestitutionCoefficient) E(ConstraintInformation_All) E(VisualizerMode_None) \
    E(VisualizerMode_ShowPBDParticles) E(VisualizerMode_ShowPBDConstraints) E(VisualizerMode_ShowPBD) \
    E(VisualizerMode_ShowColliderParticles) E(VisualizerMode_ShowColliderMeshes)                   \
    E(VisualizerMode_ShowColliderConstraints) E(VisualizerMode_ShowVelocity)                       \
    E(VisualizerMode_ShowMeshVertexVelocity) E(VisualizerMode_ShowContacts) E(VisualizerMode_ShowAll) \
    E(VisualizerMode_ColorConstraints) E(VisualizerMode_Default)

/* Fills out with the values in list order (sizes, offsets, then enumerators) and returns how many. */
#define ZELK_LAYOUT_BODY(out)                                                                      \
    size_t n = 0;                                                                                  \
    ZELK_LAYOUT_RECORDS(ZELK_LAYOUT_SIZE, ZELK_LAYOUT_OFFSET)                                      \
    ZELK_LAYOUT_ENUMERATORS(ZELK_LAYOUT_VALUE)                                                     \
    return n
#define ZELK_LAYOUT_SIZE(record) out[n++] = sizeof(record);
#define ZELK_LAYOUT_OFFSET(record, field) out[n++] = offsetof(record, field);
#define ZELK_LAYOUT_VALUE(name) out[n++] = (size_t)(long long)(name);

#ifdef __cplusplus
extern "C" {
#endif
size_t ZelkHostBasicTypesLayout(size_t* out);
size_t ZelkKernelBasicTypesLayout(size_t* out);
#ifdef __cplusplus
}
#endif

#endif

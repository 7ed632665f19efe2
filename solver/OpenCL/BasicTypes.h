// Included by all CL kernels
// Duplicated in Zelk.h
#ifndef ZELK_BASIC_TYPES_H
#define ZELK_BASIC_TYPES_H

typedef float Zelk_Real;

struct Zelk_SolverManager;
struct Zelk_ParticleSet;
struct Zelk_PolygonMesh;
struct Zelk_StateCapture;
struct Zelk_OpenCLKernel;
struct Zelk_Visualizer;

#ifndef ZELK_CL_KERNEL
typedef struct Zelk_PolygonMesh* Zelk_PolygonMeshHandle;
typedef unsigned int Zelk_GlobalId;
typedef unsigned int Zelk_CollisionGroup;
#else
typedef ulong Zelk_PolygonMeshHandle;
typedef uint Zelk_GlobalId;
typedef uint Zelk_CollisionGroup;
#endif

#ifndef __cplusplus
// Arrays, not vector types, so that the records keep the host layout.
typedef Zelk_Real Zelk_Vector3[3];
typedef Zelk_Real Zelk_Quaternion[4];
typedef Zelk_GlobalId Zelk_IdArray[4];
#endif

typedef enum Zelk_ParticleType {
    ParticleType_PBD_Particle = 0,
    ParticleType_CollisionSphere = 1,
    ParticleType_CollisionMesh = 2,
    ParticleType_CollisionPlane = 3,
    ParticleType_PBD_Elaston = 4,
    ParticleType_PBD_ElastonEllipsoid = 5,
    ParticleType_Default = ParticleType_PBD_Particle
} Zelk_ParticleType;

typedef enum Zelk_ParticleInformation {
    ParticleInformation_None = 0,
    ParticleInformation_Id = 1 << 0,
    ParticleInformation_Position = 1 << 1,
    ParticleInformation_Velocity = 1 << 2,
    ParticleInformation_Mass = 1 << 3,
    ParticleInformation_Type = 1 << 4,
    ParticleInformation_CollisionGroup = 1 << 5,
    ParticleInformation_Radius = 1 << 6,
    ParticleInformation_FrictionCoefficient = 1 << 7,
    ParticleInformation_RestitutionCoefficient = 1 << 8,
    ParticleInformation_PolygonMesh = 1 << 9,
    ParticleInformation_Rotation = 1 << 10,
    ParticleInformation_AngularVelocity = 1 << 11,
    ParticleInformation_InertiaMoment = 1 << 12,
    ParticleInformation_All = 0x7FFFFFFF
} Zelk_ParticleInformation;

typedef struct Zelk_ParticleDescription {
    Zelk_GlobalId id;
    Zelk_Vector3 x;
    Zelk_Vector3 v;
    Zelk_Real mass;
    Zelk_ParticleType type;
    Zelk_CollisionGroup collisionGroup;
    Zelk_Vector3 radius;
    Zelk_Real frictionCoefficient;
    Zelk_Real restitutionCoefficient;
    Zelk_Quaternion rotation;
    Zelk_Vector3 angularVelocity;
    Zelk_Vector3 inertiaMoment;
    Zelk_PolygonMeshHandle polygonMesh;
} Zelk_ParticleDescription;

struct Zelk_ConstraintSet;

typedef enum Zelk_ConstraintType {
    ConstraintType_PBD_Distance = 0,
    ConstraintType_PBD_Bending = 1,
    ConstraintType_ColliderCapsule = 2,
    ConstraintType_PBD_StretchShear = 3,
    ConstraintType_PBD_BendTwist = 4,
    ConstraintType_XPBD_Distance = 5,
    ConstraintType_XPBD_Bending = 6,
    ConstraintType_XPBD_StretchShear = 7,
    ConstraintType_XPBD_BendTwist = 8,
    ConstraintType_XPBD_DistanceX = 9,
    ConstraintType_PBD_ElastonStretchShear = 10,
    ConstraintType_PBD_ElastonBendTwist = 11,
    ConstraintType_XPBD_ElastonStretchShear = 12,
    ConstraintType_XPBD_ElastonBendTwist = 13,
    ConstraintType_PBD_ElastonCosserat = 14,
    ConstraintType_PBD_ShapeMatching = 15,
    ConstraintType_PBD_ElastonShapeMatching = 16,
    ConstraintType_PBD_ElastonStretchShear2 = 17,
    ConstraintType_Default = ConstraintType_PBD_Distance
} Zelk_ConstraintType;

typedef enum Zelk_ConstraintInformation {
    ConstraintInformation_None = 0,
    ConstraintInformation_Id = 1 << 1,
    ConstraintInformation_Type = 1 << 2,
    ConstraintInformation_ParticleIds = 1 << 3,
    ConstraintInformation_Stiffness = 1 << 4,
    ConstraintInformation_Radius = 1 << 5,
    ConstraintInformation_CollisionGroup = 1 << 6,
    ConstraintInformation_FrictionCoefficient = 1 << 7,
    ConstraintInformation_RestitutionCoefficient = 1 << 8,
    ConstraintInformation_All = 0x7FFFFFFF
} Zelk_ConstraintInformation;

typedef struct Zelk_ConstraintDescription {
    Zelk_GlobalId id;
    Zelk_ConstraintType type;
    Zelk_IdArray particleIds;
    Zelk_Vector3 stiffness;
    Zelk_CollisionGroup collisionGroup;
    Zelk_Real radius;
    Zelk_Real frictionCoefficient;
    Zelk_Real restitutionCoefficient;
} Zelk_ConstraintDescription;

typedef enum Zelk_VisualizerMode {
    VisualizerMode_None = 0,
    VisualizerMode_ShowPBDParticles = 1,
    VisualizerMode_ShowPBDConstraints = 1 << 2,
    VisualizerMode_ShowPBD = VisualizerMode_ShowPBDParticles | VisualizerMode_ShowPBDConstraints,
    VisualizerMode_ShowColliderParticles = 1 << 3,
    VisualizerMode_ShowColliderMeshes = 1 << 4,
    VisualizerMode_ShowColliderConstraints = 1 << 5,
    VisualizerMode_ShowVelocity = 1 << 6,
    VisualizerMode_ShowMeshVertexVelocity = 1 << 7,
    VisualizerMode_ShowContacts = 1 << 8,
    VisualizerMode_ShowAll = 0xFFFF,
    VisualizerMode_ColorConstraints = 1 << 16,
    VisualizerMode_Default = VisualizerMode_ShowAll | VisualizerMode_ColorConstraints
} Zelk_VisualizerMode;

typedef struct Zelk_VisualizerSettings {
    Zelk_Vector3 particleColor;
    Zelk_Vector3 particleColorVelocity;
    Zelk_Vector3 particleColorMesh;
    Zelk_Vector3 constraintColor;
    Zelk_Vector3 constraintColorStrained;
    Zelk_Vector3 constraintColorCollider;
    Zelk_Vector3 contactColor;
    float particleSize;
    float velocityScale;
    float constraintMaxForce;
    float contactScale;
    Zelk_VisualizerMode mode;
} Zelk_VisualizerSettings;

#endif

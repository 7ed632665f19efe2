/*
 * Lets a client build a particle and constraint simulation, step it and read it back through plain
 * functions and opaque pointers. Descriptions go in as arrays with a word of flag bits, and sets
 * come back as handles that later calls take to update, select, join, remove or read those
 * objects. Updates and selections exist in two forms, one driven by a client callback and one by
 * an OpenCL kernel. Meshes and state captures have their own handles and their own create and
 * delete calls. The assertions at the end stop the build when a change moves a checked field of a
 * record.
 */
#pragma once
// The solver library's public interface: handles, records, enumerations and the exported functions.
// The records cross as raw memory and are uploaded unchanged into OpenCL buffers, so their layout is
// binding to the byte. The declarations from Zelk_Real to Zelk_VisualizerSettings are duplicated in
// solver/OpenCL/BasicTypes.h, the text put in front of client kernels; a test keeps the two equal.

#include <array>
#include <cstddef>
#include <cstdint>

namespace Tavrin::Zelk {

// Laid out exactly as the array of its elements.
template <class T, int N>
struct Vector {
    // The only member, so a three-float vector takes 12 bytes with 4-byte alignment. An OpenCL
    // float3 takes 16, so the two cannot stand in for each other. A second member, a virtual
    // function or a non-empty base would shift the records below.
    T values[N];

    // The index is not checked: it must lie between 0 and N - 1.
    T& operator[](int i) { return values[i]; }
    const T& operator[](int i) const { return values[i]; }
    T* data() { return values; }
    const T* data() const { return values; }
    // Compares element by element rather than byte by byte: with floats, 0 equals -0 and a NaN
    // makes a vector unequal even to itself.
    friend bool operator==(const Vector&, const Vector&) = default;
};

// Stored x, y, z, w.
template <class T>
struct QuaternionT {
    // Four separate scalars keep the alignment at 4, so the particle record can place its rotation
    // at offset 60. An OpenCL float4 needs a multiple of 16 and would move it to 64.
    T x, y, z, w;

    // Compares components, not rotations: q and -q describe the same rotation yet compare unequal.
    friend bool operator==(const QuaternionT&, const QuaternionT&) = default;
};

}  // namespace Tavrin::Zelk

namespace Tavrin::Profile {
// A forward declaration is enough because the interface passes the profiler only by pointer.
class Profiler;
}

// Making this a double changes the size and alignment of the records, and the assertions at the
// end then fail.
typedef float Zelk_Real;
typedef uint32_t Zelk_GlobalId;
typedef uint32_t Zelk_CollisionGroup;
typedef Tavrin::Zelk::Vector<Zelk_Real, 3> Zelk_Vector3;
typedef Tavrin::Zelk::QuaternionT<Zelk_Real> Zelk_Quaternion;
typedef std::array<Zelk_GlobalId, 4> Zelk_IdArray;

// The virtual destructor lets a delete through this base pointer run the destructor of the derived
// solver.
struct Zelk_SolverManager {
    virtual ~Zelk_SolverManager() = default;
};
// These handle types are declared but not defined here, so a client can hold and pass pointers but
// not look inside. Separate types, rather than void*, make the compiler reject a particle set
// where a constraint set is expected.
struct Zelk_ParticleSet;
struct Zelk_ConstraintSet;
struct Zelk_PolygonMesh;
struct Zelk_StateCapture;
struct Zelk_OpenCLKernel;
// Has no virtual destructor, so an IVisualizer must not be deleted through a pointer to this base.
// It is also not polymorphic, so getting back to IVisualizer takes a static_cast; dynamic_cast
// does not compile.
struct Zelk_Visualizer {};

typedef Zelk_PolygonMesh* Zelk_PolygonMeshHandle;

// Enumerations are 32-bit here and in kernels; the fixed type lets a record hold any value a client wrote.

typedef enum Zelk_ParticleType : int32_t {
    // The numbers travel inside records, so renumbering changes what an already built client or
    // kernel means by them. Add new types with unused values.
    ParticleType_PBD_Particle = 0,
    ParticleType_CollisionSphere = 1,
    ParticleType_CollisionMesh = 2,
    ParticleType_CollisionPlane = 3,
    ParticleType_PBD_Elaston = 4,
    ParticleType_PBD_ElastonEllipsoid = 5,
    // An alias for 0, so a zero-filled description already has the default type.
    ParticleType_Default = ParticleType_PBD_Particle
} Zelk_ParticleType;

// Flags are combined with OR: Id | Position is 3. The result is an int, which converts to the
// uint32_t flags parameters without a cast. Bit order is not field order: PolygonMesh is bit 9,
// ahead of Rotation, although its field comes last in the record.
typedef enum Zelk_ParticleInformation : int32_t {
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
    // Sets each bit below the sign bit, not just the thirteen named ones, whose sum is 0x1FFF.
    // Test single bits with AND; comparing a flag word with the sum of the named flags would miss
    // this value.
    ParticleInformation_All = 0x7FFFFFFF
} Zelk_ParticleInformation;

// The fields run without gaps to offset 100, where inertiaMoment ends. The pointer needs a
// multiple of 8, so four bytes of padding follow and it starts at 104. Padding has no defined
// content, so compare records field by field, not with memcmp.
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
    // Its eight bytes set the record's alignment, so the size assertion holds only with 64-bit
    // pointers. In the particles of a loaded StateCapture this is not an address: with
    // copyMeshData set it carries an index into the capture's meshes, from -1 up to the mesh count
    // less one, and without it the field is null. Do not dereference it there.
    Zelk_PolygonMeshHandle polygonMesh;
} Zelk_ParticleDescription;

// The families are interleaved: XPBD types are 5 to 9 and also 12 and 13, with PBD types on both
// sides. A test for a family must therefore list its values, not compare against a range.
typedef enum Zelk_ConstraintType : int32_t {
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

// Bit 0 names nothing.
typedef enum Zelk_ConstraintInformation : int32_t {
    ConstraintInformation_None = 0,
    // Id is bit 1 here but bit 0 for particles, so the two sets of flags are not interchangeable:
    // the value 2 asks for Id here and for Position there.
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

// Each field is a multiple of four bytes, so there is no padding and records in an array lie 52
// bytes apart: record 3 starts at byte 156.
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

// Bit 1 is unused.
typedef enum Zelk_VisualizerMode : int32_t {
    VisualizerMode_None = 0,
    VisualizerMode_ShowPBDParticles = 1,
    VisualizerMode_ShowPBDConstraints = 1 << 2,
    // Works out to 1 | 4 = 5.
    VisualizerMode_ShowPBD = VisualizerMode_ShowPBDParticles | VisualizerMode_ShowPBDConstraints,
    VisualizerMode_ShowColliderParticles = 1 << 3,
    VisualizerMode_ShowColliderMeshes = 1 << 4,
    VisualizerMode_ShowColliderConstraints = 1 << 5,
    VisualizerMode_ShowVelocity = 1 << 6,
    VisualizerMode_ShowMeshVertexVelocity = 1 << 7,
    VisualizerMode_ShowContacts = 1 << 8,
    // Covers bits 0 to 15, including those with no name yet. ColorConstraints is bit 16, so
    // ShowAll alone leaves it off; Default adds it and comes to 0x1FFFF.
    VisualizerMode_ShowAll = 0xFFFF,
    VisualizerMode_ColorConstraints = 1 << 16,
    VisualizerMode_Default = VisualizerMode_ShowAll | VisualizerMode_ColorConstraints
} Zelk_VisualizerMode;

// Seven colours of 12 bytes fill offsets 0 to 84, four floats reach 100, and the mode ends the
// record at 104.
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

// Declared only here: kernels never see it.
typedef struct Zelk_SolverParams {
    int32_t positionIterCount;
    int32_t velocityIterCount;
    int32_t contactIterCount;
    // The maximum comes before the minimum, which matters to anyone filling the record by
    // position.
    float maxSpeed;
    float minSpeed;
    float collisionTolerance;
    float contactStiffnessParticleRigidBody;
    float contactStiffnessRigidBody;
    // Takes one byte at offset 32, and three bytes of padding bring the next float to 36. A
    // binding in another language has to reproduce both.
    bool hasOpenCL;  // set by the library, never taken from the caller
    float pbdParticleFrictionCoefficient;
    float pbdParticleRestitutionCoefficient;
} Zelk_SolverParams;

namespace Tavrin::Zelk {

// The client's drawing interface; the library only calls it.
class IVisualizer : public Zelk_Visualizer {
public:
    // Client and library are built separately and agree on the virtual table by declaration order.
    // Reordering, inserting or adding a virtual function breaks clients built against the earlier
    // table.
    virtual void SetColor(const Zelk_Vector3& color) = 0;
    virtual void DrawPolyline(const Zelk_Vector3* points, uint32_t count, bool closed) = 0;
    virtual ~IVisualizer() = default;
};

}  // namespace Tavrin::Zelk

// Unlike the callbacks below it takes no userData, so a client's state must be reachable some
// other way, such as through a global.
typedef void (*Zelk_LogCallback)(int32_t level, const char* text);
// The description is writable and nothing is returned, so an updater answers by changing the
// record in place. The predicates get a const record and answer with their bool.
typedef void (*Zelk_ParticleUpdater)(void* userData, Zelk_ParticleDescription* description);
typedef void (*Zelk_ConstraintUpdater)(void* userData, Zelk_ConstraintDescription* description);
typedef bool (*Zelk_ParticlePredicate)(void* userData, const Zelk_ParticleDescription* description);
typedef bool (*Zelk_ConstraintPredicate)(void* userData, const Zelk_ConstraintDescription* description);

// No exception leaves these functions: a C caller could not catch it. A failure is logged, the call
// answers its refused value, and the failure's text waits for Zelk_TakeLastFailure.
#define ZELK_API extern "C" __attribute__((visibility("default")))

// The text of the failure of this thread's last call into the library, or null when that call did not
// fail; taking it clears it. The text stays valid until the thread's next failing call.
ZELK_API const char* Zelk_TakeLastFailure();

ZELK_API int32_t Zelk_Version();
ZELK_API void Zelk_SetLogCallback(Zelk_LogCallback callback);
ZELK_API void Zelk_SetProfilerInstance(Tavrin::Profile::Profiler* profiler);

ZELK_API Zelk_SolverManager* Zelk_CreateSolver();
ZELK_API void Zelk_DestroySolver(Zelk_SolverManager* solver);
// A void function has no refused value to return, so the caller learns of a failure by calling
// Zelk_TakeLastFailure on the same thread before its next call into the library.
ZELK_API void Zelk_Solver_SetParameters(Zelk_SolverManager* solver, const Zelk_SolverParams* params);
ZELK_API void Zelk_Solver_GetParameters(Zelk_SolverManager* solver, Zelk_SolverParams* params);
// The ids written to outIds are of the type that a constraint's particleIds holds, so create
// particles before the constraints that name them.
ZELK_API Zelk_ParticleSet* Zelk_Solver_CreateParticles(Zelk_SolverManager* solver,
                                                       const Zelk_ParticleDescription* descriptions,
                                                       uint32_t count, uint32_t flags, Zelk_GlobalId* outIds);
ZELK_API Zelk_ConstraintSet* Zelk_Solver_CreateConstraints(Zelk_SolverManager* solver,
                                                           const Zelk_ConstraintDescription* descriptions,
                                                           uint32_t count, uint32_t flags, Zelk_GlobalId* outIds);
// Has the same signature as Zelk_Solver_RemoveParticles, so the compiler will not notice one
// called in place of the other.
ZELK_API void Zelk_Solver_DiscardParticleSet(Zelk_SolverManager* solver, Zelk_ParticleSet* set);
ZELK_API void Zelk_Solver_DiscardConstraintSet(Zelk_SolverManager* solver, Zelk_ConstraintSet* set);
ZELK_API void Zelk_Solver_UpdateParticles(Zelk_SolverManager* solver, Zelk_ParticleSet* set, uint32_t flags,
                                          void* userData, Zelk_ParticleUpdater callback);
ZELK_API void Zelk_Solver_UpdateConstraints(Zelk_SolverManager* solver, Zelk_ConstraintSet* set, uint32_t flags,
                                            void* userData, Zelk_ConstraintUpdater callback);
ZELK_API Zelk_ParticleSet* Zelk_Solver_SelectParticles(Zelk_SolverManager* solver, Zelk_ParticleSet* set,
                                                       uint32_t flags, void* userData,
                                                       Zelk_ParticlePredicate predicate);
ZELK_API Zelk_ConstraintSet* Zelk_Solver_SelectConstraints(Zelk_SolverManager* solver, Zelk_ConstraintSet* set,
                                                           uint32_t flags, void* userData,
                                                           Zelk_ConstraintPredicate predicate);
ZELK_API void Zelk_Solver_RemoveParticles(Zelk_SolverManager* solver, Zelk_ParticleSet* set);
ZELK_API void Zelk_Solver_RemoveConstraints(Zelk_SolverManager* solver, Zelk_ConstraintSet* set);
// The const covers the array of handles, not the sets they point to. The count is signed here,
// unlike the counts of the create functions.
ZELK_API Zelk_ParticleSet* Zelk_Solver_JoinParticleSets(Zelk_SolverManager* solver, Zelk_ParticleSet* const* sets,
                                                        int32_t count);
ZELK_API Zelk_ConstraintSet* Zelk_Solver_JoinConstraintSets(Zelk_SolverManager* solver,
                                                            Zelk_ConstraintSet* const* sets, int32_t count);
// No capacity is passed, so the caller must size out beforehand from Zelk_Solver_GetParticleCount
// for the same set: ten particles need 1120 bytes.
ZELK_API void Zelk_Solver_GetParticleInformation(Zelk_SolverManager* solver, Zelk_ParticleSet* set,
                                                 Zelk_ParticleDescription* out, uint32_t flags);
// As with particles, out must be sized from the set's count, here at 52 bytes a record.
ZELK_API void Zelk_Solver_GetConstraintInformation(Zelk_SolverManager* solver, Zelk_ConstraintSet* set,
                                                   Zelk_ConstraintDescription* out, uint32_t flags);
ZELK_API uint32_t Zelk_Solver_GetParticleCount(Zelk_SolverManager* solver, Zelk_ParticleSet* set);
ZELK_API uint32_t Zelk_Solver_GetConstraintCount(Zelk_SolverManager* solver, Zelk_ConstraintSet* set);
ZELK_API Zelk_ParticleSet* Zelk_Solver_GetAllParticles(Zelk_SolverManager* solver);
ZELK_API Zelk_ConstraintSet* Zelk_Solver_GetAllConstraints(Zelk_SolverManager* solver);
ZELK_API void Zelk_Solver_Clear(Zelk_SolverManager* solver);
ZELK_API void Zelk_Solver_Step(Zelk_SolverManager* solver, Zelk_Real dt);
ZELK_API void Zelk_Solver_AddCollidingGroupPair(Zelk_SolverManager* solver, Zelk_CollisionGroup a,
                                                Zelk_CollisionGroup b);
ZELK_API void Zelk_Solver_RemoveCollidingGroupPair(Zelk_SolverManager* solver, Zelk_CollisionGroup a,
                                                   Zelk_CollisionGroup b);
// Pass an IVisualizer: the parameter's type is its empty base, which has no drawing functions, and
// the compiler would accept a bare Zelk_Visualizer too.
ZELK_API void Zelk_Solver_Visualize(Zelk_SolverManager* solver, Zelk_Visualizer* visualizer,
                                    const Zelk_VisualizerSettings* settings);

ZELK_API Zelk_OpenCLKernel* Zelk_CreateKernel(Zelk_SolverManager* solver, const char* source,
                                              const char* kernelName, bool useBuiltInHeaders);
ZELK_API void Zelk_DeleteKernel(Zelk_OpenCLKernel* kernel);
ZELK_API int32_t Zelk_Kernel_SetArg(Zelk_OpenCLKernel* kernel, uint32_t index, uint32_t size, const void* value);
// data is not const, unlike the value of Zelk_Kernel_SetArg, so do not cast read-only memory to
// fit it.
ZELK_API int32_t Zelk_Kernel_SetBufferArg(Zelk_OpenCLKernel* kernel, uint32_t index, uint32_t size, void* data);
ZELK_API void Zelk_Kernel_ReleaseBuffers(Zelk_OpenCLKernel* kernel);
// The kernel replaces both the callback and its userData; a client's own values reach it through
// the argument setters above.
ZELK_API void Zelk_Solver_UpdateParticlesCL(Zelk_SolverManager* solver, Zelk_ParticleSet* set, uint32_t flags,
                                            Zelk_OpenCLKernel* kernel);
ZELK_API void Zelk_Solver_UpdateConstraintsCL(Zelk_SolverManager* solver, Zelk_ConstraintSet* set, uint32_t flags,
                                              Zelk_OpenCLKernel* kernel);
ZELK_API Zelk_ParticleSet* Zelk_Solver_SelectParticlesCL(Zelk_SolverManager* solver, Zelk_ParticleSet* set,
                                                         uint32_t flags, Zelk_OpenCLKernel* kernel);
ZELK_API Zelk_ConstraintSet* Zelk_Solver_SelectConstraintsCL(Zelk_SolverManager* solver, Zelk_ConstraintSet* set,
                                                             uint32_t flags, Zelk_OpenCLKernel* kernel);

ZELK_API Zelk_PolygonMesh* Zelk_CreateMesh();
ZELK_API void Zelk_DeleteMesh(Zelk_PolygonMesh* mesh);
ZELK_API int32_t Zelk_Mesh_SetVertices(Zelk_PolygonMesh* mesh, const Zelk_Vector3* vertices, int32_t count);
// vertexIndices holds the corners of the faces one after another, and its length is not passed: it
// must equal the sum of faceVertexCounts. A quad and a triangle give counts 4 and 3, a faceCount
// of 2 and seven indices.
ZELK_API int32_t Zelk_Mesh_SetFaces(Zelk_PolygonMesh* mesh, const int32_t* faceVertexCounts, int32_t faceCount,
                                    const int32_t* vertexIndices);
// Takes three indices per triangle, so a count of 2 needs six. The count comes before the array
// here, not after it as in Zelk_Mesh_SetVertices.
ZELK_API int32_t Zelk_Mesh_SetTriangles(Zelk_PolygonMesh* mesh, int32_t triangleCount, const int32_t* vertexIndices);
ZELK_API int32_t Zelk_Mesh_GetVertexCount(Zelk_PolygonMesh* mesh);
ZELK_API int32_t Zelk_Mesh_GetVertices(Zelk_PolygonMesh* mesh, Zelk_Vector3* out, int32_t maxCount);
ZELK_API int32_t Zelk_Mesh_GetFaceCount(Zelk_PolygonMesh* mesh);
// The limit counts triangles, not integers: a maxTriangles of 10 needs room for 30 values in out.
ZELK_API int32_t Zelk_Mesh_GetTriangles(Zelk_PolygonMesh* mesh, int32_t* out, int32_t maxTriangles);

ZELK_API Zelk_StateCapture* Zelk_CreateCapture(Zelk_SolverManager* solver, Zelk_ParticleSet* particles,
                                               Zelk_ConstraintSet* constraints, bool filterConstraints,
                                               bool copyMeshData);
// The path is wide text, and wchar_t differs between platforms: four bytes on Linux, two on
// Windows. Bindings must convert accordingly.
ZELK_API Zelk_StateCapture* Zelk_CreateCaptureFromFile(const wchar_t* path);
ZELK_API void Zelk_DeleteCapture(Zelk_StateCapture* capture);
ZELK_API void Zelk_Solver_CreateObjectsFromCapture(Zelk_SolverManager* solver, Zelk_StateCapture* capture,
                                                   Zelk_ParticleSet** outParticles,
                                                   Zelk_ConstraintSet** outConstraints);
// The two flag words sit side by side with the same type but different bit meanings, so swapping
// them compiles and selects the wrong fields.
ZELK_API bool Zelk_Solver_UpdateObjectsFromCapture(Zelk_SolverManager* solver, Zelk_StateCapture* capture,
                                                   uint32_t particleFlags, uint32_t constraintFlags,
                                                   bool resetPreviousState, bool stopOnFirstError);
ZELK_API uint32_t Zelk_Capture_GetParticleCount(Zelk_StateCapture* capture);
ZELK_API uint32_t Zelk_Capture_GetConstraintCount(Zelk_StateCapture* capture);
ZELK_API bool Zelk_Capture_WriteToFile(Zelk_StateCapture* capture, const wchar_t* path);

// The byte layout the records cross with.
static_assert(sizeof(Zelk_ParticleDescription) == 112 && alignof(Zelk_ParticleDescription) == 8);
// The size alone would not reveal two equal fields trading places, such as x and v at 12 bytes
// each; checking each offset does.
static_assert(offsetof(Zelk_ParticleDescription, x) == 4 && offsetof(Zelk_ParticleDescription, v) == 16 &&
              offsetof(Zelk_ParticleDescription, mass) == 28 && offsetof(Zelk_ParticleDescription, type) == 32 &&
              offsetof(Zelk_ParticleDescription, collisionGroup) == 36 &&
              offsetof(Zelk_ParticleDescription, radius) == 40 &&
              offsetof(Zelk_ParticleDescription, frictionCoefficient) == 52 &&
              offsetof(Zelk_ParticleDescription, restitutionCoefficient) == 56 &&
              offsetof(Zelk_ParticleDescription, rotation) == 60 &&
              offsetof(Zelk_ParticleDescription, angularVelocity) == 76 &&
              offsetof(Zelk_ParticleDescription, inertiaMoment) == 88 &&
              offsetof(Zelk_ParticleDescription, polygonMesh) == 104);
static_assert(sizeof(Zelk_ConstraintDescription) == 52 && alignof(Zelk_ConstraintDescription) == 4);
static_assert(offsetof(Zelk_ConstraintDescription, type) == 4 &&
              offsetof(Zelk_ConstraintDescription, particleIds) == 8 &&
              offsetof(Zelk_ConstraintDescription, stiffness) == 24 &&
              offsetof(Zelk_ConstraintDescription, collisionGroup) == 36 &&
              offsetof(Zelk_ConstraintDescription, radius) == 40 &&
              offsetof(Zelk_ConstraintDescription, frictionCoefficient) == 44 &&
              offsetof(Zelk_ConstraintDescription, restitutionCoefficient) == 48);
static_assert(sizeof(Zelk_SolverParams) == 44 && alignof(Zelk_SolverParams) == 4);
// Checks both sides of hasOpenCL, where padding could differ. Fields not named here, such as
// collisionTolerance, must be kept in order by hand.
static_assert(offsetof(Zelk_SolverParams, maxSpeed) == 12 && offsetof(Zelk_SolverParams, minSpeed) == 16 &&
              offsetof(Zelk_SolverParams, hasOpenCL) == 32 &&
              offsetof(Zelk_SolverParams, pbdParticleFrictionCoefficient) == 36 &&
              offsetof(Zelk_SolverParams, pbdParticleRestitutionCoefficient) == 40);
static_assert(sizeof(Zelk_VisualizerSettings) == 104 && alignof(Zelk_VisualizerSettings) == 4);
static_assert(offsetof(Zelk_VisualizerSettings, contactColor) == 72 &&
              offsetof(Zelk_VisualizerSettings, particleSize) == 84 && offsetof(Zelk_VisualizerSettings, mode) == 100);

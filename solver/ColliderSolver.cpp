/*
 * Keeps collider particles and capsule constraints in vectors indexed by local id, with an id set
 * beside each vector telling which slots are live. Slots of removed particles stay in place for
 * reuse, so ids remain valid indexes. A step moves particles by their velocities, derives the
 * velocities anew from the pose change since the last snapshot, and then takes a new snapshot.
 * Callers read and write records through description structs, where flag bits choose the fields.
 * Drawing walks the live slots and asks the manager for the positions of capsule ends.
 */
#include "solver/ColliderSolver.h"

#include <cmath>
#include <stdexcept>

#include "nativetools/log.h"
#include "solver/PolygonMesh.h"
#include "solver/SolverManager.h"

namespace Tavrin::Zelk {

namespace colliderSolver_detail {

bool HasFlag(uint32_t flags, int32_t flag) { return (flags & static_cast<uint32_t>(flag)) != 0; }

// Relies on Bounds() listing the used ids as runs, each by its start and the id just past its end.
// Ids 0, 1, 2 and 5 give bounds 0, 3, 5, 6, so 3 is returned; when no run starts at 0, id 0 is
// free.
uint32_t SmallestFreeId(const LocalIdSet& ids)
{
    const std::vector<uint32_t>& bounds = ids.Bounds();
    return bounds.empty() || bounds[0] != 0 ? 0 : bounds[1];
}

// Needs an id no greater than records.size(), or the record would land in a slot that differs from
// its id. SmallestFreeId meets this, as live ids lie inside the vector. A reused slot is
// overwritten whole, so nothing of the removed record survives.
template <class Record>
void StoreAt(std::vector<Record>& records, uint32_t id, Record record)
{
    if (id < records.size())
        records[id] = std::move(record);
    else
        records.push_back(std::move(record));
}

// Both Create methods call this before storing anything, so a refused creation leaves the records
// and id sets as they were.
[[noreturn]] void RefuseCreation(int32_t level, const char* logged, const char* raised)
{
    TAVRIN_LOG(level, "{}", logged);
    throw std::runtime_error(raised);
}

Zelk_Vector3 Plus(const Zelk_Vector3& a, const Zelk_Vector3& b) { return {{a[0] + b[0], a[1] + b[1], a[2] + b[2]}}; }
Zelk_Vector3 Minus(const Zelk_Vector3& a, const Zelk_Vector3& b) { return {{a[0] - b[0], a[1] - b[1], a[2] - b[2]}}; }
Zelk_Vector3 Times(const Zelk_Vector3& a, float s) { return {{a[0] * s, a[1] * s, a[2] * s}}; }
Zelk_Vector3 CrossOf(const Zelk_Vector3& a, const Zelk_Vector3& b)
{
    return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}

// Hamilton product a ⊗ b.
Zelk_Quaternion Product(const Zelk_Quaternion& a, const Zelk_Quaternion& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// v' = q v q*.
Zelk_Vector3 Rotate(const Zelk_Quaternion& q, const Zelk_Vector3& v)
{
    // Expands the product to v + w t + u × t with t = 2 u × v, which needs a unit q. A quarter
    // turn about z, (0, 0, 0.707, 0.707), takes (1, 0, 0) to (0, 1, 0): w t adds (0, 1, 0) and u ×
    // t adds (-1, 0, 0).
    const Zelk_Vector3 u{{q.x, q.y, q.z}};
    const Zelk_Vector3 t = Times(CrossOf(u, v), 2.0f);
    return Plus(Plus(v, Times(t, q.w)), CrossOf(u, t));
}

void DrawLine(IVisualizer& visualizer, const Zelk_Vector3& from, const Zelk_Vector3& to)
{
    const Zelk_Vector3 points[2] = {from, to};
    visualizer.DrawPolyline(points, 2, false);
}

}  // namespace colliderSolver_detail

using namespace colliderSolver_detail;

// Id sets and vectors must be emptied together: an id left in a set would make a later StoreAt
// append to the wrong slot.
void ColliderSolver::Clear()
{
    particleIds = LocalIdSet(GetSolverEngineType());
    constraintIds = LocalIdSet(GetSolverEngineType());
    particles.clear();
    constraints.clear();
}

void ColliderSolver::Step(float dt)
{
    StepPositions(dt);
    PrepareVelocitySolve(dt);
}

// Works in two passes. The first moves particles with a nonzero inverse mass; the second derives
// velocities for every live particle, so one of zero inverse mass gets its velocity from poses set
// through SetDescription. Moved from x = 0 to 0.1 with dt 0.02, it gets velocity 5; left alone, it
// gets 0, whatever velocity was set before.
void ColliderSolver::StepPositions(float dt)
{
    // Velocities are the pose change over dt: a step that is not positive and finite keeps every state.
    if (!(dt > 0.0f) || !std::isfinite(dt)) {
        TAVRIN_LOG_WARNING("Collider step ignored: the time step {} is not a positive finite number", dt);
        return;
    }
    for (uint32_t i = 0; i < particleIds.Count(); ++i) {
        Particle& p = particles[particleIds.At(i)];
        if (p.inverseMass == 0.0f)
            continue;
        p.position = Plus(p.position, Times(p.velocity, dt));
        // The angular velocity multiplies from the left, so it is in world axes, and the rotation
        // changes at half that product. From the identity with angular velocity (0, 0, 2) and dt
        // 0.01, h is 0.005 and q becomes (0, 0, 0.01, 1), a turn of about 0.02 radians.
        const Zelk_Quaternion spin =
            Product({p.angularVelocity[0], p.angularVelocity[1], p.angularVelocity[2], 0.0f}, p.rotation);
        const float h = dt / 2.0f;
        Zelk_Quaternion& q = p.rotation;
        q = {q.x + h * spin.x, q.y + h * spin.y, q.z + h * spin.z, q.w + h * spin.w};
        // Adding the increment changes the length of q, while Rotate and the conjugate below need
        // unit length. An all-zero quaternion is left as it is, which avoids a division by zero.
        const float norm2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
        if (norm2 > 0.0f) {
            const float inverse = 1.0f / std::sqrt(norm2);
            q = {q.x * inverse, q.y * inverse, q.z * inverse, q.w * inverse};
        }
    }
    const float inverseDt = 1.0f / dt;
    for (uint32_t i = 0; i < particleIds.Count(); ++i) {
        Particle& p = particles[particleIds.At(i)];
        p.velocity = Times(Minus(p.position, p.oldPosition), inverseDt);
        const Zelk_Quaternion& o = p.oldRotation;
        // The conjugate of the old rotation serves as its inverse, so change is the turn from old
        // to new. For small angles, twice its vector part is the rotation vector: z = 0.01 over dt
        // 0.01 gives 2 * 100 * 0.01 = 2, the velocity that produced it.
        const Zelk_Quaternion change = Product(p.rotation, {-o.x, -o.y, -o.z, o.w});
        p.angularVelocity = Times({{change.x, change.y, change.z}}, 2.0f * inverseDt);
        if (p.mesh)
            p.mesh->UpdateVertexVelocities(dt);
    }
}

// Stores the pose that the next StepPositions measures against. Called between an outside move and
// that step, it would hide the move from the velocity.
void ColliderSolver::PrepareVelocitySolve(float)
{
    for (uint32_t i = 0; i < particleIds.Count(); ++i) {
        Particle& p = particles[particleIds.At(i)];
        p.oldPosition = p.position;
        p.oldRotation = p.rotation;
    }
}

// Fields whose flag is missing keep the defaults of Particle. The id is picked first but enters
// particleIds last, once the record is checked and stored, so an exception on the way leaves no
// live id without a record.
uint32_t ColliderSolver::Create(const Zelk_ParticleDescription& description, uint32_t flags)
{
    const uint32_t id = SmallestFreeId(particleIds);
    Particle p;
    if (HasFlag(flags, ParticleInformation_Position))
        p.position = description.x;
    if (HasFlag(flags, ParticleInformation_Velocity))
        p.velocity = description.v;
    if (HasFlag(flags, ParticleInformation_Mass) && description.mass != 0.0f)
        p.inverseMass = 1.0f / description.mass;
    if (HasFlag(flags, ParticleInformation_Type))
        p.type = description.type;
    if (HasFlag(flags, ParticleInformation_CollisionGroup))
        p.collisionGroup = description.collisionGroup;
    if (HasFlag(flags, ParticleInformation_Radius))
        p.radius = description.radius[0];
    if (HasFlag(flags, ParticleInformation_FrictionCoefficient))
        p.frictionCoefficient = description.frictionCoefficient;
    if (HasFlag(flags, ParticleInformation_RestitutionCoefficient))
        p.restitutionCoefficient = description.restitutionCoefficient;
    if (HasFlag(flags, ParticleInformation_Rotation))
        p.rotation = description.rotation;
    if (HasFlag(flags, ParticleInformation_AngularVelocity))
        p.angularVelocity = description.angularVelocity;
    // Without this the first step would read the distance from the default pose as a velocity.
    p.oldPosition = p.position;
    p.oldRotation = p.rotation;
    switch (p.type) {
    case ParticleType_CollisionSphere:
    case ParticleType_CollisionPlane:
        break;
    case ParticleType_CollisionMesh:
        // Through the registry of live meshes: a deleted mesh's handle is refused, never dereferenced.
        if (HasFlag(flags, ParticleInformation_PolygonMesh))
            p.mesh = PolygonMesh::FindLive(description.polygonMesh);
        if (!p.mesh)
            RefuseCreation(Log::Warning, "Requested creation of collision mesh particle with null mesh handle",
                           "Requested creation of collision mesh particle with null mesh handle");
        break;
    default:
        RefuseCreation(Log::Error, "Requested creation of unknown particle type",
                       "Requested creation of unknown particle type");
    }
    StoreAt(particles, id, std::move(p));
    particleIds.Insert(id);
    return id;
}

// Both checks run before an id is taken. Without the type flag the type is 0 and meets the same
// capsule test as a given one.
uint32_t ColliderSolver::Create(const Zelk_ConstraintDescription& description, uint32_t flags)
{
    Constraint c;
    c.type = HasFlag(flags, ConstraintInformation_Type) ? description.type : 0;
    if (HasFlag(flags, ConstraintInformation_CollisionGroup))
        c.collisionGroup = description.collisionGroup;
    if (HasFlag(flags, ConstraintInformation_Radius))
        c.radius = description.radius;
    if (HasFlag(flags, ConstraintInformation_FrictionCoefficient))
        c.frictionCoefficient = description.frictionCoefficient;
    if (HasFlag(flags, ConstraintInformation_RestitutionCoefficient))
        c.restitutionCoefficient = description.restitutionCoefficient;
    if (!HasFlag(flags, ConstraintInformation_ParticleIds))
        RefuseCreation(Log::Error, "Requested creation of constraint without particle ids",
                       "Requested creation of constraint without particle ids");
    if (c.type != ConstraintType_ColliderCapsule)
        RefuseCreation(Log::Error, "Requested creation of constraint with unknown constraint type",
                       "Requested creation of unknown constraint.");
    c.particleIds = {description.particleIds[0], description.particleIds[1], 0};
    const uint32_t id = SmallestFreeId(constraintIds);
    StoreAt(constraints, id, c);
    constraintIds.Insert(id);
    return id;
}

// The slot stays in the vector, because erasing it would shift the particles behind it away from
// their ids. The mesh pointer is dropped at once; the other fields remain until StoreAt reuses the
// slot.
void ColliderSolver::RemoveParticle(uint32_t particle)
{
    particleIds.Erase(particle);
    if (particle < particles.size())
        particles[particle].mesh.reset();
}

// Writes only the flagged fields of out; an id that is not live returns false with out untouched.
bool ColliderSolver::GetDescription(uint32_t particle, Zelk_ParticleDescription& out, uint32_t flags)
{
    if (!particleIds.Contains(particle)) {
        TAVRIN_LOG_WARNING("Invalid particle id passed to GetDescription: id {}", particle);
        return false;
    }
    const Particle& p = particles[particle];
    if (HasFlag(flags, ParticleInformation_Id))
        out.id = ComposeGlobalId(GetSolverEngineType(), particle);
    if (HasFlag(flags, ParticleInformation_Position))
        out.x = p.position;
    if (HasFlag(flags, ParticleInformation_Velocity))
        out.v = p.velocity;
    if (HasFlag(flags, ParticleInformation_Mass))
        out.mass = p.inverseMass == 0.0f ? 0.0f : 1.0f / p.inverseMass;
    if (HasFlag(flags, ParticleInformation_Type))
        out.type = static_cast<Zelk_ParticleType>(p.type);
    if (HasFlag(flags, ParticleInformation_CollisionGroup))
        out.collisionGroup = p.collisionGroup;
    if (HasFlag(flags, ParticleInformation_Radius))
        out.radius = {{p.radius, 0.0f, 0.0f}};
    if (HasFlag(flags, ParticleInformation_FrictionCoefficient))
        out.frictionCoefficient = p.frictionCoefficient;
    if (HasFlag(flags, ParticleInformation_RestitutionCoefficient))
        out.restitutionCoefficient = p.restitutionCoefficient;
    if (HasFlag(flags, ParticleInformation_PolygonMesh))
        out.polygonMesh = p.mesh ? p.mesh->Handle() : nullptr;
    if (HasFlag(flags, ParticleInformation_Rotation))
        out.rotation = p.rotation;
    if (HasFlag(flags, ParticleInformation_AngularVelocity))
        out.angularVelocity = p.angularVelocity;
    if (HasFlag(flags, ParticleInformation_InertiaMoment))
        out.inertiaMoment = Zelk_Vector3{};
    return true;
}

// The type and mesh flags have no effect here, so a particle keeps the kind it was created with.
// resetPreviousState decides how a new pose counts: false keeps the old pose, so the next step
// turns the move into velocity; true overwrites the matching part of the old pose, so the move
// adds none.
bool ColliderSolver::SetDescription(uint32_t particle, const Zelk_ParticleDescription& description, uint32_t flags,
                                    bool resetPreviousState)
{
    if (!particleIds.Contains(particle)) {
        TAVRIN_LOG_WARNING("Invalid particle id passed to SetDescription: id {}", particle);
        return false;
    }
    Particle& p = particles[particle];
    if (HasFlag(flags, ParticleInformation_Position)) {
        p.position = description.x;
        if (resetPreviousState)
            p.oldPosition = description.x;
    }
    if (HasFlag(flags, ParticleInformation_Velocity))
        p.velocity = description.v;
    // A mass of 0 is written as inverse mass 0, which stops StepPositions from moving the particle
    // by its velocity.
    if (HasFlag(flags, ParticleInformation_Mass))
        p.inverseMass = description.mass == 0.0f ? 0.0f : 1.0f / description.mass;
    if (HasFlag(flags, ParticleInformation_CollisionGroup))
        p.collisionGroup = description.collisionGroup;
    if (HasFlag(flags, ParticleInformation_Radius))
        p.radius = description.radius[0];
    if (HasFlag(flags, ParticleInformation_FrictionCoefficient))
        p.frictionCoefficient = description.frictionCoefficient;
    if (HasFlag(flags, ParticleInformation_RestitutionCoefficient))
        p.restitutionCoefficient = description.restitutionCoefficient;
    if (HasFlag(flags, ParticleInformation_Rotation)) {
        p.rotation = description.rotation;
        if (resetPreviousState)
            p.oldRotation = description.rotation;
    }
    if (HasFlag(flags, ParticleInformation_AngularVelocity))
        p.angularVelocity = description.angularVelocity;
    return true;
}

bool ColliderSolver::GetDescription(uint32_t constraint, Zelk_ConstraintDescription& out, uint32_t flags)
{
    if (!constraintIds.Contains(constraint)) {
        TAVRIN_LOG_WARNING("Invalid constraint id passed to GetDescription: id {}", constraint);
        return false;
    }
    const Constraint& c = constraints[constraint];
    if (HasFlag(flags, ConstraintInformation_Id))
        out.id = ComposeGlobalId(GetSolverEngineType(), constraint);
    if (HasFlag(flags, ConstraintInformation_Type))
        out.type = static_cast<Zelk_ConstraintType>(c.type);
    if (HasFlag(flags, ConstraintInformation_ParticleIds))
        for (int k = 0; k < 3; ++k)
            out.particleIds[k] = c.particleIds[k];
    if (HasFlag(flags, ConstraintInformation_CollisionGroup))
        out.collisionGroup = c.collisionGroup;
    if (HasFlag(flags, ConstraintInformation_Radius))
        out.radius = c.radius;
    if (HasFlag(flags, ConstraintInformation_FrictionCoefficient))
        out.frictionCoefficient = c.frictionCoefficient;
    if (HasFlag(flags, ConstraintInformation_RestitutionCoefficient))
        out.restitutionCoefficient = c.restitutionCoefficient;
    return true;
}

// The checks come first and return false with the constraint unchanged, so a call applies in full
// or not at all. The type is never written: a type flag is accepted only when it names the
// capsule.
bool ColliderSolver::SetDescription(uint32_t constraint, const Zelk_ConstraintDescription& description,
                                    uint32_t flags)
{
    if (!constraintIds.Contains(constraint)) {
        TAVRIN_LOG_WARNING("Invalid constraint id passed to SetDescription: id {}", constraint);
        return false;
    }
    // Drawing, detection and contacts read the capsule's ends by id without a check: refuse before
    // writing anything when an end would name no live particle or the constraint would stop being a capsule.
    if (HasFlag(flags, ConstraintInformation_Type) && description.type != ConstraintType_ColliderCapsule) {
        TAVRIN_LOG_WARNING("Invalid constraint type passed to SetDescription: id {}, type {}", constraint,
                           static_cast<int32_t>(description.type));
        return false;
    }
    Constraint& c = constraints[constraint];
    if (HasFlag(flags, ConstraintInformation_ParticleIds)) {
        for (int k = 0; k < 2; ++k) {
            const Zelk_GlobalId end = description.particleIds[k];
            // An end that stays the same passes without the check. An empty particleIdCheck counts
            // as a failure, so no end can then be changed. Both ends are tested before either is
            // copied, so a bad second end does not leave the first one replaced.
            if (end != c.particleIds[k] && !(particleIdCheck && particleIdCheck(end))) {
                TAVRIN_LOG_WARNING("Invalid particle id passed to SetDescription: constraint {}, particle id {}",
                                   constraint, end);
                return false;
            }
        }
        for (int k = 0; k < 3; ++k)
            c.particleIds[k] = description.particleIds[k];
    }
    if (HasFlag(flags, ConstraintInformation_CollisionGroup))
        c.collisionGroup = description.collisionGroup;
    if (HasFlag(flags, ConstraintInformation_Radius))
        c.radius = description.radius;
    if (HasFlag(flags, ConstraintInformation_FrictionCoefficient))
        c.frictionCoefficient = description.frictionCoefficient;
    if (HasFlag(flags, ConstraintInformation_RestitutionCoefficient))
        c.restitutionCoefficient = description.restitutionCoefficient;
    return true;
}

void ColliderSolver::Visualize(IVisualizer& visualizer, const Zelk_VisualizerSettings& settings,
                               SolverManager& manager)
{
    const uint32_t mode = static_cast<uint32_t>(settings.mode);
    const auto shows = [mode](int32_t flag) { return (mode & static_cast<uint32_t>(flag)) != 0; };
    std::vector<Zelk_Vector3> placed;
    for (uint32_t i = 0; i < particles.size(); ++i) {
        if (!particleIds.Contains(i))
            continue;
        const Particle& p = particles[i];
        // A zero radius would make the marker vanish, so it uses the plain size: with particleSize
        // 0.5, radius 2 gives 1 and radius 0 gives 0.5.
        const float s = p.radius == 0.0f ? settings.particleSize : settings.particleSize * p.radius;
        if (shows(VisualizerMode_ShowColliderParticles)) {
            visualizer.SetColor(settings.particleColor);
            DrawLine(visualizer, p.position, Plus(p.position, Rotate(p.rotation, {{s / 2.0f, 0.0f, 0.0f}})));
            DrawLine(visualizer, p.position, Plus(p.position, Rotate(p.rotation, {{0.0f, s, 0.0f}})));
            DrawLine(visualizer, p.position, Plus(p.position, Rotate(p.rotation, {{0.0f, 0.0f, 1.5f * s}})));
            if (shows(VisualizerMode_ShowVelocity)) {
                visualizer.SetColor(settings.particleColorVelocity);
                DrawLine(visualizer, p.position, Plus(p.position, Times(p.velocity, settings.velocityScale)));
            }
        }
        if (shows(VisualizerMode_ShowColliderMeshes) && p.mesh) {
            const std::vector<Zelk_Vector3>& vertices = p.mesh->GetVertices();
            // Vertices are in the particle's frame, so they are rotated first and then shifted.
            // They are placed once for both the edges and the velocity lines, in a buffer reused
            // between particles.
            placed.resize(vertices.size());
            for (size_t k = 0; k < vertices.size(); ++k)
                placed[k] = Plus(Rotate(p.rotation, vertices[k]), p.position);
            visualizer.SetColor(settings.particleColorMesh);
            for (const MeshTopology::Edge& edge : p.mesh->GetEdges())
                DrawLine(visualizer, placed[edge.vertex0], placed[edge.vertex1]);
            visualizer.SetColor(settings.particleColorVelocity);
            if (shows(VisualizerMode_ShowMeshVertexVelocity)) {
                // Velocities are directions in the mesh frame, so they are rotated but not
                // shifted. The loop needs one velocity for each vertex.
                const std::vector<Zelk_Vector3>& velocities = p.mesh->GetVertexVelocities();
                for (size_t k = 0; k < placed.size(); ++k)
                    DrawLine(visualizer, placed[k],
                             Plus(placed[k], Times(Rotate(p.rotation, velocities[k]), settings.velocityScale)));
            }
        }
    }
    if (!shows(VisualizerMode_ShowColliderConstraints))
        return;
    visualizer.SetColor(settings.constraintColorCollider);
    for (uint32_t i = 0; i < constraints.size(); ++i) {
        const Constraint& c = constraints[i];
        if (!constraintIds.Contains(i) || c.type != ConstraintType_ColliderCapsule)
            continue;
        Zelk_Vector3 a, b;
        // The ends are global ids, so the manager looks them up instead of this solver's own
        // vector.
        manager.GetParticlePosition(a, c.particleIds[0]);
        manager.GetParticlePosition(b, c.particleIds[1]);
        const Zelk_Vector3 axis = Minus(b, a);
        // An axis along y (or none) has no offset from the y cross product; x serves instead.
        Zelk_Vector3 n = CrossOf(axis, {{0.0f, 1.0f, 0.0f}});
        // The test is on the squared length, so 1e-12 means a length of 1e-6. For the axis (0, 2,
        // 0) the y product is zero and the x product is (0, 0, -2); with radius 0.5, n becomes (0,
        // 0, -0.5).
        if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] < 1e-12f)
            n = CrossOf(axis, {{1.0f, 0.0f, 0.0f}});
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // If the ends coincide both products vanish; the fixed offset along x avoids dividing by
        // zero, and the outline folds into a line one diameter long.
        n = length < 1e-6f ? Zelk_Vector3{{c.radius, 0.0f, 0.0f}} : Times(n, c.radius / length);
        // The corners go round the rectangle, along one side and back along the other; swapping
        // the last two would make the closed outline cross itself.
        const Zelk_Vector3 outline[4] = {Plus(a, n), Plus(b, n), Minus(b, n), Minus(a, n)};
        visualizer.DrawPolyline(outline, 4, true);
    }
}

}  // namespace Tavrin::Zelk

/*
 * Stands in for a real engine: it stores what it is given and logs the phases it is asked to run,
 * but integrates and solves nothing. An object's local id is its slot index, so the slots, free
 * ids, live id sets and, for particles, old positions have to change together. Descriptions pass
 * through the same flag tables on the way in and out, so the caller's flags decide both what is
 * stored and what is read back. UseTestEngines has to come before GetTestEngine, whose cast relies
 * on the engines its maker builds.
 */
#include "solver/tests/testengine.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "nativetools/log.h"
#include "solver/CollisionDetection.h"

namespace Tavrin::Zelk::Testing {

namespace {

struct Field {
    uint32_t flag;
    size_t offset;
    size_t size;
};

// Offset and size come from the compiler, so a row follows changes in the record's layout, and one
// flag moves the whole member.
#define ZELK_FIELD(Record, flag, member) Field{flag, offsetof(Record, member), sizeof(Record::member)}

// A field without a row here is not copied whatever the flags say, so a new field needs one before
// descriptions can carry it.
const Field kParticleFields[] = {
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_Id, id),
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_Position, x),
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_Velocity, v),
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_Mass, mass),
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_Type, type),
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_CollisionGroup, collisionGroup),
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_Radius, radius),
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_FrictionCoefficient, frictionCoefficient),
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_RestitutionCoefficient, restitutionCoefficient),
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_PolygonMesh, polygonMesh),
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_Rotation, rotation),
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_AngularVelocity, angularVelocity),
    ZELK_FIELD(Zelk_ParticleDescription, ParticleInformation_InertiaMoment, inertiaMoment),
};

const Field kConstraintFields[] = {
    ZELK_FIELD(Zelk_ConstraintDescription, ConstraintInformation_Id, id),
    ZELK_FIELD(Zelk_ConstraintDescription, ConstraintInformation_Type, type),
    ZELK_FIELD(Zelk_ConstraintDescription, ConstraintInformation_ParticleIds, particleIds),
    ZELK_FIELD(Zelk_ConstraintDescription, ConstraintInformation_Stiffness, stiffness),
    ZELK_FIELD(Zelk_ConstraintDescription, ConstraintInformation_Radius, radius),
    ZELK_FIELD(Zelk_ConstraintDescription, ConstraintInformation_CollisionGroup, collisionGroup),
    ZELK_FIELD(Zelk_ConstraintDescription, ConstraintInformation_FrictionCoefficient, frictionCoefficient),
    ZELK_FIELD(Zelk_ConstraintDescription, ConstraintInformation_RestitutionCoefficient, restitutionCoefficient),
};

#undef ZELK_FIELD

// Each row is tested on its own: flags naming mass and radius copy those two members and leave the
// rest of the target as it was. Bits without a row are ignored. The byte copy requires trivially
// copyable fields.
template <class Record, size_t N>
void CopyTable(Record& to, const Record& from, uint32_t flags, const Field (&table)[N])
{
    for (const Field& field : table)
        if (flags & field.flag)
            std::memcpy(reinterpret_cast<char*>(&to) + field.offset,
                        reinterpret_cast<const char*>(&from) + field.offset, field.size);
}

int32_t TypeOf(const Zelk_ParticleDescription& d) { return static_cast<int32_t>(d.type); }

// With four slots and ids 1 and 3 freed, the next three calls return 1, 3 and then 4. Free ids
// must index existing slots, and the slot returned is empty until the caller fills it.
template <class Slot>
uint32_t TakeSlot(std::vector<Slot>& slots, std::set<uint32_t>& freeIds)
{
    if (!freeIds.empty()) {
        const uint32_t id = *freeIds.begin();
        freeIds.erase(freeIds.begin());
        return id;
    }
    slots.emplace_back();
    return static_cast<uint32_t>(slots.size() - 1);
}

}  // namespace

void CopyFields(Zelk_ParticleDescription& to, const Zelk_ParticleDescription& from, uint32_t flags)
{
    CopyTable(to, from, flags, kParticleFields);
}

void CopyFields(Zelk_ConstraintDescription& to, const Zelk_ConstraintDescription& from, uint32_t flags)
{
    CopyTable(to, from, flags, kConstraintFields);
}

// Both pointers may be null: without a log nothing is recorded, and without a manager the entries
// lack the pass counts. The id sets are inherited, so they are assigned in the body instead of the
// initializer list.
TestEngine::TestEngine(uint32_t engineId, std::shared_ptr<PhaseLog> phases, SolverManager* manager)
    : engineId(engineId), phases(std::move(phases)), manager(manager)
{
    particleIds = LocalIdSet(engineId);
    constraintIds = LocalIdSet(engineId);
}

// Engine 1 running StepPositions with 0.01 after two detection passes and one contact pass logs "1
// StepPositions 0.010000 d2 c1". The counters are read at the moment of the call, which lets a
// test check how passes and phases interleave.
void TestEngine::Record(const std::string& phase)
{
    if (!phases)
        return;
    std::string entry = std::to_string(engineId) + " " + phase;
    if (manager) {
        const CollisionDetection& detection = manager->GetCollisionDetection();
        entry += " d" + std::to_string(detection.detectPassCount) + " c" + std::to_string(detection.contactPassCount);
    }
    phases->push_back(entry);
}

void TestEngine::Clear()
{
    Record("Clear");
    particles.clear();
    oldPositions.clear();
    constraints.clear();
    // Free ids must go with the slots, or TakeSlot would return an index past the end of the
    // emptied vector. Numbering restarts at 0, while parameters, parameterCalls and resetCount
    // keep their values.
    freeParticles.clear();
    freeConstraints.clear();
    particleIds = LocalIdSet(engineId);
    constraintIds = LocalIdSet(engineId);
}

void TestEngine::Step(float) { Record("Step"); }
void TestEngine::StepPositions(float dt) { Record("StepPositions " + std::to_string(dt)); }
void TestEngine::PrepareVelocitySolve(float dt) { Record("PrepareVelocitySolve " + std::to_string(dt)); }
void TestEngine::SolveVelocities() { Record("SolveVelocities"); }

// A mass of 4 gives 0.25; zero or a negative mass gives 0, which also avoids dividing by zero.
float TestEngine::GetParticleInverseMass(uint32_t particle)
{
    const float mass = Particle(particle).mass;
    return mass > 0.0f ? 1.0f / mass : 0.0f;
}

bool TestEngine::GetDescription(uint32_t constraint, Zelk_ConstraintDescription& out, uint32_t flags)
{
    if (!IsValidConstraintId(constraint)) {
        TAVRIN_LOG_WARNING("Test engine: no constraint {}", constraint);
        return false;
    }
    // The global id is composed on a copy, so the slot itself is not changed by reading it.
    Zelk_ConstraintDescription stored = *constraints[constraint];
    stored.id = ComposeGlobalId(engineId, constraint);
    CopyFields(out, stored, flags);
    return true;
}

bool TestEngine::GetDescription(uint32_t particle, Zelk_ParticleDescription& out, uint32_t flags)
{
    if (!IsValidParticleId(particle)) {
        TAVRIN_LOG_WARNING("Test engine: no particle {}", particle);
        return false;
    }
    Zelk_ParticleDescription stored = Particle(particle);
    stored.id = ComposeGlobalId(engineId, particle);
    // Only oriented particles have a rotation to report.
    const int32_t type = TypeOf(stored);
    // The stored type decides, even when the caller did not ask for the type. Clearing the bit
    // leaves the rotation in out untouched, not zeroed.
    if (type != ParticleType_PBD_Elaston && type != ParticleType_PBD_ElastonEllipsoid)
        flags &= ~uint32_t(ParticleInformation_Rotation);
    CopyFields(out, stored, flags);
    return true;
}

bool TestEngine::SetDescription(uint32_t constraint, const Zelk_ConstraintDescription& description, uint32_t flags)
{
    if (!IsValidConstraintId(constraint))
        return false;
    // The id bit is masked out because the slot index is the identity; an id in the description
    // cannot rename the object.
    CopyFields(*constraints[constraint], description, flags & ~uint32_t(ConstraintInformation_Id));
    return true;
}

bool TestEngine::SetDescription(uint32_t particle, const Zelk_ParticleDescription& description, uint32_t flags,
                                bool resetPreviousState)
{
    if (!IsValidParticleId(particle))
        return false;
    CopyFields(Particle(particle), description, flags & ~uint32_t(ParticleInformation_Id));
    if (resetPreviousState) {
        // Follows the copy, so the old position becomes the new one if the position was flagged,
        // and the current one otherwise.
        oldPositions[particle] = Particle(particle).x;
        ++resetCount;
    }
    return true;
}

void TestEngine::SetParameters(const Zelk_SolverParams& newParameters)
{
    parameters = newParameters;
    ++parameterCalls;
}

void TestEngine::Visualize(IVisualizer& visualizer, const Zelk_VisualizerSettings& settings, SolverManager&)
{
    Record("Visualize");
    visualizer.SetColor(settings.particleColor);
}

uint32_t TestEngine::Create(const Zelk_ConstraintDescription& description, uint32_t flags)
{
    // Checked before TakeSlot, so a refusal uses up no slot. Without the flag the value is ignored
    // and the stored stiffness stays zero.
    if ((flags & ConstraintInformation_Stiffness) && description.stiffness[0] < 0.0f)
        throw std::runtime_error("Test engine refuses a negative stiffness.");
    Zelk_ConstraintDescription stored{};
    CopyFields(stored, description, flags);
    const uint32_t id = TakeSlot(constraints, freeConstraints);
    constraints[id] = stored;
    constraintIds.Insert(id);
    return id;
}

uint32_t TestEngine::Create(const Zelk_ParticleDescription& description, uint32_t flags)
{
    if ((flags & ParticleInformation_Mass) && description.mass < 0.0f)
        throw std::runtime_error("Test engine refuses a negative mass.");
    Zelk_ParticleDescription stored{};
    CopyFields(stored, description, flags);
    const uint32_t id = TakeSlot(particles, freeParticles);
    // Keeps oldPositions as long as particles when a slot was appended. For a reused id the size
    // is unchanged, and the assignment below replaces the removed particle's old position.
    oldPositions.resize(particles.size());
    particles[id] = stored;
    oldPositions[id] = stored.x;
    particleIds.Insert(id);
    return id;
}

// Expects a live id, as nothing is checked here. The slot is emptied but stays in the vector, so
// other particles keep their ids.
void TestEngine::RemoveParticle(uint32_t particle)
{
    particles[particle].reset();
    freeParticles.insert(particle);
    particleIds.Erase(particle);
}

void TestEngine::RemoveConstraint(uint32_t constraint)
{
    constraints[constraint].reset();
    freeConstraints.insert(constraint);
    constraintIds.Erase(constraint);
}

LocalIdSet TestEngine::GetConstrainedParticles()
{
    LocalIdSet used(engineId);
    for (const auto& constraint : constraints) {
        if (!constraint)
            continue;
        const uint32_t count = ConstraintParticleIdCount(static_cast<int32_t>(constraint->type), true);
        for (uint32_t k = 0; k < count; ++k) {
            const Zelk_GlobalId id = constraint->particleIds[k];
            // Constraints may name particles of another engine. Those are skipped, since local id
            // 3 there is a different particle from local id 3 here.
            if (EngineIdOf(id) == engineId)
                used.Insert(LocalIdOf(id));
        }
    }
    return used;
}

std::shared_ptr<PhaseLog> UseTestEngines(SolverManager& manager)
{
    auto phases = std::make_shared<PhaseLog>();
    // The log is captured by value, so engines and test share its ownership; the manager is
    // captured by reference and must outlive the maker's use.
    manager.GetFactory().SetEngineMaker([phases, &manager](uint32_t engineId) {
        return std::make_shared<TestEngine>(engineId, phases, &manager);
    });
    return phases;
}

TestEngine& GetTestEngine(SolverManager& manager, uint32_t engineId)
{
    return static_cast<TestEngine&>(*manager.GetFactory().GetSolver(engineId));
}

}  // namespace Tavrin::Zelk::Testing

/*
 * Runs the whole solver behind the client interface: it creates, groups, changes and removes
 * particles and constraints, and advances them in time. Client handles are addresses of
 * GlobalIdSet objects, looked up in one registry per kind; two further sets hold all particles and
 * all constraints. Calls on a set go to the engines that own its members, with templates sharing
 * the code between both kinds. Stepping runs the engines and collision detection in turn, and
 * detection is told when objects are created, removed or given another collision group.
 */
#include "solver/SolverManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "nativetools/profiler.h"
#include "nativetools/stringtools.h"
#include "solver/CollisionDetection.h"
#include "solver/OpenCLAdapter.h"

namespace Tavrin::Zelk {

// Conversion happens outside the lock. The callback runs under it, so once SetCallback returns to
// another thread, the previous callback is no longer running through this writer. The text lives
// only during the call; a client that keeps it must copy it.
void ClientWriter::Write(const Log::Record& record)
{
    const std::string text = ToNarrowString(record.message);
    std::lock_guard lock(mutex);
    if (callback)
        callback(record.level, text.c_str());
}

void ClientWriter::SetCallback(Zelk_LogCallback newCallback)
{
    std::lock_guard lock(mutex);
    callback = newCallback;
}

ClientWriter& GetClientWriter()
{
    static ClientWriter writer;
    return writer;
}

Log::Logger& GetLibraryLogger()
{
    // Never destroyed: records logged while the process exits still find it.
    static Log::Logger* logger = [] {
        auto* created = new Log::Logger(Log::Info);
        created->writers.push_back(std::shared_ptr<Log::IWriter>(&GetClientWriter(), NullDeleter{}));
        return created;
    }();
    return *logger;
}

const Zelk_VisualizerSettings& GetDefaultVisualizerSettings()
{
    // Filled by position, so the values must follow the field order of Zelk_VisualizerSettings.
    // Visualize falls back to this block when it gets null settings.
    static const Zelk_VisualizerSettings settings{
        {{0, 1, 1}}, {{1, 0, 0}}, {{0, 0, 1}}, {{1, 1, 0}}, {{1, 0.5f, 0.5f}}, {{0, 0.5f, 0}}, {{0.5f, 0, 0}},
        0.1f,        0.1f,        1.0f,        0.5f,        VisualizerMode_Default};
    return settings;
}

const Zelk_SolverParams& GetDefaultSolverParams()
{
    // By position as well. This block is the starting state and what SetParameters(nullptr)
    // returns to; the manager overwrites hasOpenCL after each copy.
    static const Zelk_SolverParams parameters{5, 5, 5, 600.0f, 1e-6f, 0.1f, 100.0f, 1.0f, false, 0.0f, 0.0f};
    return parameters;
}

namespace {

constexpr const char* kUnknownSet = "Attempted operation on non-existing particle/constraint set";

// Far beyond any useful count of passes per step.
constexpr int32_t kMaxIterationCount = 100000;

// Mass 0 pins a particle; a negative or non-finite one would turn every correction around or into NaN.
bool IsUsableMass(float mass) { return std::isfinite(mass) && mass >= 0.0f; }

bool IsFinite(const Zelk_Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The first field the flags hand over that holds no usable number, or null: one non-finite
// particle or stiffness makes every point it touches non-finite within a few steps.
const char* UnusableField(const Zelk_ParticleDescription& d, uint32_t flags)
{
    if ((flags & ParticleInformation_Position) && !IsFinite(d.x))
        return "position";
    if ((flags & ParticleInformation_Velocity) && !IsFinite(d.v))
        return "velocity";
    return nullptr;
}

const char* UnusableField(const Zelk_ConstraintDescription& d, uint32_t flags)
{
    return (flags & ConstraintInformation_Stiffness) && !IsFinite(d.stiffness) ? "stiffness" : nullptr;
}

// Read as an integer: a client may have written any value.
template <class Description>
int32_t TypeOf(const Description& description)
{
    // Copying the bytes avoids reading an enum that holds a value outside its range, so any number
    // reaches the checks that follow.
    int32_t type;
    std::memcpy(&type, &description.type, sizeof type);
    return type;
}

}  // namespace

// Says how many leading entries of particleIds a constraint uses, for example 4 for type 8, 3 for
// type 3 and 2 for a type not listed. The creation check and the search for constrained particles
// both go by it, so a new type with more than two particles has to be entered here, or its further
// particles would be neither checked nor protected from removal.
uint32_t ConstraintParticleIdCount(int32_t type, bool typeKnown)
{
    if (!typeKnown)
        return 2;
    switch (type) {
    case 4: case 8: case 15: case 16:
        return 4;
    case 1: case 3: case 6: case 7: case 10: case 12:
        return 3;
    default:
        return 2;
    }
}

namespace {

// Maps a description type to its flags, its client handle and the matching engine calls, so that
// the Generic templates of the manager are written once. The primary template has no body, so
// using another description type fails to compile.
template <class Description>
struct Kind;

template <>
struct Kind<Zelk_ParticleDescription> {
    static constexpr bool isParticle = true;
    static constexpr uint32_t typeFlag = ParticleInformation_Type;
    static constexpr uint32_t collisionGroupFlag = ParticleInformation_CollisionGroup;
    using Handle = Zelk_ParticleSet;
    static LocalIdSet Create(ISolverEngine& engine, const Zelk_ParticleDescription* descriptions,
                             const std::vector<uint32_t>& indices, uint32_t flags, Zelk_GlobalId* outIds)
    {
        return engine.CreateParticles(descriptions, indices, flags, outIds);
    }
    static void Remove(ISolverEngine& engine, const LocalIdSet& set) { engine.RemoveParticles(set); }
    static void Read(ISolverEngine& engine, const LocalIdSet& set, Zelk_ParticleDescription* out, uint32_t flags)
    {
        engine.GetParticleInformation(set, out, flags);
    }
    static void Update(ISolverEngine& engine, const LocalIdSet& set, const ParticleUpdater& updater, uint32_t flags)
    {
        engine.UpdateParticles(set, updater, flags);
    }
    static LocalIdSet Select(ISolverEngine& engine, const LocalIdSet& set, const ParticlePredicate& predicate,
                             uint32_t flags)
    {
        return engine.SelectParticles(set, predicate, flags);
    }
    static void AddObject(CollisionDetection& detection, Zelk_GlobalId id, int32_t type)
    {
        detection.AddParticleObject(id, type);
    }
};

template <>
struct Kind<Zelk_ConstraintDescription> {
    static constexpr bool isParticle = false;
    static constexpr uint32_t typeFlag = ConstraintInformation_Type;
    static constexpr uint32_t collisionGroupFlag = ConstraintInformation_CollisionGroup;
    using Handle = Zelk_ConstraintSet;
    static LocalIdSet Create(ISolverEngine& engine, const Zelk_ConstraintDescription* descriptions,
                             const std::vector<uint32_t>& indices, uint32_t flags, Zelk_GlobalId* outIds)
    {
        return engine.CreateConstraints(descriptions, indices, flags, outIds);
    }
    static void Remove(ISolverEngine& engine, const LocalIdSet& set) { engine.RemoveConstraints(set); }
    static void Read(ISolverEngine& engine, const LocalIdSet& set, Zelk_ConstraintDescription* out, uint32_t flags)
    {
        engine.GetConstraintInformation(set, out, flags);
    }
    static void Update(ISolverEngine& engine, const LocalIdSet& set, const ConstraintUpdater& updater,
                       uint32_t flags)
    {
        engine.UpdateConstraints(set, updater, flags);
    }
    static LocalIdSet Select(ISolverEngine& engine, const LocalIdSet& set, const ConstraintPredicate& predicate,
                             uint32_t flags)
    {
        return engine.SelectConstraints(set, predicate, flags);
    }
    static void AddObject(CollisionDetection& detection, Zelk_GlobalId id, int32_t type)
    {
        detection.AddConstraintObject(id, type);
    }
};

// To this code the client's set types are only names for an address. A handle is converted here
// and compared in Lookup, never read as the type it claims to be.
template <class Handle>
Handle* HandleOf(GlobalIdSet* set)
{
    return reinterpret_cast<Handle*>(set);
}

}  // namespace

SolverManager::SolverManager()
    : openCL(&GetOpenCLAdapter()),
      collisionDetection(std::make_unique<CollisionDetection>(*this)),
      parameters(std::make_shared<Zelk_SolverParams>(GetDefaultSolverParams()))
{
    parameters->hasOpenCL = openCL->isInitialized;
    factory.SetParameters(parameters);
    // Checked without creating engines: an id of an engine that does not exist names nothing.
    factory.SetParticleIdCheck([this](Zelk_GlobalId id) {
        const auto& engines = factory.Engines();
        const uint32_t engineId = EngineIdOf(id);
        return engineId < engines.size() && engines[engineId] && engines[engineId]->IsValidParticleId(LocalIdOf(id));
    });
    // Comes last, when the parameters and the factory are ready; the object itself was made with a
    // reference to a manager still under construction.
    collisionDetection->Initialize();
}

SolverManager::~SolverManager() = default;

// Null restores the defaults. The block is overwritten in place, since the factory shares it.
void SolverManager::SetParameters(const Zelk_SolverParams* params)
{
    // A count in the billions would hold every step for hours: refused whole, the old block stays.
    if (params) {
        const std::pair<const char*, int32_t> counts[] = {{"positionIterCount", params->positionIterCount},
                                                          {"velocityIterCount", params->velocityIterCount},
                                                          {"contactIterCount", params->contactIterCount}};
        for (const auto& [name, count] : counts)
            if (count > kMaxIterationCount) {
                TAVRIN_LOG_WARNING("Refused solver parameters: {} {} is above {}", name, count, kMaxIterationCount);
                return;
            }
    }
    *parameters = params ? *params : GetDefaultSolverParams();
    // The client's value for this field is replaced: it reports the state of the adapter and is
    // not a setting.
    parameters->hasOpenCL = openCL->isInitialized;
    factory.SetParameters(parameters);
}

// Without the type flag the record's type is not looked at and engine 0 takes the object. An
// unlisted type throws, which GenericCreate relies on to refuse a call before creating anything.
uint32_t SolverManager::GetSolverIdByDescription(const Zelk_ParticleDescription& description, uint32_t flags)
{
    if (!(flags & ParticleInformation_Type))
        return 0;
    switch (TypeOf(description)) {
    case ParticleType_PBD_Particle: case ParticleType_PBD_Elaston: case ParticleType_PBD_ElastonEllipsoid:
        return 0;
    case ParticleType_CollisionSphere: case ParticleType_CollisionMesh: case ParticleType_CollisionPlane:
        return 1;
    default:
        TAVRIN_LOG_ERROR("Requested solver engine for unknown particle type");
        throw std::runtime_error("Requested solver engine for unknown particle type.");
    }
}

uint32_t SolverManager::GetSolverIdByDescription(const Zelk_ConstraintDescription& description, uint32_t flags)
{
    if (!(flags & ConstraintInformation_Type))
        return 0;
    const int32_t type = TypeOf(description);
    // The last accepted type bounds the range, so a type numbered above it must move this limit.
    // Only the capsule goes to engine 1, the rest to engine 0.
    if (type < 0 || type > ConstraintType_PBD_ElastonStretchShear2) {
        TAVRIN_LOG_ERROR("Requested solver engine for unknown constraint type");
        throw std::runtime_error("Requested solver engine for unknown constraint type.");
    }
    return type == ConstraintType_ColliderCapsule ? 1 : 0;
}

// The key is the set's own address, which stays the same when the owning pointer moves into the
// map. It is read first, because the move leaves the parameter empty.
GlobalIdSet* SolverManager::Register(Registry& registry, std::unique_ptr<GlobalIdSet> set)
{
    GlobalIdSet* raw = set.get();
    registry.emplace(raw, std::move(set));
    return raw;
}

// Finds the set by comparing addresses, without reading through the handle, so a pointer that is
// not registered gives null. The set of all objects is not in the registry and is therefore tested
// first.
GlobalIdSet* SolverManager::Lookup(const void* handle, Registry& registry, GlobalIdSet& all) const
{
    if (handle == &all)
        return &all;
    const auto found = registry.find(static_cast<const GlobalIdSet*>(handle));
    return found != registry.end() ? found->second.get() : nullptr;
}

// Checks the whole call first, creates engine by engine second, and enters the objects in the
// manager's sets and in collision detection last. A refusal in the first phase therefore creates
// no object, and a failure in the second is rolled back. A count of 0 yields a registered empty
// set.
template <class Description>
GlobalIdSet* SolverManager::GenericCreate(const Description* descriptions, uint32_t count, uint32_t flags,
                                          Zelk_GlobalId* outIds)
{
    using K = Kind<Description>;
    std::vector<Zelk_GlobalId> temporary;
    // Collision detection needs the global ids below even when the caller does not want them.
    if (!outIds) {
        temporary.resize(count);
        outIds = temporary.data();
    }
    const bool typeKnown = (flags & K::typeFlag) != 0;
    if constexpr (K::isParticle) {
        // Only fields named in the flags are judged; a mass the caller did not hand over may hold
        // anything.
        if (flags & ParticleInformation_Mass)
            for (uint32_t i = 0; i < count; ++i)
                if (!IsUsableMass(descriptions[i].mass)) {
                    TAVRIN_LOG_ERROR("Requested creation of particle with negative or non-finite mass {}",
                                     descriptions[i].mass);
                    throw std::runtime_error("Requested creation of particle with negative or non-finite mass.");
                }
    }
    for (uint32_t i = 0; i < count; ++i)
        if (const char* field = UnusableField(descriptions[i], flags)) {
            const std::string what = std::string(K::isParticle ? "particle" : "constraint") + " with non-finite " + field;
            TAVRIN_LOG_ERROR("Requested creation of {}", what);
            throw std::runtime_error("Requested creation of " + what + ".");
        }
    if constexpr (!K::isParticle) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t used = ConstraintParticleIdCount(TypeOf(descriptions[i]), typeKnown);
            // Entries past the used count are ignored, so they need not be valid. GetSolver
            // creates a missing engine, and it throws for engine ids above 1 before the validity
            // check runs.
            for (uint32_t k = 0; k < used; ++k) {
                const Zelk_GlobalId id = descriptions[i].particleIds[k];
                if (!factory.GetSolver(EngineIdOf(id))->IsValidParticleId(LocalIdOf(id))) {
                    TAVRIN_LOG_ERROR("Attempted creation of constraint with invalid particle id");
                    throw std::runtime_error("Attempted creation of constraint with invalid particle id.");
                }
            }
        }
    }
    // Every engine is chosen before anything is created, so an unknown type refuses the whole call.
    std::vector<std::vector<uint32_t>> groups(2);
    // Each group keeps positions in the caller's array, in order. Particles of the types collision
    // sphere, PBD particle and collision sphere give {1} for engine 0 and {0, 2} for engine 1.
    for (uint32_t i = 0; i < count; ++i)
        groups[GetSolverIdByDescription(descriptions[i], flags)].push_back(i);

    auto created = std::make_unique<GlobalIdSet>();
    std::vector<std::pair<ISolverEngine*, LocalIdSet>> made;
    try {
        for (uint32_t engineId = 0; engineId < groups.size(); ++engineId) {
            if (groups[engineId].empty())
                continue;
            ISolverEngine& engine = *factory.GetSolver(engineId);
            // An engine built on SolverEngineBase takes back its own objects when its batch fails;
            // the handler below deals with those of the engines before it.
            LocalIdSet part = K::Create(engine, descriptions, groups[engineId], flags, outIds);
            created->Add(part);
            made.emplace_back(&engine, std::move(part));
        }
    } catch (...) {
        // Objects that no set holds would be simulated but never counted or removable.
        for (auto& [engine, part] : made) {
            try {
                K::Remove(*engine, part);
            } catch (...) {
                // The first failure is the one the caller hears about.
            }
        }
        throw;
    }
    // The set of all objects takes its own copy of the ids, so discarding the returned handle
    // later does not lose them.
    AllOf(K::isParticle).Union(*created);
    GlobalIdSet* set = Register(RegistryOf(K::isParticle), std::move(created));
    for (uint32_t i = 0; i < count; ++i)
        K::AddObject(*collisionDetection, outIds[i], typeKnown ? TypeOf(descriptions[i]) : 0);
    return set;
}

Zelk_ParticleSet* SolverManager::Create(const Zelk_ParticleDescription* descriptions, uint32_t count, uint32_t flags,
                                        Zelk_GlobalId* outIds)
{
    return HandleOf<Zelk_ParticleSet>(GenericCreate(descriptions, count, flags, outIds));
}

Zelk_ConstraintSet* SolverManager::Create(const Zelk_ConstraintDescription* descriptions, uint32_t count,
                                          uint32_t flags, Zelk_GlobalId* outIds)
{
    return HandleOf<Zelk_ConstraintSet>(GenericCreate(descriptions, count, flags, outIds));
}

// Forgets the grouping alone: the objects stay in their engine, in the set of all objects and in
// other sets. The handle of all objects is not registered, so discarding it has no effect, and
// neither has an unknown handle.
void SolverManager::Discard(const void* handle, Registry& registry)
{
    registry.erase(static_cast<const GlobalIdSet*>(handle));
}

void SolverManager::DiscardParticleSet(Zelk_ParticleSet* set) { Discard(set, particleSets); }

void SolverManager::DiscardConstraintSet(Zelk_ConstraintSet* set) { Discard(set, constraintSets); }

std::vector<Zelk_GlobalId> SolverManager::CollectConstrainedParticles() const
{
    // One pass over the constraints, instead of one per particle.
    std::vector<Zelk_GlobalId> used;
    for (const LocalIdSet& part : allConstraints.Parts()) {
        // No null check is needed: a part gets into this set only after its engine has created
        // something, and the factory does not drop engines.
        ISolverEngine& engine = *factory.Engines()[part.GetEngineId()];
        for (uint32_t i = 0; i < part.Count(); ++i) {
            Zelk_ConstraintDescription description{};
            engine.GetDescription(part.At(i), description,
                                  ConstraintInformation_Type | ConstraintInformation_ParticleIds);
            // Entries past the count are left out; a zero there would read as particle 0 of engine
            // 0 and protect it from removal.
            const uint32_t count = ConstraintParticleIdCount(TypeOf(description), true);
            used.insert(used.end(), description.particleIds.begin(), description.particleIds.begin() + count);
        }
    }
    // Sorted and without duplicates, because callers look ids up by binary search.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    return used;
}

// Walks every constraint on each call. To test many particles, collect once and search the result,
// as GenericRemove does.
bool SolverManager::IsParticleConstrained(Zelk_GlobalId particleId)
{
    const std::vector<Zelk_GlobalId> used = CollectConstrainedParticles();
    return std::binary_search(used.begin(), used.end(), particleId);
}

// Deletes the objects themselves, in contrast to Discard. An unknown handle is ignored without a
// message. Removing through the handle of all objects empties every registered set of that kind
// but leaves those sets registered, with a size of 0.
void SolverManager::GenericRemove(const void* handle, Registry& registry, bool isParticleSet)
{
    GlobalIdSet& all = AllOf(isParticleSet);
    GlobalIdSet* set = Lookup(handle, registry, all);
    if (!set)
        return;
    const uint32_t size = set->Size();
    // Tested for the whole set before anything changes, so one constrained particle refuses the
    // call and leaves all members in place.
    if (isParticleSet && size > 0 && allConstraints.Size() > 0) {
        const std::vector<Zelk_GlobalId> used = CollectConstrainedParticles();
        for (uint32_t i = 0; i < size; ++i) {
            if (std::binary_search(used.begin(), used.end(), set->At(i))) {
                TAVRIN_LOG_ERROR("Attempt to delete a constrained particle: delete constraints first");
                throw std::runtime_error("Attempt to delete a constrained particle: delete constraints first.");
            }
        }
    }
    // Collision detection lets go of the objects while the set can still list their ids.
    for (uint32_t i = 0; i < size; ++i)
        collisionDetection->RemoveObjects(set->At(i), isParticleSet);
    // Copied because all.Erase below would otherwise change the list being walked when the handle
    // is the set of all objects.
    const std::vector<LocalIdSet> parts = set->Parts();
    for (const LocalIdSet& part : parts) {
        // Other sets may share members; they lose them here, so none keeps the id of a removed
        // object. The target itself is skipped and dealt with below.
        for (auto& [key, other] : registry)
            if (other.get() != set)
                other->Erase(part);
        ISolverEngine& engine = *factory.Engines()[part.GetEngineId()];
        if (isParticleSet)
            engine.RemoveParticles(part);
        else
            engine.RemoveConstraints(part);
    }
    for (const LocalIdSet& part : parts)
        all.Erase(part);
    // Frees the set and ends the handle, so set must not be used after this. For the set of all
    // objects no entry is found, and its handle stays usable.
    registry.erase(set);
}

void SolverManager::RemoveParticles(Zelk_ParticleSet* set) { GenericRemove(set, particleSets, true); }

void SolverManager::RemoveConstraints(Zelk_ConstraintSet* set) { GenericRemove(set, constraintSets, false); }

// The result is a new set with its own ids: {1, 2} joined with {2, 3} has three members, and the
// source sets stay as they are. Unknown handles are skipped, so the result may be empty but is
// never null.
GlobalIdSet* SolverManager::GenericJoin(const void* const* sets, int32_t count, Registry& registry, GlobalIdSet& all)
{
    auto joined = std::make_unique<GlobalIdSet>();
    for (int32_t i = 0; i < count; ++i) {
        if (const GlobalIdSet* set = Lookup(sets[i], registry, all))
            joined->Union(*set);
        else
            TAVRIN_LOG_VERBOSE("{}", kUnknownSet);
    }
    return Register(registry, std::move(joined));
}

Zelk_ParticleSet* SolverManager::JoinParticleSets(Zelk_ParticleSet* const* sets, int32_t count)
{
    return HandleOf<Zelk_ParticleSet>(
        GenericJoin(reinterpret_cast<const void* const*>(sets), count, particleSets, allParticles));
}

Zelk_ConstraintSet* SolverManager::JoinConstraintSets(Zelk_ConstraintSet* const* sets, int32_t count)
{
    return HandleOf<Zelk_ConstraintSet>(
        GenericJoin(reinterpret_cast<const void* const*>(sets), count, constraintSets, allConstraints));
}

const GlobalIdSet* SolverManager::FindParticleSet(Zelk_ParticleSet* set) const
{
    return Lookup(set, const_cast<Registry&>(particleSets), const_cast<GlobalIdSet&>(allParticles));
}

const GlobalIdSet* SolverManager::FindConstraintSet(Zelk_ConstraintSet* set) const
{
    return Lookup(set, const_cast<Registry&>(constraintSets), const_cast<GlobalIdSet&>(allConstraints));
}

uint32_t SolverManager::GetParticleCount(Zelk_ParticleSet* set) const
{
    const GlobalIdSet* found = FindParticleSet(set);
    return found ? found->Size() : 0;
}

uint32_t SolverManager::GetConstraintCount(Zelk_ConstraintSet* set) const
{
    const GlobalIdSet* found = FindConstraintSet(set);
    return found ? found->Size() : 0;
}

// The set behind this handle is a member of the manager and follows every creation and removal,
// unlike the registered sets, which can only lose members after they are made.
Zelk_ParticleSet* SolverManager::GetAllParticles() { return HandleOf<Zelk_ParticleSet>(&allParticles); }

Zelk_ConstraintSet* SolverManager::GetAllConstraints() { return HandleOf<Zelk_ConstraintSet>(&allConstraints); }

// Ends every handle except the two for all objects, which now name empty sets. Engines are
// emptied, not destroyed, so they keep their place in the factory.
void SolverManager::Clear()
{
    particleSets.clear();
    constraintSets.clear();
    allParticles.Clear();
    allConstraints.Clear();
    collisionDetection->Clear();
    factory.ForEachEngine([](ISolverEngine& engine) { engine.Clear(); });
}

// Moves all engines forward first, then searches for collisions at the new positions, then solves
// velocities. The test on dt is written as !(dt > 0) because NaN fails that comparison and is
// refused the same way.
void SolverManager::Step(Zelk_Real dt)
{
    // Velocities are derived as change / dt: a zero, negative or non-finite step would poison them all.
    if (!(dt > 0.0f) || !std::isfinite(dt)) {
        TAVRIN_LOG_WARNING("Solver step ignored: the time step {} is not a positive finite number", dt);
        return;
    }
    // Clients read a step and the search's share of it from their profiler; every solver reports
    // under the same two names.
    Profile::Profiler* profiler = Profile::GetProfilerInstance();
    const bool profiled = profiler && profiler->IsEnabled();
    const Profile::ScopedSection stepSection(profiler,
                                             profiled ? profiler->FindOrRegisterLocation("SolverManager::Step", false) : -1);
    factory.ForEachEngine([&](ISolverEngine& engine) { engine.StepPositions(dt); });
    {
        const Profile::ScopedSection section(
            profiler, profiled ? profiler->FindOrRegisterLocation("CollisionDetection::DetectCollisions", false) : -1);
        collisionDetection->DetectCollisions();
    }
    factory.ForEachEngine([&](ISolverEngine& engine) { engine.PrepareVelocitySolve(dt); });
    // Engine velocities and contacts are solved in turn, because each pass can undo part of what
    // the other corrected. A count of 0 or less skips both.
    for (int32_t i = 0; i < parameters->contactIterCount; ++i) {
        factory.ForEachEngine([](ISolverEngine& engine) { engine.SolveVelocities(); });
        collisionDetection->SolveContacts();
    }
}

void SolverManager::Visualize(Zelk_Visualizer* visualizer, const Zelk_VisualizerSettings* settings)
{
    if (!visualizer)
        return;
    IVisualizer& target = static_cast<IVisualizer&>(*visualizer);
    const Zelk_VisualizerSettings& used = settings ? *settings : GetDefaultVisualizerSettings();
    factory.ForEachEngine([&](ISolverEngine& engine) { engine.Visualize(target, used, *this); });
    collisionDetection->Visualize(target, used);
}

// Candidate pairs depend on which groups may collide, so they are marked out of date. The order of
// a and b does not matter, and adding a pair twice stores it once.
void SolverManager::AddCollidingGroupPair(Zelk_CollisionGroup a, Zelk_CollisionGroup b)
{
    collisionDetection->candidatePairsValid = false;
    collisionDetection->collidingGroupPairs.Insert(a, b);
}

void SolverManager::RemoveCollidingGroupPair(Zelk_CollisionGroup a, Zelk_CollisionGroup b)
{
    collisionDetection->candidatePairsValid = false;
    collisionDetection->collidingGroupPairs.Erase(a, b);
}

// out must hold as many records as the set has members. Records come part by part and by ascending
// id within a part, the same order as GlobalIdSet::At: a first part of three members and a second
// of two fill out[0] to out[2] and out[3] to out[4].
template <class Description>
void SolverManager::GenericGetInformation(const void* handle, Description* out, uint32_t flags)
{
    using K = Kind<Description>;
    const GlobalIdSet* set = Lookup(handle, RegistryOf(K::isParticle), AllOf(K::isParticle));
    if (!set) {
        TAVRIN_LOG_VERBOSE("{}", kUnknownSet);
        return;
    }
    const std::vector<LocalIdSet> parts = set->Parts();
    for (const LocalIdSet& part : parts) {
        K::Read(*factory.Engines()[part.GetEngineId()], part, out, flags);
        out += part.Count();
    }
}

void SolverManager::GetParticleInformation(Zelk_ParticleSet* set, Zelk_ParticleDescription* out, uint32_t flags)
{
    GenericGetInformation(set, out, flags);
}

void SolverManager::GetConstraintInformation(Zelk_ConstraintSet* set, Zelk_ConstraintDescription* out,
                                             uint32_t flags)
{
    GenericGetInformation(set, out, flags);
}

template <class Description, class Updater>
void SolverManager::GenericUpdate(const void* handle, const Updater& updater, uint32_t flags)
{
    using K = Kind<Description>;
    // A new collision group changes which pairs can meet, so the stored candidates are marked out
    // of date whenever the flags allow a group to be written.
    if (flags & K::collisionGroupFlag)
        collisionDetection->candidatePairsValid = false;
    const GlobalIdSet* set = Lookup(handle, RegistryOf(K::isParticle), AllOf(K::isParticle));
    if (!set) {
        TAVRIN_LOG_VERBOSE("{}", kUnknownSet);
        return;
    }
    // A copy, so the walk does not depend on the set while the client's updater runs.
    const std::vector<LocalIdSet> parts = set->Parts();
    for (const LocalIdSet& part : parts)
        K::Update(*factory.Engines()[part.GetEngineId()], part, updater, flags);
}

void SolverManager::UpdateParticles(Zelk_ParticleSet* set, const ParticleUpdater& updater, uint32_t flags)
{
    // A particle handed an unusable mass, position or velocity keeps its own; the rest of its
    // update stands.
    GenericUpdate<Zelk_ParticleDescription>(
        set,
        [&updater, flags](Zelk_ParticleDescription& description) {
            // The whole record is kept, since any of three fields may have to be put back.
            // UpdateBatch fills the record before it calls the updater, so the kept values are the
            // current ones.
            const Zelk_ParticleDescription kept = description;
            updater(description);
            if ((flags & ParticleInformation_Mass) && !IsUsableMass(description.mass)) {
                TAVRIN_LOG_WARNING("Refused negative or non-finite mass {} of particle {}", description.mass,
                                   description.id);
                description.mass = kept.mass;
            }
            if ((flags & ParticleInformation_Position) && !IsFinite(description.x)) {
                TAVRIN_LOG_WARNING("Refused non-finite position of particle {}", description.id);
                description.x = kept.x;
            }
            if ((flags & ParticleInformation_Velocity) && !IsFinite(description.v)) {
                TAVRIN_LOG_WARNING("Refused non-finite velocity of particle {}", description.id);
                description.v = kept.v;
            }
        },
        flags);
}

void SolverManager::UpdateConstraints(Zelk_ConstraintSet* set, const ConstraintUpdater& updater, uint32_t flags)
{
    GenericUpdate<Zelk_ConstraintDescription>(
        set,
        [&updater, flags](Zelk_ConstraintDescription& description) {
            const Zelk_Vector3 kept = description.stiffness;
            updater(description);
            if ((flags & ConstraintInformation_Stiffness) && !IsFinite(description.stiffness)) {
                TAVRIN_LOG_WARNING("Refused non-finite stiffness of constraint {}", description.id);
                description.stiffness = kept;
            }
        },
        flags);
}

// Returns a registered set in every case: an unknown handle or a predicate that accepts nothing
// gives an empty one, which the client discards like any other.
template <class Description, class Predicate>
GlobalIdSet* SolverManager::GenericSelect(const void* handle, const Predicate& predicate, uint32_t flags)
{
    using K = Kind<Description>;
    auto selected = std::make_unique<GlobalIdSet>();
    if (const GlobalIdSet* set = Lookup(handle, RegistryOf(K::isParticle), AllOf(K::isParticle))) {
        const std::vector<LocalIdSet> parts = set->Parts();
        for (const LocalIdSet& part : parts)
            selected->Add(K::Select(*factory.Engines()[part.GetEngineId()], part, predicate, flags));
    } else {
        TAVRIN_LOG_VERBOSE("{}", kUnknownSet);
    }
    return Register(RegistryOf(K::isParticle), std::move(selected));
}

Zelk_ParticleSet* SolverManager::SelectParticles(Zelk_ParticleSet* set, const ParticlePredicate& predicate,
                                                 uint32_t flags)
{
    return HandleOf<Zelk_ParticleSet>(GenericSelect<Zelk_ParticleDescription>(set, predicate, flags));
}

Zelk_ConstraintSet* SolverManager::SelectConstraints(Zelk_ConstraintSet* set, const ConstraintPredicate& predicate,
                                                     uint32_t flags)
{
    return HandleOf<Zelk_ConstraintSet>(GenericSelect<Zelk_ConstraintDescription>(set, predicate, flags));
}

// No exception leaves this call: failures are logged and answered with null. The returned object
// is allocated here and not recorded by the manager, so its holder has to free it.
Zelk_OpenCLKernel* SolverManager::CreateKernel(const char* source, const char* kernelName, bool useBuiltInHeaders)
{
    try {
        if (!source)
            throw std::invalid_argument("the kernel source is null");
        // A null name is how clients ask for the first kernel of the source.
        std::shared_ptr<OpenCLKernel> kernel =
            openCL->CreateKernel(source, kernelName ? kernelName : "", useBuiltInHeaders);
        return new Zelk_OpenCLKernel{std::move(kernel)};
    } catch (const std::exception& error) {
        TAVRIN_LOG_ERROR("Error during OpenCL kernel creation: {}", error.what());
    } catch (...) {
        TAVRIN_LOG_ERROR("Error during OpenCL kernel creation");
    }
    return nullptr;
}

namespace {

// Divides before multiplying, so the product cannot overflow. With records of 400 bytes the limit
// is 10737418; one more throws instead of wrapping to a small size.
uint32_t BufferBytes(size_t count, size_t recordSize)
{
    if (count > std::numeric_limits<uint32_t>::max() / recordSize)
        throw std::runtime_error("The set is too large for one OpenCL buffer.");
    return static_cast<uint32_t>(count * recordSize);
}

}  // namespace

// Reads the set into one array, lets the kernel change it as buffer 0 and writes each record back.
// Unlike the update in UpdateBatch, records are read with the caller's flags, so a kernel must not
// count on fields outside them.
template <class Description>
void SolverManager::GenericUpdateCL(const void* handle, Zelk_OpenCLKernel* kernel, uint32_t flags)
{
    using K = Kind<Description>;
    if (flags & K::collisionGroupFlag)
        collisionDetection->candidatePairsValid = false;
    // A missing kernel throws even for an empty or unknown set, because this test comes first.
    if (!kernel || !kernel->kernel) {
        TAVRIN_LOG_ERROR("Attempted use of null OpenCL kernel with Update");
        throw std::runtime_error("Attempted use of null OpenCL kernel with Update");
    }
    const GlobalIdSet* set = Lookup(handle, RegistryOf(K::isParticle), AllOf(K::isParticle));
    if (!set) {
        TAVRIN_LOG_VERBOSE("{}", kUnknownSet);
        return;
    }
    const uint32_t n = set->Size();
    // The device refuses empty buffers and ranges; an empty set has nothing to run over.
    if (n == 0)
        return;
    // Value-initialised, so a field the engine does not fill holds 0 when the kernel reads it.
    std::vector<Description> records(n);
    for (uint32_t i = 0; i < n; ++i) {
        const Zelk_GlobalId id = set->At(i);
        EngineOf(id).GetDescription(LocalIdOf(id), records[i], flags);
    }
    OpenCLKernel& device = *kernel->kernel;
    // Computed before the first device call, so a set that is too large throws with the device
    // untouched.
    const uint32_t bytes = BufferBytes(n, sizeof(Description));
    device.WriteBuffer(0, bytes, records.data(), false);
    device.BindBufferArgument(0);
    device.Execute(n, 0, 0);
    device.ReadBuffer(0, bytes, records.data());
    // The set is not changed between the two loops, so index j names the same object as when its
    // record was read.
    for (uint32_t j = 0; j < n; ++j) {
        const Zelk_GlobalId id = set->At(j);
        EngineOf(id).SetDescription(LocalIdOf(id), records[j], flags);
    }
}

void SolverManager::UpdateParticlesCL(Zelk_ParticleSet* set, Zelk_OpenCLKernel* kernel, uint32_t flags)
{
    GenericUpdateCL<Zelk_ParticleDescription>(set, kernel, flags);
}

void SolverManager::UpdateConstraintsCL(Zelk_ConstraintSet* set, Zelk_OpenCLKernel* kernel, uint32_t flags)
{
    GenericUpdateCL<Zelk_ConstraintDescription>(set, kernel, flags);
}

// The kernel gets the records as argument 0 and one byte per record as argument 1, and selects
// record i by making byte i non-zero. Only the bytes are read back, so changes the kernel makes to
// the records do not reach the engines.
template <class Description>
GlobalIdSet* SolverManager::GenericSelectCL(const void* handle, Zelk_OpenCLKernel* kernel, uint32_t flags)
{
    using K = Kind<Description>;
    if (!kernel || !kernel->kernel) {
        TAVRIN_LOG_ERROR("Attempted use of null OpenCL kernel with Select");
        throw std::runtime_error("Attempted use of null OpenCL kernel with Select");
    }
    auto selected = std::make_unique<GlobalIdSet>();
    const GlobalIdSet* set = Lookup(handle, RegistryOf(K::isParticle), AllOf(K::isParticle));
    if (!set)
        TAVRIN_LOG_VERBOSE("{}", kUnknownSet);
    const uint32_t n = set ? set->Size() : 0;
    if (n > 0) {
        std::vector<Description> records(n);
        for (uint32_t i = 0; i < n; ++i) {
            const Zelk_GlobalId id = set->At(i);
            EngineOf(id).GetDescription(LocalIdOf(id), records[i], flags);
        }
        // All marks start at 0, so a kernel only has to write the ones it selects.
        std::vector<uint8_t> marks(n, 0);
        OpenCLKernel& device = *kernel->kernel;
        device.WriteBuffer(0, BufferBytes(n, sizeof(Description)), records.data(), false);
        device.BindBufferArgument(0);
        device.WriteBuffer(1, n, marks.data(), false);
        device.BindBufferArgument(1);
        device.Execute(n, 0, 0);
        device.ReadBuffer(1, n, marks.data());
        device.ReleaseBuffer(0);
        device.ReleaseBuffer(1);
        for (uint32_t i = 0; i < n; ++i)
            if (marks[i] != 0)
                selected->Insert(set->At(i));
    }
    return Register(RegistryOf(K::isParticle), std::move(selected));
}

Zelk_ParticleSet* SolverManager::SelectParticlesCL(Zelk_ParticleSet* set, Zelk_OpenCLKernel* kernel, uint32_t flags)
{
    return HandleOf<Zelk_ParticleSet>(GenericSelectCL<Zelk_ParticleDescription>(set, kernel, flags));
}

Zelk_ConstraintSet* SolverManager::SelectConstraintsCL(Zelk_ConstraintSet* set, Zelk_OpenCLKernel* kernel,
                                                       uint32_t flags)
{
    return HandleOf<Zelk_ConstraintSet>(GenericSelectCL<Zelk_ConstraintDescription>(set, kernel, flags));
}

// This and the other one-field calls below split the id: the top two bits pick the engine, the low
// 30 bits name the object in it. The engine interface does not check ids for them, so the id must
// belong to a live particle. For ids that may name nothing, use GetParticleDescription, which can
// answer false.
void SolverManager::GetParticlePosition(Zelk_Vector3& out, Zelk_GlobalId id) const
{
    out = EngineOf(id).GetParticlePosition(LocalIdOf(id));
}

void SolverManager::GetParticleOldPosition(Zelk_Vector3& out, Zelk_GlobalId id) const
{
    out = EngineOf(id).GetParticleOldPosition(LocalIdOf(id));
}

void SolverManager::GetParticleVelocity(Zelk_Vector3& out, Zelk_GlobalId id) const
{
    out = EngineOf(id).GetParticleVelocity(LocalIdOf(id));
}

void SolverManager::SetParticleVelocity(Zelk_GlobalId id, const Zelk_Vector3& velocity) const
{
    EngineOf(id).SetParticleVelocity(LocalIdOf(id), velocity);
}

void SolverManager::GetParticleRotation(Zelk_Quaternion& out, Zelk_GlobalId id) const
{
    out = EngineOf(id).GetParticleRotation(LocalIdOf(id));
}

void SolverManager::GetParticleOldRotation(Zelk_Quaternion& out, Zelk_GlobalId id) const
{
    out = EngineOf(id).GetParticleOldRotation(LocalIdOf(id));
}

void SolverManager::GetParticleAngularVelocity(Zelk_Vector3& out, Zelk_GlobalId id) const
{
    out = EngineOf(id).GetParticleAngularVelocity(LocalIdOf(id));
}

void SolverManager::SetParticleAngularVelocity(Zelk_GlobalId id, const Zelk_Vector3& velocity) const
{
    EngineOf(id).SetParticleAngularVelocity(LocalIdOf(id), velocity);
}

float SolverManager::GetParticleInverseMass(Zelk_GlobalId id) const
{
    return EngineOf(id).GetParticleInverseMass(LocalIdOf(id));
}

void SolverManager::GetParticleRadius(Zelk_Vector3& out, Zelk_GlobalId id) const
{
    out = EngineOf(id).GetParticleRadius(LocalIdOf(id));
}

Zelk_CollisionGroup SolverManager::GetParticleCollisionGroup(Zelk_GlobalId id) const
{
    return EngineOf(id).GetParticleCollisionGroup(LocalIdOf(id));
}

// The engine interface has no one-field call for this, so a zeroed description is read with a
// single flag. An engine that reports no group gives 0.
Zelk_CollisionGroup SolverManager::GetConstraintCollisionGroup(Zelk_GlobalId id) const
{
    Zelk_ConstraintDescription description{};
    EngineOf(id).GetDescription(LocalIdOf(id), description, ConstraintInformation_CollisionGroup);
    return description.collisionGroup;
}

// Goes through GetSolver, so the first question about an engine creates it, and an engine id above
// 1 throws instead of giving false. The check handed to the factory in the constructor does
// neither.
bool SolverManager::IsValidParticleId(Zelk_GlobalId id)
{
    return factory.GetSolver(EngineIdOf(id))->IsValidParticleId(LocalIdOf(id));
}

bool SolverManager::IsValidConstraintId(Zelk_GlobalId id)
{
    return factory.GetSolver(EngineIdOf(id))->IsValidConstraintId(LocalIdOf(id));
}

// Ids in descriptions may come from files: an engine that does not exist answers like an unknown id.
ISolverEngine* SolverManager::FindEngine(Zelk_GlobalId id) const
{
    const uint32_t engineId = EngineIdOf(id);
    const auto& engines = factory.Engines();
    // The array reaches only as far as the highest engine id requested so far, and may hold empty
    // entries below it; both cases mean that the engine does not exist yet.
    if (engineId < engines.size() && engines[engineId])
        return engines[engineId].get();
    TAVRIN_LOG_WARNING("No solver engine for id {}", id);
    return nullptr;
}

bool SolverManager::GetParticleDescription(Zelk_GlobalId id, Zelk_ParticleDescription& out, uint32_t flags) const
{
    ISolverEngine* engine = FindEngine(id);
    return engine && engine->GetDescription(LocalIdOf(id), out, flags);
}

bool SolverManager::GetConstraintDescription(Zelk_GlobalId id, Zelk_ConstraintDescription& out,
                                             uint32_t flags) const
{
    ISolverEngine* engine = FindEngine(id);
    return engine && engine->GetDescription(LocalIdOf(id), out, flags);
}

// An unusable value costs only its own flag, and the remaining fields are still passed on: mass -1
// with flags for mass and position leaves the position flag alone. The result is the engine's
// answer, so it does not tell whether a field was dropped; the log does.
bool SolverManager::SetParticleDescription(Zelk_GlobalId id, const Zelk_ParticleDescription& description,
                                           uint32_t flags, bool resetPreviousState) const
{
    ISolverEngine* engine = FindEngine(id);
    if (engine && (flags & ParticleInformation_Mass) && !IsUsableMass(description.mass)) {
        TAVRIN_LOG_WARNING("Refused negative or non-finite mass {} of particle {}", description.mass, id);
        flags &= ~uint32_t(ParticleInformation_Mass);
    }
    if (engine && (flags & ParticleInformation_Position) && !IsFinite(description.x)) {
        TAVRIN_LOG_WARNING("Refused non-finite position of particle {}", id);
        flags &= ~uint32_t(ParticleInformation_Position);
    }
    if (engine && (flags & ParticleInformation_Velocity) && !IsFinite(description.v)) {
        TAVRIN_LOG_WARNING("Refused non-finite velocity of particle {}", id);
        flags &= ~uint32_t(ParticleInformation_Velocity);
    }
    return engine && engine->SetDescription(LocalIdOf(id), description, flags, resetPreviousState);
}

// Works like the particle version, with stiffness as the one tested field. If stiffness was the
// only flag, the engine is called with flags of 0.
bool SolverManager::SetConstraintDescription(Zelk_GlobalId id, const Zelk_ConstraintDescription& description,
                                             uint32_t flags) const
{
    ISolverEngine* engine = FindEngine(id);
    if (engine && (flags & ConstraintInformation_Stiffness) && !IsFinite(description.stiffness)) {
        TAVRIN_LOG_WARNING("Refused non-finite stiffness of constraint {}", id);
        flags &= ~uint32_t(ConstraintInformation_Stiffness);
    }
    return engine && engine->SetDescription(LocalIdOf(id), description, flags);
}

}  // namespace Tavrin::Zelk

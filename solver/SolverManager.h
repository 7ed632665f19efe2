/*
 * Declares the object that client calls end up in. A set handle is looked up as an address in one
 * of two registries, with two all-sets kept apart as plain members; the particle and constraint
 * halves share the Generic members, which work on whichever registry they are given. A global id
 * carries the index of its engine, so calls by id go through EngineIdOf to the engine list of the
 * factory. Set calls and id calls therefore meet in the same engines, and the order of the data
 * members matters when the manager is destroyed.
 */
#pragma once
// The solver behind a Zelk_SolverManager handle: engines, set registries, the all-sets, collision
// detection and parameters; the step, set queries and client-kernel passes; and the log bridge that
// hands the library's records to the client's callback.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "nativetools/log.h"
#include "solver/SolverEngineBase.h"
#include "solver/SolverFactory.h"
#include "solver/Zelk.h"

namespace Tavrin::Zelk {

class CollisionDetection;
class OpenCLAdapter;

// The library's one writer: the client's callback, called with the level and the bare text.
// Records arrive from worker threads too; the callback is never entered twice at once.
class ClientWriter : public Log::IWriter {
public:
    void Write(const Log::Record& record) override;
    void SetCallback(Zelk_LogCallback callback);

private:
    std::mutex mutex;
    // Null until SetCallback stores one.
    Zelk_LogCallback callback = nullptr;
};

ClientWriter& GetClientWriter();
// Maximum level Info, the ClientWriter its only writer.
Log::Logger& GetLibraryLogger();
const Zelk_VisualizerSettings& GetDefaultVisualizerSettings();
const Zelk_SolverParams& GetDefaultSolverParams();
// How many entries of particleIds a constraint of the type uses; 2 when the type is not given.
uint32_t ConstraintParticleIdCount(int32_t type, bool typeKnown);

class SolverManager : public Zelk_SolverManager {
public:
    SolverManager();
    // Declared here and defined elsewhere because CollisionDetection is only forward declared: the
    // unique_ptr member needs the complete type at the point where the destructor is compiled.
    ~SolverManager() override;
    // The registries own their sets and handles are looked up by address, so a second manager
    // could not answer for the same handles.
    SolverManager(const SolverManager&) = delete;
    SolverManager& operator=(const SolverManager&) = delete;

    void SetParameters(const Zelk_SolverParams* params);
    // Copies the whole struct, so the caller's copy does not follow later changes. GetSolverParams
    // below gives out the shared pointer instead, and whoever copies that can keep the parameters
    // alive longer than the manager.
    void GetParameters(Zelk_SolverParams& out) const { out = *parameters; }
    const std::shared_ptr<Zelk_SolverParams>& GetSolverParams() const { return parameters; }

    // The ids written to outIds pair with the descriptions by position: StateCapture relies on
    // this to map captured ids to new ones.
    Zelk_ParticleSet* Create(const Zelk_ParticleDescription* descriptions, uint32_t count, uint32_t flags,
                             Zelk_GlobalId* outIds);
    // StateCapture passes null for outIds here, as it has no use for the new constraint ids.
    Zelk_ConstraintSet* Create(const Zelk_ConstraintDescription* descriptions, uint32_t count, uint32_t flags,
                               Zelk_GlobalId* outIds);
    // Static, so the choice rests on the description and the flags and cannot depend on the state
    // of a manager.
    static uint32_t GetSolverIdByDescription(const Zelk_ParticleDescription& description, uint32_t flags);
    static uint32_t GetSolverIdByDescription(const Zelk_ConstraintDescription& description, uint32_t flags);

    void DiscardParticleSet(Zelk_ParticleSet* set);
    void DiscardConstraintSet(Zelk_ConstraintSet* set);
    void RemoveParticles(Zelk_ParticleSet* set);
    void RemoveConstraints(Zelk_ConstraintSet* set);
    Zelk_ParticleSet* JoinParticleSets(Zelk_ParticleSet* const* sets, int32_t count);
    Zelk_ConstraintSet* JoinConstraintSets(Zelk_ConstraintSet* const* sets, int32_t count);
    // Callers size their buffer with this count before GetParticleInformation fills it, so the set
    // must not change between the two calls.
    uint32_t GetParticleCount(Zelk_ParticleSet* set) const;
    uint32_t GetConstraintCount(Zelk_ConstraintSet* set) const;
    Zelk_ParticleSet* GetAllParticles();
    Zelk_ConstraintSet* GetAllConstraints();
    // The set behind a handle, or null when the handle is unknown.
    const GlobalIdSet* FindParticleSet(Zelk_ParticleSet* set) const;
    const GlobalIdSet* FindConstraintSet(Zelk_ConstraintSet* set) const;

    void Clear();
    void Step(Zelk_Real dt);
    void Visualize(Zelk_Visualizer* visualizer, const Zelk_VisualizerSettings* settings);
    void AddCollidingGroupPair(Zelk_CollisionGroup a, Zelk_CollisionGroup b);
    void RemoveCollidingGroupPair(Zelk_CollisionGroup a, Zelk_CollisionGroup b);
    bool IsParticleConstrained(Zelk_GlobalId particleId);

    // Set queries, updates and client kernels.
    void GetParticleInformation(Zelk_ParticleSet* set, Zelk_ParticleDescription* out, uint32_t flags);
    void GetConstraintInformation(Zelk_ConstraintSet* set, Zelk_ConstraintDescription* out, uint32_t flags);
    void UpdateParticles(Zelk_ParticleSet* set, const ParticleUpdater& updater, uint32_t flags);
    void UpdateConstraints(Zelk_ConstraintSet* set, const ConstraintUpdater& updater, uint32_t flags);
    Zelk_ParticleSet* SelectParticles(Zelk_ParticleSet* set, const ParticlePredicate& predicate, uint32_t flags);
    Zelk_ConstraintSet* SelectConstraints(Zelk_ConstraintSet* set, const ConstraintPredicate& predicate,
                                          uint32_t flags);
    Zelk_OpenCLKernel* CreateKernel(const char* source, const char* kernelName, bool useBuiltInHeaders);
    void UpdateParticlesCL(Zelk_ParticleSet* set, Zelk_OpenCLKernel* kernel, uint32_t flags);
    void UpdateConstraintsCL(Zelk_ConstraintSet* set, Zelk_OpenCLKernel* kernel, uint32_t flags);
    Zelk_ParticleSet* SelectParticlesCL(Zelk_ParticleSet* set, Zelk_OpenCLKernel* kernel, uint32_t flags);
    Zelk_ConstraintSet* SelectConstraintsCL(Zelk_ConstraintSet* set, Zelk_OpenCLKernel* kernel, uint32_t flags);

    // Routing by global id for collision detection, contacts and captures; the ids must exist.
    void GetParticlePosition(Zelk_Vector3& out, Zelk_GlobalId id) const;
    void GetParticleOldPosition(Zelk_Vector3& out, Zelk_GlobalId id) const;
    void GetParticleVelocity(Zelk_Vector3& out, Zelk_GlobalId id) const;
    // Const although a value in the solver changes: the engines are reached through pointers, so
    // constness of the manager does not extend to them.
    void SetParticleVelocity(Zelk_GlobalId id, const Zelk_Vector3& velocity) const;
    void GetParticleRotation(Zelk_Quaternion& out, Zelk_GlobalId id) const;
    void GetParticleOldRotation(Zelk_Quaternion& out, Zelk_GlobalId id) const;
    void GetParticleAngularVelocity(Zelk_Vector3& out, Zelk_GlobalId id) const;
    void SetParticleAngularVelocity(Zelk_GlobalId id, const Zelk_Vector3& velocity) const;
    float GetParticleInverseMass(Zelk_GlobalId id) const;
    void GetParticleRadius(Zelk_Vector3& out, Zelk_GlobalId id) const;
    Zelk_CollisionGroup GetParticleCollisionGroup(Zelk_GlobalId id) const;
    Zelk_CollisionGroup GetConstraintCollisionGroup(Zelk_GlobalId id) const;
    bool IsValidParticleId(Zelk_GlobalId id);
    bool IsValidConstraintId(Zelk_GlobalId id);
    // Descriptions by id take ids from outside too: an id of an engine that does not exist is refused.
    bool GetParticleDescription(Zelk_GlobalId id, Zelk_ParticleDescription& out, uint32_t flags) const;
    bool GetConstraintDescription(Zelk_GlobalId id, Zelk_ConstraintDescription& out, uint32_t flags) const;
    // The flags choose which fields are taken over. StateCapture::UpdateSolverObjects turns a
    // false result into a failed write-back or an early return, so a refusal has to be reported
    // here and not just logged.
    bool SetParticleDescription(Zelk_GlobalId id, const Zelk_ParticleDescription& description, uint32_t flags,
                                bool resetPreviousState) const;
    bool SetConstraintDescription(Zelk_GlobalId id, const Zelk_ConstraintDescription& description,
                                  uint32_t flags) const;

    SolverFactory& GetFactory() { return factory; }
    CollisionDetection& GetCollisionDetection() { return *collisionDetection; }
    OpenCLAdapter& GetOpenCL() const { return *openCL; }
    // The two all-sets are not counted, since they are members and not registry entries.
    size_t GetRegisteredSetCount() const { return particleSets.size() + constraintSets.size(); }

    using Registry = std::map<const GlobalIdSet*, std::unique_ptr<GlobalIdSet>>;

private:
    // Indexes and dereferences with no range test, so the id must belong to an existing engine.
    // Ids that come from outside need FindEngine first.
    ISolverEngine& EngineOf(Zelk_GlobalId id) const { return *factory.Engines()[EngineIdOf(id)]; }
    // Returns a pointer, unlike EngineOf, so that an id naming no engine can be told apart from a
    // usable one.
    ISolverEngine* FindEngine(Zelk_GlobalId id) const;
    // The flag selects the pair: true gives the particle registry, and AllOf with the same flag
    // gives the matching all-set. Mixing the flags would combine a particle registry with the
    // constraints' all-set.
    Registry& RegistryOf(bool particles) { return particles ? particleSets : constraintSets; }
    GlobalIdSet& AllOf(bool particles) { return particles ? allParticles : allConstraints; }
    std::vector<Zelk_GlobalId> CollectConstrainedParticles() const;
    GlobalIdSet* Register(Registry& registry, std::unique_ptr<GlobalIdSet> set);
    // Takes the all-set as well as the registry because the all-set's handle is not a registry key
    // and would otherwise count as unknown.
    GlobalIdSet* Lookup(const void* handle, Registry& registry, GlobalIdSet& all) const;
    void Discard(const void* handle, Registry& registry);
    GlobalIdSet* GenericJoin(const void* const* sets, int32_t count, Registry& registry, GlobalIdSet& all);
    void GenericRemove(const void* handle, Registry& registry, bool isParticleSet);
    template <class Description>
    GlobalIdSet* GenericCreate(const Description* descriptions, uint32_t count, uint32_t flags,
                               Zelk_GlobalId* outIds);
    template <class Description, class Updater>
    void GenericUpdate(const void* handle, const Updater& updater, uint32_t flags);
    template <class Description, class Predicate>
    GlobalIdSet* GenericSelect(const void* handle, const Predicate& predicate, uint32_t flags);
    template <class Description>
    void GenericGetInformation(const void* handle, Description* out, uint32_t flags);
    template <class Description>
    void GenericUpdateCL(const void* handle, Zelk_OpenCLKernel* kernel, uint32_t flags);
    template <class Description>
    GlobalIdSet* GenericSelectCL(const void* handle, Zelk_OpenCLKernel* kernel, uint32_t flags);

    // Member order is the order of release, last first.
    SolverFactory factory;
    Registry particleSets;
    Registry constraintSets;
    // Held by value, so its address stays the same for the manager's whole life.
    GlobalIdSet allParticles;
    GlobalIdSet allConstraints;
    // A raw pointer, so member destruction does not release what it points at. GetOpenCL
    // dereferences it unchecked, so it must be set before the first use.
    OpenCLAdapter* openCL = nullptr;
    // Declared after the factory and the sets and therefore destroyed before them, so they still
    // exist while it is torn down. Moving it above them would reverse that.
    std::unique_ptr<CollisionDetection> collisionDetection;
    std::shared_ptr<Zelk_SolverParams> parameters;
};

}  // namespace Tavrin::Zelk

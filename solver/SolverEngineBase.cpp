/*
 * Turns requests on whole sets into loops over an engine's virtual single-object calls. Creation
 * collects the new local ids and undoes them on failure; selection and update read each member
 * into a record and hand it to the caller's function; reading fills an array in ascending id
 * order. The loops go through ISolverEngine, so a derived engine supplies only the work on one
 * object. The id sets kept in the base answer the validity checks.
 */
#include "solver/SolverEngineBase.h"

#include <stdexcept>

#include "nativetools/log.h"

namespace Tavrin::Zelk {

namespace {

// A refused batch takes back what it made, so no object lives on outside every set.
template <class Description, class RemoveOne>
LocalIdSet CreateBatch(ISolverEngine& engine, const Description* descriptions, const std::vector<uint32_t>& indices,
                       uint32_t flags, Zelk_GlobalId* outIds, RemoveOne removeOne)
{
    // Collects the ids made so far, so that the handler below knows what to take back.
    LocalIdSet created(engine.GetSolverEngineType());
    try {
        // descriptions and outIds share the caller's numbering: with indices {0, 2} the results go
        // to outIds[0] and outIds[2], and slot 1 is left for another engine.
        for (const uint32_t d : indices) {
            const uint32_t id = engine.Create(descriptions[d], flags);
            created.Insert(id);
            if (outIds)
                outIds[d] = ComposeGlobalId(engine.GetSolverEngineType(), id);
        }
    } catch (...) {
        for (uint32_t i = 0; i < created.Count(); ++i) {
            try {
                removeOne(created.At(i));
            } catch (...) {
                // The first failure is the one the caller hears about.
            }
        }
        // The inner handlers have finished by now, so this rethrows the exception that stopped the
        // creation loop, not one from a removal.
        throw;
    }
    return created;
}

// The record is zeroed before every fill: fields an engine does not report read 0, never the
// previous member's values or stale stack memory.
template <class Description, class Predicate>
LocalIdSet SelectBatch(ISolverEngine& engine, const LocalIdSet& set, const Predicate& predicate, uint32_t flags)
{
    // Carries the engine id of the source set, without which the members could not be turned back
    // into global ids.
    LocalIdSet selected(set.GetEngineId());
    Description description{};
    for (uint32_t i = 0; i < set.Count(); ++i) {
        const uint32_t id = set.At(i);
        description = Description{};
        engine.GetDescription(id, description, flags);
        if (predicate(description))
            selected.Insert(id);
    }
    return selected;
}

// Reads each member in full, whatever the flags, so the updater sees current values even in fields
// that are not written back; the flags go to SetDescription alone.
template <class Description>
void UpdateBatch(ISolverEngine& engine, const LocalIdSet& set, const std::function<void(Description&)>& updater,
                 uint32_t flags)
{
    Description description{};
    for (uint32_t i = 0; i < set.Count(); ++i) {
        const uint32_t id = set.At(i);
        description = Description{};
        engine.GetDescription(id, description, kAllInformation);
        updater(description);
        // Particles through the three-argument form: the previous state stays.
        engine.SetDescription(id, description, flags);
    }
}

}  // namespace

LocalIdSet SolverEngineBase::CreateConstraints(const Zelk_ConstraintDescription* descriptions,
                                               const std::vector<uint32_t>& indices, uint32_t flags,
                                               Zelk_GlobalId* outIds)
{
    return CreateBatch(*this, descriptions, indices, flags, outIds, [this](uint32_t id) { RemoveConstraint(id); });
}

LocalIdSet SolverEngineBase::CreateParticles(const Zelk_ParticleDescription* descriptions,
                                             const std::vector<uint32_t>& indices, uint32_t flags,
                                             Zelk_GlobalId* outIds)
{
    return CreateBatch(*this, descriptions, indices, flags, outIds, [this](uint32_t id) { RemoveParticle(id); });
}

// out needs room for set.Count() records; out[i] belongs to the i-th smallest id, counted from 0.
// Records are passed on as the caller left them, without zeroing.
void SolverEngineBase::GetConstraintInformation(const LocalIdSet& set, Zelk_ConstraintDescription* out,
                                                uint32_t flags)
{
    for (uint32_t i = 0; i < set.Count(); ++i)
        GetDescription(set.At(i), out[i], flags);
}

void SolverEngineBase::GetParticleInformation(const LocalIdSet& set, Zelk_ParticleDescription* out, uint32_t flags)
{
    for (uint32_t i = 0; i < set.Count(); ++i)
        GetDescription(set.At(i), out[i], flags);
}

LocalIdSet SolverEngineBase::SelectConstraints(const LocalIdSet& set, const ConstraintPredicate& predicate,
                                               uint32_t flags)
{
    return SelectBatch<Zelk_ConstraintDescription>(*this, set, predicate, flags);
}

LocalIdSet SolverEngineBase::SelectParticles(const LocalIdSet& set, const ParticlePredicate& predicate,
                                             uint32_t flags)
{
    return SelectBatch<Zelk_ParticleDescription>(*this, set, predicate, flags);
}

void SolverEngineBase::UpdateConstraints(const LocalIdSet& set, const ConstraintUpdater& updater, uint32_t flags)
{
    UpdateBatch(*this, set, updater, flags);
}

void SolverEngineBase::UpdateParticles(const LocalIdSet& set, const ParticleUpdater& updater, uint32_t flags)
{
    UpdateBatch(*this, set, updater, flags);
}

void SolverEngineBase::RemoveConstraints(const LocalIdSet& set)
{
    // A copy: removing may change the engine's own sets, which the caller may have passed.
    const LocalIdSet ids = set;
    for (uint32_t i = 0; i < ids.Count(); ++i)
        RemoveConstraint(ids.At(i));
}

void SolverEngineBase::RemoveParticles(const LocalIdSet& set)
{
    // Fetched once for the whole batch. With the base GetConstrainedParticles this set is empty
    // and nothing is refused; an engine that overrides it gets the check.
    const LocalIdSet constrained = GetConstrainedParticles();
    const LocalIdSet ids = set;
    for (uint32_t i = 0; i < ids.Count(); ++i) {
        const uint32_t id = ids.At(i);
        if (constrained.Contains(id)) {
            TAVRIN_LOG_ERROR("Requested removal of a constrained particle");
            throw std::runtime_error("Requested removal of a constrained particle.");
        }
        RemoveParticle(id);
    }
}

bool SolverEngineBase::IsValidParticleId(uint32_t particle) { return particleIds.Contains(particle); }

bool SolverEngineBase::IsValidConstraintId(uint32_t constraint) { return constraintIds.Contains(constraint); }

// Ordinary updates leave the old position and rotation alone; a particle that must lose its
// previous state needs the four-argument form with true.
bool SolverEngineBase::SetDescription(uint32_t particle, const Zelk_ParticleDescription& description, uint32_t flags)
{
    return SetDescription(particle, description, flags, false);
}

LocalIdSet SolverEngineBase::GetConstrainedParticles() { return LocalIdSet(GetSolverEngineType()); }

}  // namespace Tavrin::Zelk

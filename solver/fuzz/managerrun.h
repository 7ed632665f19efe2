/*
 * Plays a byte string as a program of manager calls and stops at the first broken invariant.
 * RunManagerSequence reads an operation number, then its arguments, from one ByteReader, and keeps
 * each returned set handle in a list from which later operations draw. Handles are not taken off
 * that list when their set is discarded or the manager is cleared, so later calls also receive
 * stale ones. After each operation, refused or not, InvariantsHold compares the manager's sets
 * with the test engines' own counts and with collision detection.
 */
#pragma once
// Random sequences of manager operations over test engines, with the manager's invariants checked
// after every step: each live object is in its all-set exactly once, counts agree with the engines
// and with collision detection, and every known set holds only live objects.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "nativetools/log.h"
#include "solver/CollisionDetection.h"
#include "solver/SolverManager.h"
#include "solver/tests/testengine.h"

namespace Tavrin::Zelk::Fuzz {

// More ends the sequence between operations only. An operation cut short by the end of the data
// gets zeros for its remaining arguments.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool More() const { return at < size; }
    uint8_t Next() { return at < size ? data[at++] : 0; }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Sorting a copy brings equal ids together, so a single pass over neighbours finds a duplicate. An
// empty set passes. With the same set given twice, only the duplicate check can fail.
inline bool MembersAreUniqueAndLive(const GlobalIdSet& set, const GlobalIdSet& all)
{
    std::vector<Zelk_GlobalId> ids;
    for (uint32_t i = 0; i < set.Size(); ++i)
        ids.push_back(set.At(i));
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
        return false;
    return std::all_of(ids.begin(), ids.end(), [&](Zelk_GlobalId id) { return all.Contains(id); });
}

// Both all-sets are dereferenced without a null check, so the manager must still know them
// whatever was discarded or removed before.
inline bool InvariantsHold(SolverManager& manager, const std::vector<void*>& handles)
{
    const GlobalIdSet& particles = *manager.FindParticleSet(manager.GetAllParticles());
    const GlobalIdSet& constraints = *manager.FindConstraintSet(manager.GetAllConstraints());
    if (!MembersAreUniqueAndLive(particles, particles) || !MembersAreUniqueAndLive(constraints, constraints))
        return false;
    size_t liveParticles = 0;
    size_t liveConstraints = 0;
    for (const auto& engine : manager.GetFactory().Engines()) {
        if (!engine)
            continue;
        // The cast is valid only because UseTestEngines was called on this manager before any
        // operation; the live counts come from the test engine type.
        auto& test = static_cast<Testing::TestEngine&>(*engine);
        liveParticles += test.LiveParticleCount();
        liveConstraints += test.LiveConstraintCount();
    }
    for (uint32_t i = 0; i < particles.Size(); ++i)
        if (!manager.IsValidParticleId(particles.At(i)))
            return false;
    for (uint32_t i = 0; i < constraints.Size(); ++i)
        if (!manager.IsValidConstraintId(constraints.At(i)))
            return false;
    if (liveParticles != particles.Size() || liveConstraints != constraints.Size())
        return false;
    // Every particle collides as some object; of the constraints only collider capsules do.
    size_t liveCapsules = 0;
    for (uint32_t i = 0; i < constraints.Size(); ++i) {
        Zelk_ConstraintDescription description{};
        manager.GetConstraintDescription(constraints.At(i), description, ConstraintInformation_Type);
        // The comparison adds 0 or 1. With 5 particles and 3 constraints, one of them a collider
        // capsule, collision detection has to report 6 objects.
        liveCapsules += description.type == ConstraintType_ColliderCapsule;
    }
    if (manager.GetCollisionDetection().GetObjectCount() != liveParticles + liveCapsules)
        return false;
    // The list holds both kinds of set without their type, so each handle is looked up as either.
    // A lookup that gives null skips the check, which is how handles of sets no longer known get
    // through.
    for (void* handle : handles) {
        if (const GlobalIdSet* set = manager.FindParticleSet(static_cast<Zelk_ParticleSet*>(handle)))
            if (!MembersAreUniqueAndLive(*set, particles))
                return false;
        if (const GlobalIdSet* set = manager.FindConstraintSet(static_cast<Zelk_ConstraintSet*>(handle)))
            if (!MembersAreUniqueAndLive(*set, constraints))
                return false;
    }
    return true;
}

// False when an invariant breaks; refusals the manager raises are part of the game.
inline bool RunManagerSequence(const uint8_t* data, size_t size)
{
    Log::Logger quiet(Log::None);
    Log::SetLogger(&quiet);
    ByteReader in(data, size);
    SolverManager manager;
    Testing::UseTestEngines(manager);
    // Starting with the two all-sets keeps the list from being empty, so the modulo in pick never
    // divides by zero. It also lets an operation be aimed at the all-sets themselves.
    std::vector<void*> handles = {manager.GetAllParticles(), manager.GetAllConstraints()};
    const auto pick = [&] { return handles[in.Next() % handles.size()]; };
    // Mostly a live id: byte 10 with 4 particles picks index 2. Bytes from 224 up, or an empty
    // set, build an id from two bytes instead, so 0xE1 then 0x05 gives 0xE1000005. The size test
    // also guards the modulo.
    const auto pickId = [&](const GlobalIdSet& all) -> Zelk_GlobalId {
        const uint8_t b = in.Next();
        if (all.Size() == 0 || b >= 224)
            return static_cast<Zelk_GlobalId>(b) << 24 | in.Next();
        return all.At(b % all.Size());
    };
    bool ok = true;
    // Each round consumes at least the operation byte, so the loop ends on any input.
    while (ok && in.More()) {
        try {
            switch (in.Next() % 10) {
            case 0: {
                std::vector<Zelk_ParticleDescription> batch(in.Next() % 8);
                for (auto& d : batch) {
                    d.type = static_cast<Zelk_ParticleType>(in.Next() % 8);
                    // Gives -1, 0, 1 or 2, so negative and zero masses are tried as well as usual
                    // ones.
                    d.mass = static_cast<float>(in.Next() % 4) - 1.0f;
                }
                const uint32_t flags = (in.Next() & 1) ? ParticleInformation_All : ParticleInformation_Mass;
                // If Create throws, push_back is not reached and the list stays as it was.
                handles.push_back(manager.Create(batch.data(), static_cast<uint32_t>(batch.size()), flags, nullptr));
                break;
            }
            case 1: {
                const GlobalIdSet& all = *manager.FindParticleSet(manager.GetAllParticles());
                std::vector<Zelk_ConstraintDescription> batch(in.Next() % 4);
                for (auto& d : batch) {
                    d.type = static_cast<Zelk_ConstraintType>(in.Next() % 20);
                    for (Zelk_GlobalId& id : d.particleIds)
                        id = pickId(all);
                    d.stiffness[0] = static_cast<float>(in.Next() % 3) - 1.0f;
                }
                const uint32_t flags = (in.Next() & 1) ? ConstraintInformation_All : ConstraintInformation_Stiffness;
                handles.push_back(manager.Create(batch.data(), static_cast<uint32_t>(batch.size()), flags, nullptr));
                break;
            }
            case 2:
                // pick may return a constraint set here, just as the constraint calls may get a
                // particle set; the manager has to cope with a handle of the wrong kind.
                manager.DiscardParticleSet(static_cast<Zelk_ParticleSet*>(pick()));
                break;
            case 3:
                manager.DiscardConstraintSet(static_cast<Zelk_ConstraintSet*>(pick()));
                break;
            case 4:
                manager.RemoveParticles(static_cast<Zelk_ParticleSet*>(pick()));
                break;
            case 5:
                manager.RemoveConstraints(static_cast<Zelk_ConstraintSet*>(pick()));
                break;
            case 6: {
                // Zero to three inputs, possibly the same handle twice or sets of the other kind.
                std::vector<void*> inputs(in.Next() % 4);
                for (void*& input : inputs)
                    input = pick();
                if (in.Next() & 1)
                    handles.push_back(manager.JoinParticleSets(reinterpret_cast<Zelk_ParticleSet* const*>(inputs.data()),
                                                               static_cast<int32_t>(inputs.size())));
                else
                    handles.push_back(manager.JoinConstraintSets(
                        reinterpret_cast<Zelk_ConstraintSet* const*>(inputs.data()), static_cast<int32_t>(inputs.size())));
                break;
            }
            case 7: {
                // Read before the branch so that both selections can use it: the filter keeps odd
                // ids for 1 and even ids for 0.
                const uint8_t parity = in.Next() & 1;
                if (in.Next() & 1)
                    handles.push_back(manager.SelectParticles(
                        static_cast<Zelk_ParticleSet*>(pick()),
                        [&](const Zelk_ParticleDescription& d) { return (d.id & 1) == parity; }, ParticleInformation_Id));
                else
                    handles.push_back(manager.SelectConstraints(
                        static_cast<Zelk_ConstraintSet*>(pick()),
                        [&](const Zelk_ConstraintDescription& d) { return (d.id & 1) == parity; },
                        ConstraintInformation_Id));
                break;
            }
            case 8:
                manager.Clear();
                break;
            default: {
                // One ordinary step, then zero, negative and enormous ones.
                const float steps[] = {0.01f, 0.0f, -1.0f, 1e30f};
                manager.Step(steps[in.Next() % 4]);
                break;
            }
            }
        } catch (const std::runtime_error&) {
            // A refused call must leave the solver as it was; the invariants below say whether it did.
        }
        ok = InvariantsHold(manager, handles);
    }
    Log::SetLogger(nullptr);
    return ok;
}

}  // namespace Tavrin::Zelk::Fuzz

#pragma once
// Collision detection as the manager drives it: objects registered per particle and constraint, the
// colliding group pairs and the stale flag of the candidate pairs. Its pair tests and contacts come
// with the collision work; until then a step finds no contacts.

#include <cstdint>
#include <set>

#include "solver/SolverFactory.h"
#include "solver/Zelk.h"

namespace Tavrin::Zelk {

class SolverManager;

class CollisionDetection {
public:
    explicit CollisionDetection(SolverManager& manager) : manager(manager) {}

    void Initialize() {}
    void AddParticleObject(Zelk_GlobalId id, int32_t type);
    void AddConstraintObject(Zelk_GlobalId id, int32_t type);
    void RemoveObjects(Zelk_GlobalId id, bool isParticle);
    void DetectCollisions();
    void SolveContacts();
    // Objects, contacts and colliding group pairs.
    void Clear();
    void Visualize(IVisualizer& visualizer, const Zelk_VisualizerSettings& settings);

    size_t GetObjectCount() const { return particleObjects.size() + constraintObjects.size(); }
    bool HasObject(Zelk_GlobalId id, bool isParticle) const;

    bool candidatePairsValid = false;
    CollidingGroupPairSet collidingGroupPairs;
    // Passes run so far; the step's order is checked against them.
    uint64_t detectPassCount = 0;
    uint64_t contactPassCount = 0;

private:
    SolverManager& manager;
    std::set<Zelk_GlobalId> particleObjects;
    std::set<Zelk_GlobalId> constraintObjects;
};

}  // namespace Tavrin::Zelk

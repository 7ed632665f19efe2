#include "solver/CollisionDetection.h"

namespace Tavrin::Zelk {

void CollisionDetection::AddParticleObject(Zelk_GlobalId id, int32_t) { particleObjects.insert(id); }

void CollisionDetection::AddConstraintObject(Zelk_GlobalId id, int32_t) { constraintObjects.insert(id); }

void CollisionDetection::RemoveObjects(Zelk_GlobalId id, bool isParticle)
{
    (isParticle ? particleObjects : constraintObjects).erase(id);
}

bool CollisionDetection::HasObject(Zelk_GlobalId id, bool isParticle) const
{
    return (isParticle ? particleObjects : constraintObjects).count(id) != 0;
}

void CollisionDetection::DetectCollisions()
{
    candidatePairsValid = true;
    ++detectPassCount;
}

void CollisionDetection::SolveContacts() { ++contactPassCount; }

void CollisionDetection::Clear()
{
    particleObjects.clear();
    constraintObjects.clear();
    collidingGroupPairs.Clear();
    candidatePairsValid = false;
}

void CollisionDetection::Visualize(IVisualizer&, const Zelk_VisualizerSettings&) {}

}  // namespace Tavrin::Zelk

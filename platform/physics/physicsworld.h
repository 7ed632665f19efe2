#pragma once
// The scenes behind the engine interface: one over Bullet, and a fake that records every call and
// moves bodies by the simplest rules (no joints solved), for tests that check what a client hands
// the engine. Both answer the same contract.

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/physics/physx.h"

namespace Tavrin::Platform::Physics {

struct PhysicsSettings {
    // Scene units are centimetres, time in seconds.
    NxVec3 gravity{0, 0, -981.0f};
    // Fixed solver steps per simulate call.
    int substeps = 8;
    // Constraint solver iterations per step: strand chains are long, stiff constraint problems.
    int solverIterations = 30;
};

class PhysicsWorld : public NxScene, public NxPhysicsSDK {
public:
    // Whether the two actors touched at the end of the last step.
    virtual bool InContact(NxActor& a, NxActor& b) const = 0;
    // The calls made so far, one line each (the recording fake only; Bullet answers none).
    virtual std::vector<std::string> CallLog() const { return {}; }

    NxU32 getNbScenes() const override { return 1; }
    NxScene* getScene(NxU32 i) override { return i == 0 ? this : nullptr; }
};

std::unique_ptr<PhysicsWorld> CreateBulletWorld(const PhysicsSettings& settings);
std::unique_ptr<PhysicsWorld> CreateRecordingWorld(const PhysicsSettings& settings);

// An unordered pair of actors as a set key.
inline std::pair<NxActor*, NxActor*> ActorPair(NxActor* a, NxActor* b)
{
    return a < b ? std::pair(a, b) : std::pair(b, a);
}

// The pairs of actors told never to collide, as both engines keep them.
// Kept per actor, so that an actor going away touches only its own pairs.
class IgnoredPairs {
public:
    void Set(NxActor& a, NxActor& b, bool ignore)
    {
        if (ignore) {
            partners_[&a].insert(&b);
            partners_[&b].insert(&a);
        } else {
            Drop(&a, &b);
            Drop(&b, &a);
        }
    }
    bool Has(NxActor& a, NxActor& b) const
    {
        const auto found = partners_.find(&a);
        return found != partners_.end() && found->second.count(&b) != 0;
    }
    // The actors paired with actor.
    std::vector<NxActor*> Partners(const NxActor* actor) const
    {
        const auto found = partners_.find(actor);
        return found == partners_.end() ? std::vector<NxActor*>() : std::vector<NxActor*>(found->second.begin(), found->second.end());
    }
    // An actor going away takes its pairs with it.
    void Forget(const NxActor* actor)
    {
        const auto found = partners_.find(actor);
        if (found == partners_.end())
            return;
        for (NxActor* other : found->second)
            if (other != actor)
                Drop(other, actor);
        partners_.erase(found);
    }

private:
    void Drop(const NxActor* from, const NxActor* which)
    {
        const auto found = partners_.find(from);
        if (found == partners_.end())
            return;
        found->second.erase(const_cast<NxActor*>(which));
        if (found->second.empty())
            partners_.erase(found);
    }

    std::unordered_map<const NxActor*, std::unordered_set<NxActor*>> partners_;
};

// Mass of a shape at density 1, for actors that take their mass from their density.
NxReal ShapeVolume(const NxShapeDesc& shape);

}  // namespace Tavrin::Platform::Physics

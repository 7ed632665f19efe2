/*
 * Turns a Max particle system into particle paths. SampleParticlePaths wraps the host's count,
 * position, age and scene time calls in callbacks and hands them to the generator, while a guard
 * object remembers the user's time and restores it. Because sampling moves the global scene time,
 * the guard must be created before the first SetTime.
 */
#include "plugins/autodesk/max/kavrilon/private/particlesampling.h"

#include <algorithm>
#include <climits>

#include "platform/max/core/interface.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace particlesampling_detail {

// Puts the scene time back on every way out.
class SceneTimeRestorer {
public:
    explicit SceneTimeRestorer(Interface* core) : core_(core), time_(core ? core->GetTime() : 0) {}
    ~SceneTimeRestorer()
    {
        if (core_)
            core_->SetTime(time_, FALSE);
    }
    // A copy would restore the time a second time, possibly after someone else had moved it.
    SceneTimeRestorer(const SceneTimeRestorer&) = delete;
    SceneTimeRestorer& operator=(const SceneTimeRestorer&) = delete;

private:
    Interface* core_;
    TimeValue time_;
};

}  // namespace particlesampling_detail

ParticleObject* AsParticleSystem(Object* object)
{
    if (!object || !object->IsParticleSystem())
        return nullptr;
    return static_cast<ParticleObject*>(object->GetInterface(I_PARTICLEOBJ));
}

int CountParticles(ParticleObject* particles)
{
    if (!particles)
        return 0;
    // The extension interface is asked first; the legacy table serves just systems that derive
    // from SimpleParticle.
    if (IParticleObjectExt* ext = GetParticleObjectExtInterface(particles))
        return ext->NumParticles();
    if (auto* simple = dynamic_cast<SimpleParticle*>(particles))
        return simple->parts.Count();
    return 0;
}

Tavrin::Plugins::Kavrilon::ParticleSamplingBound SamplingBound(int32_t endAge)
{
    Tavrin::Plugins::Kavrilon::ParticleSamplingBound bound;
    Interface* core = GetCOREInterface();
    const int64_t end = core ? core->GetAnimRange().End() : 0;
    // A particle born by the end of the animation reaches the end age by then.
    bound.lastTime = static_cast<int32_t>(std::clamp<int64_t>(end + std::max(endAge, 0), 0, INT32_MAX));
    return bound;
}

bool SampleParticlePaths(ParticleObject* particles, TimeValue t, int32_t endAge,
                         std::vector<Tavrin::Plugins::Kavrilon::ParticlePath>& paths)
{
    // Cleared before the null test, so a null system yields an empty list and true, not the paths
    // of an earlier call.
    paths.clear();
    if (!particles)
        return true;
    Interface* core = GetCOREInterface();
    particlesampling_detail::SceneTimeRestorer restorer(core);
    if (core)
        core->SetTime(t, FALSE);
    Tavrin::Plugins::Kavrilon::ParticleCallbacks callbacks;
    // The generator passes the system back as an opaque const pointer. The host's methods are not
    // const, hence the const_cast in these callbacks.
    callbacks.count = [](const void* system) {
        return CountParticles(static_cast<ParticleObject*>(const_cast<void*>(system)));
    };
    callbacks.position = [](const void* system, int32_t time, int32_t index) {
        return ToVector3(static_cast<ParticleObject*>(const_cast<void*>(system))->ParticlePosition(time, index));
    };
    callbacks.age = [](const void* system, int32_t time, int32_t index) {
        return static_cast<int32_t>(static_cast<ParticleObject*>(const_cast<void*>(system))->ParticleAge(time, index));
    };
    // Without a core interface time changes are skipped, and the guard likewise does nothing.
    callbacks.setTime = [core](int32_t time) {
        if (core)
            core->SetTime(time, FALSE);
    };
    // The step is kept at 1 or more, so sampling cannot stand still on a zero frame length.
    return Tavrin::Plugins::Kavrilon::ParticleStrandsGenerator::CollectParticlePaths(
        particles, std::max(GetTicksPerFrame(), 1), callbacks, paths, SamplingBound(endAge));
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

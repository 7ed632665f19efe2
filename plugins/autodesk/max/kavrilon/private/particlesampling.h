#pragma once
// Reading host particle systems for the particle-path classes: which objects qualify, their
// particle count, and one sampling of their paths through the host's time. Sampling moves the
// scene time frame by frame (without redraw) and puts the user's time back afterwards; systems
// whose particles never end stop at the end of the animation plus the end age.

#include <vector>

#include "operators/generators/strandsfromparticles.h"
#include "platform/max/pipeline/particles.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The particle interface of a particle system, or null.
ParticleObject* AsParticleSystem(Object* object);
// Through the extension interface when offered, else the legacy particle table (0 without one).
int CountParticles(ParticleObject* particles);
// The last scene time sampled for a system whose particles never end.
Tavrin::Plugins::Kavrilon::ParticleSamplingBound SamplingBound(int32_t endAge);

// Samples from time 0 at the host's frame step; t is the time set before sampling. False when the
// system was still alive at the bound.
bool SampleParticlePaths(ParticleObject* particles, TimeValue t, int32_t endAge,
                         std::vector<Tavrin::Plugins::Kavrilon::ParticlePath>& paths);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

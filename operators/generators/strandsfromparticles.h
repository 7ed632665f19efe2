#pragma once
// Strands from particle paths: a collection step plays a particle system forward through host
// callbacks and records each particle's positions by age; a build step gives every recorded path (or
// a percentage of them) one strand, the path resampled at evenly bisected ages between a start and an
// end age.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "geometry/native/matrix.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector3;

class HairBase;

// Positions by age in host ticks.
using ParticlePath = std::map<int32_t, Vector3>;

struct ParticleSource {
    std::vector<ParticlePath> paths;
    Matrix34 sourceTransform = Matrix34::Identity();
    Matrix34 referenceTransform = Matrix34::Identity();
};

// What the collection asks of the host's particle system (passed back as particles).
struct ParticleCallbacks {
    std::function<Vector3(const void* particles, int32_t time, int32_t index)> position;
    // Negative while the particle is not alive.
    std::function<int32_t(const void* particles, int32_t time, int32_t index)> age;
    std::function<int32_t(const void* particles)> count;
    std::function<void(int32_t time)> setTime;
};

// Where a collection stops for particles that never end: after the sample at lastTime (scene
// ticks) and, whatever the times, after maxFrames samples.
struct ParticleSamplingBound {
    static constexpr int32_t kHardFrameCap = 100000;
    int32_t lastTime = INT32_MAX;
    int32_t maxFrames = kHardFrameCap;
};

class ParticleStrandsGenerator {
public:
    ParticleStrandsGenerator() = default;

    void SetHairCount(int32_t percent);
    void SetPointsPerStrand(int32_t count);
    void SetStartTime(int32_t age);
    void SetEndTime(int32_t age);
    int32_t GetHairCount() const { return hairCount_; }
    int32_t GetPointsPerStrand() const { return pointsPerStrand_; }

    bool NeedsUpdate() const { return needsRebuild_; }
    void SetNeedsUpdate(bool value) { needsRebuild_ = value; }
    bool HasParametersChanged() const { return parametersChanged_; }
    void SetParametersChanged(bool value) { parametersChanged_ = value; }
    bool HasSources() const { return !sources_.empty(); }
    int32_t GetLastStrandCount() const { return lastStrandCount_; }
    // Filled by the host, in key order.
    std::map<int32_t, ParticleSource>& GetSources() { return sources_; }

    // Plays the system forward from time 0 in frame steps (the scene is left at the last frame visited)
    // and replaces paths with the recorded paths of at least two samples. False, with a warning, when
    // particles were still alive at the bound.
    static bool CollectParticlePaths(const void* particles, int32_t frameStep, const ParticleCallbacks& callbacks,
                                     std::vector<ParticlePath>& paths, const ParticleSamplingBound& bound = {});
    // The stored position, or the line through the nearest samples (extrapolated past the ends).
    static Vector3 GetPathPosition(const ParticlePath& path, int32_t age);
    // The path at the ages from start to end bisected toward pointCount samples; empty for fewer than
    // two samples or start >= end.
    static ParticlePath ResamplePath(const ParticlePath& path, int32_t pointCount, int32_t start, int32_t end);

    void Update(HairBase& hair, const Matrix34& targetTransform);
    void BuildStructure(HairBase& hair);
    void BuildPoints(HairBase& hair, const Matrix34& targetTransform);

private:
    // The paths of a source that become strands: the first hair-count percent, at most all of them.
    int32_t GetUsedPathCount(const ParticleSource& source) const;

    int32_t pointsPerStrand_ = 10;
    int32_t hairCount_ = 100;
    int32_t startTime_ = 0;
    int32_t endTime_ = 10000;
    std::map<int32_t, ParticleSource> sources_;
    bool needsRebuild_ = false;
    bool parametersChanged_ = false;
    int32_t lastStrandCount_ = 0;
};

}  // namespace Tavrin::Plugins::Kavrilon

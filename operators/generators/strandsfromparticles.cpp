/*
 * Turns recorded particle motion into hair strands that all have the same number of points.
 * CollectParticlePaths gathers paths through host callbacks and keeps no state; the build works
 * from the source map, whose key order fixes the order of the strands. Update runs BuildStructure,
 * which counts usable paths and sizes the hair, and then BuildPoints, which fills the vertices.
 * Both select paths by the same two tests, GetUsedPathCount and at least two samples, so they have
 * to change together.
 */
#include "operators/generators/strandsfromparticles.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "hair/hairbase.h"
#include "nativetools/log.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

// Also valid outside the two samples: with values 1 at age 100 and 2 at age 200, age 300 gives t =
// 2 and the value 3. Equal ages would divide by zero.
Vector3 Lerp(int32_t ageA, const Vector3& a, int32_t ageB, const Vector3& b, int32_t age)
{
    if (ageA == ageB)
        return a;
    const float t = static_cast<float>(static_cast<double>(age - ageA) / static_cast<double>(ageB - ageA));
    return a + (b - a) * t;
}

// Adds up to k ages strictly between x and y. The midpoint uses one, the lower half gets half of
// the rest, rounded down, by recursion, and the loop goes on with the upper half. For 0 to 10000
// and k = 8, 5000 comes first, then 3 ages below it (1250, 2500, 3750) and 4 above (6250, 7500,
// 8750, 9375).
void Bisect(const ParticlePath& path, ParticlePath& out, int32_t x, int32_t y, int32_t k)
{
    // A gap under 2 has no whole age inside it, so what is left of k is dropped.
    while (k > 0 && static_cast<int64_t>(y) - x >= 2) {
        const int32_t m = static_cast<int32_t>((static_cast<int64_t>(x) + y) / 2);
        out.emplace(m, ParticleStrandsGenerator::GetPathPosition(path, m));
        --k;
        const int32_t h = k / 2;
        Bisect(path, out, x, m, h);
        k -= h;
        x = m;
    }
}

}  // namespace

void ParticleStrandsGenerator::SetHairCount(int32_t percent)
{
    if (percent != hairCount_)
        needsRebuild_ = true;
    hairCount_ = percent;
}

void ParticleStrandsGenerator::SetPointsPerStrand(int32_t count)
{
    if (count != pointsPerStrand_)
        needsRebuild_ = true;
    pointsPerStrand_ = count;
}

void ParticleStrandsGenerator::SetStartTime(int32_t age)
{
    if (age != startTime_)
        needsRebuild_ = true;
    startTime_ = age;
}

void ParticleStrandsGenerator::SetEndTime(int32_t age)
{
    if (age != endTime_)
        needsRebuild_ = true;
    endTime_ = age;
}

bool ParticleStrandsGenerator::CollectParticlePaths(const void* particles, int32_t frameStep,
                                                    const ParticleCallbacks& callbacks, std::vector<ParticlePath>& paths,
                                                    const ParticleSamplingBound& bound)
{
    paths.clear();
    bool ended = true;
    int32_t t = 0;
    int32_t frame = 0;
    bool nothingRecorded = true;
    for (;;) {
        const int32_t n = std::max(callbacks.count(particles), 0);
        // The list grows but does not shrink during the run, so slot j stays with particle index
        // j.
        if (paths.size() < static_cast<size_t>(n))
            paths.resize(static_cast<size_t>(n));
        callbacks.setTime(t);
        size_t stopped = 0;
        for (int32_t j = 0; j < n; ++j) {
            const int32_t a = callbacks.age(particles, t, j);
            const Vector3 p = callbacks.position(particles, t, j);
            ParticlePath& path = paths[static_cast<size_t>(j)];
            if (a < 0) {
                // Until something is recorded, particles not yet alive do not count as stopped, or
                // the run could end before the first one appears.
                if (!nothingRecorded)
                    ++stopped;
                continue;
            }
            if (!path.empty()) {
                const auto last = std::prev(path.end());
                // Ages must rise strictly along a path, so a particle whose age stands still or
                // falls back counts as stopped.
                if (last->first >= a) {
                    if (!nothingRecorded)
                        ++stopped;
                    continue;
                }
                if (path.size() >= 2) {
                    const auto secondLast = std::prev(last);
                    const Vector3 expected = Lerp(last->first, last->second, secondLast->first, secondLast->second, t);
                    if ((p - expected).Length() < 1e-4f || (expected - last->second).Length() < 1e-4f)
                        path.erase(last);
                }
            }
            path.emplace(a, p);
            nothingRecorded = false;
        }
        // Added in 64 bits because the sum can pass INT32_MAX; the clock is then held there and
        // the loop ends below.
        const int64_t next = static_cast<int64_t>(t) + frameStep;
        const bool pastTheClock = next > INT32_MAX;
        t = pastTheClock ? INT32_MAX : static_cast<int32_t>(next);
        ++frame;
        // Particles that exist but never come alive get at most 100 frames; giving up here still
        // returns true.
        if (nothingRecorded && frame >= 100)
            break;
        if (stopped >= paths.size())
            break;
        // Checked after the system's own ends, so a system that ends within the bound samples as before.
        if (frame >= std::min(bound.maxFrames, ParticleSamplingBound::kHardFrameCap) || pastTheClock ||
            (!nothingRecorded && t > bound.lastTime)) {
            TAVRIN_LOG_WARNING("Particle sampling stopped after {} frames at time {}: particles were still alive", frame,
                               t - frameStep);
            ended = false;
            break;
        }
    }
    paths.erase(std::remove_if(paths.begin(), paths.end(), [](const ParticlePath& path) { return path.size() < 2; }),
                paths.end());
    return ended;
}

Vector3 ParticleStrandsGenerator::GetPathPosition(const ParticlePath& path, int32_t age)
{
    if (path.empty())
        return Vector3(0.0f);
    const auto exact = path.find(age);
    if (exact != path.end())
        return exact->second;
    // Past this check there are at least two samples, which the std::next and std::prev steps
    // below rely on.
    if (path.size() == 1)
        return path.begin()->second;
    auto above = path.upper_bound(age);
    if (above == path.begin()) {
        const auto second = std::next(above);
        return Lerp(above->first, above->second, second->first, second->second, age);
    }
    if (above == path.end()) {
        const auto last = std::prev(path.end());
        const auto secondLast = std::prev(last);
        return Lerp(secondLast->first, secondLast->second, last->first, last->second, age);
    }
    const auto below = std::prev(above);
    return Lerp(below->first, below->second, above->first, above->second, age);
}

ParticlePath ParticleStrandsGenerator::ResamplePath(const ParticlePath& path, int32_t pointCount, int32_t start,
                                                    int32_t end)
{
    ParticlePath out;
    if (path.size() < 2 || start >= end)
        return out;
    out.emplace(start, GetPathPosition(path, start));
    out.emplace(end, GetPathPosition(path, end));
    // Both ends are already placed, so pointCount - 2 ages remain. A narrow range yields fewer: 0
    // to 3 with 10 points gives only ages 0, 1, 2 and 3.
    Bisect(path, out, start, end, pointCount - 2);
    return out;
}

int32_t ParticleStrandsGenerator::GetUsedPathCount(const ParticleSource& source) const
{
    // Above 100 percent there are no further paths to read.
    const int32_t percent = std::clamp(hairCount_, 0, 100);
    // Rounds down: 7 paths at 50 percent give 3. Paths too short for a strand are part of the
    // total too.
    return static_cast<int32_t>(static_cast<double>(source.paths.size()) * percent / 100.0);
}

void ParticleStrandsGenerator::Update(HairBase& hair, const Matrix34& targetTransform)
{
    // A failure leaves no half-made hair behind.
    if (!RunGuarded("StrandsFromParticles", [&] {
            // BuildPoints takes its point and vertex counts from the hair, so the structure has to
            // be set first.
            BuildStructure(hair);
            BuildPoints(hair, targetTransform);
            return true;
        })) {
        hair.SetStrandCount(0);
        hair.SetVertexCount(0);
    }
}

void ParticleStrandsGenerator::BuildStructure(HairBase& hair)
{
    if (sources_.empty()) {
        if (hair.GetStrandCount() > 0 || hair.GetVertexCount() > 0)
            hair.FreeAllData();
        return;
    }
    // Paths of fewer than two samples make no strand, so they take no slot either.
    int64_t strandCount = 0;
    for (const auto& [key, source] : sources_) {
        const int32_t used = GetUsedPathCount(source);
        for (int32_t i = 0; i < used; ++i)
            if (source.paths[static_cast<size_t>(i)].size() >= 2)
                ++strandCount;
    }
    const int32_t points = std::max(pointsPerStrand_, 2);
    // Keeps strands times points within int32_t: 10 points allow 214748364 strands. If the cap
    // takes effect, BuildPoints runs out of room and frees the hair.
    strandCount = std::min<int64_t>(strandCount, INT32_MAX / points);
    hair.FreeAllData();
    hair.SetGlobalStrandPointCount(points);
    hair.SetStrandCount(static_cast<int32_t>(strandCount));
    hair.SetVertexCount(static_cast<int32_t>(strandCount) * points);
    hair.SetUsesPerStrandTransformations(false);
    hair.SetUsesSurfaceDependency(false);
    lastStrandCount_ = static_cast<int32_t>(strandCount);
}

void ParticleStrandsGenerator::BuildPoints(HairBase& hair, const Matrix34& targetTransform)
{
    needsRebuild_ = false;
    parametersChanged_ = false;
    const int32_t points = hair.GetGlobalStrandPointCount();
    const int32_t vertexCount = hair.GetVertexCount();
    std::vector<Vector3> vertices;
    vertices.reserve(static_cast<size_t>(std::max(vertexCount, 0)));
    const Matrix34 toTarget = Geometry::Inverse(targetTransform);
    for (const auto& [key, source] : sources_) {
        // Equal source and reference transforms cancel out, leaving only the inverse of the target
        // transform.
        const Matrix34 m = source.sourceTransform * Geometry::Inverse(source.referenceTransform) * toTarget;
        const int32_t used = GetUsedPathCount(source);
        for (int32_t i = 0; i < used; ++i) {
            const ParticlePath& path = source.paths[static_cast<size_t>(i)];
            if (path.size() < 2)
                continue;
            const ParticlePath samples = ResamplePath(path, points, startTime_, endTime_);
            // Strands share one point count, so a short resample, from too narrow a range or a
            // start not before the end, cannot be stored and the whole hair is freed. The second
            // test keeps to the size set by BuildStructure.
            if (static_cast<int32_t>(samples.size()) != points ||
                static_cast<int64_t>(vertices.size()) + points > vertexCount) {
                hair.FreeAllData();
                return;
            }
            for (const auto& [age, position] : samples)
                vertices.push_back(m * position);
        }
    }
    if (!vertices.empty())
        hair.SetVertices(0, static_cast<int32_t>(vertices.size()), vertices.data(), IHair::CoordinateSpace::Strand);
    if (!sources_.empty())
        hair.UpdateBoundingBox();
}

}  // namespace Tavrin::Plugins::Kavrilon

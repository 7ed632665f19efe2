/*
 * Runs the groom through one head motion in three ways and writes each take as an Alembic archive.
 * Two takes simulate the guides, one with rods built here in the solver and one through a Python
 * script, and grow hair from them frame by frame; the third swings the groomed hair itself with an
 * oscillator. The hair is worked on in the head's space and stored as world-space copies in a list
 * of frames. CheckFrames brings that list back into the head's space, and the archive is written
 * only when it finds nothing. Failures travel in the take's error text, and a take with an error
 * writes no archive.
 */
#include "examples/demosimulation.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "alembic/alembicexporter.h"
#include "operators/generators/hairfromguides.h"
#include "python/context/zelkpythoncontext.h"
#include "python/simulation/oscillator.h"
#include "python/simulation/zelkhairsimulator.h"
#include "python/zelkclient.h"
#include "python/zelklibrary.h"
#include "nativetools/profiler.h"

namespace KavrilonDemo {

namespace K = Tavrin::Plugins::Kavrilon;
namespace Zelk = Tavrin::Zelk;
using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;
using Tavrin::Kavrilon::IHair;

namespace demosimulation_detail {

// 48 frames of 1/24 s make two seconds, one full period of the sway in HeadPose, so a 49th frame
// would land on the first pose again.
constexpr int32_t kFrames = 48;
constexpr float kFrameSeconds = 1.0f / 24.0f;
// Steps per frame in the solver take, which makes each solver step 1/96 s long.
constexpr int32_t kSubsteps = 4;

// Sways sideways and turns about the vertical (y) axis, starting at rest.
Matrix34 HeadPose(int32_t frame)
{
    // Frame 12 gives t = 0.5 and sway = 1: the head is turned by 0.6 radians and shifted 3 units
    // along x. Frame 24 passes through the middle again and frame 36 is the opposite extreme.
    const float t = static_cast<float>(frame) * kFrameSeconds;
    const float sway = std::sin(3.14159265f * t);
    const float angle = 0.6f * sway;
    Matrix34 m = Matrix34::Identity();
    // Columns 0 and 2 are the turned x and z axes, column 3 the shift; column 1 stays (0, 1, 0)
    // from the identity. The pose has no scale, so strand lengths measured before and after it
    // agree.
    m.Column(0) = Vector3(std::cos(angle), 0.0f, -std::sin(angle));
    m.Column(2) = Vector3(std::sin(angle), 0.0f, std::cos(angle));
    m.Column(3) = Vector3(3.0f * sway, 0.0f, 0.0f);
    return m;
}

// The head as the takes' collider: closed, where the scalp the hair grows on is open below.
class MovingHead final : public K::IAnimatedPolygonMesh {
public:
    MovingHead() { MakeClosedHead(kHeadRadius, 48, 24, head_); }
    bool GetPolygonMesh(Tavrin::Geometry::PolygonMesh& mesh) override
    {
        // The mesh is built once and never deformed; motion reaches the collider only through
        // GetTransform.
        mesh = head_;
        return true;
    }
    Matrix34 GetTransform() override { return pose; }
    int32_t GetKind() override { return Moving; }
    // Written by the takes for each frame, and it has to be set before the simulator's collision
    // meshes are initialized or updated.
    Matrix34 pose = Matrix34::Identity();

private:
    Tavrin::Geometry::PolygonMesh head_;
};

// A world-space copy of an object-space hair.
std::unique_ptr<K::Hair> InWorld(const IHair& hair, const Matrix34& pose)
{
    auto world = std::make_unique<K::Hair>();
    world->CopyFrom(hair, true, true, false, false, false);
    world->SetCoordinateSpace(IHair::CoordinateSpace::Object);
    std::vector<Vector3> points(static_cast<size_t>(world->GetVertexCount()));
    if (points.empty())
        return world;
    world->GetVertices(0, world->GetVertexCount(), points.data(), IHair::CoordinateSpace::Object);
    for (Vector3& p : points)
        p = Tavrin::Geometry::TransformPoint(pose, p);
    // From here on the copy's object-space points hold world coordinates. InHeadSpace reads them
    // in the same space and undoes the pose, so the two functions must change together.
    world->SetVertices(0, world->GetVertexCount(), points.data(), IHair::CoordinateSpace::Object);
    return world;
}

// The exporter gets raw pointers into the list, so the frames must stay alive until Export
// returns. Callers pass only complete takes, which also keeps frames.size() - 1 from wrapping
// around.
bool WriteTake(const std::vector<std::unique_ptr<K::Hair>>& frames, const std::wstring& path, const char* description)
{
    K::AlembicExporter::Parameters parameters;
    parameters.filePath = path;
    parameters.version = "demo";
    parameters.description = description;
    parameters.frameDuration = kFrameSeconds;
    std::vector<double> times;
    for (size_t f = 0; f < frames.size(); ++f)
        times.push_back(static_cast<double>(f) * kFrameSeconds);
    parameters.getNodeState = [&](void*, double time, float, bool&) {
        K::AlembicExporter::AlembicNodeState state;
        // Turns a time back into a frame index. Rounding matters: frame 7 is asked for as 7/24 s,
        // and a quotient a hair below 7 would be cut down to 6. The clamp below holds a late time
        // at the last frame.
        const size_t frame = static_cast<size_t>(std::lround(time / kFrameSeconds));
        state.hair = frames[std::min(frame, frames.size() - 1)].get();
        return state;
    };
    // There is a single node, so the callback ignores its first argument and looks only at the
    // time.
    const std::vector<K::AlembicExporter::ExportNode> nodes = {{std::make_shared<int>(0), L"hair", {}}};
    return K::AlembicExporter::Export(parameters, nodes, times);
}

// Hair grown from the simulated guides and kept out of the head (the guides are, but hair blended
// between guides lying on it is not), kept in world space; false (the take's error set) when it fails.
bool GrowFrame(K::Hair& guides, const GroomResult& groom, int32_t hairCount, const Matrix34& pose,
               HeadCollisions& collisions, std::vector<std::unique_ptr<K::Hair>>& frames, SimulationTake& take)
{
    K::Hair hair;
    // The guides must already hold this frame's simulated points in object space, because the
    // scalp they are blended over is the unmoved one.
    if (!K::InterpolateHairFromGuides(guides, groom.surface, hairCount, hair)) {
        take.error = "hair could not be grown from the simulated guides";
        return false;
    }
    if (!collisions.Apply(hair)) {
        take.error = "the hair grown from the simulated guides could not be kept out of the head";
        return false;
    }
    // The pose is applied last, as the collisions above work in the head's space. A failed step
    // returns before this, so the list holds only finished frames.
    frames.push_back(InWorld(hair, pose));
    return true;
}

// Points of one frame's strands brought back into the head's space, strand by strand.
std::vector<std::vector<Vector3>> InHeadSpace(const IHair& frame, const Matrix34& pose)
{
    const Matrix34 toHead = Tavrin::Geometry::Inverse(pose);
    const int32_t strandCount = frame.GetStrandCount();
    std::vector<std::vector<Vector3>> strands(static_cast<size_t>(std::max(strandCount, 0)));
    for (int32_t s = 0; s < strandCount; ++s) {
        int32_t n = 0;
        // A strand without points keeps its empty entry, so the index in the result is still the
        // strand number.
        if (!frame.GetStrandPointCounts(s, 1, &n) || n <= 0)
            continue;
        std::vector<Vector3>& points = strands[static_cast<size_t>(s)];
        points.resize(static_cast<size_t>(n));
        frame.GetStrandPoints(s, 0, n, points.data(), IHair::CoordinateSpace::Object);
        for (Vector3& p : points)
            p = Tavrin::Geometry::TransformPoint(toHead, p);
    }
    return strands;
}

float LengthOf(const std::vector<Vector3>& points)
{
    // Sums the segments between neighbouring points. An empty or single-point strand gives 0, so
    // callers have to keep such strands out of a division.
    float length = 0.0f;
    for (size_t i = 1; i < points.size(); ++i)
        length += (points[i] - points[i - 1]).Length();
    return length;
}

// What a take's strands may do to their length, against the first frame.
struct LengthLimits {
    float each = 0.0f;     // every strand within this fraction
    float shortest = 0.0f; // or, when each is 0, no strand below this fraction ...
    float mean = 0.0f;     // ... and a frame's strands within this fraction on average
};

// A thousandth of its strands, at least one: resolving collisions can leave a strand that hangs
// under the scalp's lower edge poking back in (its flattening fallback keeps the root's plane).
int32_t StrandsAllowedInside(size_t strands) { return std::max<int32_t>(1, static_cast<int32_t>(strands / 1000)); }

// Every frame against the first, in the head's space: the roots stay where they grew (they follow
// the head), the strands keep their length as the limits say, and hardly a strand has a point inside
// the head. Empty when all hold, else what failed first.
std::string CheckFrames(const std::vector<std::unique_ptr<K::Hair>>& frames, const LengthLimits& limits)
{
    // No frames means no complaint here; whether the take is complete is for the caller to know.
    if (frames.empty())
        return {};
    // The reference is the take's own first frame, so roots and lengths agree by construction in
    // frame 0 and only the test against the head can fail there.
    const std::vector<std::vector<Vector3>> rest = InHeadSpace(*frames[0], HeadPose(0));
    for (size_t f = 0; f < frames.size(); ++f) {
        const std::vector<std::vector<Vector3>> strands = InHeadSpace(*frames[f], HeadPose(static_cast<int32_t>(f)));
        if (strands.size() != rest.size())
            return "frame " + std::to_string(f) + " has another strand count";
        const std::string where = " in frame " + std::to_string(f);
        double ratios = 0.0;
        int32_t measured = 0, inside = 0;
        for (size_t s = 0; s < strands.size(); ++s) {
            const std::vector<Vector3>& points = strands[s];
            if (points.size() != rest[s].size())
                return "frame " + std::to_string(f) + " has another point count";
            if (points.empty())
                continue;
            // With a head radius of 5 the tolerance is 0.0005 units, room for the rounding of the
            // trip to world space and back.
            if ((points[0] - rest[s][0]).Length() > 1e-4f * kHeadRadius)
                return "a root left the head" + where;
            // The root is left out because it sits on the scalp itself. A strand counts once,
            // however many of its points are inside.
            if (std::any_of(points.begin() + 1, points.end(), IsInsideHead))
                ++inside;
            const float restLength = LengthOf(rest[s]);
            // Strands without a positive length at rest have no ratio, so they enter neither the
            // per-strand test nor the average.
            if (!(restLength > 0.0f))
                continue;
            const float ratio = LengthOf(points) / restLength;
            // With each at 0.001, a ratio of 1.002 fails just as 0.998 does. With each at 0 only
            // shortening is tested here: 0.49 fails against a shortest of 0.5, while 1.3 passes
            // and is left to the average.
            if (limits.each > 0.0f ? std::fabs(ratio - 1.0f) > limits.each : ratio < limits.shortest)
                return "strand " + std::to_string(s) + " is " + std::to_string(ratio) + " times its length" + where;
            ratios += ratio;
            ++measured;
        }
        // The ratios are averaged with their sign, so longer and shorter strands offset each
        // other. Against a mean of 0.05 an average of 0.96 passes and 0.94 fails.
        if (limits.mean > 0.0f && measured > 0 && std::fabs(ratios / measured - 1.0) > limits.mean)
            return "the strands are " + std::to_string(ratios / measured) + " times their length on average" + where;
        // Of 20000 strands 20 may poke in and the 21st fails the frame; below 2000 strands a
        // single one is allowed.
        if (inside > StrandsAllowedInside(strands.size()))
            return std::to_string(inside) + " strands have points inside the head" + where;
    }
    return {};
}

// Simulated guides keep their length: each within a tenth (contacts with the moving head stretch a
// few for a moment, by up to a twentieth), all of them within 1 % on average; false (the take's error
// set) when they do not.
bool GuideLengthsKept(const IHair& guides, const IHair& rest, SimulationTake& take)
{
    // Declared outside the loop so that their storage is reused from strand to strand.
    std::vector<Vector3> now, before;
    double sum = 0.0;
    int32_t counted = 0;
    for (int32_t s = 0; s < guides.GetStrandCount(); ++s) {
        int32_t n = 0;
        if (!guides.GetStrandPointCounts(s, 1, &n) || n <= 1)
            continue;
        now.resize(static_cast<size_t>(n));
        before.resize(static_cast<size_t>(n));
        guides.GetStrandPoints(s, 0, n, now.data(), IHair::CoordinateSpace::Object);
        // The rest guides are read with the point count of the simulated ones, so both must have
        // the same strands and points. The takes ensure this by simulating a copy of the rest
        // guides.
        rest.GetStrandPoints(s, 0, n, before.data(), IHair::CoordinateSpace::Object);
        const float ratio = LengthOf(now) / LengthOf(before);
        const float change = std::fabs(ratio - 1.0f);
        // Written as a negation so that a NaN ratio is refused too. A ratio of 1.08 passes, 0.89
        // does not.
        if (!(change <= 0.1f)) {
            take.error = "simulated guide " + std::to_string(s) + " is " + std::to_string(ratio) + " times its length";
            return false;
        }
        // Adds the size of the change without its sign: one guide 2 % longer and another 2 %
        // shorter average to 2 % and fail, where signed ratios would cancel out.
        sum += change;
        ++counted;
    }
    if (counted > 0 && sum / counted > 0.01) {
        take.error = "the simulated guides changed their length by " + std::to_string(100.0 * sum / counted) + " % on average";
        return false;
    }
    return true;
}

// A guide take is written only when every frame was made.
void FinishTake(const std::vector<std::unique_ptr<K::Hair>>& frames, const std::wstring& archivePath,
                const char* description, SimulationTake& take)
{
    // Filled in for failed takes as well, so the report shows how many frames were finished.
    take.frames = static_cast<int32_t>(frames.size());
    take.strands = frames.empty() ? 0 : frames.back()->GetStrandCount();
    // Hair blended between guides that part ways is shorter than either (the more they part, the
    // shorter); dropping a parted guide's share must not shorten it further.
    if (take.error.empty())
        take.error = CheckFrames(frames, {0.0f, 0.5f, 0.05f});
    // The count is checked apart from the error, since CheckFrames accepts a list that is short or
    // empty.
    if (take.error.empty() && frames.size() == kFrames) {
        take.ok = WriteTake(frames, archivePath, description);
        if (!take.ok)
            take.error = "the archive was not written (see the log)";
    }
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace demosimulation_detail

SimulationTake RunSolverTake(const GroomResult& groom, int32_t hairCount, const std::string& solverDirectory,
                             const std::wstring& archivePath)
{
    using namespace demosimulation_detail;
    SimulationTake take;
    take.name = "solver";
    auto [library, error] = Zelk::Library::Load(solverDirectory.c_str());
    if (!error.empty()) {
        take.error = error;
        return take;
    }
    // The library instance is global, so the previous one is kept and put back after the try
    // block. Failures inside that block must leave by break or exception, not by return, or the
    // restore is skipped. The solver and its particle sets live inside the block and are therefore
    // gone before the old instance returns.
    const Zelk::Library saved = Zelk::LibraryInstance;
    Zelk::LibraryInstance = std::move(library);
    std::vector<std::unique_ptr<K::Hair>> frames;
    try {
        K::Hair guides;
        // The simulated points are written into this copy, while groom.guides stays untouched as
        // the rest shape for GuideLengthsKept. It is declared before the simulator, which is given
        // its address, and so outlives it.
        guides.CopyFrom(groom.guides, true, true, false, true, true);
        guides.SetCoordinateSpace(IHair::CoordinateSpace::Object);
        K::ZelkHairSimulator simulator;
        simulator.SetHair(&guides);
        auto head = std::make_shared<MovingHead>();
        // The mesh is shared with the simulator; the take keeps its own pointer to move the head
        // through pose.
        simulator.surfaceMesh = head;
        HeadCollisions collisions(groom.surface, true);
        simulator.SetObjectToWorldTransform(HeadPose(0), true);
        head->pose = HeadPose(0);
        simulator.InitializeCollisionMeshes();

        // Rods with fixed roots in group 1, the head in group 2.
        Zelk::Solver solver;
        solver.AddCollidingGroupPair(1, 2);
        Zelk_SolverParams parameters = solver.GetParameters();
        // The reference script's settings: at the library's 5 position iterations the rods hang
        // stretched (by 2.7 % on average in the middle of the take).
        parameters.contactStiffnessParticleRigidBody = 10.0f;
        parameters.positionIterCount = 20;
        solver.SetParameters(parameters);
        const int32_t strands = simulator.GetStrandCount();
        std::vector<Zelk_ParticleDescription> particles;
        // Runs parallel to particles: index k means the same point here, in ids, in input.roots
        // and in the state read back. With 10 points per strand, k = 23 is point 3 of strand 2.
        std::vector<std::pair<int32_t, int32_t>> owners;  // strand, point of each particle
        for (int32_t s = 0; s < strands; ++s)
            for (int32_t i = 0; i < simulator.GetStrandPointCount(s); ++i) {
                Zelk_ParticleDescription d{};
                const Vector3 p = simulator.GetStrandPoint(s, i, K::ZelkHairSimulator::CoordinateSpace::World);
                d.x = {{p.x(), p.y(), p.z()}};
                // Mass 0 marks a root as fixed, and the update callback below tells roots from
                // free points by this same value.
                d.mass = i == 0 ? 0.0f : 1.0f;
                // Roots go to group 3, for which no colliding pair is added, because they lie on
                // the head. Only the free points in group 1 meet the collider in group 2.
                d.collisionGroup = i == 0 ? 3 : 1;
                d.radius = {{0.05f, 0.05f, 0.05f}};
                d.rotation = {0, 0, 0, 1};
                d.inertiaMoment = {{1, 1, 1}};
                particles.push_back(d);
                owners.emplace_back(s, i);
            }
        Zelk_ParticleDescription collider{};
        collider.type = ParticleType_CollisionMesh;
        collider.collisionGroup = 2;
        collider.rotation = {0, 0, 0, 1};
        // Takes its handle from the simulator's mesh list, so InitializeCollisionMeshes has to
        // come before this.
        collider.polygonMesh = simulator.GetPolygonMeshes()[0]->handle.Get();
        // One mask serves rods and collider. The rods leave type and polygonMesh at the zeros
        // their descriptions start with.
        constexpr uint32_t flags = ParticleInformation_Type | ParticleInformation_Mass | ParticleInformation_Position |
                                   ParticleInformation_CollisionGroup | ParticleInformation_Radius |
                                   ParticleInformation_Rotation | ParticleInformation_InertiaMoment |
                                   ParticleInformation_PolygonMesh;
        std::vector<Zelk_GlobalId> ids, colliderIds;
        Zelk::ParticleSet rods = solver.CreateParticles(particles.data(), static_cast<uint32_t>(particles.size()), flags, &ids);
        Zelk::ParticleSet colliderSet = solver.CreateParticles(&collider, 1, flags, &colliderIds);
        std::vector<Zelk_ConstraintDescription> links;
        // Links neighbours in the list only while they belong to the same strand, so 10 points
        // give 9 links and no link joins a tip to the next root. Writing k + 1 < size avoids the
        // wrap of size - 1 on an empty list.
        for (size_t k = 0; k + 1 < owners.size(); ++k)
            if (owners[k].first == owners[k + 1].first) {
                Zelk_ConstraintDescription c{};
                c.type = ConstraintType_PBD_Distance;
                c.particleIds = {ids[k], ids[k + 1], 0, 0};
                c.stiffness = {{1.0f, 0, 0}};
                links.push_back(c);
            }
        solver.CreateConstraints(links.data(), static_cast<uint32_t>(links.size()),
                                 ConstraintInformation_Type | ConstraintInformation_ParticleIds |
                                     ConstraintInformation_Stiffness);

        struct FrameInput {
            std::vector<Vector3> roots;  // world, per particle (only roots read)
            Zelk_GlobalId firstId = 0;
            const K::PolygonMeshWrapper* head = nullptr;
        } input;
        // The callback finds a root's slot as id minus firstId, which relies on the rods having
        // consecutive ids in the order they were created.
        input.firstId = ids.front();
        input.roots.resize(ids.size());
        // The stages of a frame, timed apart; the collision search from inside the solver's step.
        Tavrin::Profile::Profiler profiler(true);
        Zelk::LibraryInstance.Zelk_SetProfilerInstance(&profiler);
        double client = 0.0, stepping = 0.0, readBack = 0.0, interpolation = 0.0;
        auto lap = std::chrono::steady_clock::now();
        // Charges the time since the last lap to a stage and starts the next lap at once, so the
        // stages adjoin without gaps or overlap.
        const auto addLap = [&lap](double& stage) {
            stage += Seconds(lap);
            lap = std::chrono::steady_clock::now();
        };
        const auto start = std::chrono::steady_clock::now();
        for (int32_t frame = 0; frame < kFrames; ++frame) {
            lap = std::chrono::steady_clock::now();
            const Matrix34 pose = HeadPose(frame);
            // The simulator and the collider both take the new pose before UpdateCollisionMeshes,
            // so the hair's roots and the head move together. The flag is true on the first frame
            // only.
            simulator.SetObjectToWorldTransform(pose, frame == 0);
            head->pose = pose;
            simulator.UpdateCollisionMeshes();
            for (size_t k = 0; k < owners.size(); ++k)
                if (owners[k].second == 0)
                    input.roots[k] = simulator.GetStrandPoint(owners[k].first, 0, K::ZelkHairSimulator::CoordinateSpace::World);
            simulator.SetSubstepCount(kSubsteps);
            for (int32_t k = 0; k < kSubsteps; ++k) {
                simulator.SelectSubstep(k);
                // Fetched after SelectSubstep, so the callback sees the collider's position and
                // rotation for this substep.
                input.head = simulator.GetPolygonMeshes()[0].get();
                // The head's pose of this substep, gravity into the free points, the roots where the head has them.
                Zelk::LibraryInstance.Zelk_Solver_UpdateParticles(
                    solver.GetHandle().get(), const_cast<Zelk_ParticleSet*>(colliderSet.get()),
                    ParticleInformation_Position | ParticleInformation_Rotation, &input,
                    [](void* data, Zelk_ParticleDescription* d) {
                        // The lambda captures nothing and reaches its input through the data
                        // pointer, which is why the frame's values are gathered in one struct.
                        const K::PolygonMeshWrapper& wrapper = *static_cast<FrameInput*>(data)->head;
                        d->x = {{wrapper.position[0], wrapper.position[1], wrapper.position[2]}};
                        d->rotation = {wrapper.rotationQImag[0], wrapper.rotationQImag[1], wrapper.rotationQImag[2],
                                       wrapper.rotationQReal};
                    });
                Zelk::LibraryInstance.Zelk_Solver_UpdateParticles(
                    solver.GetHandle().get(), const_cast<Zelk_ParticleSet*>(rods.get()),
                    ParticleInformation_Position | ParticleInformation_Velocity, &input,
                    [](void* data, Zelk_ParticleDescription* d) {
                        const FrameInput& in = *static_cast<FrameInput*>(data);
                        if (d->mass == 0.0f) {
                            const Vector3& r = in.roots[d->id - in.firstId];
                            d->x = {{r.x(), r.y(), r.z()}};
                        } else {
                            // Adds 9.8 / 96, about 0.102, to the downward speed per substep, so
                            // four substeps add up to one frame's worth of gravity.
                            d->v[1] -= 9.8f * kFrameSeconds / kSubsteps;
                        }
                    });
                // In the first substep this lap also includes the pose, mesh and root updates made
                // at the start of the frame.
                addLap(client);
                solver.Step(kFrameSeconds / kSubsteps);
                addLap(stepping);
            }
            // Read once, after the last substep. Roots are not written back, since the simulator
            // already places them from the pose.
            const std::vector<Zelk_ParticleDescription> state = solver.GetParticleInformation(rods, ParticleInformation_Position);
            for (size_t k = 0; k < owners.size() && k < state.size(); ++k)
                if (owners[k].second > 0)
                    simulator.SetStrandPoint(owners[k].first, owners[k].second,
                                             Vector3(state[k].x[0], state[k].x[1], state[k].x[2]),
                                             K::ZelkHairSimulator::CoordinateSpace::World);
            addLap(readBack);
            // Checked before any hair is grown, so an error names the stretched guide and not its
            // effect on the hair. The time it takes falls into the interpolation stage.
            if (!GuideLengthsKept(guides, groom.guides, take))
                break;
            const bool grown = GrowFrame(guides, groom, hairCount, pose, collisions, frames, take);
            addLap(interpolation);
            if (!grown)
                break;
        }
        take.framesPerSecond = static_cast<double>(frames.size()) / Seconds(start);
        // The library holds the address of a local profiler, so it is cleared before that object
        // goes out of scope.
        Zelk::LibraryInstance.Zelk_SetProfilerInstance(nullptr);
        // The search runs inside the solver's step, so its time is part of stepping and is
        // subtracted below: 2.0 s of stepping with 0.5 s of search is reported as 1.5 and 0.5. The
        // clamp covers two clocks that disagree slightly.
        const double search = 1e-6 * double(profiler.FindLocationResult("CollisionDetection::DetectCollisions").inclusive);
        take.stages = {{"client update", client},
                       {"solver step", std::max(0.0, stepping - search)},
                       {"collision search", search},
                       {"read-back", readBack},
                       {"interpolation", interpolation}};
        // Counts the solver's steps alone, collision search included: 48 frames with 2 s of
        // stepping give 24 per second.
        if (stepping > 0.0)
            take.solverFramesPerSecond = static_cast<double>(frames.size()) / stepping;
    } catch (const std::exception& failure) {
        Zelk::LibraryInstance.Zelk_SetProfilerInstance(nullptr);
        take.error = failure.what();
    }
    Zelk::LibraryInstance = saved;
    FinishTake(frames, archivePath, "the guides simulated in the solver, hair grown from them", take);
    return take;
}

// Follows the frame loop of RunSolverTake, but the particles, links and substeps are left to the
// script, which is run once per frame through the context.
SimulationTake RunScriptTake(const GroomResult& groom, int32_t hairCount, const std::string& solverDirectory,
                             const std::string& scriptPath, const std::wstring& archivePath)
{
    using namespace demosimulation_detail;
    SimulationTake take;
    take.name = "script";
    std::ifstream file(scriptPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // A file that did not open and one without content both leave the text empty, so one test
    // covers both.
    if (text.str().empty()) {
        take.error = "cannot read " + scriptPath;
        return take;
    }
    // The library goes first; Python is not started when it fails.
    if (!Zelk::InstallLibraryOnce(solverDirectory.c_str()) || !K::InitializePython()) {
        take.error = "the solver library or Python did not start (see the log)";
        return take;
    }
    std::vector<std::unique_ptr<K::Hair>> frames;
    try {
        K::Hair guides;
        guides.CopyFrom(groom.guides, true, true, false, true, true);
        guides.SetCoordinateSpace(IHair::CoordinateSpace::Object);
        K::ZelkPythonContext context;
        if (!context.InitFromPythonScript(text.str().c_str(), scriptPath.c_str(), nullptr)) {
            take.error = "the script did not load (see the log)";
            return take;
        }
        // The parameters have to exist before the loop can change one. A script without an upAxis
        // parameter runs with its parameters as they are.
        context.CreateParametersFromPythonTuple();
        // The head's up is y.
        for (K::ZelkPythonContext::InputParameter& parameter : context.GetParameters())
            if (parameter.name == "upAxis")
                parameter.i = 1;
        // The simulator belongs to the context, so it is used by reference and the script works on
        // the same guides and collider that are set here.
        K::ZelkHairSimulator& simulator = context.GetSimulator();
        simulator.SetHair(&guides);
        auto head = std::make_shared<MovingHead>();
        simulator.surfaceMesh = head;
        HeadCollisions collisions(groom.surface, true);
        head->pose = HeadPose(0);
        simulator.SetObjectToWorldTransform(HeadPose(0), true);
        simulator.InitializeCollisionMeshes();
        const auto start = std::chrono::steady_clock::now();
        for (int32_t frame = 0; frame < kFrames; ++frame) {
            const Matrix34 pose = HeadPose(frame);
            simulator.SetObjectToWorldTransform(pose, frame == 0);
            head->pose = pose;
            simulator.UpdateCollisionMeshes();
            // Frame 12 is evaluated at 0.5 s. The result is expected in guides, which the
            // simulator was given and which the next check reads.
            if (!context.Evaluate(static_cast<double>(frame) * kFrameSeconds, frame == 0, frame == 0)) {
                take.error = "Error during script execution (see the log)";
                break;
            }
            if (!GuideLengthsKept(guides, groom.guides, take))
                break;
            if (!GrowFrame(guides, groom, hairCount, pose, collisions, frames, take))
                break;
        }
        take.framesPerSecond = static_cast<double>(frames.size()) / Seconds(start);
    } catch (const std::exception& failure) {
        take.error = failure.what();
    }
    // Also reached after a break or an exception; the error set there keeps the archive from being
    // written.
    FinishTake(frames, archivePath, "the guides simulated by the reference script, hair grown from them", take);
    return take;
}

SimulationTake RunOscillatorTake(const GroomResult& groom, const std::wstring& archivePath)
{
    using namespace demosimulation_detail;
    SimulationTake take;
    take.name = "oscillator";
    // One oscillator serves all frames while the hair is copied afresh from the groom each time,
    // so the motion carried from frame to frame lives in the oscillator and the frames must run in
    // order.
    K::Oscillator oscillator;
    oscillator.SetValue(K::Oscillator::Inertia, 0.3f);
    oscillator.SetValue(K::Oscillator::Stiffness, 20.0f);
    oscillator.SetValue(K::Oscillator::Damping, 2.0f);
    HeadCollisions collisions(groom.surface, true);
    std::vector<std::unique_ptr<K::Hair>> frames;
    const auto start = std::chrono::steady_clock::now();
    for (int32_t frame = 0; frame < kFrames; ++frame) {
        K::Hair hair;
        hair.CopyFrom(groom.hair, true, true, false, true, true);
        const Matrix34 pose = HeadPose(frame);
        if (!oscillator.Simulate(hair, pose, kFrameSeconds, static_cast<float>(frame) * kFrameSeconds)) {
            take.error = "a step was refused";
            break;
        }
        // The oscillator knows no collision mesh: strands swinging into the head are bent out.
        if (!collisions.Apply(hair)) {
            take.error = "the oscillated strands could not be kept out of the head";
            break;
        }
        frames.push_back(InWorld(hair, pose));
    }
    take.framesPerSecond = static_cast<double>(frames.size()) / Seconds(start);
    take.frames = static_cast<int32_t>(frames.size());
    take.strands = frames.empty() ? 0 : frames.back()->GetStrandCount();
    // Every strand must keep its length within 0.1 %, far tighter than in the guide takes, because
    // these are the groom's own strands and not blends. The zeros leave the other two limits
    // unused.
    if (take.error.empty())
        take.error = CheckFrames(frames, {1e-3f, 0.0f, 0.0f});
    // No frame count is needed here, since every early exit from the loop sets an error.
    if (take.error.empty()) {
        take.ok = WriteTake(frames, archivePath, "the groomed hair through the oscillator");
        if (!take.ok)
            take.error = "the archive was not written (see the log)";
    }
    return take;
}

}  // namespace KavrilonDemo

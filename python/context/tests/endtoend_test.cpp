// The reference simulation script against the real solver library: a two-strand hair drapes over a
// sphere for a second of frames.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/native/polygonmesh.h"
#include "hair/hair.h"
#include "nativetools/parallel.h"
#include "nativetools/stringtools.h"
#include "python/context/tests/pythontesting.h"
#include "python/context/zelkpythoncontext.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using HairSpace = IHair::CoordinateSpace;

// At 24 frames a second this is one second; ten points 0.1 apart make a strand 0.9 long.
constexpr int32_t kEndToEndFrames = 24;
constexpr int32_t kEndToEndPoints = 10;
constexpr float kEndToEndSpacing = 0.1f;

std::string ReferenceScriptPath() { return std::string(KAVRILON_SOURCE_DIR) + "/python/scripts/hairdynamics.py"; }

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A latitude-longitude sphere with outward triangles.
Geometry::PolygonMesh UnitSphere(int32_t slices = 32, int32_t stacks = 16)
{
    // Vertex 0 is the north pole, then come stacks - 1 rings of slices vertices, then the south
    // pole: 1 + 15 * 32 + 1 = 482 by default.
    std::vector<Vector3> vertices{Vector3(0, 0, 1)};
    for (int32_t j = 1; j < stacks; ++j) {
        const float theta = 3.14159265f * static_cast<float>(j) / static_cast<float>(stacks);
        for (int32_t i = 0; i < slices; ++i) {
            const float phi = 2.0f * 3.14159265f * static_cast<float>(i) / static_cast<float>(slices);
            vertices.emplace_back(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
        }
    }
    vertices.emplace_back(0, 0, -1);
    const int32_t bottom = static_cast<int32_t>(vertices.size()) - 1;
    // Index of a ring vertex, rings counted from 1; the modulo closes the seam. With 32 slices
    // ring(2, 0) is 33, and ring(1, 32) is 1 again.
    const auto ring = [slices](int32_t j, int32_t i) { return 1 + (j - 1) * slices + (i % slices); };
    std::vector<int32_t> indices;
    for (int32_t i = 0; i < slices; ++i)
        indices.insert(indices.end(), {0, ring(1, i), ring(1, i + 1)});
    // Each cell between two rings gives two triangles. By default 14 bands of 32 cells make 896,
    // and the two caps of 32 bring the mesh to 960.
    for (int32_t j = 1; j + 1 < stacks; ++j)
        for (int32_t i = 0; i < slices; ++i) {
            indices.insert(indices.end(), {ring(j, i), ring(j + 1, i), ring(j + 1, i + 1)});
            indices.insert(indices.end(), {ring(j, i), ring(j + 1, i + 1), ring(j, i + 1)});
        }
    for (int32_t i = 0; i < slices; ++i)
        indices.insert(indices.end(), {ring(stacks - 1, i), bottom, ring(stacks - 1, i + 1)});
    const std::vector<int32_t> counts(indices.size() / 3, 3);
    Geometry::PolygonMesh mesh;
    mesh.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(), static_cast<uint32_t>(counts.size()),
             indices.data(), nullptr, 0, nullptr);
    return mesh;
}

// An obstacle at the origin that hands out the same mesh and the identity transform on each call,
// so only the hair's own pose moves.
class StillSphere final : public IAnimatedPolygonMesh {
public:
    bool GetPolygonMesh(Geometry::PolygonMesh& mesh) override
    {
        mesh = sphere;
        return true;
    }
    Matrix34 GetTransform() override { return Matrix34::Identity(); }
    int32_t GetKind() override { return Static; }
    Geometry::PolygonMesh sphere = UnitSphere();
};

// Two strands leaving the top of the sphere sideways, in opposite directions.
std::unique_ptr<Hair> DrapingHair()
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(2);
    hair->SetVertexCount(2 * kEndToEndPoints);
    // Start and length within the shared vertex array: the second strand takes vertices 10 to 19.
    const Tavrin::Kavrilon::StrandTopology topologies[] = {{0, kEndToEndPoints}, {kEndToEndPoints, kEndToEndPoints}};
    hair->SetStrandTopologies(0, 2, topologies);
    std::vector<Vector3> points;
    // Each root lies at x = 0.1 or -0.1 and each tip at 1.0 or -1.0. At z = 1.08 the whole strand
    // starts outside the unit sphere.
    for (const float side : {1.0f, -1.0f})
        for (int32_t i = 0; i < kEndToEndPoints; ++i)
            points.emplace_back(side * (0.1f + kEndToEndSpacing * static_cast<float>(i)), 0.05f * side, 1.08f);
    hair->SetVertices(0, 2 * kEndToEndPoints, points.data(), HairSpace::Object);
    return hair;
}

Matrix34 ObjectPose(int32_t frame)
{
    Matrix34 pose = Matrix34::Identity();
    // The object slides along y by 0.005 a frame, 0.12 by frame 24, so the roots have to be
    // carried along.
    pose.Column(3) = Vector3(0.0f, 0.005f * static_cast<float>(frame), 0.0f);
    return pose;
}

// The hair is read in object space, so frame must be the one whose pose the simulator was last
// given.
std::vector<Vector3> WorldPoints(const Hair& hair, int32_t frame)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    hair.GetVertices(0, hair.GetVertexCount(), points.data(), HairSpace::Object);
    for (Vector3& p : points)
        p = Geometry::TransformPoint(ObjectPose(frame), p);
    return points;
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string text = ReadText(ReferenceScriptPath());
        ASSERT_FALSE(text.empty());
        const std::vector<std::string> directories = {std::string(KAVRILON_SOURCE_DIR) + "/python/scripts"};
        const Span<const std::string> extra(directories);
        // The script must have run before its parameters can be read; the hair, the obstacle and
        // the first pose are in place before the collision meshes are initialised.
        ASSERT_TRUE(context.InitFromPythonScript(text.c_str(), ReferenceScriptPath().c_str(), &extra));
        ASSERT_TRUE(context.IsInitialized());
        context.CreateParametersFromPythonTuple();
        // Tied to the reference script: adding or removing a parameter there means changing this
        // count.
        ASSERT_EQ(context.GetParameters().size(), 15u);
        ZelkHairSimulator& simulator = context.GetSimulator();
        simulator.SetHair(hair.get());
        simulator.collisionMeshes = {std::make_shared<StillSphere>()};
        simulator.SetObjectToWorldTransform(ObjectPose(0), true);
        simulator.InitializeCollisionMeshes();
    }

    // Frames first..last (the first with reset when asked); the world points after each.
    std::vector<std::vector<Vector3>> Run(int32_t first, int32_t last, bool resetFirst)
    {
        // Both ends are included, so entry k belongs to frame first + k, and Run(0, 24) returns 25
        // entries. A failed Evaluate is recorded but does not stop the loop, so the count holds.
        std::vector<std::vector<Vector3>> frames;
        ZelkHairSimulator& simulator = context.GetSimulator();
        for (int32_t frame = first; frame <= last; ++frame) {
            simulator.SetObjectToWorldTransform(ObjectPose(frame), frame == first);
            simulator.UpdateCollisionMeshes();
            const bool reset = resetFirst && frame == first;
            EXPECT_TRUE(context.Evaluate(static_cast<double>(frame) / 24.0, reset, reset))
                << "frame " << frame << ": " << (Errors().empty() ? "" : Errors().back());
            frames.push_back(WorldPoints(*hair, frame));
        }
        return frames;
    }

    std::vector<std::string> Errors() { return Testing::TextsAt(log, Log::Error); }

    // The host hands the input hair again (the pose of frame 0 is the identity).
    void RestoreInput()
    {
        hair->SetVertices(0, static_cast<int32_t>(input.size()), input.data(), HairSpace::Object);
    }

    // Member order matters: the logger is in place before the context starts Python, input is read
    // from hair, and the context, whose simulator was given a plain pointer to the hair, is
    // destroyed first.
    Tavrin::Testing::CaptureLogger log{Log::Warning};
    Tavrin::Testing::ScopedGlobalLogger scoped{&log.logger};
    std::unique_ptr<Hair> hair = DrapingHair();
    const std::vector<Vector3> input = WorldPoints(*hair, 0);
    ZelkPythonContext context;
};

// Lists of different lengths give infinity, so a missing point fails the upper bound it is
// compared against.
float MaximumDistance(const std::vector<Vector3>& a, const std::vector<Vector3>& b)
{
    float largest = 0.0f;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k)
        largest = std::max(largest, (a[k] - b[k]).Length());
    return a.size() == b.size() ? largest : INFINITY;
}

TEST_F(EndToEnd, TipsDrapeOverTheSphereWhileRootsAndLengthsHold)
{
    const auto frames = Run(0, kEndToEndFrames, true);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kEndToEndFrames + 1));
    EXPECT_LT(MaximumDistance(frames[0], input), 1e-5f) << "reset changed the strands";
    for (int32_t frame = 1; frame <= kEndToEndFrames; ++frame) {
        SCOPED_TRACE(frame);
        const std::vector<Vector3>& points = frames[static_cast<size_t>(frame)];
        for (int32_t s = 0; s < 2; ++s) {
            const Vector3 root = Geometry::TransformPoint(ObjectPose(frame), input[static_cast<size_t>(s * kEndToEndPoints)]);
            EXPECT_LT((points[static_cast<size_t>(s * kEndToEndPoints)] - root).Length(), 1e-4f) << "root of " << s;
            for (int32_t i = 1; i < kEndToEndPoints; ++i) {
                const size_t k = static_cast<size_t>(s * kEndToEndPoints + i);
                EXPECT_NEAR((points[k] - points[k - 1]).Length(), kEndToEndSpacing, 0.01f * kEndToEndSpacing)
                    << "segment " << i << " of " << s;
                // The obstacle is faceted: the middle of an edge running from ring to ring lies at
                // cos(pi / 32), about 0.995, so points may rest slightly inside radius 1.
                EXPECT_GT(points[k].Length(), 0.98f) << "point " << i << " of " << s << " inside the sphere";
            }
        }
    }
    for (int32_t s = 0; s < 2; ++s) {
        const size_t tip = static_cast<size_t>(s * kEndToEndPoints + kEndToEndPoints - 1);
        // Tips start at z = 1.08 and must end below 0.78.
        EXPECT_LT(frames.back()[tip].z(), input[tip].z() - 0.3f) << "tip of " << s << " did not fall";
    }
    // front() is evaluated only when the check fails, so the list is not empty then.
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(EndToEnd, ResetReturnsToTheInputAndRepeatsTheRun)
{
    const auto first = Run(0, 6, true);
    // The hair still holds the strands of frame 6; without this the second run would start from
    // there.
    RestoreInput();
    const auto second = Run(0, 6, true);
    EXPECT_LT(MaximumDistance(second[0], input), 1e-6f);
    for (size_t f = 0; f < first.size(); ++f)
        EXPECT_LT(MaximumDistance(first[f], second[f]), 1e-5f) << "frame " << f;
}

TEST_F(EndToEnd, ACaptureWrittenAndReadBackRestoresTheState)
{
    Run(0, 12, true);
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "kavrilon-endtoend-capture.h5";
    {
        // The inner block destroys the handle before the file is opened again.
        const Tavrin::Zelk::CaptureHandle capture(context.GetSolver()->GetHandle(), true);
        ASSERT_TRUE(capture.WriteToFile(file.wstring()));
    }
    const std::vector<Vector3> atCapture = WorldPoints(*hair, 12);
    // Goes on without a reset to give the undisturbed frames 13 to 24 that the restored run is
    // measured against.
    const auto onwards = Run(13, kEndToEndFrames, false);

    auto readBack = std::make_shared<Tavrin::Zelk::CaptureHandle>(file.wstring());
    ASSERT_FALSE(readBack->IsEmpty());
    context.SetStateCapture(readBack);
    // As the host would: the restart sees the input strands, not the last frame's.
    RestoreInput();
    // Restarts at frame 12 with a reset, so restored[0] is frame 12 and shows whether the capture
    // won over the input strands. onwards starts at 13, hence the shift by one below.
    const auto restored = Run(12, kEndToEndFrames, true);
    std::filesystem::remove(file);
    EXPECT_LT(MaximumDistance(restored[0], atCapture), 1e-5f);
    // Positions and velocities come back; the solver's contact state is not part of a capture, so the
    // runs part by a few thousandths of a segment where the strands touch the sphere.
    for (size_t f = 0; f < onwards.size(); ++f)
        EXPECT_LT(MaximumDistance(onwards[f], restored[f + 1]), 0.05f * kEndToEndSpacing) << "frame " << 13 + f;
}

TEST_F(EndToEnd, TheParallelSwitchChangesNoPoint)
{
    const auto parallel = Run(0, kEndToEndFrames, true);
    RestoreInput();
    const bool saved = Tavrin::ParallelForEnabled;
    Tavrin::ParallelForEnabled = false;
    const auto serial = Run(0, kEndToEndFrames, true);
    // The switch is global, so it is put back before the comparison.
    Tavrin::ParallelForEnabled = saved;
    // Exact equality, no tolerance: the parallel split must not change even the rounding. Only the
    // last frame is compared.
    EXPECT_EQ(MaximumDistance(parallel.back(), serial.back()), 0.0f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "programs/kvmax/tests/insidemesh.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace kvmax::testing {
namespace {

namespace fs = std::filesystem;

// The OBJ head with guides and 3,000 hairs masked to the scalp, then the given modifiers.
std::string HeadNode(const std::string& name, const std::string& modifiers)
{
    return R"({"name": ")" + name + R"(", "object": {"obj": "head.obj"}, "modifiers": [
      {"class": "Kv Guides from Surface", "parameters": {"count": 300, "useMatID": true, "matID": 1, "guideLength": 15}},
      {"class": "Kv Hair from Guides", "parameters": {"denseCount": 3000, "count": 300, "useMatID": true, "matID": 1}})" +
           (modifiers.empty() ? "" : ",\n      " + modifiers) + "]}";
}

std::string Resolve(int mode, const std::string& more = "")
{
    return R"({"class": "Kv Resolve Collisions", "parameters": {"resolveMode": )" + std::to_string(mode) + more + "}}";
}

const std::string kGravity = R"({"class": "Kv Strand Gravity", "parameters": {"gravForce": 20}})";

class HeadCollisions : public InFreshFolder {
protected:
    HeadCollisions() : InFreshFolder("kvmax_headcollisions_") {}
    void SetUp() override
    {
        InFreshFolder::SetUp();
        fs::copy_file(KAVRILON_SOURCE_DIR "/examples/head/head.obj", folder / "head.obj");
        std::string error;
        ASSERT_TRUE(head.ReadObj((folder / "head.obj").string(), error)) << error;
    }

    // One scene of head nodes (name, modifiers after the hair) after the other nodes given; the
    // strands of each head node, read from the archive the scene writes.
    std::vector<Strands> Run(const std::vector<std::pair<std::string, std::string>>& heads, const std::string& others = "")
    {
        std::string json = R"({"nodes": [)" + others, outputs;
        for (size_t i = 0; i < heads.size(); ++i) {
            json += (i > 0 || !others.empty() ? ",\n" : "") + HeadNode(heads[i].first, heads[i].second);
            outputs += std::string(i > 0 ? ", " : "") + R"({"node": ")" + heads[i].first + R"(", "abc": ")" + heads[i].first + R"(.abc"})";
        }
        json += R"(], "times": [0], "outputs": {"strands": [)" + outputs + "]}}";
        std::ofstream(folder / "scene.json") << json;
        const std::string command = "cd '" + folder.string() + "' && " + KVMAX_PROGRAM + " scene.json >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(folder / "err.txt");
        std::vector<Strands> result(heads.size());
        for (size_t i = 0; i < heads.size(); ++i) {
            std::string error;
            EXPECT_TRUE(ReadAbcStrands((folder / (heads[i].first + ".abc")).string(), heads[i].first, 0, result[i], error)) << error;
        }
        return result;
    }

    InsideMesh head;
};

float Distance(const Point& a, const Point& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

float LargestMove(const Strands& a, const Strands& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < a.points.size() && i < b.points.size(); ++i)
        largest = std::max(largest, Distance(a.points[i], b.points[i]));
    return largest;
}

// A ball a little over the crown, listed as a collider, through which the hair stands. Every mode
// turns the hair out of it without pushing any into the head; Stiff turns strands about their roots.
TEST_F(HeadCollisions, EveryModeTurnsTheHairOutOfABallOverTheCrown)
{
    const Point centre{0.0f, -2.0f, 18.0f};
    const float radius = 4.0f;
    const std::string ball = R"({"name": "Ball", "position": [0, -2, 18], "object": {"class": "Sphere", "parameters": {"radius": 4, "segs": 24}}})";
    const std::string listed = R"(, "collisionMeshes": ["Ball"])";
    const auto strands = Run({{"Standing", ""}, {"Stiff", Resolve(0, listed)}, {"Bend", Resolve(1, listed)}, {"Soft", Resolve(2, listed)}}, ball);
    ASSERT_EQ(strands.size(), 4u);
    // Points well inside the ball's faces: closer to its centre than 0.95 of its radius.
    const auto inBall = [&](const Strands& s) {
        size_t count = 0, offset = 0;
        for (int32_t n : s.counts) {
            for (int32_t k = 1; k < n; ++k)
                count += Distance(s.points[offset + static_cast<size_t>(k)], centre) < 0.95f * radius ? 1 : 0;
            offset += static_cast<size_t>(n);
        }
        return count;
    };
    ASSERT_GT(strands[0].counts.size(), 2500u);
    ASSERT_GT(inBall(strands[0]), 200u) << "the hair should stand through the ball";
    ASSERT_EQ(CountInside(head, strands[0]).pointsInside, 0u);
    const char* const names[] = {"Stiff", "Bend", "Soft"};
    for (size_t mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(names[mode]);
        const Strands& resolved = strands[mode + 1];
        ASSERT_EQ(resolved.counts, strands[0].counts);
        EXPECT_LE(inBall(resolved), 2u);
        EXPECT_LE(CountInside(head, resolved).pointsInside, 2u);
    }
    EXPECT_GT(LargestMove(strands[1], strands[0]), 3.0f) << "Stiff should turn the strands under the ball";
}

// Gravity pulls 3,000 hairs into the head. Soft bends them all out. Stiff and Bend turn a strand only
// while its root-to-tip line stays above the surface at its root: a strand pulled into the head ends
// under that plane, and both leave it where gravity put it, with the head as its own surface or as a
// second copy. (A modifier's own node in its collision list is refused by the scene.)
TEST_F(HeadCollisions, SoftBendsHairThatGravityPulledIntoTheHeadOutOfIt)
{
    const std::string copy = R"({"name": "HeadCopy", "object": {"obj": "head.obj"}})";
    const auto strands = Run({{"Gravity", kGravity},
                              {"Stiff", kGravity + ", " + Resolve(0)},
                              {"Bend", kGravity + ", " + Resolve(1)},
                              {"Soft", kGravity + ", " + Resolve(2)},
                              {"StiffCopy", kGravity + ", " + Resolve(0, R"(, "collisionMeshes": ["HeadCopy"], "collideWithDistributionMesh": false)")}},
                             copy);
    ASSERT_EQ(strands.size(), 5u);
    const InsideCount pulled = CountInside(head, strands[0]);
    ASSERT_GT(pulled.strandsInside.size(), 1000u) << "gravity should pull the hair into the head";

    const InsideCount soft = CountInside(head, strands[3]);
    EXPECT_LE(soft.pointsInside, 2u) << soft.strandsInside.size() << " strands";
    EXPECT_GT(LargestMove(strands[3], strands[0]), 3.0f);

    for (size_t i : {1u, 2u, 4u}) {
        SCOPED_TRACE(i);
        EXPECT_LT(LargestMove(strands[i], strands[0]), 1e-3f);
        EXPECT_EQ(CountInside(head, strands[i]).pointsInside, pulled.pointsInside);
    }
}

}  // namespace
}  // namespace kvmax::testing

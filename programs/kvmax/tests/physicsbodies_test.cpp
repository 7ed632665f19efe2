// Scene nodes as bodies of the host's physics, stepped by a scene's script.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "programs/kvmax/kvmax.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;

class PhysicsBodies : public InOwnFolder {
protected:
    PhysicsBodies() : InOwnFolder("kvmax_bodies_") {}
    int Scene(const std::string& json, std::vector<std::string> options = {})
    {
        std::ofstream(folder / "scene.json") << json;
        options.push_back((folder / "scene.json").string());
        std::ostringstream o, e;
        const int code = kvmax::Run(options, o, e);
        out = o.str();
        err = e.str();
        return code;
    }
    std::string out, err;
};

const char* const kFallingBall = R"({"nodes": [
    {"name": "Ball", "position": [0, 0, 50], "object": {"class": "Sphere", "parameters": {"radius": 5}}, "body": "dynamic"},
    {"name": "Post", "position": [30, 0, 0], "object": {"class": "Sphere", "parameters": {"radius": 5}}, "body": "kinematic"}],
  "outputs": {"scene": "ball.kvscene"},
  "script": ["kvPhysics.simulate 0 10", "format \"ball %\\n\" $Ball.pos.z", "format \"post %\\n\" $Post.pos.z"]})";

TEST_F(PhysicsBodies, ADynamicNodeFallsWhileAKinematicOneStays)
{
    ASSERT_EQ(Scene(kFallingBall), 0) << err;
    const size_t ball = out.find("ball "), post = out.find("post ");
    ASSERT_NE(ball, std::string::npos) << out;
    ASSERT_NE(post, std::string::npos) << out;
    // A third of a second of free fall at 981 cm/s^2 is about 54 cm.
    EXPECT_LT(std::stof(out.substr(ball + 5)), 10.0f) << out;
    EXPECT_FLOAT_EQ(std::stof(out.substr(post + 5)), 0.0f) << out;
}

TEST_F(PhysicsBodies, ARunWithoutPhysicsRefusesBodies)
{
    EXPECT_EQ(Scene(kFallingBall, {"--no-physics"}), 1);
    EXPECT_NE(err.find("nodes[0].body: this run has no physics (--no-physics)"), std::string::npos) << err;
    // And the next run has its physics again.
    EXPECT_EQ(Scene(kFallingBall), 0) << err;
}

}  // namespace

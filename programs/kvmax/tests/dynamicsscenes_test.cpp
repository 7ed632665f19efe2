// The dynamics example scenes, run by the program as a user runs them: a moving and turning head
// whose simulated strands start from a captured state, keep their roots on the head, follow a
// space warp of the host and, after a scrub back, start again from the captured pose.

#include <gtest/gtest.h>
#include <jsoncpp/json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alembic/alembicloader.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/quat.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;
using Tavrin::Plugins::Kavrilon::AlembicLoader;

// The keyed move and turn of both scenes' head: about z by up to 60 degrees, slerp between its keys,
// its position linear between them (as the host plays keyed transforms).
struct HeadKeys {
    std::vector<std::pair<int, Quat>> rotations;
    std::vector<std::pair<int, Point3>> positions;

    Matrix3 Turn(int t) const
    {
        Quat q = rotations.back().second;
        if (t <= rotations.front().first)
            q = rotations.front().second;
        else
            for (size_t k = 1; k < rotations.size(); ++k)
                if (t <= rotations[k].first) {
                    const float s = static_cast<float>(t - rotations[k - 1].first) /
                                    static_cast<float>(rotations[k].first - rotations[k - 1].first);
                    q = Slerp(rotations[k - 1].second, rotations[k].second, s);
                    break;
                }
        Matrix3 m;
        q.MakeMatrix(m);
        return m;
    }
    // A world direction in the head's own frame.
    Point3 Local(const Point3& d, int t) const
    {
        if (rotations.empty())
            return d;
        const Matrix3 turn = Turn(t);
        return Point3(DotProd(d, turn.GetRow(0)), DotProd(d, turn.GetRow(1)), DotProd(d, turn.GetRow(2)));
    }
    // Where the head is at t: its position keys, linear between them.
    Point3 Position(int t) const
    {
        if (positions.empty())
            return Point3(0.0f, 0.0f, 0.0f);
        if (t <= positions.front().first)
            return positions.front().second;
        for (size_t k = 1; k < positions.size(); ++k)
            if (t <= positions[k].first) {
                const float s = static_cast<float>(t - positions[k - 1].first) /
                                static_cast<float>(positions[k].first - positions[k - 1].first);
                return positions[k - 1].second + (positions[k].second - positions[k - 1].second) * s;
            }
        return positions.back().second;
    }
    // A world point in the head's own frame.
    Point3 LocalPoint(const Point3& p, int t) const { return Local(p - Position(t), t); }
};

HeadKeys ReadHead(const Json::Value& node)
{
    HeadKeys head;
    for (const Json::Value& key : node["rotation"]["keys"])
        head.rotations.emplace_back(key[0].asInt(), Quat(key[1][0].asFloat(), key[1][1].asFloat(), key[1][2].asFloat(), key[1][3].asFloat()));
    for (const Json::Value& key : node["position"]["keys"])
        head.positions.emplace_back(key[0].asInt(), Point3(key[1][0].asFloat(), key[1][1].asFloat(), key[1][2].asFloat()));
    return head;
}

// One run's strands: per time in ticks, every point in the frame of the strands' node.
struct Take {
    std::filesystem::path folder;  // the run's outputs
    std::vector<int> pointCounts;
    std::vector<int> times;
    std::vector<std::vector<Point3>> points;

    const std::vector<Point3>& At(int t) const
    {
        for (size_t k = 0; k < times.size(); ++k)
            if (times[k] == t)
                return points[k];
        ADD_FAILURE() << "no sample at " << t;
        static const std::vector<Point3> none;
        return none;
    }
};

class DynamicsScenes : public InFreshFolder {
protected:
    DynamicsScenes() : InFreshFolder("kvmax_dynamics_") {}

    static Json::Value Scene(const std::string& name)
    {
        std::ifstream in(fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes" / (name + ".json"));
        Json::Value scene;
        in >> scene;
        return scene;
    }
    static Json::Value& Node(Json::Value& scene, const std::string& name)
    {
        for (Json::Value& node : scene["nodes"])
            if (node["name"].asString() == name)
                return node;
        static Json::Value none;
        ADD_FAILURE() << "no node " << name;
        return none;
    }

    // Runs the scene through the program in a folder of its own; the archive it wrote, read back.
    Take Run(const Json::Value& scene, const std::string& name)
    {
        const fs::path at = folder / name;
        fs::create_directories(at / "no-opencl-vendors");
        fs::copy_file(fs::path(KAVRILON_SOURCE_DIR) / "python/scripts/hairdynamics.py", at / "HairSimulator.py");
        std::ofstream(at / "scene.json") << scene;
        const std::string log = (at / "kvmax.log").string();
        const std::string command = "cd '" + at.string() + "' && KAVRILON_RUN_SCENE_SCRIPTS=1 OCL_ICD_VENDORS='" +
                                    (at / "no-opencl-vendors").string() + "' " + KVMAX_PROGRAM + " scene.json >'" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << Slurp(log);
        if (scene["outputs"].isMember("scene")) {
            EXPECT_NE(Slurp(log).find("the same meshes and strands"), std::string::npos) << "the saved scene reads back alike";
        }
        Take take;
        take.folder = at;
        if (!scene["outputs"]["strands"][0].isMember("abc"))
            return take;
        AlembicLoader::LoadedHair hair;
        const std::string archive = scene["outputs"]["strands"][0]["abc"].asString();
        if (!AlembicLoader::LoadFromFile(hair, (at / archive).wstring(), {}, false)) {
            ADD_FAILURE() << "cannot read " << archive << "\n" << Slurp(log);
            return take;
        }
        take.pointCounts.assign(hair.pointCounts.begin(), hair.pointCounts.end());
        const size_t n = static_cast<size_t>(hair.vertexCount);
        // The archive holds world space; the checks here look at the strands in their node's frame.
        Json::Value nodes = scene;
        const HeadKeys frame = ReadHead(Node(nodes, scene["outputs"]["strands"][0]["node"].asString()));
        for (size_t k = 0; k < hair.sampleTimes.size(); ++k) {
            const int t = static_cast<int>(std::lround(hair.sampleTimes[k] * 4800.0));
            take.times.push_back(t);
            std::vector<Point3> points;
            for (size_t i = 0; i < n; ++i) {
                const auto& p = hair.positions[k * n + i];
                points.push_back(frame.LocalPoint(Point3(p[0], p[1], p[2]), t));
            }
            take.points.push_back(std::move(points));
        }
        return take;
    }
};

// How far a take's strand tips lie from another's, on average, and along a direction.
struct TipShift {
    float mean = 0.0f;
    float along = 0.0f;
};

TipShift TipsMoved(const Take& a, const Take& b, int t, const Point3& direction)
{
    const std::vector<Point3>& pa = a.At(t);
    const std::vector<Point3>& pb = b.At(t);
    TipShift shift;
    size_t first = 0;
    for (int count : a.pointCounts) {
        const size_t tip = first + static_cast<size_t>(count) - 1;
        first += static_cast<size_t>(count);
        if (tip >= pa.size() || tip >= pb.size())
            break;
        shift.mean += Length(pa[tip] - pb[tip]);
        shift.along += DotProd(pa[tip] - pb[tip], direction);
    }
    shift.mean /= static_cast<float>(a.pointCounts.size());
    shift.along /= static_cast<float>(a.pointCounts.size());
    return shift;
}

// Takes hold the strands in the head's object space, where the input guides stand still.
// The worst distance of a root from the head's surface over every sample.
float WorstRootOffSurface(const Take& take, float radius)
{
    float worst = 0.0f;
    for (const std::vector<Point3>& points : take.points) {
        size_t first = 0;
        for (int count : take.pointCounts) {
            worst = std::max(worst, std::fabs(Length(points[first]) - radius));
            first += static_cast<size_t>(count);
        }
    }
    return worst;
}

// The mean distance of the points at t from where they are at time 0.
float MeanMoved(const Take& take, int t)
{
    const std::vector<Point3>& rest = take.At(0);
    const std::vector<Point3>& now = take.At(t);
    float sum = 0.0f;
    for (size_t i = 0; i < rest.size() && i < now.size(); ++i)
        sum += Length(now[i] - rest[i]);
    return rest.empty() ? 0.0f : sum / static_cast<float>(rest.size());
}

float MeanApart(const std::vector<Point3>& a, const std::vector<Point3>& b)
{
    float sum = 0.0f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += Length(a[i] - b[i]);
    return a.empty() || a.size() != b.size() ? 1e9f : sum / static_cast<float>(a.size());
}

float WorstApart(const std::vector<Point3>& a, const std::vector<Point3>& b)
{
    float worst = a.size() == b.size() && !a.empty() ? 0.0f : 1e9f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, Length(a[i] - b[i]));
    return worst;
}

// The names in a folder that begin and end so.
std::vector<std::string> FilesNamed(const fs::path& folder, const std::string& begin, const std::string& end)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(begin) && name.ends_with(end))
            names.push_back(name);
    }
    return names;
}

// Where a space warp's node points its pull: its -Z axis.
Point3 PullOf(const Json::Value& node)
{
    const Json::Value& q = node["rotation"];
    Matrix3 m;
    Quat(q[0].asFloat(), q[1].asFloat(), q[2].asFloat(), q[3].asFloat()).MakeMatrix(m);
    return -Normalize(m.GetRow(2));
}

TEST_F(DynamicsScenes, SimulatedHairStaysOnTheTurningHeadFollowsTheWindAndStartsAgainAfterAScrubBack)
{
    Json::Value scene = Scene("physics");
    const HeadKeys head = ReadHead(Node(scene, "Head"));
    const Point3 pull = PullOf(Node(scene, "Wind"));
    const Take windy = Run(scene, "windy");
    Json::Value calm = scene;
    Node(calm, "Wind")["object"]["parameters"]["strength"] = 0;
    const Take still = Run(calm, "still");
    // The head's input strands, without the simulation (nor its capture).
    Json::Value input = scene;
    Json::Value& modifiers = Node(input, "Head")["modifiers"];
    modifiers.resize(1);
    input.removeMember("script");
    input["times"] = Json::Value(Json::arrayValue);
    for (int t : {0, 640, 720})
        input["times"].append(t);
    input["outputs"] = Json::Value(Json::objectValue);
    input["outputs"]["strands"][0]["node"] = "Head";
    input["outputs"]["strands"][0]["kvh"] = "input.kvh";
    input["outputs"]["strands"][0]["abc"] = "input.abc";
    const Take unsimulated = Run(input, "input");
    ASSERT_FALSE(windy.times.empty());
    ASSERT_FALSE(still.times.empty());

    // Facets of a 24-sided sphere lie within 0.35 of its radius.
    EXPECT_LT(WorstRootOffSurface(windy, 20.0f), 0.4f);
    // The scene's script captured a state, which the first frame shows, saved beside the scene.
    const std::string log = Slurp(windy.folder / "kvmax.log");
    EXPECT_NE(log.find("captured true\n"), std::string::npos) << log;
    EXPECT_GT(MeanApart(windy.At(0), unsimulated.At(0)), 0.2f) << "the captured state, not the input";
    const std::vector<std::string> states = FilesNamed(windy.folder, "physics.kvscene_Kv Zelk Physics_", ".h5");
    EXPECT_EQ(states.size(), 1u) << "the state beside the scene, under its name";
    EXPECT_TRUE(FilesNamed(windy.folder, "physics.kvscene.tmp", "").empty()) << "no temporary left";
    // Simulated, the strands leave the shape the head carries along.
    EXPECT_GT(MeanMoved(windy, 1600), 0.5f);
    EXPECT_TRUE(Slurp(windy.folder / "physics_640.kvh") != Slurp(unsimulated.folder / "input_640.kvh"));
    // Scrubbed back from 1600 to 720, the simulation starts again from the captured state, not
    // from the input (where a restart puts the state: AScriptCapturesTheInitialState).
    EXPECT_TRUE(Slurp(windy.folder / "physics_720.kvh") != Slurp(unsimulated.folder / "input_720.kvh"));
    // The wind pushes the tips its way.
    const TipShift shift = TipsMoved(windy, still, 1600, head.Local(pull, 1600));
    EXPECT_GT(shift.mean, 0.3f);
    EXPECT_GT(shift.along, 0.2f * shift.mean);
}

// A jump over frames is simulated frame by frame when scrubbed to (the quiet host answers yes), and
// skipped while the animation plays, as the host plays it back.
TEST_F(DynamicsScenes, AJumpIsCaughtUpWhenScrubbedToAndSkippedDuringPlayback)
{
    Json::Value scene = Scene("physics");
    scene.removeMember("script");
    scene["times"] = Json::Value(Json::arrayValue);
    for (int t : {0, 800})
        scene["times"].append(t);
    scene["outputs"] = Json::Value(Json::objectValue);
    scene["outputs"]["strands"][0]["node"] = "Head";
    scene["outputs"]["strands"][0]["kvh"] = "jump.kvh";
    const Take scrubbed = Run(scene, "scrubbed");
    scene["playback"] = true;
    const Take played = Run(scene, "played");
    EXPECT_NE(Slurp(scrubbed.folder / "kvmax.log").find("Simulating frame 5 of 5"), std::string::npos);
    EXPECT_EQ(Slurp(played.folder / "kvmax.log").find("Simulating frame"), std::string::npos);
    // The strands written are those of the evaluation: one long step differs from five short ones.
    EXPECT_TRUE(Slurp(scrubbed.folder / "jump_800.kvh") != Slurp(played.folder / "jump_800.kvh"));
}

// A scene's script captures the physics modifier's initial state through its published function;
// saved with the scene, the state reads back to the same strands (the run compares them), with
// and without colliders.
TEST_F(DynamicsScenes, AScriptCapturesTheInitialState)
{
    for (const bool colliders : {true, false}) {
        SCOPED_TRACE(colliders ? "with colliders" : "without colliders");
        Json::Value scene = Scene("physics");
        Node(scene, "Head")["modifiers"][0]["parameters"]["count"] = 20;
        if (!colliders) {
            Node(scene, "Head")["modifiers"][1]["parameters"]["collisionMeshes"] = Json::Value(Json::arrayValue);
            Node(scene, "Head")["modifiers"][1]["parameters"]["forceFields"] = Json::Value(Json::arrayValue);
        }
        scene["script"] = Json::Value(Json::arrayValue);
        scene["script"].append("format \"captured %\\n\" ($Head.modifiers[#Kv_Zelk_Physics].CaptureInitialState())");
        scene["times"] = Json::Value(Json::arrayValue);
        for (int t : {0, 160, 320})
            scene["times"].append(t);
        scene["outputs"] = Json::Value(Json::objectValue);
        scene["outputs"]["scene"] = "captured.kvscene";
        scene["outputs"]["strands"][0]["node"] = "Head";
        scene["outputs"]["strands"][0]["kvh"] = "captured.kvh";
        scene["outputs"]["strands"][0]["abc"] = "captured.abc";
        const Take captured = Run(scene, colliders ? "colliders" : "alone");
        const std::string log = Slurp(captured.folder / "kvmax.log");
        EXPECT_NE(log.find("captured true\n"), std::string::npos) << log;
        EXPECT_NE(log.find("Calculating... (Pressing ESC will capture immediately)"), std::string::npos) << log;
        EXPECT_EQ(FilesNamed(captured.folder, "captured.kvscene_Kv Zelk Physics_", ".h5").size(), 1u);
        if (!colliders)
            continue;
        // Started at frame 4.5, where the head has moved and turned by 27 degrees, the simulation
        // starts from the same capture carried along: in the head's own frame the first frame's pose.
        scene["times"] = Json::Value(Json::arrayValue);
        scene["times"].append(720);
        scene["outputs"].removeMember("scene");
        const Take later = Run(scene, "later");
        ASSERT_FALSE(captured.times.empty());
        ASSERT_FALSE(later.times.empty());
        EXPECT_LT(WorstApart(later.At(720), captured.At(0)), 0.01f);
    }
}

// The saved scene records its capture under the name the capture has once both are in place, not
// under the temporary's it was written beside: opened under another name, where the name the scene
// gives its capture holds nothing, the scene still reads the capture it saved.
TEST_F(DynamicsScenes, ASavedSceneRecordsItsCaptureUnderTheNameItHasInPlace)
{
    Json::Value scene = Scene("physics");
    Node(scene, "Head")["modifiers"][0]["parameters"]["count"] = 20;
    scene["times"] = Json::Value(Json::arrayValue);
    scene["times"].append(0);
    scene["outputs"] = Json::Value(Json::objectValue);
    scene["outputs"]["scene"] = "captured.kvscene";
    const Take captured = Run(scene, "captured");
    const std::vector<std::string> states = FilesNamed(captured.folder, "captured.kvscene_Kv Zelk Physics_", ".h5");
    ASSERT_EQ(states.size(), 1u);
    const fs::path state = captured.folder / states[0];
    // The scene holds the name as UTF-16 code units.
    const auto units = [](const std::string& text) {
        std::string bytes;
        for (const char c : text)
            bytes += std::string{c, '\0'};
        return bytes;
    };
    const std::string bytes = Slurp(captured.folder / "captured.kvscene");
    EXPECT_NE(bytes.find(units(state.string())), std::string::npos) << "the capture's own name";
    EXPECT_EQ(bytes.find(units(".tmp")), std::string::npos) << "a temporary's name";

    fs::rename(captured.folder / "captured.kvscene", captured.folder / "moved.kvscene");
    std::ofstream(captured.folder / "count.ms") << "format \"strands %\\n\" (KvGetStrandCount $Head)\n";
    const fs::path log = captured.folder / "moved.log";
    const std::string command = "cd '" + captured.folder.string() + "' && OCL_ICD_VENDORS='" +
                                (captured.folder / "no-opencl-vendors").string() + "' " + KVMAX_PROGRAM +
                                " --allow-scripts moved.kvscene count.ms >'" + log.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << Slurp(log);
    const std::string said = Slurp(log);
    EXPECT_NE(said.find("strands 20\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("Cannot find saved Zelk state"), std::string::npos) << said;
}

// How much the segments' lengths changed between two samples of the same strands, relative to the
// first: the most and on average.
struct Stretch {
    float worst = 0.0f;
    float mean = 0.0f;
};

Stretch StretchOf(const Take& take, const std::vector<Point3>& rest, const std::vector<Point3>& now)
{
    if (rest.empty() || rest.size() != now.size())
        return {1e9f, 1e9f};
    Stretch stretch;
    size_t first = 0, segments = 0;
    for (int count : take.pointCounts) {
        for (size_t i = first + 1; i < first + static_cast<size_t>(count) && i < rest.size(); ++i) {
            const float length = Length(rest[i] - rest[i - 1]);
            const float change = length > 1e-4f ? std::fabs(Length(now[i] - now[i - 1]) - length) / length : 0.0f;
            stretch.worst = std::max(stretch.worst, change);
            stretch.mean += change;
            ++segments;
        }
        first += static_cast<size_t>(count);
    }
    stretch.mean /= static_cast<float>(std::max<size_t>(segments, 1));
    return stretch;
}

// The Kv Dynamics example records the moving head's strands at key step 2 and plays them back: the
// played strands are those a recording of every frame plays on the stored frames, the blend of the
// two stored frames around the others, with their tips moved and their segments at their lengths
// (on the stored frames; within a few percent on the mean between them).
TEST_F(DynamicsScenes, RecordedStrandsPlayBackAtTheirLengthsBetweenTheStoredFrames)
{
    Json::Value scene = Scene("dynamics");
    scene["times"] = Json::Value(Json::arrayValue);
    for (int frame = 0; frame <= 10; ++frame)
        scene["times"].append(frame * 160);
    const Take played = Run(scene, "shipped");
    Json::Value everyFrame = scene;
    Node(everyFrame, "Head")["modifiers"][1]["parameters"]["keyStep"] = 1;
    everyFrame["outputs"].removeMember("scene");
    const Take recorded = Run(everyFrame, "every-frame");
    ASSERT_EQ(played.times.size(), 11u);
    ASSERT_EQ(recorded.times.size(), 11u);
    ASSERT_EQ(played.pointCounts, recorded.pointCounts);
    for (int frame = 0; frame <= 10; ++frame) {
        const int t = frame * 160;
        std::vector<Point3> expected = recorded.At(t);
        if (frame % 2 == 1) {
            const std::vector<Point3>& before = recorded.At(t - 160);
            const std::vector<Point3>& after = recorded.At(t + 160);
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] = (before[i] + after[i]) * 0.5f;
        }
        EXPECT_LT(WorstApart(played.At(t), expected), 1e-3f) << "frame " << frame;
        // Stored frames keep every length; a blend of two shortens the segments that turned between
        // them (the first steps, where the lowest tips leave the shoulders, turn some by 60 degrees).
        const Stretch stretch = StretchOf(played, played.At(0), played.At(t));
        if (frame % 2 == 0) {
            EXPECT_LT(stretch.worst, 0.02f) << "frame " << frame;
        } else {
            EXPECT_LT(stretch.mean, 0.05f) << "frame " << frame;
        }
    }
    float tips = 0.0f;
    size_t first = 0;
    for (int count : played.pointCounts) {
        first += static_cast<size_t>(count);
        tips += Length(played.At(1600)[first - 1] - played.At(0)[first - 1]);
    }
    EXPECT_GT(tips / static_cast<float>(played.pointCounts.size()), 1.0f) << "the recorded tips moved";
}

// The oscillator keeps every root where its input has it and swings the rest in object space.
TEST_F(DynamicsScenes, OscillatedHairOnTheTurningHeadSwingsWithThePull)
{
    Json::Value scene = Scene("oscillator");
    const HeadKeys head = ReadHead(Node(scene, "Head"));
    const Point3 pull = PullOf(Node(scene, "Pull"));
    const Take pulled = Run(scene, "pulled");
    Json::Value calm = scene;
    Node(calm, "Pull")["object"]["parameters"]["strength"] = 0;
    const Take free = Run(calm, "free");
    ASSERT_FALSE(pulled.times.empty());
    ASSERT_FALSE(free.times.empty());

    EXPECT_TRUE(Slurp(pulled.folder / "oscillator_0.kvh") != Slurp(pulled.folder / "oscillator_1600.kvh"));
    for (int t : {1600, 4800}) {
        const TipShift shift = TipsMoved(pulled, free, t, head.Local(pull, t));
        EXPECT_GT(shift.mean, 0.05f) << t;
        EXPECT_GT(shift.along, 0.2f * shift.mean) << t;
    }
}

}  // namespace

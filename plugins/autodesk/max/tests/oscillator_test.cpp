// The oscillator modifier through the loaded plug-in: its identity and block, strands that swing
// behind a moving node and settle, the same object-space strands on a turned node, what its
// parameters and maps change, restarts, clones, long jumps forward, and "Add Multiple...".

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/max/core/animate.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/testing/scriptednodechooser.h"
#include "platform/max/testing/testobject.h"
#include "plugins/autodesk/max/dynamics/oscillator/oscillatormodifier.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "python/simulation/oscillator.h"

namespace oscillator_test {

using namespace strandobjects_testing;
// Named here: a batch of the unity build may hold another file's global alias of the same name.
namespace Kavrilon = strandobjects_testing::Kavrilon;
using Kavrilon::OscillatorModifier;
using M = OscillatorModifier;

constexpr int kStrands = 4;
constexpr int kPoints = 8;
constexpr TimeValue kFrame = 160;

std::vector<Vector3> InputPoints(int strands = kStrands)
{
    std::vector<Vector3> points;
    for (int s = 0; s < strands; ++s)
        for (int p = 0; p < kPoints; ++p)
            points.push_back(Upright(s, p));
    return points;
}

float Largest(const std::vector<Vector3>& a, const std::vector<Vector3>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, (a[i] - b[i]).Length());
    return a.size() == b.size() ? largest : 1e30f;
}

Matrix3 Placed(const Point3& position, float turn = 0.0f)
{
    Matrix3 tm;
    tm.IdentityMatrix();
    if (turn != 0.0f)
        tm.RotateZ(turn);
    tm.SetTrans(position);
    return tm;
}

struct OscillatorScene {
    // The node runs 20 units along direction within frames 0 to 10 and then stands.
    // A second scene of one test shares the first one's session: a session of its own would reset the
    // scene under the first.
    explicit OscillatorScene(Point3 direction = Point3(1.0f, 0.0f, 0.0f), float turn = 0.0f, const char* name = "Strands",
                             std::shared_ptr<PluginSession> shared = nullptr)
        : sessionHolder(shared ? std::move(shared) : std::make_shared<PluginSession>()), session(*sessionHolder)
    {
        guides = session.NewGuides();
        FillStraight(*HairOf(guides), kStrands, kPoints);
        node = session.core->CreateObjectNode(guides, name);
        node->SetLocalTMKeys({{0, Placed(Point3(0.0f, 0.0f, 0.0f), turn)}, {10 * kFrame, Placed(direction * 20.0f, turn)}});
        modifier = Add(node);
        Block()->SetValue(M::Parameter_Stiffness, 0, 20.0f);
        Block()->SetValue(M::Parameter_Damping, 0, 3.0f);
        Block()->SetValue(M::Parameter_Inertia, 0, 0.2f);
    }
    OscillatorModifier* Add(INode* to)
    {
        auto* made = static_cast<OscillatorModifier*>(
            static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::OscillatorModifierClassId)));
        if (made)
            GetOrCreateDerivedObject(to)->AddModifier(made);
        return made;
    }
    IParamBlock2* Block() const { return modifier->GetParamBlock(); }
    std::vector<Vector3> At(int frame) { return ObjectSpacePoints(node->EvalWorldState(frame * kFrame).obj); }
    // Every frame from first to last; the last frame's strands.
    std::vector<Vector3> Run(int first, int last)
    {
        std::vector<Vector3> points;
        for (int f = first; f <= last; ++f)
            points = At(f);
        return points;
    }

    std::shared_ptr<PluginSession> sessionHolder;
    PluginSession& session;
    GuidesObject* guides = nullptr;
    INode* node = nullptr;
    OscillatorModifier* modifier = nullptr;
};

TEST(OscillatorModifier, ClassAndBlock)
{
    OscillatorScene scene;
    ASSERT_TRUE(scene.session.loaded);
    ASSERT_NE(scene.modifier, nullptr);
    MSTR name;
    scene.modifier->GetClassName(name);
    EXPECT_EQ(std::string(name), "Kv Oscillator");
    EXPECT_EQ(scene.modifier->SuperClassID(), OSM_CLASS_ID);
    EXPECT_EQ(scene.modifier->InputType(), Class_ID(0x0BFD4D76, 0x5DC22B67));
    EXPECT_EQ(scene.modifier->ChannelsUsed(), 0x93u);
    EXPECT_EQ(scene.modifier->ChannelsChanged(), 0x2u);
    EXPECT_EQ(scene.modifier->GetForceScale(), 25.0f);
    EXPECT_EQ(scene.modifier->GetCollisionMeshesParamId(), -1);
    EXPECT_EQ(scene.modifier->GetForceFieldsParamId(), M::Parameter_ForceFields);
    EXPECT_EQ(scene.modifier->GetParamBlockByID(0), scene.Block());
    EXPECT_EQ(scene.modifier->GetParamBlockByID(1), nullptr) << "a foreign block id";

    ParamBlockDesc2* desc = scene.Block()->GetDesc();
    struct Row {
        ParamID id;
        const char* name;
        ParamType2 type;
        int localName;
        float value;
        float low, high;
    };
    const Row rows[] = {
        {M::Parameter_Amount, "amount", TYPE_FLOAT, 785, 1.0f, 0.0f, 1.0f},
        {M::Parameter_IterationCount, "iterationCount", TYPE_INT, 787, 4.0f, 1.0f, 100.0f},
        {M::Parameter_Damping, "damping", TYPE_FLOAT, 788, 0.3f, 0.0f, 10.0f},
        {M::Parameter_TimeScale, "timeScale", TYPE_FLOAT, 668, 1.0f, 0.0f, 100.0f},
        {M::Parameter_Stiffness, "stiffness", TYPE_FLOAT, 791, 1.0f, 0.0f, 100.0f},
        {M::Parameter_Inertia, "inertia", TYPE_FLOAT, 794, 0.1f, 0.0f, 100.0f},
    };
    auto* fresh = static_cast<OscillatorModifier*>(
        static_cast<Modifier*>(scene.session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::OscillatorModifierClassId)));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ParamDef& def = desc->GetParamDef(row.id);
        EXPECT_EQ(std::string(def.int_name), row.name);
        EXPECT_EQ(def.type, row.type);
        EXPECT_EQ(def.local_name, row.localName);
        const float value = row.type == TYPE_INT ? static_cast<float>(fresh->GetParamBlock()->GetInt(row.id, 0))
                                                 : fresh->GetParamBlock()->GetFloat(row.id, 0);
        EXPECT_EQ(value, row.value);
        if (row.type == TYPE_INT) {
            EXPECT_EQ(def.range_low.i, static_cast<int>(row.low));
            EXPECT_EQ(def.range_high.i, static_cast<int>(row.high));
        } else {
            EXPECT_EQ(def.range_low.f, row.low);
            EXPECT_EQ(def.range_high.f, row.high);
        }
    }
    for (ParamID map : {M::Parameter_AmountMap, M::Parameter_DampingMap, M::Parameter_StiffnessMap, M::Parameter_InertiaMap})
        EXPECT_EQ(desc->GetParamDef(map).type, TYPE_TEXMAP);
    EXPECT_EQ(desc->GetParamDef(M::Parameter_ForceFields).type, TYPE_INODE_TAB);
    fresh->DeleteThis();

    // The force-field list takes each space warp once and nothing else.
    INode* warp = scene.session.core->CreateObjectNode(new testing_host::TestSpaceWarp(), "Warp");
    PB2Value v;
    PBValidator* validator = desc->GetParamDef(M::Parameter_ForceFields).validator;
    ASSERT_NE(validator, nullptr);
    v.r = warp;
    EXPECT_TRUE(validator->Validate(v, scene.modifier, M::Parameter_ForceFields, 0));
    scene.Block()->Append(M::Parameter_ForceFields, 1, &warp);
    EXPECT_FALSE(validator->Validate(v, scene.modifier, M::Parameter_ForceFields, 0)) << "already listed";
    v.r = scene.node;
    EXPECT_FALSE(validator->Validate(v, scene.modifier, M::Parameter_ForceFields, 0)) << "a geometry node";
}

TEST(OscillatorModifier, StrandsSwingBehindTheNodeAndSettleWithRootsInPlace)
{
    OscillatorScene scene;
    const std::vector<Vector3> input = InputPoints();
    EXPECT_LT(Largest(scene.At(0), input), 1e-6f) << "the first evaluation only records";
    float swing = 0.0f;
    std::vector<Vector3> points;
    for (int f = 1; f <= 10; ++f) {
        points = scene.At(f);
        swing = std::max(swing, Largest(points, input));
        for (int s = 0; s < kStrands; ++s)
            EXPECT_LT((points[s * kPoints] - input[s * kPoints]).Length(), 1e-6f) << "root of strand " << s;
    }
    EXPECT_GT(swing, 0.5f) << "the tips lag behind the moving roots";
    // Trailing: object-space tips lean against the motion (-x).
    EXPECT_LT(points[kPoints - 1].x(), input[kPoints - 1].x());
    // Bent, not stretched: every segment keeps its length.
    for (int s = 0; s < kStrands; ++s)
        for (int p = 1; p < kPoints; ++p)
            EXPECT_NEAR((points[s * kPoints + p] - points[s * kPoints + p - 1]).Length(), 1.0f, 1e-4f);
    const std::vector<Vector3> settled = scene.Run(11, 150);
    EXPECT_LT(Largest(settled, input), swing * 0.01f) << "settled long after the node stopped";
    for (const Vector3& p : settled)
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
}

TEST(OscillatorModifier, ATurnedNodeGivesTheUnturnedNodesObjectSpaceStrands)
{
    // The turned node moves along its own x axis, as the unturned one does along the world's.
    const float turn = 1.2f;
    OscillatorScene plain;
    OscillatorScene turned(Point3(std::cos(turn), std::sin(turn), 0.0f), turn, "Turned", plain.sessionHolder);
    for (int f = 0; f <= 14; ++f)
        EXPECT_LT(Largest(plain.At(f), turned.At(f)), 1e-3f) << "frame " << f;
    EXPECT_GT(Largest(plain.At(15), InputPoints()), 0.1f);
}

TEST(OscillatorModifier, EachParameterReachesTheOperator)
{
    OscillatorScene baseline;
    const std::vector<Vector3> reference = baseline.Run(0, 6);
    const std::vector<Vector3> input = InputPoints();
    struct Case {
        const char* name;
        ParamID id;
        float value;
    };
    const Case cases[] = {
        {"amount", M::Parameter_Amount, 0.5f},         {"damping", M::Parameter_Damping, 8.0f},
        {"time scale", M::Parameter_TimeScale, 2.0f}, {"stiffness", M::Parameter_Stiffness, 60.0f},
        {"inertia", M::Parameter_Inertia, 0.3f},       {"iterations", M::Parameter_IterationCount, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OscillatorScene scene;
        if (c.id == M::Parameter_IterationCount)
            scene.Block()->SetValue(c.id, 0, static_cast<int>(c.value));
        else
            scene.Block()->SetValue(c.id, 0, c.value);
        const std::vector<Vector3> points = scene.Run(0, 6);
        EXPECT_GT(Largest(points, reference), 1e-3f);
        if (c.id == M::Parameter_Amount) {
            for (size_t i = 0; i < points.size(); ++i) {
                EXPECT_LT((points[i] - (0.5f * reference[i] + 0.5f * input[i])).Length(), 1e-4f) << "halfway, point " << i;
            }
        }
    }
    // Gravity pulls a standing node's strands sideways.
    OscillatorScene pulled(Point3(0.0f, 0.0f, 0.0f));
    pulled.Block()->SetValue(M::Parameter_Gravity, 0, Point3(0.0f, 5.0f, 0.0f));
    const std::vector<Vector3> hanging = pulled.Run(0, 10);
    EXPECT_GT(hanging[kPoints - 1].y(), 0.05f);
    // No amount: the input strands.
    OscillatorScene still;
    still.Block()->SetValue(M::Parameter_Amount, 0, 0.0f);
    EXPECT_LT(Largest(still.Run(0, 8), input), 1e-6f);
}

TEST(OscillatorModifier, ValuesAreReadAtTheEvaluatedTime)
{
    // Amount 1 up to frame 5, 0 from frame 6 on; the host stays at frame 0.
    OscillatorScene scene;
    AnimateOn();
    scene.Block()->SetValue(M::Parameter_Amount, 5 * kFrame, 1.0f);
    scene.Block()->SetValue(M::Parameter_Amount, 6 * kFrame, 0.0f);
    AnimateOff();
    scene.session.core->SetTime(0, FALSE);
    EXPECT_GT(Largest(scene.Run(0, 5), InputPoints()), 0.1f);
    EXPECT_LT(Largest(scene.Run(6, 8), InputPoints()), 1e-6f) << "frame 8's amount, not frame 0's";
}

TEST(OscillatorModifier, ScrubbingBackAndRegrowingRestart)
{
    OscillatorScene scene;
    const std::vector<Vector3> input = InputPoints();
    EXPECT_GT(Largest(scene.Run(0, 8), input), 0.1f);
    EXPECT_LT(Largest(scene.At(4), input), 1e-6f) << "back in time: a fresh start";
    // The swing starts over from frame 4: each following frame is that of a run begun there.
    OscillatorScene fresh(Point3(1.0f, 0.0f, 0.0f), 0.0f, "Fresh", scene.sessionHolder);
    fresh.At(4);
    for (int f = 5; f <= 8; ++f)
        EXPECT_LT(Largest(scene.At(f), fresh.At(f)), 1e-5f) << "frame " << f;
    EXPECT_GT(Largest(scene.At(8), input), 0.1f) << "and it swings again";
    // More strands between two frames: a fresh start at once.
    FillStraight(*HairOf(scene.guides), kStrands + 2, kPoints);
    scene.guides->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    EXPECT_LT(Largest(scene.At(9), InputPoints(kStrands + 2)), 1e-6f);
    EXPECT_GT(Largest(scene.At(10), InputPoints(kStrands + 2)), 1e-3f) << "not a restart on every frame after";
}

TEST(OscillatorModifier, AFreshModifierFirstEvaluatedLateOnlyRecords)
{
    // 700 frames are beyond the 99999 ticks a new modifier starts from.
    OscillatorScene scene;
    scene.node->SetLocalTMKeys({{690 * kFrame, Placed(Point3(0.0f, 0.0f, 0.0f))}, {700 * kFrame, Placed(Point3(20.0f, 0.0f, 0.0f))}});
    EXPECT_LT(Largest(scene.At(700), InputPoints()), 1e-6f);
}

float LargestOffset(const OscillatorModifier& modifier)
{
    float largest = 0.0f;
    if (const auto* oscillator = modifier.GetOscillator())
        for (const auto& state : oscillator->GetStrandStates())
            largest = std::max(largest, std::isfinite(state.offset.Length()) ? state.offset.Length() : 1e30f);
    return largest;
}

TEST(OscillatorModifier, AHundredFrameJumpStaysBounded)
{
    // Stiff and undamped on a node that keeps swaying, so the jump has motion to integrate.
    const auto swaying = [](OscillatorScene& scene) {
        scene.Block()->SetValue(M::Parameter_Stiffness, 0, 100.0f);
        scene.Block()->SetValue(M::Parameter_Damping, 0, 0.0f);
        scene.Block()->SetValue(M::Parameter_IterationCount, 0, 1);
        std::map<TimeValue, Matrix3> keys;
        for (int f = 0; f <= 120; f += 5)
            keys[f * kFrame] = Placed(Point3((f / 5) % 2 ? 3.0f : 0.0f, 0.0f, 0.0f));
        scene.node->SetLocalTMKeys(keys);
    };
    OscillatorScene stepped;
    swaying(stepped);
    float reference = 0.0f;
    for (int f = 0; f <= 101; ++f) {
        stepped.At(f);
        reference = std::max(reference, LargestOffset(*stepped.modifier));
    }
    ASSERT_GT(reference, 0.0f);
    OscillatorScene jumping;
    swaying(jumping);
    jumping.At(0);
    jumping.At(1);
    const std::vector<Vector3> jumped = jumping.At(101);
    for (const Vector3& p : jumped)
        ASSERT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
    EXPECT_LT(LargestOffset(*jumping.modifier), 2.0f * reference) << "as bounded as when stepped frame by frame";
}

TEST(OscillatorModifier, AMapScalesItsOwnQuantityOnly)
{
    using Tavrin::Plugins::Kavrilon::Oscillator;
    struct Case {
        ParamID map;
        Tavrin::Kavrilon::TextureChannelSampler Oscillator::*sampler;
    };
    const Case cases[] = {{M::Parameter_AmountMap, &Oscillator::amountMap},
                          {M::Parameter_DampingMap, &Oscillator::dampingMap},
                          {M::Parameter_StiffnessMap, &Oscillator::stiffnessMap},
                          {M::Parameter_InertiaMap, &Oscillator::inertiaMap}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        OscillatorScene scene;
        auto* checker = new CheckerTexmap();
        scene.Block()->SetValue(c.map, 0, static_cast<ReferenceTarget*>(checker));
        scene.At(0);
        const Oscillator* oscillator = scene.modifier->GetOscillator();
        ASSERT_NE(oscillator, nullptr);
        for (const Case& other : cases)
            EXPECT_EQ((oscillator->*(other.sampler)).HasMap(), other.map == c.map) << other.map;
    }
}

TEST(OscillatorModifier, AForceFieldPushesTheStrands)
{
    OscillatorScene scene(Point3(0.0f, 0.0f, 0.0f));
    auto* warp = new testing_host::TestSpaceWarp();
    warp->force = Point3(0.0f, 1e-5f, 0.0f);
    INode* warpNode = scene.session.core->CreateObjectNode(warp, "Wind");
    scene.Block()->Append(M::Parameter_ForceFields, 1, &warpNode);
    const std::vector<Vector3> pushed = scene.Run(0, 10);
    EXPECT_GT(pushed[kPoints - 1].y(), 0.05f) << "along the warp's force";
    ASSERT_NE(scene.modifier->GetOscillator(), nullptr);
    EXPECT_EQ(scene.modifier->GetOscillator()->forceFields.size(), 1u);
}

TEST(OscillatorModifier, AClonesKeepsValuesNotState)
{
    OscillatorScene scene;
    scene.Block()->SetValue(M::Parameter_Stiffness, 0, 42.0f);
    scene.Block()->SetValue(M::Parameter_Gravity, 0, Point3(1.0f, 2.0f, 3.0f));
    scene.Run(0, 4);
    ASSERT_NE(scene.modifier->GetOscillator(), nullptr);
    RemapDir remap;
    auto* clone = static_cast<OscillatorModifier*>(scene.modifier->Clone(remap));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->GetParamBlock(), scene.Block());
    EXPECT_EQ(clone->GetParamBlock()->GetFloat(M::Parameter_Stiffness, 0), 42.0f);
    EXPECT_EQ(clone->GetParamBlock()->GetPoint3(M::Parameter_Gravity, 0), Point3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(clone->GetOscillator(), nullptr);
    clone->DeleteThis();
}

TEST(OscillatorModifier, AddMultipleOffersOnlySpaceWarps)
{
    OscillatorScene scene;
    scene.session.core->CreateObjectNode(new testing_host::TestSpaceWarp(), "WarpA");
    scene.session.core->CreateObjectNode(new testing_host::TestSpaceWarp(), "WarpB");
    scene.session.core->CreateObjectNode(scene.session.NewGuides(), "Other");
    scene.session.core->SetCurEditObject(scene.modifier);
    {
        rollout_testing::PanelRollout rollout(scene.Block(), 0, M::IDD_OSCILLATOR);
        ScriptedNodeChooser chooser;
        chooser.QueueChoice({"WarpA", "Other", "WarpB"});
        rollout.Command(M::IDC_FORCE_FIELDS_ADD_MULTIPLE);
        ASSERT_EQ(chooser.shown.size(), 1u);
        std::vector<std::string> offered = chooser.shown[0].offered;
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, (std::vector<std::string>{"WarpA", "WarpB"}));
        ASSERT_EQ(scene.Block()->Count(M::Parameter_ForceFields), 2);
        EXPECT_EQ(std::string(scene.Block()->GetINode(M::Parameter_ForceFields, 0, 0)->GetName()), "WarpA");
    }
    scene.session.core->SetCurEditObject(nullptr);
}

}  // namespace oscillator_test

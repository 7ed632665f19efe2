// The rotate, scatter and generate guide data modifiers on stacks of the loaded plug-in: the scene
// nodes each reads at the evaluated time (a camera, reference hairs, a target object), the validity
// that follows them, the values they hand their operators, the validators of their picks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "operators/generators/generatestranddata.h"
#include "operators/shaping/rotatestrands.h"
#include "operators/shaping/scatter.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/values/interval.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/render/camera.h"
#include "platform/max/scenefile/scenefile.h"
#include "plugins/autodesk/max/kavrilon/private/generateguidedatamodifier.h"
#include "plugins/autodesk/max/kavrilon/private/rotatemodifier.h"
#include "plugins/autodesk/max/kavrilon/private/scattermodifier.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"
#include "plugins/autodeskmaxtypes.h"

namespace scenereadingmodifiers_test {

using namespace strandmodifier_testing;
using Rm = Kv::RotateModifier;
using Sm = Kv::ScatterModifier;
using Gm = Kv::GenerateGuideDataModifier;
using Type = Tavrin::Kavrilon::IHair::StrandDataType;

template <class M>
struct ReadingStack : ModifierStack<M> {
    explicit ReadingStack(const Class_ID& id) : ModifierStack<M>(id) {}
    IParamBlock2* Block() { return this->mod->GetParamBlock(0); }
    Kv::Hair* Evaluate(TimeValue t = 0)
    {
        state = this->node->EvalWorldState(t);
        return StrandsOf(state.obj);
    }
    // How long the host keeps the stack's result.
    Interval Validity(TimeValue t)
    {
        Evaluate(t);
        return GetOrCreateDerivedObject(this->node)->ObjectValidity(t);
    }
    INode* Camera(const char* name = "Camera")
    {
        auto* camera = static_cast<Object*>(this->session.core->CreateInstance(CAMERA_CLASS_ID, FreeCameraClassId));
        return camera ? this->session.core->CreateObjectNode(camera, name) : nullptr;
    }
    ObjectState state;
};

std::vector<float> RotationsOf(const Kv::Hair& hair)
{
    std::vector<float> rotations(static_cast<size_t>(hair.GetStrandCount()), 0.0f);
    if (!rotations.empty())
        hair.GetStrandRotations(0, static_cast<int32_t>(rotations.size()), rotations.data());
    return rotations;
}

void ExpectRotations(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "strand " << i;
}

// The node's strands turned by the operator alone.
std::vector<float> RotateDirectly(float angle, float chaos, bool face, const Vector3& point = Vector3(0.0f))
{
    Kv::Hair hair;
    FillLikeTheNode(hair);
    Tavrin::Plugins::Kavrilon::StrandRotator rotator;
    rotator.SetValue(Tavrin::Plugins::Kavrilon::StrandRotator::GlobalAngle, angle);
    rotator.SetValue(Tavrin::Plugins::Kavrilon::StrandRotator::GlobalChaos, chaos);
    rotator.SetValue(Tavrin::Plugins::Kavrilon::StrandRotator::FaceCoordinate, face);
    rotator.faceCoordinatePoint_ = point;
    EXPECT_TRUE(rotator.Apply(hair));
    return RotationsOf(hair);
}

// ---- rotate ----

// The block keeps the angle in radians and the chaos as a fraction, and the operator takes them so;
// "Face Camera" without a camera leaves facing out and the angle and chaos still act.
TEST(RotateModifier, AngleAndChaosReachTheOperatorAsStoredAndFacingNeedsACamera)
{
    ReadingStack<Rm> stack(Kv::RotateModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    stack.Block()->SetValue(Rm::Parameter_Angle, 0, 1.5707964f);
    stack.Block()->SetValue(Rm::Parameter_Chaos, 0, 0.5f);
    ExpectRotations(RotationsOf(*stack.Evaluate(0)), RotateDirectly(1.5707964f, 0.5f, false));
    stack.Block()->SetValue(Rm::Parameter_FaceCamera, 0, 1);
    ExpectRotations(RotationsOf(*stack.Evaluate(0)), RotateDirectly(1.5707964f, 0.5f, false));
    EXPECT_TRUE(stack.Validity(0).InInterval(4800)) << "nothing animated";
}

// A camera moving between two times turns the strands to face it where it is, in the node's space,
// and the result holds only while neither the camera nor the node moves; the geometry is what is
// narrowed.
TEST(RotateModifier, FacingAMovingCameraFollowsItAndItsValidity)
{
    ReadingStack<Rm> stack(Kv::RotateModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    INode* camera = stack.Camera();
    ASSERT_NE(camera, nullptr);
    AnimateOn();
    camera->SetNodeTM(0, TransMatrix(Point3(50, 0, 10)));
    camera->SetNodeTM(4800, TransMatrix(Point3(0, 50, 10)));
    AnimateOff();
    stack.node->SetNodeTM(0, TransMatrix(Point3(0, 0, 5)));
    stack.Block()->SetValue(Rm::Parameter_FaceCamera, 0, 1);
    stack.Block()->SetValue(Rm::Parameter_CameraNode, 0, camera);
    const std::vector<float> first = RotationsOf(*stack.Evaluate(0));
    ExpectRotations(first, RotateDirectly(0.0f, 0.0f, true, Vector3(50, 0, 5)));
    EXPECT_FALSE(stack.state.obj->ChannelValidity(0, GEOM_CHAN_NUM).InInterval(4800)) << "the camera moves";
    const std::vector<float> second = RotationsOf(*stack.Evaluate(4800));
    ExpectRotations(second, RotateDirectly(0.0f, 0.0f, true, Vector3(0, 50, 5)));
    EXPECT_NE(first, second);

    // A camera that stands still: the result holds as long as the node does not move.
    for (const bool nodeMoves : {false, true}) {
        ReadingStack<Rm> still(Kv::RotateModifierClassId);
        INode* fixed = still.Camera("Fixed");
        fixed->SetNodeTM(0, TransMatrix(Point3(50, 0, 10)));
        if (nodeMoves) {
            AnimateOn();
            still.node->SetNodeTM(0, TransMatrix(Point3(0, 0, 0)));
            still.node->SetNodeTM(4800, TransMatrix(Point3(0, 0, 20)));
            AnimateOff();
        }
        still.Block()->SetValue(Rm::Parameter_FaceCamera, 0, 1);
        still.Block()->SetValue(Rm::Parameter_CameraNode, 0, fixed);
        EXPECT_EQ(still.Validity(0).InInterval(4800), !nodeMoves) << (nodeMoves ? "the node moves" : "nothing moves");
    }
}

// The camera pick takes a node whose own object is a camera: not a sphere, not an empty node, not a
// camera with a modifier on it; the block's parameter uses it.
TEST(RotateModifier, TheCameraPickTakesCameraNodesOnly)
{
    ReadingStack<Rm> stack(Kv::RotateModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    INode* camera = stack.Camera();
    INode* modified = stack.Camera("Modified");
    GetOrCreateDerivedObject(modified)->AddModifier(
        static_cast<Modifier*>(stack.session.core->CreateInstance(OSM_CLASS_ID, Kv::RotateModifierClassId)));
    INode* sphere = stack.session.core->CreateObjectNode(
        static_cast<Object*>(stack.session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID)), "Ball");
    INode* empty = stack.session.core->CreateNode("Empty", nullptr);
    Kv::CameraNodeValidator& validator = Rm::CameraValidator();
    const auto accepts = [&](INode* node) {
        PB2Value value;
        value.r = node;
        return validator.Validate(value) != FALSE;
    };
    EXPECT_TRUE(accepts(camera));
    EXPECT_FALSE(accepts(modified));
    EXPECT_FALSE(accepts(sphere));
    EXPECT_FALSE(accepts(empty));
    EXPECT_FALSE(accepts(nullptr));
    EXPECT_EQ(Rm::BlockDescription().GetParamDef(Rm::Parameter_CameraNode).validator, &validator);
}

// ---- scatter ----

// A hair node of two strands of three points, a unit apart, rising from x = 20 + 2 s.
INode* ReferenceNode(Interface* core, const char* name)
{
    auto* guides = static_cast<Kv::GuidesObject*>(
        static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::GuidesObjectClassId)));
    strandobjects_testing::FillStraight(*StrandsOf(guides), 2, 3, [](int s, int p) {
        return Vector3(20.0f + 2.0f * static_cast<float>(s), 0.0f, 0.5f * static_cast<float>(p));
    });
    return core->CreateObjectNode(guides, name);
}

// The node's strands scattered by the operator alone with the modifier's defaults.
std::vector<Vector3> ScatterDirectly(const std::vector<Kv::Hair*>& references)
{
    Kv::Hair hair;
    FillLikeTheNode(hair);
    Tavrin::Plugins::Kavrilon::Scatter scatter;
    std::vector<Tavrin::Kavrilon::IHair*> list(references.begin(), references.end());
    scatter.Apply(hair, list, hair);
    return PointsOf(hair);
}

// The kept operator scatters the listed references in list order, skipping a node that gives no
// strands; a changed reference hair is evaluated again, and a moving reference narrows the result.
TEST(ScatterModifier, TheReferenceListReachesTheOperatorAndItsChangesTheResult)
{
    ReadingStack<Sm> stack(Kv::ScatterModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    INode* reference = ReferenceNode(stack.session.core, "Reference");
    INode* sphere = stack.session.core->CreateObjectNode(
        static_cast<Object*>(stack.session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID)), "Ball");
    IParamBlock2* block = stack.Block();
    block->Append(Sm::Parameter_ReferenceObjects, 1, &sphere);
    block->Append(Sm::Parameter_ReferenceObjects, 1, &reference);
    Kv::Hair* referenceHair = StrandsOf(BaseOf(reference));
    ExpectNear(PointsOf(*stack.Evaluate(0)), ScatterDirectly({referenceHair}));
    EXPECT_TRUE(stack.state.obj->ChannelValidity(0, GEOM_CHAN_NUM).InInterval(4800));

    std::vector<Vector3> moved = PointsOf(*referenceHair);
    for (Vector3& p : moved)
        p.z() *= 2.0f;
    referenceHair->SetVertices(0, static_cast<int32_t>(moved.size()), moved.data(), Space::Object);
    BaseOf(reference)->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    const std::vector<Vector3> again = PointsOf(*stack.Evaluate(0));
    ExpectNear(again, ScatterDirectly({referenceHair}));

    ReadingStack<Sm> moving(Kv::ScatterModifierClassId);
    INode* travelling = ReferenceNode(moving.session.core, "Travelling");
    AnimateOn();
    travelling->SetNodeTM(0, TransMatrix(Point3(0, 0, 0)));
    travelling->SetNodeTM(4800, TransMatrix(Point3(0, 0, 3)));
    AnimateOff();
    moving.Block()->Append(Sm::Parameter_ReferenceObjects, 1, &travelling);
    EXPECT_FALSE(moving.Validity(0).InInterval(4800)) << "a moving reference";
}

// The list takes hair and guides nodes once each; the parameters reach the kept operator by name.
TEST(ScatterModifier, TheListTakesStrandNodesOnceAndTheOperatorKeepsItsSettings)
{
    ReadingStack<Sm> stack(Kv::ScatterModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    INode* reference = ReferenceNode(stack.session.core, "Reference");
    INode* sphere = stack.session.core->CreateObjectNode(
        static_cast<Object*>(stack.session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID)), "Ball");
    PBValidator* validator = Sm::BlockDescription().GetParamDef(Sm::Parameter_ReferenceObjects).validator;
    ASSERT_NE(validator, nullptr);
    const auto accepts = [&](INode* node) {
        PB2Value value;
        value.r = node;
        return validator->Validate(value, stack.mod, Sm::Parameter_ReferenceObjects, 0) != FALSE;
    };
    EXPECT_TRUE(accepts(reference));
    EXPECT_FALSE(accepts(sphere));
    stack.Block()->Append(Sm::Parameter_ReferenceObjects, 1, &reference);
    EXPECT_FALSE(accepts(reference)) << "already listed";

    stack.Block()->SetValue(Sm::Parameter_RandomSeed, 0, 7);
    stack.Block()->SetValue(Sm::Parameter_TargetWidthMethod, 0, 0);
    stack.Evaluate(0);
    int32_t seed = 0, widths = -1;
    stack.mod->GetOperator().GetValue(Tavrin::Plugins::Kavrilon::Scatter::RandomSeed, seed);
    stack.mod->GetOperator().GetValue(Tavrin::Plugins::Kavrilon::Scatter::TargetWidthMethod, widths);
    EXPECT_EQ(seed, 7);
    EXPECT_EQ(widths, 0);
}

// ---- generate guide data ----

struct Generated {
    std::vector<float> values;
    int channels = 0;
};

// The values of the hair's last per-strand channel (guides keep their root selection first).
Generated PerStrandValues(const Kv::Hair& hair)
{
    Generated out;
    out.channels = hair.GetStrandChannelCount(Type::PerStrand);
    for (int c = std::max(0, out.channels - 1); c < out.channels; ++c) {
        std::vector<float> values(static_cast<size_t>(hair.GetStrandCount()));
        hair.GetStrandChannelData(Type::PerStrand, c, 0, hair.GetStrandCount(), values.data());
        out.values.insert(out.values.end(), values.begin(), values.end());
    }
    return out;
}

// Every method once into a new channel: the stack's values are the operator's, run with the same
// settings (the distance methods against the same sphere in the hair's space, the expression at the
// evaluated frame).
TEST(GenerateGuideDataModifier, EveryMethodGivesTheOperatorsValues)
{
    using G = Tavrin::Plugins::Kavrilon::GuideDataGenerator;
    for (int method = 0; method <= 10; ++method) {
        SCOPED_TRACE("method " + std::to_string(method));
        ReadingStack<Gm> stack(Kv::GenerateGuideDataModifierClassId);
        ASSERT_NE(stack.mod, nullptr);
        auto* ball = static_cast<SphereObject*>(stack.session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
        ball->pblock->SetValue(sphere_radius, 0, 2.0f);
        ball->pblock->SetValue(sphere_segs, 0, 8);
        INode* target = stack.session.core->CreateObjectNode(ball, "Ball");
        target->SetNodeTM(0, TransMatrix(Point3(3, 0, 2)));
        IParamBlock2* block = stack.Block();
        block->SetValue(Gm::Parameter_GenerationMethod, 0, method);
        block->SetValue(Gm::Parameter_TargetObject, 0, target);
        block->SetValue(Gm::Parameter_SeExprValue, 0, "frame * 2");
        block->SetValue(Gm::Parameter_MaximumTargetValue, 0, 5.0f);
        block->SetValue(Gm::Parameter_UseTargetValueRange, 0, method == 9 ? 0 : 1);
        constexpr TimeValue t = 4800;
        Kv::Hair* hair = stack.Evaluate(t);
        ASSERT_NE(hair, nullptr);

        Kv::Hair direct;
        FillLikeTheNode(direct);
        G generator;
        generator.SetValue(G::Parameter_GenerationMethod, method);
        generator.SetValue(G::Parameter_SeExprValue, L"frame * 2");
        generator.SetValue(G::Parameter_MaximumTargetValue, 5.0f);
        generator.SetValue(G::Parameter_UseTargetValueRange, method != 9);
        std::vector<Tavrin::Plugins::Kavrilon::WorldSpacePolygonMesh> meshes(1);
        auto* tri = static_cast<TriObject*>(ball->ConvertToType(t, triObjectClassID));
        MNMesh polygons;
        polygons.SetFromTri(tri->mesh);
        Tavrin::Plugins::ConvertFromMNMesh(polygons, meshes[0].mesh, true, true, true, false);
        tri->DeleteThis();
        meshes[0].transform = Tavrin::Plugins::ToMatrix34(TransMatrix(Point3(3, 0, 2)));
        generator.SetObjects(meshes.data(), 1);
        bool changed = false;
        generator.Evaluate(direct, changed, Tavrin::Geometry::Matrix34::Identity(), static_cast<float>(t / GetTicksPerFrame()));
        const Generated expected = PerStrandValues(direct);
        const Generated actual = PerStrandValues(*hair);
        EXPECT_EQ(actual.channels, StrandsOf(BaseOf(stack.node))->GetStrandChannelCount(Type::PerStrand) + 1);
        ASSERT_EQ(actual.values.size(), expected.values.size());
        for (size_t i = 0; i < actual.values.size(); ++i) {
            EXPECT_NEAR(actual.values[i], expected.values[i], 1e-4f) << "value " << i;
        }
        if (method == 9) {
            EXPECT_FLOAT_EQ(actual.values.front(), 2.0f * static_cast<float>(t / GetTicksPerFrame())) << "the frame of t";
        }
    }
}

// "Target Channel Index" counts texture channels from 1: 1 writes channel 0, 5 writes channel 4
// (adding the channels up to it).
TEST(GenerateGuideDataModifier, TheTextureChannelIndexCountsFromOne)
{
    for (const auto& [index, channels] : {std::pair{1, 1}, std::pair{5, 5}}) {
        SCOPED_TRACE("index " + std::to_string(index));
        ReadingStack<Gm> stack(Kv::GenerateGuideDataModifierClassId);
        ASSERT_NE(stack.mod, nullptr);
        stack.Block()->SetValue(Gm::Parameter_TargetData, 0, 5);
        stack.Block()->SetValue(Gm::Parameter_TargetChannelIndex, 0, index);
        stack.Block()->SetValue(Gm::Parameter_GenerationMethod, 0, 2);
        Kv::Hair* hair = stack.Evaluate(0);
        ASSERT_NE(hair, nullptr);
        EXPECT_EQ(hair->GetTextureCoordinateChannelCount(), channels);
    }
}

// Storing freezes the values into the block after the first evaluation, without an undo record;
// a scene read back and a clone take them from the block; turning storing off empties the tables.
TEST(GenerateGuideDataModifier, StoredValuesFillTheBlockAndEmptyWhenStoringIsOff)
{
    ReadingStack<Gm> stack(Kv::GenerateGuideDataModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.Block();
    block->SetValue(Gm::Parameter_GenerationMethod, 0, 1);
    block->SetValue(Gm::Parameter_IsStoringValues, 0, 1);
    theHold.ClearStack();
    const Generated first = PerStrandValues(*stack.Evaluate(0));
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    ASSERT_EQ(block->Count(Gm::Parameter_StoredValues), kStrands);
    EXPECT_EQ(block->Count(Gm::Parameter_StoredValueStrandIds), kStrands);
    // Another seed does not change frozen values, in the modifier or in a clone of it.
    block->SetValue(Gm::Parameter_RandomSeed, 0, 77);
    EXPECT_EQ(PerStrandValues(*stack.Evaluate(0)).values, first.values);
    RemapDir remap;
    auto* clone = static_cast<Gm*>(static_cast<Modifier*>(stack.mod->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->IsLoadedOrCloned());
    GetOrCreateDerivedObject(stack.node)->AddModifier(clone);
    const int channels = StrandsOf(BaseOf(stack.node))->GetStrandChannelCount(Type::PerStrand);
    EXPECT_EQ(PerStrandValues(*stack.Evaluate(0)).channels, channels + 2);
    GetOrCreateDerivedObject(stack.node)->DeleteModifier(0);

    block->SetValue(Gm::Parameter_IsStoringValues, 0, 0);
    const Generated unfrozen = PerStrandValues(*stack.Evaluate(0));
    EXPECT_EQ(block->Count(Gm::Parameter_StoredValues), 0);
    EXPECT_EQ(block->Count(Gm::Parameter_StoredValueStrandIds), 0);
    EXPECT_NE(unfrozen.values, first.values) << "the new seed acts again";
}

// A target that deforms (a keyed radius) limits the result as much as one that moves.
TEST(GenerateGuideDataModifier, ADeformingTargetNarrowsTheValidity)
{
    ReadingStack<Gm> stack(Kv::GenerateGuideDataModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    auto* ball = static_cast<SphereObject*>(stack.session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    INode* target = stack.session.core->CreateObjectNode(ball, "Ball");
    stack.Block()->SetValue(Gm::Parameter_GenerationMethod, 0, 5);
    stack.Block()->SetValue(Gm::Parameter_TargetObject, 0, target);
    EXPECT_TRUE(stack.Validity(0).InInterval(4800)) << "a still target";

    ReadingStack<Gm> deforming(Kv::GenerateGuideDataModifierClassId);
    auto* growing = static_cast<SphereObject*>(deforming.session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    AnimateOn();
    growing->pblock->SetValue(sphere_radius, 0, 2.0f);
    growing->pblock->SetValue(sphere_radius, 4800, 6.0f);
    AnimateOff();
    deforming.Block()->SetValue(Gm::Parameter_GenerationMethod, 0, 5);
    deforming.Block()->SetValue(Gm::Parameter_UseTargetValueRange, 0, 0);
    deforming.Block()->SetValue(Gm::Parameter_TargetObject, 0, deforming.session.core->CreateObjectNode(growing, "Growing"));
    EXPECT_FALSE(deforming.Validity(0).InInterval(4800));
    EXPECT_NE(PerStrandValues(*deforming.Evaluate(0)).values, PerStrandValues(*deforming.Evaluate(4800)).values);
}

// The rollout offers what the method and target use: the name, count and type of new channels for
// "New Channel", the index and type for texture coordinates, the target object for the distance
// and inside methods, no source range for Constant and Random.
TEST(GenerateGuideDataModifier, TheRolloutOffersWhatTheMethodAndTargetUse)
{
    ReadingStack<Gm> stack(Kv::GenerateGuideDataModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    stack.session.core->SetCurEditObject(stack.mod);
    IParamBlock2* block = stack.Block();
    IParamMap2* map = block->GetMap(0);
    ASSERT_NE(map, nullptr);
    struct Case {
        int method;
        int target;
        bool name, count, index, type, object, sourceRange;
    };
    const Case cases[] = {
        {0, 1, true, true, false, true, false, false},  {1, 5, false, false, true, true, false, false},
        {5, 0, false, false, false, false, true, true}, {6, 2, false, false, false, false, true, true},
        {3, 1, true, true, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << ", target " << c.target);
        block->SetValue(Gm::Parameter_GenerationMethod, 0, c.method);
        block->SetValue(Gm::Parameter_TargetData, 0, c.target);
        EXPECT_EQ(map->IsEnabled(Gm::Parameter_NewChannelName), c.name);
        EXPECT_EQ(map->IsEnabled(Gm::Parameter_SampleValueCount), c.count);
        EXPECT_EQ(map->IsEnabled(Gm::Parameter_TargetChannelIndex), c.index);
        EXPECT_EQ(map->IsEnabled(Gm::Parameter_NewChannelType), c.type);
        EXPECT_EQ(map->IsEnabled(Gm::Parameter_TargetObject), c.object);
        EXPECT_EQ(map->IsEnabled(Gm::Parameter_UseSourceValueRange), c.sourceRange);
    }
    stack.session.core->SetCurEditObject(nullptr);
}

// ---- the rollouts' lists ----

struct ComboRow {
    int control;
    ParamID parameter;
    std::vector<std::wstring> entries;
};

std::vector<std::wstring> ComboEntries(HWND combo)
{
    std::vector<std::wstring> entries;
    const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[64] = {};
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        entries.emplace_back(text);
    }
    return entries;
}

// Opened in the modify panel, each list of the rollout holds its entries in value order, shows the
// stored value, and a choice stores its value.
template <class M>
void ExpectListsOfTheRollout(const Class_ID& id, const std::vector<ComboRow>& rows)
{
    ReadingStack<M> stack(id);
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.Block();
    for (const ComboRow& row : rows)
        block->SetValue(row.parameter, 0, 1);
    stack.session.core->SetCurEditObject(stack.mod);
    IParamMap2* map = block->GetMap(0);
    HWND dialog = map ? map->GetHWnd() : nullptr;
    ASSERT_NE(dialog, nullptr);
    for (const ComboRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "list " << row.control);
        HWND combo = GetDlgItem(dialog, row.control);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(ComboEntries(combo), row.entries);
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1) << "the stored value";
        const auto last = static_cast<int>(row.entries.size()) - 1;
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(last), 0);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(row.control), CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
        EXPECT_EQ(block->GetInt(row.parameter, 0), last);
    }
    stack.session.core->SetCurEditObject(nullptr);
}

TEST(GenerateGuideDataModifier, TheRolloutsListsHoldTheirEntriesAndSetTheirValues)
{
    ExpectListsOfTheRollout<Gm>(
        Kv::GenerateGuideDataModifierClassId,
        {{1002, Gm::Parameter_NewChannelType, {L"Per-Strand", L"Per-Vertex"}},
         {1001, Gm::Parameter_GenerationMethod,
          {L"Constant", L"Random", L"Index", L"Strand Length", L"Strand Curviness", L"Strand Distance to Object",
           L"Is Inside Object", L"World Space Positions", L"Object Space Positions", L"Expression", L"Texture Map"}},
         {1003, Gm::Parameter_TargetData,
          {L"Existing Channel", L"New Channel", L"Strand Groups", L"Strand Ids", L"Widths", L"Texture Coordinates",
           L"Strand Rotations"}}});
}

TEST(ScatterModifier, TheRolloutsListsHoldTheirEntriesAndSetTheirValues)
{
    ExpectListsOfTheRollout<Sm>(Kv::ScatterModifierClassId,
                                {{1677, Sm::Parameter_DistributionMethod, {L"Random", L"Channel", L"Map"}},
                                 {1003, Sm::Parameter_TargetWidthMethod, {L"Reference", L"Input Width", L"Proportional"}}});
}

}  // namespace scenereadingmodifiers_test

// The strand propagation modifier through the loaded plug-in: made from its descriptor, on a node's
// stack over guides and hair, compared with the operator run directly, its identity, render count,
// what re-places the new strands, its curves as the operator sees them, and a scene round trip.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/templates/template.h"
#include "core/operatordefinitionlibrary.h"
#include "operators/generators/propagation.h"
#include "platform/max/core/animate.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/gdi.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/dynamicsdiagramhelper.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/lengthdiagramhelper.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/propagationmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace propagation_test {

using namespace strandobjects_testing;
namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Kavrilon::PropagationModifier;
using M = PropagationModifier;
using Tavrin::Plugins::Kavrilon::Propagator;
using Tavrin::Span;

// The base strands take the first 4 * 5 = 20 vertices of a result, so the first new strand has
// index 4 and starts at vertex 20. Tests compute both offsets from these two constants.
constexpr int kBaseStrands = 4;
constexpr int kBasePoints = 5;

// Strands stand 3 apart along x and lean in y as they rise; point 4 of strand 1 is (3, 2, 8).
// Reference hair is filled with the same function, so both sides of a comparison start from equal
// input.
Vector3 Slanted(int strand, int point) { return Vector3(3.0f * strand, 0.5f * point, 2.0f * point); }

// A copy by value, which stays comparable after the node is evaluated again or the scene is reset.
struct Strands {
    int strandCount = 0;
    std::vector<Vector3> points;
    std::vector<int32_t> ids;
};

// Reads a hair's strands in object space. The ids stay empty when the hair carries none, so
// comparing two results also shows a difference in whether ids exist.
Strands StrandsOf(const Tavrin::Kavrilon::IHair& hair)
{
    Strands s;
    s.strandCount = hair.GetStrandCount();
    s.points.resize(static_cast<size_t>(hair.GetVertexCount()));
    if (!s.points.empty())
        hair.GetVertices(0, hair.GetVertexCount(), s.points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    if (hair.HasStrandIds()) {
        s.ids.resize(static_cast<size_t>(s.strandCount));
        if (s.strandCount > 0)
            hair.GetStrandIds(0, s.strandCount, s.ids.data());
    }
    return s;
}

// The sizes are asserted first because the loop indexes b by the size of a. Ids must match
// exactly, points within 1e-5. A failed ASSERT here leaves only this helper; the calling test runs
// on.
void ExpectSameStrands(const Strands& a, const Strands& b)
{
    ASSERT_EQ(a.strandCount, b.strandCount);
    ASSERT_EQ(a.points.size(), b.points.size());
    EXPECT_EQ(a.ids, b.ids);
    for (size_t i = 0; i < a.points.size(); ++i)
        ASSERT_LT((a.points[i] - b.points[i]).Length(), 1e-5f) << "point " << i;
}

// One plug-in session with a node of filled strands and the modifier on top of them. Nothing is
// evaluated while it is built, so a test can still see the modifier before its first evaluation,
// when it has no identity and no placement.
class PropagationScene {
public:
    explicit PropagationScene(bool hair = false, const char* name = "Strands")
    {
        // Both arms are cast to Object* because the conditional operator needs one common type.
        Object* strands = hair ? static_cast<Object*>(session.NewHair()) : static_cast<Object*>(session.NewGuides());
        FillStraight(*HairOf(strands), kBaseStrands, kBasePoints, Slanted);
        node = session.core->CreateObjectNode(strands, name);
        modifier = AddModifier(node);
    }
    // Puts a further modifier on the given node without changing the member of that name. The
    // casts check nothing at run time, so the class ID passed here must be the one that belongs to
    // PropagationModifier.
    PropagationModifier* AddModifier(INode* to)
    {
        auto* made = static_cast<PropagationModifier*>(
            static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::PropagationModifierClassId)));
        GetOrCreateDerivedObject(to)->AddModifier(made);
        return made;
    }
    IParamBlock2* Block() const { return modifier->GetParamBlock(); }
    Object* Evaluated(TimeValue t = 0) const { return node->EvalWorldState(t).obj; }
    // Evaluates the stack on every call. This is more than a read: an evaluation gives a new
    // modifier its identity and prepares the operator again after a change has cleared it.
    Strands Result(TimeValue t = 0) const { return StrandsOf(*HairOf(Evaluated(t))); }
    // Counts what the stack added to the base strands, so it holds only while the node's object
    // has exactly kBaseStrands of them.
    int NewStrandCount(TimeValue t = 0) const { return Result(t).strandCount - kBaseStrands; }

    PluginSession session;
    INode* node = nullptr;
    PropagationModifier* modifier = nullptr;
};

// The visible knots of a curve as the operator's container serves them.
std::vector<float> Curve(PropagationModifier* modifier, ParamID id)
{
    std::vector<float> values;
    modifier->GetParameterContainer()->GetValue(id, values);
    return values;
}

TEST(StrandPropagation, ANewModifierHasFlatCurvesAndNoIdentityYet)
{
    PropagationScene scene;
    ASSERT_TRUE(scene.session.loaded);
    ASSERT_NE(scene.modifier, nullptr);
    IParamBlock2* block = scene.Block();
    ASSERT_NE(block, nullptr);
    // Position and value pairs: the knots (0, 1) and (1, 1), a curve that is 1 throughout. The
    // phantom knots are not among them, although the block stores them too.
    const std::vector<float> flat = {0.0f, 1.0f, 1.0f, 1.0f};
    for (ParamID id : {M::Parameter_LengthDiagData, M::Parameter_TwistDiagData, M::Parameter_FanDiagData})
        EXPECT_EQ(Curve(scene.modifier, id), flat) << "table " << id;
    // Still 0 because nothing has evaluated the stack yet; the first evaluation gives the
    // identity.
    EXPECT_EQ(block->GetInt(M::Parameter_PropagatorId, 0), 0);
    EXPECT_FALSE(scene.modifier->IsOperatorPrepared());
    MSTR name;
    scene.modifier->GetClassName(name);
    EXPECT_EQ(std::string(name), "Kv Strand Propagation");
}

// The block's values reach the operator under the operator's names: the stack's result equals the
// operator's own on the same strands with the same values set by name.
TEST(StrandPropagation, TheStackGivesTheOperatorsOwnStrands)
{
    for (const bool hair : {false, true}) {
        SCOPED_TRACE(hair ? "hair" : "guides");
        PropagationScene scene(hair);
        IParamBlock2* block = scene.Block();
        // The view count and the render count differ on purpose. Mixing them up would give 4 + 4 *
        // 9 = 40 strands instead of the 16 expected below.
        block->SetValue(M::Parameter_Count, 0, 3);
        block->SetValue(M::Parameter_RendCount, 0, 9);
        block->SetValue(M::Parameter_NumSegs, 0, 6);
        block->SetValue(M::Parameter_Method, 0, 0);
        block->SetValue(M::Parameter_RandSeed, 0, 17);
        block->SetValue(M::Parameter_LowRange, 0, 0.2f);
        block->SetValue(M::Parameter_HighRange, 0, 0.8f);
        block->SetValue(M::Parameter_GlobLength, 0, 4.0f);
        block->SetValue(M::Parameter_LengthRand, 0, 0.5f);
        block->SetValue(M::Parameter_NumTwistSides, 0, 3);
        block->SetValue(M::Parameter_GlobTwist, 0, 0.3f);
        block->SetValue(M::Parameter_TwistRand, 0, 0.2f);
        block->SetValue(M::Parameter_GlobFanDir, 0, -0.4f);
        block->SetValue(M::Parameter_FanRand, 0, 0.1f);
        block->SetValue(M::Parameter_AssignGroupId, 0, 7);
        const Strands stacked = scene.Result();
        // Must come after Result(), since the identity is 0 until the stack has been evaluated.
        // The reference operator receives the same number, so both run under one identity.
        const int32_t id = block->GetInt(M::Parameter_PropagatorId, 0);
        ASSERT_NE(id, 0);

        Kavrilon::Hair reference;
        FillStraight(reference, kBaseStrands, kBasePoints, Slanted);
        Propagator direct;
        // The type of the argument picks the SetValue overload, which is why the integers below
        // are spelled int32_t{...}. Each name is looked up in the operator, so a value linked to
        // the wrong name would show as different strands.
        const auto set = [&](const char* name, auto value) { direct.SetValue(direct.GetParameterIndex(name), value); };
        set("count", int32_t{3});
        set("verticesPerRootCount", int32_t{6});
        set("generationMethod", int32_t{0});
        set("randomSeed", int32_t{17});
        set("lowRange", 0.2f);
        set("highRange", 0.8f);
        set("length", 4.0f);
        set("lengthRandomness", 0.5f);
        set("sideCount", int32_t{3});
        set("twist", 0.3f);
        set("twistRandomness", 0.2f);
        set("fanning", -0.4f);
        set("fanningRandomness", 0.1f);
        set("resultStrandGroup", int32_t{7});
        set("operatorId", id);
        ASSERT_TRUE(direct.Apply(reference));
        // Each of the 4 base strands stays and gets 3 new ones: 4 + 12 = 16.
        EXPECT_EQ(stacked.strandCount, kBaseStrands + kBaseStrands * 3);
        ExpectSameStrands(stacked, StrandsOf(reference));
        // Index kBaseStrands is the first new strand, so this reads the group assigned to the new
        // strands and not one of the base strands.
        int32_t group = 0;
        HairOf(scene.Evaluated())->GetStrandGroups(kBaseStrands, 1, &group);
        EXPECT_EQ(group, 7);
    }
}

TEST(StrandPropagation, EachModifierKeepsItsOwnIdentityWithoutAnUndoRecord)
{
    PropagationScene scene;
    // Called for its side effect alone: the evaluation writes the identity into the block.
    scene.Evaluated();
    const int32_t first = scene.Block()->GetInt(M::Parameter_PropagatorId, 0);
    EXPECT_NE(first, 0);

    // The second node lives in the same session, so this compares two modifiers of one scene.
    INode* other = scene.session.core->CreateObjectNode(scene.session.NewGuides(), "Other");
    PropagationModifier* second = scene.AddModifier(other);
    other->EvalWorldState(0);
    EXPECT_NE(second->GetParamBlock()->GetInt(M::Parameter_PropagatorId, 0), first);

    // A later evaluation keeps it; undoing the step it happened in does not take it away.
    theHold.Begin();
    // This change is recorded and goes with the Cancel below, while the identity given before the
    // hold began has to stay.
    scene.Block()->SetValue(M::Parameter_Count, 0, 2);
    scene.Evaluated(160);
    theHold.Cancel();
    EXPECT_EQ(scene.Block()->GetInt(M::Parameter_PropagatorId, 0), first);

    // The harder case: here the first evaluation, and with it the writing of the identity, happens
    // while the hold is recording. Had the write left an undo record, Cancel would put the block
    // back to 0.
    PropagationScene fresh;
    theHold.Begin();
    fresh.Evaluated();
    const int32_t given = fresh.Block()->GetInt(M::Parameter_PropagatorId, 0);
    theHold.Cancel();
    EXPECT_NE(given, 0);
    EXPECT_EQ(fresh.Block()->GetInt(M::Parameter_PropagatorId, 0), given);
}

TEST(StrandPropagation, RenderingUsesTheRenderCount)
{
    PropagationScene scene;
    scene.Block()->SetValue(M::Parameter_Count, 0, 2);
    scene.Block()->SetValue(M::Parameter_RendCount, 0, 5);
    EXPECT_EQ(scene.NewStrandCount(), kBaseStrands * 2);
    // Starting a render drops the placement made for 2 strands per base strand, as the next
    // evaluation needs 5: the count goes from 8 to 20. After RenderEnd it has to be 8 again, so
    // neither placement may outlive its mode.
    EXPECT_EQ(scene.modifier->RenderBegin(0), 1);
    EXPECT_FALSE(scene.modifier->IsOperatorPrepared());
    EXPECT_EQ(scene.NewStrandCount(), kBaseStrands * 5);
    EXPECT_EQ(scene.modifier->RenderEnd(0), 1);
    EXPECT_EQ(scene.NewStrandCount(), kBaseStrands * 2);
}

// The stack evaluated at a time other than the host's (a render of a later frame) grows the
// strands that time's values give, not those of the host's current time.
TEST(StrandPropagation, AnEvaluationAtAnotherTimeReadsThatTimesValues)
{
    PropagationScene scene;
    IParamBlock2* block = scene.Block();
    // Without randomness in the length, the ratio of the two measured lengths depends on the
    // animated value alone.
    block->SetValue(M::Parameter_LengthRand, 0, 0.0f);
    // Only with animation on does a SetValue at time 4800 make a key there; otherwise it would
    // change the one value that holds at all times.
    AnimateOn();
    block->SetValue(M::Parameter_GlobLength, 0, 4.0f);
    block->SetValue(M::Parameter_GlobLength, 4800, 8.0f);
    AnimateOff();
    // The host stays at time 0 throughout. A modifier reading its values at the host's time would
    // give the length for 4 at both times, and the ratio below would be 1 instead of 2.
    ASSERT_EQ(scene.session.core->GetTime(), 0);
    // Relies on a new modifier giving 4 points to each new strand; the measured strand is then
    // vertices 20 to 23, from its first point to its last.
    const int newPoints = 4;
    const auto newLength = [&](TimeValue t) {
        const Strands s = scene.Result(t);
        const size_t first = static_cast<size_t>(kBaseStrands * kBasePoints);
        return (s.points[first + newPoints - 1] - s.points[first]).Length();
    };
    const float early = newLength(0);
    const float late = newLength(4800);
    EXPECT_NEAR(late, 2.0f * early, 1e-3f * late);
    // Going back to time 0 shows that the values of the later time do not stick to the operator.
    EXPECT_NEAR(newLength(0), early, 1e-6f);
}

TEST(StrandPropagation, OnlyChangesThatMoveTheNewStrandsReplaceThem)
{
    // One parameter change and whether it must clear the prepared placement. Only one of the two
    // values is used, chosen by the parameter's type in the block description; the other is
    // filler.
    struct Change {
        ParamID id;
        bool clears;
        int intValue;
        float floatValue;
    };
    // The entries run on one scene and are not taken back, so each change stays in force for those
    // after it. What clears are the choice of base strands, the number of new strands and points,
    // and where they sit; length, twist, fanning and the group given to the result do not.
    const Change changes[] = {
        {M::Parameter_PropOnGroupId, true, 3, 0.0f},  {M::Parameter_PerStrCount, true, 0, 0.0f},
        {M::Parameter_Method, true, 0, 0.0f},         {M::Parameter_Count, true, 9, 0.0f},
        {M::Parameter_RandSeed, true, 5, 0.0f},       {M::Parameter_NumSegs, true, 7, 0.0f},
        {M::Parameter_LowRange, true, 0, 0.3f},       {M::Parameter_HighRange, true, 0, 0.7f},
        {M::Parameter_NumTwistSides, true, 4, 0.0f},  {M::Parameter_AssignGroupId, false, 8, 0.0f},
        {M::Parameter_RendCount, false, 9, 0.0f},     {M::Parameter_GlobLength, false, 0, 3.0f},
        {M::Parameter_LengthRand, false, 0, 0.4f},    {M::Parameter_GlobTwist, false, 0, 0.5f},
        {M::Parameter_TwistRand, false, 0, 0.5f},     {M::Parameter_GlobFanDir, false, 0, 0.5f},
        {M::Parameter_FanRand, false, 0, 0.5f},       {M::Parameter_FaceSurf, false, 0, 0.0f},
        {M::Parameter_TextureMappingMethod, false, 2, 0.0f},
    };
    PropagationScene scene;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.id);
        // Prepares the operator again before each change. Without it, the cleared state left by
        // one entry would make the next entry with clears set pass by itself.
        scene.Evaluated();
        ASSERT_TRUE(scene.modifier->IsOperatorPrepared());
        const ParamType2 type = PropagationModifier::BlockDescription().GetParamDefByID(change.id)->type;
        if (type == TYPE_FLOAT)
            scene.Block()->SetValue(change.id, 0, change.floatValue);
        else
            scene.Block()->SetValue(change.id, 0, change.intValue);
        EXPECT_EQ(scene.modifier->IsOperatorPrepared(), !change.clears);
    }
    scene.Evaluated();
    scene.Block()->SetValue(M::Parameter_StrandGroupPattern, 0, "1");
    EXPECT_FALSE(scene.modifier->IsOperatorPrepared());
    scene.Evaluated();
    // Writes entry 1 of the table, the value of its first stored knot. A curve edit keeps the
    // placement, because the operator reads the curves when it runs.
    scene.Block()->SetValue(M::Parameter_TwistDiagData, 0, 0.5f, 1);
    EXPECT_TRUE(scene.modifier->IsOperatorPrepared());
}

// A stale placement is what a missed clear would show: the side count and the pattern move strands.
TEST(StrandPropagation, SideCountAndPatternChangesReachTheResult)
{
    PropagationScene scene;
    scene.Block()->SetValue(M::Parameter_Count, 0, 6);
    // This evaluation places the strands with the default side count, so the next result can
    // differ only if the change to 5 sides made the operator place them again.
    const Strands before = scene.Result();
    scene.Block()->SetValue(M::Parameter_NumTwistSides, 0, 5);
    const Strands sides = scene.Result();
    // Equal counts make sure that the difference found in the points comes from moved strands and
    // not from added or missing ones.
    ASSERT_EQ(sides.strandCount, before.strandCount);
    EXPECT_NE(sides.points, before.points);

    Kavrilon::Hair reference;
    FillStraight(reference, kBaseStrands, kBasePoints, Slanted);
    Propagator direct;
    // Only three values are set by name. The rest stay at the operator's defaults, so the match
    // below also needs the modifier's own defaults to give the same strands.
    direct.SetValue(direct.GetParameterIndex("count"), int32_t{6});
    direct.SetValue(direct.GetParameterIndex("sideCount"), int32_t{5});
    direct.SetValue(direct.GetParameterIndex("operatorId"), scene.Block()->GetInt(M::Parameter_PropagatorId, 0));
    ASSERT_TRUE(direct.Apply(reference));
    ExpectSameStrands(sides, StrandsOf(reference));

    // Base strands are in group 0; a pattern naming another group leaves them without side strands.
    scene.Block()->SetValue(M::Parameter_StrandGroupPattern, 0, "5");
    EXPECT_EQ(scene.NewStrandCount(), 0);
    scene.Block()->SetValue(M::Parameter_StrandGroupPattern, 0, "");
    EXPECT_EQ(scene.NewStrandCount(), kBaseStrands * 6);
}

TEST(StrandPropagation, CurvesAreServedFromTheDiagrams)
{
    PropagationScene scene;
    // Random lengths are switched off so that each strand before and after the curve change can be
    // compared by a plain factor.
    scene.Block()->SetValue(M::Parameter_LengthRand, 0, 0.0f);
    const Strands flat = scene.Result();
    Tavrin::Core::IParameterContainer& container = *scene.modifier->GetParameterContainer();
    // The container uses the block's parameter IDs as its indices, so a name leads straight to a
    // block parameter. A name that it does not serve gives -1.
    EXPECT_EQ(container.GetParameterIndex("lengthCurve"), M::Parameter_LengthDiagData);
    EXPECT_EQ(container.GetParameterIndex("strandSideTwistCurvesPositionsCounts"), 31);
    EXPECT_EQ(container.GetParameterIndex("distributionChannel"), -1);
    EXPECT_EQ(scene.modifier->GetParameterNameMap().size(), 48u);

    // The 42 is a marker: reading a curve that the container does not serve must leave the
    // caller's vector as it was, not empty it. The next read then replaces the whole content, one
    // element by four.
    std::vector<float> read = {42.0f};
    container.GetValue(M::Parameter_DistributionCurveData, read);
    EXPECT_EQ(read, std::vector<float>{42.0f});
    container.GetValue(M::Parameter_TwistDiagData, read);
    EXPECT_EQ(read, (std::vector<float>{0.0f, 1.0f, 1.0f, 1.0f}));

    // Halving the length curve halves every new strand and lands in the block.
    const std::vector<float> half = {0.0f, 0.5f, 1.0f, 0.5f};
    container.SetValue(M::Parameter_LengthDiagData, Span<const float>(half));
    EXPECT_EQ(Curve(scene.modifier, M::Parameter_LengthDiagData), half);
    // The block holds them too: a diagram reloaded from it shows the same curve.
    scene.modifier->LoadAllDPParams();
    EXPECT_EQ(Curve(scene.modifier, M::Parameter_LengthDiagData), half);
    // The placement survives the edit, so strand n after it grows from the same root as strand n
    // before it. The pairwise comparison below depends on that.
    EXPECT_TRUE(scene.modifier->IsOperatorPrepared());
    const Strands shorter = scene.Result();
    ASSERT_EQ(shorter.strandCount, flat.strandCount);
    const int newPoints = 4;
    const size_t firstNew = static_cast<size_t>(kBaseStrands * kBasePoints);
    // Starts past the 20 base points and steps by one new strand of 4 points. The distance from
    // first to last point stands for the length, and the tolerance grows with it.
    for (size_t p = firstNew; p + newPoints <= flat.points.size(); p += newPoints) {
        const float full = (flat.points[p + newPoints - 1] - flat.points[p]).Length();
        const float halved = (shorter.points[p + newPoints - 1] - shorter.points[p]).Length();
        EXPECT_NEAR(halved, 0.5f * full, 1e-3f * full);
    }
    // A write to a curve that is not served is dropped: the table in the block stays empty.
    container.SetValue(M::Parameter_DistributionCurveData, Span<const float>(half));
    EXPECT_EQ(scene.Block()->Count(M::Parameter_DistributionCurveData), 0);
}

TEST(StrandPropagation, ObjectsThatAreNoStrandsPassUnchanged)
{
    PropagationScene scene;
    TriObject* mesh = CreateNewTriObject();
    INode* meshNode = scene.session.core->CreateObjectNode(mesh, "Mesh");
    // A mesh has no strands to grow from. The modifier still has to hand an object on, and it must
    // still be a TriObject.
    scene.AddModifier(meshNode);
    Object* result = meshNode->EvalWorldState(0).obj;
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->IsSubClassOf(triObjectClassID));
}

TEST(StrandPropagation, ASavedSceneLoadsToTheSameStrandsCurvesAndIdentity)
{
    PropagationScene scene(true);
    scene.Block()->SetValue(M::Parameter_Count, 0, 3);
    // Three knots, (0, 0.2), (0.5, 1) and (1, 0.6), so a table that came back with default content
    // could not be mistaken for it.
    const std::vector<float> curve = {0.0f, 0.2f, 0.5f, 1.0f, 1.0f, 0.6f};
    scene.modifier->GetParameterContainer()->SetValue(M::Parameter_TwistDiagData, Span<const float>(curve));
    // The evaluation comes before the save so that the identity exists by then and is written with
    // the scene.
    const Strands before = scene.Result();
    const int32_t id = scene.Block()->GetInt(M::Parameter_PropagatorId, 0);

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*scene.session.core, bytes), IO_OK);
    // From here on the fixture's node and modifier pointers belong to the old scene. Everything is
    // looked up again, starting from the node name that the fixture gave by default.
    scene.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*scene.session.core, bytes, error), IO_OK) << error;
    INode* loaded = scene.session.core->GetINodeByName("Strands");
    ASSERT_NE(loaded, nullptr);
    auto* derived = dynamic_cast<IDerivedObject*>(loaded->GetObjectRef());
    ASSERT_NE(derived, nullptr);
    auto* modifier = dynamic_cast<PropagationModifier*>(derived->GetModifier(0));
    ASSERT_NE(modifier, nullptr);
    // A hair object keeps no strands of its own in the scene: the ones made in code are made again.
    FillStraight(*HairOf(static_cast<Object*>(derived->GetObjRef())), kBaseStrands, kBasePoints, Slanted);
    // The points were written straight into the object, which the stack above cannot notice by
    // itself. The message makes the next evaluation work on them instead of on an earlier result.
    derived->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    // Checked before the first evaluation and again after it: the number comes from the file, and
    // an evaluation does not replace an identity that is already there.
    EXPECT_EQ(modifier->GetParamBlock()->GetInt(M::Parameter_PropagatorId, 0), id);
    std::vector<float> twist;
    modifier->GetParameterContainer()->GetValue(M::Parameter_TwistDiagData, twist);
    EXPECT_EQ(twist, curve);
    ExpectSameStrands(StrandsOf(*HairOf(loaded->EvalWorldState(0).obj)), before);
    EXPECT_EQ(modifier->GetParamBlock()->GetInt(M::Parameter_PropagatorId, 0), id);

    // A clone shows the same curves and grows the same strands under its own identity.
    RemapDir remap;
    auto* clone = static_cast<PropagationModifier*>(modifier->Clone(remap));
    std::vector<float> cloned;
    clone->GetParameterContainer()->GetValue(M::Parameter_TwistDiagData, cloned);
    EXPECT_EQ(cloned, curve);
    // The clone was put on no node's stack, so the test has to release it.
    clone->DeleteThis();
}

// Every name of the map travels through a groom's text into a new modifier: scalars, the pattern,
// the three curves and the integer side tables; the copy grows the same strands.
TEST(StrandPropagation, AGroomCarriesEveryMappedValueIntoANewModifier)
{
    PropagationScene scene;
    // Pins the scene unit, so the length of 4.5 can come back as 4.5 whatever the unit was before.
    scene.session.core->SetMasterScaleCentimeters(1.0);
    IParamBlock2* block = scene.Block();
    struct Int {
        ParamID id;
        int value;
    };
    const Int ints[] = {{M::Parameter_PropOnGroupId, 2}, {M::Parameter_AssignGroupId, 7}, {M::Parameter_PerStrCount, 0},
                        {M::Parameter_Method, 2},        {M::Parameter_Count, 3},         {M::Parameter_RandSeed, 11},
                        {M::Parameter_NumSegs, 6},       {M::Parameter_NumTwistSides, 3}, {M::Parameter_FaceSurf, 0},
                        {M::Parameter_IsLengthRelativeToBaseStrand, 1}, {M::Parameter_TextureMappingMethod, 2}};
    for (const Int& v : ints)
        block->SetValue(v.id, 0, v.value);
    struct Float {
        ParamID id;
        float value;
    };
    const Float floats[] = {{M::Parameter_LowRange, 0.25f},  {M::Parameter_HighRange, 0.75f}, {M::Parameter_GlobLength, 4.5f},
                            {M::Parameter_LengthRand, 0.3f}, {M::Parameter_GlobTwist, -0.2f}, {M::Parameter_TwistRand, 0.4f},
                            {M::Parameter_GlobFanDir, 0.6f}, {M::Parameter_FanRand, 0.15f}};
    for (const Float& v : floats)
        block->SetValue(v.id, 0, v.value);
    block->SetValue(M::Parameter_StrandGroupPattern, 0, "0:3");
    Tavrin::Core::IParameterContainer& source = *scene.modifier->GetParameterContainer();
    const std::vector<float> length = {0.0f, 1.0f, 0.5f, 0.4f, 1.0f, 0.8f};
    const std::vector<float> twist = {0.0f, 0.2f, 1.0f, 1.3f};
    const std::vector<float> fanning = {0.0f, 1.0f, 0.3f, -0.5f, 1.0f, 1.0f};
    source.SetValue(M::Parameter_LengthDiagData, Span<const float>(length));
    source.SetValue(M::Parameter_TwistDiagData, Span<const float>(twist));
    source.SetValue(M::Parameter_FanDiagData, Span<const float>(fanning));
    const int32_t sides[] = {1, 2};
    // The table needs its size before single entries can be set by index.
    block->SetCount(M::Parameter_PerStrandSideIndices, 2);
    for (int i = 0; i < 2; ++i)
        block->SetValue(M::Parameter_PerStrandSideIndices, 0, sides[i], i);
    // Besides giving the strands to compare with, this evaluation gives the modifier its identity,
    // which the groom then carries along.
    const Strands before = scene.Result();

    Tavrin::Core::Template groom;
    Kavrilon::GenerateGroom(scene.node, groom, true, nullptr);
    const auto& library = Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance();
    Tavrin::Core::Template read;
    // Goes through XML text rather than handing the template over in memory, so a value lost in
    // writing or reading shows up. The same library serves both directions.
    ASSERT_TRUE(read.LoadFromXmlText(groom.SaveToString(library), library));
    // Points into read.nodes, so read must stay alive and unchanged for as long as this pointer is
    // used.
    const Tavrin::Core::OperatorTemplate* propagation = nullptr;
    for (const Tavrin::Core::OperatorTemplate& node : read.nodes)
        if (node.type == Kavrilon::GetOperatorTypeOfClass(Kavrilon::PropagationModifierClassId))
            propagation = &node;
    ASSERT_NE(propagation, nullptr);

    Object* strands = scene.session.NewGuides();
    FillStraight(*HairOf(strands), kBaseStrands, kBasePoints, Slanted);
    INode* copyNode = scene.session.core->CreateObjectNode(strands, "Copy");
    // Builds the modifier from the groom's node on fresh strands with equal points; it is then
    // found as modifier 0 of the same derived object.
    ASSERT_TRUE(Kavrilon::SetupOperator(*propagation, copyNode, GetOrCreateDerivedObject(copyNode), 1.0f, 1.0f));
    auto* copy = dynamic_cast<PropagationModifier*>(GetOrCreateDerivedObject(copyNode)->GetModifier(0));
    ASSERT_NE(copy, nullptr);
    IParamBlock2* copied = copy->GetParamBlock();
    for (const Int& v : ints)
        EXPECT_EQ(copied->GetInt(v.id, 0), v.value) << "block id " << v.id;
    for (const Float& v : floats)
        EXPECT_FLOAT_EQ(copied->GetFloat(v.id, 0), v.value) << "block id " << v.id;
    EXPECT_STREQ(copied->GetStr(M::Parameter_StrandGroupPattern, 0), "0:3");
    // Unlike a modifier added by hand, the copy takes over the identity from the groom. It is
    // checked before the copy is evaluated, so no evaluation can have supplied it.
    EXPECT_EQ(copied->GetInt(M::Parameter_PropagatorId, 0), block->GetInt(M::Parameter_PropagatorId, 0));
    EXPECT_EQ(Curve(copy, M::Parameter_LengthDiagData), length);
    EXPECT_EQ(Curve(copy, M::Parameter_TwistDiagData), twist);
    EXPECT_EQ(Curve(copy, M::Parameter_FanDiagData), fanning);
    copy->LoadAllDPParams();
    EXPECT_EQ(Curve(copy, M::Parameter_FanDiagData), fanning) << "the curves are in the copy's block too";
    ASSERT_EQ(copied->Count(M::Parameter_PerStrandSideIndices), 2);
    EXPECT_EQ(copied->GetInt(M::Parameter_PerStrandSideIndices, 0, 1), 2);

    // The copy reads back to the same groom and grows the same strands.
    Tavrin::Core::Template again;
    Kavrilon::GenerateGroom(copyNode, again, true, nullptr);
    const Tavrin::Core::OperatorTemplate* regenerated = nullptr;
    for (const Tavrin::Core::OperatorTemplate& node : again.nodes)
        if (node.type == propagation->type)
            regenerated = &node;
    ASSERT_NE(regenerated, nullptr);
    // The parameter values are compared as a whole, which also covers those that the block checks
    // above do not name.
    EXPECT_EQ(regenerated->parameterValues, propagation->parameterValues);
    ExpectSameStrands(StrandsOf(*HairOf(copyNode->EvalWorldState(0).obj)), before);
}

TEST(StrandPropagation, TheSettingsRolloutsToolbarChoosesTheMethodAndShowsTooltips)
{
    PropagationScene scene;
    IParamBlock2* block = scene.Block();
    // The modifier is made the edited object before its rollout opens. It is released at the end,
    // after the inner scope has closed the rollout.
    scene.session.core->SetCurEditObject(scene.modifier);
    {
        rollout_testing::PanelRollout settings(block, 0, M::IDD_PROPAGATION_SETTINGS);
        ASSERT_NE(settings.dialog, nullptr);
        for (int id : {1388, 1493, 1414, 1415, 1393, 1389, 1390, 1173, 1175, 1391, 1392, 1394, 1395, 1672, 1400, 1401,
                       1402, 1403, 1396, 1397, 1398, 1399, 1421, 1420, 1404, 1405, 1406, 1407, 1408, 1409, 1410, 1411,
                       1412, 1413})
            EXPECT_NE(GetDlgItem(settings.dialog, id), nullptr) << "control " << id;
        struct Button {
            int id;
            int method;
            const wchar_t* tooltip;
        };
        const Button buttons[] = {{M::IDC_UNIFORM_BUTTON, 0, L"Uniform Distribution"},
                                  {M::IDC_RANDOM_BUTTON, 1, L"Random Distribution"},
                                  {M::IDC_VERTEX_BUTTON, 2, L"Hair at Knots/Vertices"}};
        // Collects all pressed buttons rather than asking for one, so comparing with a single ID
        // also proves that the other two are up.
        auto pressed = [&] {
            std::vector<int> ids;
            for (const Button& b : buttons)
                if (settings.Pressed(M::IDC_PROPAGATION_TOOLBAR, b.id))
                    ids.push_back(b.id);
            return ids;
        };
        EXPECT_EQ(pressed(), std::vector<int>{M::IDC_RANDOM_BUTTON}) << "a new modifier places at random";
        HWND toolbar = GetDlgItem(settings.dialog, M::IDC_PROPAGATION_TOOLBAR);
        // The order matters: method 1 is the starting state, so 2, 0, 1 makes each click a real
        // change and ends on the random button that the next checks expect.
        for (const Button& button : {buttons[2], buttons[0], buttons[1]}) {
            settings.Command(button.id);
            EXPECT_EQ(block->GetInt(M::Parameter_Method, 0), button.method);
            EXPECT_EQ(pressed(), std::vector<int>{button.id});
            EXPECT_EQ(MaxSDK::Testing::HoverTool(toolbar, button.id), button.tooltip);
        }
        // Other commands are the parameter map's; the toolbar and the method stay.
        settings.Command(1393);
        EXPECT_EQ(block->GetInt(M::Parameter_Method, 0), 1);
        EXPECT_EQ(pressed(), std::vector<int>{M::IDC_RANDOM_BUTTON});
        // Zeroed, so lpszText starts out null and stays null unless the dialog answers the
        // request.
        NMTTDISPINFOW other{};
        other.hdr.idFrom = 1393;
        other.hdr.code = TTN_GETDISPINFOW;
        SendMessageW(settings.dialog, WM_NOTIFY, 1393, reinterpret_cast<LPARAM>(&other));
        EXPECT_EQ(other.lpszText, nullptr) << "no tooltip for other controls";
        // A method set elsewhere shows when the rollout opens again; one without a button shows none.
        block->SetValue(M::Parameter_Method, 0, 0);
        // Writing the block alone does not touch the toolbar: it still shows the old method until
        // it is refreshed.
        EXPECT_EQ(pressed(), std::vector<int>{M::IDC_RANDOM_BUTTON});
        M::RefreshDistributionToolbar(settings.dialog, block);
        EXPECT_EQ(pressed(), std::vector<int>{M::IDC_UNIFORM_BUTTON});
        block->SetValue(M::Parameter_Method, 0, 3);
        M::RefreshDistributionToolbar(settings.dialog, block);
        EXPECT_TRUE(pressed().empty());
        // The procedure answers 0 and does nothing without a map.
        EXPECT_EQ(M::MainDlgProc()->DlgProc(0, nullptr, settings.dialog, WM_COMMAND, M::IDC_VERTEX_BUTTON, 0), 0);
        EXPECT_EQ(block->GetInt(M::Parameter_Method, 0), 3);
    }
    scene.session.core->SetCurEditObject(nullptr);
}

// The curves rollout shows the three flat curves; an edit of the twist ramp is one undo step that
// the next evaluation sees, and undoing it brings back the curve, its table and the strands.
TEST(StrandPropagation, TheCurvesRolloutEditsUndoAsOneStepAndReachTheStrands)
{
    PropagationScene scene;
    IParamBlock2* block = scene.Block();
    // A twist other than zero gives the twist curve something to act on; with no random part,
    // changes in the strands come from the curve.
    block->SetValue(M::Parameter_GlobTwist, 0, 0.5f);
    block->SetValue(M::Parameter_TwistRand, 0, 0.0f);
    const Strands flat = scene.Result();
    // Drops the steps of the setup above, so the single step counted later is the mouse edit.
    theHold.ClearStack();
    scene.session.core->SetCurEditObject(scene.modifier);
    {
        rollout_testing::PanelRollout curves(block, 1, M::IDD_PROPAGATION_CURVES);
        ASSERT_NE(curves.dialog, nullptr);
        // The diagrams draw into controls of this dialog, so they are attached once it exists and
        // detached before the scope closes it.
        scene.modifier->AttachDiagramWindows();
        HWND length = GetDlgItem(curves.dialog, 1418);
        HWND twist = GetDlgItem(curves.dialog, 1419);
        HWND fanning = GetDlgItem(curves.dialog, 1502);
        ASSERT_TRUE(length && twist && fanning);
        EXPECT_NE(dynamic_cast<Kavrilon::KavrCGGDiagramWindowProcHelper*>(scene.modifier->GetCurveDiagram(0)->GetHelper()), nullptr);
        for (int i : {1, 2})
            EXPECT_NE(dynamic_cast<Kavrilon::DynamicsDiagramWindowProcHelper*>(scene.modifier->GetCurveDiagram(i)->GetHelper()),
                      nullptr)
                << "diagram " << i;
        // Flat at 1: every sample of the curve on the row of the value 1.
        for (HWND control : {length, twist, fanning}) {
            SendMessageW(control, WM_PAINT, 0, 0);
            RECT size;
            GetClientRect(control, &size);
            const LONG one = Kavrilon::KavrCGGDiagramWindowProcHelper::ToPixel(0.0f, 1.0f, size.right, size.bottom, {}).y;
            // Without this count the check on the points would also pass when no curve was drawn
            // at all.
            int curvesSeen = 0;
            for (const Win32::DrawCall& call : Win32::GetDrawing(control))
                if (call.kind == Win32::DrawCall::Polyline) {
                    ++curvesSeen;
                    for (const POINT& p : call.points)
                        EXPECT_EQ(p.y, one);
                }
            EXPECT_EQ(curvesSeen, 1);
        }

        RECT size;
        GetClientRect(twist, &size);
        // The press lands on the curve midway between the knots at 0 and 1, where there is no knot
        // yet, so it adds one; the drag then pulls its value from 1 down to 0.2.
        const POINT from = Kavrilon::KavrCGGDiagramWindowProcHelper::ToPixel(0.5f, 1.0f, size.right, size.bottom, {});
        const POINT to = Kavrilon::KavrCGGDiagramWindowProcHelper::ToPixel(0.5f, 0.2f, size.right, size.bottom, {});
        SendMessageW(twist, WM_LBUTTONDOWN, 0, MAKELPARAM(from.x, from.y));
        SendMessageW(twist, WM_MOUSEMOVE, 0, MAKELPARAM(to.x, to.y));
        SendMessageW(twist, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
        // Press, move and release together make one step, so a single Undo takes back both the new
        // knot and its drag.
        ASSERT_EQ(theHold.NumUndoSteps(), 1);
        EXPECT_EQ(theHold.UndoName(), "Kavrilon curve edit");
        EXPECT_EQ(block->Count(M::Parameter_TwistDiagData), 10) << "one knot more, the phantoms stored too";
        EXPECT_TRUE(scene.modifier->IsOperatorPrepared()) << "the operator reads the curve itself";
        const Strands edited = scene.Result();
        ASSERT_EQ(edited.strandCount, flat.strandCount);
        EXPECT_NE(edited.points, flat.points);

        ASSERT_TRUE(theHold.Undo());
        EXPECT_EQ(Curve(scene.modifier, M::Parameter_TwistDiagData), (std::vector<float>{0.0f, 1.0f, 1.0f, 1.0f}));
        // Two visible knots and two phantoms at two floats each make 8; the added knot made it 10.
        EXPECT_EQ(block->Count(M::Parameter_TwistDiagData), 8);
        ExpectSameStrands(scene.Result(), flat);
        // Redo has to bring back the table as well as the strands, so the recorded step must work
        // in both directions.
        ASSERT_TRUE(theHold.Redo());
        EXPECT_EQ(block->Count(M::Parameter_TwistDiagData), 10);
        ExpectSameStrands(scene.Result(), edited);
        scene.modifier->DetachDiagramWindows();
    }
    scene.session.core->SetCurEditObject(nullptr);
}

}  // namespace propagation_test

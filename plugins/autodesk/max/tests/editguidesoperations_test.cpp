// The Edit Guides operations as scripts and the panel run them: on a sphere's guides from surface,
// through the loaded plug-in, the modifier open in the modify panel. Each action is one undo step
// whose undo and redo give back the same guides and delta bytes, and no hold stays open.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "brushes/guidesdelta.h"
#include "brushes/testing/guidesfixtures.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/fp/interface.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/shapes/spline3d.h"
#include "platform/max/undo/hold.h"
#include "platform/max/values/bitarray.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/modifiers/undoscope.h"
#include "plugins/autodesk/max/scenefile/chunkstreamsmax.h"
#include "plugins/autodesk/max/tests/editguidestesting.h"
#include "plugins/autodesk/max/tests/generationtesting.h"

namespace {

using namespace generation_testing;
using Kv::EditGuidesModifier;
using Tavrin::Kavrilon::IHair;
using Tavrin::Plugins::Kavrilon::GuidesDelta;
using OpsSpace = IHair::CoordinateSpace;
using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;
using editguides_testing::BendEveryStrand;
using editguides_testing::SmallestJoint;
using editguides_testing::StrandOf;

// A sphere with guides from surface, Edit Guides above them, the modifier open in the panel.
struct OpsScene {
    // The order matters: the surface modifier goes on the sphere first, Edit Guides above it, and
    // the node is evaluated before the panel opens, because Data() is dereferenced without a null
    // check a few lines on and needs the modifier context to have its local data by then.
    explicit OpsScene(GenerationSession& session, int guideCount = 40) : core(*session.core)
    {
        Gfm* surface = nullptr;
        node = session.SphereWithModifier(surface);
        // Sets the guide count at time 0 before Edit Guides is added, so the counts it records as
        // its input are those of the final guides.
        surface->pblock->SetValue(Gfm::Parameter_Count, 0, guideCount);
        modifier = static_cast<EditGuidesModifier*>(
            static_cast<Modifier*>(core.CreateInstance(OSM_CLASS_ID, Kv::EditGuidesModifierClassId)));
        GetOrCreateDerivedObject(node)->AddModifier(modifier);
        node->EvalWorldState(0);
        core.SetCurEditObject(modifier);
        // The input counts are recorded once, before the first edit, outside any undo step.
        Data()->EnsureInputRecorded(0);
        // Clears whatever the setup put on the undo stack, so that tests may compare
        // NumUndoSteps() with plain numbers such as 0 or 2 instead of differences.
        theHold.ClearStack();
    }
    // Closes the panel only while it still shows this modifier; a test that has closed it or
    // opened another one is left as it is. The session is declared before the scene in each test,
    // so core is still alive here.
    ~OpsScene()
    {
        if (core.GetCurEditObject() == static_cast<Animatable*>(modifier))
            core.SetCurEditObject(nullptr);
    }
    // Finds the modifier in the node's derived object by address and returns the local data of the
    // context at the same index. The result is null when the modifier is not in that stack or its
    // local data is of another type. The caller does not own the pointer.
    EditGuidesModifier::Data* Data() const
    {
        auto* derived = static_cast<IDerivedObject*>(node->GetObjectRef());
        for (int i = 0; i < derived->NumModifiers(); ++i)
            if (derived->GetModifier(i) == modifier)
                return dynamic_cast<EditGuidesModifier::Data*>(derived->GetModContext(i)->localData);
        return nullptr;
    }
    // Evaluates the whole stack at time 0 and asks the object on top for its guides, so this is
    // the output of the topmost modifier and not necessarily of this one. Tests call it again
    // after an edit rather than keep the earlier pointer, since the edit leads to a new
    // evaluation.
    Kv::Hair* Output() const
    {
        const ObjectState state = node->EvalWorldState(0);
        return state.obj ? static_cast<Kv::Hair*>(state.obj->GetInterface(static_cast<ULONG>(Kv::MaxHairInterfaceId))) : nullptr;
    }
    // Script indices start at 1 and modifiers[1] is the topmost one, so this reaches the scene's
    // modifier only while nothing is stacked above it. The answer is the printed form of the
    // value, for example L"-1" or L"#{1, 3..5}".
    std::wstring Run(const std::wstring& call) const { return MaxScript::Evaluate(L"$Ball.modifiers[1]." + call)->Print(); }
    // Calls a published function by its id with ready-made parameters, which skips the conversion
    // and type checks a script call goes through. That way null pointers and values of the wrong
    // type reach the modifier itself.
    FPStatus Invoke(FunctionID id, FPParams& params, FPValue& result) const
    {
        auto* mixin = reinterpret_cast<FPMixinInterface*>(modifier->GetInterface(Kv::EditGuidesModifierInterfaceId));
        return mixin->Invoke(id, 0, result, &params);
    }

    Interface& core;
    INode* node = nullptr;
    EditGuidesModifier* modifier = nullptr;
};

// Saves the delta into a chunk of a fixed id in memory and returns the bytes. As the wrapping is
// the same each time, two results differ only where the saved record differs, which also covers
// data that does not show in the guides.
std::vector<uint8_t> OpsDeltaBytes(const GuidesDelta& delta)
{
    ChunkWriter writer;
    writer.BeginChunk(1);
    ChunkOutputStreamMax stream(&writer);
    delta.Save(stream);
    writer.EndChunk();
    return writer.Bytes();
}

std::vector<Vector3> OpsPoints(const IHair& hair) { return Tavrin::Plugins::Kavrilon::Testing::GetAllPoints(hair, OpsSpace::Object); }

// Reads one kind of strand id set, hidden, frozen or selected, through the pair of member
// functions given. The ids are sorted so that two captures compare equal whatever order the guides
// list them in.
std::vector<int32_t> OpsIds(const IHair& hair, int32_t (IHair::*count)() const,
                            bool (IHair::*read)(int32_t, int32_t, int32_t*) const)
{
    std::vector<int32_t> ids(static_cast<size_t>((hair.*count)()));
    // An empty set skips the read, as data() of an empty vector need not point at anything.
    if (!ids.empty())
        (hair.*read)(0, static_cast<int32_t>(ids.size()), ids.data());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// One snapshot of what an edit can change: the evaluated guides together with the bytes of the
// record behind them.
struct OpsState {
    std::vector<Vector3> points;
    std::vector<int32_t> hidden, frozen, selected;
    int32_t strandChannels = 0;
    std::vector<uint8_t> delta;
    // Compares points exactly, to the last bit. It serves the checks that a refused call changed
    // nothing; states that went through undo or a replay are compared with ExpectSameState, which
    // allows for rounding.
    bool operator==(const OpsState&) const = default;
};

// Evaluates the node first and reads the delta last, so both belong to the same state. The output
// is dereferenced unchecked, so the stack must end in guides; with a shape on top this cannot be
// used.
OpsState Capture(const OpsScene& scene)
{
    const Kv::Hair* out = scene.Output();
    OpsState state;
    state.points = OpsPoints(*out);
    state.hidden = OpsIds(*out, &IHair::GetHiddenStrandIdCount, &IHair::GetHiddenStrandIds);
    state.frozen = OpsIds(*out, &IHair::GetFrozenStrandIdCount, &IHair::GetFrozenStrandIds);
    state.selected = OpsIds(*out, &IHair::GetSelectedStrandIdCount, &IHair::GetSelectedStrandIds);
    state.strandChannels = out->GetStrandChannelCount(IHair::StrandDataType::PerStrand);
    state.delta = OpsDeltaBytes(scene.Data()->GetDelta());
    return state;
}

void ExpectSameState(const OpsState& actual, const OpsState& expected, const char* what)
{
    SCOPED_TRACE(what);
    // A wrong size is reported without stopping, and the loop below is bounded by both sizes, so
    // the ids and delta bytes are still compared when the point counts differ.
    EXPECT_EQ(actual.points.size(), expected.points.size());
    // The cached path and a replay may round differently in the last bit.
    for (size_t i = 0; i < actual.points.size() && i < expected.points.size(); ++i)
        if ((actual.points[i] - expected.points[i]).Length() > 1e-5f) {
            ADD_FAILURE() << "point " << i << " is off by " << (actual.points[i] - expected.points[i]).Length();
            // One point is enough to show the failure; without the break a moved set of guides
            // would report every point it has.
            break;
        }
    EXPECT_EQ(actual.hidden, expected.hidden);
    EXPECT_EQ(actual.frozen, expected.frozen);
    EXPECT_EQ(actual.selected, expected.selected);
    EXPECT_EQ(actual.strandChannels, expected.strandChannels);
    // Compared inside EXPECT_TRUE so that a failure prints the short label and not the contents of
    // two byte arrays.
    EXPECT_TRUE(actual.delta == expected.delta) << "delta bytes";
}

// The action is one undo step named label; undo and redo give back the states of before and after,
// and the delta alone (no cache) replays the after state.
void ExpectOneUndoStep(OpsScene& scene, const std::string& label, const std::function<void()>& action)
{
    const OpsState before = Capture(scene);
    // Counted beforehand because earlier edits of the same test may already be on the stack; only
    // the difference of one matters.
    const int steps = theHold.NumUndoSteps();
    action();
    EXPECT_FALSE(theHold.Holding()) << "no hold stays open";
    const OpsState after = Capture(scene);
    // An action that leaves the record as it was fails here, so this helper fits edits that change
    // the delta and not calls expected to do nothing.
    EXPECT_NE(after.delta, before.delta) << "the action is recorded";
    // Stops the helper when no step was added, as the Undo() below would then take back an earlier
    // edit and the comparisons would mislead. ASSERT returns from this helper only; the calling
    // test goes on.
    ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
    EXPECT_EQ(theHold.UndoName(), label);
    ASSERT_TRUE(theHold.Undo());
    ExpectSameState(Capture(scene), before, "undo");
    ASSERT_TRUE(theHold.Redo());
    ExpectSameState(Capture(scene), after, "redo");
    // Undo and redo may be answered from cached guides. Dropping the cache and notifying the
    // dependents makes the next Capture rebuild the guides from the input and the delta, which is
    // what shows that the record is complete.
    scene.Data()->InvalidateCache(PART_ALL, false);
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    ExpectSameState(Capture(scene), after, "replayed from the delta");
}

}  // namespace

// With the modifier in the stack but not open in the panel, the direct calls must return their
// failure values and the script calls must leave guides, record and undo stack untouched.
TEST(EditGuidesOperations, OutsideThePanelEachOperationAnswersItsFailureValueAndRecordsNothing)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Data(), nullptr);
    scene.core.SetCurEditObject(nullptr);
    const OpsState before = Capture(scene);
    EditGuidesModifier& m = *scene.modifier;
    // A valid two-point shape, so that the refusal comes from the closed panel and not from the
    // arguments.
    const Vector3 points[2] = {Vector3(0.0f), Vector3(0.0f, 0.0f, 1.0f)};
    EXPECT_EQ(m.CreateRootAtSurfacePosition(0, Vector3(1.0f, 0.0f, 0.0f), points, 2), -1);
    EXPECT_EQ(m.CreateChannel(true, L"extra"), -1);
    // The strand's own points are passed back, so the count is right and cannot be the cause of
    // the refusal.
    EXPECT_FALSE(m.SetStrandShape(0, StrandOf(*scene.Output(), 0)));
    EXPECT_FALSE(m.SetChannelValueToSelection(true, 0, 1.0f));
    EXPECT_FALSE(m.DeleteChannel(true, 0));
    EXPECT_FALSE(m.PushAwayFromMesh(false));
    EXPECT_FALSE(m.AdoptFromStack());
    std::vector<Vector3> shape;
    EXPECT_FALSE(m.GetStrandShape(0, shape));
    Vector3 position(0.0f);
    EXPECT_FALSE(m.GetControlPointPosition(0, position));
    // The answers of these calls are not looked at; each must leave no hold open, and the Capture
    // after the loop shows that none of them changed anything.
    for (const wchar_t* call : {L"CreateRootAtCoordinate 0 [1,0,0]", L"SelectRoots #{1..3}", L"HideSelected false",
                                L"HideRoots #{2} false", L"UnhideAll()", L"FreezeRoots #{2} false", L"UnfreezeAll()",
                                L"SetChannelValueToSelection true 0 1.0", L"SetStrandShape 0 #([0,0,0])",
                                L"PushAwayFromMesh true", L"AdoptFromStack()", L"DragBrush [0,0] [10,10] 3"}) {
        SCOPED_TRACE(call);
        scene.Run(call);
        EXPECT_FALSE(theHold.Holding());
    }
    EXPECT_EQ(scene.Run(L"CreateChannel true \"extra\""), L"-1");
    // A printed point begins with a bracket, so finding none means that no point came back,
    // whatever the empty answer looks like.
    EXPECT_EQ(scene.Run(L"GetStrandShape 0").find(L'['), std::wstring::npos) << "no points";
    // One exact comparison covers everything above, the direct calls as well as the script calls.
    EXPECT_TRUE(Capture(scene) == before);
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
}

TEST(EditGuidesOperations, HostileScriptArgumentsAreRefusedWithoutACrashOrAnOpenHold)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Data(), nullptr);
    // At level 0 an edit such as DeleteSelectedRoots does nothing at all. Level 1 rules that out
    // as the cause when a call here leaves the guides alone.
    scene.modifier->selectionLevel = 1;
    // Valid strand indices run from 0 to strands - 1, so this count used as an index is the first
    // one past the end.
    const int strands = scene.Output()->GetStrandCount();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A point list of two entries whose second is null. The table holds pointers, so the point
    // behind the first entry has to live as long as the cases do.
    Tab<Point3*> withHole;
    Point3 one(0, 0, 0);
    Point3* entries[2] = {&one, nullptr};
    withHole.Append(2, entries);
    Tab<Point3*> empty;
    BitArray noBits(0);
    // The parameters are made by a function so that each case gets fresh ones when its turn comes.
    // The lambdas that capture by reference use locals of this test, which outlive the loop.
    struct Case {
        const char* name;
        FunctionID id;
        std::function<FPParams()> params;
    };
    // The cases cover null pointers, a value of the wrong type, indices on both sides of the valid
    // range, NaN, an empty bit array and a list with a hole. 1 << 30 is 1073741824, far beyond the
    // faces or points of this sphere and still within an int.
    const std::vector<Case> cases = {
        {"SelectRoots without a bit array", 23, [] { return FPParams{FPValue(TYPE_BITARRAY, static_cast<void*>(nullptr))}; }},
        {"SelectRoots with an int", 23, [] { return FPParams{FPValue(TYPE_INT, 7)}; }},
        {"HideRoots without a bit array", 27,
         [] { return FPParams{FPValue(TYPE_BITARRAY, static_cast<void*>(nullptr)), FPValue(TYPE_BOOL, 0)}; }},
        {"FreezeRoots with an empty array", 31, [&] { return FPParams{FPValue(noBits), FPValue(TYPE_BOOL, 0)}; }},
        {"CreateRootAtCoordinate below the faces", 65, [] { return FPParams{FPValue(TYPE_INT, -1), FPValue(Point3(1, 0, 0))}; }},
        {"CreateRootAtCoordinate past the faces", 65,
         [] { return FPParams{FPValue(TYPE_INT, 1 << 30), FPValue(Point3(1, 0, 0))}; }},
        {"CreateRootAtCoordinate at NaN", 65, [&] { return FPParams{FPValue(TYPE_INT, 0), FPValue(Point3(nan, 0.0f, 0.0f))}; }},
        {"CreateRootAtCoordinate without a point", 65,
         [] { return FPParams{FPValue(TYPE_INT, 0), FPValue(TYPE_POINT3, static_cast<void*>(nullptr))}; }},
        {"SetStrandShape below the strands", 55, [&] { return FPParams{FPValue(TYPE_INT, -1), FPValue(TYPE_POINT3_TAB, &empty)}; }},
        {"SetStrandShape past the strands", 55,
         [&] { return FPParams{FPValue(TYPE_INT, strands), FPValue(TYPE_POINT3_TAB, &empty)}; }},
        {"SetStrandShape with an empty entry", 55, [&] { return FPParams{FPValue(TYPE_INT, 0), FPValue(TYPE_POINT3_TAB, &withHole)}; }},
        {"SetStrandShape without a list", 55,
         [] { return FPParams{FPValue(TYPE_INT, 0), FPValue(TYPE_POINT3_TAB, static_cast<void*>(nullptr))}; }},
        {"GetStrandShape past the strands", 54, [&] { return FPParams{FPValue(TYPE_INT, strands)}; }},
        {"GetControlPointPosition below", 61, [] { return FPParams{FPValue(TYPE_INT, -5)}; }},
        {"GetControlPointPosition past", 61, [] { return FPParams{FPValue(TYPE_INT, 1 << 30)}; }},
        {"SetChannelValueToSelection past the channels", 53,
         [] { return FPParams{FPValue(TYPE_BOOL, 1), FPValue(TYPE_INT, 99), FPValue(TYPE_FLOAT, 1.0f)}; }},
        {"SetChannelValueToSelection below the channels", 53,
         [] { return FPParams{FPValue(TYPE_BOOL, 0), FPValue(TYPE_INT, -1), FPValue(TYPE_FLOAT, 1.0f)}; }},
        {"CreateChannel with a long name", 49,
         [] { return FPParams{FPValue(TYPE_BOOL, 1), FPValue(TYPE_STRING, std::string("a name of twenty chars"))}; }},
        {"CreateChannel without a name", 49,
         [] { return FPParams{FPValue(TYPE_BOOL, 1), FPValue(TYPE_STRING, static_cast<void*>(nullptr))}; }},
        {"MoveSelectedControlPoints without a vector", 62, [] { return FPParams{FPValue(TYPE_POINT3, static_cast<void*>(nullptr))}; }},
        {"RotateSelectedRootsToDirection without a vector", 66,
         [] { return FPParams{FPValue(TYPE_POINT3, static_cast<void*>(nullptr))}; }},
        {"DragBrush without points", 64,
         [] {
             return FPParams{FPValue(TYPE_POINT2, static_cast<void*>(nullptr)), FPValue(Point2(1.0f, 1.0f)), FPValue(TYPE_INT, 3)};
         }},
        {"DragBrush with negative steps", 64, [] { return FPParams{FPValue(Point2(1.0f, 1.0f)), FPValue(Point2(9.0f, 9.0f)), FPValue(TYPE_INT, -3)}; }},
        {"ImportMultipleCurves without nodes", 68,
         [] {
             return FPParams{FPValue(TYPE_INODE_TAB, static_cast<void*>(nullptr)), FPValue(TYPE_INT, 5), FPValue(TYPE_FLOAT, 1.0f)};
         }},
    };
    // Taken once and compared after every case, so a small change made by one call cannot become
    // the starting point of the next.
    const OpsState before = Capture(scene);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FPParams params = c.params();
        FPValue result;
        // The returned status is left aside: a call may report its refusal in its own way, as long
        // as it opens no hold and changes nothing.
        scene.Invoke(c.id, params, result);
        EXPECT_FALSE(theHold.Holding());
        EXPECT_TRUE(Capture(scene) == before);
    }
    // The constructor emptied the stack, so even a step that changes nothing would be counted
    // here.
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
}

// Covers both ways a root planted without an explicit shape gets its points: from the nearest
// existing strand, and from a default shape once there is no strand left to copy.
TEST(EditGuidesOperations, ARootPlantedAtACoordinateCopiesTheNearestShapeOrIsStraightWithoutStrands)
{
    GenerationSession session;
    OpsScene scene(session);
    Kv::Hair* out = scene.Output();
    ASSERT_NE(out, nullptr);
    const auto mesh = out->GetDistributionMesh();
    ASSERT_TRUE(Tavrin::Plugins::IsBeingEdited(mesh));
    const int strands = out->GetStrandCount();
    ASSERT_GT(strands, 2);
    // On strand 1's own root: the nearest root is strand 1, whose shape relative to its root the new one takes.
    Tavrin::Kavrilon::MeshSurfacePosition at;
    // Reads one surface position, that of strand 1. The face index and barycentric coordinate are
    // then handed back unchanged, so the new root lands exactly on that strand's root.
    ASSERT_TRUE(out->GetSurfaceDependencies(1, 1, &at));
    // Copied out before the edit, since the guides are fetched anew afterwards.
    const std::vector<Vector3> model = StrandOf(*out, 1);
    ExpectOneUndoStep(scene, "Kv Add Root(s)", [&] { scene.modifier->CreateRootAtCoordinate(at.faceIndex, at.barycentricCoordinate); });
    out = scene.Output();
    ASSERT_EQ(out->GetStrandCount(), strands + 1);
    // A planted root is appended, so its index is the strand count from before the edit.
    const std::vector<Vector3> planted = StrandOf(*out, strands);
    ASSERT_EQ(planted.size(), model.size());
    // Root position and relative shape are both the same as strand 1's, so the points must
    // coincide in object space without any offset being taken off first.
    for (size_t k = 0; k < model.size(); ++k)
        EXPECT_LT((planted[k] - model[k]).Length(), 1e-3f) << k;

    // With every strand deleted, a straight ten-point strand 50 long along the root normal.
    scene.core.SetSubObjectLevel(1);
    // One flag per strand, sized from the current count, which already includes the root planted
    // above.
    std::vector<bool> all(static_cast<size_t>(out->GetStrandCount()), true);
    scene.modifier->SelectRoots(all);
    ExpectOneUndoStep(scene, "Kv Delete Root(s)", [&] { scene.modifier->DeleteSelectedRoots(); });
    ASSERT_EQ(scene.Output()->GetStrandCount(), 0);
    // There is no strand to copy any more, so the default shape is used; the position is still the
    // one read before the deletion.
    scene.modifier->CreateRootAtCoordinate(at.faceIndex, at.barycentricCoordinate);
    out = scene.Output();
    ASSERT_EQ(out->GetStrandCount(), 1);
    const std::vector<Vector3> straight = StrandOf(*out, 0);
    ASSERT_EQ(straight.size(), 10u);
    EXPECT_NEAR((straight.back() - straight.front()).Length(), 50.0f, 1e-3f);
    const Vector3 normal = mesh->GetFaceNormal(at.faceIndex);
    // The strand is 50 long, so dividing by 50 gives a vector of length one.
    const Vector3 along = (straight.back() - straight.front()) * (1.0f / 50.0f);
    // The dot product of two unit vectors is the cosine of their angle; above 0.9 means less than
    // about 26 degrees apart, which leaves room for a strand that does not follow the flat face
    // normal exactly.
    EXPECT_GT(along.x() * normal.x() + along.y() * normal.y() + along.z() * normal.z(), 0.9f) << "along the surface normal";
    EXPECT_FALSE(theHold.Holding());
}

TEST(EditGuidesOperations, OfTwoRootsAtTheSameDistanceTheLowerIndexIsCopied)
{
    GenerationSession session;
    OpsScene scene(session);
    Kv::Hair* out = scene.Output();
    ASSERT_NE(out, nullptr);
    // Plant two roots on one spot, each a copy of a different strand's shape: the second copy takes
    // the first planted one as nearest (same distance as strand 1, which has the lower index).
    Tavrin::Kavrilon::MeshSurfacePosition at;
    ASSERT_TRUE(out->GetSurfaceDependencies(1, 1, &at));
    const int strands = out->GetStrandCount();
    // Three points on purpose: the point count alone then tells which strand was copied, as the
    // sphere's own guides have more than three.
    std::vector<Vector3> bent = {Vector3(0, 0, 0), Vector3(3, 0, 1), Vector3(6, 0, 2)};
    // This root gets index strands and the next one strands + 1. Both it and strand 1 stand on the
    // spot where the next root is planted.
    ASSERT_NE(scene.modifier->CreateRootAtSurfacePosition(at.faceIndex, at.barycentricCoordinate, bent.data(), 3), -1);
    scene.modifier->CreateRootAtCoordinate(at.faceIndex, at.barycentricCoordinate);
    out = scene.Output();
    ASSERT_EQ(out->GetStrandCount(), strands + 2);
    // Strand 1 and the three-point root are equally near, so a copy with three points would mean
    // that the later index had won.
    EXPECT_EQ(StrandOf(*out, strands + 1).size(), StrandOf(*out, 1).size()) << "strand 1 wins the tie";
}

// Looks at the record itself and not at the evaluated guides: planting without points also selects
// the new root, while planting with a shape leaves the selection unrecorded for it.
TEST(EditGuidesOperations, APointlessRootJoinsTheRecordedSelectionAndOneWithPointsLeavesItAlone)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    Tavrin::Kavrilon::MeshSurfacePosition at;
    Tavrin::Kavrilon::MeshSurfacePosition other;
    ASSERT_TRUE(scene.Output()->GetSurfaceDependencies(0, 1, &at));
    ASSERT_TRUE(scene.Output()->GetSurfaceDependencies(3, 1, &other));
    const Vector3 shape[2] = {Vector3(0.0f), Vector3(0.0f, 0.0f, 2.0f)};
    // The points are given, so this call must not touch the selection; the returned id is what the
    // record is searched for.
    const int32_t withPoints = scene.modifier->CreateRootAtSurfacePosition(at.faceIndex, at.barycentricCoordinate, shape, 2);
    ASSERT_NE(withPoints, -1);
    EXPECT_FALSE(scene.Data()->GetDelta().GetSelectedStrandIds().GetIds().count(withPoints));
    const int32_t pointless = scene.modifier->CreateRootAtSurfacePosition(other.faceIndex, other.barycentricCoordinate, nullptr, 0);
    ASSERT_NE(pointless, -1);
    EXPECT_NE(pointless, withPoints);
    // isSet tells that the delta now carries a selection of its own, which is a separate matter
    // from the id being in it.
    EXPECT_TRUE(scene.Data()->GetDelta().GetSelectedStrandIds().isSet);
    EXPECT_TRUE(scene.Data()->GetDelta().GetSelectedStrandIds().GetIds().count(pointless));
    // One step for each planting: the change of selection belongs to the step of the pointless
    // root and adds none of its own.
    EXPECT_EQ(theHold.NumUndoSteps(), 2);
}

TEST(EditGuidesOperations, SetStrandShapeChecksTheCountAndRecordsObjectSpacePoints)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    std::vector<Vector3> points = StrandOf(*scene.Output(), 2);
    ASSERT_GT(points.size(), 2u);
    // One point short: the listener hears both counts, nothing changes.
    MaxScript::ClearListener();
    // Captured after the listener is cleared; clearing it first keeps text from earlier calls from
    // satisfying the search below.
    const OpsState before = Capture(scene);
    std::vector<Vector3> shorter(points.begin(), points.end() - 1);
    EXPECT_FALSE(scene.modifier->SetStrandShape(2, shorter));
    // The expected count comes first and the given one second, so a guide of ten points refused
    // with nine reads "10, got: 9".
    EXPECT_NE(MaxScript::GetListenerText().find(L"Kavrilon: Expected same number of points as the guide: " +
                                                 std::to_wstring(points.size()) + L", got: " + std::to_wstring(shorter.size())),
              std::wstring::npos)
        << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    EXPECT_TRUE(Capture(scene) == before);
    // Its own points: all-zero offsets.
    ASSERT_TRUE(scene.modifier->SetStrandShape(2, points));
    const auto& changes = scene.Data()->GetDelta().GetShapeChanges();
    // Setting a strand to its own points still records a change for that strand, with one offset
    // per point and each of them near zero.
    ASSERT_EQ(changes.size(), 1u);
    for (const Vector3& offset : changes[0].offsets)
        EXPECT_LT(offset.Length(), 1e-4f);
    // Bent: the output has the given points, as one undo step; the script form gives the same.
    for (size_t k = 1; k < points.size(); ++k)
        points[k] += Vector3(0.5f * static_cast<float>(k), 0.0f, 0.0f);
    // The loop above starts at 1 so that the root stays where it is, and moves point k by 0.5 * k
    // along x, for example point 4 by 2. A bend that grows towards the tip would show points
    // stored in the wrong order or against the wrong base.
    ExpectOneUndoStep(scene, "Kavrilon Strand Shape Change", [&] { scene.modifier->SetStrandShape(2, points); });
    const std::vector<Vector3> shaped = StrandOf(*scene.Output(), 2);
    for (size_t k = 0; k < points.size(); ++k)
        EXPECT_LT((shaped[k] - points[k]).Length(), 1e-3f) << k;
    // The script gets one bracketed point per control point, so counting the opening brackets
    // checks the length of the list without depending on how the numbers are printed.
    const std::wstring listed = scene.Run(L"GetStrandShape 2");
    EXPECT_EQ(std::count(listed.begin(), listed.end(), L'['), static_cast<long>(points.size())) << Tavrin::Utf16ToUtf8(listed);
}

// Bit arrays in scripts count from 1 while strand indices count from 0: #{1, 3..5} is four
// strands, with indices 0, 2, 3 and 4.
TEST(EditGuidesOperations, SelectingHidingAndFreezingAreOneStepEachAndHideSelectedTrueUnhidesFirst)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    ExpectOneUndoStep(scene, "Kv Hide Root(s)", [&] { scene.Run(L"SelectRoots #{1, 3..5}"); });
    // The same bits come back, which shows that writing and reading the selection shift the
    // numbers by one in the same way.
    EXPECT_EQ(scene.Run(L"GetSelected()"), L"#{1, 3..5}");
    ExpectOneUndoStep(scene, "Kv Hide Root(s)", [&] { scene.Run(L"HideRoots #{8..9} false"); });
    EXPECT_EQ(Capture(scene).hidden.size(), 2u);
    // Unhides 8 and 9, then hides the selection, in one step.
    ExpectOneUndoStep(scene, "Kv Hide Root(s)", [&] { scene.Run(L"HideSelected true"); });
    OpsState state = Capture(scene);
    // Four are hidden, the strands that were selected. Had 8 and 9 stayed hidden as well, there
    // would be six.
    EXPECT_EQ(state.hidden.size(), 4u);
    EXPECT_TRUE(state.selected.empty()) << "hiding deselects";
    ExpectOneUndoStep(scene, "Kv Hide Root(s)", [&] { scene.Run(L"UnhideAll()"); });
    EXPECT_TRUE(Capture(scene).hidden.empty());
    ExpectOneUndoStep(scene, "Kv Freeze Root(s)", [&] { scene.Run(L"FreezeRoots #{2, 7} true"); });
    EXPECT_EQ(Capture(scene).frozen.size(), 2u);
    // Everything but 2 and 7 is selectable. Only the start of the text is compared, position 0
    // being a prefix match, because the end of the last range depends on how many guides the
    // sphere has.
    EXPECT_EQ(scene.Run(L"GetStrandSelectability()").find(L"#{1, 3..6, 8.."), 0u) << Tavrin::Utf16ToUtf8(scene.Run(L"GetStrandSelectability()"));
    ExpectOneUndoStep(scene, "Kv Freeze Root(s)", [&] { scene.Run(L"UnfreezeAll()"); });
    EXPECT_TRUE(Capture(scene).frozen.empty());
}

TEST(EditGuidesOperations, DeletingRootsWorksAtTheRootAndStrandLevelsOnly)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    const int strands = scene.Output()->GetStrandCount();
    // Bits 2 to 4 select three strands, hence the difference of three at the end.
    scene.Run(L"SelectRoots #{2..4}");
    for (const int level : {0, 3}) {
        scene.modifier->selectionLevel = level;
        // Read inside the loop because the selection above has already put a step on the stack;
        // the refused deletion must not add another.
        const int steps = theHold.NumUndoSteps();
        scene.modifier->DeleteSelectedRoots();
        EXPECT_EQ(scene.Output()->GetStrandCount(), strands) << level;
        EXPECT_EQ(theHold.NumUndoSteps(), steps) << level;
    }
    // The selection was kept through both refused calls, so changing the level is all it takes for
    // the same call to delete.
    scene.modifier->selectionLevel = 1;
    ExpectOneUndoStep(scene, "Kv Delete Root(s)", [&] { scene.modifier->DeleteSelectedRoots(); });
    EXPECT_EQ(scene.Output()->GetStrandCount(), strands - 3);
}

// Follows one per-strand channel through its life: created, given a value on two strands, then
// deleted through the current channel fields.
TEST(EditGuidesOperations, ChannelsAreCreatedSetToTheSelectionAndDeletedAsRecordedEdits)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    // The guides already have channels, at least the selection channel at index 0, so counts are
    // compared with this number and not with fixed ones.
    const int existing = scene.Output()->GetStrandChannelCount(IHair::StrandDataType::PerStrand);
    int32_t index = -1;
    ExpectOneUndoStep(scene, "Kv Create Channel", [&] { index = scene.modifier->CreateChannel(true, L"Density"); });
    // A new channel is appended, so its index equals the number of channels there were before.
    EXPECT_EQ(index, existing);
    EXPECT_EQ(scene.Output()->GetStrandChannelCount(IHair::StrandDataType::PerStrand), existing + 1);
    // Bits 2 and 5 are the strands with indices 1 and 4, the two the loop below expects to hold
    // 0.75.
    scene.Run(L"SelectRoots #{2, 5}");
    ExpectOneUndoStep(scene, "Kv Change Channel Value",
                      [&] { scene.Run(L"SetChannelValueToSelection true " + std::to_wstring(index) + L" 0.75"); });
    for (int s = 0; s < 6; ++s) {
        // Starts at a value that is neither 0 nor 0.75, so a read that writes nothing fails the
        // comparison instead of passing as an untouched strand.
        float v = -1.0f;
        scene.Output()->GetStrandChannelData(IHair::StrandDataType::PerStrand, index, s, 1, &v);
        EXPECT_EQ(v, s == 1 || s == 4 ? 0.75f : 0.0f) << s;
    }
    // The selection channel is refused whatever the confirmation; another goes after a Yes.
    scene.modifier->currentChannelIndex = 0;
    // DeleteCurrentChannel takes its target from these two fields and not from its argument, so
    // index and kind have to be set before the call.
    scene.modifier->currentChannelIsPerRoot = true;
    scene.Run(L"DeleteCurrentChannel false");
    EXPECT_EQ(scene.Output()->GetStrandChannelCount(IHair::StrandDataType::PerStrand), existing + 1);
    scene.modifier->currentChannelIndex = index;
    scene.Run(L"DeleteCurrentChannel true");
    EXPECT_EQ(scene.Output()->GetStrandChannelCount(IHair::StrandDataType::PerStrand), existing);
    EXPECT_FALSE(theHold.Holding());
}

TEST(EditGuidesOperations, SetBrushTypeRefusesOutOfRangeTypesAndKeepsTheBrush)
{
    GenerationSession session;
    OpsScene scene(session);
    // The starting value lies inside the range, so a refused call and one that clamps can be told
    // apart: clamping 12 or -1 would leave an end of the range here, not 2.
    scene.Run(L"SetBrushType 2");
    for (const wchar_t* bad : {L"SetBrushType 12", L"SetBrushType -1"}) {
        scene.Run(bad);
        EXPECT_EQ(scene.Run(L"GetBrushType()"), L"2") << Tavrin::Utf16ToUtf8(bad);
    }
}

// ---- live edits: cut, straighten and braid the selected strands ----

namespace {

float Distance(const Vector3& a, const Vector3& b) { return (a - b).Length(); }

}  // namespace

// On a straight strand the result of a cut can be worked out by hand. At position 0.5 the ten
// points are spread anew over the first four tenths of the strand.
TEST(EditGuidesLiveEdits, ACutAtHalfKeepsTheCountAlongFourTenthsOfTheStrandAndResetsThePosition)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    const std::vector<Vector3> strand = StrandOf(*scene.Output(), 2);
    // The numbers below hold for ten points only, so another count stops the test here.
    ASSERT_EQ(strand.size(), 10u);
    // The length of one segment scales the tolerance, which makes the check independent of the
    // size of the guides.
    const float segment = Distance(strand[1], strand[0]);
    // Script bit 3 is the strand with index 2, the one read above.
    scene.Run(L"SelectRoots #{3}");
    auto& controlPoints = scene.Data()->ControlPoints();
    // Position 0.2 gives W = 1: nothing is cut.
    controlPoints.SetPosition(0.2f);
    scene.Run(L"CutStrands()");
    // Compared exactly: a cut that removes nothing must return the very same points and not a
    // resampled copy that is merely close.
    EXPECT_EQ(StrandOf(*scene.Output(), 2), strand);
    controlPoints.SetPosition(0.5f);
    ExpectOneUndoStep(scene, "Hair cut", [&] { scene.Run(L"CutStrands()"); });
    const std::vector<Vector3> cut = StrandOf(*scene.Output(), 2);
    ASSERT_EQ(cut.size(), 10u);
    // 3.6 segments from the root along the straight strand.
    EXPECT_LT(Distance(cut.back(), strand[3] + (strand[4] - strand[3]) * 0.6f), 1e-2f * segment);
    EXPECT_LT(Distance(cut.front(), strand.front()), 1e-5f) << "the root stays";
    // The cut strand has its full set of points again, and the position goes back to the tip, so
    // the next cut does not start from the old one.
    EXPECT_FLOAT_EQ(controlPoints.GetPosition(), 1.0f);
    EXPECT_FALSE(scene.modifier->IsInteractiveEditOpen());
}

namespace {

// The cut's curve built from the points alone: a cubic Bezier per segment, each point's handles
// along the direction of its two neighbours (its one neighbour at the ends) at 0.33 of its segment.
Vector3 BezierThrough(const std::vector<Vector3>& p, float u)
{
    // Needs at least two points, and the two neighbours of an inner point must not coincide, since
    // the handle is divided by the distance between them.
    const int n = static_cast<int>(p.size());
    // For an inner point the sum is p[i + 1] - p[i - 1], and the handle's length is 0.33 of the
    // segment arriving at the point; point 0 has none and uses the one leaving it. The same handle
    // serves both sides of the point, added on the way out and subtracted on the way in.
    auto handle = [&](int i) {
        const Vector3 forward = i + 1 < n ? p[static_cast<size_t>(i + 1)] - p[static_cast<size_t>(i)] : Vector3(0.0f);
        const Vector3 backward = i > 0 ? p[static_cast<size_t>(i)] - p[static_cast<size_t>(i - 1)] : Vector3(0.0f);
        const Vector3 sum = forward + backward;
        return sum * (0.33f * (i > 0 ? backward : forward).Length() / sum.Length());
    };
    const float s = u * static_cast<float>(n - 1);
    // Limiting k to the last segment keeps u = 1 valid: s is then n - 1, and the result is t = 1
    // in segment n - 2 instead of a read past the end. For u = 0.4 and ten points, s is 3.6, so k
    // is 3 and t is 0.6.
    const int k = std::min(static_cast<int>(s), n - 2);
    const float t = s - static_cast<float>(k), r = 1.0f - t;
    const Vector3 a = p[static_cast<size_t>(k)], d = p[static_cast<size_t>(k + 1)];
    const Vector3 b = a + handle(k), c = d - handle(k + 1);
    // The cubic Bernstein form: t = 0 gives a and t = 1 gives d, so the curve passes through every
    // given point.
    return a * (r * r * r) + b * (3.0f * r * r * t) + c * (3.0f * r * t * t) + d * (t * t * t);
}

}  // namespace

// A bent strand cut at half: every sample, the inner ones too, lies on the Bezier through its
// points at u = i * W / (n (n - 1)).
TEST(EditGuidesLiveEdits, ACutSamplesTheBezierThroughTheStrandsPointsAtEveryPoint)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    // On a straight strand the curve and the line through the points nearly coincide; only a bent
    // one shows whether the samples follow the Bezier.
    BendEveryStrand(scene);
    const std::vector<Vector3> bent = StrandOf(*scene.Output(), 2);
    const int n = static_cast<int>(bent.size());
    ASSERT_EQ(n, 10);
    const float segment = (bent[1] - bent[0]).Length();
    scene.Run(L"SelectRoots #{3}");
    scene.Data()->ControlPoints().SetPosition(0.5f);
    scene.Run(L"CutStrands()");
    const std::vector<Vector3> cut = StrandOf(*scene.Output(), 2);
    ASSERT_EQ(cut.size(), bent.size());
    // The W that position 0.5 gives for ten points, the same value as in the straight cut.
    const int w = 4;
    for (int i = 0; i < n; ++i) {
        // In segments the sample lies at i * 4 / 10, so point 5 falls exactly on the old point 2,
        // while point 9 falls between points 3 and 4. That checks samples at the given points and
        // in between.
        const float u = static_cast<float>(i * w) / static_cast<float>(n * (n - 1));
        EXPECT_LT((cut[static_cast<size_t>(i)] - BezierThrough(bent, u)).Length(), 1e-3f * segment) << "point " << i;
    }
}

TEST(EditGuidesLiveEdits, StraighteningOpensTheJointsToTheThresholdAndZeroChangesNothing)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    BendEveryStrand(scene);
    scene.Run(L"SelectRoots #{1..4}");
    const std::vector<Vector3> bent = OpsPoints(*scene.Output());
    // Makes sure there is a bend to remove; on straight strands the checks after the straightening
    // would pass without it having done anything.
    ASSERT_LT(SmallestJoint(StrandOf(*scene.Output(), 0, OpsSpace::Strand)), 0.99f);
    scene.modifier->StraightenStrands(0.0f);
    // All strands are compared exactly, so threshold 0 must not even round the points.
    EXPECT_EQ(OpsPoints(*scene.Output()), bent) << "threshold 0";
    EXPECT_FALSE(theHold.Holding());
    ExpectOneUndoStep(scene, "Straighten", [&] { scene.modifier->StraightenStrands(1.0f); });
    // Script bits 1 to 4 are the strands 0 to 3; strand 4, checked after the loop, is the first
    // one outside the selection.
    for (int s = 0; s < 4; ++s) {
        EXPECT_GT(SmallestJoint(StrandOf(*scene.Output(), s, OpsSpace::Strand)), 0.999f) << s;
    }
    EXPECT_LT(SmallestJoint(StrandOf(*scene.Output(), 4, OpsSpace::Strand)), 0.99f) << "not selected";
}

TEST(EditGuidesLiveEdits, NothingSelectedChangesNoStrandAndBraidingIsOneStep)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    BendEveryStrand(scene);
    // Taken while nothing is selected, with bent strands, so that each of the three operations
    // would have something to change if it fell back to all of them.
    const std::vector<Vector3> before = OpsPoints(*scene.Output());
    for (const wchar_t* call : {L"CutStrands()", L"BraidStrands()"}) {
        scene.Run(call);
        EXPECT_EQ(OpsPoints(*scene.Output()), before) << Tavrin::Utf16ToUtf8(call);
        EXPECT_FALSE(theHold.Holding());
    }
    scene.modifier->StraightenStrands(1.0f);
    EXPECT_EQ(OpsPoints(*scene.Output()), before);
    scene.Run(L"SelectRoots #{1..4}");
    std::vector<std::vector<Vector3>> strands;
    // The four strands about to be selected and one more that serves as the control.
    for (int s = 0; s < 5; ++s)
        strands.push_back(StrandOf(*scene.Output(), s));
    ExpectOneUndoStep(scene, "Braid", [&] { scene.Run(L"BraidStrands()"); });
    for (int s = 0; s < 4; ++s) {
        EXPECT_NE(StrandOf(*scene.Output(), s), strands[static_cast<size_t>(s)]) << "braided " << s;
    }
    EXPECT_EQ(StrandOf(*scene.Output(), 4), strands[4]) << "not selected";
}

TEST(EditGuidesLiveEdits, APreviewOutsideALiveEditIsANormalUndoableEdit)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    // A delta built apart from the modifier's own record, made from the current guides so that it
    // matches their strands.
    GuidesDelta delta(*scene.Output());
    // One offset for each of the strand's ten points. All but the tip are zero, so only the last
    // point moves, by 1 along x.
    std::vector<Vector3> offsets(10, Vector3(0.0f));
    offsets.back() = Vector3(1.0f, 0.0f, 0.0f);
    int32_t id = 0;
    // The delta is keyed by strand id and not by index, so the id of strand 1 is looked up first.
    scene.Output()->GetStrandIds(1, 1, &id);
    delta.SetGuideShape(id, offsets.data(), 10);
    // BeginInteractiveEdit is not called here; without a live edit the applied delta has to reach
    // the modifier's record, or the helper's check that the delta changed fails.
    ExpectOneUndoStep(scene, "preview", [&] {
        // The scope lives inside the action, so it is closed when the lambda returns, before the
        // helper looks for an open hold and for a step of this name.
        UndoScope undo("preview");
        scene.modifier->ApplyInteractiveDelta(delta, *scene.Data());
    });
}

// A cue inside a hold leaves a record there: cancelling the hold cues again, so the preview made
// after the cue goes too and the guides are those the live edit began with.
TEST(EditGuidesLiveEdits, CancellingAHoldThatSawACueTakesBackTheLaterPreview)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    BendEveryStrand(scene);
    scene.Run(L"SelectRoots #{1..4}");
    // The bend and the selection are part of the setup; with the stack cleared here, the final
    // count of 0 speaks for the live edit alone.
    theHold.ClearStack();
    const std::vector<Vector3> before = OpsPoints(*scene.Output());
    // Kept next to the points because the preview must leave no trace in the record either, even
    // if the guides look right.
    const std::vector<uint8_t> recordBefore = OpsDeltaBytes(scene.Data()->GetDelta());
    scene.modifier->BeginInteractiveEdit(0);
    // Begun after the live edit is open, so cancelling this hold takes back what happened within
    // it while the live edit itself stays open.
    theHold.Begin();
    scene.modifier->StraightenSelectedStrands(0.6f);
    // The second preview first cues the first one away, inside the hold.
    scene.modifier->StraightenSelectedStrands(1.0f);
    // Shows that the preview really moved the guides; without this the comparison after the cancel
    // would prove nothing.
    ASSERT_NE(OpsPoints(*scene.Output()), before);
    theHold.Cancel();
    EXPECT_EQ(OpsPoints(*scene.Output()), before);
    // The guides are already back, so closing the live edit must change nothing further: a second
    // restore on top of the first would show in the next comparisons.
    scene.modifier->CancelInteractiveEdit();
    EXPECT_FALSE(scene.modifier->IsInteractiveEditOpen());
    EXPECT_EQ(OpsPoints(*scene.Output()), before);
    EXPECT_EQ(OpsDeltaBytes(scene.Data()->GetDelta()), recordBefore);
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    EXPECT_FALSE(theHold.Holding());
}

namespace {

// Above the Edit Guides modifier: the stack ends in a shape of three vertical lines.
class CurvesOnTop : public Modifier {
public:
    Class_ID ClassID() override { return Class_ID(0x3D0A61E2, 0x5B27C114); }
    ChannelMask ChannelsUsed() override { return 0x23FF; }
    ChannelMask ChannelsChanged() override { return 0x23FF; }
    void ModifyObject(TimeValue, ModContext&, ObjectState* os, INode*) override
    {
        auto* shape = new SplineShape();
        const std::vector<Point3> bases = Bases();
        for (size_t s = 0; s < bases.size(); ++s) {
            Spline3D* spline = shape->shape.NewSpline();
            for (int k = 0; k < 3; ++k) {
                // Three knots at the start, middle and end of the line: for s = 1 the length is 8,
                // so they stand at heights 0, 4 and 8. Both handles equal the knot itself, which
                // suits straight segments.
                const Point3 p = bases[s] + Point3(0.0f, 0.0f, Length(s) * 0.5f * static_cast<float>(k));
                spline->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, p, p, p));
            }
            spline->ComputeBezPoints();
        }
        // Called once all splines are in, so that the shape's selection data matches their number
        // and their knots.
        shape->shape.UpdateSels();
        os->obj = shape;
    }
    // Three separate starting points; with the lengths below they give lines of 4, 8 and 12. The
    // test also takes the expected guide count from the size of this list.
    static std::vector<Point3> Bases() { return {Point3(0, 0, 0), Point3(10, 0, 0), Point3(0, 10, 0)}; }
    // Each line its own length, so that guides show which curve they came from.
    static float Length(size_t s) { return 4.0f * static_cast<float>(s + 1); }
};

}  // namespace

TEST(EditGuidesOperations, AdoptingAShapeOnTheStackTakesOneGuidePerCurveAsOneStep)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    // Read while the stack still ends in guides; it is the point count each adopted curve must be
    // resampled to.
    const int points = [&] {
        int32_t n = 0;
        scene.Output()->GetStrandPointCounts(0, 1, &n);
        return n;
    }();
    ASSERT_GE(points, 2);
    // Capture needs guides on top, so it has to run before the shape modifier is added.
    const OpsState before = Capture(scene);
    GetOrCreateDerivedObject(scene.node)->AddModifier(new CurvesOnTop());
    scene.node->EvalWorldState(0);
    theHold.ClearStack();
    // Reads the modifier's own output from its local data, because the node now evaluates to a
    // shape and scene.Output() no longer gives the guides.
    auto adopted = [&] { return scene.Data()->GetOutputGuides(0); };
    // The modifier is no longer the topmost, so not $Ball.modifiers[1]: the function itself.
    EXPECT_TRUE(scene.modifier->AdoptFromStack());
    EXPECT_FALSE(theHold.Holding());
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Adopt guides from stack top");
    ASSERT_NE(adopted(), nullptr);
    // Exactly as many strands as curves: the guides that were there before are replaced and not
    // added to.
    ASSERT_EQ(adopted()->GetStrandCount(), static_cast<int32_t>(CurvesOnTop::Bases().size()));
    for (int s = 0; s < adopted()->GetStrandCount(); ++s) {
        const std::vector<Vector3> strand = Tavrin::Plugins::Kavrilon::Testing::GetPoints(*adopted(), s, OpsSpace::Object);
        // The curves have three knots each, so matching the earlier count shows that they were
        // resampled and not copied knot by knot.
        ASSERT_EQ(static_cast<int>(strand.size()), points) << "the guides' own point count";
        // Planted anew, each guide stands on the surface with its curve's straight shape.
        const float length = CurvesOnTop::Length(static_cast<size_t>(s));
        EXPECT_NEAR((strand.back() - strand.front()).Length(), length, 1e-3f) << s;
        const Vector3 middle = strand[strand.size() / 2] - strand.front();
        // The way over the middle point equals the direct length only if that point lies on the
        // line between root and tip; any bend makes the sum longer.
        EXPECT_NEAR(middle.Length() + (strand.back() - strand[strand.size() / 2]).Length(), length, 1e-3f) << "straight " << s;
    }
    const std::vector<uint8_t> recorded = OpsDeltaBytes(scene.Data()->GetDelta());
    const std::vector<Vector3> adoptedPoints = OpsPoints(*adopted());
    // A size check and a small tolerance, as guides rebuilt after undo or redo may differ in the
    // last bits. The record bytes are compared exactly all the same.
    auto near = [](const std::vector<Vector3>& a, const std::vector<Vector3>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if ((a[i] - b[i]).Length() > 1e-5f)
                return false;
        return true;
    };
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(OpsDeltaBytes(scene.Data()->GetDelta()), before.delta);
    EXPECT_TRUE(near(OpsPoints(*adopted()), before.points));
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(OpsDeltaBytes(scene.Data()->GetDelta()), recorded);
    EXPECT_TRUE(near(OpsPoints(*adopted()), adoptedPoints));
}

// Two plantings at one surface position are two edits, each recorded by itself: the second root gets
// an id of its own, so both are selected, and undo and redo of it give back guides and record bytes.
// The strand ids of a node's guides, in strand order.
std::vector<int32_t> StrandIdsOf(INode* node)
{
    const ObjectState state = node->EvalWorldState(0);
    const auto* hair = state.obj ? static_cast<Kv::Hair*>(state.obj->GetInterface(static_cast<ULONG>(Kv::MaxHairInterfaceId))) : nullptr;
    if (!hair)
        return {};
    std::vector<int32_t> ids(static_cast<size_t>(hair->GetStrandCount()));
    if (!ids.empty())
        hair->GetStrandIds(0, static_cast<int32_t>(ids.size()), ids.data());
    return ids;
}

bool AllDifferent(std::vector<int32_t> ids)
{
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

TEST(EditGuidesOperations, RootsPlantedAtOneSpotByTwoModifiersOnOneStackKeepDifferentIds)
{
    GenerationSession session;
    OpsScene scene(session);
    Tavrin::Kavrilon::MeshSurfacePosition at;
    // Strand 2's root serves as the common spot; the same face and coordinate are used for every
    // planting below, also after the scene is loaded again.
    ASSERT_TRUE(scene.Output()->GetSurfaceDependencies(2, 1, &at));
    const std::vector<Vector3> shape{Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 10.0f), Vector3(0.0f, 0.0f, 20.0f)};
    const int32_t lower = scene.modifier->CreateRootAtSurfacePosition(at.faceIndex, at.barycentricCoordinate, shape.data(), 3);
    ASSERT_NE(lower, -1);

    // A second Edit Guides above the first: its input holds the root planted below.
    auto* upperModifier = static_cast<EditGuidesModifier*>(
        static_cast<Modifier*>(scene.core.CreateInstance(OSM_CLASS_ID, Kv::EditGuidesModifierClassId)));
    auto* stack = GetOrCreateDerivedObject(scene.node);
    stack->AddModifier(upperModifier);
    // Index 0 is the top of the stack, so the first modifier is now at index 1 and feeds this one.
    ASSERT_EQ(stack->GetModifier(0), static_cast<Modifier*>(upperModifier)) << "the new modifier is on top";
    scene.node->EvalWorldState(0);
    scene.core.SetCurEditObject(upperModifier);
    // Planted without points, so this root also joins the upper modifier's selection, which is
    // looked at again near the end.
    const int32_t upper = upperModifier->CreateRootAtSurfacePosition(at.faceIndex, at.barycentricCoordinate, nullptr, 0);
    ASSERT_NE(upper, -1);
    EXPECT_NE(upper, lower);
    const std::vector<int32_t> planted = StrandIdsOf(scene.node);
    ASSERT_GE(planted.size(), 2u);
    EXPECT_TRUE(AllDifferent(planted));
    // The upper modifier appends its root after everything in its input, so the last id is its own
    // and the one before belongs to the root planted below.
    EXPECT_EQ(planted.back(), upper);
    EXPECT_EQ(planted[planted.size() - 2], lower);
    scene.core.SetCurEditObject(nullptr);

    // Saved and loaded, every root keeps the id it was planted with.
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(scene.core, bytes), IO_OK);
    // From here on the node and the modifiers of the old scene are gone; they are looked up again
    // by name and by position in the stack.
    scene.core.ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(scene.core, bytes, error), IO_OK) << error;
    INode* node = scene.core.GetINodeByName("Ball");
    ASSERT_NE(node, nullptr);
    // Compares the order as well as the values, so ids handed out anew in another order would fail
    // too.
    EXPECT_EQ(StrandIdsOf(node), planted);

    // Planting below again, at the same spot, gives the lower modifier's output an id the upper
    // one's root already held; the upper root takes another one and keeps its selection.
    auto* loaded = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
    ASSERT_NE(loaded, nullptr);
    // From the top: the upper Edit Guides, the lower one and the guides from surface. That is why
    // the lower modifier is at index 1.
    ASSERT_EQ(loaded->NumModifiers(), 3);
    auto* lowerLoaded = static_cast<EditGuidesModifier*>(loaded->GetModifier(1));
    scene.core.SetCurEditObject(lowerLoaded);
    const int32_t again = lowerLoaded->CreateRootAtSurfacePosition(at.faceIndex, at.barycentricCoordinate, shape.data(), 3);
    ASSERT_NE(again, -1);
    scene.core.SetCurEditObject(nullptr);
    const std::vector<int32_t> after = StrandIdsOf(node);
    ASSERT_EQ(after.size(), planted.size() + 1);
    EXPECT_TRUE(AllDifferent(after));
    // The last three strands are the root first planted below, the one just planted below and the
    // upper modifier's root. The first two are checked by id, the last one only has to differ from
    // the others.
    EXPECT_EQ(after[after.size() - 3], lower);
    EXPECT_EQ(after[after.size() - 2], again);
    const ObjectState state = node->EvalWorldState(0);
    const auto* out = static_cast<Kv::Hair*>(state.obj->GetInterface(static_cast<ULONG>(Kv::MaxHairInterfaceId)));
    const std::vector<int32_t> selected = OpsIds(*out, &IHair::GetSelectedStrandIdCount, &IHair::GetSelectedStrandIds);
    // Both lower roots were planted with points and so are not selected. If the selection had
    // stayed with the old id, it would now point at the wrong root or at none.
    EXPECT_EQ(selected, std::vector<int32_t>{after.back()}) << "the upper root alone, under its id";

    // The ids the roots hold now are the ones a reload gives.
    ASSERT_EQ(SaveSceneToBytes(scene.core, bytes), IO_OK);
    scene.core.ResetScene();
    ASSERT_EQ(LoadSceneFromBytes(scene.core, bytes, error), IO_OK) << error;
    node = scene.core.GetINodeByName("Ball");
    ASSERT_NE(node, nullptr);
    // Guards against an id that is changed on evaluation but saved in its old form, which would
    // come back different or doubled after loading.
    EXPECT_EQ(StrandIdsOf(node), after);
}

TEST(EditGuidesOperations, TwoRootsPlantedAtOnePlaceByTwoEditsKeepTheirOwnIds)
{
    GenerationSession session;
    OpsScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    Tavrin::Kavrilon::MeshSurfacePosition at;
    ASSERT_TRUE(scene.Output()->GetSurfaceDependencies(2, 1, &at));
    const int32_t strands = scene.Output()->GetStrandCount();
    const int32_t first = scene.modifier->CreateRootAtSurfacePosition(at.faceIndex, at.barycentricCoordinate, nullptr, 0);
    ASSERT_NE(first, -1);
    int32_t second = -1;
    // The first root is already in place when the helper takes its snapshot, so undoing must
    // remove the second root alone and keep the first with its id.
    ExpectOneUndoStep(scene, "Kv Add Root(s)", [&] {
        second = scene.modifier->CreateRootAtSurfacePosition(at.faceIndex, at.barycentricCoordinate, nullptr, 0);
    });
    ASSERT_NE(second, -1);
    EXPECT_NE(second, first);
    const Kv::Hair& out = *scene.Output();
    ASSERT_EQ(out.GetStrandCount(), strands + 2);
    std::vector<int32_t> planted(2);
    out.GetStrandIds(strands, 2, planted.data());
    // Roots are appended in the order of the edits, so the two strands after the original ones
    // carry the two returned ids in that order.
    EXPECT_EQ(planted, (std::vector<int32_t>{first, second}));
    const std::vector<int32_t> selected = OpsIds(out, &IHair::GetSelectedStrandIdCount, &IHair::GetSelectedStrandIds);
    // Each id is in the selection exactly once: selecting the second root neither drops the first
    // nor lists it twice.
    EXPECT_EQ(std::count(selected.begin(), selected.end(), first), 1);
    EXPECT_EQ(std::count(selected.begin(), selected.end(), second), 1);
}

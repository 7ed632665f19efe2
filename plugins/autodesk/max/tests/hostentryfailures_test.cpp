// Failures inside the host entries of Hair Strips and the Weaver: a strip mesh or weaving target
// whose evaluation throws, reached through every entry that reads it, and allocations failing in a
// load. Each failure is logged with the entry's name; the object keeps its parameters, tables,
// strands and selection, no undo hold is left open and the graphics window keeps its state.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/undo/hold.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/values/box3.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "core/tests/capturelog.h"
#include "plugins/autodesk/max/fuzz/hairstripsfuzzinput.h"
#include "plugins/autodesk/max/tests/hairstripstesting.h"
#include "plugins/autodesk/max/tests/weavertesting.h"

namespace hostentryfailures_allocation {
// The allocation of this program numbered left from now fails, once; negative: none.
std::atomic<long> left{-1};
}  // namespace hostentryfailures_allocation

// GCC sees malloc behind operator new and warns about the matching free, which is what this pair is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    // Counts down to one failure. fetch_sub returns the value before the subtraction, so with left
    // at 2 two allocations succeed and the third throws, leaving -1, which disarms the counter.
    // The load in front keeps a disarmed counter from being decremented further.
    std::atomic<long>& left = hostentryfailures_allocation::left;
    if (left.load(std::memory_order_relaxed) >= 0 && left.fetch_sub(1) == 0)
        throw std::bad_alloc();
    // malloc may answer null for zero bytes, which would look like exhausted memory, while
    // operator new has to return a usable pointer for that size; hence the request for at least
    // one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both the plain and the sized delete
// have to hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace hostentryfailures_test {

using namespace hairstrips_testing;
using weaver_testing::WeaverObject;

// A polygon object whose evaluation fails while failing is set, as a mesh that went away would.
class FailingPolyObject : public PolyObject {
public:
    // Throws before the base class does anything, so a failed evaluation leaves the polygon mesh
    // itself untouched.
    ObjectState Eval(TimeValue t) override
    {
        if (failing)
            throw std::runtime_error("mesh went away");
        return PolyObject::Eval(t);
    }
    // Starts off because the fixtures need sound evaluations to build their state before a test
    // switches the failure on.
    bool failing = false;
};

// Entries the host calls through the plug-in log to the listener; those a test calls directly log
// through this program's own logger.
class EntryLog {
public:
    // Clearing the listener keeps a message of an earlier case from satisfying this one. Construct
    // the log after the setup and before the failing call.
    EntryLog() { MaxScript::ClearListener(); }
    bool Logged(const wchar_t* text)
    {
        // Text found in either place counts, so a case need not know which way its entry was
        // reached. The listener is searched for a substring.
        return MaxScript::GetListenerText().find(text) != std::wstring::npos || own_.Logged(text);
    }

private:
    Tavrin::Core::Testing::CaptureLog own_;
};

// ---- Hair Strips ----

struct StripsState {
    std::vector<INode*> nodes;
    std::vector<int32_t> roots;
    int hairs = 0;
    float volume = 0.0f;
    int method = 0;
    P::CountOverrides counts;
    P::VolumeOverrides volumes;
    P::MethodOverrides methods;
    std::map<uint64_t, std::vector<std::tuple<float, float, int32_t>>> curves;
    std::vector<std::tuple<float, float, int32_t>> globalCurve;
    std::vector<Vector3> points;
    std::vector<bool> selection;
    int level = 0;
    size_t inputMeshes = 0;
    bool holding = false;
    // Memberwise and exact, floats included: both snapshots read stored values, so an untouched
    // object compares equal without a tolerance. A field added to the struct joins the comparison
    // by itself, but StateOf has to fill it.
    bool operator==(const StripsState&) const = default;
};

// Also called while the meshes still fail, so a read added here must not evaluate them, or the
// exception would leave the test.
StripsState StateOf(P& object)
{
    StripsState s;
    IParamBlock2* b = object.GetParamBlock(0);
    for (int i = 0; i < b->Count(P::Parameter_MeshStripObjects); ++i)
        s.nodes.push_back(b->GetINode(P::Parameter_MeshStripObjects, 0, i));
    s.roots = RootEntries(b);
    s.hairs = b->GetInt(P::Parameter_HairsPerStrip, 0);
    s.volume = b->GetFloat(P::Parameter_Volume, 0);
    s.method = b->GetInt(P::Parameter_DistributionMethod, 0);
    s.counts = object.generator.hairCountOverrides;
    s.volumes = object.generator.volumeOverrides;
    s.methods = object.generator.distributionMethodOverrides;
    s.curves = KnotMapTuples(object.generator.volumeCurveOverrides);
    s.globalCurve = KnotTuples(object.globalVolumeDiagram.GetKnots());
    s.points = ObjectPoints(*object.GetHair(false));
    s.selection = object.generator.stripSelection;
    s.level = object.selectionLevel;
    s.inputMeshes = object.generator.stripMeshes.size();
    // Compared with the value from before the call, this shows whether an entry that failed
    // halfway left an undo hold open.
    s.holding = theHold.Holding() != 0;
    return s;
}

// A strip of a sound mesh, then three strips of a failing one, evaluated, strip 1 selected with its
// own hair count, the rollouts open at the "Strips" level.
struct FailingStrips {
    // The order matters: the meshes are added and evaluated while sound, the object is opened for
    // editing, and after that strip 1 is selected and given its count. The second evaluation
    // brings the strands up to date with that count, so the snapshot starts from a settled object.
    explicit FailingStrips(PluginSession& session) : scene(session), core(*session.core)
    {
        scene.AddStrips("Front", 1, 2, 100.0f);
        cards = new FailingPolyObject();
        FillStripMesh(cards->mm, 3, 2, 0.0f);
        cardsNode = core.CreateObjectNode(cards, "Cards");
        EXPECT_TRUE(scene.object->AddStripObject(cardsNode));
        // The spare gets a node but is not added to the strip list here; the test adds and removes
        // it, and the validator case offers it as a candidate.
        spare = new FailingPolyObject();
        FillStripMesh(spare->mm, 1, 1, 50.0f);
        spareNode = core.CreateObjectNode(spare, "Spare");
        scene.Evaluate(0);
        core.SetCurEditObject(scene.object);
        scene.object->SetSelectionLevel(1);
        // Four flags for the one strip of Front and the three of Cards, so index 1 is the first
        // strip of the failing mesh.
        scene.object->generator.stripSelection = {false, true, false, false};
        // Written through the block, the value lands on the selected strip as an override; the
        // test asserts that exactly one count override exists.
        scene.Block()->SetValue(P::Parameter_HairsPerStripSelected, 0, 7);
        scene.Evaluate(0);
    }
    ~FailingStrips()
    {
        // The failure ends before editing closes and before the members are destroyed, since
        // either may evaluate the meshes again, and an exception leaving a destructor ends the
        // program.
        cards->failing = spare->failing = false;
        core.SetCurEditObject(nullptr);
    }
    void Fail() { cards->failing = spare->failing = true; }

    StripsScene scene;
    Interface& core;
    FailingPolyObject* cards = nullptr;
    FailingPolyObject* spare = nullptr;
    INode* cardsNode = nullptr;
    INode* spareNode = nullptr;
    ViewExp view;
};

// Each case builds a scene, records the object and the graphics window, switches the failure on
// and goes through one host entry. It then requires three things: no exception comes out, the
// entry's own name is in the log, and both records still match.
TEST(HostEntryFailures, AFailingStripMeshLeavesHairStripsAsItWasThroughEveryEntry)
{
    struct Case {
        const char* name;
        const wchar_t* logged;
        void (*act)(FailingStrips&);
    };
    // The lambdas capture nothing, so they convert to plain function pointers and take all they
    // need from the fixture. The first two cases make the same call and look for different
    // messages, because one evaluation runs into the failing mesh in two entries.
    const Case cases[] = {
        {"evaluation", L"Hair Strips update failed: mesh went away", [](FailingStrips& f) { f.scene.Evaluate(1); }},
        {"validity", L"Hair Strips validity failed: mesh went away", [](FailingStrips& f) { f.scene.Evaluate(1); }},
        {"display", L"Hair Strips display failed: mesh went away",
         [](FailingStrips& f) { f.scene.object->Display(0, f.scene.node, &f.view, 0); }},
        {"hit test", L"Hair Strips hit test failed: mesh went away",
         [](FailingStrips& f) {
             IPoint2 at(200, 150);
             f.scene.object->HitTest(0, f.scene.node, POINT_RGN, 0, 0, &at, &f.view);
         }},
        {"strips hit test", L"Hair Strips hit test failed: mesh went away",
         [](FailingStrips& f) {
             IPoint2 at(200, 150);
             // The trailing null argument picks the sub-object overload of HitTest; both overloads
             // log under the same entry name.
             f.scene.object->HitTest(0, f.scene.node, POINT_RGN, 0, 0, &at, &f.view, nullptr);
         }},
        {"rotate strips", L"Hair Strips rotate strips failed: mesh went away",
         [](FailingStrips& f) { f.scene.object->RotateStripOrientations(1); }},
        {"a strip node's change", L"Hair Strips change failed: mesh went away",
         [](FailingStrips& f) {
             // The block names the strip list as the changed parameter, as it does for a listed node's message.
             ASSERT_EQ(f.scene.Block()->LastNotifyParamID(), P::Parameter_MeshStripObjects);
             // A named variable because NotifyRefChanged takes the parts by reference and may
             // change them.
             PartID parts = PART_TOPO | PART_GEOM;
             f.scene.object->NotifyRefChanged(FOREVER, f.scene.Block(), parts, REFMSG_CHANGE, true);
         }},
        {"script GetHair", L"Hair Strips update failed: mesh went away",
         [](FailingStrips& f) {
             // Without the invalidation the script call could be answered from strands already
             // computed, and the failing mesh would not be read.
             f.scene.object->generator.Invalidate(true);
             FPValue result;
             // The cast names the interface base first, so the mixin pointer is the one belonging
             // to the strips interface. Invoke still answers FPS_OK: the script call itself
             // succeeds and the failure shows up in the log.
             auto* mixin = static_cast<FPMixinInterface*>(static_cast<Kavrilon::HairFromMeshStripsFPInterface*>(f.scene.object));
             EXPECT_EQ(mixin->Invoke(2, 0, result, nullptr), FPS_OK);
         }},
        {"strip node validator", L"Hair Strips node check failed: mesh went away",
         [](FailingStrips& f) {
             PB2Value v;
             v.r = f.spareNode;
             PBValidator* validator = P::BlockDescription().GetParamDef(P::Parameter_MeshStripObjects).validator;
             // A node whose check fails is refused, so the exception turns into a plain false for
             // the host.
             EXPECT_FALSE(validator->Validate(v, f.scene.object, P::Parameter_MeshStripObjects, 0));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session and scene for each case, so that a cache or selection changed by one entry
        // cannot hide a failure in the next.
        PluginSession session;
        ASSERT_TRUE(session.loaded);
        FailingStrips strips(session);
        // The last change of the block was one of its strip list.
        ASSERT_TRUE(strips.scene.object->AddStripObject(strips.spareNode));
        // The list was Front, Cards, Spare, so index 2 takes the spare out again. The strips end
        // up as they were, but the block's last notification now concerns the strip list, which
        // the node change case asserts.
        ASSERT_TRUE(strips.scene.object->RemoveStripObject(2));
        const StripsState before = StateOf(*strips.scene.object);
        GraphicsWindow* gw = strips.view.getGW();
        // Held by value, since the entry under test may change the window's own matrix before it
        // fails.
        const Matrix3 transform = gw->getTransform();
        const DWORD limits = gw->getRndLimits();
        // Comparing two empty objects would prove nothing, so strands and the override have to
        // exist first.
        ASSERT_FALSE(before.points.empty());
        ASSERT_EQ(before.counts.size(), 1u);
        EntryLog log;
        // Switched on after the snapshot and the log, so what the log collects comes from the
        // entry under test.
        strips.Fail();
        EXPECT_NO_THROW(c.act(strips));
        EXPECT_TRUE(log.Logged(c.logged)) << "logged with the entry's name";
        EXPECT_TRUE(StateOf(*strips.scene.object) == before) << "the object as it was";
        EXPECT_TRUE(gw->getTransform() == transform && gw->getRndLimits() == limits) << "the graphics window as it was";
    }
}

// Every allocation of a load failing in turn: each failed load answers IO_ERROR and leaves the
// object's curve and overrides as they were; the load that meets no failure reads everything.
TEST(HostEntryFailures, AnAllocationFailingAnywhereInALoadLeavesHairStripsAsItWas)
{
    // The key holds 3 in its upper 32 bits and 1 in its lower ones, 12884901889 in all, so a load
    // that cut it to 32 bits would be noticed.
    const uint64_t strip = (uint64_t(3) << 32) | 1;
    P source(true);
    source.globalVolumeDiagram.SetKnots({{0.0f, 0.25f, 0, 1}, {1.0f, 0.75f, 0, 2}}, false);
    source.generator.volumeOverrides = {{strip, 2.5f}};
    source.generator.volumeCurveOverrides = {{strip, {{0.0f, 1.0f, 0, 1}, {1.0f, 0.0f, 0, 3}}}};
    source.generator.hairCountOverrides = {{strip, 7u}};
    source.generator.distributionMethodOverrides = {{strip, P::Generator::Random}};
    ChunkWriter writer;
    ASSERT_EQ(source.Save(&writer), IO_OK);
    const std::vector<uint8_t> bytes = writer.Bytes();
    // The expected state after a failed load: just the override the object had going in, with
    // nothing from the file.
    P before(true);
    before.generator.hairCountOverrides = {{77, 3u}};
    // The expected state after a complete load: everything saved, plus entry 77, because loading
    // adds to the hair count overrides already there and does not drop them.
    P after(true);
    after.globalVolumeDiagram.SetKnots(source.globalVolumeDiagram.GetKnots(), false);
    after.generator = source.generator;
    after.generator.hairCountOverrides[77] = 3u;

    bool completed = false;
    long failed = 0;
    // Pass n lets n allocations through and fails the next one. The upper limit ends the loop
    // should no load ever complete.
    for (long n = 0; !completed && n < 100000; ++n) {
        P object(true);
        object.generator.hairCountOverrides = {{77, 3u}};
        ChunkReader reader(bytes);
        EntryLog log;
        IOResult result = IO_ERROR;
        bool threw = false;
        // Armed right before the load and disarmed right after it, so that allocations made by the
        // test or by googletest are not counted.
        hostentryfailures_allocation::left = n;
        try {
            result = object.Load(&reader);
        } catch (...) {
            threw = true;
        }
        // A counter that fired stands at -1. If a load makes 12 allocations, n = 11 fails the last
        // of them, while n = 12 ends at 0, which is not negative and therefore means that nothing
        // failed.
        completed = hostentryfailures_allocation::left.exchange(-1) >= 0;
        reader.DropPostLoadCallbacks();
        ASSERT_FALSE(threw) << "allocation " << n;
        if (completed) {
            EXPECT_EQ(result, IO_OK);
            EXPECT_TRUE(hairstripsfuzz::SameState(object, after));
            break;
        }
        ++failed;
        EXPECT_EQ(result, IO_ERROR) << "allocation " << n;
        EXPECT_TRUE(hairstripsfuzz::SameState(object, before)) << "allocation " << n;
        // Writing the message may allocate too; that works because the counter fires once and is
        // disarmed from then on.
        EXPECT_TRUE(log.Logged(L"Hair Strips load failed")) << "allocation " << n;
    }
    EXPECT_TRUE(completed);
    // Also guards the test itself: if the counting operator new were not reached, the first pass
    // would complete and nothing would have been tried.
    EXPECT_GT(failed, 3) << "the load allocates as it reads";
}

// ---- the Weaver ----

struct WeaverState {
    std::vector<Vector3> guides;
    WeaverObject::PerFaceTable faces;
    WeaverObject::PerEdgeTable edges;
    std::vector<bool> faceSelection, edgeSelection;
    int level = 0;
    int patternCount = 0;
    int sources = 0;
    bool holding = false;
    bool operator==(const WeaverState&) const = default;
};

// Like its Hair Strips counterpart, it also runs while the target fails, so its reads must not
// evaluate the weaving mesh.
WeaverState StateOf(WeaverObject& weaver)
{
    WeaverState s;
    const Tavrin::Kavrilon::IHair& guides = weaver.GetOwnGuides();
    s.guides.resize(static_cast<size_t>(guides.GetVertexCount()));
    // An empty vector may give a null data pointer, so zero vertices are not requested at all.
    if (!s.guides.empty())
        guides.GetVertices(0, guides.GetVertexCount(), s.guides.data(), IHair::CoordinateSpace::Object);
    s.faces = weaver.GetPerFaceTable();
    s.edges = weaver.GetPerEdgeTable();
    s.faceSelection = weaver.GetFaceSelection();
    s.edgeSelection = weaver.GetEdgeSelection();
    s.level = weaver.GetSubObjectLevel();
    // Only the lengths of the two lists are recorded, so a changed entry in a list of the same
    // length would not show here.
    s.patternCount = weaver.GetParamBlock()->Count(WeaverObject::Parameter_SelectedFacePatterns);
    s.sources = weaver.GetParamBlock()->Count(WeaverObject::Parameter_SourceCurves);
    s.holding = theHold.Holding() != 0;
    return s;
}

// A 2 x 2 plane woven, face 1 with its own rotation and selected at the face level, edge 0 selected,
// the rollouts open at the given level; then the target is replaced by a copy whose evaluation
// will fail, so the next reader of the weaving mesh evaluates it.
struct FailingWeave {
    // Edges are selected at level 2 and faces at level 1, and the rotation is written while face 1
    // is the selected one. The evaluation after it weaves the guides with that setting; the level
    // the case asks for is set once this is done.
    FailingWeave(PluginSession& session, int level) : core(*session.core), scene(core, 2)
    {
        IParamBlock2* block = scene.Block();
        block->SetValue(WeaverObject::Parameter_ShowUvMesh, 0, 1);
        scene.Evaluate();
        scene.weaver->BeginEditParams(&core, 0, nullptr);
        scene.weaver->SetSubObjectLevel(2);
        scene.weaver->SetEdgeSelection({true});
        scene.weaver->SetSubObjectLevel(1);
        scene.weaver->SetFaceSelection({false, true, false, false});
        block->SetValue(WeaverObject::Parameter_SelectedFacePatternRotation, 0, 1);
        scene.Evaluate();
        scene.weaver->SetSubObjectLevel(level);
        target = new FailingPolyObject();
        // The new target takes over the mesh of the one it replaces, so the selections and tables
        // still fit its faces and edges.
        target->mm = static_cast<PolyObject*>(static_cast<Object*>(scene.target->GetObjectRef()))->mm;
        INode* failingNode = core.CreateObjectNode(target, "FailingTarget");
        // Last on purpose: an evaluation after this line would use up the pending read of the new
        // target that the cases rely on.
        block->SetValue(WeaverObject::Parameter_TargetGeometry, 0, static_cast<ReferenceTarget*>(failingNode));
    }
    ~FailingWeave()
    {
        // Closing the rollouts may read the weaving mesh, so the target has to be sound again by
        // then.
        target->failing = false;
        scene.weaver->EndEditParams(&core, 0, nullptr);
    }

    // Declared before the scene because members are initialized in this order and the scene is
    // built from this reference.
    Interface& core;
    weaver_testing::WeaveScene scene;
    FailingPolyObject* target = nullptr;
    ViewExp view;
};

// Follows the same pattern as the Hair Strips test, with the sub-object level added to the table:
// face entries run at level 1, edge entries at level 2 and the whole-object hit test at level 0.
TEST(HostEntryFailures, AFailingTargetLeavesTheWeaverAsItWasThroughEveryEntry)
{
    struct Case {
        const char* name;
        const wchar_t* logged;
        int level;
        void (*act)(FailingWeave&);
    };
    const Case cases[] = {
        {"evaluation", L"Weaver update failed: mesh went away", 1, [](FailingWeave& f) { f.scene.Evaluate(); }},
        {"display", L"Weaver display failed: mesh went away", 1,
         [](FailingWeave& f) { f.scene.weaver->Display(0, f.scene.node, &f.view, 0); }},
        {"hit test", L"Weaver hit test failed: mesh went away", 0,
         [](FailingWeave& f) {
             IPoint2 at(200, 150);
             f.scene.weaver->HitTest(0, f.scene.node, POINT_RGN, 0, 0, &at, &f.view);
         }},
        {"bounds", L"Weaver bounds failed: mesh went away", 1,
         [](FailingWeave& f) {
             Box3 box;
             f.scene.weaver->GetLocalBoundBox(0, f.scene.node, &f.view, box);
         }},
        {"face selection", L"Weaver face selection failed: mesh went away", 1,
         [](FailingWeave& f) { f.scene.weaver->SetFaceSelection({true, true, true, true}); }},
        {"edge selection", L"Weaver edge selection failed: mesh went away", 2,
         [](FailingWeave& f) { f.scene.weaver->SetEdgeSelection({false, true}); }},
        {"script selection", L"Weaver face selection failed: mesh went away", 1,
         [](FailingWeave& f) {
             // Four bits for the four faces of the 2 x 2 plane. All set differs from the selection
             // of face 1 alone, so a selection that got through would show in the snapshot.
             BitArray bits(4);
             bits.SetAll();
             FPParams params;
             params.params.append(FPValue(bits));
             FPValue result;
             auto* mixin = reinterpret_cast<FPMixinInterface*>(f.scene.weaver->GetInterface(weaver_testing::Kv::WeaverObjectInterfaceId));
             // The script function ends in the same entry as the direct call, which is why both
             // cases expect the same message.
             mixin->Invoke(FunctionID(0), TimeValue(0), result, &params);
         }},
        {"picked faces", L"Weaver select failed: mesh went away", 1,
         [](FailingWeave& f) {
             HitLog hits;
             hits.LogHit(f.scene.node, nullptr, 0, 2);
             // The pick runs inside an open hold, as the host does it. The accept after it must
             // find the hold in order, since the snapshot checks that none remains open.
             theHold.Begin();
             f.scene.weaver->SelectSubComponent(hits.First(), TRUE, FALSE, FALSE);
             theHold.Accept("select");
         }},
        {"select all", L"Weaver select all failed: mesh went away", 1,
         [](FailingWeave& f) { f.scene.weaver->SelectAll(1); }},
        {"invert edges", L"Weaver invert selection failed: mesh went away", 2,
         [](FailingWeave& f) { f.scene.weaver->InvertSelection(2); }},
        {"edge setting", L"Weaver settings write failed: mesh went away", 2,
         [](FailingWeave& f) { f.scene.Block()->SetValue(WeaverObject::Parameter_SelectedEdgesDivisionCount, 0, 4); }},
        {"edge setting read", L"Weaver settings read failed: mesh went away", 2,
         [](FailingWeave& f) { f.scene.Block()->GetInt(WeaverObject::Parameter_SelectedEdgesDivisionCount, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginSession session;
        ASSERT_TRUE(session.loaded);
        FailingWeave weave(session, c.level);
        const WeaverState before = StateOf(*weave.scene.weaver);
        GraphicsWindow* gw = weave.view.getGW();
        const Matrix3 transform = gw->getTransform();
        const DWORD limits = gw->getRndLimits();
        // As above, the comparison means something only if there are woven guides and stored face
        // settings to lose.
        ASSERT_FALSE(before.guides.empty());
        ASSERT_EQ(before.faces.size(), 2u);
        EntryLog log;
        weave.target->failing = true;
        EXPECT_NO_THROW(c.act(weave));
        EXPECT_TRUE(log.Logged(c.logged)) << "logged with the entry's name";
        EXPECT_TRUE(StateOf(*weave.scene.weaver) == before) << "the object as it was";
        EXPECT_TRUE(gw->getTransform() == transform && gw->getRndLimits() == limits) << "the graphics window as it was";
    }
}

}  // namespace hostentryfailures_test

// The hair shells modifier through the loaded plug-in: strands rebuilt from shell objects on a
// node's stack, its scripting functions, its rollout's list moves and its failure paths.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nativetools/stringtools.h"
#include "platform/max/fp/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/win32/controls.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/entry/startup.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairshellsmodifier.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace hairshells_test {

using namespace strandobjects_testing;
using Kavrilon::HairShellsModifier;
using Tavrin::Kavrilon::MeshSurfacePosition;

// Twelve strands over the plane's 8 faces make RootPosition wrap, so strands 8 to 11 sit on faces
// 0 to 3 and share their roots with strands 0 to 3.
constexpr int kStrands = 12;
constexpr float kPlaneSize = 10.0f;

// The distribution surface and every shell share this layout: 8 faces over a 10 x 10 square.
Mesh PlaneMesh()
{
    Mesh mesh;
    BuildPlaneMesh(mesh, kPlaneSize, kPlaneSize, 2, 2);
    return mesh;
}

// The weights add up to 1, so the point lies on the face, and they are all different, so corners
// taken in the wrong order would move it.
MeshSurfacePosition RootPosition(int strand) { return {strand % 8, Vector3(0.2f, 0.3f, 0.5f)}; }

// Weighs the three corners of the face by the barycentric coordinate, using the mesh's own
// vertices without any node transform. The face index must exist in the mesh: it is not checked.
Vector3 SurfacePoint(const Mesh& mesh, const MeshSurfacePosition& position)
{
    Vector3 point(0.0f);
    for (int k = 0; k < 3; ++k) {
        const Point3 v = mesh.getVert(static_cast<int>(mesh.faces[static_cast<size_t>(position.faceIndex)].getVert(k)));
        point += Vector3(v.x, v.y, v.z) * position.barycentricCoordinate[k];
    }
    return point;
}

// Roots on the plane (and two more points above each) with their surface positions.
void FillRooted(Hair& hair, bool withSurface = true)
{
    static const Mesh plane = PlaneMesh();
    // The lambda handed to FillStraight captures nothing and can read roots only because it is
    // static. It therefore outlives the call and has to be cleared and refilled each time.
    static std::vector<Vector3> roots;
    roots.clear();
    for (int s = 0; s < kStrands; ++s)
        roots.push_back(SurfacePoint(plane, RootPosition(s)));
    // Each strand gets points at heights 0, 2 and 4 above its root. An untouched input thus has 12
    // x 3 = 36 vertices, the count the pass-through tests look for.
    FillStraight(hair, kStrands, 3, [](int s, int p) { return roots[static_cast<size_t>(s)] + Vector3(0.0f, 0.0f, 2.0f * p); });
    hair.SetUsesSurfaceDependency(withSurface);
    if (!withSurface)
        return;
    std::vector<MeshSurfacePosition> positions;
    for (int s = 0; s < kStrands; ++s)
        positions.push_back(RootPosition(s));
    hair.SetSurfaceDependencies(0, kStrands, positions.data());
}

// Holds a session with one node named Hair, whose strands carry the modifier under test. Shells
// are made by AddShellNode but join the list only when the test passes them to AddShell, so the
// order of those calls is the order of the shells.
class ShellScene {
public:
    explicit ShellScene(bool guides = false, bool withSurface = true, Class_ID hairClass = Kavrilon::HairObjectClassId)
    {
        Object* strands = guides ? static_cast<Object*>(session.NewGuides())
                                 : static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, hairClass));
        // Guides and hair keep their strands in different places, but both are filled with the
        // same roots, so one set of expected points serves every kind of input.
        FillRooted(guides ? static_cast<GuidesObject*>(strands)->GetOwnGuides() : *HairOf(strands), withSurface);
        inputClass = strands->ClassID();
        hairNode = session.core->CreateObjectNode(strands, "Hair");
        Matrix3 tm;
        // Only the hair node is moved; the shells stay at x = 0. A shell point at world x
        // therefore reads x - 3 in the hair node's space, which shows whether the modifier
        // converts between the two.
        tm.SetTrans(Point3(3.0f, 0.0f, 0.0f));
        hairNode->SetNodeTM(0, tm);
        modifier = static_cast<HairShellsModifier*>(
            static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::HairShellsModifierClassId)));
        GetOrCreateDerivedObject(hairNode)->AddModifier(modifier);
    }

    // A shell raised by z in world space: a triangle-mesh object, or a plane primitive that
    // converts to a new one on every evaluation.
    INode* AddShellNode(float z, bool primitive, const char* name)
    {
        Object* object = nullptr;
        if (primitive) {
            auto* plane = static_cast<PlaneObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, planeClassID));
            // Size and segments match PlaneMesh, so a face index and its barycentric weights name
            // the same spot on both kinds of shell.
            plane->pblock->SetValue(plane_length, 0, kPlaneSize);
            plane->pblock->SetValue(plane_width, 0, kPlaneSize);
            plane->pblock->SetValue(plane_lengthsegs, 0, 2);
            plane->pblock->SetValue(plane_widthsegs, 0, 2);
            object = plane;
        } else {
            TriObject* tri = CreateNewTriObject();
            tri->mesh = PlaneMesh();
            object = tri;
        }
        INode* node = session.core->CreateObjectNode(object, name);
        Matrix3 tm;
        tm.SetTrans(Point3(0.0f, 0.0f, z));
        node->SetNodeTM(0, tm);
        return node;
    }

    // Runs the node's whole stack. The object belongs to the pipeline, so callers read it and do
    // not delete it.
    Object* Evaluated(TimeValue t = 0) { return hairNode->EvalWorldState(t).obj; }
    // Evaluates again and reads the result in object space, the space ExpectShellPoints compares
    // in. The result must hold hair or guides, because the pointer from HairOf is used unchecked.
    std::vector<Vector3> Points(TimeValue t = 0)
    {
        Hair* hair = HairOf(Evaluated(t));
        std::vector<Vector3> points(static_cast<size_t>(hair->GetVertexCount()));
        hair->GetVertices(0, hair->GetVertexCount(), points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        return points;
    }
    FPMixinInterface* Script()
    {
        return reinterpret_cast<FPMixinInterface*>(modifier->GetInterface(Kavrilon::HairShellsModifierInterfaceId));
    }
    // Invokes a function by its number, as a script would, with one argument: the steps below use
    // 0 to add a node and 1 to remove an index. The status must be FPS_OK even when the function
    // refuses; the refusal itself comes back as the false answer.
    bool Call(int function, FPValue argument)
    {
        FPParams params{argument};
        FPValue result;
        EXPECT_EQ(Script()->Invoke(static_cast<FunctionID>(function), 0, result, &params), FPS_OK);
        return result.i != 0;
    }
    // Reads the list straight from the parameter block. An entry whose node was deleted stays in
    // the result as null, so the size counts such entries too.
    std::vector<INode*> Listed()
    {
        std::vector<INode*> nodes;
        for (int i = 0; i < modifier->pblock->Count(HairShellsModifier::Parameter_Shells); ++i)
            nodes.push_back(modifier->pblock->GetINode(HairShellsModifier::Parameter_Shells, 0, i));
        return nodes;
    }

    // As a member it is ready before the constructor body starts, which needs its core to create
    // the strands, the node and the modifier.
    PluginSession session;
    INode* hairNode = nullptr;
    HairShellsModifier* modifier = nullptr;
    Class_ID inputClass;
};

// Root, then one point per shell at the root's surface position, in the hair node's space.
void ExpectShellPoints(const std::vector<Vector3>& points, const std::vector<float>& shellHeights, const char* what)
{
    const Mesh plane = PlaneMesh();
    const size_t layers = shellHeights.size() + 1;
    // The sizes must agree before the loop indexes points. With 3 shells there are 4 layers, so 12
    // x 4 = 48 points, stored strand after strand. A failed ASSERT here leaves only this helper;
    // the calling test goes on.
    ASSERT_EQ(points.size(), kStrands * layers) << what;
    for (int s = 0; s < kStrands; ++s) {
        const Vector3 root = SurfacePoint(plane, RootPosition(s));
        for (size_t k = 0; k < layers; ++k) {
            // The root is already in the hair node's space and stays where it was. A shell point
            // starts in world space at the root's x and y, raised by the shell's height, and loses
            // the node's 3 units in x: a shell at height 1 gives root + (-3, 0, 1).
            const Vector3 expected = k == 0 ? root : root + Vector3(-3.0f, 0.0f, shellHeights[k - 1]);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(points[s * layers + k][c], expected[c], 1e-4f) << what << " strand " << s << " point " << k;
        }
    }
}

TEST(HairShells, EachShellAddsOnePointAtTheRootsSurfacePositionForHairAndGuides)
{
    struct Kind {
        const char* name;
        bool guides;
        Class_ID in, out;
    };
    // Baked hair is hair of a class of its own: hair comes out.
    const Kind kinds[] = {{"hair", false, Kavrilon::HairObjectClassId, Kavrilon::HairObjectClassId},
                          {"guides", true, Kavrilon::GuidesObjectClassId, Kavrilon::GuidesObjectClassId},
                          {"baked hair", false, Kavrilon::BakedHairObjectClassId, Kavrilon::HairObjectClassId}};
    for (const Kind& kind : kinds) {
        for (const int shells : {1, 3}) {
            const std::string what = std::string(kind.name) + " with " + std::to_string(shells);
            ShellScene scene(kind.guides, true, kind.in);
            ASSERT_EQ(scene.inputClass, kind.in);
            ASSERT_TRUE(scene.session.loaded);
            std::vector<float> heights;
            for (int k = 0; k < shells; ++k) {
                // Heights run 1, 2, 3 in list order, so points put in the wrong order would not
                // match.
                heights.push_back(1.0f + static_cast<float>(k));
                // The first shell is a mesh object the node owns, the others convert afresh.
                ASSERT_TRUE(scene.modifier->AddShell(scene.AddShellNode(heights.back(), k > 0, ("Shell" + std::to_string(k)).c_str())));
            }
            // Counted after the shells exist and before anything is evaluated, so a conversion
            // left behind by either of the two evaluations below raises the number.
            const int liveMeshes = TriObject::LiveCount();
            Object* out = scene.Evaluated();
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->ClassID(), kind.out) << what;
            Hair* hair = HairOf(out);
            EXPECT_EQ(hair->GetStrandCount(), kStrands) << what;
            // The input has 3 points per strand, while 1 shell must give 2 and 3 shells must give
            // 4. Neither equals 3, so strands passed through unchanged cannot pass for a result.
            for (int s = 0; s < kStrands; ++s)
                EXPECT_EQ(hair->StrandPointCount(s), shells + 1) << what;
            ExpectShellPoints(scene.Points(), heights, what.c_str());
            // The conversions made for the evaluation are gone; the mesh shell was not deleted.
            EXPECT_EQ(TriObject::LiveCount(), liveMeshes) << what;
            // Evaluates the first shell's node once more: its mesh object must still be there and
            // usable after the modifier has read it.
            EXPECT_EQ(scene.session.core->GetINodeByName("Shell0")->EvalWorldState(0).obj->ClassID(), triObjectClassID);
        }
    }
}

TEST(HairShells, ShellsThatMoveChangeTheResultAndItsValidity)
{
    ShellScene scene;
    INode* shell = scene.AddShellNode(1.0f, false, "Shell");
    ASSERT_TRUE(scene.modifier->AddShell(shell));
    Matrix3 low, raised;
    low.SetTrans(Point3(0.0f, 0.0f, 1.0f));
    raised.SetTrans(Point3(0.0f, 0.0f, 4.0f));
    // The shell rises from 1 to 4 between the two keys while the hair node stands still, so any
    // change in the strands comes from the shell alone.
    shell->SetLocalTMKeys({{0, low}, {100, raised}});
    ExpectShellPoints(scene.Points(0), {1.0f}, "at 0");
    ExpectShellPoints(scene.Points(100), {4.0f}, "at 100");
    // The interval valid at 50 must not reach 100, or a result made at one time would stand in for
    // the other although the shell has moved.
    EXPECT_FALSE(scene.hairNode->EvalWorldState(50).Validity(50).InInterval(100));
}

TEST(HairShells, CutPenetratingStrandsStopsAtAShellPassedFromBehind)
{
    ShellScene scene;
    // The shells are listed as 1, 0.5, 2, so a strand follows list order rather than height and
    // has to turn back from A to reach B.
    for (const auto& [z, name] : {std::pair{1.0f, "A"}, {0.5f, "B"}, {2.0f, "C"}})
        ASSERT_TRUE(scene.modifier->AddShell(scene.AddShellNode(z, false, name)));
    ExpectShellPoints(scene.Points(), {1.0f, 0.5f, 2.0f}, "not cut");
    scene.modifier->pblock->SetValue(HairShellsModifier::Parameter_CutPenetrating, 0, 1);
    // B lies below A and is reached from behind, so the strand stays at A's height for B and for C
    // as well. The point count does not shrink: the cut strand still has a root and three points,
    // the last three in one place.
    ExpectShellPoints(scene.Points(), {1.0f, 1.0f, 1.0f}, "cut");
}

TEST(HairShells, AddAndRemoveShellAnswerAsScriptsExpect)
{
    ShellScene scene;
    INode* a = scene.AddShellNode(1.0f, false, "A");
    INode* b = scene.AddShellNode(2.0f, false, "B");
    struct Step {
        const char* what;
        int function;
        FPValue argument;
        bool answer;
        // The whole list after the step, given for refused calls too, since a refusal must leave
        // the list as it was.
        std::vector<INode*> after;
    };
    // The steps share one list and build on each other, so their order matters. Indices start at
    // 0: once a and b are listed, 2 is the first index past the end.
    const Step steps[] = {
        {"add a", 0, FPValue(a), true, {a}},
        {"add a again", 0, FPValue(a), false, {a}},
        {"add nothing", 0, FPValue(static_cast<INode*>(nullptr)), false, {a}},
        {"add its own node", 0, FPValue(scene.hairNode), false, {a}},
        {"add b", 0, FPValue(b), true, {a, b}},
        {"remove past the end", 1, FPValue(TYPE_INT, 2), false, {a, b}},
        {"remove before the start", 1, FPValue(TYPE_INT, -1), false, {a, b}},
        {"remove the first", 1, FPValue(TYPE_INT, 0), true, {b}},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(scene.Call(step.function, step.argument), step.answer) << step.what;
        EXPECT_EQ(scene.Listed(), step.after) << step.what;
    }
    FPValue result;
    // Only functions 0 and 1 are called above; the next number must be reported by status instead
    // of by a false answer.
    EXPECT_EQ(scene.Script()->Invoke(FunctionID(2), 0, result), FPS_NO_SUCH_FUNCTION);
}

TEST(HairShells, TheListKeepsOutItsOwnNodeListedNodesAndNonMeshes)
{
    ShellScene scene;
    INode* mesh = scene.AddShellNode(1.0f, true, "Mesh");
    INode* strands = scene.session.core->CreateObjectNode(scene.session.NewHair(), "OtherHair");
    ASSERT_TRUE(scene.modifier->AddShell(mesh));
    // These cases only ask Validate and add nothing, so the list holds just the one mesh
    // throughout and the cases do not affect each other.
    const struct {
        const char* what;
        INode* node;
        bool accepted;
    } cases[] = {{"its own node", scene.hairNode, false}, {"a listed node", mesh, false},
                 {"a hair node", strands, false},     {"a new mesh", scene.AddShellNode(2.0f, false, "New"), true}};
    for (const auto& c : cases) {
        PB2Value value;
        value.r = c.node;
        EXPECT_EQ(scene.modifier->pblock->Validate(HairShellsModifier::Parameter_Shells, value, 1) != FALSE, c.accepted) << c.what;
    }
}

TEST(HairShells, InputsItCannotShellPassThrough)
{
    {
        // No surface positions: one listener line, nothing changed.
        ShellScene scene(false, false);
        ASSERT_TRUE(scene.modifier->AddShell(scene.AddShellNode(1.0f, false, "A")));
        // 36 points means untouched strands; rebuilt on the single shell they would have 12 x 2 =
        // 24.
        EXPECT_EQ(HairOf(scene.Evaluated())->GetVertexCount(), kStrands * 3);
        EXPECT_EQ(Count(MaxScript::GetListenerText(), L"Hair shells: I need surface dependency info !\n"), 1u);
    }
    {
        // No shell, or only an entry whose node was deleted: nothing changed, nothing said.
        ShellScene scene;
        EXPECT_EQ(HairOf(scene.Evaluated())->GetVertexCount(), kStrands * 3);
        INode* gone = scene.AddShellNode(1.0f, false, "Gone");
        ASSERT_TRUE(scene.modifier->AddShell(gone));
        scene.session.core->DeleteNode(gone);
        // Deleting the node empties its entry but does not shorten the list, so the modifier has
        // to cope with a null node in it.
        ASSERT_EQ(scene.Listed().size(), 1u);
        EXPECT_EQ(scene.Listed()[0], nullptr);
        EXPECT_EQ(HairOf(scene.Evaluated())->GetVertexCount(), kStrands * 3);
        // With a live shell after it, the empty entry is skipped.
        ASSERT_TRUE(scene.modifier->AddShell(scene.AddShellNode(2.0f, true, "Kept")));
        // One height for a list of two entries: the empty one adds no point, so each strand has
        // its root and the point on the live shell.
        ExpectShellPoints(scene.Points(), {2.0f}, "after a deleted shell");
        // Checked last so that it covers all three evaluations: no shell, only the empty entry,
        // and the empty entry with a live shell.
        EXPECT_TRUE(MaxScript::GetListenerText().empty());
    }
    {
        // Neither hair nor guides: the object goes on as it came.
        PluginSession session;
        TriObject* tri = CreateNewTriObject();
        tri->mesh = PlaneMesh();
        INode* node = session.core->CreateObjectNode(tri, "Mesh");
        auto* modifier = static_cast<HairShellsModifier*>(
            static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::HairShellsModifierClassId)));
        GetOrCreateDerivedObject(node)->AddModifier(modifier);
        TriObject* shell = CreateNewTriObject();
        shell->mesh = PlaneMesh();
        // A usable shell is listed, so the mesh passes through because of what it is and not
        // because the list is empty.
        ASSERT_TRUE(modifier->AddShell(session.core->CreateObjectNode(shell, "Shell")));
        Object* out = node->EvalWorldState(0).obj;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->ClassID(), triObjectClassID);
    }
}

// Hair with a class ID of its own: a plain comparison with HairObjectClassId would not recognise
// it, though it is a HairObject in every other way.
class DerivedShellHair : public Kavrilon::HairObject {
public:
    Class_ID ClassID() override { return Class_ID(0x6A3D0F12, 0x1C2E7B56); }
};

TEST(HairShells, CalledWithoutANodeItShellsSubclassesAndKeepsToTheShellsValidity)
{
    PluginSession session;
    auto* modifier = static_cast<HairShellsModifier*>(
        static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::HairShellsModifierClassId)));
    TriObject* shell = CreateNewTriObject();
    shell->mesh = PlaneMesh();
    // The modifier is called at time 5, inside this interval, so the shell's limited validity has
    // to show up in the result.
    shell->SetChannelValidity(GEOM_CHAN_NUM, Interval(0, 10));
    ASSERT_TRUE(modifier->AddShell(session.core->CreateObjectNode(shell, "Shell")));
    // The test owns this object: no node refers to it. It is used for both the successful and the
    // failing call and deleted only at the end.
    auto* hair = new DerivedShellHair();
    FillRooted(*hair->GetHair(false));
    ObjectState state(hair);
    ModContext context;
    modifier->ModifyObject(5, context, &state, nullptr);
    // The result must be a new object, because the input is needed again below and each of the two
    // is deleted separately.
    ASSERT_NE(state.obj, hair);
    EXPECT_EQ(state.obj->ClassID(), Kavrilon::HairObjectClassId);
    // Applied to no node, the points stay in world space.
    Hair* out = HairOf(state.obj);
    std::vector<Vector3> points(static_cast<size_t>(out->GetVertexCount()));
    out->GetVertices(0, out->GetVertexCount(), points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    const Mesh plane = PlaneMesh();
    ASSERT_EQ(points.size(), 2u * kStrands);
    for (int s = 0; s < kStrands; ++s) {
        const Vector3 expected = SurfacePoint(plane, RootPosition(s));
        // Two points per strand, so 2 * s + 1 is the one on the shell. That shell lies
        // untransformed on the roots' own plane, so the point coincides with the root, without the
        // -3 in x that ShellScene's node would bring.
        EXPECT_NEAR(points[2 * s + 1].z(), expected.z(), 1e-4f);
        EXPECT_NEAR(points[2 * s + 1].x(), expected.x(), 1e-4f);
    }
    // Each channel's interval must lie within 0 to 10. A channel claiming more would keep the
    // strands in use after the shell they were built on has expired.
    for (const int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM})
        EXPECT_TRUE(Interval(0, 10).InInterval(state.obj->ChannelValidity(5, channel))) << channel;
    state.obj->DeleteThis();

    // Failures inside stay inside: no object, or a shell that is no mesh after one that converted.
    ObjectState empty;
    EXPECT_NO_THROW(modifier->ModifyObject(0, context, &empty, nullptr));
    EXPECT_EQ(empty.obj, nullptr);
    auto* primitive = static_cast<PlaneObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, planeClassID));
    // Empties the list so that the convertible shell comes first and the hair node second. By the
    // time the second one fails, a mesh has already been converted for the first and must still be
    // released.
    modifier->RemoveShell(0);
    ASSERT_TRUE(modifier->AddShell(session.core->CreateObjectNode(primitive, "Converted")));
    // AddShell takes a hair node, although the parameter block's Validate refuses one, so the
    // modifier can meet a shell that gives no mesh.
    ASSERT_TRUE(modifier->AddShell(session.core->CreateObjectNode(session.NewHair(), "NoMesh")));
    const int liveMeshes = TriObject::LiveCount();
    ObjectState again(hair);
    modifier->ModifyObject(0, context, &again, nullptr);
    // On failure the state keeps the input object itself, not a half-built copy.
    EXPECT_EQ(again.obj, hair);
    EXPECT_EQ(TriObject::LiveCount(), liveMeshes);
    // Neither the hair nor the modifier was ever attached to a node, so both are deleted by hand.
    hair->DeleteThis();
    modifier->DeleteThis();
}

// The rollout as the panel shows it: the list box lines the node list fills, moved by Up and Down.
class ShellsRollout {
public:
    explicit ShellsRollout(HairShellsModifier* modifier) : modifier_(modifier)
    {
        // The modifier is made the edited object before its parameter map is fetched, and the map
        // must exist before the dialog is created, since it travels in the dialog's creation
        // parameter.
        GetCOREInterface()->SetCurEditObject(modifier);
        map_ = modifier->pblock->GetMap(0);
        Kavrilon::GetResourceTable();
        dialog = CreateDialogParamW(Kavrilon::ModuleHandle(), MAKEINTRESOURCEW(HairShellsModifier::IDD_HAIR_SHELLS), nullptr,
                                    Forward, reinterpret_cast<LPARAM>(map_));
        list = GetDlgItem(dialog, HairShellsModifier::IDC_SHELL_LIST);
        // Fills the box from the entries present at this moment, so shells have to be added before
        // the rollout is built. Every entry needs a live node, because its name is read without a
        // null check.
        for (int i = 0; i < modifier->pblock->Count(HairShellsModifier::Parameter_Shells); ++i) {
            const MCHAR* name = modifier->pblock->GetINode(HairShellsModifier::Parameter_Shells, 0, i)->GetName();
            const std::wstring text = Tavrin::Utf8ToUtf16(name);
            SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
    }
    ~ShellsRollout()
    {
        // Cleared first, so the messages DestroyWindow sends are no longer forwarded to the map's
        // dialog procedure.
        current = nullptr;
        DestroyWindow(dialog);
        GetCOREInterface()->SetCurEditObject(nullptr);
    }
    // A selection of -1 clears the list box. The button's ID with a zero high word is what a click
    // sends (BN_CLICKED is 0), so the dialog procedure takes the same path as for a user's click.
    void Press(int selection, int button)
    {
        SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(selection), 0);
        SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(button), 0);
    }
    std::vector<std::wstring> Lines()
    {
        std::vector<std::wstring> lines;
        const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            // LB_GETTEXT is given no buffer size, so node names shown here must stay under 64
            // characters.
            wchar_t text[64] = {};
            SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            lines.emplace_back(text);
        }
        return lines;
    }
    // Gives -1 (LB_ERR) when nothing is selected, the value the "nothing selected" case expects.
    int Selection() { return static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0)); }

    HWND dialog = nullptr;
    HWND list = nullptr;
    IParamMap2* map_ = nullptr;

private:
    // Stands in for the panel's own dialog procedure: WM_INITDIALOG brings the map, and from then
    // on messages go to the map's user procedure. Messages that arrive before it find no map and
    // are passed over. Only WM_INITDIALOG returns TRUE, so Windows still handles the rest in its
    // default way.
    static INT_PTR CALLBACK Forward(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_INITDIALOG && lParam)
            current = reinterpret_cast<IParamMap2*>(lParam);
        if (current && current->GetUserDlgProc())
            current->GetUserDlgProc()->DlgProc(0, current, window, message, wParam, lParam);
        return message == WM_INITDIALOG;
    }
    // A plain callback has no object to keep the map in, so it is static and shared by all
    // rollouts: only one may be open at a time.
    static inline IParamMap2* current = nullptr;
    HairShellsModifier* modifier_;
};

TEST(HairShells, UpAndDownMoveTheEntryAndItsLine)
{
    ShellScene scene;
    std::vector<INode*> nodes;
    for (const char* name : {"A", "B", "C"}) {
        nodes.push_back(scene.AddShellNode(1.0f, false, name));
        ASSERT_TRUE(scene.modifier->AddShell(nodes.back()));
    }
    ShellsRollout rollout(scene.modifier);
    ASSERT_NE(rollout.dialog, nullptr);
    INode* a = nodes[0];
    INode* b = nodes[1];
    INode* c = nodes[2];
    struct Case {
        const char* what;
        int selection, button;
        std::vector<INode*> after;
        std::vector<std::wstring> lines;
        // The selection follows the entry that moved, so pressing the same button again moves the
        // same shell on.
        int selected;
    };
    const int up = HairShellsModifier::IDC_SHELL_UP;
    const int down = HairShellsModifier::IDC_SHELL_DOWN;
    const Case cases[] = {
        {"up on the first", 0, up, {a, b, c}, {L"A", L"B", L"C"}, 0},
        {"down on the last", 2, down, {a, b, c}, {L"A", L"B", L"C"}, 2},
        {"nothing selected", -1, up, {a, b, c}, {L"A", L"B", L"C"}, -1},
        {"up on the last", 2, up, {a, c, b}, {L"A", L"C", L"B"}, 1},
        {"down on the first", 0, down, {c, a, b}, {L"C", L"A", L"B"}, 1},
        {"down to the end", 1, down, {c, b, a}, {L"C", L"B", L"A"}, 2},
    };
    for (const Case& k : cases) {
        const int redraws = rollout.map_->Invalidations();
        const std::vector<INode*> before = scene.Listed();
        rollout.Press(k.selection, k.button);
        EXPECT_EQ(scene.Listed(), k.after) << k.what;
        EXPECT_EQ(rollout.Lines(), k.lines) << k.what;
        EXPECT_EQ(rollout.Selection(), k.selected) << k.what;
        // The map must be redrawn exactly when the order changed: a move off either end, or with
        // nothing selected, must not trigger a redraw.
        EXPECT_EQ(rollout.map_->Invalidations() > redraws, k.after != before) << k.what;
    }
}

TEST(HairShells, SavedAndLoadedItGivesTheSameStrands)
{
    ShellScene scene;
    ASSERT_TRUE(scene.modifier->AddShell(scene.AddShellNode(1.0f, false, "A")));
    ASSERT_TRUE(scene.modifier->AddShell(scene.AddShellNode(2.5f, true, "B")));
    scene.modifier->pblock->SetValue(HairShellsModifier::Parameter_CutPenetrating, 0, 1);
    // Copied out as values, because the reset below takes away the scene the strands came from.
    const std::vector<Vector3> before = scene.Points();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*scene.session.core, bytes), IO_OK);
    scene.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*scene.session.core, bytes, error), IO_OK) << error;
    // The node is looked up by name in the loaded scene; the pointers held by ShellScene refer to
    // the scene before the reset and are not used again, except for its session.
    INode* loaded = scene.session.core->GetINodeByName("Hair");
    ASSERT_NE(loaded, nullptr);
    // A hair object keeps no strands of its own in the scene: the ones made in code are made again.
    auto* derived = static_cast<IDerivedObject*>(loaded->GetObjectRef());
    // The node's object is the derived object that carries the modifier; the hair it works on is
    // one reference further down.
    FillRooted(*HairOf(static_cast<Object*>(derived->GetObjRef())));
    // The strands were written straight into the hair, so the derived object's dependents are told
    // that everything changed before the node is evaluated.
    derived->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    Hair* hair = HairOf(loaded->EvalWorldState(0).obj);
    std::vector<Vector3> after(static_cast<size_t>(hair->GetVertexCount()));
    hair->GetVertices(0, hair->GetVertexCount(), after.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    // Compared exactly, with no tolerance as in ExpectShellPoints: the same roots, shells and
    // settings must lead to identical numbers.
    EXPECT_EQ(after, before);
}

}  // namespace hairshells_test

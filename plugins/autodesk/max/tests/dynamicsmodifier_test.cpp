// Kv Dynamics through the loaded plug-in: its block, rollouts, ramps, presets and validators; the
// per-node data as the host's physics drives it (simulation on Bullet and on the recording engine,
// recording, playback, captured state) and what it does with damaged recordings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/render.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/testing/testobject.h"
#include "platform/physics/physicsintegrator.h"
#include "platform/physics/physicsworld.h"
#include "platform/win32/gdi.h"
#include "platform/win32/testing/scripteduser.h"
#include "plugins/autodesk/max/dynamics/dynamicsmodifier.h"
#include "plugins/autodesk/max/dynamics/dynamicsmodifierdata.h"
#include "plugins/autodesk/max/dynamics/simulator.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/maxcurvediagramdata.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace dynamicsmodifier_test {

using namespace strandobjects_testing;
using Kavrilon::DynamicsModifier;
using Kavrilon::MaxCurveDiagramData;
using Tavrin::Kavrilon::CurveDiagramKnot;
using M = DynamicsModifier;
namespace Physics = Tavrin::Platform::Physics;

constexpr TimeValue kFrame = 160;
constexpr int kStrands = 4;
constexpr int kPoints = 6;

// The physics the scene runs with; gone after the plug-in (and so its client) is unloaded.
struct PhysicsHost {
    enum Kind { None, Bullet, Recording };
    explicit PhysicsHost(Kind kind)
    {
        if (kind == None)
            Physics::UninstallPhysicsIntegrator();
        else
            integrator = &Physics::InstallPhysicsIntegrator(kind == Bullet ? Physics::CreateBulletWorld(Physics::PhysicsSettings())
                                                                           : Physics::CreateRecordingWorld(Physics::PhysicsSettings()));
    }
    ~PhysicsHost() { Physics::UninstallPhysicsIntegrator(); }
    Physics::PhysicsIntegrator* integrator = nullptr;
};

// Strand s hangs sideways from x = 3s, so gravity swings it down.
Vector3 Sideways(int strand, int point) { return Vector3(3.0f * static_cast<float>(strand) + static_cast<float>(point), 0.0f, 0.0f); }

struct DynamicsScene {
    explicit DynamicsScene(PhysicsHost::Kind kind = PhysicsHost::Bullet, int strands = kStrands, int points = kPoints)
        : physics(kind)
    {
        GetCOREInterface()->SetQuietMode(TRUE);
        guides = session.NewGuides();
        FillStraight(*HairOf(guides), strands, points, Sideways);
        node = session.core->CreateObjectNode(guides, "Strands");
        modifier = Add(node);
    }
    ~DynamicsScene() { GetCOREInterface()->SetQuietMode(FALSE); }
    DynamicsModifier* Add(INode* to)
    {
        auto* made = static_cast<DynamicsModifier*>(
            static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::DynamicsModifierClassId)));
        if (made)
            GetOrCreateDerivedObject(to)->AddModifier(made);
        return made;
    }
    IParamBlock2* Block() const { return modifier->GetParamBlock(); }
    std::vector<Vector3> At(TimeValue t, INode* of = nullptr) { return ObjectSpacePoints((of ? of : node)->EvalWorldState(t).obj); }
    // The data of the node's first modifier; made by the first evaluation.
    M::Data* DataOf(INode* of = nullptr)
    {
        auto* stack = static_cast<IDerivedObject*>((of ? of : node)->GetObjectRef());
        ModContext* mc = stack ? stack->GetModContext(0) : nullptr;
        return mc ? static_cast<M::Data*>(mc->localData) : nullptr;
    }
    std::vector<Vector3> Input(int strands = kStrands, int points = kPoints)
    {
        std::vector<Vector3> all;
        for (int s = 0; s < strands; ++s)
            for (int p = 0; p < points; ++p)
                all.push_back(Sideways(s, p));
        return all;
    }

    PhysicsHost physics;
    PluginSession session;
    GuidesObject* guides = nullptr;
    INode* node = nullptr;
    DynamicsModifier* modifier = nullptr;
};

class TestEvent final : public ICCPhysxEvent {
public:
    int IgnoreEvent() const override { return ignore ? 1 : 0; }
    bool ignore = false;
};

float Distance(const Vector3& a, const Vector3& b) { return (a - b).Length(); }

// ---- The class, its block and its rollouts -------------------------------------------------------

TEST(DynamicsModifier, IdentityBlockAndRollouts)
{
    DynamicsScene scene;
    ASSERT_TRUE(scene.session.loaded);
    ASSERT_NE(scene.modifier, nullptr);
    MSTR name;
    scene.modifier->GetClassName(name);
    EXPECT_EQ(std::string(name), "Kv Dynamics");
    EXPECT_EQ(scene.modifier->ClassID(), Class_ID(0x58833CA2, 0x1F0D53E7));
    EXPECT_EQ(scene.modifier->SuperClassID(), OSM_CLASS_ID);
    EXPECT_EQ(scene.modifier->InputType(), Class_ID(0x0BFD4D76, 0x5DC22B67));
    EXPECT_EQ(scene.modifier->ChannelsUsed(), 19u);
    EXPECT_EQ(scene.modifier->ChannelsChanged(), 2u);
    EXPECT_EQ(scene.modifier->NumSubs(), 1);
    EXPECT_EQ(std::string(scene.modifier->SubAnimName(0)), "Parameters");
    EXPECT_EQ(scene.modifier->NumRefs(), 1);
    EXPECT_EQ(scene.modifier->GetParamBlockByID(1), nullptr);

    IParamBlock2* block = scene.Block();
    ASSERT_NE(block, nullptr);
    const ParamBlockDesc2& desc = *block->GetDesc();
    EXPECT_EQ(desc.flags, 0x26u);
    struct Row {
        ParamID id;
        const char* name;
        ParamType2 type;
        DWORD flags;
        int label;
        float value;  // the default (tables: their size; a ramp's four knots take 8)
        MapID map;
        int control;  // the first control id, -1 for none
    };
    const DWORD A = P_ANIMATABLE, N = P_NO_INIT, V = P_VARIABLE_SIZE;
    const Row rows[] = {
        {0, "nodeData", TYPE_REFTARG_TAB, N, 0, 1, 0, -1},
        {49, "recordedVertexPositions", TYPE_POINT3_TAB, N, 0, 0, 0, -1},
        {50, "recordedFrameTickCount", TYPE_INT, 0, 0, 0, 0, -1},
        {51, "recordedVertexCount", TYPE_INT, 0, 0, 0, 0, -1},
        {52, "recordedFirstFrame", TYPE_INT, 0, 0, 0, 0, -1},
        {53, "recordedKeyStep", TYPE_INT, 0, 0, 0, 0, -1},
        {1, "nodeSID", TYPE_INT_TAB, N, 68, 0, 0, -1},
        {28, "keyStep", TYPE_INT, 0, 1105, 1, 1, 1069},
        {29, "startSeg", TYPE_INT, 0, 1104, 0, 1, 1085},
        {45, "previewCol", TYPE_BOOL, A, 364, 1, 1, 1351},
        {3, "scale", TYPE_FLOAT, A, 329, 1.0f, 2, 1300},
        {2, "mass", TYPE_FLOAT, A, 328, 1.0f, 2, 1313},
        {4, "damping", TYPE_FLOAT, A, 322, 0.5f, 3, 1298},
        {5, "flex", TYPE_FLOAT, A, 323, 1000.0f, 3, 1311},
        {7, "forceMult", TYPE_FLOAT, A, 89, 1000.0f, 4, 1305},
        {8, "forces", TYPE_INODE_TAB, V | N, 90, 0, 4, 1089},
        {9, "autoWisp", TYPE_BOOL, A, 330, 0, 5, 1316},
        {10, "wispRad", TYPE_FLOAT, A, 331, 2.0f, 5, 1317},
        {11, "wispScale", TYPE_FLOAT, A, 332, 0.7f, 5, 1314},
        {12, "selfCol", TYPE_BOOL, A, 333, 1, 5, 1319},
        {13, "selfSkip", TYPE_INT, A, 334, 1, 5, 1305},
        {14, "mutCol", TYPE_BOOL, A, 335, 1, 5, 1211},
        {15, "orientDep", TYPE_BOOL, A, 336, 1, 0, -1},
        {16, "soft", TYPE_FLOAT, A, 337, 0.5f, 0, -1},
        {17, "bounce", TYPE_FLOAT, A, 338, 0.0f, 5, 1310},
        {18, "frict", TYPE_FLOAT, A, 339, 0.0f, 5, 1312},
        {19, "objects", TYPE_INODE_TAB, V | N, 94, 0, 6, 1308},
        {20, "colEnable", TYPE_BOOL, A, 341, 1, 0, -1},
        {21, "usePrim", TYPE_BOOL, A, 342, 1, 0, -1},
        {22, "surfFrict", TYPE_FLOAT, A, 343, 0.0f, 6, 1320},
        {23, "surfBounce", TYPE_FLOAT, A, 344, 0.0f, 6, 1093},
        {24, "surfBounceVel", TYPE_FLOAT, A, 345, 0.0f, 0, -1},
        {25, "surfSoft", TYPE_FLOAT, A, 346, 0.01f, 0, -1},
        {26, "surfVelU", TYPE_FLOAT, A, 347, 0.0f, 0, -1},
        {27, "surfVelV", TYPE_FLOAT, A, 1103, 0.0f, 0, -1},
        {30, "massDiagData", TYPE_FLOAT_TAB, N, 0, 8, 0, -1},
        {31, "massMap", TYPE_TEXMAP, 0, 349, 0, 2, 1331},
        {32, "massChan", TYPE_INT, 0, 0, 0, 0, -1},
        {33, "dampDiagData", TYPE_FLOAT_TAB, N, 0, 8, 0, -1},
        {34, "dampMap", TYPE_TEXMAP, 0, 350, 0, 3, 1336},
        {35, "dampChan", TYPE_INT, 0, 0, 0, 0, -1},
        {36, "flexDiagData", TYPE_FLOAT_TAB, N, 0, 8, 0, -1},
        {37, "flexMap", TYPE_TEXMAP, 0, 351, 0, 3, 1333},
        {38, "flexChan", TYPE_INT, 0, 0, 0, 0, -1},
        {39, "wispScaleDiagData", TYPE_FLOAT_TAB, N, 0, 8, 0, -1},
        {40, "wispScaleMap", TYPE_TEXMAP, 0, 352, 0, 5, 1342},
        {41, "wispScaleChan", TYPE_INT, 0, 0, 0, 0, -1},
        {42, "softDiagData", TYPE_FLOAT_TAB, N, 0, 8, 0, -1},
        {43, "softMap", TYPE_TEXMAP, 0, 353, 0, 0, -1},
        {44, "softChan", TYPE_INT, 0, 0, 0, 0, -1},
        {46, "startSegMap", TYPE_TEXMAP, 0, 378, 0, 1, 1373},
        {47, "startSegChan", TYPE_INT, 0, 0, 0, 0, -1},
        {48, "swingLimit", TYPE_ANGLE, A, 401, 0.3490659f, 3, 1313},
    };
    ASSERT_EQ(desc.Count(), 53);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const ParamDef& def = desc.paramdefs[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(def.ID, r.id) << "declaration order";
        EXPECT_EQ(std::string(def.int_name), r.name);
        EXPECT_EQ(def.type, r.type);
        EXPECT_EQ(def.flags, r.flags);
        EXPECT_EQ(def.local_name, r.label);
        if (r.label != 0) {
            EXPECT_FALSE(std::string(GetString(r.label)).empty()) << "string " << r.label;
        }
        if (r.type & TYPE_TAB) {
            EXPECT_EQ(block->Count(r.id), static_cast<int>(r.value));
        } else if (r.type == TYPE_FLOAT || r.type == TYPE_ANGLE) {
            EXPECT_FLOAT_EQ(block->GetFloat(r.id, 0), r.value);
        } else if (r.type != TYPE_TEXMAP) {
            EXPECT_EQ(block->GetInt(r.id, 0), static_cast<int>(r.value));
        }
        if (r.control == -1) {
            EXPECT_EQ(def.ctrl_type, TYPE_NONE) << "no control in any template";
        } else {
            EXPECT_EQ(def.map_id, r.map);
            ASSERT_FALSE(def.ctrl_ids.empty());
            EXPECT_EQ(def.ctrl_ids[0], r.control);
        }
    }
    EXPECT_EQ(GetString(1105), std::string("Key step"));
    EXPECT_EQ(desc.GetParamDefByID(M::Parameter_Forces)->validator != nullptr, true);
    EXPECT_EQ(desc.GetParamDefByID(M::Parameter_Objects)->validator != nullptr, true);

    struct Rollout {
        int dialog;
        int title;
        const char* text;
        bool procedure;
    };
    const Rollout rollouts[] = {{191, 400, "Presets", true},        {202, 67, "Simulation Control", true},
                                {208, 325, "Physical Properties", true}, {177, 321, "Internal Forces", true},
                                {461, 87, "External Forces", false},  {179, 324, "Mutual Forces", true},
                                {180, 91, "Collision Surfaces", false}};
    ASSERT_EQ(desc.NumMaps(), 7);
    for (MapID m = 0; m < 7; ++m) {
        const ParamMapSpec* map = desc.GetMap(m);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->dialogId, rollouts[m].dialog);
        EXPECT_EQ(map->titleStringId, rollouts[m].title);
        EXPECT_EQ(std::string(GetString(rollouts[m].title)), rollouts[m].text);
        EXPECT_EQ(map->proc != nullptr, rollouts[m].procedure) << m;
    }
}

// Every ramp starts flat at 1 (phantom knots included), each on its control in its rollout; the
// clone and the scene file bring a changed ramp back.
TEST(DynamicsModifier, RampsStartFlatAndComeBackInClonesAndScenes)
{
    DynamicsScene scene;
    const struct {
        ParamID knots;
        int control;
        MapID map;
    } expected[] = {{30, 1315, 2}, {33, 1335, 3}, {36, 1316, 3}, {39, 1341, 5}, {42, 1338, 5}};
    ASSERT_EQ(scene.modifier->GetCurveDiagramCount(), 5);
    EXPECT_EQ(scene.modifier->GetCurveDiagram(5), nullptr);
    for (int i = 0; i < 5; ++i) {
        MaxCurveDiagramData* d = scene.modifier->GetCurveDiagram(i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetKnotsParamId(), expected[i].knots);
        EXPECT_EQ(d->GetControlId(), expected[i].control);
        EXPECT_EQ(d->GetParamMapId(), expected[i].map);
        ASSERT_EQ(d->GetKnots().size(), 4u);
        EXPECT_FLOAT_EQ(d->GetKnots()[0].position, -0.5f);
        EXPECT_FLOAT_EQ(d->GetKnots()[3].position, 1.5f);
        for (float x : {0.0f, 0.3f, 1.0f}) {
            EXPECT_FLOAT_EQ(d->Evaluate(x), 1.0f) << i;
        }
        EXPECT_EQ(scene.Block()->Count(expected[i].knots), 8) << "four knots stored";
    }
    const std::vector<CurveDiagramKnot> dip = {{-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 0, 3}, {0.5f, 0.25f, 0, 3}, {1.0f, 1.0f, 0, 3},
                                               {1.5f, 1.0f, 0, 3}};
    scene.modifier->GetCurveDiagram(1)->SetKnots(dip, true);
    ASSERT_EQ(scene.Block()->Count(M::Parameter_DampDiagData), 10);

    auto* clone = static_cast<DynamicsModifier*>(CloneRefHierarchy(scene.modifier));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetCurveDiagram(1)->GetKnots().size(), 5u);
    EXPECT_FLOAT_EQ(clone->GetCurveDiagram(1)->Evaluate(0.5f), 0.25f);
    EXPECT_FLOAT_EQ(clone->GetCurveDiagram(2)->Evaluate(0.5f), 1.0f);
    clone->DeleteThis();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*scene.session.core, bytes), IO_OK);
    scene.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*scene.session.core, bytes, error), IO_OK) << error;
    INode* loaded = scene.session.core->GetINodeByName("Strands");
    ASSERT_NE(loaded, nullptr);
    auto* stack = static_cast<IDerivedObject*>(loaded->GetObjectRef());
    auto* read = static_cast<DynamicsModifier*>(stack->GetModifier(0));
    EXPECT_FLOAT_EQ(read->GetCurveDiagram(1)->Evaluate(0.5f), 0.25f);
}

// The four ramps of the rollouts paint flat at the row of 1.0; a drag in the damping ramp stores its
// knots in the block.
TEST(DynamicsModifier, RampControlsPaintAndDrag)
{
    DynamicsScene scene;
    IParamBlock2* block = scene.Block();
    scene.session.core->SetCurEditObject(scene.modifier);
    {
        rollout_testing::PanelRollout physical(block, 2, M::IDD_DYNAMICS_PHYSICAL);
        rollout_testing::PanelRollout internal(block, 3, M::IDD_DYNAMICS_INTERNAL);
        rollout_testing::PanelRollout mutual(block, 5, M::IDD_DYNAMICS_MUTUAL);
        scene.modifier->AttachDiagramWindows();
        const struct {
            HWND dialog;
            int control;
            int diagram;
        } ramps[] = {{physical.dialog, 1315, 0}, {internal.dialog, 1335, 1}, {internal.dialog, 1316, 2}, {mutual.dialog, 1341, 3}};
        for (const auto& r : ramps) {
            HWND control = GetDlgItem(r.dialog, r.control);
            ASSERT_NE(control, nullptr) << r.control;
            EXPECT_EQ(scene.modifier->GetCurveDiagram(r.diagram)->GetWindow(), control) << "found by map and control id";
            SendMessageW(control, WM_PAINT, 0, 0);
            RECT size;
            GetClientRect(control, &size);
            const float a = 0.9f * static_cast<float>(size.bottom);
            const LONG one = static_cast<LONG>(a - a * 0.6f);
            int lines = 0;
            for (const Win32::DrawCall& call : Win32::GetDrawing(control))
                if (call.kind == Win32::DrawCall::Polyline && call.points.size() == 20) {
                    ++lines;
                    for (const POINT& p : call.points) {
                        EXPECT_EQ(p.y, one) << r.control;
                    }
                }
            EXPECT_EQ(lines, 1) << r.control;
        }
        // The spinner and check box of the same ids in the mutual forces rollout are no ramps.
        EXPECT_EQ(scene.modifier->GetCurveDiagram(4)->GetWindow(), nullptr) << "1338 is in no template";

        HWND damping = GetDlgItem(internal.dialog, 1335);
        RECT size;
        GetClientRect(damping, &size);
        const float a = 0.9f * static_cast<float>(size.bottom);
        const auto pixel = [&](float x, float v) {
            return MAKELPARAM(static_cast<int>(static_cast<float>(size.right) * x * 0.99f + 1.0f), static_cast<int>(a - v * a * 0.6f));
        };
        SendMessageW(damping, WM_LBUTTONDOWN, 0, pixel(0.5f, 1.0f));
        SendMessageW(damping, WM_MOUSEMOVE, 0, pixel(0.5f, 0.5f));
        SendMessageW(damping, WM_LBUTTONUP, 0, pixel(0.5f, 0.5f));
        EXPECT_EQ(block->Count(M::Parameter_DampDiagData), 10);
        EXPECT_NEAR(scene.modifier->GetCurveDiagram(1)->Evaluate(0.5f), 0.5f, 0.1f);
        const Win32::Image picture = Win32::RasterizeWindow(damping);
        const std::filesystem::path png = std::filesystem::temp_directory_path() / "kavrilon-dynamics-damping.png";
        EXPECT_TRUE(Win32::WritePng(picture, png.string()));
        scene.modifier->DetachDiagramWindows();
    }
    scene.session.core->SetCurEditObject(nullptr);
}

// A preset asks first; it sets damping and flex over an otherwise default block and flat ramps.
TEST(DynamicsModifier, PresetsFromTheComboBox)
{
    DynamicsScene scene;
    GetCOREInterface()->SetQuietMode(FALSE);
    Win32::Testing::ScriptedUser user;
    IParamBlock2* block = scene.Block();
    const auto edit = [&] {
        block->SetValue(M::Parameter_KeyStep, 0, 3);
        block->SetValue(M::Parameter_StartSeg, 0, 2);
        block->SetValue(M::Parameter_WispRad, 0, 5.0f);
        block->SetValue(M::Parameter_Damping, 0, 7.0f);
        scene.modifier->GetCurveDiagram(2)->SetKnots({{-0.5f, 0.2f, 0, 3}, {0.0f, 0.2f, 0, 3}, {1.0f, 0.2f, 0, 3}, {1.5f, 0.2f, 0, 3}},
                                                     true);
    };
    edit();
    scene.session.core->SetCurEditObject(scene.modifier);
    {
        rollout_testing::PanelRollout presets(block, 0, M::IDD_DYNAMICS_PRESETS);
        HWND combo = GetDlgItem(presets.dialog, M::IDC_PRESETS);
        ASSERT_NE(combo, nullptr);
        const wchar_t* names[] = {L"Default", L"Short springy hair", L"Long springy hair", L"Long heavy hair", L"Light fur", L"Wet hair"};
        ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 6);
        for (int i = 0; i < 6; ++i) {
            wchar_t text[64] = {};
            SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            EXPECT_EQ(std::wstring(text), names[i]);
        }
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
        const auto choose = [&](int index, int answer) {
            user.QueueMessageBoxAnswer(answer);
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            SendMessageW(presets.dialog, WM_COMMAND, MAKEWPARAM(M::IDC_PRESETS, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
        };

        choose(4, IDNO);
        ASSERT_EQ(user.messageBoxes.size(), 1u);
        EXPECT_EQ(user.messageBoxes[0].text, L"Are you sure you want to let Kv alter dynamics parameters?\n\nThis isn't undoable.");
        EXPECT_EQ(user.messageBoxes[0].caption, L"Kavrilon");
        EXPECT_EQ(block->GetInt(M::Parameter_KeyStep, 0), 3) << "No changes nothing";
        EXPECT_FLOAT_EQ(block->GetFloat(M::Parameter_Damping, 0), 7.0f);

        const struct {
            int index;
            float damping, flex;
        } presetsTable[] = {{4, 100, 100}, {0, 0.5f, 1000}, {1, 100, 100000}, {2, 1000, 10000}, {3, 100, 1}, {5, 100, 1}};
        for (const auto& p : presetsTable) {
            SCOPED_TRACE(p.index);
            edit();
            choose(p.index, IDYES);
            EXPECT_FLOAT_EQ(block->GetFloat(M::Parameter_Damping, 0), p.damping);
            EXPECT_FLOAT_EQ(block->GetFloat(M::Parameter_Flex, 0), p.flex);
            EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), p.index) << "the combo box keeps the choice";
            for (const ParamDef& def : block->GetDesc()->paramdefs) {
                if (def.ID == M::Parameter_Damping || def.ID == M::Parameter_Flex)
                    continue;
                if (def.type == TYPE_FLOAT || def.type == TYPE_ANGLE) {
                    EXPECT_FLOAT_EQ(block->GetFloat(def.ID, 0), def.def.f) << def.int_name;
                } else if (def.type == TYPE_INT || def.type == TYPE_BOOL) {
                    EXPECT_EQ(block->GetInt(def.ID, 0), def.def.i) << def.int_name;
                }
            }
            for (int i = 0; i < 5; ++i) {
                EXPECT_FLOAT_EQ(scene.modifier->GetCurveDiagram(i)->Evaluate(0.5f), 1.0f) << i;
            }
        }
    }
    scene.session.core->SetCurEditObject(nullptr);
}

TEST(DynamicsModifier, ListsTakeOnlySpaceWarpsAndMeshesOnce)
{
    DynamicsScene scene;
    IParamBlock2* block = scene.Block();
    INode* warp = scene.session.core->CreateObjectNode(new testing_host::TestSpaceWarp(), "Warp");
    INode* mesh = scene.session.core->CreateObjectNode(CreateNewTriObject(), "Mesh");
    struct Case {
        const char* what;
        ParamID list;
        INode* node;
        bool accepted;
    };
    const Case cases[] = {
        {"a space warp as a force", M::Parameter_Forces, warp, true},
        {"a mesh is no force", M::Parameter_Forces, mesh, false},
        {"a mesh as a collision surface", M::Parameter_Objects, mesh, true},
        {"strands are no surface", M::Parameter_Objects, scene.node, false},
    };
    for (const Case& c : cases) {
        PBValidator* validator = block->GetDesc()->GetParamDefByID(c.list)->validator;
        PB2Value v;
        v.r = c.node;
        EXPECT_EQ(validator->Validate(v, scene.modifier, c.list, 0) != FALSE, c.accepted) << c.what;
    }
    block->Append(M::Parameter_Forces, 1, &warp);
    block->Append(M::Parameter_Objects, 1, &mesh);
    for (ParamID list : {M::Parameter_Forces, M::Parameter_Objects}) {
        PB2Value v;
        v.r = list == M::Parameter_Forces ? warp : mesh;
        EXPECT_FALSE(block->GetDesc()->GetParamDefByID(list)->validator->Validate(v, scene.modifier, list, 1)) << "already listed";
    }
}

// Set-up parameters stop a running simulation from being stepped; the others do not.
TEST(DynamicsModifier, SetUpParametersClearTheSimulationSetUp)
{
    DynamicsScene scene;
    IParamBlock2* block = scene.Block();
    const struct {
        ParamID id;
        bool clears;
    } cases[] = {{M::Parameter_AutoWisp, true},   {M::Parameter_WispRad, true}, {M::Parameter_WispScale, true},
                 {M::Parameter_SelfCol, true},    {M::Parameter_SelfSkip, true}, {M::Parameter_MutCol, true},
                 {M::Parameter_OrientDep, true},  {M::Parameter_ColEnable, true}, {M::Parameter_UsePrim, true},
                 {M::Parameter_StartSeg, true},   {M::Parameter_Damping, false}, {M::Parameter_Flex, false},
                 {M::Parameter_Mass, false},      {M::Parameter_KeyStep, false}, {M::Parameter_SwingLimit, false}};
    for (const auto& c : cases) {
        scene.modifier->SetSimulationInitialized(true);
        const ParamType2 type = block->GetParameterType(c.id);
        if (type == TYPE_FLOAT || type == TYPE_ANGLE)
            block->SetValue(c.id, 0, block->GetFloat(c.id, 0) * 0.5f + 0.25f);
        else
            block->SetValue(c.id, 0, block->GetInt(c.id, 0) == 0 ? 1 : (type == TYPE_BOOL ? 0 : 2));
        EXPECT_EQ(scene.modifier->IsSimulationInitialized(), !c.clears) << c.id;
    }
}

TEST(DynamicsModifier, ARenderSeesNoCollisionObjects)
{
    DynamicsScene scene;
    IParamBlock2* block = scene.Block();
    INode* nodes[] = {scene.session.core->CreateObjectNode(CreateNewTriObject(), "A"),
                      scene.session.core->CreateObjectNode(CreateNewTriObject(), "B")};
    block->Append(M::Parameter_Objects, 1, &nodes[1]);
    block->Append(M::Parameter_Objects, 1, &nodes[0]);
    {
        RenderSession render(*scene.session.core);
        render.Begin(0);
        EXPECT_EQ(block->Count(M::Parameter_Objects), 0);
        render.End(0);
    }
    ASSERT_EQ(block->Count(M::Parameter_Objects), 2);
    EXPECT_EQ(block->GetINode(M::Parameter_Objects, 0, 0), nodes[1]);
    EXPECT_EQ(block->GetINode(M::Parameter_Objects, 0, 1), nodes[0]);
}

// What the block holds reaches the simulator's parameters at the start and before every step.
TEST(DynamicsModifierData, TheBlockReachesTheSimulator)
{
    DynamicsScene scene(PhysicsHost::Recording);
    IParamBlock2* block = scene.Block();
    INode* warp = scene.session.core->CreateObjectNode(new testing_host::TestSpaceWarp(), "Warp");
    block->Append(M::Parameter_Forces, 1, &warp);
    const struct {
        ParamID id;
        float value;
    } floats[] = {{M::Parameter_Mass, 2.5f},       {M::Parameter_Damping, 3.5f},    {M::Parameter_Flex, 4.5f},
                  {M::Parameter_WispScale, 0.25f}, {M::Parameter_SwingLimit, 0.5f}, {M::Parameter_ForceMult, 7.0f},
                  {M::Parameter_WispRad, 0.75f},   {M::Parameter_SurfFrict, 30.0f}, {M::Parameter_SurfBounce, 40.0f}};
    for (const auto& f : floats)
        block->SetValue(f.id, 0, f.value);
    block->SetValue(M::Parameter_StartSeg, 0, 1);
    block->SetValue(M::Parameter_SelfCol, 0, 0);
    block->SetValue(M::Parameter_AutoWisp, 0, 1);
    block->SetValue(M::Parameter_PreviewCol, 0, 0);
    block->SetValue(M::Parameter_DampChan, 0, 0x0200);
    scene.physics.integrator->Simulate(0, 1);
    const Kavrilon::Simulator* simulator = scene.DataOf()->GetSimulator();
    ASSERT_NE(simulator, nullptr);
    const Kavrilon::SimulatorParameters& p = simulator->parameters;
    EXPECT_EQ(p.time, kFrame) << "read again before the step";
    EXPECT_FLOAT_EQ(p.mass.value, 2.5f);
    EXPECT_FLOAT_EQ(p.damping.value, 3.5f);
    EXPECT_FLOAT_EQ(p.flex.value, 4.5f);
    EXPECT_FLOAT_EQ(p.wispScale.value, 0.25f);
    EXPECT_FLOAT_EQ(p.swingLimit, 0.5f);
    EXPECT_FLOAT_EQ(p.forceMult, 7.0f);
    EXPECT_FLOAT_EQ(p.wispRad, 0.75f);
    EXPECT_FLOAT_EQ(p.surfFrict, 30.0f);
    EXPECT_FLOAT_EQ(p.surfBounce, 40.0f);
    EXPECT_EQ(p.startSeg, 1);
    EXPECT_FALSE(p.selfCol);
    EXPECT_EQ(p.autoWisp, 1);
    EXPECT_FALSE(p.previewCol);
    EXPECT_EQ(p.damping.channelType, 1) << "a per-vertex channel";
    EXPECT_EQ(p.damping.channelIndex, 1);
    EXPECT_EQ(p.mass.channelType, -1);
    EXPECT_EQ(p.forces, std::vector<INode*>{warp});
    const MaxCurveDiagramData* ramps[] = {scene.modifier->GetCurveDiagram(0), scene.modifier->GetCurveDiagram(1),
                                          scene.modifier->GetCurveDiagram(2), scene.modifier->GetCurveDiagram(3)};
    EXPECT_EQ(p.mass.curve, ramps[0]);
    EXPECT_EQ(p.damping.curve, ramps[1]);
    EXPECT_EQ(p.flex.curve, ramps[2]);
    EXPECT_EQ(p.wispScale.curve, ramps[3]);
}

// A captured state of the input's counts is where the run starts: the bodies stand on its points.
TEST(DynamicsModifierData, ACapturedStateIsTheInitialState)
{
    DynamicsScene scene(PhysicsHost::Recording);
    IParamBlock2* block = scene.Block();
    scene.At(0);
    FillStraight(*HairOf(scene.guides), kStrands, kPoints, [](int s, int p) { return Sideways(s, p) + Vector3(0.0f, 0.0f, 5.0f * p); });
    scene.guides->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    scene.session.core->SetCurEditObject(scene.modifier);
    {
        rollout_testing::PanelRollout ops(block, 1, M::IDD_DYNAMICS_OPS);
        ops.Command(M::IDC_CAPTURE_STATE);
    }
    scene.session.core->SetCurEditObject(nullptr);
    FillStraight(*HairOf(scene.guides), kStrands, kPoints, Sideways);
    scene.guides->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    ASSERT_NE(scene.DataOf()->GetCapturedState(), nullptr);
    scene.physics.integrator->Simulate(0, 0);
    const Kavrilon::Simulator* simulator = scene.DataOf()->GetSimulator();
    ASSERT_NE(simulator, nullptr);
    // The first capsule of strand 0 runs from (0, 0, 0) to (1, 0, 5) in the captured state.
    const NxVec3 centre = simulator->GetSegmentActors()[0]->getGlobalPose().t;
    EXPECT_NEAR(centre.x, 0.5f, 1e-4f);
    EXPECT_NEAR(centre.z, 2.5f, 1e-4f);

    // A recording from the captured state records it as its first frame, then lets it go.
    scene.physics.integrator->Reset();
    ASSERT_NE(scene.DataOf()->GetCapturedState(), nullptr);
    scene.physics.integrator->Record(0, 1);
    EXPECT_EQ(scene.DataOf()->GetCapturedState(), nullptr);
    ASSERT_EQ(block->Count(M::Parameter_RecordedVertexPositions), 2 * kStrands * kPoints);
    for (int s = 0; s < kStrands; ++s)
        for (int p = 0; p < kPoints; ++p) {
            const Vector3 captured = Sideways(s, p) + Vector3(0.0f, 0.0f, 5.0f * p);
            const Point3 first = block->GetPoint3(M::Parameter_RecordedVertexPositions, 0, s * kPoints + p);
            EXPECT_EQ(Vector3(first.x, first.y, first.z), captured) << s << " " << p;
        }
}

// ---- Per-node data and the physics ---------------------------------------------------------------

TEST(DynamicsModifierData, WithoutPhysicsTheInputPassesAndTheListenerHearsOnce)
{
    DynamicsScene scene(PhysicsHost::None);
    GuidesObject* other = scene.session.NewGuides();
    FillStraight(*HairOf(other), 2, kPoints, Sideways);
    INode* second = scene.session.core->CreateObjectNode(other, "Second");
    scene.Add(second);
    EXPECT_EQ(scene.At(0), scene.Input());
    EXPECT_EQ(scene.At(kFrame, second).size(), static_cast<size_t>(2 * kPoints));
    const std::wstring line = L"Failure: Could not retrieve ICCPhysxIntegratorExt. Built against an SDK incompatible with the current "
                              L"plugin. Did you maybe install the NVIDIA version?\n";
    EXPECT_EQ(Count(MaxScript::GetListenerText(), line), 1u) << "once per process, not per node";
    EXPECT_NE(scene.DataOf(), nullptr);
    EXPECT_NE(scene.DataOf(second), nullptr);
}

// On Bullet: the strands swing down, each segment keeps its length, the roots stay where the node
// puts them; two nodes with one modifier each get every callback.
TEST(DynamicsModifierData, OnBulletStrandsSwingAtTheirRestLengths)
{
    DynamicsScene scene;
    GuidesObject* other = scene.session.NewGuides();
    FillStraight(*HairOf(other), 2, kPoints, Sideways);
    INode* second = scene.session.core->CreateObjectNode(other, "Second");
    Matrix3 away;
    away.IdentityMatrix();
    away.SetTrans(Point3(0.0f, 50.0f, 0.0f));
    second->SetLocalTMKeys({{0, away}, {10 * kFrame, away * TransMatrix(Point3(0.0f, 0.0f, 30.0f))}});
    GetOrCreateDerivedObject(second)->AddModifier(scene.modifier);
    scene.At(0);
    scene.At(0, second);
    scene.physics.integrator->Simulate(0, 10);
    const std::vector<Vector3> input = scene.Input();
    for (INode* n : {scene.node, second}) {
        const std::vector<Vector3> points = scene.At(10 * kFrame, n);
        const int strands = n == second ? 2 : kStrands;
        ASSERT_EQ(points.size(), static_cast<size_t>(strands * kPoints));
        float moved = 0.0f;
        for (int s = 0; s < strands; ++s) {
            const size_t root = static_cast<size_t>(s * kPoints);
            EXPECT_EQ(points[root], input[root]) << "the root stays";
            for (int p = 1; p < kPoints; ++p) {
                EXPECT_NEAR(Distance(points[root + p], points[root + p - 1]), 1.0f, 1e-4f) << s << " " << p;
                moved = std::max(moved, Distance(points[root + p], input[root + p]));
            }
        }
        EXPECT_GT(moved, 0.5f) << "gravity swings the strands";
        const Kavrilon::Simulator* simulator = scene.DataOf(n)->GetSimulator();
        ASSERT_NE(simulator, nullptr);
        ASSERT_FALSE(simulator->GetRoots().empty());
        const NxVec3 root = simulator->GetRoots()[0]->getGlobalPose().t;
        const Point3 expected = Point3(0.0f, 0.0f, 0.0f) * n->GetObjectTM(10 * kFrame);
        EXPECT_NEAR(root.x, expected.x, 1e-3f);
        EXPECT_NEAR(root.z, expected.z, 1e-3f) << "the root body follows the animated node";
    }
    scene.physics.integrator->Reset();
    EXPECT_EQ(scene.DataOf()->GetSimulator(), nullptr);
    EXPECT_EQ(scene.At(0), input) << "after a reset the input shows again";
}

// A head as a new user makes one: strands of 10 points, 14 long, standing out of the upper part
// of a sphere of radius 10 that is also the collision surface, both keyed to move 20 units along x
// and back within 24 frames.
constexpr float kHeadRadius = 10.0f;
constexpr int kHeadStrands = 60;
constexpr int kHeadPoints = 10;
constexpr int kHeadFrames = 24;
// Roots spread evenly over the upper two thirds of the sphere (a golden-angle spiral).
Vector3 HeadRoot(int strand)
{
    const float z = 1.0f - 1.4f * (static_cast<float>(strand) + 0.5f) / static_cast<float>(kHeadStrands);
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float angle = 2.3999632f * static_cast<float>(strand);
    return Vector3(r * std::cos(angle), r * std::sin(angle), z) * kHeadRadius;
}
float AlongStrand(int point) { return 14.0f * static_cast<float>(point) / static_cast<float>(kHeadPoints - 1); }
// Standing out along the root's normal.
Vector3 OnHead(int strand, int point)
{
    const Vector3 root = HeadRoot(strand);
    return root + Tavrin::Geometry::Normalized(root) * AlongStrand(point);
}
// Combed: leaving the root along the surface, round the head's axis.
Vector3 CombedOnHead(int strand, int point)
{
    const Vector3 root = HeadRoot(strand);
    Vector3 along(-root.y(), root.x(), 0.0f);
    along = along.Length() > 1e-3f ? Tavrin::Geometry::Normalized(along) : Vector3(1.0f, 0.0f, 0.0f);
    return root + along * AlongStrand(point);
}

struct HeadScene : DynamicsScene {
    explicit HeadScene(Vector3 (*strands)(int, int) = OnHead) : DynamicsScene(PhysicsHost::Bullet, kHeadStrands, kHeadPoints)
    {
        FillStraight(*HairOf(guides), kHeadStrands, kHeadPoints, strands);
        guides->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        TriObject* sphere = CreateNewTriObject();
        GenSphere(sphere->GetMesh(), 32, kHeadRadius, 1);
        head = session.core->CreateObjectNode(sphere, "Head");
        Matrix3 here, there;
        here.IdentityMatrix();
        there.IdentityMatrix();
        there.SetTrans(Point3(20.0f, 0.0f, 0.0f));
        for (INode* n : {node, head})
            n->SetLocalTMKeys({{0, here}, {kHeadFrames / 2 * kFrame, there}, {kHeadFrames * kFrame, here}});
        Block()->Append(M::Parameter_Objects, 1, &head);
    }
    INode* head = nullptr;
};

// One simulated frame of the head scene, in the strands' object space (where the head stands).
struct HeadFrame {
    float worstGap = 0.0f;  // the widest gap at a joint between two capsules, relative to the segment
    int inside = 0;         // strand points inside the head
    float tipDrop = 0.0f;   // how far the tips fell, on average
    float outward = 0.0f;   // the mean cosine between a strand's root-to-tip line and its root's normal
};

HeadFrame Measure(HeadScene& scene, TimeValue t)
{
    HeadFrame m;
    const std::vector<Vector3> points = scene.At(t);
    for (int s = 0; s < kHeadStrands; ++s) {
        const size_t root = static_cast<size_t>(s * kHeadPoints);
        // The sphere's facets lie within 0.05 of its radius.
        for (int p = 1; p < kHeadPoints; ++p)
            m.inside += points[root + p].Length() < kHeadRadius - 0.1f;
        const Vector3 tip = points[root + kHeadPoints - 1];
        m.tipDrop += OnHead(s, kHeadPoints - 1).z() - tip.z();
        m.outward += Tavrin::Geometry::Dot(Tavrin::Geometry::Normalized(tip - points[root]), Tavrin::Geometry::Normalized(points[root]));
    }
    m.tipDrop /= kHeadStrands;
    m.outward /= kHeadStrands;
    const Kavrilon::Simulator* simulator = scene.DataOf()->GetSimulator();
    if (simulator == nullptr)
        return m;
    const std::vector<NxActor*>& capsules = simulator->GetSegmentActors();
    const std::vector<float>& lengths = simulator->GetSegmentLengths();
    for (size_t g = 0; g + 1 < capsules.size(); ++g) {
        if ((g + 1) % (kHeadPoints - 1) == 0)
            continue;  // the next strand's first segment
        const NxMat34 a = capsules[g]->getGlobalPose(), b = capsules[g + 1]->getGlobalPose();
        const NxVec3 end = a.t - a.M.getColumn(2) * (0.5f * lengths[g]);
        const NxVec3 start = b.t + b.M.getColumn(2) * (0.5f * lengths[g + 1]);
        m.worstGap = std::max(m.worstGap, (end - start).magnitude() / lengths[g]);
    }
    return m;
}

// On the moving head the capsule chains stay jointed end to end and no strand point enters the
// head. The defaults give a stiff puff: the swing limit of 20 degrees is shared by the whole strand,
// so the strands sag but keep pointing outward; a swing limit of 180 degrees lets them hang.
TEST(DynamicsModifierData, OnAMovingHeadTheChainsHoldAndTheHairStaysOut)
{
    for (const bool hanging : {false, true}) {
        SCOPED_TRACE(hanging ? "swing limit 180 degrees" : "defaults");
        HeadScene scene;
        if (hanging)
            scene.Block()->SetValue(M::Parameter_SwingLimit, 0, 3.1415927f);
        scene.At(0);
        HeadFrame last;
        for (int f = 1; f <= kHeadFrames; ++f) {
            scene.physics.integrator->Simulate(0, f);
            last = Measure(scene, f * kFrame);
            EXPECT_LT(last.worstGap, 0.03f) << "frame " << f;
            EXPECT_EQ(last.inside, 0) << "frame " << f;
        }
        if (hanging) {
            EXPECT_GT(last.tipDrop, 5.0f);
            EXPECT_LT(last.outward, 0.8f);
        } else {
            EXPECT_GT(last.tipDrop, 0.5f) << "the strands sag";
            EXPECT_GT(last.outward, 0.9f) << "and keep pointing outward";
        }
    }
    // Combed strands free to hang fall onto the head: its spheres hold them out.
    HeadScene combed(CombedOnHead);
    combed.Block()->SetValue(M::Parameter_SwingLimit, 0, 3.1415927f);
    combed.At(0);
    for (int f = 1; f <= kHeadFrames; ++f) {
        combed.physics.integrator->Simulate(0, f);
        const HeadFrame m = Measure(combed, f * kFrame);
        EXPECT_LT(m.worstGap, 0.03f) << "combed, frame " << f;
        EXPECT_EQ(m.inside, 0) << "combed, frame " << f;
    }
}

// A recording with key step 2 stores frames 0, 2, 4, 6; playback reads whole frames, moves linearly
// between stored ones and holds the first and last outside them, and keeps the input up to the
// start segment.
TEST(DynamicsModifierData, RecordingAndPlayback)
{
    DynamicsScene scene;
    IParamBlock2* block = scene.Block();
    block->SetValue(M::Parameter_KeyStep, 0, 2);
    // No evaluation before: the host evaluates the scene before it tells of the recording.
    scene.physics.integrator->Record(0, 6);
    const int V = kStrands * kPoints;
    EXPECT_EQ(block->GetInt(M::Parameter_RecordedFrameTickCount, 0), kFrame);
    EXPECT_EQ(block->GetInt(M::Parameter_RecordedVertexCount, 0), V);
    EXPECT_EQ(block->GetInt(M::Parameter_RecordedFirstFrame, 0), 0);
    ASSERT_EQ(block->Count(M::Parameter_NodeSID), kStrands);
    for (int i = 0; i < kStrands; ++i) {
        EXPECT_EQ(block->GetInt(M::Parameter_NodeSID, 0, i), i * kPoints);
    }
    ASSERT_EQ(block->Count(M::Parameter_RecordedVertexPositions), 7 * V);
    const auto recorded = [&](int frame, int vertex) { return block->GetPoint3(M::Parameter_RecordedVertexPositions, 0, frame * V + vertex); };
    const std::vector<Vector3> input = scene.Input();
    for (int frame = 0; frame <= 6; ++frame) {
        const bool stored = frame % 2 == 0;
        for (int v = kPoints; v < V; v += kPoints) {
            // Every point of a stored frame, the roots too (strand 0's root is the origin, like an
            // empty slot).
            const Point3 root = recorded(frame, v);
            EXPECT_EQ(root == Point3(input[v].x(), input[v].y(), input[v].z()), stored) << frame << " " << v;
        }
    }
    const auto near = [](const Vector3& a, const Point3& b) { return (a - Vector3(b.x, b.y, b.z)).Length() < 1e-4f; };
    const struct {
        TimeValue t;
        int lower, upper;
        float u;
    } times[] = {{4 * kFrame, 4, 4, 0.0f}, {3 * kFrame, 2, 4, 0.5f}, {-5 * kFrame, 0, 0, 0.0f}, {20 * kFrame, 6, 6, 0.0f}};
    for (const auto& c : times) {
        const std::vector<Vector3> played = scene.At(c.t);
        ASSERT_EQ(played.size(), static_cast<size_t>(V));
        for (int v = 0; v < V; ++v) {
            const Point3 expected = recorded(c.lower, v) * (1.0f - c.u) + recorded(c.upper, v) * c.u;
            EXPECT_TRUE(near(played[v], expected) || v % kPoints == 0) << c.t << " vertex " << v;
        }
    }
    EXPECT_GT(Distance(scene.At(6 * kFrame)[kPoints - 1], input[kPoints - 1]), 0.5f) << "the recording moved";

    // Points up to the start segment keep the input: move the input and look.
    block->SetValue(M::Parameter_StartSeg, 0, 2);
    FillStraight(*HairOf(scene.guides), kStrands, kPoints, [](int s, int p) { return Sideways(s, p) + Vector3(0.0f, 9.0f, 0.0f); });
    scene.guides->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    const std::vector<Vector3> moved = scene.At(6 * kFrame);
    for (int s = 0; s < kStrands; ++s)
        for (int p = 0; p < kPoints; ++p) {
            const int v = s * kPoints + p;
            if (p <= 2) {
                EXPECT_EQ(moved[v], Sideways(s, p) + Vector3(0.0f, 9.0f, 0.0f)) << v;
            } else {
                EXPECT_TRUE(near(moved[v], recorded(6, v))) << v;
            }
        }

    // Other point counts than recorded: point i of n at the fraction i / (n - 1) of the recorded
    // strand, between its two nearest recorded points, so the last point is the recorded tip.
    block->SetValue(M::Parameter_StartSeg, 0, 0);
    for (const int n : {4, 8}) {
        FillStraight(*HairOf(scene.guides), kStrands, n, Sideways);
        scene.guides->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        const std::vector<Vector3> resampled = scene.At(6 * kFrame);
        ASSERT_EQ(resampled.size(), static_cast<size_t>(kStrands * n));
        for (int s = 0; s < kStrands; ++s) {
            EXPECT_EQ(resampled[s * n], Sideways(s, 0)) << "point 0 stays";
            for (int i = 1; i < n; ++i) {
                const float e = static_cast<float>(i) * static_cast<float>(kPoints - 1) / static_cast<float>(n - 1);
                const int k = std::min(static_cast<int>(std::floor(e)), kPoints - 2);
                const float u = e - static_cast<float>(k);
                const Point3 expected = recorded(6, s * kPoints + k) * (1.0f - u) + recorded(6, s * kPoints + k + 1) * u;
                EXPECT_TRUE(near(resampled[s * n + i], expected)) << n << " points: " << s << " " << i << " (k = " << k << ")";
            }
            EXPECT_TRUE(near(resampled[s * n + n - 1], recorded(6, s * kPoints + kPoints - 1))) << n << " points: the recorded tip";
        }
    }
}

// Playback reads the key step the recording was made with, whatever "keyStep" says later (also in
// a reopened scene): with key step 3 frames 0, 3, 6, 9 are stored, and frames between them are
// the blend of the two stored ones by their distance, never the empty slots in between.
TEST(DynamicsModifierData, PlaybackFollowsTheRecordingsOwnKeyStep)
{
    DynamicsScene scene;
    IParamBlock2* block = scene.Block();
    block->SetValue(M::Parameter_KeyStep, 0, 3);
    scene.physics.integrator->Record(0, 9);
    const int V = kStrands * kPoints;
    ASSERT_EQ(block->Count(M::Parameter_RecordedVertexPositions), 10 * V);
    std::vector<Point3> positions;
    for (int i = 0; i < 10 * V; ++i)
        positions.push_back(block->GetPoint3(M::Parameter_RecordedVertexPositions, 0, i));
    const auto recorded = [&](int frame, int vertex) { return positions[static_cast<size_t>(frame * V + vertex)]; };
    ASSERT_GT(Length(recorded(9, kPoints - 1) - recorded(0, kPoints - 1)), 0.5f) << "the recording moved";
    const struct {
        int frame, lower, upper;
        float u;
    } frames[] = {{4, 3, 6, 1.0f / 3.0f}, {5, 3, 6, 2.0f / 3.0f}, {7, 6, 9, 1.0f / 3.0f}, {6, 6, 6, 0.0f}, {1, 0, 3, 1.0f / 3.0f}};
    const auto check = [&](const char* when) {
        for (const auto& f : frames) {
            const std::vector<Vector3> played = scene.At(f.frame * kFrame);
            ASSERT_EQ(played.size(), static_cast<size_t>(V)) << when;
            for (int v = 0; v < V; ++v) {
                if (v % kPoints == 0)
                    continue;
                const Point3 expected = recorded(f.lower, v) * (1.0f - f.u) + recorded(f.upper, v) * f.u;
                EXPECT_LT(Distance(played[v], Vector3(expected.x, expected.y, expected.z)), 1e-4f)
                    << when << ": frame " << f.frame << " vertex " << v;
            }
        }
    };
    for (const int keyStep : {3, 1, 2}) {
        block->SetValue(M::Parameter_KeyStep, 0, keyStep);
        check(("key step now " + std::to_string(keyStep)).c_str());
    }
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*scene.session.core, bytes), IO_OK);
    scene.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*scene.session.core, bytes, error), IO_OK) << error;
    scene.node = scene.session.core->GetINodeByName("Strands");
    ASSERT_NE(scene.node, nullptr);
    auto* stack = static_cast<IDerivedObject*>(scene.node->GetObjectRef());
    scene.modifier = static_cast<DynamicsModifier*>(stack->GetModifier(0));
    // The test's strand object keeps no strands in a scene: the same input again.
    FillStraight(*HairOf(static_cast<Object*>(stack->GetObjRef())), kStrands, kPoints, Sideways);
    stack->GetObjRef()->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    block = scene.Block();
    EXPECT_EQ(block->GetInt(M::Parameter_RecordedKeyStep, 0), 3);
    check("reopened at key step 2");
}

// kvPhysics.record a b records frames a to b and gives the scene its animation range back.
TEST(DynamicsModifierData, RecordingLeavesTheAnimationRangeAsItWas)
{
    DynamicsScene scene;
    const Interval range(-10 * kFrame, 100 * kFrame);
    scene.session.core->SetAnimRange(range);
    ASSERT_TRUE(ExecuteMAXScriptScript("kvPhysics.record 2 6", TRUE));
    const Interval after = scene.session.core->GetAnimRange();
    EXPECT_EQ(after.Start(), range.Start());
    EXPECT_EQ(after.End(), range.End());
    IParamBlock2* block = scene.Block();
    EXPECT_EQ(block->GetInt(M::Parameter_RecordedFirstFrame, 0), 2);
    EXPECT_EQ(block->Count(M::Parameter_RecordedVertexPositions), 5 * kStrands * kPoints) << "frames 2 to 6";
}

// Reset clears the recording, Capture State keeps a state; a state with one strand fewer than the
// input is refused with a message and the run starts from the input.
TEST(DynamicsModifierData, ResetAndCaptureStateButtons)
{
    DynamicsScene scene;
    IParamBlock2* block = scene.Block();
    scene.At(0);
    scene.physics.integrator->Record(0, 2);
    ASSERT_GT(block->Count(M::Parameter_RecordedVertexPositions), 0);
    scene.session.core->SetCurEditObject(scene.modifier);
    {
        rollout_testing::PanelRollout ops(block, 1, M::IDD_DYNAMICS_OPS);
        ops.Command(M::IDC_RESET);
        EXPECT_EQ(block->Count(M::Parameter_RecordedVertexPositions), 0);
        EXPECT_EQ(block->Count(M::Parameter_NodeSID), 0);
        scene.physics.integrator->Reset();
        EXPECT_EQ(scene.At(0), scene.Input()) << "nothing plays back";

        FillStraight(*HairOf(scene.guides), kStrands - 1, kPoints, Sideways);
        scene.guides->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        scene.session.core->SetTime(0);
        ops.Command(M::IDC_CAPTURE_STATE);
        ASSERT_NE(scene.DataOf()->GetCapturedState(), nullptr);
    }
    scene.session.core->SetCurEditObject(nullptr);
    FillStraight(*HairOf(scene.guides), kStrands, kPoints, Sideways);
    scene.guides->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    scene.physics.integrator->Reset();
    GetCOREInterface()->SetQuietMode(FALSE);
    Win32::Testing::ScriptedUser user;
    scene.physics.integrator->Simulate(0, 3);
    ASSERT_EQ(user.messageBoxes.size(), 1u);
    EXPECT_EQ(user.messageBoxes[0].text,
              L"Cannot use captured state object because it doesn't have the same hair\nand/or vertex count. Please re-capture the "
              L"state with an appropriate\nobject. Using input hair.\r\n");
    const Kavrilon::Simulator* simulator = scene.DataOf()->GetSimulator();
    ASSERT_NE(simulator, nullptr) << "the run starts from the input";
    EXPECT_EQ(simulator->GetRoots().size(), static_cast<size_t>(kStrands));
}

// Writes outside the recording are skipped: a time past the range, a strand past the recorded ones,
// a point past its strand.
TEST(DynamicsModifierData, PointsOutsideTheRecordingAreSkipped)
{
    DynamicsScene scene(PhysicsHost::Recording);
    scene.At(0);
    M::Data* data = scene.DataOf();
    ASSERT_NE(data, nullptr);
    scene.session.core->SetAnimRange(Interval(0, 2 * kFrame));
    scene.session.core->SetTime(0);
    Physics::PhysicsWorld& world = scene.physics.integrator->World();
    TestEvent event;
    event.sdk = &world;
    event.scene = &world;
    data->OnRecordingStart(event);
    data->OnSimulationStart(event);
    ASSERT_TRUE(data->IsRecording());
    const std::vector<Point3> before = data->GetRecordBuffer();
    ASSERT_EQ(before.size(), static_cast<size_t>(3 * kStrands * kPoints));
    const Point3 marker(99.0f, 99.0f, 99.0f);
    data->StoreRecordedPoint(3 * kFrame, 0, 0, marker);
    data->StoreRecordedPoint(40 * kFrame, kStrands - 1, kPoints - 1, marker);
    data->StoreRecordedPoint(kFrame, kStrands, 0, marker);
    data->StoreRecordedPoint(kFrame, 0, kPoints, marker);
    data->StoreRecordedPoint(kFrame, kStrands - 1, kPoints, marker);
    data->StoreRecordedPoint(kFrame, -1, 0, marker);
    EXPECT_EQ(data->GetRecordBuffer(), before);
    data->StoreRecordedPoint(kFrame, 1, 2, marker);
    EXPECT_EQ(data->GetRecordBuffer()[kStrands * kPoints + kPoints + 2], marker) << "a point inside is stored";

    // More strands than recorded: the extra ones are not recorded.
    FillStraight(*HairOf(scene.guides), kStrands + 2, kPoints, Sideways);
    scene.guides->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    scene.session.core->SetTime(2 * kFrame);
    scene.At(2 * kFrame);
    EXPECT_EQ(data->GetRecordBuffer().size(), before.size());
    data->OnRecordingEnd(event);
}

// Recorded tables that contradict each other (a damaged scene, a script) play nothing.
TEST(DynamicsModifierData, LyingRecordingsPlayNothing)
{
    DynamicsScene scene(PhysicsHost::Recording);
    IParamBlock2* block = scene.Block();
    scene.At(0);
    scene.physics.integrator->Record(0, 2);
    const int V = kStrands * kPoints;
    ASSERT_EQ(block->Count(M::Parameter_RecordedVertexPositions), 3 * V);
    const std::vector<Vector3> input = scene.Input();
    struct Lie {
        const char* what;
        void (*apply)(IParamBlock2&);
    };
    const Lie lies[] = {
        {"a first vertex past the count", [](IParamBlock2& b) { b.SetValue(M::Parameter_NodeSID, 0, 1000, 2); }},
        {"first vertices running back", [](IParamBlock2& b) { b.SetValue(M::Parameter_NodeSID, 0, 1, 3); }},
        {"a negative first vertex", [](IParamBlock2& b) { b.SetValue(M::Parameter_NodeSID, 0, -4, 0); }},
        {"a vertex count above the positions", [](IParamBlock2& b) { b.SetValue(M::Parameter_RecordedVertexCount, 0, 1000); }},
        {"positions of no whole frame", [](IParamBlock2& b) { b.Delete(M::Parameter_RecordedVertexPositions, 0, 3); }},
        {"no ticks per frame", [](IParamBlock2& b) { b.SetValue(M::Parameter_RecordedFrameTickCount, 0, 0); }},
    };
    std::vector<int> sids;
    for (int i = 0; i < kStrands; ++i)
        sids.push_back(block->GetInt(M::Parameter_NodeSID, 0, i));
    std::vector<Point3> positions;
    for (int i = 0; i < 3 * V; ++i)
        positions.push_back(block->GetPoint3(M::Parameter_RecordedVertexPositions, 0, i));
    for (const Lie& lie : lies) {
        block->ZeroCount(M::Parameter_NodeSID);
        block->Append(M::Parameter_NodeSID, kStrands, sids.data());
        block->ZeroCount(M::Parameter_RecordedVertexPositions);
        block->Append(M::Parameter_RecordedVertexPositions, 3 * V, positions.data());
        block->SetValue(M::Parameter_RecordedVertexCount, 0, V);
        block->SetValue(M::Parameter_RecordedFrameTickCount, 0, kFrame);
        EXPECT_NE(scene.At(2 * kFrame), input) << "the honest recording plays: " << lie.what;
        lie.apply(*block);
        EXPECT_EQ(scene.At(2 * kFrame), input) << lie.what;
    }
}

// A data cloned while its simulation runs starts idle; both go without freeing anything twice.
TEST(DynamicsModifierData, ACloneMadeMidRunIsIdle)
{
    DynamicsScene scene;
    scene.At(0);
    scene.physics.integrator->Simulate(0, 3);
    M::Data* data = scene.DataOf();
    ASSERT_NE(data->GetSimulator(), nullptr);
    const size_t bodies = scene.physics.integrator->World().getNbActors();
    std::unique_ptr<LocalModData> clone(data->Clone());
    EXPECT_EQ(static_cast<M::Data*>(clone.get())->GetSimulator(), nullptr);
    EXPECT_EQ(static_cast<M::Data*>(clone.get())->GetHeldObject(), data->GetHeldObject()) << "the held hair is shared";
    scene.physics.integrator->Simulate(0, 5);
    clone.reset();
    EXPECT_EQ(scene.physics.integrator->World().getNbActors(), bodies) << "the clone released nothing";
    EXPECT_NE(scene.DataOf()->GetSimulator(), nullptr);
    scene.physics.integrator->Release();
    EXPECT_EQ(scene.physics.integrator->World().getNbActors(), 0u);
}

}  // namespace dynamicsmodifier_test

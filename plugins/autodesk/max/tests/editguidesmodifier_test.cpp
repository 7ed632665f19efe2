// The Edit Guides modifier as the host uses it: made from the loaded plug-in's descriptor, put on
// a guides node, evaluated against the host-free replay of the same delta, edited, undone, cloned,
// saved and loaded.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brushes/guidesdelta.h"
#include "brushes/testing/guidesfixtures.h"
#include "core/operatordefinitionlibrary.h"
#include "core/templates/template.h"
#include "hair/hair.h"
#include "platform/max/core/animate.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/undo/hold.h"
#include "platform/max/maxscript/evaluator.h"
#include "nativetools/parallel.h"
#include "nativetools/stringtools.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/fuzz/editguidesfuzzinput.h"
#include "plugins/autodesk/max/scenefile/chunkstreamsmax.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"
#include "plugins/autodesk/max/tests/corpusreplay.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "standalone/operators/memorychunkstream.h"

namespace {

using namespace strandobjects_testing;
using Kavrilon::EditGuidesModifier;
using Tavrin::Kavrilon::IHair;
using Tavrin::Plugins::Kavrilon::EditContext;
using Tavrin::Plugins::Kavrilon::GuidesDelta;
using EG = EditGuidesModifier;
using Space = IHair::CoordinateSpace;
using FreeHair = Tavrin::Plugins::Kavrilon::Hair;

constexpr int kStrands = 6;
constexpr int kPoints = 5;

// Strand s rooted at (2s, 0, 0), straight up; ids 100 + 7s; per-strand channel 0 (the selection) is 0.
void FillGuides(Hair& hair, int strands = kStrands)
{
    FillStraight(hair, strands, kPoints, [](int s, int p) { return Vector3(2.0f * s, 0.0f, static_cast<float>(p)); });
    hair.SetUsesStrandIds(true);
    std::vector<int32_t> ids;
    for (int s = 0; s < strands; ++s)
        ids.push_back(100 + 7 * s);
    hair.SetStrandIds(0, strands, ids.data());
    hair.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
}

EditGuidesModifier* NewEditGuides(Interface& core, bool loading = false)
{
    if (loading)
        return static_cast<EditGuidesModifier*>(static_cast<Modifier*>(
            static_cast<ClassDesc*>(core.GetDllDir().FindClass(OSM_CLASS_ID, Kavrilon::EditGuidesModifierClassId))->Create(TRUE)));
    return static_cast<EditGuidesModifier*>(static_cast<Modifier*>(core.CreateInstance(OSM_CLASS_ID, Kavrilon::EditGuidesModifierClassId)));
}

// Guides objects on nodes, each with the one modifier (instanced when there are several nodes).
struct EditScene {
    explicit EditScene(PluginSession& session, int nodes = 1) : core(*session.core)
    {
        modifier = NewEditGuides(core);
        for (int i = 0; i < nodes; ++i) {
            // Baked guides keep their strands in the scene file.
            auto* object = static_cast<GuidesObject*>(
                static_cast<Object*>(core.CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::BakedGuidesObjectClassId)));
            FillGuides(object->GetOwnGuides());
            objects.push_back(object);
            IDerivedObject* stack = core.CreateDerivedObject(object);
            stack->AddModifier(modifier);
            stacks.push_back(stack);
            this->nodes.push_back(core.CreateObjectNode(stack, ("Guides" + std::to_string(i)).c_str()));
        }
    }
    Hair* Output(TimeValue t = 0, int node = 0) { return HairOf(nodes[static_cast<size_t>(node)]->EvalWorldState(t).obj); }
    EG::Data* DataOf(int node = 0) { return dynamic_cast<EG::Data*>(stacks[static_cast<size_t>(node)]->GetModContext(0)->localData); }
    IParamBlock2* Block() { return modifier->GetParamBlock(0); }
    // The input as the modifier sees it, outside the host.
    std::unique_ptr<FreeHair> InputCopy()
    {
        return Tavrin::Plugins::Kavrilon::Testing::CopyGuides(objects[0]->GetOwnGuides());
    }
    void SetDelta(const GuidesDelta& delta)
    {
        std::vector<float> list;
        delta.WriteFloatList(list);
        modifier->SetValue(EG::Parameter_Delta, Tavrin::Span<const float>(list.data(), list.size()));
    }

    Interface& core;
    EditGuidesModifier* modifier = nullptr;
    std::vector<GuidesObject*> objects;
    std::vector<IDerivedObject*> stacks;
    std::vector<INode*> nodes;
};

std::vector<int32_t> IdsOf(const IHair& hair)
{
    std::vector<int32_t> ids(static_cast<size_t>(hair.GetStrandCount()));
    if (!ids.empty() && !hair.GetStrandIds(0, hair.GetStrandCount(), ids.data()))
        ids.clear();
    return ids;
}

std::vector<float> StrandChannel(const IHair& hair, int channel)
{
    std::vector<float> values;
    for (int s = 0; s < hair.GetStrandCount(); ++s) {
        float v = 0.0f;
        hair.GetStrandChannelData(IHair::StrandDataType::PerStrand, channel, s, 1, &v);
        values.push_back(v);
    }
    return values;
}

std::vector<int32_t> HiddenIds(const IHair& hair)
{
    std::vector<int32_t> ids(static_cast<size_t>(hair.GetHiddenStrandIdCount()));
    if (!ids.empty())
        hair.GetHiddenStrandIds(0, static_cast<int32_t>(ids.size()), ids.data());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Points, ids, per-strand channels and hidden ids agree.
void ExpectSameGuides(const IHair& actual, const IHair& expected)
{
    ASSERT_EQ(actual.GetStrandCount(), expected.GetStrandCount());
    ASSERT_EQ(actual.GetVertexCount(), expected.GetVertexCount());
    const auto a = Tavrin::Plugins::Kavrilon::Testing::GetAllPoints(actual, Space::Object);
    const auto e = Tavrin::Plugins::Kavrilon::Testing::GetAllPoints(expected, Space::Object);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_LT((a[i] - e[i]).LengthSquared(), 1e-10f) << "point " << i;
    EXPECT_EQ(IdsOf(actual), IdsOf(expected));
    ASSERT_EQ(actual.GetStrandChannelCount(IHair::StrandDataType::PerStrand),
              expected.GetStrandChannelCount(IHair::StrandDataType::PerStrand));
    for (int c = 0; c < expected.GetStrandChannelCount(IHair::StrandDataType::PerStrand); ++c)
        EXPECT_EQ(StrandChannel(actual, c), StrandChannel(expected, c)) << "channel " << c;
    EXPECT_EQ(HiddenIds(actual), HiddenIds(expected));
}

// Edits made on a host-free copy of the input, recorded as the delta between the two.
struct DeltaCase {
    const char* name;
    std::function<void(FreeHair&)> edit;
};

const std::vector<DeltaCase>& DeltaCases()
{
    static const std::vector<DeltaCase> cases = {
        {"bent strand",
         [](FreeHair& h) {
             std::vector<Vector3> points(kPoints);
             h.GetVertices(kPoints, kPoints, points.data(), Space::Object);
             for (int p = 1; p < kPoints; ++p)
                 points[static_cast<size_t>(p)] += Vector3(0.3f * p, 0.1f, 0.0f);
             h.SetVertices(kPoints, kPoints, points.data(), Space::Object);
         }},
        {"channel value",
         [](FreeHair& h) {
             const float v = 0.25f;
             h.SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 3, 1, &v);
         }},
        {"deleted strand",
         [](FreeHair& h) {
             const int32_t index = 2;
             h.DeleteStrands(&index, 1);
         }},
        {"hidden strand",
         [](FreeHair& h) {
             const int32_t id = 114;
             h.SetHiddenStrandIds(&id, 1);
         }},
        {"all together",
         [](FreeHair& h) {
             std::vector<Vector3> points(kPoints);
             h.GetVertices(0, kPoints, points.data(), Space::Object);
             points.back() += Vector3(0.0f, 1.0f, -0.5f);
             h.SetVertices(0, kPoints, points.data(), Space::Object);
             const float v = 1.0f;
             h.SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 5, 1, &v);
             const int32_t index = 4;
             h.DeleteStrands(&index, 1);
         }},
    };
    return cases;
}

GuidesDelta MakeDelta(const FreeHair& input, const DeltaCase& c)
{
    auto before = Tavrin::Plugins::Kavrilon::Testing::CopyGuides(input);
    auto edited = Tavrin::Plugins::Kavrilon::Testing::CopyGuides(input);
    c.edit(*edited);
    return GuidesDelta(*before, *edited, EditContext::All());
}

// ---- identity and block ----

TEST(EditGuidesModifier, TheDescriptorMakesTheRealClassWithItsScriptingInterface)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    EditGuidesModifier* modifier = NewEditGuides(*session.core);
    ASSERT_NE(modifier, nullptr);
    EXPECT_EQ(modifier->ClassID(), Kavrilon::EditGuidesModifierClassId);
    EXPECT_EQ(modifier->SuperClassID(), OSM_CLASS_ID);
    MSTR name;
    modifier->GetClassName(name);
    EXPECT_EQ(std::string(name.data()), "Kv Edit Guides");
    EXPECT_EQ(modifier->InputType(), Class_ID(0x0BFD4D76, 0x5DC22B67));
    EXPECT_EQ(modifier->ChannelsUsed(), 0x23FFu);
    EXPECT_EQ(modifier->ChannelsChanged(), 0x23FFu);
    BaseInterface* mixin = modifier->GetInterface(Kavrilon::EditGuidesModifierInterfaceId);
    ASSERT_NE(mixin, nullptr);
    EXPECT_EQ(reinterpret_cast<FPMixinInterface*>(mixin)->GetMixinID(), Kavrilon::EditGuidesModifierInterfaceId);
    EXPECT_NE(modifier->GetInterface(I_EDITGUIDESPAINT), nullptr);
    EXPECT_EQ(modifier->NumRefs(), 1);
    EXPECT_NE(modifier->GetReference(0), nullptr);
    modifier->DeleteThis();
}

struct ParamRow {
    ParamID id;
    const char* name;
    ParamType2 type;
    double def;
    bool ranged;
    double low, high;
    MapID map;
    ControlType2 control;
    std::vector<int> controls;
    DWORD flags;
    const char* text;
};

// The block as declared: id, internal name, type, default, range, rollup and controls, flags, name.
const std::vector<ParamRow>& ParamRows()
{
    constexpr DWORD A = P_ANIMATABLE, L = P_NO_INIT;
    const auto SP = TYPE_SPINNER, CB = TYPE_SINGLECHECKBOX, N = TYPE_NONE;
    static const std::vector<ParamRow> rows = {
        {17, "applyAmount", TYPE_PCNT_FRAC, 1.0f, true, 0.0f, 1.0f, 0, SP, {1507, 1508}, A, "Apply Amount"},
        {41, "applyRampData", TYPE_FLOAT_TAB, 0, false, 0, 0, 0, N, {}, L, ""},
        {39, "optimizeStrandGeometry", TYPE_BOOL, 1, false, 0, 0, 0, CB, {1157}, 0, "Optimize Strand Geometry"},
        {40, "resampleStrands", TYPE_BOOL, 0, false, 0, 0, 0, CB, {1158}, 0, "Resample Strands"},
        {0, "useIK", TYPE_BOOL, 1, false, 0, 0, 5, CB, {1020}, 0, "Preserve Strand Length"},
        {1, "HDSolver", TYPE_BOOL, 1, false, 0, 0, 5, CB, {1066}, 0, "History Dependent Solver"},
        {2, "iterations", TYPE_INT, 2, true, 1, 999999999, 5, SP, {1067, 1068}, 0, "IK Iteration Count"},
        {51, "ikSmooth", TYPE_BOOL, 0, false, 0, 0, 5, CB, {1654}, 0, "Smooth"},
        {3, "cpAttenuation", TYPE_BOOL, 0, false, 0, 0, 0, N, {}, 0, ""},
        {4, "useSoftSelection", TYPE_BOOL, 0, false, 0, 0, 6, CB, {1019}, 0, ""},
        {5, "softSelectionNeighborCount", TYPE_INT, 5, true, 0, 999999999, 6, SP, {1020, 1021}, 0, ""},
        {6, "softSelectionDistance", TYPE_FLOAT, 999.0f, true, 0.0f, 1000000000.0f, 6, SP, {1493, 1499}, 0, ""},
        {37, "useTabletPressure", TYPE_BOOL, 1, false, 0, 0, 8, CB, {1155}, 0, "Use Tablet Pressure"},
        {7, "useSurfaceBrush", TYPE_BOOL, 0, false, 0, 0, 8, CB, {1153}, 0, "Use Surface Brush"},
        {21, "selectedBrushSize", TYPE_FLOAT, 100.0f, true, 1.0f, 1000000.0f, 8, SP, {1103, 1104}, 0, "Brush Size"},
        {20, "selectedBrushStrength", TYPE_FLOAT, 1.0f, true, 0.0f, 10.0f, 8, SP, {1066, 1067}, 0, "Brush Strength"},
        {22, "selectedBrushShape", TYPE_INT, 0, true, 0, 2, 0, N, {}, 0, "Brush Shape"},
        {23, "selectedBrushAffectSelectedOnly", TYPE_BOOL, 0, false, 0, 0, 8, CB, {1152}, 0, "Affect Selected Only"},
        {24, "selectedBrushAffectByRootsOnly", TYPE_BOOL, 0, false, 0, 0, 8, CB, {1200}, 0, "Affect by Roots Only"},
        {25, "selectedBrushRespectVertexWeights", TYPE_BOOL, 0, false, 0, 0, 8, CB, {1199}, 0, "Respect Vertex Weights"},
        {34, "selectedBrushPreserveStrandLength", TYPE_BOOL, 1, false, 0, 0, 8, CB, {1201}, 0, "Preserve Strand Length"},
        {52, "selectedBrushSmooth", TYPE_BOOL, 0, false, 0, 0, 8, CB, {1685}, 0, "Smooth"},
        {8, "brushStrengthAttenuationDiagram", TYPE_FLOAT_TAB, 0, false, 0, 0, 0, N, {}, L, ""},
        {9, "strandStrengthAttenuationDiagram", TYPE_FLOAT_TAB, 0, false, 0, 0, 0, N, {}, L, ""},
        {32, "selectedBrushLimitMax", TYPE_WORLD, 9999.0f, true, 0.0f, 9999999.0f, 8, SP, {1348, 1349}, 0, "Max"},
        {33, "selectedBrushLimitMim", TYPE_WORLD, 0.0f, true, 0.0f, 9999999.0f, 8, SP, {1350, 1351}, 0, "Min"},
        {29, "mirrorBrushChanges", TYPE_BOOL, 0, false, 0, 0, 8, CB, {1154}, 0, "Mirror Brush Changes"},
        {30, "brushMirrorAxis", TYPE_INT, 0, false, 0, 0, 8, TYPE_COMBOBOX, {1512, 3, 6616, 6617, 6618}, 0, "Brush Mirror Axis"},
        {38, "mirrorBrushInWorldSpace", TYPE_BOOL, 0, false, 0, 0, 8, CB, {1156}, 0, "Mirror Brush in World Space"},
        {10, "ignoreBackFacingGuides", TYPE_BOOL, 0, false, 0, 0, 0, CB, {1010}, 0, "Ignore Back-Facing Guides"},
        {11, "hideBackFacingGuides", TYPE_BOOL, 0, false, 0, 0, 0, CB, {1012}, 0, "Hide Back-Facing Guides"},
        {12, "showVertexTicks", TYPE_BOOL, 0, false, 0, 0, 0, CB, {1013}, 0, "Show Vertex Ticks"},
        {13, "hideGuidesGizmo", TYPE_BOOL, 0, false, 0, 0, 0, CB, {1014}, 0, "Hide Guides Gizmo"},
        {18, "colorGuideGroups", TYPE_BOOL, 1, false, 0, 0, 0, CB, {1015}, 0, "Color Guide Groups"},
        {43, "useElasticMode", TYPE_BOOL, 0, false, 0, 0, 10, CB, {1648}, 0, "Use Elastic Mode"},
        {44, "poissonRatio", TYPE_FLOAT, 0.2f, true, -1.0f, 0.5f, 10, SP, {1651, 1652}, 0, "Poisson Ratio"},
        {45, "useRK4Integration", TYPE_BOOL, 0, false, 0, 0, 10, CB, {1649}, 0, "Use RK4 Integration"},
        {46, "useMultiscale", TYPE_BOOL, 0, false, 0, 0, 10, CB, {1650}, 0, "Use Multiscale"},
        {47, "use2dBrush", TYPE_BOOL, 0, false, 0, 0, 10, CB, {1656}, 0, "Use 2D Brush"},
        {48, "reverseSign", TYPE_BOOL, 0, false, 0, 0, 10, CB, {1657}, 0, "Reverse Sign"},
        {49, "pinch", TYPE_BOOL, 0, false, 0, 0, 10, CB, {1659}, 0, "Pinch"},
        {50, "isCenterMoving", TYPE_BOOL, 0, false, 0, 0, 10, CB, {1653}, 0, "Moving Center"},
        {26, "autoPushAway", TYPE_BOOL, 0, false, 0, 0, 4, TYPE_CHECKBUTTON, {1376}, 0, "Auto Push Away"},
        {27, "pushAwayDistance", TYPE_WORLD, 1.0f, true, 0.0f, 9999999.0f, 4, SP, {1346, 1347}, 0, "Push Away Distance"},
        {14, "importCurveCustomPointCount", TYPE_BOOL, 0, false, 0, 0, 11, CB, {1506}, 0, "Custom Point Count"},
        {15, "importCurvePointCount", TYPE_INT, 10, true, 2, 999, 11, SP, {1344, 1345}, 0, "Point Count"},
        {16, "importCurveDistanceThreshold", TYPE_WORLD, 1.0f, true, 0.0f, 9999.0f, 11, SP, {1350, 1351}, 0, "Distance Threshold"},
        {19, "useGuideGroups", TYPE_BOOL, 0, false, 0, 0, 3, CB, {1509}, 0, "Use Guide Groups"},
        {31, "selectByGroup", TYPE_BOOL, 0, false, 0, 0, 3, CB, {1510}, 0, "Select by Group"},
        {28, "guideChannelValue", TYPE_WORLD, 0.0f, true, -100000000.0f, 9999999.0f, 1, SP, {1510, 1511}, 0, "Channel Value"},
    };
    return rows;
}

// Ints exactly, floats as the float the row's value becomes.
bool SameNumber(const PB2Value& v, ParamType2 type, double want)
{
    if (type == TYPE_INT || type == TYPE_BOOL)
        return v.i == static_cast<int>(want);
    return v.f == static_cast<float>(want);
}

TEST(EditGuidesModifier, TheBlockDeclaresEveryParameterInOrderWithItsControlsAndTexts)
{
    PluginSession session;
    EditGuidesModifier* modifier = NewEditGuides(*session.core);
    ParamBlockDesc2* desc = modifier->GetParamBlock(0)->GetDesc();
    EXPECT_EQ(std::string(desc->int_name.data()), "params");
    EXPECT_EQ(desc->flags, static_cast<DWORD>(0x26));
    ASSERT_EQ(desc->Count(), 50);
    const auto& rows = ParamRows();
    ASSERT_EQ(rows.size(), 50u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const ParamRow& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(desc->IndextoID(static_cast<int>(i)), row.id) << "declared order";
        const ParamDef* def = desc->GetParamDefByID(row.id);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(std::string(def->int_name.data()), row.name);
        EXPECT_EQ(def->type, row.type);
        EXPECT_EQ(def->flags, row.flags);
        if (!(row.type & TYPE_TAB)) {
            EXPECT_TRUE(SameNumber(def->def, row.type, row.def));
        }
        EXPECT_EQ(def->has_range, row.ranged);
        if (row.ranged) {
            EXPECT_TRUE(SameNumber(def->range_low, row.type, row.low));
            EXPECT_TRUE(SameNumber(def->range_high, row.type, row.high));
        }
        EXPECT_EQ(def->ctrl_type, row.control);
        if (row.control != TYPE_NONE) {
            EXPECT_EQ(def->map_id, row.map);
            EXPECT_EQ(def->ctrl_ids, row.controls);
        }
        if (row.control == TYPE_SPINNER) {
            EXPECT_EQ(def->scale, SPIN_AUTOSCALE);
        }
        EXPECT_EQ(std::string(def->local_name ? GetString(def->local_name) : ""), row.text);
        if (def->local_name) {
            EXPECT_GT(std::string(GetString(Kavrilon::EditGuidesParameterTooltipString(row.id))).size(), 10u);
        }
    }
    const auto enables = [&](ParamID id) { return desc->GetParamDefByID(id)->enable_ctrls; };
    EXPECT_EQ(enables(0), (std::vector<int>{1, 2, 51}));
    EXPECT_EQ(enables(34), (std::vector<int>{52}));
    EXPECT_EQ(enables(29), (std::vector<int>{30, 38}));
    EXPECT_EQ(enables(43), (std::vector<int>{44, 45, 46}));
    EXPECT_EQ(enables(14), (std::vector<int>{15}));
    EXPECT_EQ(std::string(GetString(Kavrilon::EditGuidesParameterTooltipString(24))).rfind("When on, a strand will only be changed", 0), 0u);

    // The fifteen rollups in declared order: map id, dialog template, title.
    struct Rollup {
        MapID map;
        int dialog;
        const char* title;
    };
    const Rollup rollups[] = {{0, 103, "Guide Settings"},   {10, 504, "Elastic Options"}, {11, 505, "Import Curves"},
                              {1, 150, "Guide Channels"},   {2, 104, "Root Operations"},  {3, 157, "Guide Groups"},
                              {4, 105, "Guide Operations"}, {5, 128, "Strand IK Solver"}, {6, 106, "Soft Selection"},
                              {7, 107, "Control Points"},   {8, 132, "Brush Options"},    {9, 133, "Brushes"},
                              {12, 154, "Brush Options"},   {13, 164, "Brush Options"},   {14, 513, "Brush Curves"}};
    ASSERT_EQ(desc->NumMaps(), 15);
    for (size_t i = 0; i < std::size(rollups); ++i) {
        const ParamMapSpec& spec = desc->maps[i];
        EXPECT_EQ(spec.id, rollups[i].map);
        EXPECT_EQ(spec.dialogId, rollups[i].dialog);
        EXPECT_EQ(std::string(GetString(spec.titleStringId)), rollups[i].title);
    }
    // The parameter-container names.
    const auto& names = modifier->GetParameterNameMap();
    EXPECT_EQ(names, (std::map<std::string, int32_t>{{"delta", 53}, {"applyAmount", 17}, {"applyRamp", 41}}));
    modifier->DeleteThis();
}

TEST(EditGuidesModifier, ANewModifierFillsEveryBrushTypeFromTheBlockAndOneBuiltForLoadingNone)
{
    PluginSession session;
    EditGuidesModifier* modifier = NewEditGuides(*session.core);
    for (int32_t type = 0; type < 12; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(modifier->brushStrengthOverrides.at(type), 1.0f);
        EXPECT_EQ(modifier->brushSizeOverrides.at(type), 100.0f);
        EXPECT_EQ(modifier->brushShapeOverrides.at(type), 0);
        EXPECT_FALSE(modifier->brushAlongSurfaceOverrides.at(type));
        EXPECT_FALSE(modifier->brushAffectSelectedOnlyOverrides.at(type));
        EXPECT_FALSE(modifier->brushAffectByRootsOnlyOverrides.at(type));
        EXPECT_FALSE(modifier->brushRespectVertexWeightsOverrides.at(type));
        EXPECT_TRUE(modifier->brushPreserveStrandLengthOverrides.at(type));
        EXPECT_FALSE(modifier->brushSmoothOverrides.at(type));
        EXPECT_EQ(modifier->brushLimitMaxOverrides.at(type), 9999.0f);
        EXPECT_EQ(modifier->brushLimitMinOverrides.at(type), 0.0f);
        // Strength attenuation falls from 1 to 0, strand attenuation rises from 0 to 1.
        const auto* falling = modifier->GetCurveOverride(0, type);
        const auto* rising = modifier->GetCurveOverride(1, type);
        ASSERT_TRUE(falling && rising);
        ASSERT_GE(falling->size(), 2u);
        EXPECT_EQ(falling->front().value, 1.0f);
        EXPECT_EQ(falling->back().value, 0.0f);
        EXPECT_EQ(rising->front().value, 0.0f);
        EXPECT_EQ(rising->back().value, 1.0f);
    }
    EXPECT_EQ(modifier->GetCurveOverride(0, 12), nullptr);
    EXPECT_EQ(modifier->braidCurve.GetKnots().size(), 6u);
    EXPECT_EQ(modifier->braidStrandCurve.GetKnots().size(), 4u);
    // The attenuation knots are in the block too.
    EXPECT_GT(modifier->GetParamBlock(0)->Count(EG::Parameter_BrushStrengthAttenuationDiagram), 0);
    modifier->DeleteThis();

    EditGuidesModifier* loading = NewEditGuides(*session.core, true);
    EXPECT_TRUE(loading->brushStrengthOverrides.empty());
    EXPECT_TRUE(loading->brushSmoothOverrides.empty());
    EXPECT_EQ(loading->GetCurveOverride(0, 0), nullptr);
    loading->DeleteThis();
}

// What a change of each parameter does: refresh the brush settings, invalidate the selection part
// of every data (while the panel is open), or nothing.
TEST(EditGuidesModifier, ParameterChangesReachTheBrushSettingsOrTheDataByTheirIds)
{
    PluginSession session;
    EditScene scene(session);
    EditGuidesModifier* m = scene.modifier;
    IParamBlock2* b = scene.Block();
    auto& p = m->brushParameters;
    struct Case {
        ParamID id;
        std::function<void()> change;
        std::function<bool()> reached;
    };
    const std::vector<Case> cases = {
        {21, [&] { b->SetValue(21, 0, 40.0f); }, [&] { return p.GetBrushWidth() == 40.0f && p.GetBrushHeight() == 100.0f; }},
        {20, [&] { b->SetValue(20, 0, 3.0f); }, [&] { return p.GetStrength(false) == 3.0f; }},
        {7, [&] { b->SetValue(7, 0, 1); }, [&] { return p.useSurfaceBrush; }},
        {52, [&] { b->SetValue(52, 0, 1); }, [&] { return !p.GetTotalLengthPreservation(); }},
        {32, [&] { b->SetValue(32, 0, 5.0f); }, [&] { return p.GetLimitMax() == 5.0f; }},
        {44, [&] { b->SetValue(44, 0, -0.5f); }, [&] { return p.GetPoissonRatio() == -0.5f; }},
        {27, [&] { b->SetValue(27, 0, 2.5f); }, [&] { return m->pushAwayDistance == 2.5f; }},
        {29, [&] { b->SetValue(29, 0, 1); }, [&] { return p.GetMirrorEnabled(); }},
        // With mirroring on, the world-space switch alone reaches the brushes.
        {38, [&] { b->SetValue(38, 0, 1); }, [&] { return p.mirrorInWorldSpace; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_FALSE(c.reached());
        c.change();
        EXPECT_TRUE(c.reached());
    }
    // Mirror axis and world space wait for mirroring to be switched on.
    b->SetValue(29, 0, 0);
    b->SetValue(38, 0, 0);
    b->SetValue(30, 0, 2);
    EXPECT_TRUE(p.mirrorInWorldSpace) << "left as it was while mirroring is off";
    b->SetValue(29, 0, 1);
    EXPECT_FALSE(p.mirrorInWorldSpace);

    // Refused while notifications are suspended.
    m->notificationSuspendCount = 0;
    b->SetValue(20, 0, 7.0f);
    EXPECT_EQ(p.GetStrength(false), 3.0f);
    m->notificationSuspendCount = -1;

    // The apply amount drops the cache of an open modifier's data and leaves the brushes alone.
    ASSERT_NE(scene.Output(), nullptr);
    EG::Data* data = scene.DataOf();
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->IsCacheValid(0));
    scene.core.SetCurEditObject(m);
    b->SetValue(17, 0, 0.5f);
    EXPECT_FALSE(data->IsCacheValid(0));
    EXPECT_EQ(p.GetStrength(false), 3.0f);
    scene.core.SetCurEditObject(nullptr);
}

// ---- evaluation ----

TEST(EditGuidesModifier, EvaluationReplaysTheDeltaAsTheHostFreeEditorDoes)
{
    for (const DeltaCase& c : DeltaCases()) {
        SCOPED_TRACE(c.name);
        PluginSession session;
        EditScene scene(session);
        auto input = scene.InputCopy();
        const GuidesDelta delta = MakeDelta(*input, c);
        scene.SetDelta(delta);
        Hair* output = scene.Output();
        ASSERT_NE(output, nullptr);
        auto expected = scene.InputCopy();
        GuidesDelta replay = delta;
        replay.Apply(*expected);
        ExpectSameGuides(*output, *expected);
        EG::Data* data = scene.DataOf();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->fullEvaluationCount, 1);
        // At another time outside the cache the delta is replayed again with the same result.
        scene.objects[0]->InvalidateChannels(GEOM_CHANNEL | TOPO_CHANNEL);
        scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        Hair* again = scene.Output(4800);
        ASSERT_NE(again, nullptr);
        ExpectSameGuides(*again, *expected);
    }
}

TEST(EditGuidesModifier, InsideItsValidityTheCacheIsCopiedWithDirectEditsIncluded)
{
    PluginSession session;
    EditScene scene(session);
    auto input = scene.InputCopy();
    scene.SetDelta(MakeDelta(*input, DeltaCases()[0]));
    ASSERT_NE(scene.Output(), nullptr);
    EG::Data* data = scene.DataOf();
    ASSERT_TRUE(data->IsCacheValid(0));
    // A tool edits the cache in place.
    IHair* editable = data->GetEditableGuides();
    Vector3 moved(50.0f, 0.0f, 0.0f);
    editable->SetVertices(0, 1, &moved, Space::Object);
    // The host evaluates the stack again (the node's cache dropped): the copy, no replay.
    scene.stacks[0]->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    scene.modifier->NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    Hair* output = scene.Output();
    Vector3 first;
    output->GetVertices(0, 1, &first, Space::Object);
    EXPECT_EQ(first, moved);
    EXPECT_EQ(data->fullEvaluationCount, 1);
}

TEST(EditGuidesModifier, AnAnimatedApplyAmountNarrowsTheCacheToItsTime)
{
    PluginSession session;
    EditScene scene(session);
    auto input = scene.InputCopy();
    scene.SetDelta(MakeDelta(*input, DeltaCases()[0]));
    AnimateOn();
    scene.Block()->SetValue(EG::Parameter_ApplyAmount, 0, 0.0f);
    scene.Block()->SetValue(EG::Parameter_ApplyAmount, 4800, 1.0f);
    AnimateOff();
    Hair* atStart = scene.Output(0);
    ASSERT_NE(atStart, nullptr);
    EG::Data* data = scene.DataOf();
    EXPECT_TRUE(data->IsCacheValid(0));
    EXPECT_FALSE(data->IsCacheValid(4800));
    // Amount 0: the input; amount 1: the full edit.
    ExpectSameGuides(*atStart, *input);
    Hair* atEnd = scene.Output(4800);
    auto expected = scene.InputCopy();
    GuidesDelta replay = MakeDelta(*input, DeltaCases()[0]);
    replay.Apply(*expected);
    ExpectSameGuides(*atEnd, *expected);
}

TEST(EditGuidesModifier, AnInputThatIsNotStrandsPassesThroughUntouched)
{
    PluginSession session;
    auto* sphere = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    IDerivedObject* stack = session.core->CreateDerivedObject(sphere);
    EditGuidesModifier* modifier = NewEditGuides(*session.core);
    stack->AddModifier(modifier);
    INode* node = session.core->CreateObjectNode(stack, "Ball");
    const ObjectState state = node->EvalWorldState(0);
    ASSERT_NE(state.obj, nullptr);
    EXPECT_EQ(state.obj->ClassID(), sphereClassID);
    EXPECT_EQ(stack->GetModContext(0)->localData, nullptr);
}

TEST(EditGuidesModifier, ARescaleOrADeltaWriteReachesEachDataOfAnInstancedModifierOnce)
{
    PluginSession session;
    EditScene scene(session, 3);
    auto input = scene.InputCopy();
    const GuidesDelta delta = MakeDelta(*input, DeltaCases()[0]);
    scene.SetDelta(delta);
    for (int n = 0; n < 3; ++n)
        ASSERT_NE(scene.Output(0, n), nullptr);
    auto expected = scene.InputCopy();
    GuidesDelta replay = delta;
    replay.Apply(*expected);
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        ExpectSameGuides(*scene.Output(0, n), *expected);
    }
    EXPECT_FALSE(scene.modifier->pushDeltaToData);

    // The host's command reaches the modifier through three stacks and tells it once.
    session.core->RescaleWorldUnits(2.0f);
    GuidesDelta scaled = delta;
    scaled.Scale(2.0f);
    for (int round = 0; round < 2; ++round)
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE(n);
            scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
            scene.Output(0, n);
            std::vector<float> got, want;
            scene.DataOf(n)->GetDelta().WriteFloatList(got);
            scaled.WriteFloatList(want);
            EXPECT_EQ(got, want) << "scaled exactly once";
        }
    EXPECT_FALSE(scene.modifier->rescalePending);
}

// ---- the "delta" exchange ----

TEST(EditGuidesModifier, ReadingDeltaEvaluatesAndAHostileListKeepsTheRecordedEdits)
{
    PluginSession session;
    EditScene scene(session);
    auto input = scene.InputCopy();
    const GuidesDelta delta = MakeDelta(*input, DeltaCases()[4]);
    scene.SetDelta(delta);
    // Nothing evaluated yet: the read forces it and answers the data's delta.
    std::vector<float> read;
    scene.modifier->GetValue(EG::Parameter_Delta, read);
    std::vector<float> want;
    delta.WriteFloatList(want);
    EXPECT_EQ(read, want);
    ASSERT_NE(scene.DataOf(), nullptr);

    // A cut list is refused: no push, the recorded delta stays.
    std::vector<float> cut(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(read.size() / 2));
    scene.modifier->SetValue(EG::Parameter_Delta, Tavrin::Span<const float>(cut.data(), cut.size()));
    EXPECT_FALSE(scene.modifier->pushDeltaToData);
    std::vector<float> after;
    scene.modifier->GetValue(EG::Parameter_Delta, after);
    EXPECT_EQ(after, want);

    // An empty list means no edits.
    scene.modifier->SetValue(EG::Parameter_Delta, Tavrin::Span<const float>());
    ExpectSameGuides(*scene.Output(), *input);
}

// ---- the edit cycle and undo ----

TEST(EditGuidesModifier, ACommitMergesOnceWithOneUndoRecordAndNoReEvaluation)
{
    PluginSession session;
    EditScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    EG::Data* data = scene.DataOf();
    const auto before = Tavrin::Plugins::Kavrilon::Testing::CopyGuides(*scene.Output());
    const int modifyCalls = scene.stacks[0]->ModifierRunCount();

    // Cancelled: the guides come back.
    ASSERT_TRUE(data->BeginEdit(EditContext::All()));
    Vector3 moved(9.0f, 9.0f, 9.0f);
    data->GetEditableGuides()->SetVertices(3, 1, &moved, Space::Object);
    data->EndEdit();
    ExpectSameGuides(*data->GetCurrentGuides(), *before);

    theHold.Begin();
    ASSERT_TRUE(data->BeginEdit(EditContext::All()));
    data->GetEditableGuides()->SetVertices(3, 1, &moved, Space::Object);
    data->CommitChanges();
    theHold.Accept("edit");
    EXPECT_EQ(scene.stacks[0]->ModifierRunCount(), modifyCalls) << "the commit edits the cache, not the stack";
    Vector3 point;
    data->GetCurrentGuides()->GetVertices(3, 1, &point, Space::Object);
    EXPECT_EQ(point, moved);
    const auto edited = Tavrin::Plugins::Kavrilon::Testing::CopyGuides(*data->GetCurrentGuides());
    std::vector<float> editedDelta;
    data->GetDelta().WriteFloatList(editedDelta);

    ASSERT_TRUE(theHold.Undo());
    ExpectSameGuides(*scene.Output(), *before);
    ASSERT_TRUE(theHold.Redo());
    ExpectSameGuides(*scene.Output(), *edited);
    std::vector<float> redone;
    data->GetDelta().WriteFloatList(redone);
    EXPECT_EQ(redone, editedDelta);
    EXPECT_FALSE(theHold.Holding());
}

TEST(EditGuidesModifier, AShrunkInputRestoresTheRecordedCountsAtTheNextMerge)
{
    PluginSession session;
    EditScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    EG::Data* data = scene.DataOf();
    data->EnsureInputRecorded(0);
    FillGuides(scene.objects[0]->GetOwnGuides(), kStrands - 2);
    scene.objects[0]->InvalidateChannels(ALL_CHANNELS);
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    data->InvalidateCache(PART_ALL, false);
    ASSERT_EQ(scene.Output()->GetStrandCount(), kStrands - 2);
    EXPECT_TRUE(data->HaveInputCountsShrunk());
    GuidesDelta edit;
    edit.SetStrandChannelValue(100, 0, 1.0f);
    data->MergeDelta(edit, scene.modifier, 0);
    EXPECT_FALSE(data->HaveInputCountsShrunk());
    EXPECT_EQ(data->GetDelta().GetInputStrandCount(), kStrands - 2);
}

// ---- clone and persistence ----

TEST(EditGuidesModifier, AClonedDataKeepsTheDeltaAndCopiesItsInputAfresh)
{
    PluginSession session;
    EditScene scene(session);
    auto input = scene.InputCopy();
    scene.SetDelta(MakeDelta(*input, DeltaCases()[4]));
    ASSERT_NE(scene.Output(), nullptr);
    EG::Data* data = scene.DataOf();
    ASSERT_TRUE(data->IsInputCopied());
    std::unique_ptr<EG::Data> clone(static_cast<EG::Data*>(data->Clone()));
    EXPECT_FALSE(clone->IsInputCopied());
    EXPECT_EQ(clone->GetCachedGuides(), nullptr);
    EXPECT_TRUE(clone->IsInputRecorded());
    std::vector<float> a, b;
    data->GetDelta().WriteFloatList(a);
    clone->GetDelta().WriteFloatList(b);
    EXPECT_EQ(a, b);

    // A cloned modifier keeps its block values with default per-brush maps.
    scene.Block()->SetValue(EG::Parameter_SelectedBrushStrength, 0, 4.0f);
    scene.modifier->brushStrengthOverrides[3] = 9.0f;
    RemapDir remap;
    auto* copy = static_cast<EditGuidesModifier*>(static_cast<Modifier*>(scene.modifier->Clone(remap)));
    EXPECT_EQ(copy->GetParamBlock(0)->GetFloat(EG::Parameter_SelectedBrushStrength, 0), 4.0f);
    EXPECT_EQ(copy->brushStrengthOverrides.at(3), 1.0f);
    copy->DeleteThis();
}

TEST(EditGuidesModifier, TheSceneFileKeepsTheDeltaOfEachNodeAndTheModifierState)
{
    PluginSession session;
    EditScene scene(session, 2);
    auto input = scene.InputCopy();
    ASSERT_NE(scene.Output(0, 0), nullptr);
    ASSERT_NE(scene.Output(0, 1), nullptr);
    // Two nodes sharing the modifier, each with its own edits.
    GuidesDelta first = MakeDelta(*input, DeltaCases()[0]);
    GuidesDelta second = MakeDelta(*input, DeltaCases()[2]);
    scene.DataOf(0)->MergeDelta(first, scene.modifier, 0);
    scene.DataOf(1)->MergeDelta(second, scene.modifier, 0);
    scene.DataOf(0)->reserved = 77;
    scene.modifier->selectionLevel = 2;
    scene.modifier->modifierFlags = 0x1FF;
    scene.modifier->brushSmoothOverrides[5] = true;
    scene.modifier->brushSizeOverrides[4] = 12.0f;
    const auto out0 = Tavrin::Plugins::Kavrilon::Testing::CopyGuides(*scene.Output(0, 0));
    const auto out1 = Tavrin::Plugins::Kavrilon::Testing::CopyGuides(*scene.Output(0, 1));

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* node0 = session.core->GetINodeByName("Guides0");
    INode* node1 = session.core->GetINodeByName("Guides1");
    ASSERT_TRUE(node0 && node1);
    auto* stack0 = dynamic_cast<IDerivedObject*>(node0->GetObjectRef());
    auto* stack1 = dynamic_cast<IDerivedObject*>(node1->GetObjectRef());
    auto* loaded = static_cast<EditGuidesModifier*>(stack0->GetModifier(0));
    EXPECT_EQ(stack1->GetModifier(0), loaded) << "still one modifier";
    EXPECT_EQ(loaded->selectionLevel, 2);
    EXPECT_EQ(loaded->modifierFlags, 0x100u);
    EXPECT_TRUE(loaded->brushSmoothOverrides.at(5));
    EXPECT_FALSE(loaded->brushSmoothOverrides.at(4));
    EXPECT_EQ(loaded->brushSizeOverrides.at(4), 12.0f);
    EXPECT_EQ(loaded->brushSizeOverrides.at(5), 100.0f);
    ExpectSameGuides(*HairOf(node0->EvalWorldState(0).obj), *out0);
    ExpectSameGuides(*HairOf(node1->EvalWorldState(0).obj), *out1);
    EXPECT_EQ(dynamic_cast<EG::Data*>(stack0->GetModContext(0)->localData)->reserved, 77);
}

// The modifier's own chunks after the host's: what a new modifier writes.
std::vector<uint8_t> SaveModifier(EditGuidesModifier& modifier, ChunkWriter& writer)
{
    writer.BeginChunk(1);
    const IOResult result = modifier.Save(&writer);
    writer.EndChunk();
    EXPECT_EQ(result, IO_OK);
    return writer.Bytes();
}

TEST(EditGuidesModifier, ANewModifierSavesItsChunksInTableOrderWithTwelveEntriesEach)
{
    PluginSession session;
    EditGuidesModifier* modifier = NewEditGuides(*session.core);
    ChunkWriter writer;
    const std::vector<uint8_t> bytes = SaveModifier(*modifier, writer);
    ChunkReader reader(bytes);
    ASSERT_EQ(reader.OpenChunk(), IO_OK);
    std::vector<USHORT> ids;
    std::vector<int> entries;
    while (reader.OpenChunk() == IO_OK) {
        ids.push_back(reader.CurChunkID());
        int n = 0;
        if (reader.CurChunkID() == 0x2800) {
            int16_t level = -1;
            ULONG read = 0;
            reader.Read(&level, 2, &read);
            EXPECT_EQ(level, 0);
        } else if (reader.CurChunkID() == 0x2830) {
            uint32_t flags = 1;
            ULONG read = 0;
            reader.Read(&flags, 4, &read);
            EXPECT_EQ(flags, 0u);
        } else {
            while (reader.OpenChunk() == IO_OK) {
                EXPECT_EQ(reader.CurChunkID(), ids.back() + 1);
                int32_t key = -1;
                ULONG read = 0;
                reader.Read(&key, 4, &read);
                EXPECT_EQ(key, n);
                ++n;
                reader.CloseChunk();
            }
        }
        entries.push_back(n);
        reader.CloseChunk();
    }
    EXPECT_EQ(ids, (std::vector<USHORT>{10, 12, 0x2800, 0x2830, 14, 16, 18, 20, 22, 24, 26, 32, 34, 36, 28}));
    EXPECT_EQ(entries, (std::vector<int>{12, 12, 0, 0, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12}));
    modifier->DeleteThis();
}

// A body of the modifier's chunks: each (id, payload) or (id, sub-chunks).
std::vector<uint8_t> Chunks(const std::function<void(ChunkWriter&)>& write)
{
    ChunkWriter writer;
    writer.BeginChunk(1);
    write(writer);
    writer.EndChunk();
    return writer.Bytes();
}

IOResult LoadModifier(EditGuidesModifier& modifier, const std::vector<uint8_t>& bytes)
{
    ChunkReader reader(bytes);
    if (reader.OpenChunk() != IO_OK)
        return IO_ERROR;
    const IOResult result = modifier.Load(&reader);
    reader.DropPostLoadCallbacks();
    return result;
}

TEST(EditGuidesModifier, LoadingRefusesCutChunksAndBadLevelsAndFillsWhatOldFilesLack)
{
    PluginSession session;
    auto put = [](ChunkWriter& w, USHORT id, const void* bytes, ULONG size) {
        w.BeginChunk(id);
        ULONG written = 0;
        w.Write(bytes, size, &written);
        w.EndChunk();
    };
    // Each level 0..3 loads as itself (3, the brush level, too); one outside loads as the object level.
    for (const auto& [stored, loaded] : {std::pair<int16_t, int>{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}}) {
        SCOPED_TRACE(stored);
        EditGuidesModifier* m = NewEditGuides(*session.core, true);
        m->selectionLevel = 1 - loaded % 2;
        ASSERT_EQ(LoadModifier(*m, Chunks([&](ChunkWriter& w) { put(w, 0x2800, &stored, 2); })), IO_OK);
        EXPECT_EQ(m->selectionLevel, loaded);
        m->DeleteThis();
    }
    // Flags keep the current low byte.
    {
        EditGuidesModifier* m = NewEditGuides(*session.core, true);
        m->modifierFlags = 0x3;
        const uint32_t flags = 0x1FF;
        ASSERT_EQ(LoadModifier(*m, Chunks([&](ChunkWriter& w) { put(w, 0x2830, &flags, 4); })), IO_OK);
        EXPECT_EQ(m->modifierFlags, 0x103u);
        m->DeleteThis();
    }
    // A per-brush entry cut short: an error, and nothing of that chunk applied.
    for (const USHORT chunk : {14, 20, 10}) {
        SCOPED_TRACE(chunk);
        EditGuidesModifier* m = NewEditGuides(*session.core, true);
        const int32_t type = 2;
        const std::vector<uint8_t> bytes = Chunks([&](ChunkWriter& w) {
            w.BeginChunk(chunk);
            put(w, static_cast<USHORT>(chunk + 1), &type, 4);
            w.EndChunk();
        });
        EXPECT_EQ(LoadModifier(*m, bytes), IO_ERROR);
        EXPECT_TRUE(m->brushSizeOverrides.empty());
        EXPECT_TRUE(m->brushAlongSurfaceOverrides.empty());
        EXPECT_EQ(m->GetCurveOverride(0, 2), nullptr);
        m->DeleteThis();
    }
    // A file without per-brush chunks: every map from the block; with them but without the smooth
    // chunk: the smooth flags from the block.
    {
        EditGuidesModifier* m = NewEditGuides(*session.core, true);
        m->GetParamBlock(0)->SetValue(EG::Parameter_SelectedBrushSmooth, 0, 1);
        m->GetParamBlock(0)->SetValue(EG::Parameter_SelectedBrushSize, 0, 33.0f);
        ASSERT_EQ(LoadModifier(*m, Chunks([](ChunkWriter&) {})), IO_OK);
        EXPECT_EQ(m->brushSizeOverrides.size(), 12u);
        EXPECT_EQ(m->brushSizeOverrides.at(11), 33.0f);
        EXPECT_TRUE(m->brushSmoothOverrides.at(0));
        m->DeleteThis();
    }
    {
        EditGuidesModifier* m = NewEditGuides(*session.core, true);
        m->GetParamBlock(0)->SetValue(EG::Parameter_SelectedBrushSmooth, 0, 1);
        const int32_t type = 4;
        const float strength = 2.0f;
        ASSERT_EQ(LoadModifier(*m, Chunks([&](ChunkWriter& w) {
                      w.BeginChunk(16);
                      w.BeginChunk(17);
                      ULONG written = 0;
                      w.Write(&type, 4, &written);
                      w.Write(&strength, 4, &written);
                      w.EndChunk();
                      w.EndChunk();
                  })),
                  IO_OK);
        EXPECT_EQ(m->brushStrengthOverrides, (std::map<int32_t, float>{{4, 2.0f}}));
        EXPECT_EQ(m->brushSmoothOverrides.size(), 12u);
        EXPECT_TRUE(m->brushSmoothOverrides.at(7));
        m->DeleteThis();
    }
}

TEST(EditGuidesModifier, AFailedWriteOfTheDataAnswersAnError)
{
    PluginSession session;
    EditScene scene(session);
    auto input = scene.InputCopy();
    scene.SetDelta(MakeDelta(*input, DeltaCases()[4]));
    ASSERT_NE(scene.Output(), nullptr);
    ChunkWriter writer;
    writer.FailAfterBytes(12);
    writer.BeginChunk(1);
    EXPECT_EQ(scene.modifier->SaveLocalData(&writer, scene.DataOf()), IO_ERROR);
}

TEST(EditGuidesModifier, TheDataChunksRoundTripAndACutDeltaFailsTheLoad)
{
    PluginSession session;
    EditScene scene(session);
    auto input = scene.InputCopy();
    scene.SetDelta(MakeDelta(*input, DeltaCases()[4]));
    ASSERT_NE(scene.Output(), nullptr);
    scene.DataOf()->reserved = 5;
    ChunkWriter writer;
    writer.BeginChunk(1);
    ASSERT_EQ(scene.DataOf()->Save(&writer), IO_OK);
    writer.EndChunk();
    std::vector<uint8_t> bytes = writer.Bytes();
    {
        ChunkReader reader(bytes);
        ASSERT_EQ(reader.OpenChunk(), IO_OK);
        EG::Data loaded;
        ASSERT_EQ(loaded.Load(&reader), IO_OK);
        EXPECT_EQ(loaded.reserved, 5);
        EXPECT_TRUE(loaded.IsInputRecorded());
        std::vector<float> a, b;
        loaded.GetDelta().WriteFloatList(a);
        scene.DataOf()->GetDelta().WriteFloatList(b);
        EXPECT_EQ(a, b);
    }
    // Cut inside the delta chunk.
    for (const size_t keep : {bytes.size() - 3, bytes.size() / 2}) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
        ChunkReader reader(cut);
        if (reader.OpenChunk() != IO_OK)
            continue;
        EG::Data loaded;
        EXPECT_NE(loaded.Load(&reader), IO_OK) << keep;
    }
}

}  // namespace

// ---- scripting ----

namespace {

struct FunctionRow {
    FunctionID id;
    std::wstring name;
    ParamType2 result;
    std::vector<std::pair<std::wstring, ParamType2>> params;
};

const std::vector<FunctionRow>& FunctionRows()
{
    static const std::vector<FunctionRow> rows = {
        {0, L"CreateRoot", TYPE_VOID, {}},
        {1, L"ImportSpline", TYPE_VOID, {}},
        {68, L"ImportMultipleCurves", TYPE_VOID, {{L"objects", TYPE_INODE_TAB}, {L"pointCount", TYPE_INT}, {L"distanceThreshold", TYPE_FLOAT}}},
        {2, L"CPChange", TYPE_VOID, {}},
        {3, L"CutStrands", TYPE_VOID, {}},
        {4, L"BraidStrands", TYPE_VOID, {}},
        {5, L"AdoptFromStack", TYPE_VOID, {}},
        {6, L"SetBrushType", TYPE_VOID, {{L"type", TYPE_INT}}},
        {7, L"GetBrushType", TYPE_INT, {}},
        {8, L"SetBrushSize", TYPE_VOID, {{L"width", TYPE_FLOAT}, {L"height", TYPE_FLOAT}}},
        {9, L"GetBrushWidth", TYPE_FLOAT, {}},
        {10, L"GetBrushHeight", TYPE_FLOAT, {}},
        {11, L"SetBrushShape", TYPE_VOID, {{L"shape", TYPE_INT}}},
        {12, L"GetBrushShape", TYPE_INT, {}},
        {13, L"SetBrushStrength", TYPE_VOID, {{L"value", TYPE_FLOAT}}},
        {14, L"GetBrushStrength", TYPE_FLOAT, {}},
        {15, L"GetAffectSelectedOnly", TYPE_BOOL, {}},
        {16, L"SetAffectSelectedOnly", TYPE_VOID, {{L"value", TYPE_BOOL}}},
        {17, L"GetAffectByRootsOnly", TYPE_BOOL, {}},
        {18, L"SetAffectByRootsOnly", TYPE_VOID, {{L"value", TYPE_BOOL}}},
        {19, L"GetRespectVertexWeights", TYPE_BOOL, {}},
        {20, L"SetRespectVertexWeights", TYPE_VOID, {{L"value", TYPE_BOOL}}},
        {21, L"GetSelectionLevel", TYPE_INT, {}},
        {22, L"SetSelectionLevel", TYPE_VOID, {{L"level", TYPE_INT}}},
        {23, L"SelectRoots", TYPE_VOID, {{L"selection", TYPE_BITARRAY}}},
        {24, L"GetSelected", TYPE_BITARRAY, {}},
        {25, L"GetStrandVisibility", TYPE_BITARRAY, {}},
        {26, L"HideSelected", TYPE_VOID, {{L"unhidePrevious", TYPE_BOOL}}},
        {27, L"HideRoots", TYPE_VOID, {{L"selection", TYPE_BITARRAY}, {L"unhidePrevious", TYPE_BOOL}}},
        {28, L"UnhideAll", TYPE_VOID, {}},
        {29, L"GetStrandSelectability", TYPE_BITARRAY, {}},
        {30, L"FreezeSelected", TYPE_VOID, {{L"unfreezePrevious", TYPE_BOOL}}},
        {31, L"FreezeRoots", TYPE_VOID, {{L"selection", TYPE_BITARRAY}, {L"unfreezePrevious", TYPE_BOOL}}},
        {32, L"UnfreezeAll", TYPE_VOID, {}},
        {33, L"GetHideGuidesGizmo", TYPE_BOOL, {}},
        {34, L"SetHideGuidesGizmo", TYPE_VOID, {{L"on", TYPE_BOOL}}},
        {35, L"GetCullBackfacingRoots", TYPE_BOOL, {}},
        {36, L"SetCullBackfacingRoots", TYPE_VOID, {{L"on", TYPE_BOOL}}},
        {37, L"GetHideBackfacingRoots", TYPE_BOOL, {}},
        {38, L"SetHideBackfacingRoots", TYPE_VOID, {{L"on", TYPE_BOOL}}},
        {39, L"GetShowVertexTicks", TYPE_BOOL, {}},
        {40, L"SetShowVertexTicks", TYPE_VOID, {{L"on", TYPE_BOOL}}},
        {41, L"GetAdditiveMode", TYPE_BOOL, {}},
        {42, L"SetAdditiveMode", TYPE_VOID, {{L"on", TYPE_BOOL}}},
        {43, L"GetScaleMode", TYPE_BOOL, {}},
        {44, L"SetScaleMode", TYPE_VOID, {{L"on", TYPE_BOOL}}},
        {45, L"GetCurrentChannelIndex", TYPE_INT, {}},
        {46, L"GetCurrentChannelIndexIsRoot", TYPE_BOOL, {}},
        {47, L"SetCurrentChannelIndex", TYPE_VOID, {{L"index", TYPE_INT}, {L"isRootChannel", TYPE_BOOL}}},
        {67, L"SetPaintChannelCount", TYPE_VOID, {{L"count", TYPE_INT}}},
        {48, L"AddChannel", TYPE_VOID, {}},
        {49, L"CreateChannel", TYPE_INT, {{L"isRootChannel", TYPE_BOOL}, {L"name", TYPE_STRING}}},
        {50, L"DeleteCurrentChannel", TYPE_VOID, {{L"showConfirmDialog", TYPE_BOOL}}},
        {51, L"GetChannelDisplayMode", TYPE_INT, {}},
        {52, L"SetChannelDisplayMode", TYPE_VOID, {{L"mode", TYPE_INT}}},
        {53, L"SetChannelValueToSelection", TYPE_VOID, {{L"isRootChannel", TYPE_BOOL}, {L"channelIndex", TYPE_INT}, {L"value", TYPE_FLOAT}}},
        {54, L"GetStrandShape", TYPE_POINT3_TAB, {{L"strandIndex", TYPE_INT}}},
        {55, L"SetStrandShape", TYPE_VOID, {{L"strandIndex", TYPE_INT}, {L"points", TYPE_POINT3_TAB}}},
        {56, L"NamedSelectionSetCount", TYPE_INT, {}},
        {57, L"AddNamedSelectionSetFromSelection", TYPE_VOID, {{L"name", TYPE_STRING}}},
        {58, L"DeleteNamedSelectionSet", TYPE_VOID, {{L"name", TYPE_STRING}}},
        {59, L"ActivateNamedSelectionSet", TYPE_VOID, {{L"name", TYPE_STRING}}},
        {60, L"PushAwayFromMesh", TYPE_VOID, {{L"selectedGuidesOnly", TYPE_BOOL}}},
        {61, L"GetControlPointPosition", TYPE_POINT3, {{L"strandIndex", TYPE_INT}}},
        {62, L"MoveSelectedControlPoints", TYPE_VOID, {{L"directionVector", TYPE_POINT3}}},
        {63, L"GetGuides", TYPE_INTERFACE, {}},
        {64, L"DragBrush", TYPE_VOID, {{L"fromScreenCoordinate", TYPE_POINT2}, {L"toScreenCoordinate", TYPE_POINT2}, {L"stepCount", TYPE_INT}}},
        {65, L"CreateRootAtCoordinate", TYPE_VOID, {{L"faceIndex", TYPE_INT}, {L"barycentricCoordinate", TYPE_POINT3}}},
        {66, L"RotateSelectedRootsToDirection", TYPE_VOID, {{L"direction", TYPE_POINT3}}},
        {69, L"SetSelectedGuidesGroupIndex", TYPE_VOID, {{L"guideGroupIndex", TYPE_INT}}},
        {70, L"RetargetChanges", TYPE_VOID, {}},
        {71, L"IsRetargetChangesNeeded", TYPE_BOOL, {}},
        {72, L"BeginTrackingChanges", TYPE_VOID, {{L"trackGeometry", TYPE_BOOL}, {L"trackTopology", TYPE_BOOL}, {L"trackSelection", TYPE_BOOL}, {L"trackChannelData", TYPE_BOOL}}},
        {73, L"SetStrandChannelData", TYPE_VOID, {{L"perStrandChannel", TYPE_BOOL}, {L"channelIndex", TYPE_INT}, {L"elementIndex", TYPE_INT}, {L"value", TYPE_FLOAT}}},
        {74, L"CommitChanges", TYPE_VOID, {}},
    };
    return rows;
}

FPInterface* MixinOf(EditGuidesModifier* modifier)
{
    return reinterpret_cast<FPMixinInterface*>(modifier->GetInterface(Kavrilon::EditGuidesModifierInterfaceId));
}

}  // namespace

TEST(EditGuidesScripting, TheInterfaceDeclaresItsSeventyFiveFunctionsInOrder)
{
    PluginSession session;
    EditGuidesModifier* modifier = NewEditGuides(*session.core);
    FPInterfaceDesc* desc = MixinOf(modifier)->GetDesc();
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->internal_name, L"EditGuidesModifier");
    EXPECT_EQ(std::string(GetString(desc->description)), "Kv Edit Guides");
    const auto& rows = FunctionRows();
    ASSERT_EQ(desc->functions.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const FPFunctionDef& f = desc->functions[i];
        SCOPED_TRACE(Tavrin::Utf16ToUtf8(rows[i].name));
        EXPECT_EQ(f.ID, rows[i].id);
        EXPECT_EQ(f.internal_name, rows[i].name);
        EXPECT_EQ(f.result_type, rows[i].result);
        ASSERT_EQ(f.params.size(), rows[i].params.size());
        for (size_t a = 0; a < f.params.size(); ++a) {
            EXPECT_EQ(f.params[a].internal_name, rows[i].params[a].first);
            EXPECT_EQ(f.params[a].type, rows[i].params[a].second);
        }
    }
    modifier->DeleteThis();
}

TEST(EditGuidesScripting, UnknownIdsAndShortArgumentListsChangeNothing)
{
    PluginSession session;
    EditGuidesModifier* modifier = NewEditGuides(*session.core);
    FPInterface* mixin = MixinOf(modifier);
    FPValue result;
    for (const FunctionID id : {FunctionID(75), FunctionID(-1), FunctionID(300)})
        EXPECT_EQ(mixin->Invoke(id, 0, result, nullptr), FPS_NO_SUCH_FUNCTION) << id;
    const float strength = modifier->brushParameters.GetStrength(false);
    FPParams none;
    EXPECT_EQ(mixin->Invoke(13, 0, result, &none), FPS_FAIL);
    EXPECT_EQ(mixin->Invoke(8, 0, result, nullptr), FPS_FAIL);
    FPParams one{FPValue(TYPE_FLOAT, 5.0f)};
    EXPECT_EQ(mixin->Invoke(8, 0, result, &one), FPS_FAIL) << "SetBrushSize takes two";
    EXPECT_EQ(modifier->brushParameters.GetStrength(false), strength);
    EXPECT_EQ(modifier->brushParameters.GetBrushWidth(), 100.0f);
    modifier->DeleteThis();
}

TEST(EditGuidesScripting, ScriptsSetLevelsChannelsAndCountsWithinTheirRanges)
{
    PluginSession session;
    EditScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    auto run = [](const std::wstring& text) { return MaxScript::Evaluate(text)->Print(); };
    // Panel closed: the level is only stored; a level outside 0..3 is refused.
    run(L"$Guides0.modifiers[1].SetSelectionLevel 2");
    EXPECT_EQ(run(L"$Guides0.modifiers[1].GetSelectionLevel()"), L"2");
    run(L"$Guides0.modifiers[1].SetSelectionLevel 7");
    EXPECT_EQ(run(L"$Guides0.modifiers[1].GetSelectionLevel()"), L"2");
    run(L"$Guides0.modifiers[1].SetSelectionLevel -1");
    EXPECT_EQ(scene.modifier->selectionLevel, 2);
    // Paint channel counts 1..3.
    for (const auto& [count, kept] : std::vector<std::pair<int, int>>{{0, 1}, {4, 1}, {3, 3}, {2, 2}, {5, 2}}) {
        run(L"$Guides0.modifiers[1].SetPaintChannelCount " + std::to_wstring(count));
        EXPECT_EQ(scene.modifier->brushParameters.paintChannelCount, kept) << count;
    }
    // Brush type 12 is refused.
    run(L"$Guides0.modifiers[1].SetBrushType 3");
    run(L"$Guides0.modifiers[1].SetBrushType 12");
    EXPECT_EQ(run(L"$Guides0.modifiers[1].GetBrushType()"), L"3");
    // Respect vertex weights works on the flag the brushes read.
    run(L"$Guides0.modifiers[1].SetRespectVertexWeights true");
    EXPECT_TRUE(scene.modifier->brushParameters.respectVertexWeights);
    // With the panel open, a channel index past the guides' channels is refused; isRootChannel is
    // anything but 0.
    scene.core.SetCurEditObject(scene.modifier);
    FPInterface* mixin = MixinOf(scene.modifier);
    FPValue result;
    FPParams past{FPValue(TYPE_INT, 1), FPValue(TYPE_BOOL, 1)};
    mixin->Invoke(47, 0, result, &past);
    EXPECT_EQ(scene.modifier->currentChannelIndex, 0);
    FPParams vertexChannel{FPValue(TYPE_INT, 0), FPValue(TYPE_BOOL, 0)};
    mixin->Invoke(47, 0, result, &vertexChannel);
    EXPECT_EQ(scene.modifier->currentChannelIndex, 0) << "the guides have no per-vertex channel";
    EXPECT_TRUE(scene.modifier->currentChannelIsPerRoot);
    FPParams two{FPValue(TYPE_INT, 0), FPValue(TYPE_BOOL, 2)};
    scene.modifier->currentChannelIsPerRoot = false;
    mixin->Invoke(47, 0, result, &two);
    EXPECT_TRUE(scene.modifier->currentChannelIsPerRoot);
    scene.core.SetCurEditObject(nullptr);
}

TEST(EditGuidesScripting, ATrackedEditFromAScriptIsRecordedAndReplayedAsTheHostFreeEditorWould)
{
    PluginSession session;
    EditScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    const std::wstring m = L"$Guides0.modifiers[1]";
    // Closed panel: nothing happens.
    MaxScript::Evaluate(m + L".BeginTrackingChanges false false false true");
    MaxScript::Evaluate(m + L".SetStrandChannelData true 0 1 0.75");
    MaxScript::Evaluate(m + L".CommitChanges()");
    EXPECT_EQ(StrandChannel(*scene.Output(), 0)[1], 0.0f);

    scene.core.SetCurEditObject(scene.modifier);
    MaxScript::Evaluate(m + L".BeginTrackingChanges false false false true");
    MaxScript::Evaluate(m + L".SetStrandChannelData true 0 1 0.75");
    MaxScript::Evaluate(m + L".SetStrandChannelData true 0 4 0.5");
    MaxScript::Evaluate(m + L".CommitChanges()");
    scene.core.SetCurEditObject(nullptr);
    auto expected = scene.InputCopy();
    const float a = 0.75f, b = 0.5f;
    expected->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 1, 1, &a);
    expected->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 4, 1, &b);
    ExpectSameGuides(*scene.Output(), *expected);
    // The recorded delta replays on the input to the same guides, also after the cache is gone.
    auto replayed = scene.InputCopy();
    GuidesDelta recorded = scene.DataOf()->GetDelta();
    recorded.Apply(*replayed);
    ExpectSameGuides(*replayed, *expected);
    scene.DataOf()->InvalidateCache(PART_ALL, false);
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    ExpectSameGuides(*scene.Output(), *expected);
}

// ---- selection, hiding and freezing ----

namespace {

std::vector<int32_t> SelectedIds(const IHair& hair)
{
    std::vector<int32_t> ids(static_cast<size_t>(hair.GetSelectedStrandIdCount()));
    if (!ids.empty())
        hair.GetSelectedStrandIds(0, static_cast<int32_t>(ids.size()), ids.data());
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<uint8_t> DeltaBytes(const GuidesDelta& delta)
{
    ChunkWriter writer;
    writer.BeginChunk(1);
    ChunkOutputStreamMax stream(&writer);
    delta.Save(stream);
    writer.EndChunk();
    return writer.Bytes();
}

// One undoable step on the data; afterwards undo and redo must bring back the guides and the delta
// bytes of before and after, also when the output is replayed from the delta alone.
void ExpectUndoRedo(EditScene& scene, const std::function<void(EG::Data&)>& step)
{
    EG::Data* data = scene.DataOf();
    const auto beforeGuides = Tavrin::Plugins::Kavrilon::Testing::CopyGuides(*scene.Output());
    const std::vector<int32_t> beforeSelected = SelectedIds(*scene.Output());
    const auto beforeBytes = DeltaBytes(data->GetDelta());
    theHold.Begin();
    step(*data);
    theHold.Accept("step");
    EXPECT_FALSE(theHold.Holding());
    // As the sub-object tools do after a selection change.
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    const auto afterGuides = Tavrin::Plugins::Kavrilon::Testing::CopyGuides(*scene.Output());
    const std::vector<int32_t> afterSelected = SelectedIds(*scene.Output());
    const auto afterBytes = DeltaBytes(data->GetDelta());
    EXPECT_NE(afterBytes, beforeBytes) << "the step is recorded";
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(DeltaBytes(data->GetDelta()), beforeBytes);
    ExpectSameGuides(*scene.Output(), *beforeGuides);
    EXPECT_EQ(SelectedIds(*scene.Output()), beforeSelected);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(DeltaBytes(data->GetDelta()), afterBytes);
    ExpectSameGuides(*scene.Output(), *afterGuides);
    EXPECT_EQ(SelectedIds(*scene.Output()), afterSelected);
    // Without a cache the delta alone gives the same.
    data->InvalidateCache(PART_ALL, false);
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    ExpectSameGuides(*scene.Output(), *afterGuides);
    EXPECT_EQ(SelectedIds(*scene.Output()), afterSelected);
}

}  // namespace

TEST(EditGuidesSelection, SelectingHidingAndFreezingUndoAndRedoExactly)
{
    struct Case {
        const char* name;
        std::function<void(EG::Data&)> step;
    };
    const std::vector<Case> cases = {
        {"select by index", [](EG::Data& d) { d.SelectStrands({false, true, false, true}, d.modifier, 0, true); }},
        {"select by id", [](EG::Data& d) { d.SelectStrandIds({107, 128}, d.modifier, 0, true); }},
        {"hide", [](EG::Data& d) { d.HideStrandIds({114}, d.modifier, 0); }},
        {"freeze", [](EG::Data& d) { d.FreezeStrandIds({100, 135}, d.modifier, 0); }},
        {"unhide all", [](EG::Data& d) {
             d.HideStrandIds({107}, d.modifier, 0);
             d.UnhideAllStrands(d.modifier, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginSession session;
        EditScene scene(session);
        ASSERT_NE(scene.Output(), nullptr);
        // Something selected first, so hiding and freezing have a selection to take away.
        scene.DataOf()->SelectStrandIds({100, 114}, scene.modifier, 0, true);
        scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        ExpectUndoRedo(scene, c.step);
    }
}

TEST(EditGuidesSelection, SelectionWritesIdsWeightsAndControlPointsAndHidingDeselects)
{
    PluginSession session;
    EditScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    EG::Data* data = scene.DataOf();
    data->SelectStrandIds({107, 121}, scene.modifier, 0, true);
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    Hair* out = scene.Output();
    EXPECT_EQ(SelectedIds(*out), (std::vector<int32_t>{107, 121}));
    EXPECT_EQ(StrandChannel(*out, 0), (std::vector<float>{0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(data->GetSelectedStrands(), (std::vector<bool>{false, true, false, true, false, false}));
    // Hiding a selected strand deselects it; the visibility answers the rest.
    data->HideStrandIds({121}, scene.modifier, 0);
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    out = scene.Output();
    EXPECT_EQ(SelectedIds(*out), (std::vector<int32_t>{107}));
    EXPECT_EQ(HiddenIds(*out), (std::vector<int32_t>{121}));
    EXPECT_EQ(data->GetStrandVisibility(), (std::vector<bool>{true, true, true, false, true, true}));
    // Unknown ids stop after the record: nothing else changes.
    theHold.Begin();
    data->SelectStrandIds({999}, scene.modifier, 0, true);
    theHold.Accept("unknown");
    EXPECT_EQ(SelectedIds(*scene.Output()), (std::vector<int32_t>{107}));
    EXPECT_FALSE(theHold.Holding());
}

TEST(EditGuidesSelection, SelectByGroupAddsTheGroupsOfTheSelectedButNeverGroupZero)
{
    PluginSession session;
    EditScene scene(session);
    Hair& guides = scene.objects[0]->GetOwnGuides();
    guides.SetUsesStrandGroups(true);
    const int32_t groups[kStrands] = {0, 2, 0, 2, 5, 5};
    guides.SetStrandGroups(0, kStrands, groups);
    scene.Block()->SetValue(EG::Parameter_SelectByGroup, 0, 1);
    ASSERT_NE(scene.Output(), nullptr);
    EG::Data* data = scene.DataOf();
    data->SelectStrands({true, true, false, false, false, false}, scene.modifier, 0, true);
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    EXPECT_EQ(SelectedIds(*scene.Output()), (std::vector<int32_t>{100, 107, 121})) << "strand 0's group 0 brings nothing";
    data->SelectStrandIds({128}, scene.modifier, 0, true);
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    EXPECT_EQ(SelectedIds(*scene.Output()), (std::vector<int32_t>{128, 135}));
}

// The fuzz corpus of the modifier's and the data's chunks: every input keeps the level in range, and
// what loads saves and loads back the same.
TEST(EditGuidesModifier, TheFuzzCorpusLoadsSafelyAndRoundTrips)
{
    PluginSession session;
    const auto corpus = ReadCorpus("editguides");
    if (!corpus)
        GTEST_SKIP() << "no corpus";
    ASSERT_FALSE(corpus->empty());
    for (const CorpusFile& file : *corpus)
        EXPECT_TRUE(editguidesfuzz::CheckLoad(file.bytes)) << file.name;
}

// ---- the operator-stack record, forced evaluations and retargeting ----

TEST(EditGuidesModifier, TheRecordCarriesTheBlockAndTheDeltaAsItsChunkBytes)
{
    PluginSession session;
    EditScene scene(session);
    auto input = scene.InputCopy();
    scene.SetDelta(MakeDelta(*input, DeltaCases()[4]));
    ASSERT_NE(scene.Output(), nullptr);
    scene.Block()->SetValue(EG::Parameter_UseGuideGroups, 0, 1);
    scene.Block()->SetValue(EG::Parameter_ApplyAmount, 0, 0.75f);
    scene.Block()->SetValue(EG::Parameter_UseSoftSelection, 0, 1);
    scene.Block()->SetValue(EG::Parameter_SoftSelectionNeighborCount, 0, 7);
    scene.Block()->SetValue(EG::Parameter_SoftSelectionDistance, 0, 3.0f);
    recordmapping_testing::RecordMapping mapping;
    mapping.context.localData = scene.DataOf()->Clone();
    const auto params = mapping.Map<Tavrin::Plugins::Kavrilon::Standalone::Operators::EditGuidesParams>(*scene.modifier, 2.0f);
    EXPECT_TRUE(params.useStrandGroups);
    EXPECT_FLOAT_EQ(params.applyAmount, 0.75f);
    EXPECT_TRUE(params.softSelection.enabled);
    EXPECT_EQ(params.softSelection.neighbourCount, 7u);
    EXPECT_FLOAT_EQ(params.softSelection.maxDistance, 6.0f) << "scaled by the mapper's length scale";
    // The bytes are the delta's chunk form, as the data's own chunk 0x4000 holds it.
    std::vector<uint8_t> own;
    {
        auto stream = Tavrin::Plugins::Kavrilon::Standalone::Operators::Helper::MakeChunkOutputStream(own);
        ASSERT_TRUE(scene.DataOf()->GetDelta().Save(*stream));
    }
    EXPECT_EQ(params.guidesDeltaData, own);
}

TEST(EditGuidesModifier, EditorsGetTheirGuidesByAForcedEvaluationAndKnowWhenToRetarget)
{
    PluginSession session;
    EditScene scene(session);
    auto input = scene.InputCopy();
    scene.SetDelta(MakeDelta(*input, DeltaCases()[0]));
    ASSERT_NE(scene.Output(), nullptr);
    EG::Data* data = scene.DataOf();
    // Panel closed, cache dropped: the guides come from an evaluation the data asks for.
    data->InvalidateCache(PART_ALL, false);
    Hair* guides = data->GetOutputGuides(0);
    ASSERT_NE(guides, nullptr);
    EXPECT_EQ(guides->GetStrandCount(), kStrands);
    EXPECT_TRUE(data->IsCacheValid(0));
    EXPECT_FALSE(data->IsRetargetChangesNeeded());
    // The input loses strands: the recorded positions no longer fit it.
    FillGuides(scene.objects[0]->GetOwnGuides(), kStrands - 1);
    scene.objects[0]->InvalidateChannels(ALL_CHANNELS);
    scene.objects[0]->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    ASSERT_EQ(scene.Output()->GetStrandCount(), kStrands - 1);
    EXPECT_TRUE(data->IsRetargetChangesNeeded());
    // A data without its modifier answers nothing and evaluates nothing.
    EG::Data lonely;
    EXPECT_EQ(lonely.GetOutputGuides(0), nullptr);
}

// ---- the modify panel ----

namespace {

// Records the messages the modifier sends its dependents.
class MessageRecorder : public ReferenceMaker {
public:
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return target; }
    void SetReference(int, RefTargetHandle t) override { target = t; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, bool) override
    {
        messages.push_back(message);
        return REF_SUCCEED;
    }
    RefTargetHandle target = nullptr;
    std::vector<RefMessage> messages;
};

std::vector<MapID> OpenRollups(EditGuidesModifier& modifier)
{
    std::vector<MapID> open;
    for (const ParamMapSpec& spec : modifier.GetParamBlock(0)->GetDesc()->maps)
        if (modifier.GetParamBlock(0)->GetMap(spec.id))
            open.push_back(spec.id);
    return open;
}

}  // namespace

TEST(EditGuidesPanel, BeginAndEndEditNotifyInOrderAndKeepTheShowEndResultState)
{
    PluginSession session;
    EditScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    MessageRecorder recorder;
    recorder.ReplaceReference(0, scene.modifier);
    session.core->SetShowEndResult(TRUE);
    scene.modifier->modifierFlags = 0;
    session.core->SetCurEditObject(scene.modifier);
    EXPECT_EQ(session.core->GetCurEditObject(), static_cast<Animatable*>(scene.modifier));
    EXPECT_FALSE(session.core->GetShowEndResult()) << "the modifier's own state while it is edited";
    EXPECT_EQ(scene.modifier->LocalValidity(0), NEVER);
    std::vector<RefMessage> begun(recorder.messages.begin(), recorder.messages.end());
    const auto at = [&](RefMessage m) { return std::find(begun.begin(), begun.end(), m) - begun.begin(); };
    ASSERT_NE(at(REFMSG_BEGIN_EDIT), static_cast<std::ptrdiff_t>(begun.size()));
    EXPECT_LT(at(REFMSG_BEGIN_EDIT), at(REFMSG_MOD_DISPLAY_ON));
    // The user switches end result on; ending the edit keeps it for next time and gives the host its own back.
    session.core->SetShowEndResult(TRUE);
    recorder.messages.clear();
    session.core->SetCurEditObject(nullptr);
    EXPECT_EQ(session.core->GetCurEditObject(), nullptr);
    EXPECT_EQ(scene.modifier->modifierFlags & 0x100u, 0x100u);
    EXPECT_TRUE(session.core->GetShowEndResult());
    const auto end = std::find(recorder.messages.begin(), recorder.messages.end(), REFMSG_END_EDIT);
    ASSERT_NE(end, recorder.messages.end());
    EXPECT_NE(std::find(end, recorder.messages.end(), REFMSG_MOD_DISPLAY_OFF), recorder.messages.end());
    EXPECT_NE(scene.modifier->LocalValidity(0), NEVER);
    EXPECT_TRUE(OpenRollups(*scene.modifier).empty());
    recorder.DeleteAllRefsFromMe();
}

TEST(EditGuidesPanel, EachLevelShowsItsRollupsAndTheCurvesRollupNever)
{
    PluginSession session;
    EditScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    scene.modifier->selectionLevel = 1;
    session.core->SetCurEditObject(scene.modifier);
    EXPECT_EQ(session.core->GetSubObjectLevel(), 1);
    EXPECT_EQ(OpenRollups(*scene.modifier), (std::vector<MapID>{0, 1, 2, 3, 4, 6}));
    IParamMap2* rootOperations = scene.modifier->GetParamBlock(0)->GetMap(2);
    session.core->SetSubObjectLevel(1);
    EXPECT_EQ(scene.modifier->GetParamBlock(0)->GetMap(2), rootOperations) << "the same level rebuilds nothing";
    session.core->SetSubObjectLevel(3);
    EXPECT_EQ(scene.modifier->selectionLevel, 3);
    EXPECT_EQ(OpenRollups(*scene.modifier), (std::vector<MapID>{0, 10, 1, 3, 4, 6, 8, 9, 12, 13}));
    session.core->SetSubObjectLevel(2);
    EXPECT_EQ(OpenRollups(*scene.modifier), (std::vector<MapID>{0, 10, 1, 3, 4, 5, 6, 7}));
    session.core->SetSubObjectLevel(0);
    EXPECT_EQ(OpenRollups(*scene.modifier), (std::vector<MapID>{0, 11}));
    session.core->SetCurEditObject(nullptr);
    // Nothing left suppressed in the descriptor for the next modifier.
    for (const ParamMapSpec& spec : scene.modifier->GetParamBlock(0)->GetDesc()->maps)
        EXPECT_EQ(spec.testFlags, 0) << spec.id;
}

TEST(EditGuidesModifier, TheOutputCarriesTheDisplayStateOfTheLevelAndChannelMode)
{
    PluginSession session;
    EditScene scene(session);
    struct Case {
        int level;
        int mode;
        bool ticks;
        int32_t flags;
        int32_t displayLevel;
    };
    // Level flags 0, 10, 22, 10; channel modes 1 show the channel (0x20), 2 nothing; ticks add 1.
    const Case cases[] = {{0, 0, false, 0, 0},  {1, 0, false, 10, 1}, {2, 0, false, 22, 2}, {3, 0, false, 10, 2},
                          {2, 0, true, 23, 2},  {1, 1, false, 0x20, 1}, {3, 2, true, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " mode " << c.mode);
        scene.modifier->selectionLevel = c.level;
        scene.modifier->channelDisplayMode = c.mode;
        scene.Block()->SetValue(EG::Parameter_ShowVertexTicks, 0, c.ticks ? 1 : 0);
        scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        Kavrilon::Guides* guides = scene.Output()->GetGuidesInterface();
        ASSERT_NE(guides, nullptr);
        EXPECT_EQ(guides->displayFlags, c.flags);
        EXPECT_EQ(guides->displayMode, c.displayLevel);
    }
}

TEST(EditGuidesModifier, SoftSelectionGrowsTheRecordedSelectionIntoItsNeighbours)
{
    PluginSession session;
    EditScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    scene.DataOf()->SelectStrandIds({114}, scene.modifier, 0, true);
    scene.Block()->SetValue(EG::Parameter_UseSoftSelection, 0, 1);
    scene.Block()->SetValue(EG::Parameter_SoftSelectionNeighborCount, 0, 2);
    scene.Block()->SetValue(EG::Parameter_SoftSelectionDistance, 0, 100.0f);
    scene.DataOf()->InvalidateCache(PART_ALL, false);
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    const std::vector<float> weights = StrandChannel(*scene.Output(), 0);
    EXPECT_EQ(weights[2], 1.0f);
    // Neighbours get a weight between, strands beyond the rings none.
    EXPECT_GT(weights[1], 0.0f);
    EXPECT_LT(weights[1], 1.0f);
    EXPECT_GT(weights[3], 0.0f);
    EXPECT_LT(weights[3], 1.0f);
    EXPECT_TRUE(scene.DataOf()->ControlPoints().GetUseSoftSelection());
}

// ---- named selection sets ----

TEST(EditGuidesNamedSets, ScriptedSetsReachEveryDataActivateInOneUndoStepAndSurviveSaveAndClone)
{
    PluginSession session;
    EditScene scene(session, 2);
    ASSERT_NE(scene.Output(0, 0), nullptr);
    ASSERT_NE(scene.Output(0, 1), nullptr);
    const std::wstring m = L"$Guides0.modifiers[1]";
    auto run = [](const std::wstring& text) { return MaxScript::Evaluate(text)->Print(); };
    auto selectBoth = [&](const std::vector<int32_t>& ids) {
        for (int n = 0; n < 2; ++n)
            scene.DataOf(n)->SelectStrandIds(ids, scene.modifier, 0, true);
        scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    };
    auto expectSelected = [&](const std::vector<int32_t>& ids, const char* when) {
        for (int n = 0; n < 2; ++n)
            EXPECT_EQ(SelectedIds(*scene.Output(0, n)), ids) << when << ", node " << n;
    };
    // Closed panel: no data to ask.
    EXPECT_EQ(run(m + L".NamedSelectionSetCount()"), L"0");

    session.core->SetCurEditObject(scene.modifier);
    session.core->SetSubObjectLevel(1);
    selectBoth({107, 121});
    run(m + L".AddNamedSelectionSetFromSelection \"pair\"");
    EXPECT_EQ(run(m + L".NamedSelectionSetCount()"), L"1");
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(scene.DataOf(n)->NumNamedSelSets(), 1) << n;
        EXPECT_EQ(scene.DataOf(n)->GetNamedSelSetName(0), MSTR("pair"));
    }
    EXPECT_EQ(session.core->GetCurNamedSelSet(), MSTR("pair")) << "the selection matches the new set";

    selectBoth({100});
    scene.modifier->UpdateNamedSelectionDropDown();
    EXPECT_EQ(session.core->GetCurNamedSelSet(), MSTR(""));
    const int steps = theHold.NumUndoSteps();
    run(m + L".ActivateNamedSelectionSet \"pair\"");
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
    EXPECT_EQ(theHold.UndoName(), "Activate Named Selection Set");
    EXPECT_FALSE(theHold.Holding());
    expectSelected({107, 121}, "activated");
    EXPECT_EQ(session.core->GetCurNamedSelSet(), MSTR("pair"));
    ASSERT_TRUE(theHold.Undo());
    expectSelected({100}, "undone");
    ASSERT_TRUE(theHold.Redo());
    expectSelected({107, 121}, "redone");
    run(m + L".ActivateNamedSelectionSet \"nosuchset\"");
    expectSelected({107, 121}, "an unknown name");

    // Deleting is undoable too, and the drop-down lists the sets on entering a level.
    run(m + L".DeleteNamedSelectionSet \"pair\"");
    EXPECT_EQ(scene.DataOf(1)->NumNamedSelSets(), 0);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(scene.DataOf(1)->NumNamedSelSets(), 1);
    session.core->SetSubObjectLevel(2);
    EXPECT_EQ(session.core->GetSubObjectNamedSelSets(), (std::vector<MSTR>{MSTR("pair")}));
    session.core->SetCurEditObject(nullptr);

    // A clone and a scene load keep the sets with their bits.
    const BitArray pair = *scene.DataOf(0)->NamedSelectionSets().GetSet("pair");
    EXPECT_EQ(pair.NumberSet(), 2);
    std::unique_ptr<EG::Data> clone(static_cast<EG::Data*>(scene.DataOf(0)->Clone()));
    ASSERT_NE(clone->NamedSelectionSets().GetSet("pair"), nullptr);
    EXPECT_EQ(*clone->NamedSelectionSets().GetSet("pair"), pair);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    auto* stack = dynamic_cast<IDerivedObject*>(session.core->GetINodeByName("Guides1")->GetObjectRef());
    auto* loaded = dynamic_cast<EG::Data*>(stack->GetModContext(0)->localData);
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->NamedSelectionSets().GetSet("pair"), nullptr);
    EXPECT_EQ(*loaded->NamedSelectionSets().GetSet("pair"), pair);
}

TEST(EditGuidesScripting, SelectionsAnswerAsBitArraysAndTheGuidesAsAnInterfaceScriptsCall)
{
    PluginSession session;
    EditScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    const std::wstring m = L"$Guides0.modifiers[1]";
    auto run = [](const std::wstring& text) { return MaxScript::Evaluate(text)->Print(); };
    EXPECT_EQ(run(m + L".GetSelected()"), L"#{}") << "no data while the panel is closed";
    session.core->SetCurEditObject(scene.modifier);
    scene.DataOf()->SelectStrandIds({107, 121}, scene.modifier, 0, true);
    scene.DataOf()->HideStrandIds({128}, scene.modifier, 0);
    scene.DataOf()->FreezeStrandIds({100, 107}, scene.modifier, 0);
    EXPECT_EQ(run(m + L".GetSelected()"), L"#{4}") << "freezing deselected strand 2";
    EXPECT_EQ(run(m + L".GetStrandVisibility()"), L"#{1..4, 6}");
    EXPECT_EQ(run(m + L".GetStrandSelectability()"), L"#{3..6}");
    EXPECT_EQ(run(m + L".GetSelected() == #{4}"), L"true");
    // The guides come back as an interface whose own functions a script calls.
    EXPECT_EQ(run(L"g = " + m + L".GetGuides(); (g.AsHair()).NumRoots()"), L"6");
    EXPECT_EQ(run(L"g = " + m + L".GetGuides(); g.GetRootSel 3"), L"1.0");
    EXPECT_EQ(run(L"g = " + m + L".GetGuides(); g.GetStrandSelection()"), L"#{4}");
    session.core->SetCurEditObject(nullptr);
    MaxScript::ClearGlobals();
}

// ---- dialog resources ----

TEST(EditGuidesPanel, EveryRollupHasItsTemplateWithTheControlsItsParametersAndButtonsUse)
{
    PluginSession session;
    EditScene scene(session);
    ParamBlockDesc2* desc = scene.Block()->GetDesc();
    // Controls of each rollout that no parameter binds: toolbars, lists, texts and buttons.
    const std::map<MapID, std::vector<int>> others = {
        {0, {1011, 1487, 1542}},
        {1, {1185, 1187, 1188, 1226}},
        {2, {1013, 1014, 1015, 1062, 1063, 1064, 1065}},
        {3, {1224, 1225, 1226, 1227, 1228, 1229, 1230}},
        {4, {1006, 1007, 1008, 1009, 1202, 1203, 1348, 1349}},
        {7, {1014, 1015, 1017, 1018, 1019, 1020, 1200, 1201, 1660, 1661}},
        {8, {1102}},
        {9, {1105, 1106, 1107}},
        {11, {1014, 1015}},
        {12, {1197, 1198, 1210, 1211, 1212, 1214, 1220}},
        {13, {1251, 1252}},
        {14, {1485, 1488, 1421, 1624}},
    };
    ASSERT_EQ(desc->maps.size(), 15u);
    for (const ParamMapSpec& spec : desc->maps) {
        SCOPED_TRACE(spec.id);
        scene.Block()->OpenMap(spec.id);
        {
            rollout_testing::PanelRollout rollout(scene.Block(), spec.id, spec.dialogId);
            HWND dialog = rollout.dialog;
            ASSERT_NE(dialog, nullptr) << "the template " << spec.dialogId << " exists and every control class with it";
            for (int i = 0; i < desc->Count(); ++i) {
                const ParamDef* def = desc->GetParamDefByID(desc->IndextoID(i));
                if (def->ctrl_type == TYPE_NONE || def->map_id != spec.id)
                    continue;
                // A combo box's ids are the box and its item texts.
                const size_t controls = def->ctrl_type == TYPE_COMBOBOX ? 1 : def->ctrl_ids.size();
                for (size_t c = 0; c < controls; ++c) {
                    EXPECT_NE(GetDlgItem(dialog, def->ctrl_ids[c]), nullptr) << def->int_name.data() << " control " << def->ctrl_ids[c];
                }
            }
            if (const auto found = others.find(spec.id); found != others.end())
                for (const int control : found->second) {
                    EXPECT_NE(GetDlgItem(dialog, control), nullptr) << "control " << control;
                }
        }
        scene.Block()->CloseMap(spec.id);
    }
}

TEST(EditGuidesPanel, OneModelessDialogAtATimeOwnedByTheMainWindow)
{
    PluginSession session;
    EditScene scene(session);
    const std::vector<HWND> before = session.core->GetRegisteredDlgWnds();
    // From a script, "Add Guide Channel".
    MaxScript::Evaluate(L"$Guides0.modifiers[1].AddChannel()");
    IParamMap2* addChannel = scene.Block()->GetMap(15);
    ASSERT_NE(addChannel, nullptr);
    HWND first = addChannel->GetHWnd();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(addChannel->GetMapID(), 15);
    EXPECT_EQ(Win32::GetDialogTemplateId(first), 153);
    EXPECT_EQ(GetParent(first), session.core->GetMAXHWnd());
    for (const int control : {1, 2, 1194, 1195, 1196}) {
        EXPECT_NE(GetDlgItem(first, control), nullptr) << control;
    }
    // Opening "Braiding Controls" closes it first; a third kind opens nothing and keeps the open one.
    ASSERT_TRUE(scene.modifier->OpenModelessDialog(1));
    EXPECT_FALSE(IsWindow(first));
    ASSERT_NE(scene.Block()->GetMap(15), nullptr);
    HWND braiding = scene.Block()->GetMap(15)->GetHWnd();
    EXPECT_EQ(Win32::GetDialogTemplateId(braiding), 155);
    for (const int control : {1, 2, 3, 1199, 1200, 1201, 1202, 1208, 1209, 1210, 1081, 1082}) {
        EXPECT_NE(GetDlgItem(braiding, control), nullptr) << control;
    }
    std::vector<HWND> open = before;
    open.push_back(braiding);
    EXPECT_EQ(session.core->GetRegisteredDlgWnds(), open);
    EXPECT_FALSE(scene.modifier->OpenModelessDialog(2));
    EXPECT_TRUE(IsWindow(braiding));
    // Cancel closes it and the main window forgets it.
    SendMessageW(braiding, WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(IsWindow(braiding));
    EXPECT_EQ(session.core->GetRegisteredDlgWnds(), before);
    EXPECT_EQ(scene.Block()->GetMap(15), nullptr);
}

// ---- parallel and serial evaluation ----

// Enough guides that the copies and the replay split over the parallel loop.
TEST(EditGuidesModifier, ParallelAndSerialEvaluationGiveTheSameGuides)
{
    constexpr int strands = 24000;
    PluginSession session;
    EditScene scene(session);
    Hair& own = scene.objects[0]->GetOwnGuides();
    FillGuides(own, strands);
    auto input = scene.InputCopy();
    auto edited = Tavrin::Plugins::Kavrilon::Testing::CopyGuides(*input);
    std::vector<Vector3> points(static_cast<size_t>(strands) * kPoints);
    edited->GetVertices(0, static_cast<int32_t>(points.size()), points.data(), Space::Object);
    for (size_t i = 0; i < points.size(); i += 3)
        points[i] += Vector3(0.01f * static_cast<float>(i % 97), 0.2f, -0.1f);
    edited->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), Space::Object);
    for (int s = 0; s < strands; s += 5) {
        const float v = 0.5f;
        edited->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, s, 1, &v);
    }
    const int32_t deleted[] = {7, 1000, 23999};
    edited->DeleteStrands(deleted, 3);
    const GuidesDelta delta(*input, *edited, EditContext::All());
    scene.SetDelta(delta);

    // The host-free replay, serially.
    auto expected = scene.InputCopy();
    {
        const bool parallel = Tavrin::ParallelForEnabled;
        Tavrin::ParallelForEnabled = false;
        GuidesDelta replay = delta;
        replay.Apply(*expected);
        Tavrin::ParallelForEnabled = parallel;
    }
    ASSERT_EQ(expected->GetStrandCount(), strands - 3);
    for (const size_t threads : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(threads == 1 ? "one thread" : "all threads");
        std::unique_ptr<tbb::global_control> limit;
        if (threads)
            limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
        if (EG::Data* data = scene.DataOf())
            data->InvalidateCache(PART_ALL, false);
        scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        Hair* replayed = scene.Output();
        ASSERT_NE(replayed, nullptr);
        ExpectSameGuides(*replayed, *expected);
        // Then the cached path, which copies.
        scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        ExpectSameGuides(*scene.Output(), *expected);
    }
}

// ---- groom files ----

TEST(EditGuidesModifier, AGroomFileCarriesTheRecordedDeltaToAnotherNode)
{
    PluginSession session;
    EditScene scene(session);
    auto input = scene.InputCopy();
    scene.SetDelta(MakeDelta(*input, DeltaCases()[4]));
    ASSERT_NE(scene.Output(), nullptr);
    // Edits of every kind on top: a selection, a hidden and a frozen strand.
    scene.DataOf()->SelectStrandIds({107, 121}, scene.modifier, 0, true);
    scene.DataOf()->HideStrandIds({135}, scene.modifier, 0);
    scene.DataOf()->FreezeStrandIds({100}, scene.modifier, 0);
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    const auto original = Tavrin::Plugins::Kavrilon::Testing::CopyGuides(*scene.Output());
    const auto originalBytes = DeltaBytes(scene.DataOf()->GetDelta());

    const auto& library = Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance();
    Tavrin::Core::Template groom;
    Kavrilon::GenerateGroom(scene.nodes[0], groom, true, nullptr);
    const auto editGuides = std::find_if(groom.nodes.begin(), groom.nodes.end(), [](const Tavrin::Core::OperatorTemplate& n) {
        return n.type == Tavrin::Core::OperatorType_EditGuides;
    });
    ASSERT_NE(editGuides, groom.nodes.end());
    const std::string text = groom.SaveToString(library);
    Tavrin::Core::Template loaded;
    ASSERT_TRUE(loaded.LoadFromXmlText(text, library));
    const auto again = std::find_if(loaded.nodes.begin(), loaded.nodes.end(), [](const Tavrin::Core::OperatorTemplate& n) {
        return n.type == Tavrin::Core::OperatorType_EditGuides;
    });
    ASSERT_NE(again, loaded.nodes.end());

    // The same guides on a node of their own take the groom's Edit Guides.
    auto* object = static_cast<GuidesObject*>(
        static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::BakedGuidesObjectClassId)));
    FillGuides(object->GetOwnGuides());
    IDerivedObject* stack = session.core->CreateDerivedObject(object);
    INode* other = session.core->CreateObjectNode(stack, "Other");
    ASSERT_TRUE(Kavrilon::SetupOperator(*again, other, stack, 1.0f, 1.0f));
    ASSERT_EQ(stack->NumModifiers(), 1);
    Hair* rebuilt = HairOf(other->EvalWorldState(0).obj);
    ASSERT_NE(rebuilt, nullptr);
    ExpectSameGuides(*rebuilt, *original);
    EXPECT_EQ(SelectedIds(*rebuilt), SelectedIds(*original));
    auto* data = dynamic_cast<EG::Data*>(stack->GetModContext(0)->localData);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(DeltaBytes(data->GetDelta()), originalBytes);
}

// ---- the panel refuses changes while it opens ----

namespace {

// Changes a block value when the modifier tells its dependents that its edit begins.
class ChangeOnBeginEdit : public ReferenceMaker {
public:
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return target; }
    void SetReference(int, RefTargetHandle t) override { target = t; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, bool) override
    {
        if (message == REFMSG_BEGIN_EDIT && block)
            block->SetValue(EditGuidesModifier::Parameter_SelectedBrushSize, 0, 42.0f);
        return REF_SUCCEED;
    }
    RefTargetHandle target = nullptr;
    IParamBlock2* block = nullptr;
};

}  // namespace

TEST(EditGuidesPanel, AParameterChangedWhileTheEditBeginsIsRefused)
{
    PluginSession session;
    EditScene scene(session);
    ChangeOnBeginEdit changer;
    changer.ReplaceReference(0, scene.modifier);
    changer.block = scene.Block();
    session.core->SetCurEditObject(scene.modifier);
    EXPECT_EQ(scene.Block()->GetFloat(EG::Parameter_SelectedBrushSize, 0), 42.0f) << "the block took the value";
    EXPECT_EQ(scene.modifier->brushParameters.GetBrushWidth(), 100.0f) << "the brush settings did not follow";
    EXPECT_EQ(scene.modifier->notificationSuspendCount, -1);
    changer.block = nullptr;
    // Once open, changes reach the brush settings again.
    scene.Block()->SetValue(EG::Parameter_SelectedBrushSize, 0, 30.0f);
    EXPECT_EQ(scene.modifier->brushParameters.GetBrushWidth(), 30.0f);
    session.core->SetCurEditObject(nullptr);
    changer.DeleteAllRefsFromMe();
}

// ---- per-brush settings ----

TEST(EditGuidesModifier, PerBrushSettingsKeepOneValuePerBrushTypeAndUndoAsOneStep)
{
    PluginSession session;
    EditGuidesModifier* modifier = NewEditGuides(*session.core);
    IParamBlock2* block = modifier->GetParamBlock(0);
    struct Row {
        ParamID id;
        bool isFloat;
        float value;
        float otherType;  // what another brush type keeps: the block's default
        std::function<float(EditGuidesModifier&, int)> entry;
    };
    const std::vector<Row> rows = {
        {EG::Parameter_SelectedBrushSize, true, 40.0f, 100.0f, [](EditGuidesModifier& m, int t) { return m.brushSizeOverrides.at(t); }},
        {EG::Parameter_SelectedBrushStrength, true, 2.5f, 1.0f, [](EditGuidesModifier& m, int t) { return m.brushStrengthOverrides.at(t); }},
        {EG::Parameter_SelectedBrushShape, false, 1.0f, 0.0f,
         [](EditGuidesModifier& m, int t) { return static_cast<float>(m.brushShapeOverrides.at(t)); }},
        {EG::Parameter_UseSurfaceBrush, false, 1.0f, 0.0f,
         [](EditGuidesModifier& m, int t) { return m.brushAlongSurfaceOverrides.at(t) ? 1.0f : 0.0f; }},
        {EG::Parameter_SelectedBrushSmooth, false, 1.0f, 0.0f,
         [](EditGuidesModifier& m, int t) { return m.brushSmoothOverrides.at(t) ? 1.0f : 0.0f; }},
        {EG::Parameter_SelectedBrushLimitMin, true, 3.0f, 0.0f, [](EditGuidesModifier& m, int t) { return m.brushLimitMinOverrides.at(t); }},
    };
    EXPECT_EQ(EG::PerBrushParameters().size(), 11u);
    auto read = [&](const Row& row) {
        return row.isFloat ? block->GetFloat(row.id, 0) : static_cast<float>(block->GetInt(row.id, 0));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        modifier->selectionLevel = 3;
        modifier->brushParameters.SetBrushType(4);
        const int steps = theHold.NumUndoSteps();
        if (row.isFloat) {
            block->SetValue(row.id, 0, row.value);
        } else {
            block->SetValue(row.id, 0, static_cast<int>(row.value));
        }
        EXPECT_EQ(row.entry(*modifier, 4), row.value);
        EXPECT_EQ(row.entry(*modifier, 0), row.otherType) << "another brush type keeps its own";
        EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
        EXPECT_EQ(theHold.UndoName(), "Changed brush settings");
        EXPECT_EQ(read(row), row.value);
        // At the brush level a read answers the current type's entry; at another level the block's value.
        modifier->brushParameters.SetBrushType(0);
        EXPECT_EQ(read(row), row.otherType);
        modifier->selectionLevel = 1;
        EXPECT_EQ(read(row), row.value);
        ASSERT_TRUE(theHold.Undo());
        EXPECT_EQ(row.entry(*modifier, 4), row.otherType);
        ASSERT_TRUE(theHold.Redo());
        EXPECT_EQ(row.entry(*modifier, 4), row.value);
    }
    // Inside an open hold the change joins it.
    const int steps = theHold.NumUndoSteps();
    theHold.Begin();
    block->SetValue(EG::Parameter_SelectedBrushSize, 0, 7.0f);
    block->SetValue(EG::Parameter_SelectedBrushStrength, 0, 0.5f);
    theHold.Accept("outer");
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(modifier->brushSizeOverrides.at(0), 100.0f);
    EXPECT_EQ(modifier->brushStrengthOverrides.at(0), 1.0f);
    modifier->DeleteThis();
}

namespace {

// ---- with the panel closed ----

TEST(EditGuidesModifier, ParameterChangesWithThePanelClosedReachTheStrands)
{
    PluginSession session;
    EditScene scene(session, 2);
    auto input = scene.InputCopy();
    const GuidesDelta delta = MakeDelta(*input, DeltaCases()[0]);
    scene.SetDelta(delta);
    auto edited = scene.InputCopy();
    GuidesDelta replay = delta;
    replay.Apply(*edited);
    for (int node = 0; node < 2; ++node) {
        ASSERT_NE(scene.Output(0, node), nullptr);
        ExpectSameGuides(*scene.Output(0, node), *edited);
    }
    ASSERT_EQ(session.core->GetCurEditObject(), nullptr);
    // By script and through the block, on both nodes of the instanced modifier.
    MaxScript::Evaluate(L"$Guides0.modifiers[1].applyAmount = 0");
    for (int node = 0; node < 2; ++node) {
        SCOPED_TRACE(node);
        ExpectSameGuides(*scene.Output(0, node), *input);
    }
    scene.Block()->SetValue(EG::Parameter_ApplyAmount, 0, 1.0f);
    for (int node = 0; node < 2; ++node) {
        SCOPED_TRACE(node);
        ExpectSameGuides(*scene.Output(0, node), *edited);
    }
    // The guide groups switch reaches the output as well.
    EXPECT_FALSE(scene.Output()->HasStrandGroups());
    scene.Block()->SetValue(EG::Parameter_UseGuideGroups, 0, 1);
    EXPECT_TRUE(scene.Output()->HasStrandGroups());
    MaxScript::ClearGlobals();
}

// Below the full amount an edit is not laid on the cache at full strength: the output is the
// replay a reloaded scene gives.
TEST(EditGuidesModifier, AnEditBelowTheFullAmountShowsWhatItsReplayGives)
{
    PluginSession session;
    EditScene scene(session);
    scene.Block()->SetValue(EG::Parameter_ApplyAmount, 0, 0.5f);
    ASSERT_NE(scene.Output(), nullptr);
    auto input = scene.InputCopy();
    GuidesDelta delta = MakeDelta(*input, DeltaCases()[0]);
    scene.DataOf()->MergeDelta(delta, scene.modifier, 0);
    auto expected = scene.InputCopy();
    GuidesDelta replay = delta;
    replay.SetAmount(0.5f);
    replay.Apply(*expected);
    ExpectSameGuides(*scene.Output(), *expected);
}

TEST(EditGuidesScripting, VisibilityAndSelectabilityReadTheFirstDataWithThePanelClosed)
{
    PluginSession session;
    EditScene scene(session);
    const std::wstring m = L"$Guides0.modifiers[1]";
    auto run = [](const std::wstring& text) { return MaxScript::Evaluate(text)->Print(); };
    ASSERT_EQ(scene.DataOf(), nullptr);
    EXPECT_EQ(run(m + L".GetStrandVisibility()"), L"undefined") << "no context has a data yet";
    EXPECT_EQ(run(m + L".GetStrandSelectability()"), L"undefined");
    ASSERT_NE(scene.Output(), nullptr);
    scene.DataOf()->HideStrandIds({128}, scene.modifier, 0);
    scene.DataOf()->FreezeStrandIds({100, 107}, scene.modifier, 0);
    EXPECT_EQ(run(m + L".GetStrandVisibility()"), L"#{1..4, 6}");
    EXPECT_EQ(run(m + L".GetStrandSelectability()"), L"#{3..6}");
    session.core->SetCurEditObject(scene.modifier);
    EXPECT_EQ(run(m + L".GetStrandVisibility()"), L"#{1..4, 6}") << "the same with the panel open";
    session.core->SetCurEditObject(nullptr);
    MaxScript::ClearGlobals();
}

TEST(EditGuidesScripting, ChannelDisplayModesOutsideZeroToThreeAreRefusedAndADeletedCurrentChannelFallsBack)
{
    PluginSession session;
    EditScene scene(session);
    ASSERT_NE(scene.Output(), nullptr);
    session.core->SetCurEditObject(scene.modifier);
    const std::wstring m = L"$Guides0.modifiers[1]";
    auto run = [](const std::wstring& text) { return MaxScript::Evaluate(text)->Print(); };
    run(m + L".SetChannelDisplayMode 2");
    for (const int bad : {-1, 4, 99}) {
        run(m + L".SetChannelDisplayMode " + std::to_wstring(bad));
        EXPECT_EQ(run(m + L".GetChannelDisplayMode()"), L"2") << bad;
    }
    run(m + L".SetChannelDisplayMode 0");
    EXPECT_EQ(run(m + L".GetChannelDisplayMode()"), L"0");

    // The only per-vertex channel, current, deleted: the selection channel becomes current.
    ASSERT_EQ(run(m + L".CreateChannel false \"Length\""), L"0");
    run(m + L".SetCurrentChannelIndex 0 false");
    ASSERT_EQ(run(m + L".GetCurrentChannelIndexIsRoot()"), L"false");
    run(m + L".DeleteCurrentChannel false");
    EXPECT_EQ(scene.Output()->GetStrandChannelCount(IHair::StrandDataType::PerVertex), 0);
    EXPECT_EQ(run(m + L".GetCurrentChannelIndexIsRoot()"), L"true");
    EXPECT_EQ(run(m + L".GetCurrentChannelIndex()"), L"0");
    // The last of two per-strand channels: the one before it.
    ASSERT_EQ(run(m + L".CreateChannel true \"Clump\""), L"1");
    run(m + L".SetCurrentChannelIndex 1 true");
    run(m + L".DeleteCurrentChannel false");
    EXPECT_EQ(run(m + L".GetCurrentChannelIndexIsRoot()"), L"true");
    EXPECT_EQ(run(m + L".GetCurrentChannelIndex()"), L"0");
    session.core->SetCurEditObject(nullptr);
    MaxScript::ClearGlobals();
}

}  // namespace

#include "plugins/autodesk/max/kavrilon/private/maxscriptfunctions.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "hair/hairhelpers.h"
#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "nativetools/dynamiclibrary.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/paths.h"
#include "nativetools/profiler.h"
#include "nativetools/stringtools.h"
#include "nativetools/test/performancetest.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/maxscript/nodes.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/settings.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/xrefsurfacesetter.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace maxscriptfunctions_detail {

using Tavrin::Kavrilon::IHair;

KvAlembicExportFunction& AlembicExporter()
{
    static KvAlembicExportFunction exporter;
    return exporter;
}

// The hair a node evaluates to now, with the container when the object hands that out instead.
IHair* HairOfNode(Value* value)
{
    INode* node = get_valid_node(value);
    const ObjectState state = node->EvalWorldState(GetCOREInterface()->GetTime());
    if (!state.obj)
        return nullptr;
    if (auto* hair = static_cast<IHair*>(state.obj->GetInterface(static_cast<ULONG>(HairInterfaceId))))
        return hair;
    if (auto* container = static_cast<Hair*>(state.obj->GetInterface(static_cast<ULONG>(MaxHairInterfaceId))))
        return container;
    return nullptr;
}

int32_t StrandIndexArgument(const IHair& hair, Value* value, const wchar_t* function)
{
    const int index = value->to_int();
    if (index < 0 || index >= hair.GetStrandCount())
        throw RuntimeError(std::wstring(function) + L": strand index " + std::to_wstring(index) + L" is out of range");
    return index;
}

Point3 ToPoint3(const Vector3& v) { return Point3(v[0], v[1], v[2]); }

// Every strand's points in the order given, in the space the flag asks for.
Value* StrandPoints(IHair& hair, bool objectSpace, const std::vector<int32_t>& order)
{
    if (objectSpace)
        hair.ValidateStrandTransformations(true);
    const auto space = objectSpace ? IHair::CoordinateSpace::Object : IHair::CoordinateSpace::Strand;
    auto* result = new Array();
    std::vector<Vector3> points;
    for (int32_t strand : order) {
        int32_t count = 0;
        if (!hair.GetStrandPointCounts(strand, 1, &count) || count <= 0)
            continue;
        points.resize(static_cast<size_t>(count));
        if (!hair.GetStrandPoints(strand, 0, count, points.data(), space))
            continue;
        for (const Vector3& p : points)
            result->append(new Point3Value(ToPoint3(p)));
    }
    return result;
}

// The node's points strand after strand, in index order or by ascending strand id (the index
// stands in without ids; equal ids keep no set order).
Value* PointsOfNode(Value** arg_list, int count, const wchar_t* function, bool byStrandId)
{
    check_arg_count(function, 2, count);
    IHair* hair = HairOfNode(arg_list[0]);
    const bool objectSpace = arg_list[1]->to_bool();
    if (!hair)
        return &undefined;
    const int32_t strands = std::max(0, hair->GetStrandCount());
    std::vector<int32_t> order(static_cast<size_t>(strands));
    std::iota(order.begin(), order.end(), 0);
    if (byStrandId) {
        std::vector<int32_t> ids(static_cast<size_t>(strands));
        if (strands > 0 && !Tavrin::Kavrilon::GetStrandIdsOrIndices(*hair, 0, strands, ids.data()))
            throw RuntimeError(std::wstring(function) + L": the strand ids cannot be read");
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return ids[a] < ids[b]; });
    }
    return StrandPoints(*hair, objectSpace, order);
}

std::set<std::pair<ULONG, ULONG>> BuildClassResetSet()
{
    static const char* const names[] = {
        "GuidesFromMeshModifier", "GuidesFromGuideMeshModifier", "GuidesFromShapeModifier", "GuidesFromHairModifier",
        "GuidesFromParticlesModifier", "GuidesOnSplineModifier", "HairFromGuidesModifier", "MeshFromStrandsModifier",
        "EditGuidesModifier", "SurfaceCombModifier", "DynamicsModifier", "LengthModifier", "HairClusteringModifier",
        "CurlingModifier", "DetailModifier", "GravityModifier", "SymmetryModifier", "RenderSettingsModifier",
        "FrizzModifier", "HairShellsModifier", "GroundStrandsModifier", "GuideClusteringModifier",
        "StrandAnimationModifier", "PropagationModifier", "HairFromMeshStripsObject", "HairFromParticlesObject",
        "RotateModifier", "HairExporter", "AlembicExporter", "MultiplierModifier", "PushAwayFromSurfaceModifier",
        "CacheModifier", "GenerateGuideDataModifier", "WeaverObject", "WeavePatternObject", "ChangeWidthModifier",
        "OscillatorModifier", "ResolveCollisionsModifier", "NormalizeStrandsModifier", "AdoptExternalGuidesModifier",
        "ClumpModifier", "BraidGuidesObject", "ZelkPhysicsModifier", "AlembicImporter", "GuidesFromMeshObject",
        "GuidesFromShapeObject", "GuideChannelTexmap", "BakedGuidesObject", "BakedHairObject"};
    std::set<std::pair<ULONG, ULONG>> ids;
    for (const char* name : names)
        for (int i = 0; i < kClassCount; ++i)
            if (std::string_view(ClassTableRow(i).className) == name)
                ids.emplace(ClassTableRow(i).classId.PartA(), ClassTableRow(i).classId.PartB());
    static const std::pair<ULONG, ULONG> further[] = {
        {0x11, 0}, {0x10, 0}, {0x12, 0}, {0xA86C23DD, 0}, {0x20, 0}, {0x081F1DFC, 0x77566F65},
        {0x76BF318A, 0x4BF37B10}, {0, 0x7F9E}, {0xF997B124, 0}, {0x6DFA912C, 0x437A815A},
        {0x408FDF19, 0x4EC9BBB4}, {0x1B24C512, 0x38BDAE0D}, {0x5CFDCEFF, 0x584749D3}, {0x1E7B455C, 0x1A623846},
        {0x56BDA05F, 0x7447A77F}, {0x0E3295A8, 0x5EE6B973}, {0x163204FB, 0x22D60F11}, {0x3B377BF4, 0x074F12F5},
        {0x0F150B75, 0x3AFF8DBC}, {0x7D4EAA35, 0x5F69DEFE}, {0x027CC9D0, 0x093A47DE}, {0x3BF75F97, 0x74392840},
        {0x1037148F, 0x3CECA343}, {0x4AC1D2B2, 0x203E9C0E}, {0x753631F1, 0x29481199}, {0x33640C4E, 0x27CF4841},
        {0x7EEA59CC, 0x1207C8AC}, {0x3C071391, 0x41D070F0}, {0x4C870860, 0x1B4D7C48}, {0x19C44C52, 0x4FE812D2},
        {0x55544C18, 0x2B7018EE}, {0x49B046A3, 0x378039FB}, {0x7DD840C1, 0x43446EB5}, {0x6C1C29FF, 0x16000B74}};
    ids.insert(std::begin(further), std::end(further));
    return ids;
}

const std::set<std::pair<ULONG, ULONG>>& ClassResetSet()
{
    static const std::set<std::pair<ULONG, ULONG>> ids = BuildClassResetSet();
    return ids;
}

std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string DotPath()
{
    std::string dot;
    GetSettingsFile().ReadSetting("DotPath", dot);
    return dot;
}

// Hair nodes of the scene (or of the selection) for an export, in scene order.
void CollectHairNodes(INode* node, bool selectedOnly, std::vector<INode*>& nodes)
{
    for (int i = 0; i < node->NumberOfChildren(); ++i) {
        INode* child = node->GetChildNode(i);
        if (!selectedOnly || child->Selected()) {
            const ObjectState state = child->EvalWorldState(GetCOREInterface()->GetTime());
            if (state.obj && state.obj->GetInterface(static_cast<ULONG>(HairInterfaceId)))
                nodes.push_back(child);
        }
        CollectHairNodes(child, selectedOnly, nodes);
    }
}

std::wstring StringArgument(Value* value) { return Utf8ToUtf16(value->to_string()); }

}  // namespace maxscriptfunctions_detail

void SetAlembicExportFunction(KvAlembicExportFunction exporter)
{
    maxscriptfunctions_detail::AlembicExporter() = std::move(exporter);
}

std::wstring PerNodeArchivePath(const std::wstring& filePath, const std::wstring& nodeName)
{
    return RemoveExtension(filePath) + L"_" + ToPlainFileName(nodeName) + L".ABC";
}

std::wstring SurfaceOverridePath(const std::wstring& surfaceNodeName) { return MaxScript::QuoteNodePath(surfaceNodeName); }

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace msf = maxscriptfunctions_detail;

def_visible_primitive_args(Kv_GetStrandCount, "KvGetStrandCount", 1, 1, "node:node")
{
    check_arg_count(L"KvGetStrandCount", 1, count);
    Tavrin::Kavrilon::IHair* hair = msf::HairOfNode(arg_list[0]);
    return hair ? static_cast<Value*>(Integer::intern(hair->GetStrandCount())) : &undefined;
}

def_visible_primitive_args(Kv_GetStrandPointCount, "KvGetStrandPointCount", 2, 2, "node:node strand:integer")
{
    check_arg_count(L"KvGetStrandPointCount", 2, count);
    Tavrin::Kavrilon::IHair* hair = msf::HairOfNode(arg_list[0]);
    if (!hair)
        return &undefined;
    return Integer::intern(Tavrin::Kavrilon::GetStrandPointCount(*hair, arg_list[1]->to_int()));
}

def_visible_primitive_args(Kv_GetVertices, "KvGetVertices", 2, 2, "node:node objectSpace:boolean")
{
    return msf::PointsOfNode(arg_list, count, L"KvGetVertices", false);
}

def_visible_primitive_args(Kv_GetStrandPointsSortedByStrandId, "KvGetStrandPointsSortedByStrandId", 2, 2, "node:node objectSpace:boolean")
{
    return msf::PointsOfNode(arg_list, count, L"KvGetStrandPointsSortedByStrandId", true);
}

def_visible_primitive_args(Kv_GetStrandPoint, "KvGetStrandPoint", 4, 4, "node:node strand:integer point:integer objectSpace:boolean")
{
    check_arg_count(L"KvGetStrandPoint", 4, count);
    Tavrin::Kavrilon::IHair* hair = msf::HairOfNode(arg_list[0]);
    if (!hair)
        return &undefined;
    const int32_t strand = msf::StrandIndexArgument(*hair, arg_list[1], L"KvGetStrandPoint");
    const int point = arg_list[2]->to_int();
    const bool objectSpace = arg_list[3]->to_bool();
    int32_t points = 0;
    hair->GetStrandPointCounts(strand, 1, &points);
    if (point < 0 || point >= points)
        throw RuntimeError(L"KvGetStrandPoint: point index " + std::to_wstring(point) + L" is out of range");
    Vector3 at;
    if (!hair->GetStrandPoints(strand, point, 1, &at, Tavrin::Kavrilon::IHair::CoordinateSpace::Strand))
        throw RuntimeError(L"KvGetStrandPoint: the point cannot be read");
    if (objectSpace) {
        hair->ValidateStrandTransformations(true);
        Geometry::Matrix34 transform = Geometry::Matrix34::Identity();
        if (hair->UsesPerStrandTransformations() && hair->GetStrandToObjectTransforms(strand, 1, &transform))
            at = Geometry::TransformPoint(transform, at);
    }
    return new Point3Value(msf::ToPoint3(at));
}

// The strand's transform as a Matrix3: three axes, then the translation.
def_visible_primitive_args(Kv_GetStrandTransform, "KvGetStrandTransform", 2, 2, "node:node strand:integer")
{
    check_arg_count(L"KvGetStrandTransform", 2, count);
    Tavrin::Kavrilon::IHair* hair = msf::HairOfNode(arg_list[0]);
    if (!hair)
        return &undefined;
    const int32_t strand = msf::StrandIndexArgument(*hair, arg_list[1], L"KvGetStrandTransform");
    Geometry::Matrix34 transform = Geometry::Matrix34::Identity();
    if (hair->UsesPerStrandTransformations())
        hair->GetStrandToObjectTransforms(strand, 1, &transform);
    Matrix3 matrix;
    for (int row = 0; row < 4; ++row)
        matrix.SetRow(row, Point3(transform(0, row), transform(1, row), transform(2, row)));
    return new Matrix3Value(matrix);
}

def_visible_primitive_args(Kv_GetStrandGroupIndex, "KvGetStrandGroupIndex", 2, 2, "node:node strand:integer")
{
    check_arg_count(L"KvGetStrandGroupIndex", 2, count);
    Tavrin::Kavrilon::IHair* hair = msf::HairOfNode(arg_list[0]);
    if (!hair)
        return &undefined;
    const int32_t strand = msf::StrandIndexArgument(*hair, arg_list[1], L"KvGetStrandGroupIndex");
    int32_t group = 0;
    if (hair->HasStrandGroups())
        hair->GetStrandGroups(strand, 1, &group);
    return Integer::intern(group);
}

def_visible_primitive_args(Kv_GetTextureCoordinates, "KvGetTextureCoordinates", 5, 5, "node:node channel:integer first:integer count:integer dataType:integer")
{
    check_arg_count(L"KvGetTextureCoordinates", 5, count);
    Tavrin::Kavrilon::IHair* hair = msf::HairOfNode(arg_list[0]);
    const int channel = arg_list[1]->to_int();
    const int first = arg_list[2]->to_int();
    const int wanted = arg_list[3]->to_int();
    const int dataType = arg_list[4]->to_int();
    if (!hair)
        return &undefined;
    if (dataType != 0 && dataType != 1)
        throw RuntimeError(L"KvGetTextureCoordinates: data type " + std::to_wstring(dataType) + L" is neither 0 nor 1");
    if (channel < 0 || channel >= hair->GetTextureCoordinateChannelCount())
        throw RuntimeError(L"KvGetTextureCoordinates: no texture coordinate channel " + std::to_wstring(channel));
    // The whole range is checked before anything is read: the hair reads as far as it is told.
    const int64_t items = dataType == 0 ? hair->GetStrandCount() : hair->GetVertexCount();
    if (first < 0 || wanted < 0 || int64_t(first) + wanted > items)
        throw RuntimeError(fmt::format(L"KvGetTextureCoordinates: range {}..{} lies outside the {} items", first,
                                       int64_t(first) + wanted, items));
    std::vector<Vector3> coordinates(static_cast<size_t>(wanted));
    const auto type = dataType == 0 ? Tavrin::Kavrilon::IHair::StrandDataType::PerStrand
                                    : Tavrin::Kavrilon::IHair::StrandDataType::PerVertex;
    if (wanted > 0 && !hair->GetTextureCoordinates(channel, first, wanted, coordinates.data(), type))
        throw RuntimeError(L"KvGetTextureCoordinates: the coordinates cannot be read");
    auto* result = new Array();
    for (const Vector3& uvw : coordinates)
        result->append(new Point3Value(msf::ToPoint3(uvw)));
    return result;
}

def_visible_primitive_args(Kv_GetVersion, "KvGetVersion", 1, 1, "kind:integer")
{
    check_arg_count(L"KvGetVersion", 1, count);
    const int kind = arg_list[0]->to_int();
    if (kind == 0)
        return new String(kVersionText);
    if (kind == 1)
        return Integer::intern(kVersionNumber);
    return &undefined;
}

def_visible_primitive_args(Kv_CreateGroom, "KvCreateGroom", 0, 4, "[groom:string [nodes:array worldScale:float detail:float]]")
{
    if (count == 0)
        return CreateGroom(nullptr, nullptr, 1.0f, 1.0f) ? static_cast<Value*>(&ok) : &undefined;
    if (count != 1 && count != 4)
        throw ArgCountError(L"KvCreateGroom", 1, count);
    const std::wstring groom = is_undefined(arg_list[0]) ? std::wstring() : msf::StringArgument(arg_list[0]);
    const wchar_t* groomText = groom.empty() ? nullptr : groom.c_str();
    if (count == 1)
        return CreateGroom(groomText, nullptr, 1.0f, 1.0f) ? static_cast<Value*>(&ok) : &undefined;
    std::vector<INode*> nodes;
    if (is_array(arg_list[1]))
        for (Value* item : static_cast<Array*>(arg_list[1])->items)
            nodes.push_back(get_valid_node(item));
    const float worldScale = arg_list[2]->to_float();
    const float detail = arg_list[3]->to_float();
    if (nodes.empty())
        return CreateGroom(groomText, nullptr, worldScale, detail) ? static_cast<Value*>(&ok) : &undefined;
    for (INode* node : nodes)
        if (!CreateGroom(groomText, node, worldScale, detail))
            return &undefined;
    return &ok;
}

def_visible_primitive_args(Kv_GenerateGroom, "KvGenerateGroom", 1, 2, "node:node [file:string]")
{
    if (count != 1 && count != 2)
        throw ArgCountError(L"KvGenerateGroom", 2, count);
    INode* node = get_valid_node(arg_list[0]);
    const std::wstring path = count == 2 ? msf::StringArgument(arg_list[1]) : std::wstring();
    return GenerateGroomFile(node, path) ? static_cast<Value*>(&ok) : &undefined;
}

def_visible_primitive_args(Kv_GenerateGroomXml, "KvGenerateGroomXml", 1, 1, "node:node")
{
    check_arg_count(L"KvGenerateGroomXml", 1, count);
    return new String(GenerateGroomXml(get_valid_node(arg_list[0])));
}

def_visible_primitive_args(Kv_CanInstanceNode, "KvCanInstanceNode", 1, 1, "node:node")
{
    check_arg_count(L"KvCanInstanceNode", 1, count);
    INode* node = get_valid_node(arg_list[0]);
    ReferenceTarget* reference = node->GetObjectRef();
    if (!reference)
        return &false_value;
    ReferenceTarget* base = reference;
    while (auto* derived = dynamic_cast<IDerivedObject*>(base))
        base = derived->GetObjRef();
    auto* baseObject = dynamic_cast<Object*>(base);
    if (!baseObject || baseObject->IsInstanceDependent() != 0)
        return &false_value;
    return bool_result(reference->GetInterface(static_cast<ULONG>(0x1060)) == nullptr);
}

def_visible_primitive_args(Kv_AlembicExport, "KvAlembicExport", 6, 12, "file:string selectedOnly:boolean startFrame:integer endFrame:integer renderVersion:boolean upAxis:integer [perNode:boolean backEnd:integer applyUpAxisTransform:boolean exportVelocities:boolean motionCenter:float motionLength:float]")
{
    if (count < 6)
        return &undefined;
    if (count > 12)
        throw ArgCountError(L"KvAlembicExport", 12, count);
    KvAlembicExportSettings settings;
    settings.filePath = msf::StringArgument(arg_list[0]);
    settings.selectedOnly = arg_list[1]->to_bool();
    settings.startFrame = arg_list[2]->to_int();
    settings.endFrame = std::max(settings.startFrame, arg_list[3]->to_int());
    settings.renderVersion = arg_list[4]->to_bool();
    settings.upAxis = arg_list[5]->to_int();
    if (count > 6)
        settings.perNode = arg_list[6]->to_bool();
    if (count > 7)
        settings.backEnd = arg_list[7]->to_int();
    if (count > 8)
        settings.applyUpAxisTransform = arg_list[8]->to_bool();
    if (count > 9)
        settings.exportVelocities = arg_list[9]->to_bool();
    if (count > 10)
        settings.motionCenter = arg_list[10]->to_float();
    if (count > 11)
        settings.motionLength = arg_list[11]->to_float();
    if (settings.upAxis < 0 || settings.upAxis > 2) {
        TAVRIN_LOG_ERROR("Alembic up axis {} is none of 0, 1, 2", settings.upAxis);
        return &undefined;
    }
    if (settings.backEnd == 1) {
        TAVRIN_LOG_ERROR("HDF5 archives are not part of this build");
        return &undefined;
    }
    if (settings.backEnd != 0) {
        TAVRIN_LOG_ERROR("Alembic back end {} does not exist", settings.backEnd);
        return &undefined;
    }
    const KvAlembicExportFunction& exporter = msf::AlembicExporter();
    if (!exporter) {
        TAVRIN_LOG_ERROR("The Alembic exporter is not part of this build");
        return &undefined;
    }
    std::vector<INode*> nodes;
    msf::CollectHairNodes(GetCOREInterface()->GetRootNode(), settings.selectedOnly, nodes);
    if (!settings.perNode)
        return exporter(settings, nodes) ? static_cast<Value*>(&ok) : &undefined;
    const std::wstring archive = settings.filePath;
    for (INode* node : nodes) {
        settings.filePath = PerNodeArchivePath(archive, Utf8ToUtf16(node->GetName()));
        if (!exporter(settings, {node}))
            return &undefined;
    }
    return &ok;
}

def_visible_primitive_args(Kv_UsePolygonViewportHair, "KvUsePolygonViewportHair", 1, 1, "mode:integer")
{
    check_arg_count(L"KvUsePolygonViewportHair", 1, count);
    const int mode = arg_list[0]->to_int();
    if (mode >= 0 && mode <= 2)
        SetUsePolygonViewportHair(mode);
    return &ok;
}

def_visible_primitive_args(Kv_OverrideDistributionSurface, "KvOverrideDistributionSurface", 2, 2, "node:node surface:node")
{
    check_arg_count(L"KvOverrideDistributionSurface", 2, count);
    INode* targetNode = is_node(arg_list[0]) ? arg_list[0]->to_node() : nullptr;
    if (!TAVRIN_CHECK(targetNode != nullptr))
        return &undefined;
    // The property is read back as data by the re-binding, never run: the name is escaped.
    const std::wstring path =
        is_undefined(arg_list[1]) ? std::wstring() : SurfaceOverridePath(Utf8ToUtf16(get_valid_node(arg_list[1])->GetName()));
    targetNode->SetUserPropString("KvSurfaceOverride", Utf16ToUtf8(path).c_str());
    ApplySurfaceOverrides();
    return &ok;
}

def_visible_primitive_args(Kv_ResetClassParameters, "KvResetClassParameters", 0, 1, "[class:string|object]")
{
    if (count > 1)
        throw ArgCountError(L"KvResetClassParameters", 1, count);
    const std::vector<ClassDesc*> classes = GetCOREInterface()->GetDllDir().Classes();
    if (count == 1) {
        // Any reference target scripts hold: a node, or a modifier or object of its stack.
        ReferenceTarget* referenceTarget = is_node(arg_list[0])      ? arg_list[0]->to_node()
                                           : is_wrapper(arg_list[0]) ? dynamic_cast<ReferenceTarget*>(static_cast<MAXWrapper*>(arg_list[0])->object)
                                                                     : nullptr;
        if (!TAVRIN_CHECK(referenceTarget != nullptr))
            return &undefined;
        const Class_ID id = referenceTarget->ClassID();
        for (ClassDesc* desc : classes)
            if (desc->ClassID() == id) {
                desc->ResetClassParams(FALSE);
                return &ok;
            }
        return &undefined;
    }
    for (ClassDesc* desc : classes)
        if (msf::ClassResetSet().count({desc->ClassID().PartA(), desc->ClassID().PartB()}) != 0)
            desc->ResetClassParams(FALSE);
    return &ok;
}

def_visible_primitive_args(Kv_SetLogLevel, "KvSetLogLevel", 2, 2, "type:integer level:integer")
{
    check_arg_count(L"KvSetLogLevel", 2, count);
    const int type = arg_list[0]->to_int();
    const int level = arg_list[1]->to_int();
    if (level < 0 || level > 6) {
        TAVRIN_LOG_ERROR("Invalid log level.");
        return &undefined;
    }
    if (type == 0)
        SetScriptLogLevel(level);
    else if (type == 1)
        SetFileLogLevel(level);
    else {
        TAVRIN_LOG_ERROR("Invalid logger type. Expected 0 (Script) or 1 (File).");
        return &undefined;
    }
    return &ok;
}

def_visible_primitive_args(Kv_Log, "KvLog", 1, 1, "text:string [keyword level:integer]")
{
    check_arg_count_with_keys(KvLog, 1, count);
    const std::string text = arg_list[0]->to_string();
    int32_t level = Log::Info;
    if (Value* keyword = key_arg(level)) {
        const std::string name = is_string(keyword) || is_name(keyword) ? Utf16ToUtf8(keyword->ToText()) : std::string();
        if (name == "verbose")
            level = Log::Verbose;
        else if (name == "warning")
            level = Log::Warning;
        else if (name == "error")
            level = Log::Error;
    }
    Log::ILogger* logger = Log::GetLogger();
    if (logger && level <= logger->maxLevel)
        logger->Write(level, text, TAVRIN_SOURCE_LOCATION);
    return &ok;
}

def_visible_primitive_args(Kv_GetAssertCount, "KvGetAssertCount", 0, 0, "")
{
    check_arg_count(L"KvGetAssertCount", 0, count);
    AssertManager* manager = AssertManagerInstance();
    const uint32_t failures = manager->GetFailureCount();
    if (failures != 0)
        manager->ResetFailureCount();
    return Integer::intern(static_cast<int>(failures));
}

def_visible_primitive_args(Kv_GetLatestAssertMessage, "KvGetLatestAssertMessage", 0, 0, "")
{
    check_arg_count(L"KvGetLatestAssertMessage", 0, count);
    const AssertFailure* failure = AssertManagerInstance()->GetLatestFailure();
    if (!failure)
        return new String(L"");
    const SourceLocation& at = failure->location;
    return new String(fmt::format("{} at {}:{} ({})", failure->message ? failure->message.get() : "No message",
                                  at.file ? at.file : "", at.line, at.function ? at.function : "")
                          .c_str());
}

def_visible_primitive_args(Kv_PerformanceTest, "KvPerformanceTest", 3, 3, "name:string setup:string test:string [keyword fixedRepeats:integer] [keyword profile:string]")
{
    check_arg_count_with_keys(KvPerformanceTest, 3, count);
    const std::string testName = arg_list[0]->to_string();
    const std::string setupCode = arg_list[1]->to_string();
    const std::string testCode = arg_list[2]->to_string();
    const int fixedRepeats = key_arg(fixedRepeats) ? key_arg(fixedRepeats)->to_int() : 0;
    const std::string profile = key_arg(profile) ? key_arg(profile)->to_string() : std::string();
    if (testName.empty())
        throw RuntimeError(L"First argument <testName> cannot be empty");
    if (testCode.empty())
        throw RuntimeError(L"Third argument <testCode> cannot be empty");
    PerformanceTester tester(fmt::format("Kavrilon3dsMax.{}.Script", "default"), PerformanceTester::Options(),
                             Json::Value());
    PerformanceTester::RunRange range = tester.BeginTest(testName, fixedRepeats);
    Profile::Profiler* profiler = Profile::GetProfilerInstance();
    for (int32_t runIndex : range) {
        if (!setupCode.empty() && !ExecuteMAXScriptScript(setupCode.c_str(), TRUE))
            throw RuntimeError(L"Setup code failed");
        const bool wasEnabled = profiler && profiler->IsEnabled();
        if (profiler)
            profiler->SetEnabled(!profile.empty());
        bool failed = false;
        for (PerformanceTester::Run run(range, runIndex); run.IsRunning();)
            if (!ExecuteMAXScriptScript(testCode.c_str(), TRUE)) {
                failed = true;
                break;
            }
        if (profiler)
            profiler->SetEnabled(wasEnabled);
        if (failed)
            throw RuntimeError(L"Test code failed");
    }
    if (!profile.empty() && profiler) {
        if (!profiler->SaveToFiles(profile, msf::DotPath().c_str()))
            TAVRIN_LOG_WARNING("Could not save profiling results to {}", profile);
        profiler->Reset();
    }
    const int32_t outcome = tester.GetLastResult();
    return bool_result(outcome != 1 && outcome != 2);
}

def_visible_primitive_args(Kv_Profiler, "KvProfiler", 1, 2, "command:string [on:boolean]")
{
    if (count < 1 || count > 2)
        throw ArgCountError(L"KvProfiler", 1, count);
    const std::string command = msf::LowerAscii(arg_list[0]->to_string());
    Profile::Profiler* profiler = Profile::GetProfilerInstance();
    auto wantsValue = [&] {
        if (count != 2)
            throw ArgCountError(L"KvProfiler", 2, count);
    };
    if (command == "enable") {
        wantsValue();
        if (profiler)
            profiler->SetEnabled(arg_list[1]->to_bool());
    } else if (command == "save") {
        wantsValue();
        if (profiler)
            profiler->SaveToFiles(arg_list[1]->to_string(), msf::DotPath().c_str());
    } else if (command == "reset") {
        if (profiler)
            profiler->Reset();
    } else if (command == "assertfail") {
        TAVRIN_CHECK(false, "This a test ASSERT failure");
        throw std::logic_error("Assert failed");
    } else if (command == "parallelfor") {
        wantsValue();
        ParallelForEnabled = arg_list[1]->to_bool();
    }
    return &ok;
}

def_visible_primitive_args(Kv_ChangeVRaySceneFileToStandalone, "KvChangeVRaySceneFileToStandalone", 2, 2, "source:string target:string")
{
    check_arg_count(L"KvChangeVRaySceneFileToStandalone", 2, count);
    return ChangeVRaySceneFileToStandalone(msf::StringArgument(arg_list[0]), msf::StringArgument(arg_list[1]))
               ? static_cast<Value*>(&ok)
               : &undefined;
}

def_visible_primitive_args(Kv_GetDpiScalingFactor, "KvGetDpiScalingFactor", 0, 0, "")
{
    check_arg_count(L"KvGetDpiScalingFactor", 0, count);
    return Float::intern(GetDpiScalingFactor(GetCOREInterface()->GetMAXHWnd()));
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

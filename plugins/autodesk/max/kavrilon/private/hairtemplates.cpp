#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>

#include "core/operatordefinitionlibrary.h"
#include "core/templates/template.h"
#include "geometry/native/polygonmesh.h"
#include "geometry/native/splinemesh.h"
#include "hair/hairhelpers.h"
#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "nativetools/atomicfile.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/settings.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairtemplates_detail {

using Core::OperatorTemplate;
using Core::Template;
using Tavrin::Plugins::Kavrilon::IGroomOperator;
using Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance;

const std::map<int16_t, Class_ID>& OperatorClasses()
{
    static const std::map<int16_t, Class_ID> table{
        {0, Class_ID(0x5EF76AAA, 0x1255651D)},  {1, Class_ID(0x14757498, 0x3FAAE6BF)},
        {2, Class_ID(0x67530274, 0x622AA5B5)},  {3, Class_ID(0x5B92CD54, 0x185520A4)},
        {4, Class_ID(0x66B57E5A, 0x7EA5E6E2)},  {5, Class_ID(0x261C2745, 0x5662059E)},
        {6, Class_ID(0x3F0D7D07, 0x55B2FEFD)},  {7, Class_ID(0x5F41E553, 0x5469622B)},
        {8, Class_ID(0x5191AADE, 0x4AE372E8)},  {9, Class_ID(0x5F41E553, 0x5469622C)},
        {10, Class_ID(0x5E543A67, 0x33C4C202)}, {11, Class_ID(0x66B5F5BC, 0x0A6E9575)},
        {12, Class_ID(0x192DFD3B, 0x7BE1047B)}, {13, Class_ID(0x5EAFBBD4, 0x1BED83BF)},
        {14, Class_ID(0x0CF69E6E, 0x1AA4A36B)}, {15, Class_ID(0x3113AE8B, 0x0D03D2E3)},
        {16, Class_ID(0x4B584A86, 0x358DAFD2)}, {18, Class_ID(0x18877F34, 0x7505D150)},
        {19, Class_ID(0x081BDB58, 0x29445DA9)}, {20, Class_ID(0x04BA813C, 0x81DB91AC)},
        {21, Class_ID(0x46C0CFE5, 0x6577BE83)}, {23, Class_ID(0x7CF7496B, 0x4A0DE0B4)},
        {27, Class_ID(0xC5A720C1, 0x24093253)}, {36, Class_ID(0x0AD657A9, 0x556B0133)},
    };
    return table;
}

constexpr Class_ID SplineShapeLikeClassA(0x76A11646, 0x12A822FB);
constexpr Class_ID SplineShapeLikeClassB(0x1040, 0);

const std::unordered_map<int16_t, std::vector<Class_ID>>& CompatibleClasses()
{
    static const std::unordered_map<int16_t, std::vector<Class_ID>> table{
        {Core::OperatorType_PolygonMesh, {polyObjectClassID, triObjectClassID}},
        {Core::OperatorType_Sphere, {polyObjectClassID, triObjectClassID}},
        {Core::OperatorType_Curves, {splineShapeClassID, SplineShapeLikeClassA, SplineShapeLikeClassB}},
    };
    return table;
}

std::string Narrow(std::wstring_view text) { return Utf16ToUtf8(text); }
std::wstring Widen(std::string_view text) { return Utf8ToUtf16(text); }

std::wstring ClassNameOf(Animatable* object)
{
    MSTR name;
    object->GetClassName(name, false);
    return Widen(name.data());
}

bool EndsWith(std::wstring_view text, std::wstring_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool EndsWithIgnoringCase(std::wstring_view text, std::wstring_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    std::wstring tail(text.substr(text.size() - suffix.size()));
    for (wchar_t& c : tail)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return tail == suffix;
}

bool HasSeparator(std::wstring_view text) { return text.find_first_of(L"/\\") != std::wstring_view::npos; }

IGroomOperator* GroomOperatorOf(Modifier* modifier)
{
    return dynamic_cast<IGroomOperator*>(modifier);
}

struct Hooks {
    GroomListDialog groomList;
    GenerateGroomDialog generate;
    ThumbnailReader thumbnail;
    StackRecordSerializer serializer;
};

Hooks& TheHooks()
{
    static Hooks hooks;
    return hooks;
}

INode*& TargetNode()
{
    static INode* node = nullptr;
    return node;
}

// A PNG file as it is: its size from the header chunk, its bytes as Base64.
bool ReadPngThumbnail(const std::wstring& path, int& width, int& height, std::string& pngBase64)
{
    std::ifstream file(ToFileSystemPath(path), std::ios::binary);
    if (!file)
        return false;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() < 24 || !std::equal(signature, signature + 8, reinterpret_cast<const unsigned char*>(bytes.data())) ||
        bytes.compare(12, 4, "IHDR") != 0)
        return false;
    auto bigEndian = [&](size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        return static_cast<int>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
    };
    width = bigEndian(16);
    height = bigEndian(20);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    pngBase64.clear();
    pngBase64.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        const uint32_t v = (uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                           (left > 1 ? uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8 : 0) |
                           (left > 2 ? uint32_t(static_cast<unsigned char>(bytes[i + 2])) : 0);
        pngBase64 += alphabet[(v >> 18) & 63];
        pngBase64 += alphabet[(v >> 12) & 63];
        pngBase64 += left > 1 ? alphabet[(v >> 6) & 63] : '=';
        pngBase64 += left > 2 ? alphabet[v & 63] : '=';
    }
    return true;
}

// Nodes a groom build made, taken out of the scene on undo and put back on redo.
class CreatedGroomRestore : public RestoreObj {
public:
    CreatedGroomRestore(INode* hairNode, INode* baseNode) : hairNode_(hairNode), baseNode_(baseNode) {}

    void Restore(int) override
    {
        // The base node holds the hair node as its child, so it goes first with its subtree.
        if (baseNode_ && !detachedBase_) {
            parentOfBase_ = baseNode_->GetParentNode();
            DeselectSubtree(baseNode_);
            detachedBase_ = baseNode_->Detach();
        } else if (!baseNode_ && !detachedHair_) {
            parentOfHair_ = hairNode_->GetParentNode();
            DeselectSubtree(hairNode_);
            detachedHair_ = hairNode_->Detach();
        }
    }

    void Redo() override
    {
        if (detachedBase_)
            Reattach(detachedBase_, parentOfBase_);
        if (detachedHair_)
            Reattach(detachedHair_, parentOfHair_);
    }

    MSTR Description() override { return MSTR("Create groom"); }

private:
    static void DeselectSubtree(INode* node)
    {
        GetCOREInterface()->DeSelectNode(node);
        for (int i = 0; i < node->NumberOfChildren(); ++i)
            DeselectSubtree(node->GetChildNode(i));
    }

    static void Reattach(std::unique_ptr<INode>& node, INode* parent)
    {
        INode* raw = node.release();
        (parent ? parent : GetCOREInterface()->GetRootNode())->AttachChild(raw, 1);
    }

    INode* hairNode_;
    INode* baseNode_;
    INode* parentOfHair_ = nullptr;
    INode* parentOfBase_ = nullptr;
    std::unique_ptr<INode> detachedHair_;
    std::unique_ptr<INode> detachedBase_;
};

// The node a base set-up made besides the hair node ("_Base"), for cleaning up after a failure.
INode*& LastCreatedBaseNode()
{
    static INode* node = nullptr;
    return node;
}

void RemoveFromScene(INode* node)
{
    if (node)
        GetCOREInterface()->DeleteNode(node);
}

bool BuildGroom(const wchar_t* groomText, INode* node, float worldScale, float detail, INode*& hairNode,
                INode*& baseNode)
{
    Interface* core = GetCOREInterface();
    std::wstring groom = groomText ? groomText : L"";
    if (groom.empty()) {
        TargetNode() = node;
        if (!TheHooks().groomList) {
            TAVRIN_LOG_ERROR("The groom list is not part of this build");
            return false;
        }
        const std::function<bool(const std::wstring&)> filter = IsGroomApplicable;
        GroomListChoice choice;
        if (!TheHooks().groomList(GetGroomsDirectory(), node ? &filter : nullptr, choice) || choice.groomPath.empty())
            return false;
        groom = choice.groomPath;
        OperatorDefinitionLibraryInstance().SetDirectory(std::wstring(choice.directory));
        worldScale = choice.scale;
        detail = choice.detail;
    }
    const float scale = worldScale / GetMasterScaleInCentimeters();
    if (groom.front() != L'<') {
        groom = Core::AppendSuffixIfMissing(groom, OperatorDefinitionLibraryInstance().GetFileExtension());
        if (!HasSeparator(groom))
            groom = CombinePaths(GetGroomsDirectory(), groom);
        if (!FileExists(groom))
            return false;
    }
    Template groomTemplate;
    if (!groomTemplate.Load(groom, OperatorDefinitionLibraryInstance())) {
        TAVRIN_LOG_WARNING("Could not load groom");
        return false;
    }
    if (groomTemplate.nodes.empty()) {
        TAVRIN_LOG_WARNING("Groom does not contain any operators");
        return false;
    }
    LastCreatedBaseNode() = nullptr;
    const auto [newNode, derivedObject] = SetupBaseObject(groomTemplate.GetName(), groomTemplate.nodes[0], node);
    baseNode = LastCreatedBaseNode();
    if (!newNode)
        return false;
    hairNode = newNode;
    for (size_t i = 1; i < groomTemplate.nodes.size(); ++i)
        if (!SetupOperator(groomTemplate.nodes[i], node, derivedObject, scale, detail))
            return false;
    MakeStrandsRenderable(hairNode);
    core->SelectNode(hairNode, 1);
    return true;
}

}  // namespace hairtemplates_detail

Class_ID GetOperatorClassId(int16_t type)
{
    const auto& table = hairtemplates_detail::OperatorClasses();
    const auto found = table.find(type);
    return found != table.end() ? found->second : Class_ID(0xFFFFFFFF, 0xFFFFFFFF);
}

int16_t GetOperatorTypeOfClass(const Class_ID& classId)
{
    for (const auto& [type, id] : hairtemplates_detail::OperatorClasses())
        if (id.PartA() == classId.PartA() && id.PartB() == classId.PartB())
            return type;
    return UnsupportedOperatorType;
}

std::wstring GetDefinitionNameOfClass(const Class_ID& classId)
{
    const Core::OperatorDefinition* definition =
        hairtemplates_detail::OperatorDefinitionLibraryInstance().GetDefinition(GetOperatorTypeOfClass(classId));
    return definition ? hairtemplates_detail::Widen(definition->name) : std::wstring();
}

bool IsBaseObjectCompatible(INode* node, const Core::OperatorTemplate& baseNode)
{
    if (!node)
        return false;
    const auto& table = hairtemplates_detail::CompatibleClasses();
    const auto found = table.find(baseNode.type);
    if (found == table.end())
        return false;
    const ObjectState state = node->EvalWorldState(0, TRUE);
    if (!state.obj)
        return false;
    const SClass_ID superClass = state.obj->SuperClassID();
    if (baseNode.type == Core::OperatorType_Curves ? superClass == GEOMOBJECT_CLASS_ID : superClass == SHAPE_CLASS_ID)
        return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const Class_ID& id) { return state.obj->IsSubClassOf(id); });
}

std::wstring GetGroomsDirectory()
{
    static const bool settingRead = [] {
        const std::string directory = GetDefaultGroomsDir();
        if (!directory.empty())
            hairtemplates_detail::OperatorDefinitionLibraryInstance().SetDirectory(hairtemplates_detail::Widen(directory));
        return true;
    }();
    (void)settingRead;
    return hairtemplates_detail::OperatorDefinitionLibraryInstance().GetDirectory();
}

bool CreateGroom(const wchar_t* groom, INode* node, float worldScale, float detail)
{
    // Built inside a hold: a failure part-way takes out what was made, a success is one undo step.
    theHold.Begin();
    INode* hairNode = nullptr;
    INode* baseNode = nullptr;
    bool built = false;
    try {
        built = hairtemplates_detail::BuildGroom(groom, node, worldScale, detail, hairNode, baseNode);
    } catch (const std::exception& exception) {
        TAVRIN_LOG_ERROR("Groom could not be created: {}", exception.what());
    }
    if (!built) {
        theHold.Cancel();
        hairtemplates_detail::RemoveFromScene(hairNode);
        hairtemplates_detail::RemoveFromScene(baseNode);
        return false;
    }
    theHold.Put(new hairtemplates_detail::CreatedGroomRestore(hairNode, baseNode));
    theHold.Accept("Create groom");
    return true;
}

void CollectStack(Object* object, std::vector<BaseObject*>& objects, std::vector<ModContext*>& contexts)
{
    while (object && object->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
        auto* derived = static_cast<IDerivedObject*>(object);
        for (int i = 0; i < derived->NumModifiers(); ++i) {
            objects.push_back(derived->GetModifier(i));
            contexts.push_back(derived->GetModContext(i));
        }
        object = dynamic_cast<Object*>(derived->GetObjRef());
    }
    if (object) {
        objects.push_back(object);
        contexts.push_back(nullptr);
    }
}

namespace hairtemplates_detail {

// The base object converted (at time 0) as the groom's first node; false when it converts to nothing.
bool AppendBaseNode(Object* baseObject, Template& groom, bool isBaseObjectOptional)
{
    auto appendMesh = [&](MNMesh& mesh) {
        OperatorTemplate& base = groom.AddNode();
        base.type = Core::OperatorType_PolygonMesh;
        base.polygonMesh = std::make_unique<Geometry::PolygonMesh>();
        ConvertFromMNMesh(mesh, *base.polygonMesh, true, true, true, false);
        base.isOptional = isBaseObjectOptional;
    };
    auto release = [baseObject](Object* converted) {
        if (converted && converted != baseObject)
            converted->DeleteThis();
    };
    if (baseObject->CanConvertToType(splineShapeClassID)) {
        auto* shape = static_cast<SplineShape*>(baseObject->ConvertToType(0, splineShapeClassID));
        if (shape) {
            OperatorTemplate& base = groom.AddNode();
            base.type = Core::OperatorType_Curves;
            base.curves = std::make_unique<Geometry::SplineMesh>();
            ShapeToSplineMesh(shape->shape, *base.curves);
            base.isOptional = isBaseObjectOptional;
            release(shape);
            return true;
        }
    }
    if (baseObject->CanConvertToType(triObjectClassID)) {
        auto* tri = static_cast<TriObject*>(baseObject->ConvertToType(0, triObjectClassID));
        if (tri) {
            MNMesh mesh;
            mesh.SetFromTri(tri->GetMesh());
            mesh.FillInMesh();
            appendMesh(mesh);
            release(tri);
            return true;
        }
    }
    if (baseObject->CanConvertToType(polyObjectClassID)) {
        auto* poly = static_cast<PolyObject*>(baseObject->ConvertToType(0, polyObjectClassID));
        if (poly) {
            appendMesh(poly->GetMesh());
            release(poly);
            return true;
        }
    }
    return false;
}

}  // namespace hairtemplates_detail

void GenerateGroom(INode* node, Core::Template& groom, bool isBaseObjectOptional, const wchar_t* name)
{
    if (!node)
        return;
    groom.SetName(name ? std::wstring(name) : hairtemplates_detail::Widen(node->GetName()));
    auto* object = dynamic_cast<Object*>(node->GetObjectRef());
    if (!object || object->SuperClassID() != GEN_DERIVOB_CLASS_ID) {
        const Class_ID id = object ? object->ClassID() : Class_ID(0, 0);
        TAVRIN_LOG_WARNING("Groom cannot be generated when object reference is {}, class id({}, {})",
                           object ? hairtemplates_detail::Narrow(hairtemplates_detail::ClassNameOf(object)) : std::string("none"), id.PartA(), id.PartB());
        return;
    }
    std::vector<BaseObject*> objects;
    std::vector<ModContext*> contexts;
    CollectStack(object, objects, contexts);
    std::reverse(objects.begin(), objects.end());
    if (objects.empty())
        return;
    auto* baseObject = dynamic_cast<Object*>(objects[0]);
    if (!baseObject)
        return;
    if (!hairtemplates_detail::AppendBaseNode(baseObject, groom, isBaseObjectOptional))
        TAVRIN_LOG_ERROR("Base object for generated groom cannot be detected");
    if (baseObject->ClassID() == BakedGuidesObjectClassId) {
        std::wstring pointCount = L"2";
        auto* guides = static_cast<Tavrin::Kavrilon::IHair*>(
            baseObject->GetInterface(static_cast<ULONG>(HairInterfaceId)));
        if (guides && guides->GetStrandCount() > 0)
            pointCount = std::to_wstring(Tavrin::Kavrilon::GetStrandPointCount(*guides, 0));
        Core::OperatorTemplate& curves = groom.AddNode();
        curves.type = Core::OperatorType_GuidesFromCurves;
        curves.parameterValues.emplace_back("pointCount", pointCount);
    }
    const float masterScale = GetMasterScaleInCentimeters();
    for (size_t i = 1; i < objects.size(); ++i) {
        auto* modifier = dynamic_cast<Modifier*>(objects[i]);
        if (!modifier)
            continue;
        const int16_t type = GetOperatorTypeOfClass(modifier->ClassID());
        if (type == UnsupportedOperatorType) {
            TAVRIN_LOG_WARNING("Modifier '{}' is not supported for groom templates, it was skipped",
                               hairtemplates_detail::Narrow(hairtemplates_detail::ClassNameOf(modifier)));
            continue;
        }
        Core::OperatorTemplate& element = groom.AddNode();
        element.type = type;
        element.name = hairtemplates_detail::Widen(modifier->GetName(false).data());
        if (hairtemplates_detail::IGroomOperator* groomOperator = hairtemplates_detail::GroomOperatorOf(modifier)) {
            groomOperator->OnBeforeGroomRead();
            if (Core::IParameterContainer* container = groomOperator->GetParameterContainer())
                element.GetParameterValues(*container, hairtemplates_detail::OperatorDefinitionLibraryInstance(), masterScale);
        }
    }
}

std::pair<INode*, IDerivedObject*> SetupBaseObject(const wchar_t* name, const Core::OperatorTemplate& baseNode,
                                                   INode* existingNode)
{
    Interface* core = GetCOREInterface();
    ReferenceTarget* baseObject = nullptr;
    if (baseNode.isOptional && existingNode && IsBaseObjectCompatible(existingNode, baseNode) &&
        existingNode->GetObjectRef()) {
        baseObject = existingNode->GetObjectRef();
    } else {
        SClass_ID superClass = 0;
        Class_ID classId;
        switch (baseNode.type) {
        case Core::OperatorType_PolygonMesh:
            superClass = GEOMOBJECT_CLASS_ID;
            classId = polyObjectClassID;
            break;
        case Core::OperatorType_Curves:
            superClass = SHAPE_CLASS_ID;
            classId = splineShapeClassID;
            break;
        case Core::OperatorType_Sphere:
            superClass = GEOMOBJECT_CLASS_ID;
            classId = sphereClassID;
            break;
        default:
            TAVRIN_CHECK(false, "Invalid base object type {}", baseNode.type);
            return {nullptr, nullptr};
        }
        auto* created = static_cast<Object*>(core->CreateInstance(superClass, classId));
        if (!created)
            return {nullptr, nullptr};
        auto dropCreated = [&] {
            created->DeleteThis();
            return std::pair<INode*, IDerivedObject*>{nullptr, nullptr};
        };
        if (baseNode.type == Core::OperatorType_PolygonMesh) {
            if (!TAVRIN_CHECK(baseNode.polygonMesh != nullptr))
                return dropCreated();
            if (!TAVRIN_CHECK(ConvertToMNMesh(*baseNode.polygonMesh, static_cast<PolyObject*>(created)->mm)))
                return dropCreated();
        } else if (baseNode.type == Core::OperatorType_Curves) {
            if (!TAVRIN_CHECK(baseNode.curves != nullptr))
                return dropCreated();
            SplineMeshToShape(*baseNode.curves, static_cast<SplineShape*>(created)->shape);
        } else {
            float radius = 50.0f;
            if (!baseNode.parameterValues.empty() && baseNode.parameterValues[0].first == "radius") {
                const Core::OperatorDefinition* sphere = hairtemplates_detail::OperatorDefinitionLibraryInstance().GetDefinition("Sphere");
                const Core::ParameterDefinition* parameter = sphere ? sphere->FindParameterDefinition("radius") : nullptr;
                float parsed = 0.0f;
                if (parameter && parameter->GetValue(baseNode.parameterValues[0].second.c_str(), parsed))
                    radius = parsed;
            }
            IParamBlock2* block = created->GetParamBlock(0);
            if (block) {
                block->SetValue(sphere_radius, 0, radius);
                block->SetValue(sphere_segs, 0, 32);
                block->SetValue(sphere_smooth, 0, 1);
                block->SetValue(sphere_mapcoords, 0, 1);
                block->SetValue(sphere_hemisphere, 0, 0.0f);
                block->SetValue(sphere_squash, 0, 0);
                block->SetValue(sphere_recenter, 0, 0);
            }
        }
        baseObject = created;
    }
    IDerivedObject* derived = core->CreateDerivedObject(baseObject);
    const std::string nodeName = name ? hairtemplates_detail::Narrow(name) : std::string("Unnamed");
    INode* newNode = core->CreateObjectNode(derived, nodeName.c_str());
    if (baseNode.isReferenced && !existingNode) {
        existingNode = core->CreateObjectNode(baseObject, (nodeName + "_Base").c_str());
        hairtemplates_detail::LastCreatedBaseNode() = existingNode;
    }
    if (existingNode) {
        newNode->SetNodeTM(0, existingNode->GetObjectTM(0));
        existingNode->AttachChild(newNode, 1);
        newNode->SetMtl(existingNode->GetMtlRef());
        newNode->SetWireColor(existingNode->GetWireColor());
    }
    return {newNode, derived};
}

bool SetupOperator(const Core::OperatorTemplate& operatorNode, INode* node, IDerivedObject* derivedObject, float scale,
                   float detail)
{
    Interface* core = GetCOREInterface();
    const Class_ID classId = GetOperatorClassId(operatorNode.type);
    if (ClassDesc* desc = core->GetDllDir().FindClass(OSM_CLASS_ID, classId))
        desc->ResetClassParams(FALSE);
    auto* modifier = static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, classId));
    if (!TAVRIN_CHECK(modifier != nullptr))
        return false;
    if (hairtemplates_detail::IGroomOperator* groomOperator = hairtemplates_detail::GroomOperatorOf(modifier)) {
        Core::IParameterContainer* container = groomOperator->GetParameterContainer();
        if (!TAVRIN_CHECK(container &&
                          operatorNode.SetParameterValues(*container, hairtemplates_detail::OperatorDefinitionLibraryInstance(), scale, detail))) {
            modifier->DeleteThis();
            return false;
        }
        groomOperator->OnAfterGroomWrite();
    }
    if (operatorNode.type == Core::OperatorType_GroundStrands) {
        if (IParamBlock2* block = modifier->GetParamBlock(0))
            block->SetValue(0, 0, static_cast<ReferenceTarget*>(node));
    }
    if (!operatorNode.name.empty())
        modifier->SetName(MSTR(hairtemplates_detail::Narrow(operatorNode.name).c_str()));
    derivedObject->AddModifier(modifier, nullptr, 0);
    return true;
}

bool IsGroomApplicable(const std::wstring& groomFilePath)
{
    INode* target = hairtemplates_detail::TargetNode();
    if (!target)
        return false;
    Core::Template groom;
    if (!groom.Load(groomFilePath, hairtemplates_detail::OperatorDefinitionLibraryInstance()) || groom.nodes.empty() ||
        !groom.nodes[0].isOptional)
        return false;
    if (IsBaseObjectCompatible(target, groom.nodes[0]))
        return true;
    auto holds = [&](int16_t type) {
        return std::any_of(groom.nodes.begin(), groom.nodes.end(), [&](const Core::OperatorTemplate& n) { return n.type == type; });
    };
    return holds(Core::OperatorType_GroundStrands) && holds(Core::OperatorType_Cache);
}

void MakeStrandsRenderable(INode* node)
{
    if (!node)
        return;
    const ObjectState state = node->EvalWorldState(0, TRUE);
    if (!state.obj || !state.obj->IsSubClassOf(StrandsInputTypeClassId))
        return;
    const std::string script =
        "KvMakeStrandsRenderable (maxOps.getNodeByHandle " + std::to_string(node->GetHandle()) + ")";
    ExecuteMAXScriptScript(script.c_str(), FALSE);
}

void ShapeToSplineMesh(BezierShape& shape, Geometry::SplineMesh& splineMesh)
{
    splineMesh.SetSplineCount(static_cast<uint32_t>(shape.splineCount));
    for (int s = 0; s < shape.splineCount; ++s) {
        Spline3D* spline = shape.GetSpline(s);
        const int knots = spline ? spline->KnotCount() : 0;
        splineMesh.SetKnotCount(static_cast<uint32_t>(s), static_cast<uint32_t>(knots));
        for (int k = 0; k < knots; ++k) {
            const Point3 in = spline->GetInVec(k), at = spline->GetKnotPoint(k), out = spline->GetOutVec(k);
            splineMesh.SetKnot(static_cast<uint32_t>(s), static_cast<uint32_t>(k), Vector3(in.x, in.y, in.z),
                               Vector3(at.x, at.y, at.z), Vector3(out.x, out.y, out.z));
        }
    }
}

void SplineMeshToShape(const Geometry::SplineMesh& splineMesh, BezierShape& shape)
{
    shape.NewShape();
    for (uint32_t s = 0; s < splineMesh.GetSplineCount(); ++s) {
        Spline3D* spline = shape.NewSpline();
        for (uint32_t k = 0; k < splineMesh.GetKnotCount(s); ++k) {
            Vector3 in, at, out;
            splineMesh.GetKnot(s, k, in, at, out);
            spline->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, Point3(at[0], at[1], at[2]), Point3(in[0], in[1], in[2]),
                                       Point3(out[0], out[1], out[2])));
            spline->ComputeBezPoints();
        }
    }
    shape.UpdateSels();
    shape.InvalidateGeomCache();
}

namespace hairtemplates_detail {

enum class GroomFileKind { Groom, TextRecords, BinaryRecords };

GroomFileKind KindOfPath(std::wstring_view path)
{
    if (EndsWithIgnoringCase(path, L".full.txt"))
        return GroomFileKind::TextRecords;
    if (EndsWithIgnoringCase(path, L".full.bin"))
        return GroomFileKind::BinaryRecords;
    return GroomFileKind::Groom;
}

// The thumbnail the user named, stored when it reads and is 64 x 64 (or the user takes another size).
void StoreThumbnail(const std::wstring& thumbnailPath, Core::Template& groom)
{
    int width = 0, height = 0;
    std::string pngBase64;
    const ThumbnailReader& reader = TheHooks().thumbnail;
    // An installed reader takes any picture it knows; a PNG it cannot read is still taken as it is.
    const bool loaded = (reader && reader(thumbnailPath, width, height, pngBase64)) ||
                        ReadPngThumbnail(thumbnailPath, width, height, pngBase64);
    if (!loaded) {
        ShowMessage("Could not load thumbnail file, generating groom without thumbnail");
        return;
    }
    if ((width == 64 && height == 64) || AskYesNo("Thumbnail image size is not 64x64, use it anyway?"))
        groom.SetThumbnailPngBase64(pngBase64.c_str());
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace hairtemplates_detail

bool IsPlainFileName(std::wstring_view name)
{
    if (name.empty() || name == L"." || name.find(L"..") != std::wstring_view::npos)
        return false;
    for (wchar_t c : name)
        if (c < 0x20 || c == 0x7F || std::wstring_view(L"/\\:<>\"|?*").find(c) != std::wstring_view::npos)
            return false;
    return true;
}

std::wstring ToPlainFileName(std::wstring_view name)
{
    std::wstring plain(name);
    for (wchar_t& c : plain)
        if (c < 0x20 || c == 0x7F || std::wstring_view(L"/\\:<>\"|?*").find(c) != std::wstring_view::npos)
            c = L'_';
    for (size_t at = plain.find(L".."); at != std::wstring::npos; at = plain.find(L"..", at))
        plain.replace(at, 2, L"__");
    if (plain == L".")
        plain = L"_";
    return plain.empty() ? std::wstring(L"Hair") : plain;
}

bool GenerateGroomFile(INode* node, const std::wstring& path)
{
    if (!node)
        return false;
    bool isOptional = true;
    std::wstring name;
    std::wstring target = path;
    std::wstring thumbnailPath;
    if (target.empty()) {
        if (!hairtemplates_detail::TheHooks().generate) {
            TAVRIN_LOG_ERROR("The generate groom dialog is not part of this build");
            return false;
        }
        GenerateGroomChoice choice;
        if (!hairtemplates_detail::TheHooks().generate(hairtemplates_detail::Widen(node->GetName()),
                                                        GetGroomsDirectory(), choice))
            return false;
        hairtemplates_detail::OperatorDefinitionLibraryInstance().SetDirectory(std::wstring(choice.directory));
        isOptional = choice.isBaseObjectOptional;
        name = choice.name;
        target = CombinePaths(GetGroomsDirectory(), choice.name);
        thumbnailPath = choice.thumbnailPath;
    }
    const hairtemplates_detail::GroomFileKind kind = hairtemplates_detail::KindOfPath(target);
    if (kind == hairtemplates_detail::GroomFileKind::Groom)
        target = Core::AppendSuffixIfMissing(target,
                                             hairtemplates_detail::OperatorDefinitionLibraryInstance().GetFileExtension());
    if (!hairtemplates_detail::HasSeparator(target))
        target = CombinePaths(GetGroomsDirectory(), target);
    if (FileExists(target) && !AskYesNo("File " + hairtemplates_detail::Narrow(target) + " already exists, overwrite?"))
        return false;
    if (kind != hairtemplates_detail::GroomFileKind::Groom)
        return FullSerialization(node, kind == hairtemplates_detail::GroomFileKind::TextRecords, target);
    Core::Template groom;
    GenerateGroom(node, groom, isOptional, name.empty() ? nullptr : name.c_str());
    if (!thumbnailPath.empty())
        hairtemplates_detail::StoreThumbnail(thumbnailPath, groom);
    return groom.Save(target, hairtemplates_detail::OperatorDefinitionLibraryInstance());
}

std::wstring GenerateGroomXml(INode* node)
{
    Core::Template groom;
    GenerateGroom(node, groom, false, nullptr);
    return hairtemplates_detail::Widen(groom.SaveToString(hairtemplates_detail::OperatorDefinitionLibraryInstance()));
}

namespace hairtemplates_detail {

std::string WithCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace hairtemplates_detail

bool FullSerialization(INode* node, bool asText, const std::wstring& filePath)
{
    auto* object = node ? dynamic_cast<Object*>(node->GetObjectRef()) : nullptr;
    if (!object || object->SuperClassID() != GEN_DERIVOB_CLASS_ID) {
        const Class_ID id = object ? object->ClassID() : Class_ID(0, 0);
        TAVRIN_LOG_WARNING("Groom cannot be generated when object reference is {}, class id({}, {})",
                           object ? hairtemplates_detail::Narrow(hairtemplates_detail::ClassNameOf(object))
                                  : std::string("none"),
                           id.PartA(), id.PartB());
        return false;
    }
    const StackRecordSerializer& serializer = hairtemplates_detail::TheHooks().serializer;
    if (!serializer.serialize || !serializer.isSerializable) {
        TAVRIN_LOG_ERROR("Full serialization is not part of this build");
        return false;
    }
    std::vector<BaseObject*> objects;
    std::vector<ModContext*> contexts;
    CollectStack(object, objects, contexts);
    std::reverse(objects.begin(), objects.end());
    std::reverse(contexts.begin(), contexts.end());
    if (objects.empty())
        return false;
    contexts.erase(contexts.begin());
    std::vector<Modifier*> kept;
    std::vector<ModContext*> keptContexts;
    for (size_t i = 1; i < objects.size(); ++i) {
        auto* modifier = dynamic_cast<Modifier*>(objects[i]);
        if (modifier && serializer.isSerializable(modifier)) {
            kept.push_back(modifier);
            keptContexts.push_back(contexts[i - 1]);
        } else {
            TAVRIN_LOG_WARNING("Modifier '{}' is not supported for full serialization, it was skipped",
                               modifier ? hairtemplates_detail::Narrow(hairtemplates_detail::ClassNameOf(modifier))
                                        : std::string("none"));
        }
    }
    std::string output;
    // A failed check inside the serializer is a logic error; it must not leave the save command.
    std::string failure;
    try {
        if (!serializer.serialize(dynamic_cast<Object*>(objects[0]), kept, keptContexts, asText,
                                  GetMasterScaleInCentimeters(), output))
            return false;
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure.empty()) {
        const std::string text = "Full serialization failed: " + failure;
        TAVRIN_LOG_ERROR("{}", text);
        ShowMessage(text);
        return false;
    }
    // Lines end in CR LF, as the records' Windows writer leaves them.
    if (asText)
        output = hairtemplates_detail::WithCrLf(output);
    // Written whole or not at all, so an older file survives a failed save.
    std::string error;
    if (!ReplaceFileContents(filePath, output, &error)) {
        TAVRIN_LOG_ERROR("Could not write {}: {}", hairtemplates_detail::Narrow(filePath), error);
        return false;
    }
    return true;
}

bool ChangeVRaySceneFileToStandalone(const std::wstring& inputFilePath, const std::wstring& outputFilePath)
{
    std::ifstream input(ToFileSystemPath(inputFilePath));
    if (!input) {
        TAVRIN_LOG_ERROR("Could not open input file: {}", hairtemplates_detail::Narrow(inputFilePath));
        return false;
    }
    // The whole input is read before the output is touched, and the output replaced only when
    // complete: the same file for both, or a failed write, keeps what it held.
    std::ostringstream output;
    if (!RewriteRendererSceneLines(input, output, GetDirectoryPart(outputFilePath)) || input.bad())
        return false;
    input.close();
    std::string error;
    if (!ReplaceFileContents(outputFilePath, output.str(), &error)) {
        TAVRIN_LOG_ERROR("Could not open output file: {} ({})", hairtemplates_detail::Narrow(outputFilePath), error);
        return false;
    }
    return true;
}

bool RewriteRendererSceneLines(std::istream& input, std::ostream& output, const std::wstring& outputDirectory)
{
    enum class State { Copying, Skipping, InNode } state = State::Copying;
    std::set<std::string> meshNames;
    std::string nodeName;
    std::string line;
    while (std::getline(input, line)) {
        switch (state) {
        case State::Copying:
            if (hairtemplates_detail::StartsWith(line, "GeomMayaHair ")) {
                if (line.size() < 16) {
                    TAVRIN_LOG_ERROR("Invalid line detected: {}, can't find mesh name", line);
                    return false;
                }
                const std::string meshName = line.substr(13, line.size() - 15);
                // The name becomes a file next to the output: it must stay one plain file name there.
                if (!IsPlainFileName(hairtemplates_detail::Widen(meshName))) {
                    TAVRIN_LOG_ERROR("Invalid line detected: {}, mesh name is not a plain file name", line);
                    return false;
                }
                if (meshNames.insert(meshName).second) {
                    output << fmt::format("{}{}{}\n", "GeomKavrilon ", meshName, " {");
                    output << fmt::format("  fileName=\"{}{}\";\n", meshName, ".full.bin");
                    output << "  asText=0;\n";
                    output << fmt::format("}}\n");
                }
                state = State::Skipping;
            } else if (hairtemplates_detail::StartsWith(line, "Node ")) {
                const size_t atPos = line.find('@');
                if (atPos == std::string::npos) {
                    TAVRIN_LOG_ERROR("Invalid line detected: {}, atPos == npos", line);
                    return false;
                }
                nodeName = line.substr(5, atPos - 5);
                if (nodeName.empty() || atPos < 5) {
                    TAVRIN_LOG_ERROR("Invalid line detected: {}, node: {}", line, nodeName);
                    return false;
                }
                output << line << '\n';
                state = State::InNode;
            } else {
                output << line << '\n';
            }
            break;
        case State::Skipping:
            if (line == "}")
                state = State::Copying;
            break;
        case State::InNode:
            if (hairtemplates_detail::StartsWith(line, "  geometry=")) {
                if (line.size() < 13) {
                    TAVRIN_LOG_ERROR("Invalid line detected: {}, can't find mesh name", line);
                    return false;
                }
                const std::string meshName = line.substr(11, line.size() - 12);
                if (meshNames.count(meshName) != 0) {
                    const std::wstring filePath =
                        CombinePaths(outputDirectory, hairtemplates_detail::Widen(meshName + ".full.bin"));
                    TAVRIN_LOG_INFO("Export node {} to file \"{}\"", nodeName, hairtemplates_detail::Narrow(filePath));
                    INode* node = FindSceneNodeByName(nodeName);
                    if (!node) {
                        TAVRIN_LOG_ERROR("Can't find node: {}", nodeName);
                        return false;
                    }
                    if (!GenerateGroomFile(node, filePath)) {
                        TAVRIN_LOG_ERROR("Exporting failed");
                        return false;
                    }
                }
                output << line << '\n';
            } else if (line == "}") {
                nodeName.clear();
                output << line << '\n';
                state = State::Copying;
            } else {
                output << line << '\n';
            }
            break;
        }
    }
    return true;
}

void SetGroomListDialog(GroomListDialog dialog) { hairtemplates_detail::TheHooks().groomList = std::move(dialog); }
void SetGenerateGroomDialog(GenerateGroomDialog dialog) { hairtemplates_detail::TheHooks().generate = std::move(dialog); }
void SetThumbnailReader(ThumbnailReader reader) { hairtemplates_detail::TheHooks().thumbnail = std::move(reader); }
void SetStackRecordSerializer(StackRecordSerializer serializer) { hairtemplates_detail::TheHooks().serializer = std::move(serializer); }

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

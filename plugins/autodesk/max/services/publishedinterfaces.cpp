#include "plugins/autodesk/max/services/publishedinterfaces.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/max/classes/classdesc.h"
#include "platform/max/fp/interface.h"
#include "platform/max/fp/paramtype.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace Tavrin::Plugins::Autodesk::Max {

namespace {

struct InterfaceRow {
    int classIndex;
    Interface_ID id;
    const wchar_t* name;
    int descriptionId;  // 0: none
    std::vector<FunctionRow> functions;
};

const std::vector<InterfaceRow>& Rows()
{
    static const std::vector<InterfaceRow> rows = {
        {6, Interface_ID(0x261938BD, 0x74071179), L"HairFromGuidesModifier", 0,
         {{0, L"InvalidateCache", TYPE_VOID, {}},
          {1, L"CreatePartings", TYPE_VOID, {}},
          {2, L"DeleteSelPartings", TYPE_VOID, {}},
          {3, L"SetCacheRenderHairPositions", TYPE_VOID, {{L"value", TYPE_BOOL}}},
          {4, L"GetCacheRenderHairPositions", TYPE_BOOL, {}}}},
        {7, Interface_ID(0x61E00C1E, 0x774E1AB5), L"MeshFromStrandsModifier", 21,
         {{0, L"AddProxyObject", TYPE_VOID, {{L"proxyObject", TYPE_INODE}}},
          {1, L"RemoveProxyObject", TYPE_BOOL, {{L"proxyObject", TYPE_INODE}}}}},
        {8, Interface_ID(0x59B16A5E, 0x123614C3), L"EditGuidesModifier", 1005, {
#include "plugins/autodesk/max/services/editguidesfunctions.inc"
        }},
        {9, Interface_ID(0x61E00C1E, 0x774E1AB4), L"SurfaceCombModifier", 28,
         {{0, L"CreateSink", TYPE_VOID, {}},
          {1, L"AddSink", TYPE_INT, {}},
          {2, L"DeleteSink", TYPE_VOID, {{L"sinkIndex", TYPE_INT}}},
          {3, L"DeleteSelSinks", TYPE_VOID, {}},
          {4, L"CreateSinkAtCoordinate", TYPE_VOID,
           {{L"type", TYPE_INT}, {L"direction", TYPE_POINT3}, {L"faceIndex", TYPE_INT},
            {L"barycentricCoordinate", TYPE_POINT3}}},
          {5, L"GetSinkCount", TYPE_INT, {}},
          {6, L"IsSinkSelected", TYPE_BOOL, {{L"index", TYPE_INT}}},
          {7, L"SetSinkStrength", TYPE_VOID, {{L"index", TYPE_INT}, {L"value", TYPE_FLOAT}}},
          {8, L"SetSinkType", TYPE_VOID, {{L"index", TYPE_INT}, {L"type", TYPE_INT}}},
          {9, L"SetSinkLength", TYPE_VOID, {{L"index", TYPE_INT}, {L"length", TYPE_FLOAT}}},
          {10, L"SetSinkMirrorType", TYPE_VOID, {{L"index", TYPE_INT}, {L"type", TYPE_INT}}}}},
        {26, Interface_ID(0x61E00C1E, 0x774E1AB4), L"KavrRender", 0,
         {{0, L"AddHair", TYPE_VOID, {{L"hair", TYPE_INODE}}},
          {1, L"RemoveHair", TYPE_VOID, {{L"hair", TYPE_INODE}}},
          {2, L"AddLightExcl", TYPE_VOID, {{L"light", TYPE_INODE}}},
          {3, L"RemoveLightExcl", TYPE_VOID, {{L"light", TYPE_INODE}}}}},
        {28, Interface_ID(0x61E00C1E, 0x774E1AB4), L"KavrRender", 0,
         {{0, L"AddHair", TYPE_VOID, {{L"hair", TYPE_INODE}}},
          {1, L"RemoveHair", TYPE_VOID, {{L"hair", TYPE_INODE}}},
          {2, L"AddLightExcl", TYPE_VOID, {{L"light", TYPE_INODE}}},
          {3, L"RemoveLightExcl", TYPE_VOID, {{L"light", TYPE_INODE}}}}},
        {11, Interface_ID(0x54691309, 0x36E767BF), L"StrandAnimationModifier", 365,
         {{0, L"Record", TYPE_VOID, {{L"startTime", TYPE_INT}, {L"endTime", TYPE_INT}}}}},
        {16, Interface_ID(0x64E15816, 0x06CD7B13), L"GroundStrandsModifier", 300, {{0, L"Ground", TYPE_BOOL, {}}}},
        {19, Interface_ID(0xC1FF799E, 0xBF5861F3), L"HairClusteringModifier", 139,
         {{0, L"GenerateClusters", TYPE_VOID, {}}, {1, L"ClearClusters", TYPE_VOID, {}}}},
        // The baked and generated objects publish under the ids of the objects they stand for.
        {32, Interface_ID(0x4498190B, 0x25DD715A), L"BakedGuidesObject", 60, {{0, L"GetGuides", TYPE_INTERFACE, {}}}},
        {33, Interface_ID(0x6E631408, 0x341A500E), L"BakedHairObject", 64, {{0, L"GetHair", TYPE_INTERFACE, {}}}},
        {38, Interface_ID(0x4498190B, 0x25DD715A), L"GuidesFromMeshObject", 304,
         {{0, L"GetGuides", TYPE_INTERFACE, {}}}},
        {40, Interface_ID(0x6E631408, 0x341A500E), L"HairObject", 0, {{0, L"GetHair", TYPE_INTERFACE, {}}}},
        {41, Interface_ID(0x4498190B, 0x25DD715A), L"GuidesObject", 0, {{0, L"GetGuides", TYPE_INTERFACE, {}}}},
        {45, Interface_ID(0x64E15816, 0x06CD7B12), L"HairShellsModifier", 217,
         {{0, L"AddShell", TYPE_BOOL, {{L"node", TYPE_INODE}}}, {1, L"RemoveShell", TYPE_BOOL, {{L"index", TYPE_INT}}}}},
        {47, Interface_ID(0x64E15816, 0x06CD7B14), L"HairFromMeshStripsObject", 461,
         {{0, L"AddStripObject", TYPE_BOOL, {{L"node", TYPE_INODE}}},
          {1, L"RemoveStripObject", TYPE_BOOL, {{L"index", TYPE_INT}}},
          {2, L"GetHair", TYPE_INTERFACE, {}},
          {3, L"InvalidateMeshStrips", TYPE_VOID, {}},
          {4, L"RotateStripOrientations", TYPE_VOID, {{L"method", TYPE_INT}}},
          {5, L"SelectStrips", TYPE_VOID, {{L"selection", TYPE_BITARRAY}}},
          {6, L"SelectNext", TYPE_VOID, {}},
          {7, L"SelectPrevious", TYPE_VOID, {}}}},
        {48, Interface_ID(0x64E15816, 0x06CD7B15), L"HairFromParticlesObject", 575,
         {{0, L"AddStripObject", TYPE_BOOL, {{L"node", TYPE_INODE}}},
          {1, L"RemoveStripObject", TYPE_BOOL, {{L"index", TYPE_INT}}},
          {2, L"GetHair", TYPE_INTERFACE, {}}}},
        {55, Interface_ID(0x1AA8C620, 0x03295ECB), L"WeaverObject", 0,
         {{0, L"SetFaceSelection", TYPE_VOID, {{L"selection", TYPE_BITARRAY}}},
          {1, L"SetEdgeSelection", TYPE_VOID, {{L"selection", TYPE_BITARRAY}}}}},
        {62, Interface_ID(0x08EE6671, 0xF8B72AE7), L"ClumpModifier", 870,
         {{0, L"CreateClumps", TYPE_VOID, {}},
          {1, L"DeleteClumps", TYPE_VOID, {}},
          {2, L"ResetSelectedClumps", TYPE_VOID, {}}}},
        {64, Interface_ID(0x2F6A5C31, 0x1B9E4D07), L"ZelkPhysicsModifier", 0,
         {{0, L"CaptureInitialState", TYPE_BOOL, {}}}},
        {36, Interface_ID(0x2C581AC5, 0x53337975), L"KavrHairPreset", 0,
         {{0, L"SetImage", TYPE_VOID, {{L"filename", TYPE_TSTR}}},
          {1, L"SetGuides", TYPE_VOID, {{L"filename", TYPE_TSTR}}},
          {2, L"SetGizmo", TYPE_VOID, {{L"type", TYPE_NAME}}},
          {3, L"SetMatrix", TYPE_VOID, {{L"tm", TYPE_MATRIX3}}},
          {4, L"Creating", TYPE_BOOL, {}}}},
    };
    return rows;
}

// A mix-in's description as its descriptor holds it: calls need an instance, so the description
// itself runs nothing.
class MixinDescription final : public FPStaticInterface {
public:
    using FPStaticInterface::FPStaticInterface;

protected:
    FPStatus _dispatch_fn(FunctionID, TimeValue, FPValue&, FPParams*) override { return FPS_FAIL; }
};

}  // namespace

std::vector<FPFunctionDef> Functions(const std::vector<FunctionRow>& rows)
{
    std::vector<FPFunctionDef> functions;
    for (const FunctionRow& row : rows) {
        FPFunctionDef function;
        function.ID = static_cast<FunctionID>(row.id);
        function.internal_name = row.name;
        function.result_type = row.result;
        for (const auto& [name, type] : row.params)
            function.params.push_back(FPParamDef{name, type, false, FPValue()});
        functions.push_back(std::move(function));
    }
    return functions;
}

FPInterfaceDesc* PublishedDescriptionOf(ClassDesc* descriptor, Interface_ID id)
{
    if (!descriptor)
        return nullptr;
    for (int i = 0; i < descriptor->NumInterfaces(); ++i)
        if (FPInterface* published = descriptor->GetInterfaceAt(i); published && published->GetID() == id)
            return published->GetDesc();
    return nullptr;
}

FPInterface* PublishedInterfaceOf(int index, ClassDesc* descriptor)
{
    static std::unique_ptr<MixinDescription> interfaces[kClassCount];
    if (index < 0 || index >= kClassCount)
        return nullptr;
    for (const InterfaceRow& row : Rows())
        if (row.classIndex == index) {
            if (!interfaces[index])
                interfaces[index] = std::make_unique<MixinDescription>(row.id, row.name, row.descriptionId, descriptor,
                                                                       FP_MIXIN, Functions(row.functions));
            return interfaces[index].get();
        }
    return nullptr;
}

}  // namespace Tavrin::Plugins::Autodesk::Max

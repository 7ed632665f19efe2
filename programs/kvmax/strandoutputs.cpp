#include "programs/kvmax/strandoutputs.h"

#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "alembic/alembicexporter.h"
#include "hair/ihair.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/fp/fpvalue.h"
#include "platform/max/fp/interface.h"
#include "platform/max/fp/paramtype.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/object.h"

namespace kvmax {

namespace {

using Tavrin::Kavrilon::IHair;

// The plug-in's lookup id of a strand object's hair, and its objects' scripting interfaces.
constexpr ULONG HairLookupId = 0x11149;
const Interface_ID ScriptedHairObject(0x6E631408, 0x341A500E);
const Interface_ID ScriptedGuidesObject(0x4498190B, 0x25DD715A);

IHair* HairOfObject(Object* object)
{
    return object ? static_cast<IHair*>(object->GetInterface(HairLookupId)) : nullptr;
}

// The "Hair" (or "Guides") scripting interface of a strand object: function 0 of its own interface.
FPInterface* ScriptedContainer(Object* object, int time)
{
    for (const Interface_ID& id : {ScriptedHairObject, ScriptedGuidesObject}) {
        auto* mixin = object ? reinterpret_cast<FPInterface*>(object->GetInterface(id)) : nullptr;
        FPValue result;
        if (mixin && mixin->Invoke(FunctionID(0), time, result) == FPS_OK && result.type == TYPE_INTERFACE && result.fpi)
            return result.fpi;
    }
    return nullptr;
}

bool CallWithPath(Object* object, int time, const wchar_t* function, const std::string& path, std::string& error)
{
    FPInterface* container = ScriptedContainer(object, time);
    if (!container) {
        error = "the object holds no strands";
        return false;
    }
    FPParams params{FPValue(TYPE_TSTR, path)};
    FPValue result;
    if (container->Invoke(std::wstring_view(function), time, result, &params) != FPS_OK) {
        error = "the plug-in refused the file";
        return false;
    }
    return true;
}

}  // namespace

bool LoadNativeHairFile(Object* object, const std::string& path, std::string& error)
{
    if (!std::filesystem::is_regular_file(path)) {
        error = "no such file '" + path + "'";
        return false;
    }
    if (!CallWithPath(object, 0, L"Load", path, error))
        return false;
    object->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    return true;
}

bool CollapseNodeStack(INode* node, std::string& error)
{
    const ObjectState os = node->EvalWorldState(GetCOREInterface()->GetTime());
    Object* collapsed = os.obj ? os.obj->CollapseObject() : nullptr;
    if (!collapsed || collapsed == os.obj) {
        error = "the stack's result does not collapse";
        return false;
    }
    node->SetObjectRef(collapsed);
    return true;
}

bool WriteNativeHairFile(INode* node, int time, const std::string& path, std::string& error)
{
    Object* object = node->EvalWorldState(time).obj;
    if (!CallWithPath(object, time, L"Save", path, error))
        return false;
    if (!std::filesystem::is_regular_file(path)) {
        error = "nothing was written";
        return false;
    }
    return true;
}

bool WriteAlembicCurves(INode* node, int time, const std::string& path, std::string& error)
{
    IHair* hair = HairOfObject(node->EvalWorldState(time).obj);
    if (!hair) {
        error = "the node holds no strands";
        return false;
    }
    Tavrin::Plugins::Kavrilon::AlembicExporter::Parameters p;
    p.filePath = Tavrin::Utf8ToUtf16(path);
    p.applyNodeTransform = false;
    p.getNodeState = [hair](void*, double, float, bool&) {
        Tavrin::Plugins::Kavrilon::AlembicExporter::AlembicNodeState state;
        state.hair = hair;
        return state;
    };
    const std::wstring name = Tavrin::Utf8ToUtf16(node->GetName());
    if (!Tavrin::Plugins::Kavrilon::AlembicExporter::Export(p, {{std::make_shared<int>(0), name, {}}}, {time / 4800.0})) {
        error = "the archive could not be written";
        return false;
    }
    return true;
}

std::string StrandsFingerprint(int time)
{
    std::ostringstream text;
    std::vector<INode*> pending{GetCOREInterface()->GetRootNode()};
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        for (int i = node->NumberOfChildren() - 1; i >= 0; --i)
            pending.push_back(node->GetChildNode(i));
        IHair* hair = node->IsRootNode() ? nullptr : HairOfObject(node->EvalWorldState(time).obj);
        if (!hair)
            continue;
        const int32_t vertices = hair->GetVertexCount();
        std::vector<Tavrin::Geometry::Vector3> points(static_cast<size_t>(vertices));
        if (vertices > 0)
            hair->GetVertices(0, vertices, points.data(), IHair::CoordinateSpace::Object);
        text << node->GetName() << ' ' << hair->GetStrandCount() << ' ' << vertices;
        // Rounded to a thousandth so that the text does not depend on the last bit.
        for (const auto& p : points)
            for (int k = 0; k < 3; ++k)
                text << ' ' << std::lround(static_cast<double>(p[k]) * 1000.0);
        text << '\n';
    }
    return text.str();
}

}  // namespace kvmax

#pragma once
// What the tests of the strand objects share: a plug-in session loading a fresh copy of the .so,
// strands filled in code, and a scene round trip.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/scenefile/scenefile.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

namespace strandobjects_testing {

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Kavrilon::GuidesObject;
using Kavrilon::Hair;
using Kavrilon::HairObject;
using Tavrin::Geometry::Vector3;

// The plug-in reads its viewport settings once per loaded copy, so each session loads a fresh copy
// of the library after writing the settings file it should see.
class PluginSession {
public:
    explicit PluginSession(const std::string& settings = "")
    {
        static int sessions = 0;
        const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                             ("kv-objects-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions));
        // A test program that died before its sessions ended leaves their folders, and process ids come again.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        previousFolder_ = IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR);
        IPathConfigMgr::GetPathConfigMgr()->SetDir(APP_PLUGCFG_DIR, folder.string());
        std::ofstream(folder / "Kavrilon.ini", std::ios::binary) << settings;
        const std::filesystem::path copy = folder / "Tavrin.Plugins.Autodesk.Max.Kavrilon.so";
        std::filesystem::copy_file(KAVRILON_MAX_PLUGIN_FILE, copy);
        core = GetCOREInterface();
        core->ResetScene();
        loaded = core->GetDllDir().LoadLibrary(copy.string());
        MaxScript::ClearListener();
        folder_ = folder;
    }
    ~PluginSession()
    {
        core->ResetScene();
        core->GetDllDir().UnloadAll();
        IPathConfigMgr::GetPathConfigMgr()->SetDir(APP_PLUGCFG_DIR, previousFolder_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    HairObject* NewHair() const
    {
        return static_cast<HairObject*>(static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::HairObjectClassId)));
    }
    GuidesObject* NewGuides() const
    {
        return static_cast<GuidesObject*>(
            static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::GuidesObjectClassId)));
    }

    // Where the loaded copy of the plug-in lies.
    const std::filesystem::path& Folder() const { return folder_; }

    Interface* core = nullptr;
    bool loaded = false;

private:
    std::filesystem::path folder_;
    std::string previousFolder_;
};

inline Vector3 Upright(int strand, int point) { return Vector3(static_cast<float>(strand), 0.0f, static_cast<float>(point)); }

// 100 units in front of the default camera, running along y: strand 0 passes through the window's centre.

// count strands of points, strand s point p at at(s, p); straight up along z at x = s by default.
inline void FillStraight(Hair& hair, int strands, int points, Vector3 (*at)(int, int) = Upright)
{
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(strands);
    hair.SetVertexCount(strands * points);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology(static_cast<size_t>(strands));
    std::vector<Vector3> vertices;
    for (int s = 0; s < strands; ++s) {
        topology[static_cast<size_t>(s)] = {s * points, points};
        for (int p = 0; p < points; ++p)
            vertices.push_back(at(s, p));
    }
    hair.SetStrandTopologies(0, strands, topology.data());
    hair.SetVertices(0, strands * points, vertices.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
}

// Strands of the given point counts (0 and 1 among them allowed), strand s point p at at(s, p).
inline void FillCounts(Hair& hair, const std::vector<int>& counts, const std::function<Vector3(int, int)>& at)
{
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(static_cast<int>(counts.size()));
    std::vector<Tavrin::Kavrilon::StrandTopology> topology;
    std::vector<Vector3> vertices;
    for (size_t s = 0; s < counts.size(); ++s) {
        topology.push_back({static_cast<int32_t>(vertices.size()), counts[s]});
        for (int p = 0; p < counts[s]; ++p)
            vertices.push_back(at(static_cast<int>(s), p));
    }
    hair.SetVertexCount(static_cast<int>(vertices.size()));
    hair.SetStrandTopologies(0, static_cast<int>(counts.size()), topology.data());
    hair.SetVertices(0, static_cast<int>(vertices.size()), vertices.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
}

inline Hair* HairOf(Object* object) { return static_cast<Hair*>(object->GetInterface(static_cast<ULONG>(Kavrilon::MaxHairInterfaceId))); }

// Every point of the object's strands, in object space.
inline std::vector<Vector3> ObjectSpacePoints(Object* object)
{
    const Hair& hair = *HairOf(object);
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    if (!points.empty())
        hair.GetVertices(0, hair.GetVertexCount(), points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    return points;
}

// Every point of the node's strands, in object space; a baked hair object is asked to show all of
// them first.
inline std::vector<Vector3> EveryPointOf(INode* node)
{
    ReferenceTarget* base = node ? node->GetObjectRef() : nullptr;
    if (base && base->ClassID() == Kavrilon::BakedHairObjectClassId && base->GetParamBlock(0))
        base->GetParamBlock(0)->SetValue(static_cast<ParamID>(3), 0, 1.0f);
    Object* object = node ? node->EvalWorldState(0).obj : nullptr;
    if (!object || !HairOf(object))
        return {};
    return ObjectSpacePoints(object);
}


// A scene of one object on a node, saved and loaded; the loaded node's object.
inline Object* RoundTrip(Interface& core, Object* object, IOResult* saved = nullptr)
{
    core.ResetScene();
    core.CreateObjectNode(object, "Strands");
    std::vector<uint8_t> bytes;
    const IOResult result = SaveSceneToBytes(core, bytes);
    if (saved)
        *saved = result;
    core.ResetScene();
    std::string error;
    if (LoadSceneFromBytes(core, bytes, error) != IO_OK)
        return nullptr;
    INode* node = core.GetINodeByName("Strands");
    return node ? static_cast<Object*>(node->GetObjectRef()) : nullptr;
}

// How often part occurs in text.
inline size_t Count(const std::wstring& text, const std::wstring& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

}  // namespace strandobjects_testing

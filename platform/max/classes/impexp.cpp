#include "platform/max/classes/impexp.h"

#include <filesystem>
#include <memory>
#include <string>

#include "platform/max/classes/classdesc.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "platform/max/scenefile/scenefile.h"

void ImpInterface::RedrawViews()
{
    Interface* core = GetCOREInterface();
    core->RedrawViews(core->GetTime());
}

namespace {

bool SameExtension(const std::string& extension, const MCHAR* offered)
{
    if (!offered)
        return false;
    const std::string other = offered;
    if (other.size() != extension.size())
        return false;
    for (size_t i = 0; i < other.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(other[i]) != lower(extension[i]))
            return false;
    }
    return true;
}

std::string ExtensionOf(const MCHAR* name)
{
    std::string extension = std::filesystem::path(name ? name : "").extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

// The first class of superClass whose instance takes the extension (or the class asked for); the
// instance is the caller's. Each candidate is made to be asked, as the host does.
template <class Plugin>
std::unique_ptr<Plugin> FindPlugin(SClass_ID superClass, const std::string& extension, const Class_ID* wanted)
{
    for (ClassDesc* desc : GetCOREInterface()->GetDllDir().ClassesOf(superClass)) {
        if (wanted && desc->ClassID() != *wanted)
            continue;
        std::unique_ptr<Plugin> plugin(static_cast<Plugin*>(desc->Create(FALSE)));
        if (!plugin)
            continue;
        if (wanted)
            return plugin;
        for (int i = 0; i < plugin->ExtCount(); ++i)
            if (SameExtension(extension, plugin->Ext(i)))
                return plugin;
    }
    return nullptr;
}

}  // namespace

BOOL Interface::ExportToFile(const MCHAR* name, BOOL suppressPrompts, DWORD options, Class_ID* exporterId)
{
    std::unique_ptr<SceneExport> exporter = FindPlugin<SceneExport>(SCENE_EXPORT_CLASS_ID, ExtensionOf(name), exporterId);
    if (!exporter)
        return FALSE;
    ExpInterface scene;
    return exporter->DoExport(name, &scene, this, suppressPrompts, options) != 0 ? TRUE : FALSE;
}

BOOL Interface::ImportFromFile(const MCHAR* name, BOOL suppressPrompts, Class_ID* importerId)
{
    std::unique_ptr<SceneImport> importer = FindPlugin<SceneImport>(SCENE_IMPORT_CLASS_ID, ExtensionOf(name), importerId);
    if (!importer)
        return FALSE;
    ImpInterface scene;
    return importer->DoImport(name, &scene, this, suppressPrompts) != 0 ? TRUE : FALSE;
}

MSTR Interface::GetCurFileName() const { return MSTR(std::filesystem::path(GetSceneFilePath()).filename().string()); }

MSTR Interface::GetCurFilePath() const { return MSTR(GetSceneFilePath()); }

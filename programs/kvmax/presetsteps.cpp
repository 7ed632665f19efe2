#include "programs/kvmax/presetsteps.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "nativetools/stringtools.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/customui/rollupwindow.h"
#include "platform/max/pblock/cpparammap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/object.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "programs/kvmax/scenechecks.h"
#include "programs/kvmax/scenekeys.h"

namespace kvmax {

namespace {

namespace fs = std::filesystem;

fs::path LibraryFolder()
{
    return fs::path(IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR)) / "Kavrilon" / "Presets";
}

ClassDesc* TableClass(const char* internalName, const std::string& at)
{
    for (ClassDesc* desc : GetCOREInterface()->GetDllDir().Classes())
        if (desc->InternalName() && std::string(desc->InternalName()) == internalName)
            return desc;
    throw SceneError{at, std::string("no class '") + internalName + "' is loaded", 2};
}

// A parameter of the object's first block by its internal name.
ParamID ParameterId(Object* object, const char* name, const std::string& at)
{
    IParamBlock2* block = object->GetParamBlock(0);
    if (block && block->GetDesc())
        for (const ParamDef& def : block->GetDesc()->paramdefs)
            if (def.int_name == name)
                return def.ID;
    throw SceneError{at, std::string("the class has no parameter '") + name + "'"};
}

HWND OpenRollup(const std::string& title)
{
    for (const CommandPanelRollup& page : CommandPanelRollups())
        if (page.title == title)
            return page.dialog;
    return nullptr;
}

// What a user's typing and choosing send to the rollup.
void Type(HWND dialog, int id, const std::string& text)
{
    SetDlgItemTextW(dialog, id, Tavrin::Utf8ToUtf16(text).c_str());
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), EN_CHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void Choose(HWND dialog, int id, int index)
{
    SendDlgItemMessageW(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void Press(HWND dialog, int id) { SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0); }

int ComboIndex(HWND dialog, int id, const std::string& text)
{
    const auto found = SendDlgItemMessageW(dialog, id, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(Tavrin::Utf8ToUtf16(text).c_str()));
    return static_cast<int>(found);
}

INode* StepNode(const Json::Value& name, const std::string& at)
{
    INode* node = name.isString() ? GetCOREInterface()->GetINodeByName(name.asCString()) : nullptr;
    if (!node)
        throw SceneError{at, "expected the name of a node of the scene"};
    return node;
}

void CreatePresetStep(const Json::Value& step, const std::string& at, std::ostream& out)
{
    CheckKeys(step, kPresetCreateKeys, at);
    Interface* core = GetCOREInterface();
    const std::string name = step["create"].asString();
    // The maker's name field holds this many characters: a longer name would be cut, not kept.
    constexpr size_t nameLimit = 127;
    if (Tavrin::Utf8ToUtf16(name).size() > nameLimit)
        throw SceneError{at + ".create", "the preset name is longer than the " + std::to_string(nameLimit) + " characters a preset name holds"};
    INode* source = StepNode(step["source"], at + ".source");
    auto* maker = dynamic_cast<Object*>(CreateBuiltClass(TableClass("KavrPresetMaker", at), at + ".create"));
    if (!maker)
        throw SceneError{at + ".create", "the preset maker could not be made"};
    IParamBlock2* block = maker->GetParamBlock(0);
    Point3 size(10.0f, 10.0f, 10.0f);
    if (step.isMember("size")) {
        const Json::Value& s = step["size"];
        if (!s.isArray() || s.size() != 3 || !s[0].isNumeric() || !s[1].isNumeric() || !s[2].isNumeric() ||
            !(s[0].asFloat() > 0.0f) || !(s[1].asFloat() > 0.0f) || !(s[2].asFloat() > 0.0f))
            throw SceneError{at + ".size", "expected [width, length, height] above 0"};
        size = Point3(s[0].asFloat(), s[1].asFloat(), s[2].asFloat());
    } else if (Object* shown = source->EvalWorldState(0).obj) {
        Box3 box;
        shown->GetWorldBoundBox(0, source, nullptr, box);
        if (!box.IsEmpty())
            size = box.Width();
    }
    block->SetValue(ParameterId(maker, "gizmX", at), 0, size.x);
    block->SetValue(ParameterId(maker, "gizmY", at), 0, size.y);
    block->SetValue(ParameterId(maker, "gizmZ", at), 0, size.z);
    if (!block->SetValue(ParameterId(maker, "srcHair", at), 0, source) || block->GetINode(ParameterId(maker, "srcHair", at), 0) != source) {
        maker->DeleteThis();
        throw SceneError{at + ".source", "the preset maker takes only hair: '" + step["source"].asString() + "' was refused"};
    }
    const std::string gizmo = step.get("gizmo", "male_head").asString();
    if (gizmo != "male_head" && gizmo != "female_head") {
        maker->DeleteThis();
        throw SceneError{at + ".gizmo", "expected \"male_head\" or \"female_head\""};
    }
    // The maker stands around the source, as a user places it.
    INode* node = core->CreateObjectNode(maker, "PresetMaker");
    node->SetNodeTM(0, TransMatrix(source->GetNodeTM(0).GetTrans()));

    maker->BeginEditParams(core, 0, nullptr);
    HWND options = OpenRollup("Preset Options");
    if (!options) {
        core->DeleteNode(node);
        throw SceneError{at, "the preset maker's rollout did not open"};
    }
    Type(options, 1271, name);
    if (step.isMember("image"))
        Type(options, 1269, step["image"].asString());
    Choose(options, 1272, gizmo == "female_head" ? 1 : 0);
    std::error_code ignored;
    fs::create_directories(LibraryFolder() / "Custom", ignored);
    // A preset of that name made before stays where this run cannot write: only a file this run
    // wrote (a new one, or the old one written again) is success.
    const fs::path script = LibraryFolder() / "Custom" / (name + ".kvp");
    struct stat before {};
    const bool existed = ::stat(script.c_str(), &before) == 0;
    Press(options, 1273);
    maker->EndEditParams(core, 0, nullptr);
    core->DeleteNode(node);
    struct stat after {};
    const bool written = ::stat(script.c_str(), &after) == 0 && S_ISREG(after.st_mode) &&
                         (!existed || after.st_ino != before.st_ino || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                          after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_size != before.st_size);
    if (!written)
        throw SceneError{at + ".create", "no preset was written for '" + name + "'" +
                                             (existed ? " (the one made before is left as it was)" : "")};
    out << "kvmax: created preset Custom/" << name << ".kvp\n";
}

void BakePresetStep(const Json::Value& step, const std::string& at, std::ostream& out)
{
    CheckKeys(step, kPresetBakeKeys, at);
    Interface* core = GetCOREInterface();
    const std::string name = step["bake"].asString();
    const std::string category = step.get("category", "Custom").asString();
    INode* surface = StepNode(step["on"], at + ".on");
    // The baked node is named as the step says, else after its preset; the host's bake names it nothing.
    if (step.isMember("name") && (!step["name"].isString() || step["name"].asString().empty()))
        throw SceneError{at + ".name", "expected the baked node's name"};
    const std::string bakedName = step.isMember("name") ? step["name"].asString() : name;
    if (core->GetINodeByName(bakedName.c_str()))
        throw SceneError{at + (step.isMember("name") ? ".name" : ".bake"),
                         "a node named '" + bakedName + "' is already in the scene" +
                             (step.isMember("name") ? "" : ": give the baked node a \"name\"")};
    auto* preset = dynamic_cast<Object*>(CreateBuiltClass(TableClass("KavrHairPreset", at), at + ".bake"));
    if (!preset)
        throw SceneError{at + ".bake", "the hair preset could not be made"};
    IParamBlock2* block = preset->GetParamBlock(0);
    block->SetValue(ParameterId(preset, "category", at), 0, category.c_str());
    INode* node = core->CreateObjectNode(preset, "HairPreset");
    node->SetNodeTM(0, surface->GetNodeTM(0));
    if (!block->SetValue(ParameterId(preset, "distrObj", at), 0, surface)) {
        core->DeleteNode(node);
        throw SceneError{at + ".on", "a preset bakes only on a mesh: '" + step["on"].asString() + "' was refused"};
    }
    core->SelectNode(node, TRUE);
    preset->BeginEditParams(core, 0, nullptr);
    HWND rollup = OpenRollup("Hair Preset Settings");
    const int at1262 = rollup ? ComboIndex(rollup, 1262, category) : -1;
    if (at1262 < 0) {
        preset->EndEditParams(core, 0, nullptr);
        core->DeleteNode(node);
        throw SceneError{at + ".category", "the library has no category '" + category + "'"};
    }
    Choose(rollup, 1262, at1262);
    const int at1199 = ComboIndex(rollup, 1199, name + ".kvp");
    if (at1199 < 0) {
        preset->EndEditParams(core, 0, nullptr);
        core->DeleteNode(node);
        throw SceneError{at + ".bake", "the category '" + category + "' has no preset '" + name + "'"};
    }
    Choose(rollup, 1199, at1199);
    // The bake deletes the preset, its rollouts with it, and leaves the baked node selected.
    Press(rollup, 1191);
    if (core->GetINodeByName("HairPreset") || core->GetSelNodeCount() != 1)
        throw SceneError{at + ".bake", "the preset '" + name + "' was not baked"};
    INode* baked = core->GetSelNode(0);
    baked->SetName(bakedName.c_str());
    core->ClearNodeSelection(FALSE);
    out << "kvmax: baked preset " << category << "/" << name << " on '" << surface->GetName() << "' as '" << baked->GetName()
        << "'\n";
}

}  // namespace

void EnsurePluginConfigFolder()
{
    const char* folder = IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR);
    std::error_code ignored;
    if (folder && *folder)
        fs::create_directories(folder, ignored);
}

void RunPresets(const Json::Value& steps, std::ostream& out)
{
    if (steps.isNull())
        return;
    if (!steps.isArray())
        throw SceneError{"presets", "expected a list of {\"create\", \"source\"} and {\"bake\", \"on\"} steps"};
    for (Json::ArrayIndex i = 0; i < steps.size(); ++i) {
        const std::string at = "presets[" + std::to_string(i) + "]";
        const Json::Value& step = steps[i];
        if (step.isObject() && step["create"].isString() && !step["create"].asString().empty())
            CreatePresetStep(step, at, out);
        else if (step.isObject() && step["bake"].isString() && !step["bake"].asString().empty())
            BakePresetStep(step, at, out);
        else
            throw SceneError{at, "expected {\"create\": name, \"source\": node} or {\"bake\": name, \"on\": node}"};
    }
}

}  // namespace kvmax

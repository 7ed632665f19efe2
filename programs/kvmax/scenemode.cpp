#include "programs/kvmax/scenemode.h"

#include <jsoncpp/json/json.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <type_traits>
#include <vector>

#include "nativetools/stringtools.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/render.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/hitbyname.h"
#include "nativetools/systemtools.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "platform/max/core/playback.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/classes/impexp.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/maxscript/values.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/render/atmospheric.h"
#include "platform/max/render/effect.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/renderer.h"
#include "platform/max/render/shadow.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/viewport/rasterizer.h"
#include "platform/max/viewport/pngfile.h"
#include "platform/max/viewport/scenedraw.h"
#include "platform/max/values/quat.h"
#include "platform/max/viewport/viewexp.h"
#include "programs/kvmax/exchange.h"
#include "programs/kvmax/inputfiles.h"
#include "programs/kvmax/listclasses.h"
#include "programs/kvmax/materialeditorstep.h"
#include "programs/kvmax/modifypanel.h"
#include "programs/kvmax/objfile.h"
#include "programs/kvmax/scenechecks.h"
#include "programs/kvmax/scenekeys.h"
#include "programs/kvmax/scenemaps.h"
#include "programs/kvmax/scriptmode.h"
#include "programs/kvmax/outputfiles.h"
#include "programs/kvmax/physicsbodies.h"
#include "programs/kvmax/presetsteps.h"
#include "programs/kvmax/pictures.h"
#include "programs/kvmax/renders.h"
#include "programs/kvmax/strandoutputs.h"
#include "programs/kvmax/withprogress.h"
#include "platform/max/render/shader.h"
#include "platform/max/render/stdmat.h"

namespace kvmax {

namespace {

bool Finite(const Json::Value& v) { return v.isNumeric() && std::isfinite(v.asDouble()); }

Point3 ReadPoint(const Json::Value& v, const std::string& path)
{
    if (!v.isArray() || v.size() != 3 || !Finite(v[0]) || !Finite(v[1]) || !Finite(v[2]))
        throw SceneError{path, "expected three numbers"};
    return Point3(v[0].asFloat(), v[1].asFloat(), v[2].asFloat());
}

// The host's playback state for a scope: off again when it ends, however it ends.
struct PlaybackScope {
    explicit PlaybackScope(bool playing) { SetAnimPlaying(playing); }
    ~PlaybackScope() { SetAnimPlaying(false); }
    PlaybackScope(const PlaybackScope&) = delete;
    PlaybackScope& operator=(const PlaybackScope&) = delete;
};

Quat ReadQuaternion(const Json::Value& q, const std::string& path)
{
    if (!q.isArray() || q.size() != 4 || !Finite(q[0]) || !Finite(q[1]) || !Finite(q[2]) || !Finite(q[3]))
        throw SceneError{path, "expected a quaternion [x, y, z, w]"};
    Quat made(q[0].asFloat(), q[1].asFloat(), q[2].asFloat(), q[3].asFloat());
    if (made.x * made.x + made.y * made.y + made.z * made.z + made.w * made.w <= 0.0f)
        throw SceneError{path, "a quaternion of length 0 is no rotation"};
    made.Normalize();
    return made;
}

Point3 Between(const Point3& a, const Point3& b, float s) { return a + (b - a) * s; }
Quat Between(const Quat& a, const Quat& b, float s) { return Slerp(a, b, s); }

// A node value fixed for all time or keyed: held before the first key and after the last.
template <class T>
struct Keyed {
    T fixed{};
    std::vector<std::pair<TimeValue, T>> keys;  // in time order, one per time

    T At(TimeValue t) const
    {
        if (keys.empty())
            return fixed;
        const auto after = std::upper_bound(keys.begin(), keys.end(), t,
                                            [](TimeValue at, const std::pair<TimeValue, T>& key) { return at < key.first; });
        if (after == keys.begin())
            return after->second;
        const auto at = std::prev(after);
        if (after == keys.end() || at->first == t)
            return at->second;
        const float s = static_cast<float>(t - at->first) / static_cast<float>(after->first - at->first);
        return Between(at->second, after->second, s);
    }
};

template <class T, class Read>
Keyed<T> ReadKeyed(const Json::Value& value, const std::string& path, const char* what, Read read)
{
    Keyed<T> made;
    if (value.isNull())
        return made;
    if (!value.isObject() || !value.isMember("keys")) {
        made.fixed = read(value, path);
        return made;
    }
    const Json::Value& keys = value["keys"];
    if (!keys.isArray() || keys.empty())
        throw SceneError{path + ".keys", std::string("expected a list of [time, ") + what + "] pairs"};
    for (Json::ArrayIndex k = 0; k < keys.size(); ++k) {
        const std::string keyPath = path + ".keys[" + std::to_string(k) + "]";
        if (!keys[k].isArray() || keys[k].size() != 2 || !keys[k][0].isIntegral())
            throw SceneError{keyPath, std::string("expected [time in ticks, ") + what + "]"};
        const TimeValue t = ReadWholeNumber(keys[k][0], keyPath + "[0]", "whole number of ticks");
        if (!made.keys.empty() && t <= made.keys.back().first)
            throw SceneError{keyPath + "[0]", "key times must rise"};
        made.keys.emplace_back(t, read(keys[k][1], keyPath + "[1]"));
    }
    return made;
}

ClassDesc* FindClassByName(SClass_ID superClass, const std::string& name, const std::string& path, bool objects)
{
    std::vector<std::string> known;
    for (ClassDesc* desc : GetCOREInterface()->GetDllDir().Classes()) {
        const SClass_ID sc = desc->SuperClassID();
        const bool fits = objects ? (sc == GEOMOBJECT_CLASS_ID || sc == SHAPE_CLASS_ID || sc == WSM_OBJECT_CLASS_ID ||
                                     sc == CAMERA_CLASS_ID)
                                : sc == superClass;
        if (!fits)
            continue;
        const std::string className = desc->ClassName() ? desc->ClassName() : "";
        const std::string internal = desc->InternalName() ? desc->InternalName() : "";
        // Classes the create panel does not offer (baked objects) are still made by their internal name.
        if (!internal.empty() && name == internal)
            return desc;
        if (!desc->IsPublic())
            continue;
        if (name == className)
            return desc;
        known.push_back(className);
    }
    throw SceneError{path, "unknown class '" + name + "' (known: " + Join(known) + ")"};
}

// A matrix parameter as a node's transform is given: {"position", "rotation", "scale"}, each left
// out at its identity, made scale first, then the turn, then the move.
Matrix3 ReadMatrix(const Json::Value& v, const std::string& path)
{
    if (!v.isObject())
        throw SceneError{path, "expected a matrix as {\"position\": [x, y, z], \"rotation\": [x, y, z, w], \"scale\": [x, y, z]}"};
    CheckKeys(v, kMatrixKeys, path);
    Matrix3 turn;
    if (v.isMember("rotation"))
        ReadQuaternion(v["rotation"], path + ".rotation").MakeMatrix(turn);
    const Matrix3 scale = v.isMember("scale") ? ScaleMatrix(ReadPoint(v["scale"], path + ".scale")) : Matrix3();
    const Point3 position = v.isMember("position") ? ReadPoint(v["position"], path + ".position") : Point3(0.0f, 0.0f, 0.0f);
    return scale * turn * TransMatrix(position);
}

// What a scene gives in place of a parameter it cannot set: one line naming the type and the way.
[[noreturn]] void RefuseType(const ParamDef& def, const std::string& path)
{
    const std::string what = "'" + std::string(def.int_name.data()) + "' is a " + ParameterTypeName(def.type) + " parameter, which ";
    if (BaseType(def.type) == TYPE_REFTARG)
        throw SceneError{path, what + "the class fills itself and a scene file cannot set: a saved scene (.kvscene) keeps it"};
    throw SceneError{path, what + "a scene file cannot set: a saved scene (.kvscene) keeps it"};
}

// An int-like value: a whole number in the parameter's range, or, for a bool, true or false too.
int ReadIntValue(const ParamDef& def, const Json::Value& v, const std::string& path)
{
    if (v.isBool())
        return ReadIntParameter(def, Json::Value(v.asBool() ? 1 : 0), path);
    if (BaseType(def.type) == TYPE_BOOL && !v.isIntegral())
        throw SceneError{path, "expected true or false"};
    return ReadIntParameter(def, v, path);
}

// One value of the parameter's type (an entry of a list parameter at tabIndex).
void SetValue(IParamBlock2* block, const ParamDef& def, TimeValue t, const Json::Value& v, const std::string& path,
              const std::filesystem::path& folder, int tabIndex = 0)
{
    switch (BaseType(def.type)) {
    case TYPE_INT:
    case TYPE_BOOL:
    case TYPE_TIMEVALUE:
        block->SetValue(def.ID, t, ReadIntValue(def, v, path), tabIndex);
        return;
    case TYPE_FLOAT:
    case TYPE_WORLD:
    case TYPE_PCNT_FRAC:
    case TYPE_ANGLE:
        block->SetValue(def.ID, t, ReadFloatParameter(def, v, path), tabIndex);
        return;
    case TYPE_POINT3:
    case TYPE_RGBA:
        block->SetValue(def.ID, t, ReadPoint(v, path), tabIndex);
        return;
    case TYPE_MATRIX3:
        block->SetValue(def.ID, t, ReadMatrix(v, path), tabIndex);
        return;
    case TYPE_STRING:
    case TYPE_FILENAME:
        if (!v.isString())
            throw SceneError{path, "expected a string"};
        block->SetValue(def.ID, t, v.asCString(), tabIndex);
        return;
    case TYPE_INODE: {
        INode* node = v.isString() ? GetCOREInterface()->GetINodeByName(v.asCString()) : nullptr;
        if (!node)
            throw SceneError{path, "expected the name of a node listed before"};
        if (!block->SetValue(def.ID, t, node, tabIndex))
            throw SceneError{path, "the node was refused"};
        return;
    }
    case TYPE_TEXMAP: {
        Texmap* map = ReadTexmapValue(v, path, folder);
        if (!block->SetValue(def.ID, t, map, tabIndex)) {
            if (map)
                map->DeleteThis();
            throw SceneError{path, "the map was refused"};
        }
        return;
    }
    default:
        RefuseType(def, path);
    }
}

// A list parameter takes a JSON list of values of its item type, which replace the whole list.
void SetList(IParamBlock2* block, const ParamDef& def, const Json::Value& v, const std::string& path,
             const std::filesystem::path& folder)
{
    const ParamType2 item = BaseType(def.type);
    switch (item) {
    case TYPE_INT:
    case TYPE_BOOL:
    case TYPE_TIMEVALUE:
    case TYPE_FLOAT:
    case TYPE_WORLD:
    case TYPE_PCNT_FRAC:
    case TYPE_ANGLE:
    case TYPE_POINT3:
    case TYPE_RGBA:
    case TYPE_MATRIX3:
    case TYPE_STRING:
    case TYPE_FILENAME:
    case TYPE_INODE:
    case TYPE_TEXMAP:
        break;
    default:
        RefuseType(def, path);
    }
    if (!v.isArray())
        throw SceneError{path, "expected a list of " + ParameterTypeName(item) + " values"};
    const auto at = [&](Json::ArrayIndex i) { return path + "[" + std::to_string(i) + "]"; };
    // Numbers, points and nodes go in at once: the owner hears of the new list once, not per item.
    const auto appendAll = [&](auto read) {
        std::vector<decltype(read(v, path))> values;
        for (Json::ArrayIndex i = 0; i < v.size(); ++i)
            values.push_back(read(v[i], at(i)));
        block->SetCount(def.ID, 0);
        block->Append(def.ID, static_cast<int>(values.size()), values.data());
    };
    if (item == TYPE_INT || item == TYPE_BOOL || item == TYPE_TIMEVALUE)
        return appendAll([&](const Json::Value& value, const std::string& where) { return ReadIntValue(def, value, where); });
    if (item == TYPE_FLOAT || item == TYPE_WORLD || item == TYPE_PCNT_FRAC || item == TYPE_ANGLE)
        return appendAll([&](const Json::Value& value, const std::string& where) { return ReadFloatParameter(def, value, where); });
    if (item == TYPE_POINT3 || item == TYPE_RGBA)
        return appendAll([](const Json::Value& value, const std::string& where) { return ReadPoint(value, where); });
    if (item == TYPE_INODE) {
        std::vector<INode*> nodes;
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
            INode* node = v[i].isString() ? GetCOREInterface()->GetINodeByName(v[i].asCString()) : nullptr;
            if (!node)
                throw SceneError{at(i), "expected the name of a node listed before"};
            nodes.push_back(node);
        }
        block->SetCount(def.ID, 0);
        block->Append(def.ID, static_cast<int>(nodes.size()), nodes.data());
        // The block leaves out a node it cannot refer to (one that depends on the owner).
        for (Json::ArrayIndex i = 0; i < v.size(); ++i)
            if (block->GetINode(def.ID, 0, static_cast<int>(i)) != nodes[i])
                throw SceneError{at(i), "the node was refused"};
        return;
    }
    block->SetCount(def.ID, static_cast<int>(v.size()));
    for (Json::ArrayIndex i = 0; i < v.size(); ++i)
        SetValue(block, def, 0, v[i], at(i), folder, static_cast<int>(i));
}

void SetParameters(ReferenceTarget* target, const Json::Value& parameters, const std::string& path,
                   const std::filesystem::path& folder)
{
    if (parameters.isNull())
        return;
    if (!parameters.isObject())
        throw SceneError{path, "expected an object of parameter values"};
    // Every block of the target, first match by name.
    const auto find = [&](const std::string& name, IParamBlock2*& block, std::vector<std::string>* known) -> const ParamDef* {
        for (int b = 0; b < target->NumParamBlocks(); ++b) {
            IParamBlock2* candidate = target->GetParamBlock(b);
            if (!candidate || !candidate->GetDesc())
                continue;
            for (const ParamDef& d : candidate->GetDesc()->paramdefs) {
                if (known)
                    known->push_back(d.int_name.data());
                if (name == d.int_name.data()) {
                    block = candidate;
                    return &d;
                }
            }
        }
        return nullptr;
    };
    for (const std::string& name : parameters.getMemberNames()) {
        const std::string at = path + "." + name;
        IParamBlock2* block = nullptr;
        std::vector<std::string> known;
        const ParamDef* def = find(name, block, nullptr);
        if (!def) {
            find(name, block, &known);
            throw SceneError{at, "unknown parameter (known: " + Join(known) + ")"};
        }
        const Json::Value& value = parameters[name];
        if (IsTabType(def->type)) {
            if (value.isObject() && value.isMember("keys"))
                throw SceneError{at + ".keys", "a list parameter is not animated: give the list itself"};
            SetList(block, *def, value, at, folder);
        } else if (value.isObject() && value.isMember("keys")) {
            const Json::Value& keys = value["keys"];
            if (!keys.isArray() || keys.empty())
                throw SceneError{at + ".keys", "expected a list of [time, value] pairs"};
            AnimateOn();
            try {
                for (Json::ArrayIndex k = 0; k < keys.size(); ++k) {
                    const std::string keyPath = at + ".keys[" + std::to_string(k) + "]";
                    if (!keys[k].isArray() || keys[k].size() != 2 || !keys[k][0].isIntegral())
                        throw SceneError{keyPath, "expected [time in ticks, value]"};
                    const TimeValue t = ReadWholeNumber(keys[k][0], keyPath + "[0]", "whole number of ticks");
                    SetValue(block, *def, t, keys[k][1], keyPath, folder);
                }
            } catch (...) {
                AnimateOff();
                throw;
            }
            AnimateOff();
        } else {
            SetValue(block, *def, 0, value, at, folder);
        }
    }
}

// Shadow types made with their lights, their parameters set once every node exists (they name
// hair nodes that may come later in the list).
struct PendingShadowType {
    ShadowType* type = nullptr;
    Json::Value parameters;
    std::string path;
};
std::vector<PendingShadowType> pendingShadowTypes;

// "light": {"type": "omni" | "spot" | "directional" | "sky", "color": [r, g, b], "multiplier": 1,
// "on": true, "shadows": false, "hotspot": 43, "falloff": 45, "target": [x, y, z],
// "shadowType": {"class", "parameters"}}; every key may be left out (a white omni light that is
// on). "target" turns the node so that a spot or directional light shines at the point.
LightObject* MakeLight(INode* node, const Json::Value& light, const std::string& path)
{
    if (!light.isObject())
        throw SceneError{path, "expected an object with \"type\", \"color\", \"multiplier\", \"on\" and \"shadows\""};
    CheckKeys(light, kLightKeys, path);
    const std::string type = light.isMember("type") ? (light["type"].isString() ? light["type"].asString() : "?") : "omni";
    for (const char* flag : {"on", "shadows"})
        if (light.isMember(flag) && !light[flag].isBool())
            throw SceneError{path + "." + flag, "expected true or false"};
    if (type == "sky") {
        auto* sky = new SkyLight();
        sky->SetUseLight(light.get("on", true).asBool());
        return sky;
    }
    if (type != "omni" && type != "directional" && type != "spot")
        throw SceneError{path + ".type", "expected \"omni\", \"spot\", \"directional\" or \"sky\""};
    auto* made = new GenLight(type == "directional" ? DIRECT_LGT : type == "spot" ? SPOT_LGT : OMNI_LGT);
    try {
        if (light.isMember("color")) {
            const Point3 c = ReadPoint(light["color"], path + ".color");
            made->SetRGBColor(Color(c.x, c.y, c.z));
        }
        if (light.isMember("multiplier")) {
            if (!Finite(light["multiplier"]))
                throw SceneError{path + ".multiplier", "expected a number"};
            made->SetIntensity(light["multiplier"].asFloat());
        }
        float cones[2] = {43.0f, 45.0f};
        const char* coneKeys[2] = {"hotspot", "falloff"};
        for (int k = 0; k < 2; ++k)
            if (light.isMember(coneKeys[k])) {
                const Json::Value& v = light[coneKeys[k]];
                if (!Finite(v) || v.asDouble() < 0.5 || v.asDouble() > 179.5)
                    throw SceneError{path + "." + coneKeys[k], "expected a full angle in degrees from 0.5 to 179.5"};
                cones[k] = v.asFloat();
            }
        made->SetHotspot(cones[0]);
        made->SetFallsize(std::max(cones[0], cones[1]));
        if (light.isMember("target")) {
            const Point3 target = ReadPoint(light["target"], path + ".target");
            const Matrix3 tm = node->GetNodeTM(0);
            const Point3 from = tm.GetTrans();
            if (!(Length(target - from) > 0.0f))
                throw SceneError{path + ".target", "expected a point away from the light"};
            const Point3 back = Normalize(from - target);
            Point3 up(0.0f, 0.0f, 1.0f);
            if (Length(up ^ back) < 1e-4f)
                up = Point3(0.0f, 1.0f, 0.0f);
            const Point3 right = Normalize(up ^ back);
            node->SetNodeTM(0, Matrix3(right, back ^ right, back, from));
        }
        if (light.isMember("shadowType")) {
            const Json::Value& shadow = light["shadowType"];
            const std::string at = path + ".shadowType";
            if (!shadow.isObject() || !shadow["class"].isString())
                throw SceneError{at + ".class", "expected a class name"};
            CheckKeys(shadow, kShadowTypeKeys, at);
            ClassDesc* desc = FindClassByName(SHADOW_TYPE_CLASS_ID, shadow["class"].asString(), at + ".class", false);
            auto* shadowType = dynamic_cast<ShadowType*>(CreateBuiltClass(desc, at + ".class"));
            if (shadowType == nullptr)
                throw SceneError{at + ".class", "the class made no shadow type"};
            made->SetShadowGenerator(shadowType);
            pendingShadowTypes.push_back(PendingShadowType{shadowType, shadow["parameters"], at + ".parameters"});
        }
    } catch (...) {
        made->DeleteThis();
        throw;
    }
    made->SetUseLight(light.get("on", true).asBool());
    made->SetShadow(light.get("shadows", false).asBool());
    return made;
}

// Once every node is built: the shadow types' parameters.
void SetShadowTypeParameters(const std::filesystem::path& folder)
{
    std::vector<PendingShadowType> pending;
    pending.swap(pendingShadowTypes);
    for (const PendingShadowType& p : pending)
        SetParameters(p.type, p.parameters, p.path, folder);
}

// Answers the select-by-name dialog with the named nodes; a name the dialog does not offer is
// kept for the error.
class NamedNodesPicker : public IHitByNameUser {
public:
    explicit NamedNodesPicker(std::vector<std::string> names) : names_(std::move(names)) {}
    bool ChooseNodes(const HitByNameRequest& request, std::vector<INode*>& chosen) override
    {
        asked = true;
        for (const std::string& name : names_) {
            const auto offered = std::find_if(request.offered.begin(), request.offered.end(),
                                              [&](INode* node) { return node && std::string(node->GetName()) == name; });
            if (offered == request.offered.end()) {
                refused = name;
                return false;
            }
            chosen.push_back(*offered);
        }
        return true;
    }
    bool asked = false;
    std::string refused;

private:
    std::vector<std::string> names_;
};

// "pick": hair nodes by name, added to the effect's hair list as a user adds them: "Add
// Multiple" on its main rollout and the names chosen in the select-by-name dialog.
void PickHairByName(Atmospheric* effect, const Json::Value& pick, const std::string& at)
{
    if (!pick.isArray() || pick.empty())
        throw SceneError{at, "expected a list of node names"};
    std::vector<std::string> names;
    for (const Json::Value& name : pick) {
        if (!name.isString() || !GetCOREInterface()->GetINodeByName(name.asCString()))
            throw SceneError{at, "expected the name of a node of the scene"};
        names.push_back(name.asString());
    }
    // The effect's panel open, "Add Multiple" pressed: its command reaches the main rollout's
    // procedure.
    AtmosParamDlg* panel = effect->CreateParamDialog(nullptr);
    IParamBlock2* block = effect->GetParamBlock(0);
    IParamMap2* map = block ? block->GetMap(0) : nullptr;
    ParamMap2UserDlgProc* main = map ? map->GetUserDlgProc() : nullptr;
    NamedNodesPicker picker(names);
    IHitByNameUser* previous = SetHitByNameUser(&picker);
    // The scene's pick is the user at the dialog: for it alone the batch run is not quiet.
    Interface* core = GetCOREInterface();
    const BOOL quiet = core->GetQuietMode(FALSE);
    core->SetQuietMode(FALSE);
    if (main)
        main->DlgProc(0, map, map->GetHWnd(), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(1033), BN_CLICKED), 0);
    core->SetQuietMode(quiet);
    SetHitByNameUser(previous);
    if (panel)
        panel->DeleteThis();
    if (!picker.asked)
        throw SceneError{at, "the effect has no \"Add Multiple\" to pick hair with"};
    if (!picker.refused.empty())
        throw SceneError{at, "'" + picker.refused + "' is not offered: it holds no hair or is listed already"};
}

// "atmospherics": atmospheric effects by class name, each {"class", "active", "parameters",
// "pick"}, asked in this order for every camera ray.
void MakeAtmospherics(const Json::Value& atmospherics, AtmosphereList& list, const std::filesystem::path& folder)
{
    if (atmospherics.isNull())
        return;
    if (!atmospherics.isArray())
        throw SceneError{"atmospherics", "expected a list of atmospherics"};
    for (Json::ArrayIndex i = 0; i < atmospherics.size(); ++i) {
        const std::string at = "atmospherics[" + std::to_string(i) + "]";
        const Json::Value& entry = atmospherics[i];
        if (!entry.isObject() || !entry["class"].isString())
            throw SceneError{at + ".class", "expected a class name"};
        CheckKeys(entry, kAtmosphericKeys, at);
        if (entry.isMember("active") && !entry["active"].isBool())
            throw SceneError{at + ".active", "expected true or false"};
        ClassDesc* desc = FindClassByName(ATMOSPHERIC_CLASS_ID, entry["class"].asString(), at + ".class", false);
        auto* made = dynamic_cast<Atmospheric*>(CreateBuiltClass(desc, at + ".class"));
        if (!made)
            throw SceneError{at + ".class", "the class made no atmospheric"};
        list.Append(made);
        made->SetActive(entry.get("active", true).asBool());
        SetParameters(made, entry["parameters"], at + ".parameters", folder);
        if (entry.isMember("pick"))
            PickHairByName(made, entry["pick"], at + ".pick");
    }
}

// "effects": render effects by class name, each {"class", "active", "parameters"}, in the order
// they run over a rendered frame.
void MakeEffects(const Json::Value& effects, EffectList& list, const std::filesystem::path& folder)
{
    if (effects.isNull())
        return;
    if (!effects.isArray())
        throw SceneError{"effects", "expected a list of render effects"};
    for (Json::ArrayIndex i = 0; i < effects.size(); ++i) {
        const std::string at = "effects[" + std::to_string(i) + "]";
        const Json::Value& effect = effects[i];
        if (!effect.isObject() || !effect["class"].isString())
            throw SceneError{at + ".class", "expected a class name"};
        CheckKeys(effect, kEffectKeys, at);
        if (effect.isMember("active") && !effect["active"].isBool())
            throw SceneError{at + ".active", "expected true or false"};
        ClassDesc* desc = FindClassByName(RENDER_EFFECT_CLASS_ID, effect["class"].asString(), at + ".class", false);
        auto* made = dynamic_cast<Effect*>(CreateBuiltClass(desc, at + ".class"));
        if (!made)
            throw SceneError{at + ".class", "the class made no render effect"};
        // In the list first, so a failure below leaves it owned by the list.
        list.Append(made);
        made->SetActive(effect.get("active", true).asBool());
        SetParameters(made, effect["parameters"], at + ".parameters", folder);
    }
}

// "material": a Standard material of a shader by class name, {"shader", "parameters", "maps"},
// "maps" naming the shader's texture channels by their internal names.
void MakeMaterial(INode* node, const Json::Value& material, const std::string& path, const std::filesystem::path& folder)
{
    if (!material.isObject() || !material["shader"].isString())
        throw SceneError{path + ".shader", "expected a shader class name"};
    CheckKeys(material, kMaterialKeys, path);
    ClassDesc* desc = FindClassByName(SHADER_CLASS_ID, material["shader"].asString(), path + ".shader", false);
    StdMat2* made = NewStandardMaterial();
    node->SetMtl(made);
    if (!made->SwitchShader(desc->ClassID()))
        throw SceneError{path + ".shader", "the class made no shader"};
    Shader* shader = made->GetShader();
    SetParameters(shader, material["parameters"], path + ".parameters", folder);
    const Json::Value& maps = material["maps"];
    if (maps.isNull())
        return;
    if (!maps.isObject())
        throw SceneError{path + ".maps", "expected an object of channel names to maps"};
    for (const std::string& channelName : maps.getMemberNames()) {
        int channel = -1;
        std::vector<std::string> known;
        for (int i = 0; i < shader->nTexChannelsSupported(); ++i) {
            const std::string internal = shader->GetTexChannelInternalName(i).data();
            if (internal == channelName)
                channel = i;
            known.push_back(internal);
        }
        const std::string at = path + ".maps." + channelName;
        if (channel < 0)
            throw SceneError{at, "the shader has no channel of that name (known: " + Join(known) + ")"};
        made->SetChannelMap(channel, ReadTexmapValue(maps[channelName], at, folder));
    }
}

// The node's object; parameters are set once it is on the node, since some objects ask for their
// node as they take a value.
void MakeObject(INode* node, const Json::Value& object, const std::string& path, const std::filesystem::path& folder)
{
    if (!object.isObject())
        throw SceneError{path, "expected an object with \"class\" or \"obj\""};
    CheckKeys(object, kObjectKeys, path);
    if (object.isMember("light")) {
        node->SetObjectRef(MakeLight(node, object["light"], path + ".light"));
        return;
    }
    if (object.isMember("obj")) {
        if (!object["obj"].isString())
            throw SceneError{path + ".obj", "expected a file name"};
        std::filesystem::path file = object["obj"].asString();
        if (file.is_relative())
            file = folder / file;
        if (object.isMember("polygons") && !object["polygons"].isBool())
            throw SceneError{path + ".polygons", "expected true or false"};
        // "polygons": an editable poly keeping the file's faces (a grid stays quads).
        if (object["polygons"].asBool()) {
            auto* poly = new PolyObject();
            std::string error;
            if (!ReadObjFile(file.string(), poly->GetMesh(), error)) {
                poly->DeleteThis();
                throw SceneError{path + ".obj", error};
            }
            node->SetObjectRef(poly);
            return;
        }
        TriObject* tri = CreateNewTriObject();
        std::string error;
        if (!ReadObjFile(file.string(), tri->mesh, error)) {
            tri->DeleteThis();
            throw SceneError{path + ".obj", error};
        }
        node->SetObjectRef(tri);
        return;
    }
    if (object.isMember("splines")) {
        // An editable spline: one open spline of corner knots per list of points.
        const Json::Value& splines = object["splines"];
        if (!splines.isArray())
            throw SceneError{path + ".splines", "expected a list of point lists"};
        auto* shape = new SplineShape();
        node->SetObjectRef(shape);
        for (Json::ArrayIndex i = 0; i < splines.size(); ++i) {
            const std::string at = path + ".splines[" + std::to_string(i) + "]";
            if (!splines[i].isArray())
                throw SceneError{at, "expected a list of points"};
            Spline3D* spline = shape->shape.NewSpline();
            for (Json::ArrayIndex k = 0; k < splines[i].size(); ++k) {
                const Point3 p = ReadPoint(splines[i][k], at + "[" + std::to_string(k) + "]");
                spline->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_CURVE, p, p, p));
            }
            spline->ComputeBezPoints();
        }
        shape->shape.UpdateSels();
        return;
    }
    if (!object["class"].isString())
        throw SceneError{path + ".class", "expected a class name"};
    ClassDesc* desc = FindClassByName(GEOMOBJECT_CLASS_ID, object["class"].asString(), path + ".class", true);
    ReferenceTarget* made = CreateBuiltClass(desc, path + ".class");
    // On the node first, so a failure below leaves it owned by the scene.
    node->SetObjectRef(made);
    SetParameters(made, object["parameters"], path + ".parameters", folder);
}

void CollapseIfAsked(const Json::Value& node, INode* made, const std::string& path)
{
    if (!node.isMember("collapse"))
        return;
    if (!node["collapse"].isBool())
        throw SceneError{path + ".collapse", "expected true or false"};
    std::string error;
    if (node["collapse"].asBool() && !CollapseNodeStack(made, error))
        throw SceneError{path + ".collapse", error};
}

std::string TimedName(const std::string& name, TimeValue t, bool several);

// The plug-in's version, as its script function gives it; empty without the plug-in.
std::string PluginVersion()
{
    const Value* result = CallPluginPrimitive(L"KvGetVersion", {new Integer(0)});
    return result ? Tavrin::Utf16ToUtf8(result->ToText()) : std::string();
}

// A writer's reason names the file it was given: the user knows it by its own name, not the temporary's.
std::string InUserNames(std::string error, const std::string& temporary, const std::string& name)
{
    for (size_t found = error.find(temporary); found != std::string::npos; found = error.find(temporary, found + name.size()))
        error.replace(found, temporary.size(), name);
    return error;
}

// Where an output named in the scene goes inside the output folder; a name that leaves it (an
// absolute path, "..") would let a scene replace any file the user may write.
std::string OutputPath(const std::string& base, const std::string& name, const std::string& at)
{
    const std::string path = OutputPathInside(base, name);
    if (path.empty())
        throw SceneError{at, "'" + name + "' is outside the output folder"};
    return path;
}

// The temporary a file is written to; one that cannot be made ends the run at the output's path.
std::string StageOutput(OutputFiles& files, const std::string& base, const std::string& name, const std::string& at)
{
    const std::string path = OutputPath(base, name, at);
    std::string error;
    const std::string temporary = files.Stage(path, error);
    if (temporary.empty())
        throw SceneError{at, "cannot write '" + name + "': " + InUserNames(error, path, name)};
    return temporary;
}

// One "strands" entry, checked before anything is evaluated.
struct StrandsEntry {
    std::string at;
    INode* node = nullptr;
    std::string kvh, abc;
    bool viewport = false;
};

std::vector<StrandsEntry> ReadStrands(const Json::Value& list)
{
    if (!list.isArray())
        throw SceneError{"outputs.strands", "expected a list of {\"node\", \"kvh\", \"abc\"}"};
    std::vector<StrandsEntry> entries;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        StrandsEntry e;
        e.at = "outputs.strands[" + std::to_string(i) + "]";
        const Json::Value& entry = list[i];
        e.node = entry.isObject() && entry["node"].isString() ? GetCOREInterface()->GetINodeByName(entry["node"].asCString()) : nullptr;
        if (!e.node)
            throw SceneError{e.at + ".node", "expected the name of a node"};
        CheckKeys(entry, kStrandsEntryKeys, e.at);
        for (const char* kind : {"kvh", "abc"}) {
            if (!entry.isMember(kind))
                continue;
            if (!entry[kind].isString())
                throw SceneError{e.at + "." + kind, "expected a file name"};
            (std::string(kind) == "kvh" ? e.kvh : e.abc) = entry[kind].asString();
        }
        if (entry.isMember("viewport")) {
            if (!entry["viewport"].isBool())
                throw SceneError{e.at + ".viewport", "expected true or false"};
            e.viewport = entry["viewport"].asBool();
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// The "strands" output: native hair files, one per time, and one Alembic archive with a sample per
// time; the whole groom as a render sees it, or the viewport's share with "viewport".
void WriteStrands(const std::vector<StrandsEntry>& entries, const std::vector<TimeValue>& times, OutputFiles& files,
                  const std::string& base, std::ostream& out)
{
    const std::string version = PluginVersion();
    for (const StrandsEntry& e : entries) {
        RenderSession render(*GetCOREInterface());
        if (!e.viewport)
            render.Begin(times.front());
        const auto fail = [](const std::string& at, const std::string& name, const std::string& temporary, const std::string& error) {
            throw SceneError{at, "cannot write '" + name + "': " + InUserNames(error, temporary, name)};
        };
        if (!e.kvh.empty())
            for (TimeValue t : times) {
                const std::string name = TimedName(e.kvh, t, times.size() > 1);
                const std::string temporary = StageOutput(files, base, name, e.at + ".kvh");
                std::string error;
                bool written = false;
                WithProgress(("writing " + name).c_str(), [&] { written = WriteNativeHairFile(e.node, t, temporary, !e.viewport, error); });
                if (!written)
                    fail(e.at + ".kvh", name, temporary, error);
                out << "kvmax: wrote " << name << "\n";
            }
        if (!e.abc.empty()) {
            const std::string temporary = StageOutput(files, base, e.abc, e.at + ".abc");
            std::string error;
            bool written = false;
            WithProgress(("writing " + e.abc).c_str(),
                         [&] { written = WriteAlembicCurves(e.node, times, temporary, version, !e.viewport, error); });
            if (!written)
                fail(e.at + ".abc", e.abc, temporary, error);
            out << "kvmax: wrote " << e.abc << "\n";
        }
    }
}

// One "mentalray" entry: the strands mental ray builds of a node's geometry shader, checked before
// anything is evaluated.
struct MentalRayEntry {
    std::string at;
    INode* node = nullptr;
    std::string kvh;
    INode* sameAs = nullptr;
};

std::vector<MentalRayEntry> ReadMentalRay(const Json::Value& list)
{
    if (!list.isArray())
        throw SceneError{"outputs.mentalray", "expected a list of {\"node\", \"kvh\", \"sameAs\"}"};
    std::vector<MentalRayEntry> entries;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        MentalRayEntry e;
        e.at = "outputs.mentalray[" + std::to_string(i) + "]";
        const Json::Value& entry = list[i];
        if (!entry.isObject())
            throw SceneError{e.at, "expected {\"node\", \"kvh\", \"sameAs\"}"};
        CheckKeys(entry, kMentalRayEntryKeys, e.at);
        e.node = entry["node"].isString() ? GetCOREInterface()->GetINodeByName(entry["node"].asCString()) : nullptr;
        if (!e.node)
            throw SceneError{e.at + ".node", "expected the name of a node"};
        if (!entry["kvh"].isString() || entry["kvh"].asString().empty())
            throw SceneError{e.at + ".kvh", "expected a file name"};
        e.kvh = entry["kvh"].asString();
        if (entry.isMember("sameAs")) {
            e.sameAs = entry["sameAs"].isString() ? GetCOREInterface()->GetINodeByName(entry["sameAs"].asCString()) : nullptr;
            if (!e.sameAs)
                throw SceneError{e.at + ".sameAs", "expected the name of a node"};
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// The "mentalray" output: one mental ray render of the scene per time and entry, the strands of the
// node's geometry shader written as a native hair file.
void WriteMentalRay(const std::vector<MentalRayEntry>& entries, const std::vector<TimeValue>& times, OutputFiles& files,
                    const std::string& base, std::ostream& out)
{
    for (const MentalRayEntry& e : entries)
        for (TimeValue t : times) {
            const std::string name = TimedName(e.kvh, t, times.size() > 1);
            const std::string temporary = StageOutput(files, base, name, e.at + ".kvh");
            std::string error;
            bool written = false;
            WithProgress(("writing " + name).c_str(), [&] { written = WriteMentalRayStrands(e.node, t, temporary, e.sameAs, error); });
            if (!written)
                throw SceneError{e.at, "cannot write '" + name + "': " + InUserNames(error, temporary, name)};
            if (e.sameAs)
                out << "kvmax: the strands mental ray builds of '" << e.node->GetName() << "' are those of '"
                    << e.sameAs->GetName() << "' in world space at " << t << "\n";
            out << "kvmax: wrote " << name << "\n";
        }
}

void BuildNode(const Json::Value& node, const std::string& path, const std::filesystem::path& folder)
{
    Interface* core = GetCOREInterface();
    if (!node.isObject())
        throw SceneError{path, "expected an object"};
    if (!node["name"].isString() || node["name"].asString().empty())
        throw SceneError{path + ".name", "every node needs a name"};
    CheckKeys(node, kNodeKeys, path);
    const std::string name = node["name"].asString();
    if (core->GetINodeByName(name.c_str()))
        throw SceneError{path + ".name", "a node named '" + name + "' is already in the scene"};
    INode* parent = nullptr;
    if (node.isMember("parent") && !node["parent"].isNull()) {
        if (!node["parent"].isString() || !(parent = core->GetINodeByName(node["parent"].asCString())))
            throw SceneError{path + ".parent", "no node of that name before this one"};
    }
    INode* made = core->CreateNode(name.c_str(), parent);
    RememberNodePath(name, path);
    if (node.isMember("wireColor")) {
        // [r, g, b] from 0 to 255: what the renderers colour the node with when it has no material.
        const Json::Value& c = node["wireColor"];
        const auto channel = [](const Json::Value& v) { return v.isIntegral() && v.asInt64() >= 0 && v.asInt64() <= 255; };
        if (!c.isArray() || c.size() != 3 || !channel(c[0]) || !channel(c[1]) || !channel(c[2]))
            throw SceneError{path + ".wireColor", "expected [red, green, blue], whole numbers from 0 to 255"};
        made->SetWireColor(static_cast<DWORD>(c[0].asInt() | (c[1].asInt() << 8) | (c[2].asInt() << 16)));
    }
    if (node.isMember("diffuseMap")) {
        // {"class", "parameters"}: a texture map the renderers colour the node with in place of its
        // wire colour. It goes in the node's material slot until the host has a Standard material.
        const Json::Value& map = node["diffuseMap"];
        const std::string at = path + ".diffuseMap";
        if (!map.isObject() || !map["class"].isString())
            throw SceneError{at + ".class", "expected a texture map's class name"};
        CheckKeys(map, kClassInstanceKeys, at);
        ClassDesc* desc = FindClassByName(TEXMAP_CLASS_ID, map["class"].asString(), at + ".class", false);
        auto* texmap = dynamic_cast<Texmap*>(CreateBuiltClass(desc, at + ".class"));
        if (!texmap)
            throw SceneError{at + ".class", "the class made no texture map"};
        made->SetMtl(texmap);
        SetParameters(texmap, map["parameters"], at + ".parameters", folder);
    }
    const Matrix3 scale = node.isMember("scale") ? ScaleMatrix(ReadPoint(node["scale"], path + ".scale")) : Matrix3();
    // Position and rotation each fixed or keyed: the node gets a key of the whole transform at every
    // key time of either, the other taken between its own keys (linearly, the rotation by slerp).
    const Keyed<Point3> position = ReadKeyed<Point3>(node["position"], path + ".position", "[x, y, z]",
                                                     [](const Json::Value& v, const std::string& at) { return ReadPoint(v, at); });
    const Keyed<Quat> rotation = ReadKeyed<Quat>(node["rotation"], path + ".rotation", "a quaternion [x, y, z, w]", ReadQuaternion);
    const auto frameAt = [&](TimeValue t) {
        Matrix3 turn;
        rotation.At(t).MakeMatrix(turn);
        return scale * turn * TransMatrix(position.At(t));
    };
    if (position.keys.empty() && rotation.keys.empty()) {
        made->SetNodeTM(0, frameAt(0));
    } else {
        std::set<TimeValue> times;
        for (const auto& key : position.keys)
            times.insert(key.first);
        for (const auto& key : rotation.keys)
            times.insert(key.first);
        AnimateOn();
        for (TimeValue t : times)
            made->SetNodeTM(t, frameAt(t));
        AnimateOff();
    }
    if (node.isMember("object"))
        MakeObject(made, node["object"], path + ".object", folder);
    if (node["object"].isMember("hairFile")) {
        const Json::Value& file = node["object"]["hairFile"];
        std::string error;
        if (!file.isString() || !LoadNativeHairFile(static_cast<Object*>(made->GetObjectRef()), (folder / file.asString()).string(), error))
            throw SceneError{path + ".object.hairFile", file.isString() ? error : "expected a native hair file name"};
    }
    if (node.isMember("material"))
        MakeMaterial(made, node["material"], path + ".material", folder);
    if (node.isMember("body"))
        MakeNodeBody(node["body"], made, path + ".body");
    const Json::Value& modifiers = node["modifiers"];
    if (modifiers.isNull()) {
        CollapseIfAsked(node, made, path);
        return;
    }
    if (!modifiers.isArray())
        throw SceneError{path + ".modifiers", "expected a list, bottom modifier first"};
    if (!modifiers.empty() && !made->GetObjectRef())
        throw SceneError{path + ".modifiers", "modifiers need an object below them"};
    for (Json::ArrayIndex i = 0; i < modifiers.size(); ++i) {
        const std::string at = path + ".modifiers[" + std::to_string(i) + "]";
        if (!modifiers[i].isObject() || !modifiers[i]["class"].isString())
            throw SceneError{at + ".class", "expected a class name"};
        CheckKeys(modifiers[i], kClassInstanceKeys, at);
        ClassDesc* desc = FindClassByName(OSM_CLASS_ID, modifiers[i]["class"].asString(), at + ".class", false);
        auto* mod = static_cast<Modifier*>(CreateBuiltClass(desc, at + ".class"));
        // On the stack first, so a failure below leaves it owned by the scene.
        GetOrCreateDerivedObject(made)->AddModifier(mod);
        SetParameters(mod, modifiers[i]["parameters"], at + ".parameters", folder);
    }
    CollapseIfAsked(node, made, path);
}

std::string TimedName(const std::string& name, TimeValue t, bool several)
{
    if (!several)
        return name;
    const std::filesystem::path path(name);
    return (path.parent_path() / (path.stem().string() + "_" + std::to_string(t) + path.extension().string())).string();
}

// Counts evaluated nodes for the host's progress bar.
struct EvaluationProgress {
    int done = 0;
    int total = 1;
    void Step()
    {
        ++done;
        GetCOREInterface()->ProgressUpdate(done * 100 / std::max(total, 1));
    }
};

// What one evaluation of every node at t gave: the strands of the nodes that hold them, taken
// there, not from an evaluation of t again, which a modifier that keeps state while time advances
// (Kv Resolve Collisions) takes for a time repeated and starts afresh on.
struct EvaluatedStrands {
    std::string summary;
    // Filled only when kept: at a million hairs the copy is large.
    bool keep = false;
    std::vector<NodeStrands> strands;
};

// The OBJ text of every node's evaluated mesh at t, in world space. hairOnly gets the first node
// holding hair when no node gave a mesh.
std::string EvaluateToObj(TimeValue t, std::ostream& out, std::ostream& err, EvaluationProgress* progress = nullptr,
                          std::string* hairOnly = nullptr, EvaluatedStrands* evaluated = nullptr)
{
    std::vector<std::pair<std::string, Mesh>> meshes;
    std::string firstHair;
    std::vector<INode*> pending;
    INode* root = GetCOREInterface()->GetRootNode();
    for (int i = root->NumberOfChildren() - 1; i >= 0; --i)
        pending.push_back(root->GetChildNode(i));
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        for (int i = node->NumberOfChildren() - 1; i >= 0; --i)
            pending.push_back(node->GetChildNode(i));
        out << "kvmax: evaluating '" << node->GetName() << "' at " << t << "\n";
        WatchListener();
        Mesh mesh;
        try {
            ObjectState os = node->EvalWorldState(t);
            if (progress)
                progress->Step();
            const bool hair = AskForStrands(os.obj);
            if (evaluated && hair)
                TakeEvaluatedStrands(node, os.obj, t, evaluated->summary, evaluated->keep ? &evaluated->strands : nullptr);
            if (!os.obj || !os.obj->CanConvertToType(triObjectClassID)) {
                CheckListener(node->GetName(), t, err);
                if (hair && firstHair.empty())
                    firstHair = node->GetName();
                continue;
            }
            auto* tri = static_cast<TriObject*>(os.obj->ConvertToType(t, triObjectClassID));
            mesh = tri->mesh;
            if (tri != os.obj)
                tri->DeleteThis();
        } catch (const std::bad_alloc&) {
            throw OutOfMemory(node->GetName(), t);
        } catch (const std::length_error&) {
            throw OutOfMemory(node->GetName(), t);
        }
        CheckListener(node->GetName(), t, err);
        const Matrix3 tm = node->GetObjectTM(t);
        for (Point3& p : mesh.verts)
            p = p * tm;
        meshes.emplace_back(node->GetName(), std::move(mesh));
    }
    if (hairOnly)
        *hairOnly = meshes.empty() ? firstHair : std::string();
    return WriteObjText(meshes);
}

// Calls one of the plug-in's script functions by name with values, not script text, so names
// and paths from the scene file stay data; true when it answers OK.
bool CallPluginFunction(const wchar_t* name, std::vector<Value*> arguments, const std::string& path)
{
    const Primitive* function = MaxScript::FindPrimitive(name);
    if (!function)
        throw SceneError{path, "the plug-in's groom functions are not loaded"};
    try {
        const Value* result = function->apply(arguments.data(), static_cast<int>(arguments.size()));
        return result && result->Kind() == ValueKind::Ok;
    } catch (const MAXScriptException& e) {
        throw SceneError{path, Tavrin::Utf16ToUtf8(e.Text())};
    }
}

INode* NamedNode(const Json::Value& name, const std::string& path)
{
    INode* node = name.isString() ? GetCOREInterface()->GetINodeByName(name.asCString()) : nullptr;
    if (!node)
        throw SceneError{path, "expected the name of a node of the scene"};
    return node;
}

// "outputs.groom": one {"node", "file"} or a list of them (a groom and its records files, say), each
// with where a scene error points.
std::vector<std::pair<const Json::Value*, std::string>> GroomOutputs(const Json::Value& groom)
{
    std::vector<std::pair<const Json::Value*, std::string>> entries;
    if (groom.isArray()) {
        for (Json::ArrayIndex i = 0; i < groom.size(); ++i)
            entries.emplace_back(&groom[i], "outputs.groom[" + std::to_string(i) + "]");
    } else {
        entries.emplace_back(&groom, "outputs.groom");
    }
    for (const auto& [entry, at] : entries) {
        if (!entry->isObject() || !(*entry)["node"].isString() || !(*entry)["file"].isString())
            throw SceneError{at, "expected an object with \"node\" and \"file\", or a list of them"};
        CheckKeys(*entry, kGroomOutputKeys, at);
        // "sub/" or "." would name a folder, and the writer's suffix make a hidden file of it.
        const std::filesystem::path file((*entry)["file"].asString());
        if (!file.has_filename() || file.filename() == "." || file.filename() == "..")
            throw SceneError{at + ".file", "expected a file name, not a folder"};
    }
    return entries;
}

// The name the groom writer gives a groom output: records files (".full.txt", ".full.bin") as they
// are named, a groom file with the groom library's suffix added where it is missing. What is set
// aside and reported is that file, not another of the name the scene gives.
std::string GroomFileName(const std::string& name)
{
    const auto endsWith = [&](const std::string& suffix, bool anyCase) {
        if (name.size() < suffix.size())
            return false;
        for (size_t i = 0; i < suffix.size(); ++i) {
            const char a = name[name.size() - suffix.size() + i], b = suffix[i];
            if (anyCase ? std::tolower(static_cast<unsigned char>(a)) != b : a != b)
                return false;
        }
        return true;
    };
    if (endsWith(".full.txt", true) || endsWith(".full.bin", true) || endsWith(".kvgroom", false))
        return name;
    return name + ".kvgroom";
}

// "grooms": each {"file", optional "target" node, "scale", "detail"} builds a node from a groom file.
void CreateGrooms(const Json::Value& grooms, const std::filesystem::path& folder, std::ostream& out)
{
    if (grooms.isNull())
        return;
    if (!grooms.isArray())
        throw SceneError{"grooms", "expected a list of grooms"};
    for (Json::ArrayIndex i = 0; i < grooms.size(); ++i) {
        const std::string at = "grooms[" + std::to_string(i) + "]";
        const Json::Value& groom = grooms[i];
        if (!groom.isObject() || !groom["file"].isString())
            throw SceneError{at, "expected an object with \"file\""};
        CheckKeys(groom, kGroomKeys, at);
        const std::string file = (folder / groom["file"].asString()).string();
        auto* nodes = new Array();
        if (groom.isMember("target"))
            nodes->append(new MAXNode(NamedNode(groom["target"], at + ".target")));
        for (const char* factor : {"scale", "detail"})
            if (groom.isMember(factor) && !Finite(groom[factor]))
                throw SceneError{at + "." + factor, "expected a number"};
        const float scale = groom.isMember("scale") ? groom["scale"].asFloat() : 1.0f;
        const float detail = groom.isMember("detail") ? groom["detail"].asFloat() : 1.0f;
        out << "kvmax: creating groom " << file << "\n";
        if (!CallPluginFunction(L"KvCreateGroom", {new String(file.c_str()), nodes, new Float(scale), new Float(detail)}, at))
            throw SceneError{at, "the groom could not be created from '" + file + "'"};
    }
}

// "script": MAXScript lines (a text or a list of lines), or the name of a ".ms" file beside the scene.
void RunScript(const Json::Value& script, const std::filesystem::path& folder, std::ostream& out)
{
    if (script.isNull())
        return;
    std::string text;
    if (script.isString() && script.asString().ends_with(".ms") && script.asString().find('\n') == std::string::npos) {
        const std::filesystem::path file = folder / script.asString();
        if (!ReadScriptFile(file.string(), text))
            throw SceneError{"script", "cannot read the script '" + file.string() + "'"};
    } else if (script.isString()) {
        text = script.asString();
    } else if (script.isArray()) {
        for (Json::ArrayIndex i = 0; i < script.size(); ++i) {
            if (!script[i].isString())
                throw SceneError{"script[" + std::to_string(i) + "]", "expected a line of MAXScript"};
            text += script[i].asString() + "\n";
        }
    } else {
        throw SceneError{"script", "expected MAXScript lines or the name of a .ms file"};
    }
    std::string error;
    if (!RunSceneScript(text, out, error))
        throw SceneError{"script", error};
}

// Every node of the scene with the number of modifiers on its stack.
std::map<INode*, int> StackSizes(INode* root)
{
    std::map<INode*, int> sizes;
    std::vector<INode*> open{root};
    while (!open.empty()) {
        INode* node = open.back();
        open.pop_back();
        for (int i = 0; i < node->NumberOfChildren(); ++i) {
            INode* child = node->GetChildNode(i);
            auto* stack = dynamic_cast<IDerivedObject*>(child->GetObjectRef());
            sizes[child] = stack ? stack->NumModifiers() : 0;
            open.push_back(child);
        }
    }
    return sizes;
}

// What a tool left in the scene since before: the nodes it made and the modifiers it put on the
// top of stacks, as "node 'N'" and "'Class' on 'N'"; empty when it made nothing.
std::vector<std::string> MadeSince(const std::map<INode*, int>& before, INode* root)
{
    std::vector<std::string> made;
    for (const auto& [node, size] : StackSizes(root)) {
        const auto was = before.find(node);
        if (was == before.end()) {
            made.push_back("node '" + std::string(node->GetName()) + "'");
            continue;
        }
        auto* stack = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
        for (int k = 0; stack && k < size - was->second; ++k) {
            MSTR name;
            stack->GetModifier(k)->GetClassName(name);
            made.push_back("'" + std::string(name.data()) + "' on '" + node->GetName() + "'");
        }
    }
    return made;
}

// "create": creation-panel tools used with one click each: {"class": name, "pick": node} makes the
// class's object, drives its creation callback with a click on the named node's centre in a front
// view framing the node, and, as the create panel does, deletes the object when the creation is
// aborted (a tool that acts on the pick: it reports what the tool made, and fails when the click
// made nothing) or puts it on a new node when it completes.
void RunCreate(const Json::Value& steps, std::ostream& out)
{
    if (steps.isNull())
        return;
    if (!steps.isArray())
        throw SceneError{"create", "expected a list of {\"class\", \"pick\"}"};
    Interface* core = GetCOREInterface();
    for (Json::ArrayIndex i = 0; i < steps.size(); ++i) {
        const std::string at = "create[" + std::to_string(i) + "]";
        const Json::Value& step = steps[i];
        if (!step.isObject())
            throw SceneError{at, "expected {\"class\", \"pick\"}"};
        CheckKeys(step, kCreateKeys, at);
        if (!step["class"].isString())
            throw SceneError{at + ".class", "expected a class name"};
        INode* picked = step["pick"].isString() ? core->GetINodeByName(step["pick"].asCString()) : nullptr;
        if (!picked)
            throw SceneError{at + ".pick", "expected the name of a node"};
        ClassDesc* desc = FindClassByName(GEOMOBJECT_CLASS_ID, step["class"].asString(), at + ".class", true);
        auto* object = dynamic_cast<Object*>(CreateBuiltClass(desc, at + ".class"));
        CreateMouseCallBack* callback = object ? object->GetCreateMouseCallBack() : nullptr;
        if (!callback) {
            if (object)
                object->DeleteThis();
            throw SceneError{at + ".class", "the class is not created with the mouse"};
        }
        // A front view looking down -z at the node's centre, twice its size across.
        Box3 box;
        box.Init();
        if (Object* shown = picked->EvalWorldState(0).obj)
            shown->GetWorldBoundBox(0, picked, nullptr, box);
        const Point3 centre = box.IsEmpty() ? picked->GetNodeTM(0).GetTrans() : box.Center();
        const float size = box.IsEmpty() ? 10.0f : std::max(Length(box.Width()), 1e-3f);
        ViewExp view;
        view.SetSize(400, 300);
        ViewCamera camera;
        camera.perspective = false;
        camera.orthoWidth = 2.0f * size;
        camera.viewTM = TransMatrix(-centre) * TransMatrix(Point3(0.0f, 0.0f, -(size + 100.0f)));
        view.SetCamera(camera);
        const std::map<INode*, int> before = StackSizes(core->GetRootNode());
        CreationDriver driver(view, *callback);
        const IPoint2 middle(200, 150);
        driver.Move(middle);
        int result = driver.Click(middle);
        if (result == CREATE_CONTINUE)
            result = driver.RightClick(middle);
        if (result == CREATE_STOP) {
            MSTR name;
            object->InitNodeName(name);
            INode* made = core->CreateObjectNode(object, name.data());
            made->SetNodeTM(0, driver.mat);
            out << "kvmax: created '" << made->GetName() << "' with " << step["class"].asString() << "\n";
        } else {
            object->DeleteThis();
            // A tool that acts on the pick says what it made; a click that made nothing fails.
            const std::vector<std::string> made = MadeSince(before, core->GetRootNode());
            if (made.empty())
                throw SceneError{at, step["class"].asString() + " made nothing on '" + picked->GetName() + "'"};
            out << "kvmax: " << step["class"].asString() << " on '" << picked->GetName() << "' made";
            for (size_t k = 0; k < made.size(); ++k)
                out << (k == 0 ? " " : ", ") << made[k];
            out << "\n";
        }
    }
}

// A user's file that an ended run set aside and never put back is theirs to take back: said
// before this run writes there.
void TellSetAside(const std::string& path, std::ostream& out)
{
    for (const std::string& kept : SetAsideByEndedRuns(path))
        out << "kvmax: '" << kept << "' holds what '" << path
            << "' held before a run that ended without putting it back; rename it to keep it\n";
}

// "exchange": File menu exports and imports in order, prompts off, files in the output folder.
// {"export": file, "nodes": [names]} writes the nodes through the exporter that takes the file's
// extension ("renderVersion" answers an Alembic export's options with the render version);
// {"import": file, "name": name} reads it through the importer, names the node it makes, sets
// "parameters" on its object and, with "sameAs", fails unless its strands at time 0, as a render
// sees them, equal that node's in world space. A failure says why.
void RunExchange(const Json::Value& steps, const std::string& base, const std::filesystem::path& folder, PlacedFiles& placed,
                 std::ostream& out)
{
    if (steps.isNull())
        return;
    if (!steps.isArray())
        throw SceneError{"exchange", "expected a list of {\"export\", \"nodes\"} and {\"import\", \"name\"}"};
    Interface* core = GetCOREInterface();
    for (Json::ArrayIndex i = 0; i < steps.size(); ++i) {
        const std::string at = "exchange[" + std::to_string(i) + "]";
        const Json::Value& step = steps[i];
        if (step.isObject() && step["export"].isString()) {
            CheckKeys(step, kExportKeys, at);
            const std::string name = step["export"].asString();
            const std::string path = OutputPath(base, name, at + ".export");
            const Json::Value& nodes = step["nodes"];
            if (!nodes.isArray() || nodes.empty())
                throw SceneError{at + ".nodes", "expected the names of the nodes to export"};
            core->ClearNodeSelection(FALSE);
            for (Json::ArrayIndex n = 0; n < nodes.size(); ++n)
                core->SelectNode(NamedNode(nodes[n], at + ".nodes[" + std::to_string(n) + "]"), 0);
            bool renderVersion = false;
            if (step.isMember("renderVersion")) {
                if (!step["renderVersion"].isBool())
                    throw SceneError{at + ".renderVersion", "expected true or false"};
                renderVersion = step["renderVersion"].asBool();
                if (renderVersion && !ExportHasRenderVersion(name))
                    throw SceneError{at + ".renderVersion", "only the Alembic (.abc) exporter offers the render version"};
            }
            // Written in place, as the imports and the saved scene name it there; a failed run takes it back.
            TellSetAside(path, out);
            std::string error;
            if (!CheckOutputFolder(path, error) || !placed.Prepare(path, error))
                throw SceneError{at + ".export", "cannot write '" + name + "': " + InUserNames(error, path, name)};
            bool exported = false;
            WithProgress(("exporting " + name).c_str(), [&] { exported = ExportThroughFileMenu(path, renderVersion, error); });
            core->ClearNodeSelection(FALSE);
            if (!exported)
                throw SceneError{at + ".export", "the export to '" + name + "' failed: " + InUserNames(error, path, name)};
            out << "kvmax: exported " << name << "\n";
        } else if (step.isObject() && step["import"].isString()) {
            CheckKeys(step, kImportKeys, at);
            const std::string name = step["import"].asString();
            if (!step["name"].isString() || step["name"].asString().empty())
                throw SceneError{at + ".name", "the imported node needs a name"};
            const std::string nodeName = step["name"].asString();
            if (core->GetINodeByName(nodeName.c_str()))
                throw SceneError{at + ".name", "a node named '" + nodeName + "' is already in the scene"};
            // A file this scene exported lies in the output folder; others beside the scene.
            std::string path = OutputPath(base, name, at + ".import");
            if (!std::filesystem::exists(path))
                path = (folder / name).string();
            INode* made = nullptr;
            std::string error;
            if (!ImportThroughFileMenu(path, made, error))
                throw SceneError{at + ".import", "the import of '" + name + "' failed: " + InUserNames(error, path, name)};
            made->SetName(nodeName.c_str());
            if (step.isMember("parameters"))
                SetParameters(made->GetObjectRef(), step["parameters"], at + ".parameters", folder);
            if (step.isMember("sameAs")) {
                INode* other = NamedNode(step["sameAs"], at + ".sameAs");
                const std::string difference = RenderedStrandsDifference(made, other, 0);
                if (!difference.empty())
                    throw SceneError{at + ".sameAs", "the strands read from '" + name + "' are not those of '" +
                                                         step["sameAs"].asString() + "': " + difference};
                out << "kvmax: imported " << name << ": the same strands as '" << step["sameAs"].asString() << "'\n";
            } else {
                out << "kvmax: imported " << name << "\n";
            }
        } else {
            throw SceneError{at, "expected {\"export\": file, \"nodes\": [...]} or {\"import\": file, \"name\": name}"};
        }
    }
}

// "edit": {"node", "modifier"} opens the modifier in the modify panel; "level" then sets its
// sub-object level and "script" runs MAXScript with the modifier open there. The read-back of a
// saved scene opens the panel the same way but does not run the script again: its edits are in
// the file already, and a script that plants a root would plant a second one.
void OpenEdit(const Json::Value& edit, ModifyPanel& panel, const std::filesystem::path& folder, std::ostream& out,
              std::ostream& err, bool runScript = true)
{
    if (edit.isNull())
        return;
    if (!edit.isObject() || !edit["node"].isString() || !edit["modifier"].isString())
        throw SceneError{"edit", "expected an object with \"node\" and \"modifier\""};
    CheckKeys(edit, kEditKeys, "edit");
    // Opening evaluates the stack and the script may stroke brushes: long work on a dense groom.
    if (runScript)
        out << "kvmax: editing '" << edit["node"].asString() << "' in " << edit["modifier"].asString() << "\n";
    std::string where, error;
    if (!panel.Open(edit["node"].asString(), edit["modifier"].asString(), where, error))
        throw SceneError{"edit." + where, error};
    CheckStepListener("edit", err);
    if (edit.isMember("level")) {
        if (!edit["level"].isIntegral() || edit["level"].asInt64() < 0 || edit["level"].asInt64() > 255)
            throw SceneError{"edit.level", "expected a sub-object level (a whole number from 0)"};
        GetCOREInterface()->SetSubObjectLevel(edit["level"].asInt());
    }
    if (runScript)
        RunScript(edit["script"], folder, out);
}

// Where the first comment outside a string starts ("* Line 2, Column 7 ..."), as the JSON reader
// words its own errors; empty when there is none.
std::string FindComment(const std::string& text)
{
    bool inString = false, escaped = false;
    int line = 1, column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
            return "* Line " + std::to_string(line) + ", Column " + std::to_string(column) + " a comment (JSON has none)";
        }
    }
    return {};
}

// The parser's whole reason, its lines joined: "* Line 1, Column 476 Syntax error: ...".
std::string OneLine(const std::string& text)
{
    std::string line;
    bool space = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            space = !line.empty();
            continue;
        }
        if (space)
            line += ' ';
        space = false;
        line += c;
    }
    return line;
}


}  // namespace

int RunSceneFile(const std::string& path, std::ostream& out, std::ostream& err, const std::string& outputFolder)
{
    Json::Value scene;
    {
        std::string bytes, why;
        if (!ReadRegularFile(path, bytes, why)) {
            err << "kvmax: cannot read the scene file '" << path << "'" << (why.empty() ? "" : ": " + why) << "\n";
            return 2;
        }
        std::istringstream file(std::move(bytes));
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        // Strict JSON: another reader refuses a trailing comma, so a scene that has one is refused here too.
        builder["allowTrailingCommas"] = false;
        // Nor comments, a key given twice (the last would silently win) or text after the scene.
        builder["allowComments"] = false;
        builder["rejectDupKeys"] = true;
        builder["failIfExtra"] = true;
        std::string errors;
        bool parsed = false;
        try {
            // The reader skips comments whatever it is told.
            errors = FindComment(file.str());
            parsed = errors.empty() && Json::parseFromStream(builder, file, &scene, &errors);
        } catch (const Json::Exception& e) {
            // The reader throws past its nesting limit instead of answering false.
            errors = e.what();
        }
        if (!parsed) {
            // The first reason: what follows it comes of the reader going on past it.
            std::string reason = OneLine(errors);
            if (const size_t next = reason.find(" * Line ", 1); next != std::string::npos)
                reason.erase(next);
            err << "kvmax: " << path << ": not JSON: " << reason << "\n";
            return 1;
        }
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const std::string base = outputFolder.empty() ? folder.string() : outputFolder;
    if (std::string why; !outputFolder.empty() && !MakeOutputFolder(outputFolder, why)) {
        err << "kvmax: " << why << "\n";
        return 2;
    }
    Interface* core = GetCOREInterface();
    core->ResetScene();
    ForgetNodePaths();
    ModifyPanel panel;
    // A scene's unit lasts as long as the scene: the next one starts from the host's.
    const double hostUnit = core->GetMasterScale(UNITS_CENTIMETERS);
    // What scripts and the panel hold goes before the scene does (the scene's reset takes its
    // render effects and atmospherics).
    pendingShadowTypes.clear();
    auto resetScene = [&] {
        panel.Close();
        pendingShadowTypes.clear();
        ForgetScriptValues();
        core->ResetScene();
        core->SetMasterScaleCentimeters(hostUnit);
    };
    try {
        if (!scene.isObject())
            throw SceneError{"$", "expected an object with \"nodes\", \"times\" and \"outputs\""};
        CheckKeys(scene, kSceneKeys, "");
        if (scene.isMember("playback") && !scene["playback"].isBool())
            throw SceneError{"playback", "expected true or false"};
        // The times are played as the animation plays, not scrubbed to.
        const bool playback = scene.get("playback", false).asBool();
        if (scene.isMember("masterScale")) {
            // Centimetres per system unit, before anything is built in that unit.
            const Json::Value& unit = scene["masterScale"];
            if (!Finite(unit) || unit.asDouble() <= 0.0 || unit.asDouble() > 1.0e7)
                throw SceneError{"masterScale", "expected the centimetres of one system unit (a number above 0)"};
            core->SetMasterScaleCentimeters(unit.asDouble());
        }
        const Json::Value& nodes = scene["nodes"];
        if (!nodes.isArray() || nodes.empty())
            throw SceneError{"nodes", "expected a list of nodes"};
        for (Json::ArrayIndex i = 0; i < nodes.size(); ++i) {
            out << "kvmax: building node " << (i + 1) << " of " << nodes.size() << "\n";
            BuildNode(nodes[i], "nodes[" + std::to_string(i) + "]", folder);
        }
        SetShadowTypeParameters(folder);
        std::vector<TimeValue> times;
        const Json::Value& timeList = scene["times"];
        if (timeList.isNull())
            times.push_back(0);
        else if (!timeList.isArray() || timeList.empty())
            throw SceneError{"times", "expected a list of times in ticks"};
        for (Json::ArrayIndex i = 0; i < timeList.size(); ++i) {
            const TimeValue t = ReadWholeNumber(timeList[i], "times[" + std::to_string(i) + "]", "whole number of ticks");
            // Outputs are named by time: a second visit would overwrite the first's files.
            if (std::find(times.begin(), times.end(), t) != times.end())
                throw SceneError{"times[" + std::to_string(i) + "]", std::to_string(t) + " is listed twice: its outputs would overwrite each other"};
            times.push_back(t);
        }
        const Json::Value& outputs = scene["outputs"];
        if (!outputs.isObject())
            throw SceneError{"outputs", "expected an object with \"scene\", \"obj\" or \"png\""};
        PictureRequest picture;
        RenderRequest render;
        CheckKeys(outputs, kOutputKeys, "outputs");
        for (const std::string& key : outputs.getMemberNames()) {
            if (key == "render") {
                render = ReadRenderRequest(outputs[key]);
                continue;
            }
            if (key == "png") {
                picture = ReadPictureRequest(outputs[key]);
                continue;
            }
            if (key == "groom") {
                (void)GroomOutputs(outputs[key]);
                continue;
            }
            if ((key == "scene" || key == "obj") && !outputs[key].isString())
                throw SceneError{"outputs." + key, "expected a file name"};
        }
        CreateGrooms(scene["grooms"], folder, out);
        RunCreate(scene["create"], out);
        RunPresets(scene["presets"], out);
        RunScript(scene["script"], folder, out);
        PlacedFiles exchanged;
        RunExchange(scene["exchange"], base, folder, exchanged, out);
        // Their node lists may name nodes the steps above made (an imported groom).
        MakeEffects(scene["effects"], GetSceneRenderEffects(), folder);
        MakeAtmospherics(scene["atmospherics"], GetSceneAtmospherics(), folder);
        OpenEdit(scene["edit"], panel, folder, out, err);
        RolloutPicture rolloutPicture;
        RunMaterialEditor(scene["materialEditor"], folder, out, rolloutPicture);

        // Every output's folder is checked before the evaluation, which may be long.
        const std::vector<StrandsEntry> strandEntries =
            outputs.isMember("strands") ? ReadStrands(outputs["strands"]) : std::vector<StrandsEntry>();
        // Two outputs of one name would both report success with only the last one's file there.
        std::map<std::string, std::string> claimed;
        std::error_code ignored;
        const std::filesystem::path absoluteScene = std::filesystem::absolute(path);
        const std::string sceneFile =
            (std::filesystem::weakly_canonical(absoluteScene.parent_path(), ignored) / absoluteScene.filename()).string();
        const auto check = [&](const std::string& name, const std::string& at) {
            // Cut at a C-string boundary, such a name would write another file and report success.
            if (name.find('\0') != std::string::npos)
                throw SceneError{at, "a file name holding a NUL character"};
            const std::string inside = OutputPath(base, name, at);
            // The folder resolved, the file not: a link in an output's place is replaced, not followed.
            std::error_code failure;
            const std::filesystem::path absolute = std::filesystem::absolute(inside);
            const std::string where =
                (std::filesystem::weakly_canonical(absolute.parent_path(), failure) / absolute.filename()).string();
            if (!failure) {
                if (where == sceneFile)
                    throw SceneError{at, "'" + name + "' is the scene file itself"};
                if (const auto [first, fresh] = claimed.emplace(where, at); !fresh)
                    throw SceneError{at, "'" + name + "' is also written by " + first->second};
            }
            TellSetAside(inside, out);
            std::string error;
            if (!CheckOutputFolder(inside, error))
                throw SceneError{at, "cannot write '" + name + "': " + InUserNames(error, inside, name)};
        };
        const std::vector<MentalRayEntry> mentalRayEntries =
            outputs.isMember("mentalray") ? ReadMentalRay(outputs["mentalray"]) : std::vector<MentalRayEntry>();
        for (const MentalRayEntry& e : mentalRayEntries)
            for (TimeValue t : times)
                check(TimedName(e.kvh, t, times.size() > 1), e.at + ".kvh");
        for (const StrandsEntry& e : strandEntries) {
            for (TimeValue t : times)
                if (!e.kvh.empty())
                    check(TimedName(e.kvh, t, times.size() > 1), e.at + ".kvh");
            if (!e.abc.empty())
                check(e.abc, e.at + ".abc");
        }
        if (outputs.isMember("scene"))
            check(outputs["scene"].asString(), "outputs.scene");
        if (outputs.isMember("obj"))
            for (TimeValue t : times)
                check(TimedName(outputs["obj"].asString(), t, times.size() > 1), "outputs.obj");
        if (outputs.isMember("png"))
            for (TimeValue t : times)
                check(TimedName(picture.file, t, times.size() > 1), "outputs.png");
        if (outputs.isMember("groom"))
            for (const auto& [groom, at] : GroomOutputs(outputs["groom"]))
                check(GroomFileName((*groom)["file"].asString()), at);
        if (outputs.isMember("render"))
            for (TimeValue t : times)
                check(TimedName(render.file, t, times.size() > 1), "outputs.render");
        if (!rolloutPicture.file.empty())
            check(rolloutPicture.file, "materialEditor.picture");

        std::vector<std::string> objs;
        std::vector<std::vector<NodeStrands>> strands;
        // Every pass over the times below (evaluation, outputs, the saved scene's) plays alike: a
        // simulation's outputs are what its evaluation showed.
        const PlaybackScope playing(playback);
        WithProgress("evaluating the scene", [&] {
            EvaluationProgress progress{0, CountSceneNodes() * static_cast<int>(times.size())};
            for (TimeValue t : times) {
                core->SetTime(t, FALSE);
                std::string hairOnly;
                // Only the scene read back is held against the strands.
                EvaluatedStrands evaluated;
                evaluated.keep = outputs.isMember("scene");
                objs.push_back(EvaluateToObj(t, out, err, &progress, &hairOnly, &evaluated));
                // Hair alone would be written as an empty file that reads as success.
                if (outputs.isMember("obj") && !hairOnly.empty())
                    throw SceneError{"outputs.obj", "'" + hairOnly + "' holds hair, not a mesh: add Kv Mesh From Strands to its modifiers"};
                strands.push_back(std::move(evaluated.strands));
                out << evaluated.summary;
            }
        });
        // Written to temporaries, moved into place together once every output is made.
        OutputFiles files;
        SceneCompanions companions;
        std::ostringstream written;
        // Drawn first, while the stack still holds the evaluation of the last time: the strands
        // outputs evaluate the groom as a render sees it, and drawn after them the picture would
        // evaluate the whole stack once more. Reported where the other outputs are.
        std::ostringstream drawnPictures;
        if (outputs.isMember("png")) {
            std::vector<std::string> names, staged;
            for (TimeValue t : times) {
                names.push_back(TimedName(picture.file, t, times.size() > 1));
                staged.push_back(StageOutput(files, base, names.back(), "outputs.png"));
            }
            std::string error;
            bool drawn = false;
            // The evaluations' freed tables are still resident where the heap has holes; the picture's
            // buffers would come on top of them.
            Tavrin::ReleaseFreeMemory();
            WithProgress("drawing the viewport picture", [&] { drawn = WriteViewportPictures(picture, times, staged, error); });
            if (!drawn) {
                for (size_t i = 0; i < names.size(); ++i)
                    error = InUserNames(error, staged[i], names[i]);
                throw SceneError{"outputs.png", error};
            }
            for (const std::string& name : names)
                drawnPictures << "kvmax: wrote " << name << "\n";
        }
        WriteStrands(strandEntries, times, files, base, written);
        // Rendered before the scene is saved, so the saved scene's pictures can be held against them.
        std::vector<std::string> renderNames, renderStaged;
        if (outputs.isMember("render")) {
            std::vector<std::string>& names = renderNames;
            std::vector<std::string>& staged = renderStaged;
            for (TimeValue t : times) {
                names.push_back(TimedName(render.file, t, times.size() > 1));
                staged.push_back(StageOutput(files, base, names.back(), "outputs.render"));
            }
            std::string error;
            WatchListener();
            std::vector<std::string> titles;
            for (const std::string& name : names)
                titles.push_back("rendering " + name);
            const bool rendered = WriteRenders(render, GetSceneRenderEffects(), GetSceneAtmospherics(), times, staged, titles, error);
            // What the plug-in said while it rendered reaches the user, not only its log.
            CheckListener("render", times.front(), err);
            if (!rendered) {
                for (size_t i = 0; i < names.size(); ++i)
                    error = InUserNames(error, staged[i], names[i]);
                throw SceneError{"outputs.render", error};
            }
            for (const std::string& name : names)
                written << "kvmax: wrote " << name << "\n";
        }
        WriteMentalRay(mentalRayEntries, times, files, base, written);
        if (outputs.isMember("scene")) {
            const std::string scenePath = outputs["scene"].asString();
            out << "kvmax: saving " << scenePath << "\n";
            const std::string staged = StageOutput(files, base, scenePath, "outputs.scene");
            const std::string target = OutputPath(base, scenePath, "outputs.scene");
            // What the scene records of the files it writes beside itself names them where they
            // follow it, not beside the temporary.
            SceneFileOptions options;
            options.placedAs = std::filesystem::absolute(target).string();
            if (SaveScene(*core, staged, options) != IO_OK)
                throw SceneError{"outputs.scene", "the scene file could not be written"};
            companions.Track(staged, target);
            // What the file holds must evaluate as the scene did.
            std::string error;
            panel.Close();
            ForgetScriptValues();
            if (LoadScene(*core, staged, error) != IO_OK)
                throw SceneError{"outputs.scene", "the saved scene file does not load: " + error};
            OpenEdit(scene["edit"], panel, folder, out, err, false);
            // The times once each, in the run's order: what a time gives may depend on those before it.
            for (size_t i = 0; i < times.size(); ++i) {
                core->SetTime(times[i], FALSE);
                EvaluatedStrands again;
                again.keep = true;
                if (EvaluateToObj(times[i], out, err, nullptr, nullptr, &again) != objs[i])
                    throw SceneError{"outputs.scene", "the scene read back evaluates differently at " + std::to_string(times[i])};
                const std::string difference = StrandsFingerprintDifference(strands[i], again.strands);
                if (!difference.empty())
                    throw SceneError{"outputs.scene",
                                     "the scene read back has other strands at " + std::to_string(times[i]) + ": " + difference};
            }
            if (!renderStaged.empty()) {
                // The render effects and atmospherics came back with the scene: the same pictures.
                std::vector<std::string> again;
                for (const std::string& picture : renderStaged)
                    again.push_back(picture + ".reloaded");
                std::string why;
                std::vector<std::string> titles;
                for (const std::string& name : renderNames)
                    titles.push_back("rendering " + name + " from the scene read back");
                const bool rendered = WriteRenders(render, GetSceneRenderEffects(), GetSceneAtmospherics(), times, again, titles, why);
                for (size_t i = 0; i < again.size(); ++i) {
                    const std::string difference = rendered ? PictureDifference(renderStaged[i], again[i]) : why;
                    std::error_code ignored;
                    std::filesystem::remove(again[i], ignored);
                    if (!difference.empty())
                        throw SceneError{"outputs.scene", "the scene read back renders another picture at " + std::to_string(times[i]) +
                                                              ": " + difference};
                }
            }
            out << "kvmax: read back " << scenePath << ": the same meshes and strands" << (renderStaged.empty() ? "" : " and pictures") << "\n";
        }
        if (outputs.isMember("obj"))
            for (size_t i = 0; i < times.size(); ++i) {
                const std::string name = TimedName(outputs["obj"].asString(), times[i], times.size() > 1);
                const std::string target = OutputPath(base, name, "outputs.obj");
                std::string error;
                if (!files.StageBytes(target, objs[i], error))
                    throw SceneError{"outputs.obj", "cannot write '" + name + "': " + InUserNames(error, target, name)};
                written << "kvmax: wrote " << name << "\n";
            }
        written << drawnPictures.str();
        if (!rolloutPicture.file.empty()) {
            if (!Win32::WritePng(rolloutPicture.image, StageOutput(files, base, rolloutPicture.file, "materialEditor.picture")))
                throw SceneError{"materialEditor.picture", "cannot write '" + rolloutPicture.file + "'"};
            written << "kvmax: wrote " << rolloutPicture.file << "\n";
        }
        // The groom's writer names its own files, so it goes last, once everything else is made.
        if (outputs.isMember("groom")) {
            for (const auto& [entry, at] : GroomOutputs(outputs["groom"])) {
                const Json::Value& groom = *entry;
                INode* node = NamedNode(groom["node"], at + ".node");
                // Absolute: the groom writer puts a bare name into the grooms folder, not beside the scene.
                const std::string name = GroomFileName(groom["file"].asString());
                const std::string file = std::filesystem::absolute(OutputPath(base, name, at)).string();
                // Written in place: what stands at the name (a link among them) is set aside first,
                // so the writer makes a new file there, and a failed run puts it back.
                std::string error;
                if (!exchanged.Prepare(file, error))
                    throw SceneError{at, "cannot write '" + name + "': " + InUserNames(error, file, name)};
                bool generated = false;
                WithProgress(("writing " + name).c_str(), [&] {
                    generated = CallPluginFunction(L"KvGenerateGroom", {new MAXNode(node), new String(file.c_str())}, at);
                });
                if (!generated)
                    throw SceneError{at, "cannot write the groom of '" + groom["node"].asString() + "' to '" + file + "'"};
                written << "kvmax: wrote " << file << "\n";
            }
        }
        std::string error;
        if (!files.CommitAll(error) || !companions.MoveIntoPlace(error))
            throw SceneError{"outputs", error};
        exchanged.Keep();
        out << written.str();
    } catch (const SceneError& e) {
        err << "kvmax: " << path << ": " << e.path << ": " << e.what << "\n";
        resetScene();
        return e.status;
    } catch (const std::bad_alloc&) {
        err << "kvmax: " << path << ": not enough memory\n";
        resetScene();
        return 1;
    }
    resetScene();
    return 0;
}

}  // namespace kvmax

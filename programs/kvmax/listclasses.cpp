#include "programs/kvmax/listclasses.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <ostream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "nativetools/stringtools.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/classes/impexp.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/fp/interface.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/baseobject.h"
#include "platform/max/refs/reference.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"

namespace kvmax {

namespace {

const char* Text(const MCHAR* text) { return text ? text : ""; }

// Whether the class makes instances in this build (table rows of classes not built yet make none).
// Making one also builds parameter block descriptors that some classes make on first use.
bool IsBuilt(ClassDesc* desc)
{
    void* made = desc->Create(FALSE);
    if (!made)
        return false;
    // Importers and exporters are plain objects the host deletes; every other class is a reference target.
    if (desc->SuperClassID() == SCENE_IMPORT_CLASS_ID)
        delete static_cast<SceneImport*>(made);
    else if (desc->SuperClassID() == SCENE_EXPORT_CLASS_ID)
        delete static_cast<SceneExport*>(made);
    else
        static_cast<ReferenceTarget*>(made)->DeleteThis();
    return true;
}

}  // namespace

std::string ParameterTypeName(int type)
{
    static const char* const names[] = {
        "float",       "int",         "rgba",          "point3",        "bool",        "angle",     "percent",
        "world",       "string",      "filename",      "hsv",           "color channel", "time",    "radio index",
        "material",    "texture map", "bitmap",        "node",          "reference target", "index", "matrix3",
        "parameter block", "point4",  "frgba",         "enum",          "void",        "interval",  "angle axis",
        "quat",        "ray",         "point2",        "bit array",     "class",       "mesh",      "object",
        "control",     "point",       "string",        "interface object", "interface", "window",   "name",
        "color",       "value",       "value",         "dword",         "bool"};
    const ParamType2 base = BaseType(type);
    const bool known = base >= 0 && base < static_cast<ParamType2>(std::size(names));
    const std::string name = known ? names[base] : fmt::format("type {}", base);
    return IsTabType(type) ? name + " list" : name;
}

namespace {

std::string TypeName(ParamType2 type) { return ParameterTypeName(type); }

// The unit a value is stored and given in, where the type says one.
const char* UnitName(ParamType2 type)
{
    switch (BaseType(type)) {
    case TYPE_WORLD:
        return "world units";
    case TYPE_ANGLE:
        return "radians (shown in degrees)";
    case TYPE_PCNT_FRAC:
        return "fraction (shown in percent, 1 is 100 %)";
    case TYPE_TIMEVALUE:
        return "ticks";
    default:
        return "-";
    }
}

std::string Utf8(const wchar_t* text) { return text ? Tavrin::Utf16ToUtf8(text) : std::string(); }

// The string table's text for an id, or "-" when the class has none there.
std::string Label(ClassDesc* desc, int id)
{
    const MCHAR* text = id > 0 ? desc->GetRsrcString(id) : nullptr;
    return text && *text ? text : "-";
}

using ChoiceList = std::vector<std::pair<int, std::string>>;

// The values a list parameter takes with their labels: a combo box's entries as its block lists
// them, or the radio buttons' texts in the rollout's dialog.
ChoiceList Choices(ClassDesc* desc, const ParamBlockDesc2& block, const ParamDef& def)
{
    ChoiceList choices;
    if (def.ctrl_type == TYPE_COMBOBOX && def.ctrl_ids.size() >= 2) {
        const int count = def.ctrl_ids[1];
        for (int i = 0; i < count && 2 + static_cast<size_t>(i) < def.ctrl_ids.size(); ++i)
            choices.emplace_back(i, Label(desc, def.ctrl_ids[2 + static_cast<size_t>(i)]));
    } else if (def.ctrl_type == TYPE_RADIO) {
        const ParamMapSpec* map = block.GetMap(def.map_id);
        const Win32::DialogTemplate* dialog = map ? Win32::FindDialogTemplate(desc->HInstance(), map->dialogId) : nullptr;
        for (size_t i = 0; i < def.ctrl_ids.size(); ++i) {
            std::string text = "-";
            for (int c = 0; dialog && c < dialog->controlCount; ++c)
                if (dialog->controls[c].id == def.ctrl_ids[i] && dialog->controls[c].text && *dialog->controls[c].text)
                    text = Utf8(dialog->controls[c].text);
            choices.emplace_back(static_cast<int>(i), text);
        }
    }
    return choices;
}

// A button of a toolbar in one of the class's rollouts, found again by its ids when the rollout
// is opened anew.
struct ToolbarButton {
    BlockID block;
    MapID map;
    int toolbar;
    int id;
    std::string tooltip;
};

HWND RolloutOf(ReferenceTarget& object, BlockID block, MapID map)
{
    IParamBlock2* pblock = object.GetParamBlockByID(block);
    IParamMap2* open = pblock ? pblock->GetMap(map) : nullptr;
    return open ? open->GetHWnd() : nullptr;
}

// What the rollout shows when the pointer rests on the button: the text its dialog gives the
// toolbar, else the button's own.
std::string TooltipOf(HWND dialog, HWND tool, int id)
{
    NMTTDISPINFOW info;
    info.hdr.hwndFrom = tool;
    info.hdr.idFrom = static_cast<UINT_PTR>(id);
    info.hdr.code = TTN_GETDISPINFOW;
    SendMessageW(dialog, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&info));
    std::string text = Utf8(info.lpszText ? info.lpszText : info.szText);
    ICustButton* button = text.empty() ? GetICustButton(tool) : nullptr;
    if (button) {
        text = button->GetTooltip();
        ReleaseICustButton(button);
    }
    return text.empty() ? "-" : text;
}

std::vector<ToolbarButton> ToolbarButtons(ClassDesc2& desc, ReferenceTarget& object)
{
    std::vector<ToolbarButton> buttons;
    for (int b = 0; b < desc.NumParamBlockDescs(); ++b) {
        const ParamBlockDesc2* block = desc.GetParamBlockDesc(b);
        for (const ParamMapSpec& map : block->maps) {
            HWND dialog = RolloutOf(object, block->ID, map.id);
            for (HWND child : dialog ? Win32::GetChildren(dialog) : std::vector<HWND>()) {
                ICustToolbar* toolbar = GetICustToolbar(child);
                if (!toolbar)
                    continue;
                ReleaseICustToolbar(toolbar);
                for (HWND tool : Win32::GetChildren(child))
                    buttons.push_back({block->ID, map.id, GetDlgCtrlID(child), GetDlgCtrlID(tool), TooltipOf(dialog, tool, GetDlgCtrlID(tool))});
            }
        }
    }
    return buttons;
}

std::vector<bool> PressedButtons(ReferenceTarget& object, const std::vector<ToolbarButton>& buttons)
{
    std::vector<bool> pressed;
    for (const ToolbarButton& b : buttons) {
        HWND dialog = RolloutOf(object, b.block, b.map);
        ICustToolbar* toolbar = dialog ? GetICustToolbar(GetDlgItem(dialog, b.toolbar)) : nullptr;
        ICustButton* button = toolbar ? toolbar->GetICustButton(b.id) : nullptr;
        pressed.push_back(button && button->IsChecked());
        ReleaseICustButton(button);
        ReleaseICustToolbar(toolbar);
    }
    return pressed;
}

// Parameters a rollout sets with a row of check buttons (a distribution method, an interpolation)
// have no control of their own in the block: their choices are the values for which the rollout
// presses a button, each named by that button's tooltip. The class's rollouts are opened on a new
// object as the modify panel opens them, once for each value of each such parameter.
std::map<std::pair<BlockID, ParamID>, ChoiceList> ToolbarChoices(ClassDesc* desc)
{
    constexpr int kMostValues = 32;  // a wider range is a number, not a choice
    std::map<std::pair<BlockID, ParamID>, ChoiceList> choices;
    auto* described = dynamic_cast<ClassDesc2*>(desc);
    std::vector<std::pair<BlockID, const ParamDef*>> candidates;
    for (int b = 0; described && b < described->NumParamBlockDescs(); ++b)
        for (const ParamDef& def : described->GetParamBlockDesc(b)->paramdefs)
            if (BaseType(def.type) == TYPE_INT && !IsTabType(def.type) && def.ctrl_type == TYPE_NONE && def.has_range &&
                def.range_high.i > def.range_low.i && def.range_high.i - def.range_low.i < kMostValues)
                candidates.emplace_back(described->GetParamBlockDesc(b)->ID, &def);
    Interface* core = GetCOREInterface();
    if (candidates.empty() || !core)
        return choices;
    auto* object = static_cast<ReferenceTarget*>(desc->Create(FALSE));
    if (!object)
        return choices;
    if (dynamic_cast<BaseObject*>(object)) {
        Animatable* previous = core->GetCurEditObject();
        core->SetCurEditObject(object);
        const std::vector<ToolbarButton> buttons = ToolbarButtons(*described, *object);
        for (const auto& [blockId, def] : candidates) {
            IParamBlock2* block = buttons.empty() ? nullptr : object->GetParamBlockByID(blockId);
            if (!block)
                continue;
            const int kept = block->GetInt(def->ID, 0);
            std::vector<std::vector<bool>> pressed;
            for (int value = def->range_low.i; value <= def->range_high.i; ++value) {
                block->SetValue(def->ID, 0, value);
                core->SetCurEditObject(nullptr);
                core->SetCurEditObject(object);
                pressed.push_back(PressedButtons(*object, buttons));
            }
            block->SetValue(def->ID, 0, kept);
            // The buttons that follow this parameter; one of them pressed names the value.
            ChoiceList list;
            for (size_t v = 0; v < pressed.size(); ++v) {
                const ToolbarButton* named = nullptr;
                int count = 0;
                for (size_t k = 0; k < buttons.size(); ++k) {
                    const bool follows = std::any_of(pressed.begin(), pressed.end(), [&](const auto& p) { return p[k] != pressed[0][k]; });
                    if (follows && pressed[v][k]) {
                        named = &buttons[k];
                        ++count;
                    }
                }
                if (count == 1)
                    list.emplace_back(def->range_low.i + static_cast<int>(v), named->tooltip);
            }
            if (!list.empty())
                choices[{blockId, def->ID}] = std::move(list);
        }
        core->SetCurEditObject(previous);
    }
    object->DeleteThis();
    return choices;
}

std::string FunctionArguments(const FPFunctionDef& function)
{
    std::string text;
    for (const FPParamDef& param : function.params)
        text += fmt::format("{}{}: {}{}", text.empty() ? "" : ", ", Utf8(param.internal_name.c_str()), TypeName(param.type),
                            param.keyword ? " (keyword)" : "");
    return text.empty() ? "-" : text;
}

std::string PointText(const Point3& p) { return fmt::format("[{}, {}, {}]", p.x, p.y, p.z); }

std::string ValueText(ParamType2 type, const PB2Value& value)
{
    switch (StorageOf(BaseType(type))) {
    case ParamStorage::Int:
        return fmt::format("{}", value.i);
    case ParamStorage::Float:
        return fmt::format("{}", value.f);
    case ParamStorage::Point3:
        return PointText(value.p);
    case ParamStorage::String:
        return fmt::format("\"{}\"", value.s.data());
    case ParamStorage::Matrix3:
        return "matrix";
    case ParamStorage::Reference:
        return "none";
    case ParamStorage::Unsupported:
        break;
    }
    return "-";
}

// A parameter's identity across a class's blocks.
using ParameterKey = std::pair<BlockID, ParamID>;

// The value a new instance holds at time 0, as ValueText gives a descriptor's; empty when the
// instance has no block for it or the value cannot be read. A table's entries are not read: its
// default is the one each new entry takes.
std::string InstanceValueText(IParamBlock2& block, const ParamDef& def)
{
    if (IsTabType(def.type))
        return {};
    Interval validity = FOREVER;
    PB2Value value;
    switch (StorageOf(BaseType(def.type))) {
    case ParamStorage::Int:
        return block.GetValue(def.ID, 0, value.i, validity) ? ValueText(def.type, value) : std::string();
    case ParamStorage::Float:
        return block.GetValue(def.ID, 0, value.f, validity) ? ValueText(def.type, value) : std::string();
    case ParamStorage::Point3:
        return block.GetValue(def.ID, 0, value.p, validity) ? ValueText(def.type, value) : std::string();
    case ParamStorage::String: {
        const MCHAR* text = nullptr;
        if (!block.GetValue(def.ID, 0, text, validity))
            return {};
        value.s = text ? text : "";
        return ValueText(def.type, value);
    }
    case ParamStorage::Matrix3:
        return ValueText(def.type, value);
    case ParamStorage::Reference: {
        if (BaseType(def.type) == TYPE_INODE) {
            INode* node = block.GetINode(def.ID, 0);
            return node ? fmt::format("'{}'", node->GetName()) : "none";
        }
        ReferenceTarget* target = block.GetReferenceTarget(def.ID, 0);
        if (!target)
            return "none";
        MSTR name;
        target->GetClassName(name);
        return name.isNull() ? std::string("a reference") : std::string(name.data());
    }
    case ParamStorage::Unsupported:
        break;
    }
    return {};
}

// The control that names a parameter in its rollout: a check box or check button names itself,
// other controls are named by the static text just before them in the dialog. -1 when none does.
int LabelControlIndex(const Win32::DialogTemplate& dialog, const ParamDef& def)
{
    if (def.ctrl_ids.empty() || def.ctrl_type == TYPE_NONE || def.ctrl_type == TYPE_RADIO)
        return -1;
    for (int c = 0; c < dialog.controlCount; ++c) {
        if (dialog.controls[c].id != def.ctrl_ids[0])
            continue;
        const bool namesItself = def.ctrl_type == TYPE_SINGLECHECKBOX || def.ctrl_type == TYPE_CHECKBUTTON;
        if (namesItself && dialog.controls[c].text && *dialog.controls[c].text)
            return c;
        const Win32::ControlTemplate* before = c > 0 ? &dialog.controls[c - 1] : nullptr;
        const bool isStatic = before && before->className && std::wstring_view(before->className) == L"STATIC";
        return isStatic && before->text && *before->text ? c - 1 : -1;
    }
    return -1;
}

// Labels compared as a reader does: without accelerator marks, a closing colon, case or the spaces
// around them.
std::string Plain(const std::string& label)
{
    std::string plain;
    for (const char c : label)
        if (c != '&')
            plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!plain.empty() && (plain.back() == ':' || plain.back() == ' '))
        plain.pop_back();
    while (!plain.empty() && plain.front() == ' ')
        plain.erase(plain.begin());
    return plain;
}

// What one new instance of the class, made as the host makes it, holds and shows: each
// parameter's value and the label its rollout gives it. The rollouts of an object are opened as
// the modify panel opens them, since a dialog procedure may rename a label the template gives.
struct NewInstance {
    std::map<ParameterKey, std::string> values;
    std::map<ParameterKey, std::string> rolloutLabels;
};

NewInstance ReadNewInstance(ClassDesc* desc)
{
    NewInstance instance;
    auto* described = dynamic_cast<ClassDesc2*>(desc);
    if (!described || described->NumParamBlockDescs() == 0 || desc->SuperClassID() == SCENE_IMPORT_CLASS_ID ||
        desc->SuperClassID() == SCENE_EXPORT_CLASS_ID)
        return instance;
    auto* object = static_cast<ReferenceTarget*>(desc->Create(FALSE));
    if (!object)
        return instance;
    for (int b = 0; b < described->NumParamBlockDescs(); ++b) {
        const ParamBlockDesc2* block = described->GetParamBlockDesc(b);
        IParamBlock2* values = object->GetParamBlockByID(block->ID);
        if (!values)
            continue;
        for (const ParamDef& def : block->paramdefs) {
            std::string text = InstanceValueText(*values, def);
            if (!text.empty())
                instance.values[{block->ID, def.ID}] = std::move(text);
        }
    }
    Interface* core = GetCOREInterface();
    const bool opens = core && dynamic_cast<BaseObject*>(object);
    Animatable* previous = opens ? core->GetCurEditObject() : nullptr;
    if (opens)
        core->SetCurEditObject(object);
    for (int b = 0; b < described->NumParamBlockDescs(); ++b) {
        const ParamBlockDesc2* block = described->GetParamBlockDesc(b);
        for (const ParamDef& def : block->paramdefs) {
            const ParamMapSpec* map = block->GetMap(def.map_id);
            const Win32::DialogTemplate* dialog = map ? Win32::FindDialogTemplate(desc->HInstance(), map->dialogId) : nullptr;
            const int at = dialog ? LabelControlIndex(*dialog, def) : -1;
            if (at < 0)
                continue;
            const Win32::ControlTemplate& control = dialog->controls[at];
            std::string label = Utf8(control.text);
            // Only a control with an id of its own can be renamed; the open rollout's text is the one shown.
            const bool isStatic = std::wstring_view(control.className) == L"STATIC";
            HWND open = opens && isStatic && control.id > 0 ? RolloutOf(*object, block->ID, def.map_id) : nullptr;
            if (HWND shown = open ? GetDlgItem(open, control.id) : nullptr)
                label = Utf8(Win32::GetWindowText(shown).c_str());
            if (!label.empty())
                instance.rolloutLabels[{block->ID, def.ID}] = std::move(label);
        }
    }
    if (opens)
        core->SetCurEditObject(previous);
    object->DeleteThis();
    return instance;
}

}  // namespace

void ListClasses(DllDir& directory, std::ostream& out)
{
    out << "index\tclass id\tsuper class\tinternal name\tcategory\tpublic\tdisplay name\tbuilt\n";
    // The plug-ins' classes first, numbered by their library's own table; the host's own follow,
    // marked "host".
    std::vector<std::pair<std::string, ClassDesc*>> classes;
    for (int i = 0; i < directory.Count(); ++i)
        for (size_t k = 0; k < directory[i].classes.size(); ++k)
            classes.emplace_back(std::to_string(directory[i].classIndices[k]), directory[i].classes[k]);
    for (ClassDesc* desc : directory.Classes())
        if (std::none_of(classes.begin(), classes.end(), [&](const auto& listed) { return listed.second == desc; }))
            classes.emplace_back("host", desc);
    for (const auto& [index, desc] : classes) {
        const Class_ID id = desc->ClassID();
        out << fmt::format("{}\t0x{:08X},0x{:08X}\t0x{:X}\t{}\t{}\t{}\t{}\t{}\n", index, id.PartA(), id.PartB(),
                           desc->SuperClassID(), Text(desc->InternalName()), Text(desc->Category()),
                           desc->IsPublic() ? "yes" : "no", Text(desc->ClassName()), IsBuilt(desc) ? "yes" : "no");
    }
}

void ListFunctions(DllDir& directory, std::ostream& out)
{
    out << "function\targuments taken\targuments\n";
    for (int i = 0; i < directory.Count(); ++i) {
        std::vector<const Primitive*> functions = MaxScript::ModulePrimitives(directory[i].base);
        std::sort(functions.begin(), functions.end(), [](const Primitive* a, const Primitive* b) { return a->name < b->name; });
        for (const Primitive* function : functions) {
            const int low = function->minimumArguments, high = function->maximumArguments;
            const std::string taken = !function->described ? "?"
                                      : low == high        ? std::to_string(low)
                                      : high < 0           ? fmt::format("{} or more", low)
                                                           : fmt::format("{} to {}", low, high);
            const std::string arguments = function->arguments.empty() ? (function->described ? "-" : "?") : Utf8(function->arguments.c_str());
            out << fmt::format("{}\t{}\t{}\n", Utf8(function->name.c_str()), taken, arguments);
        }
    }
}

ClassDesc* FindDescribedClass(DllDir& directory, const std::string& name)
{
    for (ClassDesc* desc : directory.Classes())
        if (name == Text(desc->ClassName()) || name == Text(desc->InternalName()))
            return desc;
    return nullptr;
}

void DescribeClass(ClassDesc* desc, std::ostream& out)
{
    const bool built = IsBuilt(desc);
    out << fmt::format("class\t{}\t{}\t0x{:X}\t{}\n", Text(desc->ClassName()), Text(desc->InternalName()), desc->SuperClassID(),
                       built ? "built" : "not part of this build");
    auto* described = dynamic_cast<ClassDesc2*>(desc);
    const auto toolbarChoices = built ? ToolbarChoices(desc) : std::map<std::pair<BlockID, ParamID>, ChoiceList>();
    const NewInstance instance = built ? ReadNewInstance(desc) : NewInstance();
    for (int b = 0; described && b < described->NumParamBlockDescs(); ++b) {
        const ParamBlockDesc2* block = described->GetParamBlockDesc(b);
        out << fmt::format("block\t{}\t{}\n", block->ID, block->int_name.data());
        out << "internal name\tlabel\ttype\tunit\tdefault\trange\tanimatable\n";
        for (const ParamDef& def : block->paramdefs) {
            const std::string range =
                def.has_range ? ValueText(def.type, def.range_low) + " to " + ValueText(def.type, def.range_high) : "-";
            // What a new instance gets, the block's own default beside it where the class sets another.
            const std::string blockDefault = ValueText(def.type, def.def);
            const auto made = instance.values.find({block->ID, def.ID});
            const std::string value = made == instance.values.end() || made->second == blockDefault
                                          ? blockDefault
                                          : made->second + " (block default " + blockDefault + ")";
            // The name the string table gives, the rollout's own beside it where it says another.
            std::string label = Label(desc, def.local_name);
            const auto rollout = instance.rolloutLabels.find({block->ID, def.ID});
            if (rollout != instance.rolloutLabels.end() && Plain(rollout->second) != Plain(label))
                label += " (rollout \"" + rollout->second + "\")";
            out << fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", def.int_name.data(), label, TypeName(def.type),
                               UnitName(def.type), value, range, def.IsAnimatable() ? "yes" : "no");
            ChoiceList choices = Choices(desc, *block, def);
            if (const auto shown = toolbarChoices.find({block->ID, def.ID}); choices.empty() && shown != toolbarChoices.end())
                choices = shown->second;
            for (const auto& [value, label] : choices)
                out << fmt::format("choice\t{}\t{}\n", value, label);
        }
    }
    // What scripts call on the class's objects (mix-ins) or on the class itself.
    for (int i = 0; i < desc->NumInterfaces(); ++i) {
        FPInterface* published = desc->GetInterfaceAt(i);
        FPInterfaceDesc* interfaceDesc = published ? published->GetDesc() : nullptr;
        if (!interfaceDesc)
            continue;
        const uint32_t flags = interfaceDesc->flags;
        out << fmt::format("interface\t{}\t{}\n", Utf8(interfaceDesc->internal_name.c_str()),
                           (flags & FP_MIXIN) ? "on each object" : (flags & FP_CORE) ? "core" : "on the class");
        for (const FPFunctionDef& function : interfaceDesc->functions)
            out << fmt::format("function\t{}\t{}\t{}\n", Utf8(function.internal_name.c_str()), FunctionArguments(function),
                               TypeName(function.result_type));
    }
}

}  // namespace kvmax

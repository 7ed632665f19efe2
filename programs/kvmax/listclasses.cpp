#include "programs/kvmax/listclasses.h"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "nativetools/stringtools.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/fp/interface.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/reference.h"
#include "platform/win32/resources.h"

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
    static_cast<ReferenceTarget*>(made)->DeleteThis();
    return true;
}

std::string TypeName(ParamType2 type)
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

// The values a list parameter takes with their labels: a combo box's entries as its block lists
// them, or the radio buttons' texts in the rollout's dialog.
std::vector<std::pair<int, std::string>> Choices(ClassDesc* desc, const ParamBlockDesc2& block, const ParamDef& def)
{
    std::vector<std::pair<int, std::string>> choices;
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
    for (int b = 0; described && b < described->NumParamBlockDescs(); ++b) {
        const ParamBlockDesc2* block = described->GetParamBlockDesc(b);
        out << fmt::format("block\t{}\t{}\n", block->ID, block->int_name.data());
        out << "internal name\tlabel\ttype\tunit\tdefault\trange\tanimatable\n";
        for (const ParamDef& def : block->paramdefs) {
            const std::string range =
                def.has_range ? ValueText(def.type, def.range_low) + " to " + ValueText(def.type, def.range_high) : "-";
            out << fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", def.int_name.data(), Label(desc, def.local_name),
                               TypeName(def.type), UnitName(def.type), ValueText(def.type, def.def), range,
                               def.IsAnimatable() ? "yes" : "no");
            for (const auto& [value, label] : Choices(desc, *block, def))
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

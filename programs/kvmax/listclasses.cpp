#include "programs/kvmax/listclasses.h"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "platform/max/classes/dlldir.h"
#include "platform/max/classes/impexp.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/reference.h"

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

std::string TypeName(ParamType2 type)
{
    static const char* const names[] = {"float",  "int",     "rgba",        "point3",       "bool",    "angle",
                                        "percent", "world",  "string",      "filename",     "hsv",     "color channel",
                                        "time",   "radio index", "material", "texture map", "bitmap", "node",
                                        "reference target", "index", "matrix3", "parameter block"};
    const ParamType2 base = BaseType(type);
    const bool known = base >= 0 && base < static_cast<ParamType2>(std::size(names));
    const std::string name = known ? names[base] : fmt::format("type {}", base);
    return IsTabType(type) ? name + " list" : name;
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
    // The plug-ins' classes first, numbered as loaded; the host's own follow, marked "host".
    std::vector<ClassDesc*> classes;
    for (int i = 0; i < directory.Count(); ++i)
        classes.insert(classes.end(), directory[i].classes.begin(), directory[i].classes.end());
    const size_t pluginCount = classes.size();
    for (ClassDesc* desc : directory.Classes())
        if (std::find(classes.begin(), classes.end(), desc) == classes.end())
            classes.push_back(desc);
    for (size_t index = 0; index < classes.size(); ++index) {
        ClassDesc* desc = classes[index];
        const Class_ID id = desc->ClassID();
        out << fmt::format("{}\t0x{:08X},0x{:08X}\t0x{:X}\t{}\t{}\t{}\t{}\t{}\n",
                           index < pluginCount ? std::to_string(index) : "host", id.PartA(), id.PartB(), desc->SuperClassID(),
                           Text(desc->InternalName()), Text(desc->Category()), desc->IsPublic() ? "yes" : "no",
                           Text(desc->ClassName()), IsBuilt(desc) ? "yes" : "no");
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
        out << "internal name\ttype\tdefault\trange\tanimatable\n";
        for (const ParamDef& def : block->paramdefs) {
            const std::string range =
                def.has_range ? ValueText(def.type, def.range_low) + " to " + ValueText(def.type, def.range_high) : "-";
            out << fmt::format("{}\t{}\t{}\t{}\t{}\n", def.int_name.data(), TypeName(def.type), ValueText(def.type, def.def),
                               range, def.IsAnimatable() ? "yes" : "no");
        }
    }
}

}  // namespace kvmax

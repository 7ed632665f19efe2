#include "programs/kvmax/listclasses.h"

#include <vector>

#include <fmt/format.h>

#include <ostream>

#include "platform/max/classes/dlldir.h"

namespace kvmax {

void ListClasses(DllDir& directory, std::ostream& out)
{
    out << "index\tclass id\tsuper class\tinternal name\tcategory\tpublic\n";
    int index = 0;
    // The plug-ins' classes; the host's own are not what was loaded.
    std::vector<ClassDesc*> classes;
    for (int i = 0; i < directory.Count(); ++i)
        classes.insert(classes.end(), directory[i].classes.begin(), directory[i].classes.end());
    for (ClassDesc* desc : classes) {
        const Class_ID id = desc->ClassID();
        const char* internal = desc->InternalName();
        const char* category = desc->Category();
        out << fmt::format("{}\t0x{:08X},0x{:08X}\t0x{:X}\t{}\t{}\t{}\n", index++, id.PartA(), id.PartB(), desc->SuperClassID(),
                           internal ? internal : "", category ? category : "", desc->IsPublic() ? "yes" : "no");
    }
}

}  // namespace kvmax

// Arbitrary bytes as the hair-roots file a Hair from Guides modifier remembers its roots in, read
// through the modifier's own load path on a sphere's stack at both densities: a file that is not
// an accepted cache, or one that names faces and guides the scene does not hold, must neither
// crash nor be written over.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/fuzz/hairrootsfilefuzzinput.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"

namespace hairrootsfilefuzz {

using Quiet = Tavrin::Fuzz::QuietHost;

}  // namespace hairrootsfilefuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using hairrootsfilefuzz::Gfm;
    using hairrootsfilefuzz::Hfg;
    static hairrootsfilefuzz::Quiet quiet;
    static const std::string path = "/tmp/hairrootsfile_fuzz_" + std::to_string(getpid()) + ".abc";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* sphere = new SphereObject();
    sphere->pblock->SetValue(sphere_segs, 0, 8);
    INode* node = core->CreateObjectNode(sphere, "Ball");
    auto* guides = new Gfm(false);
    GetOrCreateDerivedObject(node)->AddModifier(guides);
    auto* hair = new Hfg(false);
    GetOrCreateDerivedObject(node)->AddModifier(hair);
    hairrootsfilefuzz::SetCounts(guides, hair);
    hairrootsfilefuzz::ReadRootsFile(node, guides, hair, path);
    core->ResetScene();
    return 0;
}

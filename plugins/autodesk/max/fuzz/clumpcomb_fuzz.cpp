// Arbitrary stored tables in a loaded Clump modifier and a loaded Surface Comb above it on a
// sphere's guides, evaluated at two times, drawn and cloned: nothing may crash or read past a table.

#include <cstddef>
#include <cstdint>
#include <span>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/fuzz/clumpcombfuzzinput.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"

namespace clumpcombfuzz {
using Quiet = Tavrin::Fuzz::QuietHost;
}  // namespace clumpcombfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
    static clumpcombfuzz::Quiet quiet;
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* sphere = new SphereObject();
    sphere->pblock->SetValue(sphere_segs, 0, 8);
    INode* node = core->CreateObjectNode(sphere, "Ball");
    auto* guides = new Kv::GuidesFromMeshModifier(false);
    GetOrCreateDerivedObject(node)->AddModifier(guides);
    // Both as a scene load makes them: their tables are read at the first evaluation.
    auto* clump = new Kv::ClumpModifier(true);
    auto* comb = new Kv::SurfaceCombModifier(true);
    clumpcombfuzz::FillClumpCombTables(clump->GetParamBlock(), comb->GetParamBlock(), std::span<const uint8_t>(data, size));
    GetOrCreateDerivedObject(node)->AddModifier(clump);
    GetOrCreateDerivedObject(node)->AddModifier(comb);
    node->EvalWorldState(0);
    node->EvalWorldState(10);
    RemapDir remap;
    ReferenceTarget* copy = remap.CloneRef(comb);
    if (copy != nullptr)
        copy->DeleteThis();
    core->ResetScene();
    return 0;
}

// Arbitrary remembered-root and detached-root tables in a Guides from Surface modifier's block
// and remembered roots and partings in a Hair from Guides modifier's above it, evaluated on a
// sphere's stack at both densities and two times: nothing may crash or read past the mesh.

#include <cstddef>
#include <cstdint>
#include <span>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/fuzz/rootcachefuzzinput.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"

namespace rootcachefuzz {

using Quiet = Tavrin::Fuzz::QuietHost;

}  // namespace rootcachefuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rootcachefuzz::Quiet quiet;
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* sphere = new SphereObject();
    sphere->pblock->SetValue(sphere_segs, 0, 8);
    INode* node = core->CreateObjectNode(sphere, "Ball");
    auto* modifier = new Tavrin::Plugins::Autodesk::Max::Kavrilon::GuidesFromMeshModifier(false);
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    auto* hair = new Tavrin::Plugins::Autodesk::Max::Kavrilon::HairFromGuidesModifier(false);
    GetOrCreateDerivedObject(node)->AddModifier(hair);
    hair->pblock->SetValue(Tavrin::Plugins::Autodesk::Max::Kavrilon::HairFromGuidesModifier::Parameter_DenseCount, 0, 200);
    hair->pblock->SetValue(Tavrin::Plugins::Autodesk::Max::Kavrilon::HairFromGuidesModifier::Parameter_Count, 0, 50);
    rootcachefuzz::ByteReader in(std::span<const uint8_t>(data, size));
    rootcachefuzz::FillRootTables(modifier->pblock, in);
    node->EvalWorldState(0);
    rootcachefuzz::FillHairRootTables(hair->pblock, in, rootcachefuzz::GuidesMetBy(node, hair));
    node->EvalWorldState(0);
    hair->SetCacheRenderHairPositions(true);
    sphere->pblock->SetValue(sphere_segs, 0, 5);
    node->EvalWorldState(10);
    hair->SetCacheRenderHairPositions(true);
    core->ResetScene();
    return 0;
}

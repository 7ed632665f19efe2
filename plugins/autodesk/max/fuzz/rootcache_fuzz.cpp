// Arbitrary remembered-root and detached-root tables in a Guides from Surface modifier's block,
// evaluated on a sphere's stack at two times: nothing may crash or read past the mesh.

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

namespace rootcachefuzz {

struct Quiet {
    Quiet() : logger(Tavrin::Log::None)
    {
        Tavrin::Log::SetLogger(&logger);
        Tavrin::AssertManager* manager = Tavrin::AssertManagerInstance();
        manager->logger = &logger;
        manager->callback = nullptr;
        manager->stackTraceDepth = 0;
        GetCOREInterface()->SetQuietMode(TRUE);
    }
    Tavrin::Log::Logger logger;
};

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
    rootcachefuzz::FillRootTables(modifier->pblock, std::span<const uint8_t>(data, size));
    node->EvalWorldState(0);
    sphere->pblock->SetValue(sphere_segs, 0, 5);
    node->EvalWorldState(10);
    core->ResetScene();
    return 0;
}

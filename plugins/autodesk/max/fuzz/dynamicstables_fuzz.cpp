// Arbitrary recorded tables of the Kv Dynamics modifier on a stack, restored as a loaded scene
// restores them, evaluated and played over its frames: nothing may crash, and no point that is not
// a finite number leaves the modifier.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/fuzz/dynamicstablesfuzzinput.h"
#include "plugins/autodesk/max/fuzz/guidesfuzzsession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static guidesfuzz::Quiet quiet;
    const dynamicstablesfuzz::Tables tables = dynamicstablesfuzz::TablesOf(std::span<const uint8_t>(data, size));
    Interface* core = GetCOREInterface();
    core->ResetScene();
    INode* node = guidesfuzz::StraightGuidesNode(core, 4, 4);
    // Made for loading, as a scene load makes it.
    auto* modifier = new Tavrin::Plugins::Autodesk::Max::Kavrilon::DynamicsModifier(true);
    dynamicstablesfuzz::FillTables(modifier->GetParamBlock(0), tables);
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    for (const TimeValue t : {0, 160, 240, 480, 3200, -160})
        if (!guidesfuzz::EvaluatesToFinitePoints(node, t))
            std::abort();
    core->ResetScene();
    return 0;
}

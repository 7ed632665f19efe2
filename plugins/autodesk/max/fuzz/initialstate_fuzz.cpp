// Arbitrary bytes as the physics modifier's initial-state chunk (scripts/fuzz
// kavrilon_max_fuzz_initialstate): decoded by the rules, then loaded into a modifier on a stack and
// evaluated.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/fuzz/guidesfuzzsession.h"
#include "plugins/autodesk/max/fuzz/initialstatefuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static guidesfuzz::Quiet quiet;
    const std::vector<uint8_t> bytes(data, data + size);
    if (!initialstatefuzz::CheckInitialStateChunk(bytes))
        std::abort();
    namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
    Interface* core = GetCOREInterface();
    core->ResetScene();
    INode* node = guidesfuzz::StraightGuidesNode(core, 2, 4);
    auto* modifier = new Kv::ZelkPhysicsModifier(true);
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    if (!initialstatefuzz::LoadAndEvaluate(modifier, node, bytes))
        std::abort();
    core->ResetScene();
    return 0;
}

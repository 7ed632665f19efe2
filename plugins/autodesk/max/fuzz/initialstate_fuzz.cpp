// Arbitrary bytes as the physics modifier's initial-state chunk (scripts/fuzz
// kavrilon_max_fuzz_initialstate): decoded by the rules, then loaded into a modifier on a stack and
// evaluated.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/fuzz/initialstatefuzzinput.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    const std::vector<uint8_t> bytes(data, data + size);
    if (!initialstatefuzz::CheckInitialStateChunk(bytes))
        std::abort();
    namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* guides = new Kv::GuidesObject();
    Kv::Hair* strands = guides->GetGuides(0);
    strands->SetUsesStrandTopology(true);
    strands->SetStrandCount(2);
    strands->SetVertexCount(8);
    const Tavrin::Kavrilon::StrandTopology topology[2] = {{0, 4}, {4, 4}};
    strands->SetStrandTopologies(0, 2, topology);
    std::vector<Tavrin::Geometry::Vector3> points;
    for (int s = 0; s < 2; ++s)
        for (int p = 0; p < 4; ++p)
            points.emplace_back(static_cast<float>(s), 0.0f, static_cast<float>(p));
    strands->SetVertices(0, 8, points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    INode* node = core->CreateObjectNode(guides, "Strands");
    auto* modifier = new Kv::ZelkPhysicsModifier(true);
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    if (!initialstatefuzz::LoadAndEvaluate(modifier, node, bytes))
        std::abort();
    core->ResetScene();
    return 0;
}

// Arbitrary recorded tables of the Kv Dynamics modifier on a stack, restored as a loaded scene
// restores them, evaluated and played over its frames: nothing may crash, and no point that is not
// a finite number leaves the modifier.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/fuzz/dynamicstablesfuzzinput.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace dynamicstablesfuzz {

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

}  // namespace dynamicstablesfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static dynamicstablesfuzz::Quiet quiet;
    const dynamicstablesfuzz::Tables tables = dynamicstablesfuzz::TablesOf(std::span<const uint8_t>(data, size));
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* guides = new Tavrin::Plugins::Autodesk::Max::Kavrilon::GuidesObject();
    Tavrin::Plugins::Autodesk::Max::Kavrilon::Hair* strands = guides->GetGuides(0);
    strands->SetUsesStrandTopology(true);
    strands->SetStrandCount(4);
    strands->SetVertexCount(16);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology;
    std::vector<Tavrin::Geometry::Vector3> points;
    for (int s = 0; s < 4; ++s) {
        topology.push_back({s * 4, 4});
        for (int p = 0; p < 4; ++p)
            points.emplace_back(static_cast<float>(s), 0.0f, static_cast<float>(p));
    }
    strands->SetStrandTopologies(0, 4, topology.data());
    strands->SetVertices(0, 16, points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    INode* node = core->CreateObjectNode(guides, "Strands");
    // Made for loading, as a scene load makes it.
    auto* modifier = new Tavrin::Plugins::Autodesk::Max::Kavrilon::DynamicsModifier(true);
    dynamicstablesfuzz::FillTables(modifier->GetParamBlock(0), tables);
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    for (const TimeValue t : {0, 160, 240, 480, 3200, -160}) {
        Object* shown = node->EvalWorldState(t).obj;
        auto* hair = shown ? static_cast<Tavrin::Kavrilon::IHair*>(shown->GetInterface(static_cast<ULONG>(
                                 Tavrin::Plugins::Autodesk::Max::Kavrilon::MaxHairInterfaceId)))
                           : nullptr;
        if (!hair || hair->GetVertexCount() <= 0)
            continue;
        std::vector<Tavrin::Geometry::Vector3> played(static_cast<size_t>(hair->GetVertexCount()));
        hair->GetVertices(0, hair->GetVertexCount(), played.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        for (const auto& p : played)
            if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
                std::abort();
    }
    core->ResetScene();
    return 0;
}

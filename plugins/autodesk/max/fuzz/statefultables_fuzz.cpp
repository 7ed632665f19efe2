// Arbitrary stored tables of the adopt external guides modifier (its reference strands) and of the
// strand animation modifier (legacy node data) on a stack, restored as a loaded scene restores
// them and evaluated: nothing may crash.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/fuzz/statefultablesfuzzinput.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"

namespace statefultablesfuzz {

using QuietTables = Tavrin::Fuzz::QuietHost;

INode* StraightStrandsNode(Interface* core, const char* name)
{
    auto* guides = new Kv::GuidesObject();
    Kv::Hair* strands = guides->GetGuides(0);
    strands->SetUsesStrandTopology(true);
    strands->SetStrandCount(8);
    strands->SetVertexCount(32);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology;
    std::vector<Tavrin::Geometry::Vector3> points;
    for (int s = 0; s < 8; ++s) {
        topology.push_back({s * 4, 4});
        for (int p = 0; p < 4; ++p)
            points.emplace_back(static_cast<float>(s), 0.0f, static_cast<float>(p));
    }
    strands->SetStrandTopologies(0, 8, topology.data());
    strands->SetVertices(0, 32, points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    return core->CreateObjectNode(guides, name);
}

}  // namespace statefultablesfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static statefultablesfuzz::QuietTables quiet;
    const statefultablesfuzz::Tables tables = statefultablesfuzz::TablesOf(std::span<const uint8_t>(data, size));
    Interface* core = GetCOREInterface();
    core->ResetScene();
    INode* node = statefultablesfuzz::StraightStrandsNode(core, "Strands");
    Modifier* modifier = nullptr;
    if (tables.target == statefultablesfuzz::Target::Adopt) {
        INode* control = statefultablesfuzz::StraightStrandsNode(core, "Control");
        // Made for loading: the first evaluation restores the reference from the tables.
        auto* adopt = new Tavrin::Plugins::Autodesk::Max::Kavrilon::AdoptExternalGuidesModifier(true);
        adopt->GetParamBlock(0)->SetValue(statefultablesfuzz::Kv::AdoptExternalGuidesModifier::Parameter_ControlObject, 0,
                                          static_cast<ReferenceTarget*>(control));
        modifier = adopt;
    } else {
        modifier = new Tavrin::Plugins::Autodesk::Max::Kavrilon::StrandAnimationModifier();
    }
    statefultablesfuzz::FillTables(modifier->GetParamBlock(0), tables);
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    for (const TimeValue t : {0, 160, 3200})
        node->EvalWorldState(t);
    core->ResetScene();
    return 0;
}

// Arbitrary knot tables in the block of a curve modifier (frizz, change width, curling, render
// settings, push away, guide clustering) on a
// guides object's stack, reloaded as a loaded scene reloads them and evaluated: nothing may crash,
// and the curve must be one the modifier can use or its default.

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
#include "plugins/autodesk/max/fuzz/strandcurvesfuzzinput.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"

namespace strandcurvesfuzz {

using Quiet = Tavrin::Fuzz::QuietHost;

Kv::CurveStrandModifier* MakeCurveModifier(const CurveClass& curveClass)
{
    if (curveClass.id == Kv::FrizzModifierClassId)
        return new Kv::FrizzModifier(true);
    if (curveClass.id == Kv::ChangeWidthModifierClassId)
        return new Kv::ChangeWidthModifier(true);
    if (curveClass.id == Kv::RenderSettingsModifierClassId)
        return new Kv::RenderSettingsModifier(true);
    if (curveClass.id == Kv::PushAwayFromSurfaceModifierClassId)
        return new Kv::PushAwayFromSurfaceModifier(true);
    if (curveClass.id == Kv::GuideClusteringModifierClassId)
        return new Kv::GuideClusteringModifier(true);
    return new Kv::CurlingModifier(true);
}

}  // namespace strandcurvesfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static strandcurvesfuzz::Quiet quiet;
    const std::span<const uint8_t> bytes(data, size);
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* guides = new Tavrin::Plugins::Autodesk::Max::Kavrilon::GuidesObject();
    Tavrin::Plugins::Autodesk::Max::Kavrilon::Hair* strands = guides->GetGuides(0);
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
    const strandcurvesfuzz::CurveClass& curveClass = strandcurvesfuzz::ClassOf(bytes);
    Tavrin::Plugins::Autodesk::Max::Kavrilon::CurveStrandModifier* modifier = strandcurvesfuzz::MakeCurveModifier(curveClass);
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    strandcurvesfuzz::FillKnots(modifier->GetParamBlock(0), curveClass.knots, strandcurvesfuzz::TableOf(bytes));
    // What the post-load callback does once the scene is read.
    modifier->LoadAllDPParams();
    modifier->OnCurveDiagramsLoaded();
    const auto& knots = modifier->GetCurveDiagram(curveClass.diagram)->GetKnots();
    if (knots.size() < 3)
        std::abort();
    for (const auto& knot : knots)
        if (!std::isfinite(knot.position) || !std::isfinite(knot.value))
            std::abort();
    node->EvalWorldState(0);
    core->ResetScene();
    return 0;
}

#pragma once
// What the plug-in's stack fuzz targets share: a host that logs and asks nothing, and a node of
// straight guides to put a modifier on.

#include <cmath>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/object.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"

namespace guidesfuzz {

using Quiet = Tavrin::Fuzz::QuietHost;

// strands upright guides of points points each, one unit apart, on a new node "Strands".
inline INode* StraightGuidesNode(Interface* core, int strands, int points)
{
    auto* guides = new Tavrin::Plugins::Autodesk::Max::Kavrilon::GuidesObject();
    Tavrin::Plugins::Autodesk::Max::Kavrilon::Hair* hair = guides->GetGuides(0);
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(strands);
    hair->SetVertexCount(strands * points);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology;
    std::vector<Tavrin::Geometry::Vector3> vertices;
    for (int s = 0; s < strands; ++s) {
        topology.push_back({s * points, points});
        for (int p = 0; p < points; ++p)
            vertices.emplace_back(static_cast<float>(s), 0.0f, static_cast<float>(p));
    }
    hair->SetStrandTopologies(0, strands, topology.data());
    hair->SetVertices(0, strands * points, vertices.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    return core->CreateObjectNode(guides, "Strands");
}

// Whether the node's strands at t, when it has any, hold only finite points.
inline bool EvaluatesToFinitePoints(INode* node, TimeValue t)
{
    Object* shown = node->EvalWorldState(t).obj;
    namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
    // The interface is handed out as the plug-in's Hair, not as its IHair base.
    auto* hair = shown ? static_cast<Kv::Hair*>(shown->GetInterface(static_cast<ULONG>(Kv::MaxHairInterfaceId))) : nullptr;
    if (!hair || hair->GetVertexCount() <= 0)
        return true;
    std::vector<Tavrin::Geometry::Vector3> points(static_cast<size_t>(hair->GetVertexCount()));
    hair->GetVertices(0, hair->GetVertexCount(), points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    for (const auto& p : points)
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
            return false;
    return true;
}

}  // namespace guidesfuzz

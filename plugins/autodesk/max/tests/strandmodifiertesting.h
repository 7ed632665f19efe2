#pragma once
// What the strand modifiers' tests share: a loaded plug-in, a node whose guides object holds
// straight strands made in code (strand s stands at x = s, its points one unit apart, in group
// s % 4 + 1), a modifier of the plug-in on its stack, and the strands the stack hands up.

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/tests/generationtesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace strandmodifier_testing {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Geometry::Vector3;
using Space = Tavrin::Kavrilon::IHair::CoordinateSpace;

constexpr int kStrands = 8;
constexpr int kPoints = 5;

inline Kv::Hair* StrandsOf(Object* object)
{
    return object ? static_cast<Kv::Hair*>(object->GetInterface(static_cast<ULONG>(Kv::MaxHairInterfaceId))) : nullptr;
}

// The node "Strands" with the straight strands in groups 1 to 4.
inline INode* StrandsNode(Interface* core)
{
    auto* guides = static_cast<Kv::GuidesObject*>(
        static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::GuidesObjectClassId)));
    if (!guides)
        return nullptr;
    Kv::Hair* hair = StrandsOf(guides);
    strandobjects_testing::FillStraight(*hair, kStrands, kPoints);
    std::vector<int32_t> groups;
    for (int s = 0; s < kStrands; ++s)
        groups.push_back(s % 4 + 1);
    hair->SetUsesStrandGroups(true);
    hair->SetStrandGroups(0, kStrands, groups.data());
    return core->CreateObjectNode(guides, "Strands");
}

inline Modifier* AddModifier(Interface* core, INode* node, const Class_ID& id)
{
    auto* mod = static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, id));
    if (mod)
        GetOrCreateDerivedObject(node)->AddModifier(mod);
    return mod;
}

inline std::vector<Vector3> PointsOf(const Kv::Hair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    if (!points.empty())
        hair.GetVertices(0, static_cast<int32_t>(points.size()), points.data(), Space::Object);
    return points;
}

// The polyline length of each strand.
inline std::vector<float> LengthsOf(const Kv::Hair& hair)
{
    const std::vector<Vector3> points = PointsOf(hair);
    std::vector<int32_t> counts(static_cast<size_t>(hair.GetStrandCount()));
    if (!counts.empty())
        hair.GetStrandPointCounts(0, static_cast<int32_t>(counts.size()), counts.data());
    std::vector<float> lengths;
    size_t at = 0;
    for (int32_t count : counts) {
        float length = 0.0f;
        for (int32_t p = 1; p < count; ++p) {
            const Vector3 d = points[at + static_cast<size_t>(p)] - points[at + static_cast<size_t>(p) - 1];
            length += std::sqrt(d.x() * d.x() + d.y() * d.y() + d.z() * d.z());
        }
        lengths.push_back(length);
        at += static_cast<size_t>(count);
    }
    return lengths;
}

}  // namespace strandmodifier_testing

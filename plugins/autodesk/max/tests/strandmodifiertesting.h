#pragma once
// What the strand modifiers' tests share: a loaded plug-in, a node whose guides object holds
// straight strands made in code (strand s stands at x = s, its points one unit apart, in group
// s % 4 + 1), a modifier of the plug-in on its stack, and the strands the stack hands up.

#include <cmath>
#include <memory>
#include <cstdint>
#include <vector>

#include "platform/max/pipeline/derivedobject.h"
#include <gtest/gtest.h>

#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/maxcurvediagramdata.h"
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

using Knot = Tavrin::Kavrilon::CurveDiagramKnot;

// A loaded plug-in, the node of StrandsNode and a modifier of class id on its stack.
template <class M>
struct ModifierStack {
    explicit ModifierStack(const Class_ID& id)
    {
        node = StrandsNode(session.core);
        mod = static_cast<M*>(AddModifier(session.core, node, id));
    }
    std::vector<Vector3> Points(TimeValue t = 0)
    {
        const ObjectState os = node->EvalWorldState(t);
        Kv::Hair* hair = StrandsOf(os.obj);
        return hair ? PointsOf(*hair) : std::vector<Vector3>();
    }
    std::vector<float> Lengths(TimeValue t = 0)
    {
        const ObjectState os = node->EvalWorldState(t);
        Kv::Hair* hair = StrandsOf(os.obj);
        return hair ? LengthsOf(*hair) : std::vector<float>();
    }

    generation_testing::GenerationSession session;
    INode* node = nullptr;
    M* mod = nullptr;
};

// Counts the change messages its target sends.
class ChangeCounter : public ReferenceMaker {
public:
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return target; }
    void SetReference(int, RefTargetHandle t) override { target = t; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage m, bool) override
    {
        if (m == REFMSG_CHANGE)
            ++changes;
        return REF_SUCCEED;
    }
    RefTargetHandle target = nullptr;
    int changes = 0;
};

inline void ExpectNear(const std::vector<Vector3>& actual, const std::vector<Vector3>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(actual[i][k], expected[i][k], 1e-5f) << "point " << i;
}

inline std::vector<Knot> KnotsOf(Modifier* mod)
{
    auto* user = dynamic_cast<Kv::CurveDiagramUser*>(mod);
    Kv::MaxCurveDiagramData* diagram = user ? user->GetCurveDiagram(0) : nullptr;
    return diagram ? diagram->GetKnots() : std::vector<Knot>();
}

// The plug-in's own diagram, so that the direct run reads the very curve the stack reads.
inline const Tavrin::Kavrilon::IFunction<float, float>* CurveOf(Modifier* mod)
{
    auto* user = dynamic_cast<Kv::CurveDiagramUser*>(mod);
    return user ? user->GetCurveDiagram(0) : nullptr;
}

inline void ExpectKnots(const std::vector<Knot>& actual, const std::vector<Knot>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_FLOAT_EQ(actual[i].position, expected[i].position) << "knot " << i;
        EXPECT_FLOAT_EQ(actual[i].value, expected[i].value) << "knot " << i;
        EXPECT_EQ(actual[i].interpolation, expected[i].interpolation) << "knot " << i;
    }
}

// Texture channel c of every strand holds u = 0.2 (c + 1), v = 0.5.
inline void SetTextureChannels(Object* base, int channels = 4)
{
    Kv::Hair* hair = StrandsOf(base);
    hair->SetTextureCoordinateChannelCount(channels);
    for (int c = 0; c < channels; ++c) {
        const std::vector<Vector3> uvw(static_cast<size_t>(kStrands), Vector3(0.2f * static_cast<float>(c + 1), 0.5f, 0.0f));
        hair->SetTextureCoordinates(c, 0, kStrands, uvw.data(), Tavrin::Kavrilon::IHair::StrandDataType::PerStrand);
    }
}

// The node's base object, below its stack.
inline Object* BaseOf(INode* node) { return static_cast<Object*>(GetOrCreateDerivedObject(node)->GetObjRef()); }

// The strands of StrandsNode, made here for an operator run directly.
inline void FillLikeTheNode(Kv::Hair& hair)
{
    strandobjects_testing::FillStraight(hair, kStrands, kPoints);
    std::vector<int32_t> groups;
    for (int s = 0; s < kStrands; ++s)
        groups.push_back(s % 4 + 1);
    hair.SetUsesStrandGroups(true);
    hair.SetStrandGroups(0, kStrands, groups.data());
}

}  // namespace strandmodifier_testing

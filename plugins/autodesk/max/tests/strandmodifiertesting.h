#pragma once
// What the strand modifiers' tests share: a loaded plug-in, a node whose guides object holds
// straight strands made in code (strand s stands at x = s, its points one unit apart, in group
// s % 4 + 1), a modifier of the plug-in on its stack, and the strands the stack hands up.

#include <cmath>
#include <cstring>
#include <memory>
#include <cstdint>
#include <string>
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
inline void SetTextureChannelsOf(Kv::Hair& hair, int channels = 4)
{
    hair.SetTextureCoordinateChannelCount(channels);
    for (int c = 0; c < channels; ++c) {
        const std::vector<Vector3> uvw(static_cast<size_t>(kStrands), Vector3(0.2f * static_cast<float>(c + 1), 0.5f, 0.0f));
        hair.SetTextureCoordinates(c, 0, kStrands, uvw.data(), Tavrin::Kavrilon::IHair::StrandDataType::PerStrand);
    }
}

inline void SetTextureChannels(Object* base, int channels = 4) { SetTextureChannelsOf(*StrandsOf(base), channels); }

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

// Every value the strands hold, as one byte string: equal strings are equal strands, layout,
// widths, rotations, texture coordinates, groups, ids, selections and channels alike.
inline std::string ImageOf(const Tavrin::Kavrilon::IHair& hair)
{
    using Type = Tavrin::Kavrilon::IHair::StrandDataType;
    std::string image;
    const auto put = [&](const void* data, size_t bytes) { image.append(static_cast<const char*>(data), bytes); };
    const auto value = [&](auto v) { put(&v, sizeof(v)); };
    const auto array = [&](auto element, int32_t count, auto&& read) {
        value(count);
        std::vector<decltype(element)> values(static_cast<size_t>(std::max(count, 0)));
        value(count > 0 && read(values.data()));
        put(values.data(), values.size() * sizeof(element));
    };
    const int32_t n = hair.GetStrandCount();
    const int32_t v = hair.GetVertexCount();
    array(int32_t{}, n, [&](int32_t* out) { return hair.GetStrandPointCounts(0, n, out); });
    array(Vector3{}, v, [&](Vector3* out) { return hair.GetVertices(0, v, out, Space::Object); });
    array(float{}, hair.HasWidths() ? v : 0, [&](float* out) { return hair.GetWidths(0, v, out); });
    array(float{}, hair.HasStrandRotations() ? n : 0, [&](float* out) { return hair.GetStrandRotations(0, n, out); });
    array(int32_t{}, hair.HasStrandIds() ? n : 0, [&](int32_t* out) { return hair.GetStrandIds(0, n, out); });
    array(int32_t{}, hair.HasStrandGroups() ? n : 0, [&](int32_t* out) { return hair.GetStrandGroups(0, n, out); });
    const int32_t uvChannels = hair.GetTextureCoordinateChannelCount();
    value(uvChannels);
    for (int32_t c = 0; c < uvChannels; ++c) {
        const Type type = hair.GetTextureCoordinateDataType(c);
        value(type);
        const int32_t count = type == Type::PerStrand ? n : v;
        array(Vector3{}, count, [&](Vector3* out) { return hair.GetTextureCoordinates(c, 0, count, out, type); });
    }
    for (const Type type : {Type::PerStrand, Type::PerVertex}) {
        const int32_t channels = hair.GetStrandChannelCount(type);
        value(channels);
        const int32_t count = type == Type::PerStrand ? n : v;
        for (int32_t c = 0; c < channels; ++c) {
            Tavrin::Kavrilon::StrandChannelName name;
            hair.GetStrandChannelNames(type, c, 1, &name);
            const std::wstring text(name.View());
            put(text.data(), text.size() * sizeof(wchar_t));
            array(float{}, count, [&](float* out) { return hair.GetStrandChannelData(type, c, 0, count, out); });
        }
    }
    const int32_t selected = hair.GetSelectedStrandIdCount();
    array(int32_t{}, selected, [&](int32_t* out) { return hair.GetSelectedStrandIds(0, selected, out); });
    const int32_t hidden = hair.GetHiddenStrandIdCount();
    array(int32_t{}, hidden, [&](int32_t* out) { return hair.GetHiddenStrandIds(0, hidden, out); });
    return image;
}

// The points of node at t evaluated with the host's slider at slider; the modifier's change
// message first, so the stack runs it again rather than answering from its cache.
inline std::vector<Vector3> PointsWithSliderAt(Interface* core, INode* node, Modifier* mod, TimeValue t, TimeValue slider)
{
    core->SetTime(slider, FALSE);
    mod->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    const ObjectState os = node->EvalWorldState(t);
    Kv::Hair* hair = StrandsOf(os.obj);
    return hair ? PointsOf(*hair) : std::vector<Vector3>();
}

// The largest distance between two point lists of one size; infinity for lists of two sizes.
inline float LargestDistance(const std::vector<Vector3>& a, const std::vector<Vector3>& b)
{
    if (a.size() != b.size())
        return INFINITY;
    float largest = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
        const Vector3 d = a[i] - b[i];
        largest = std::max(largest, std::sqrt(d.x() * d.x() + d.y() * d.y() + d.z() * d.z()));
    }
    return largest;
}

}  // namespace strandmodifier_testing

/*
 * Checks the growth of new strands along the strands of an existing hair. MakeBase lays out
 * straight base strands, Set changes parameters by name, Apply appends the new strands behind the
 * base ones, and NewStrands reads them back starting at the base count. Each new strand records
 * its origin in its surface position: the face index holds the base strand's index, and the
 * barycentric x and y hold the place along the base and the side. The propagator caches its layout
 * under the hair's topology hash, so tests that need a fresh one call InvalidateLayout between two
 * calls of Apply.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "hair/hair.h"
#include "operators/generators/propagation.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Geometry::Vector3;
using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Kavrilon::StrandTopology;

// Straight base strands along y with ids 100, 101, ...
void MakeBase(Hair& hair, int32_t strands, int32_t points)
{
    // Topology, ids and both counts come first, as the arrays written at the end need their
    // storage. Strand s stands at x = s with its points at y = 0, 1, 2 and so on, so for 5 points
    // the vertex positions along it are 0, 0.25, 0.5, 0.75 and 1.
    hair.SetUsesStrandTopology(true);
    hair.SetUsesStrandIds(true);
    hair.SetStrandCount(strands);
    hair.SetVertexCount(strands * points);
    std::vector<StrandTopology> topologies;
    std::vector<int32_t> ids;
    std::vector<Vector3> vertices;
    for (int32_t s = 0; s < strands; ++s) {
        topologies.push_back({s * points, points});
        ids.push_back(100 + s);
        for (int32_t i = 0; i < points; ++i)
            vertices.emplace_back(static_cast<float>(s), static_cast<float>(i), 0.0f);
    }
    hair.SetStrandTopologies(0, strands, topologies.data());
    hair.SetStrandIds(0, strands, ids.data());
    hair.SetVertices(0, strands * points, vertices.data(), IHair::CoordinateSpace::Strand);
}

// What the tests look at in one grown strand, copied out of the hair so that strands of different
// hairs can be compared.
struct NewStrand {
    int32_t id;
    MeshSurfacePosition position;
    std::vector<Vector3> points;
};

// Expects the number of base strands in first, since grown strands follow them without a gap. If
// nothing was grown the result is empty.
std::vector<NewStrand> NewStrands(const Hair& hair, int32_t first)
{
    std::vector<NewStrand> out;
    for (int32_t s = first; s < hair.GetStrandCount(); ++s) {
        NewStrand strand;
        hair.GetStrandIds(s, 1, &strand.id);
        hair.GetSurfaceDependencies(s, 1, &strand.position);
        int32_t count = 0;
        // The count has to be read before the points, as it sets the size of the buffer they are
        // written to.
        hair.GetStrandPointCounts(s, 1, &count);
        strand.points.resize(static_cast<size_t>(count));
        hair.GetStrandPoints(s, 0, count, strand.points.data(), IHair::CoordinateSpace::Strand);
        out.push_back(strand);
    }
    return out;
}

void Set(Propagator& p, const char* name, int32_t value) { p.SetValue(p.GetParameterIndex(name), value); }
void Set(Propagator& p, const char* name, float value) { p.SetValue(p.GetParameterIndex(name), value); }
// The type of the argument picks the overload, so 1 and 1.0f set different kinds of value and a
// plain 1.0 is ambiguous. A string literal would silently end up here as a bool; text is therefore
// set through SetValue directly.
void Set(Propagator& p, const char* name, bool value) { p.SetValue(p.GetParameterIndex(name), value); }

TEST(Propagation, DefaultsGrowFiftySideStrandsPerBase)
{
    Hair hair;
    MakeBase(hair, 3, 5);
    Propagator propagator;
    ASSERT_TRUE(propagator.Apply(hair));
    ASSERT_EQ(hair.GetStrandCount(), 3 + 150);
    // The 3 bases keep their 15 vertices, and the 3 x 50 new strands have 4 points each: 615 in
    // all.
    EXPECT_EQ(hair.GetVertexCount(), 15 + 150 * 4);
    const std::vector<NewStrand> strands = NewStrands(hair, 3);
    std::set<int32_t> ids;
    for (size_t k = 0; k < strands.size(); ++k) {
        const NewStrand& s = strands[k];
        ids.insert(s.id);
        // Grown strands are stored base by base, 50 in a row, so k = 49 still belongs to base 0
        // and k = 50 to base 1.
        EXPECT_EQ(s.position.faceIndex, static_cast<int32_t>(k / 50));
        EXPECT_EQ(s.position.barycentricCoordinate.y(), static_cast<float>(k % 2));  // sides alternate
        // Together with the face index this shows that the triple is not a real barycentric
        // coordinate: z is a constant -1, and the three do not add up to 1.
        EXPECT_EQ(s.position.barycentricCoordinate.z(), -1.0f);
        EXPECT_GE(s.position.barycentricCoordinate.x(), 0.0f);
        EXPECT_LE(s.position.barycentricCoordinate.x(), 1.0f);
        ASSERT_EQ(s.points.size(), 4u);
        // In strand space the root is at the origin, so the length of the last point is the
        // distance from root to tip; the defaults let it vary between 8 and 10.
        const float length = s.points[3].Length();
        EXPECT_GT(length, 8.0f - 1e-4f);
        EXPECT_LE(length, 10.0f + 1e-4f);
        EXPECT_NEAR(s.points[0].Length(), 0.0f, 1e-6f);
    }
    // A set drops duplicates, so equal sizes mean that no id occurs twice.
    EXPECT_EQ(ids.size(), strands.size());
    int32_t group = 0;
    // Index 3 is the first grown strand. It has group 1 although the base hair came without
    // groups.
    hair.GetStrandGroups(3, 1, &group);
    EXPECT_EQ(group, 1);
}

TEST(Propagation, CandidatePositionsAlongTheBase)
{
    struct Case {
        int32_t method, count;
        float low, high;
        std::vector<float> expected;  // per base strand
    };
    // A single candidate goes to the middle of the range, (0.2 + 0.6) / 2 = 0.4, while several are
    // spread evenly with both ends included. Method 2 ignores the count and takes the base
    // vertices: of the five positions from 0 to 1, those at 0.5 and above lie inside the range
    // from 0.3 to 1.
    const Case cases[] = {
        {0, 1, 0.0f, 1.0f, {0.5f}},
        {0, 1, 0.2f, 0.6f, {0.4f}},
        {0, 3, 0.0f, 1.0f, {0.0f, 0.5f, 1.0f}},
        {0, 2, 0.9f, 0.3f, {0.3f, 0.3f}},            // low above high: all at high
        {2, 0, 0.3f, 1.0f, {0.5f, 0.75f, 1.0f}},     // at the base vertices inside the range
    };
    for (const Case& c : cases) {
        Hair hair;
        MakeBase(hair, 2, 5);
        Propagator propagator;
        Set(propagator, "generationMethod", c.method);
        Set(propagator, "count", c.count);
        Set(propagator, "lowRange", c.low);
        Set(propagator, "highRange", c.high);
        ASSERT_TRUE(propagator.Apply(hair));
        const std::vector<NewStrand> strands = NewStrands(hair, 2);
        ASSERT_EQ(strands.size(), 2 * c.expected.size()) << c.method;
        // The modulo restarts the expected list at each base: with three positions, k = 3 is the
        // first candidate of the second base.
        for (size_t k = 0; k < strands.size(); ++k)
            EXPECT_NEAR(strands[k].position.barycentricCoordinate.x(), c.expected[k % c.expected.size()], 1e-6f);
    }
}

TEST(Propagation, OperatorIdsAreUniqueAndPushedPastLoadedOnes)
{
    Hair a, b;
    // Both hairs have the same base id 100, so only the operator id can keep the grown strand ids
    // apart.
    MakeBase(a, 1, 3);
    MakeBase(b, 1, 3);
    Propagator first, second;
    first.Apply(a);
    second.Apply(b);
    int32_t idA = 0, idB = 0;
    first.GetValue(first.GetParameterIndex("operatorId"), idA);
    second.GetValue(second.GetParameterIndex("operatorId"), idB);
    EXPECT_NE(idA, 0);
    EXPECT_NE(idA, idB);
    EXPECT_NE(NewStrands(a, 1)[0].id, NewStrands(b, 1)[0].id);
    Propagator loaded;
    // An id set from outside, as when a scene is loaded, moves the shared counter past it.
    Set(loaded, "operatorId", 4000);
    Propagator fresh;
    // Zero is not kept but replaced by a new id. The check allows more than 4001, since the
    // counter may already have been further on.
    Set(fresh, "operatorId", 0);
    int32_t next = 0;
    fresh.GetValue(fresh.GetParameterIndex("operatorId"), next);
    EXPECT_GE(next, 4001);
}

TEST(Propagation, SameSeedAndBaseIdsGiveTheSameStrands)
{
    Propagator propagator;
    // A fixed id keeps the strands independent of how many propagators were created before; the
    // two random settings give the comparison something to vary.
    Set(propagator, "operatorId", 7);
    Set(propagator, "fanningRandomness", 0.3f);
    Set(propagator, "twist", 0.5f);
    Hair once, again;
    MakeBase(once, 4, 6);
    MakeBase(again, 4, 6);
    propagator.Apply(once);
    // Without this the second hair, which has the same topology, could reuse the cached layout,
    // and the test would not show that it is computed alike twice.
    propagator.InvalidateLayout();
    propagator.Apply(again);
    const auto a = NewStrands(once, 4), b = NewStrands(again, 4);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].id, b[k].id);
        EXPECT_EQ(a[k].points, b[k].points);
    }
    // A different seed has to move at least the first strand; the layout is dropped again so that
    // the new seed is used.
    Set(propagator, "randomSeed", 2);
    propagator.InvalidateLayout();
    Hair other;
    MakeBase(other, 4, 6);
    propagator.Apply(other);
    EXPECT_NE(NewStrands(other, 4)[0].points, a[0].points);
}

// A hair kept in strand space and its copy moved to object space are the same strands: propagation
// gives both the same bits, however the stack hands them on.
TEST(Propagation, TheSameStrandsInEitherCoordinateSpaceGiveTheSameBits)
{
    const auto make = [](Hair& hair) {
        MakeBase(hair, 5, 7);
        hair.SetUsesPerStrandTransformations(true);
        std::vector<Geometry::Matrix34> transforms;
        for (int32_t s = 0; s < 5; ++s) {
            // A different rotation about two axes for each strand, with angles that do not produce
            // round numbers, so that a difference in rounding between the two ways would show.
            Geometry::Matrix34 turn = Geometry::Matrix34::RotationZ(0.37f + 0.61f * static_cast<float>(s)) *
                                      Geometry::Matrix34::RotationX(0.23f * static_cast<float>(s + 1));
            // Elements 9 to 11 hold the translation. For s = 1 and k = 2 it is 1.3 + 1.4 - 0.45 =
            // 2.25.
            for (int k = 0; k < 3; ++k)
                turn[9 + k] = 1.3f * static_cast<float>(s) + 0.7f * static_cast<float>(k) - 0.45f;
            transforms.push_back(turn);
        }
        hair.SetStrandToObjectTransforms(0, 5, transforms.data());
    };
    Hair strandSpace, objectSpace;
    make(strandSpace);
    make(objectSpace);
    // Done after the transforms are set, as converting the stored points depends on them. The
    // check below makes sure that the two hairs really differ in the space they are kept in.
    objectSpace.SetCoordinateSpace(IHair::CoordinateSpace::Object);
    ASSERT_EQ(strandSpace.GetCoordinateSpace(), IHair::CoordinateSpace::Strand);

    Propagator propagator;
    Set(propagator, "operatorId", 7);
    Set(propagator, "twist", 0.3f);
    Set(propagator, "fanning", 0.4f);
    propagator.Apply(strandSpace);
    propagator.InvalidateLayout();
    propagator.Apply(objectSpace);
    ASSERT_EQ(strandSpace.GetVertexCount(), objectSpace.GetVertexCount());
    // Makes sure strands were grown, otherwise only the base strands would be compared.
    ASSERT_GT(strandSpace.GetStrandCount(), 5);
    std::vector<Vector3> a(static_cast<size_t>(strandSpace.GetVertexCount())), b(a.size());
    // Both are read in object space, the one space in which the two hairs can be compared
    // directly.
    strandSpace.GetVertices(0, strandSpace.GetVertexCount(), a.data(), IHair::CoordinateSpace::Object);
    objectSpace.GetVertices(0, objectSpace.GetVertexCount(), b.data(), IHair::CoordinateSpace::Object);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(a[i] == b[i]) << "point " << i << ": " << a[i].x() << " " << a[i].y() << " " << a[i].z() << " against "
                                  << b[i].x() << " " << b[i].y() << " " << b[i].z();
}

// The cached layout is kept while the hash holds; this hair holds it whatever changes.
class FixedHashHair : public Hair {
public:
    // A constant hash makes each such hair look unchanged, so a second Apply keeps the layout made
    // for the first.
    uint64_t GetTopologyHash() const override { return 1; }
};

TEST(Propagation, EntriesOfVanishedBasesTakeNoSlots)
{
    Propagator propagator;
    Set(propagator, "count", 3);
    FixedHashHair first;
    MakeBase(first, 3, 4);
    propagator.Apply(first);
    ASSERT_EQ(first.GetStrandCount(), 3 + 9);

    FixedHashHair second;
    MakeBase(second, 3, 4);
    const int32_t otherId = 555;
    // Renames the middle base without invalidating the layout. The cached entries still name 101,
    // which no longer exists, and 555 has no entries, so neither gives strands: 2 bases x 3 = 6
    // remain.
    second.SetStrandIds(1, 1, &otherId);  // base 101 is gone
    EXPECT_TRUE(propagator.Apply(second));
    ASSERT_EQ(second.GetStrandCount(), 3 + 6);
    EXPECT_EQ(second.GetVertexCount(), 12 + 6 * 4);
    for (const NewStrand& s : NewStrands(second, 3)) {
        // Base indices 0 and 2 are left; an entry of the lost base must not be moved onto another
        // strand.
        EXPECT_TRUE(s.position.faceIndex == 0 || s.position.faceIndex == 2);
        for (const Vector3& p : s.points)
            EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
    }
}

TEST(Propagation, SideAndPointCountsBelowTheirMinimaAreRaised)
{
    Hair hair;
    MakeBase(hair, 2, 3);
    Propagator propagator;
    // Zero sides are raised to one, so each strand is on side 0, and one point per strand is
    // raised to two, the fewest that form a segment. The finite check covers divisions by the
    // number of sides or segments.
    Set(propagator, "sideCount", 0);
    Set(propagator, "verticesPerRootCount", 1);
    Set(propagator, "count", 4);
    ASSERT_TRUE(propagator.Apply(hair));
    ASSERT_EQ(hair.GetStrandCount(), 2 + 8);
    for (const NewStrand& s : NewStrands(hair, 2)) {
        ASSERT_EQ(s.points.size(), 2u);
        EXPECT_EQ(s.position.barycentricCoordinate.y(), 0.0f);
        for (const Vector3& p : s.points)
            EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
    }
}

TEST(Propagation, EmptyHairAndZeroCountsAddNothing)
{
    Hair empty;
    Propagator propagator;
    // Having nothing to grow from counts as success, not as failure.
    EXPECT_TRUE(propagator.Apply(empty));
    EXPECT_EQ(empty.GetStrandCount(), 0);
    Hair hair;
    MakeBase(hair, 2, 3);
    Set(propagator, "count", 0);
    propagator.InvalidateLayout();
    EXPECT_TRUE(propagator.Apply(hair));
    EXPECT_EQ(hair.GetStrandCount(), 2);
    Set(propagator, "count", 1);
    Set(propagator, "countPerStrand", false);  // 1 / 2 strands rounds to none
    // The hair has gained no strands, so its hash is the same as before and only this call makes
    // the changed parameters count.
    propagator.InvalidateLayout();
    EXPECT_TRUE(propagator.Apply(hair));
    EXPECT_EQ(hair.GetStrandCount(), 2);
}

TEST(Propagation, StrandGroupPatternSelectsBases)
{
    Hair hair;
    MakeBase(hair, 3, 4);
    hair.SetUsesStrandGroups(true);
    const int32_t groups[3] = {1, 2, 1};
    hair.SetStrandGroups(0, 3, groups);
    Propagator propagator;
    Set(propagator, "count", 2);
    // Only base 1 is in group 2, so the count of 2 applies to that base alone.
    propagator.SetValue(propagator.GetParameterIndex("strandGroupPattern"), L"2");
    ASSERT_TRUE(propagator.Apply(hair));
    const auto strands = NewStrands(hair, 3);
    ASSERT_EQ(strands.size(), 2u);
    for (const NewStrand& s : strands)
        EXPECT_EQ(s.position.faceIndex, 1);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

namespace Tavrin::Plugins::Kavrilon {
namespace {

TEST(Propagation, TextureCoordinatesInheritedOrFlatMapped)
{
    Hair hair;
    MakeBase(hair, 2, 3);
    hair.SetTextureCoordinateChannelCount(1);
    const Vector3 baseUv[2] = {Vector3(0.25f, 0.5f, 0.0f), Vector3(0.75f, 0.5f, 0.0f)};
    hair.SetTextureCoordinates(0, 0, 2, baseUv, IHair::StrandDataType::PerStrand);
    Propagator propagator;
    Set(propagator, "count", 2);
    // Method 1 hands each base strand's coordinate to the strands grown on it, and the channel
    // stays per strand.
    Set(propagator, "textureMappingMethod", 1);
    ASSERT_TRUE(propagator.Apply(hair));
    ASSERT_EQ(hair.GetStrandCount(), 6);
    for (int32_t s = 2; s < 6; ++s) {
        Vector3 uv;
        ASSERT_TRUE(hair.GetTextureCoordinates(0, s, 1, &uv, IHair::StrandDataType::PerStrand));
        // With two strands per base, strands 2 and 3 belong to base 0 and strands 4 and 5 to base
        // 1.
        EXPECT_EQ(uv, baseUv[(s - 2) / 2]);
    }

    Hair flat;
    MakeBase(flat, 1, 3);
    Propagator mapper;
    Set(mapper, "count", 4);
    Set(mapper, "lengthRandomness", 0.0f);
    // Method 2 lays the hair out flat. The hair starts without a texture channel, so the
    // propagator has to create one, and it is per vertex because the base strand's second
    // coordinate changes along its length.
    Set(mapper, "textureMappingMethod", 2);
    ASSERT_TRUE(mapper.Apply(flat));
    ASSERT_EQ(flat.GetStrandCount(), 5);
    ASSERT_EQ(flat.GetTextureCoordinateDataType(0), IHair::StrandDataType::PerVertex);
    std::vector<Vector3> uv(static_cast<size_t>(flat.GetVertexCount()));
    ASSERT_TRUE(flat.GetTextureCoordinates(0, 0, flat.GetVertexCount(), uv.data(), IHair::StrandDataType::PerVertex));
    EXPECT_EQ(uv[0], Vector3(0.5f, 0.0f, 0.0f));  // the base: 1 / sideCount, position along it
    EXPECT_EQ(uv[2], Vector3(0.5f, 1.0f, 0.0f));
    for (int32_t s = 1; s < 5; ++s) {
        Tavrin::Kavrilon::MeshSurfacePosition position;
        flat.GetSurfaceDependencies(s, 1, &position);
        const float side = position.barycentricCoordinate.y();
        for (int32_t i = 0; i < 4; ++i) {
            // Skips the 3 vertices of the base and then 4 for each earlier grown strand: s = 2
            // starts at 3 + 4 = 7.
            const Vector3& p = uv[static_cast<size_t>(3 + (s - 1) * 4 + i)];
            // Each of the two sides owns half of the width, 0 to 0.5 for side 0 and 0.5 to 1 for
            // side 1. The second coordinate is the strand's place along the base and is the same
            // for all its points.
            EXPECT_GE(p.x(), side * 0.5f - 1e-6f);
            EXPECT_LE(p.x(), side * 0.5f + 0.5f + 1e-6f);
            EXPECT_EQ(p.y(), position.barycentricCoordinate.x());
        }
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

/*
 * Drives a Clumper the way a host would: state goes in through its numbered parameters,
 * LoadClumpsFromParameters turns it into clumps, roots and per-clump overrides, and
 * StoreClumpsToParameters writes it back. FillStateParameters supplies the common starting state
 * of three clumps and four roots, and several tests then overwrite single arrays to damage or
 * extend it before loading. The order set, load, edit, store matters, because loading empties the
 * index arrays it has read. The second half checks the free geometry functions behind the clump
 * stems, using Line to build straight stems whose results can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "hair/hair.h"
#include "hair/tests/haircapturelog.h"
#include "operators/shaping/clumper.h"
#include "operators/shaping/clumppatterns.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Core::ParameterPurpose;
using Core::ParameterType;
using Tavrin::Kavrilon::Testing::HairCaptureLog;

// One row of the expected parameter table. Numeric defaults of the three scalar types share the
// float field and are converted back when compared. For strings and arrays the value is a
// placeholder that no check reads.
struct Expected {
    const char* name;
    ParameterType type;
    float value;  // ints, bools and floats
    ParameterPurpose purpose;
};

TEST(ClumpDefinition, FortyParametersInOrderWithTheirDefaults)
{
    using T = ParameterType;
    using P = ParameterPurpose;
    // A row's position is the parameter index it is checked against, so inserting or moving a row
    // shifts the expected index of everything after it. The two count assertions below stop the
    // test before the loop could run past this table or the definition.
    const Expected expected[] = {
        {"amount", T::Float, 1.0f, P::None},
        {"twist", T::Float, 0.0f, P::Angle},
        {"strandGroupPattern", T::String, 0.0f, P::None},
        {"randomSeed", T::Int, 1.0f, P::Seed},
        {"clumpBarycentricCoordinates", T::Vector3Array, 0.0f, P::None},
        {"clumpFaceIndices", T::IntArray, 0.0f, P::None},
        {"rootBarycentricCoordinates", T::Vector3Array, 0.0f, P::None},
        {"rootFaceIndices", T::IntArray, 0.0f, P::None},
        {"rootClosestClumpIndices", T::IntArray, 0.0f, P::None},
        {"perClumpIndices", T::IntArray, 0.0f, P::None},
        {"clumpAmountCurvesKnotCounts", T::IntArray, 0.0f, P::None},
        {"clumpValueCurvesPositions", T::FloatArray, 0.0f, P::None},
        {"clumpValueCurvesValues", T::FloatArray, 0.0f, P::None},
        {"clumpValueCurvesInterpolations", T::IntArray, 0.0f, P::None},
        {"clumpTwistCurvesKnotCounts", T::IntArray, 0.0f, P::None},
        {"clumpTwistCurvesPositions", T::FloatArray, 0.0f, P::None},
        {"clumpTwistCurvesValues", T::FloatArray, 0.0f, P::None},
        {"clumpTwistCurvesInterpolations", T::IntArray, 0.0f, P::None},
        {"perClumpAmounts", T::FloatArray, 0.0f, P::None},
        {"perClumpTwists", T::FloatArray, 0.0f, P::None},
        {"clumpPatternIndices", T::IntArray, 0.0f, P::None},
        {"perClumpPatternIndices", T::IntArray, 0.0f, P::None},
        {"flyawayFraction", T::Float, 0.05f, P::Fraction},
        {"flyawayAmount", T::Float, 0.1f, P::None},
        {"rootBlendingPosition", T::Float, 0.1f, P::None},
        {"roundClumps", T::Bool, 0.0f, P::None},
        {"setClumpSize", T::Bool, 0.0f, P::None},
        {"clumpSize", T::Float, 10.0f, P::None},
        {"clumpCreateMethod", T::Int, 0.0f, P::None},
        {"clumpCenterGuideIds", T::IntArray, 0.0f, P::None},
        {"addClumpIndexChannel", T::Bool, 0.0f, P::None},
        {"preserveStrandLengths", T::Bool, 0.0f, P::None},
        {"attractToClosestStemPoint", T::Bool, 0.0f, P::None},
        {"maximumClosestRegionClumpCandidates", T::Int, 10.0f, P::None},
        {"setGuideClumpShapes", T::Bool, 1.0f, P::None},
        {"regionDifferenceThreshold", T::Float, 0.05f, P::None},
        {"clumpPatternRotation", T::Float, 0.0f, P::None},
        {"useUvSpace", T::Bool, 0.0f, P::None},
        {"uvMappingChannel", T::Int, 0.0f, P::None},
        {"respectHairParts", T::Bool, 0.0f, P::None},
    };
    const Core::OperatorDefinition& definition = Clumper::GetOperatorDefinition();
    EXPECT_STREQ(definition.GetName(), "Clump");
    EXPECT_EQ(definition.type, 26);
    ASSERT_EQ(definition.GetParameterCount(), 40);
    ASSERT_EQ(Clumper::ParameterCount, 40);
    // Comparing addresses shows that repeated calls hand back one shared definition rather than
    // building a new one, so a reference to it can be kept.
    EXPECT_EQ(&Clumper::GetOperatorDefinition(), &definition);
    const Clumper clumper;
    for (int32_t i = 0; i < 40; ++i) {
        const Expected& e = expected[i];
        const Core::ParameterDefinition& p = definition.GetParameterDefinition(i);
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(p.name, e.name);
        EXPECT_EQ(p.type, e.type);
        EXPECT_EQ(p.purpose, e.purpose);
        // Lookup by name has to agree with the position in the definition, since the other tests
        // address parameters by enumerator while this table lists them by name.
        EXPECT_EQ(clumper.GetParameterIndex(e.name), i);
        switch (e.type) {
        case T::Float:
            EXPECT_EQ(clumper.GetFloat(i), e.value);
            break;
        case T::Int:
            EXPECT_EQ(clumper.GetInt(i), static_cast<int32_t>(e.value));
            break;
        case T::Bool:
            EXPECT_EQ(clumper.GetBool(i), e.value != 0.0f);
            break;
        case T::String: {
            // An unset string may come back either as a null pointer or as an empty string. Null
            // is tested first so that the dereference is reached only with a real pointer.
            const wchar_t* text = nullptr;
            clumper.GetValue(i, text);
            EXPECT_TRUE(text == nullptr || *text == 0);
            break;
        }
        case T::IntArray:
            EXPECT_TRUE(clumper.GetIntArray(i).empty());
            break;
        // Vector and float arrays end up here, so for them only the name, type, purpose and index
        // are checked and not their default content.
        default:
            break;
        }
    }
}

// Clump state with every kind of content, built through the parameters as a host would load it.
void FillStateParameters(Clumper& clumper)
{
    // Entry 1 of both the clumps and the roots carries face -2 and a coordinate such as (1, 2, 3)
    // that does not sum to one. It stands for a position given directly instead of on a face, and
    // loading has to keep such a triple as it is, without normalising it.
    const std::vector<Vector3> clumpBary = {{0.2f, 0.3f, 0.5f}, {1.0f, 2.0f, 3.0f}, {0.1f, 0.1f, 0.8f}};
    const std::vector<int32_t> clumpFaces = {4, -2, 7};
    const std::vector<Vector3> rootBary = {{0.5f, 0.5f, 0.0f}, {4.0f, 5.0f, 6.0f}, {0.0f, 0.0f, 1.0f}, {0.3f, 0.3f, 0.4f}};
    const std::vector<int32_t> rootFaces = {1, -2, 3, 9};
    // There is one entry for each of the four roots, naming a clump from 0 to 2. The -1 marks a
    // root that belongs to no clump and has to survive a round trip unchanged.
    const std::vector<int32_t> rootClumps = {0, 1, -1, 2};
    clumper.SetValue(Clumper::ClumpBarycentricCoordinates, Span<const Vector3>(clumpBary));
    clumper.SetValue(Clumper::ClumpFaceIndices, Span<const int32_t>(clumpFaces));
    clumper.SetValue(Clumper::RootBarycentricCoordinates, Span<const Vector3>(rootBary));
    clumper.SetValue(Clumper::RootFaceIndices, Span<const int32_t>(rootFaces));
    clumper.SetValue(Clumper::RootClosestClumpIndices, Span<const int32_t>(rootClumps));
}

// Exercises the full path: parameters to state, edits to the state, state back to parameters, a
// copy to a second clumper and a load there. Clump 2 gets an amount curve and patterns and clump 0
// a twist curve, so data put under the wrong clump or the wrong curve would show.
TEST(ClumpState, StoreThenLoadGivesTheSameClumps)
{
    Clumper source;
    FillStateParameters(source);
    // Turns the raw arrays into clumps and roots before anything is edited. The overrides below
    // are then added to the loaded state, and the later store writes both together.
    source.LoadClumpsFromParameters();
    Clumper::PerClumpParameters* a = source.GetPerClumpParameters(2, true);
    a->amount = 0.25f;
    a->twist = -1.5f;
    // Knots are given as position, value, id and interpolation. The ids 7, 9 and 4 are
    // deliberately out of step with the order, because storing does not keep them: the loaded
    // knots are expected to be numbered 0, 1, 2.
    a->amountCurveKnots = {{0.0f, 1.0f, 7, 1}, {0.5f, 0.2f, 9, 3}, {1.0f, 0.0f, 4, 0}};
    a->patternIndices = {3, 1};
    // The pointer to the first override is read again near the end of the test, so adding a second
    // override must not move the existing one in memory.
    Clumper::PerClumpParameters* b = source.GetPerClumpParameters(0, true);
    b->twistCurveKnots = {{0.0f, 0.0f, 0, 2}, {1.0f, 1.0f, 1, 2}};
    source.StoreClumpsToParameters();

    Clumper loaded;
    // The second clumper receives parameter values and then loads from them, so an edit that the
    // store step failed to write out would be lost here and fail the comparisons below.
    Core::CopyParameters(source, loaded, Clumper::GetOperatorDefinition());
    loaded.LoadClumpsFromParameters();
    ASSERT_EQ(loaded.GetClumpCount(), 3);
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(loaded.GetClumpRootPositions()[c].faceIndex, source.GetClumpRootPositions()[c].faceIndex);
        EXPECT_EQ(loaded.GetClumpRootPositions()[c].barycentricCoordinate, source.GetClumpRootPositions()[c].barycentricCoordinate);
    }
    // The stored -2 must be the same number as this constant, otherwise saved direct positions
    // would be read as ordinary face indices.
    EXPECT_EQ(loaded.GetClumpRootPositions()[1].faceIndex, DirectSurfacePositionFace);
    ASSERT_EQ(loaded.GetRootPositions().size(), 4u);
    EXPECT_EQ(loaded.GetRootClosestClumpIndices(), (std::vector<int32_t>{0, 1, -1, 2}));
    EXPECT_EQ(loaded.GetRootPositions()[1].barycentricCoordinate, Vector3(4.0f, 5.0f, 6.0f));

    const Clumper::PerClumpParameters* la = loaded.FindPerClumpParameters(2);
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(la->amount, 0.25f);
    EXPECT_EQ(la->twist, -1.5f);
    EXPECT_EQ(la->patternIndices, (std::vector<int32_t>{3, 1}));
    ASSERT_EQ(la->amountCurveKnots.size(), 3u);
    for (int32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(la->amountCurveKnots[j].position, a->amountCurveKnots[j].position);
        EXPECT_EQ(la->amountCurveKnots[j].value, a->amountCurveKnots[j].value);
        EXPECT_EQ(la->amountCurveKnots[j].interpolation, a->amountCurveKnots[j].interpolation);
        // The id is the knot's place in its curve and not the one it was created with, so code
        // holding on to a knot id cannot rely on it across a store and load.
        EXPECT_EQ(la->amountCurveKnots[j].id, j);
    }
    // Clump 2 was given no twist curve. Its knot count of zero must leave it empty instead of
    // taking the two knots that belong to clump 0.
    EXPECT_TRUE(la->twistCurveKnots.empty());
    const Clumper::PerClumpParameters* lb = loaded.FindPerClumpParameters(0);
    ASSERT_NE(lb, nullptr);
    ASSERT_EQ(lb->twistCurveKnots.size(), 2u);
    EXPECT_EQ(lb->twistCurveKnots[1].id, 1);
    EXPECT_EQ(lb->twistCurveKnots[1].interpolation, 2);

    // The state parameters are emptied once loaded; curves and pattern lists stay.
    for (int32_t id : {Clumper::ClumpFaceIndices, Clumper::RootFaceIndices, Clumper::RootClosestClumpIndices,
                       Clumper::PerClumpIndices, Clumper::PerClumpPatternIndices})
        EXPECT_TRUE(loaded.GetIntArray(id).empty()) << id;
    // In contrast to the index arrays above, the curve arrays remain filled after loading, so an
    // array that still has content does not mean that a load is pending.
    EXPECT_FALSE(loaded.GetIntArray(Clumper::ClumpAmountCurvesKnotCounts).empty());
}

// The stored pattern array is a run of records, each a count followed by that many indices. A
// wrong count would shift the reading of every later record, which is why the order of the
// overrides in the index array has to match.
TEST(ClumpState, PatternListsAreReadCountFirst)
{
    Clumper clumper;
    // The global list is set before loading, as the host does; stored lists stand on their own.
    const std::vector<int32_t> global = {9};
    clumper.SetValue(Clumper::ClumpPatternIndices, Span<const int32_t>(global));
    const std::vector<int32_t> indices = {3, 4};
    const std::vector<float> values = {0.5f, 0.5f};
    // Read as count 2 with patterns 5 and 7 for clump 3, then count 0 for clump 4.
    const std::vector<int32_t> patterns = {2, 5, 7, 0};
    clumper.SetValue(Clumper::PerClumpIndices, Span<const int32_t>(indices));
    clumper.SetValue(Clumper::PerClumpAmounts, Span<const float>(values));
    clumper.SetValue(Clumper::PerClumpTwists, Span<const float>(values));
    clumper.SetValue(Clumper::PerClumpPatternIndices, Span<const int32_t>(patterns));
    clumper.LoadClumpsFromParameters();
    ASSERT_NE(clumper.FindPerClumpParameters(3), nullptr);
    ASSERT_NE(clumper.FindPerClumpParameters(4), nullptr);
    EXPECT_EQ(clumper.FindPerClumpParameters(3)->patternIndices, (std::vector<int32_t>{5, 7}));
    // A stored count of zero means an empty list and does not fall back to the global list {9}.
    // Falling back would change what a saved clump looks like after loading.
    EXPECT_TRUE(clumper.FindPerClumpParameters(4)->patternIndices.empty());
}

// Describes one damaged set of arrays and what should be left of it. The pattern records decide
// how many overrides are kept, while broken knot data costs an override its curve but not its
// place.
struct DamagedCase {
    const char* what;
    std::vector<int32_t> patterns;
    std::vector<int32_t> knotCounts;
    int32_t knotValues;
    int32_t keptOverrides;
    bool firstHasCurve;
};

TEST(ClumpState, DamagedStoredArraysAreBoundedAndIncompleteRecordsDropped)
{
    // Two overrides, for clumps 0 and 1, are read in each case. In the first, clump 0 takes {5},
    // then clump 1 asks for 9 values with one left and is dropped. A count of -3 at the start
    // keeps neither, as the next record can no longer be located. With counts {2, 5} and four
    // knots, clump 0 takes two and clump 1 finds two instead of five, so it gets no curve. In the
    // last, clump 1 has no count at all.
    const DamagedCase cases[] = {
        {"pattern count past the end", {1, 5, 9, 0}, {}, 0, 1, false},
        {"negative pattern count", {-3, 1}, {}, 0, 0, false},
        {"knot count past the knots", {0, 0}, {2, 5}, 4, 2, true},
        {"knot counts shorter than the overrides", {0, 0}, {1}, 1, 2, true},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.what);
        HairCaptureLog log;
        Clumper clumper;
        FillStateParameters(clumper);
        const std::vector<int32_t> indices = {0, 1};
        const std::vector<float> amounts = {0.5f, 0.6f};
        clumper.SetValue(Clumper::PerClumpIndices, Span<const int32_t>(indices));
        clumper.SetValue(Clumper::PerClumpAmounts, Span<const float>(amounts));
        clumper.SetValue(Clumper::PerClumpTwists, Span<const float>(amounts));
        clumper.SetValue(Clumper::PerClumpPatternIndices, Span<const int32_t>(c.patterns));
        clumper.SetValue(Clumper::ClumpAmountCurvesKnotCounts, Span<const int32_t>(c.knotCounts));
        // Positions, values and interpolations are made equally long, so in these cases the counts
        // are what is wrong and not the lengths of the knot arrays relative to each other.
        const std::vector<float> knots(static_cast<size_t>(c.knotValues), 0.5f);
        const std::vector<int32_t> kinds(static_cast<size_t>(c.knotValues), 1);
        clumper.SetValue(Clumper::ClumpValueCurvesPositions, Span<const float>(knots));
        clumper.SetValue(Clumper::ClumpValueCurvesValues, Span<const float>(knots));
        clumper.SetValue(Clumper::ClumpValueCurvesInterpolations, Span<const int32_t>(kinds));
        EXPECT_NO_THROW(clumper.LoadClumpsFromParameters());
        EXPECT_EQ(static_cast<int32_t>(clumper.GetAllPerClumpParameters().size()), c.keptOverrides);
        // The intact first curve must be read in full even though the record after it is broken,
        // and the broken one must come out empty instead of partly filled.
        if (c.firstHasCurve) {
            ASSERT_NE(clumper.FindPerClumpParameters(0), nullptr);
            EXPECT_EQ(clumper.FindPerClumpParameters(0)->amountCurveKnots.size(), static_cast<size_t>(c.knotCounts[0]));
            EXPECT_TRUE(clumper.FindPerClumpParameters(1)->amountCurveKnots.empty());
        }
    }
}

TEST(ClumpState, StoredRootsNamingNoClumpBecomeUnclumped)
{
    HairCaptureLog log;
    Clumper clumper;
    FillStateParameters(clumper);
    // With three clumps the valid indices are 0 to 2. The 3 lies just past the end and -7 is a
    // negative other than the usual marker; both must become -1, so that later code can index the
    // clump list with any value that is not negative.
    const std::vector<int32_t> rootClumps = {0, 3, -7, 2};
    clumper.SetValue(Clumper::RootClosestClumpIndices, Span<const int32_t>(rootClumps));
    clumper.LoadClumpsFromParameters();
    EXPECT_EQ(clumper.GetRootClosestClumpIndices(), (std::vector<int32_t>{0, -1, -1, 2}));
    EXPECT_TRUE(log.Logged(L"unclumped"));
}

// Covers how an override comes into being. Asking without the create flag leaves a missing entry
// missing, and asking with it starts the entry from the global amount and pattern list, so a new
// override changes nothing until it is edited.
TEST(ClumpState, PerClumpParametersAndKnotVectors)
{
    Clumper clumper;
    clumper.SetValue(Clumper::Amount, 0.4f);
    const std::vector<int32_t> patterns = {1, 2};
    clumper.SetValue(Clumper::ClumpPatternIndices, Span<const int32_t>(patterns));
    EXPECT_EQ(clumper.GetPerClumpParameters(5, false), nullptr);
    Clumper::PerClumpParameters* entry = clumper.GetPerClumpParameters(5, true);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->amount, 0.4f);
    EXPECT_EQ(entry->patternIndices, patterns);
    entry->amount = 0.9f;
    // The create flag on an existing entry returns that entry and does not reset it: the edited
    // 0.9 stays and the global 0.4 is not copied in again.
    EXPECT_EQ(clumper.GetPerClumpParameters(5, true), entry);
    EXPECT_EQ(entry->amount, 0.9f);
    EXPECT_EQ(&Clumper::GetKnotsVector(Clumper::ClumpAmountCurvesKnotCounts, *entry), &entry->amountCurveKnots);
    EXPECT_EQ(&Clumper::GetKnotsVector(Clumper::ClumpTwistCurvesKnotCounts, *entry), &entry->twistCurveKnots);
    HairCaptureLog log;
    // A curve is chosen by its knot count parameter alone. The positions parameter belongs to the
    // same amount curve, yet it is refused with an exception and not mapped to it.
    EXPECT_THROW(Clumper::GetKnotsVector(Clumper::ClumpValueCurvesPositions, *entry), std::logic_error);
}

// The changed flag is what tells a caller that work derived from the patterns is out of date. It
// has to notice a new list, a shorter list, and a pattern hair that was altered while the list of
// pointers stayed the same.
TEST(ClumpState, BindingPatternsReportsChanges)
{
    // Declared ahead of the clumper, so the hairs are destroyed after it and pointers to them stay
    // valid for its whole lifetime.
    Hair a, b;
    a.SetUsesStrandTopology(true);
    b.SetUsesStrandTopology(true);
    a.SetStrandCount(2);
    b.SetStrandCount(3);
    std::vector<Tavrin::Kavrilon::IHair*> patterns = {&a, &b};
    Clumper clumper;
    bool changed = false;
    clumper.SetClumpPatterns(patterns, changed);
    EXPECT_TRUE(changed);
    // The flag still holds true from the first call, so this also shows that an unchanged binding
    // writes false instead of leaving the variable alone.
    clumper.SetClumpPatterns(patterns, changed);
    EXPECT_FALSE(changed);
    // The pointers stay identical and only the strand count goes from 3 to 4, so comparing
    // addresses would not be enough to detect this.
    b.SetStrandCount(4);
    clumper.SetClumpPatterns(patterns, changed);
    EXPECT_TRUE(changed);
    patterns.pop_back();
    clumper.SetClumpPatterns(patterns, changed);
    EXPECT_TRUE(changed);
}

TEST(ClumpState, DeletingAllClumpsKeepsOverrides)
{
    Clumper clumper;
    FillStateParameters(clumper);
    clumper.LoadClumpsFromParameters();
    // Creates an override for clump 1, which must outlive the clump list itself. Deleting clumps
    // therefore does not return a clumper to its initial state.
    clumper.GetPerClumpParameters(1, true);
    EXPECT_FALSE(clumper.HasNoClumps());
    clumper.DeleteAllClumps();
    EXPECT_TRUE(clumper.HasNoClumps());
    EXPECT_NE(clumper.FindPerClumpParameters(1), nullptr);
}

// ---- stem geometry ----

TEST(ClumpGeometry, FitRectangleToAspect)
{
    // The aspect is width over height, and the result is the largest rectangle of that aspect
    // inside the box, about the same centre. For the 4 by 2 box, aspect 1 narrows the width to 2,
    // giving x from 1 to 3, and aspect 4 lowers the height to 1, giving y from 0.5 to 1.5.
    const Geometry::Box<2, float> wide(Vector2(0.0f, 0.0f), Vector2(4.0f, 2.0f));
    const Geometry::Box<2, float> square = FitRectangleToAspect(wide, 1.0f);
    EXPECT_EQ(square.min(), Vector2(1.0f, 0.0f));
    EXPECT_EQ(square.max(), Vector2(3.0f, 2.0f));
    const Geometry::Box<2, float> flat = FitRectangleToAspect(wide, 4.0f);
    EXPECT_EQ(flat.min(), Vector2(0.0f, 0.5f));
    EXPECT_EQ(flat.max(), Vector2(4.0f, 1.5f));
}

TEST(ClumpGeometry, SectorsOfOffsets)
{
    // The circle is cut into 16 sectors counted from +X towards +Y, a quarter turn being four of
    // them. A zero offset has no angle and is given sector 0. The last case lies a hair below +X:
    // in float, a full turn minus 1e-7 rounds back to a full turn, which a plain division would
    // place in sector 16, beyond the last valid index.
    const std::pair<Vector2, int32_t> cases[] = {
        {Vector2(1.0f, 0.0f), 0}, {Vector2(0.0f, 1.0f), 4},  {Vector2(0.0f, -1.0f), 12},
        {Vector2(-1.0f, 0.0f), 8}, {Vector2(0.0f, 0.0f), 0}, {Vector2(1.0f, -1e-7f), 15},
    };
    for (const auto& [offset, sector] : cases)
        EXPECT_EQ(RoundClumpShape::GetSectorIndex(offset), sector) << offset.x() << " " << offset.y();
}

TEST(ClumpGeometry, RoundShapeRadiiAndMapping)
{
    RoundClumpShape shape;
    // Roots on the +X side only: centre (1, 0), radius 1 in sectors 0 and 8 around it.
    shape.AddRootOffset(Vector2(2.0f, 0.0f));
    shape.AddRootOffset(Vector2(0.0f, 0.0f));
    // The centre depends on the whole set of roots, so the radii around it can be settled only
    // after the last offset has been added. The getters and MapOffset are used after this call.
    shape.Finalize();
    EXPECT_EQ(shape.GetCentre(), Vector2(1.0f, 0.0f));
    EXPECT_FLOAT_EQ(shape.GetOverallRadius(), 1.0f);
    EXPECT_FLOAT_EQ(shape.GetSectorRadius(0), 1.0f);
    EXPECT_FLOAT_EQ(shape.GetSectorRadius(8), 1.0f);
    // A sector no root reached stays inside the overall radius, at half of it.
    EXPECT_FLOAT_EQ(shape.GetSectorRadius(4), 0.5f);
    // An offset on its sector's radius lands at distance R.
    EXPECT_NEAR(shape.MapOffset(Vector2(2.0f, 0.0f), 3.0f).Length(), 3.0f, 1e-6f);
    // The offset is first taken from the centre, 1.5 - 1 = 0.5, then divided by the radius 1 of
    // sector 0 and multiplied by the target radius 3, which gives 1.5.
    EXPECT_NEAR(shape.MapOffset(Vector2(1.5f, 0.0f), 3.0f).x(), 1.5f, 1e-6f);
    // The centre itself has no direction.
    EXPECT_EQ(shape.MapOffset(Vector2(1.0f, 0.0f), 0.0f), Vector2(0.0f, 0.0f));
}

// A straight stem along Z with identity axes and unit spacing, so the Z of a result directly tells
// the fractional index it was taken from. A count of one gives a stem without segments.
std::vector<Matrix34> Line(int32_t count)
{
    std::vector<Matrix34> transforms;
    for (int32_t i = 0; i < count; ++i) {
        Matrix34 m = Matrix34::Identity();
        m.SetTranslation(Vector3(0.0f, 0.0f, static_cast<float>(i)));
        transforms.push_back(m);
    }
    return transforms;
}

TEST(ClumpGeometry, InterpolationAlongTransforms)
{
    const std::vector<Matrix34> line = Line(3);
    // The parameter spans the segments and not the transforms: three transforms make two segments,
    // so 0.25 lands at 0.5.
    EXPECT_EQ(GetLinearlyInterpolatedValue(line, 0.25f).GetTranslation(), Vector3(0.0f, 0.0f, 0.5f));
    EXPECT_EQ(GetLinearlyInterpolatedValue(line, 1.0f).GetTranslation(), Vector3(0.0f, 0.0f, 2.0f));
    // Scaled, this would be 1.99999, but a parameter this close to the end is expected to give the
    // last transform itself.
    EXPECT_EQ(GetLinearlyInterpolatedValue(line, 0.999995f).GetTranslation(), Vector3(0.0f, 0.0f, 2.0f));
    const std::vector<Matrix34> single = Line(1);
    // A single transform has nothing to interpolate towards, so a parameter inside the range
    // returns it unchanged.
    EXPECT_EQ(GetLinearlyInterpolatedValue(single, 0.7f).GetTranslation(), Vector3(0.0f, 0.0f, 0.0f));
    HairCaptureLog log;
    // Parameters outside 0 to 1 are refused and not clamped, so callers have to bring theirs into
    // range beforehand.
    EXPECT_THROW(GetLinearlyInterpolatedValue(line, 1.5f), std::logic_error);
    EXPECT_THROW(GetLinearlyInterpolatedValue(line, -0.1f), std::logic_error);
}

TEST(ClumpGeometry, ClosestStemSegment)
{
    const std::vector<Matrix34> line = Line(4);
    float parameter = -1.0f;
    // Four transforms make segments 0 to 2. The point projects onto z = 2.25, a quarter into
    // segment 2, and its sideways distance in X does not affect the parameter.
    EXPECT_EQ(FindClosestStemSegment(line, Vector3(1.0f, 0.0f, 2.25f), parameter), 2);
    EXPECT_FLOAT_EQ(parameter, 0.25f);
    EXPECT_EQ(FindClosestStemSegment(line, Vector3(0.0f, 0.0f, -5.0f), parameter), 0);
    EXPECT_EQ(parameter, 0.0f);
    // Past the end the answer is the last segment with parameter 1 and not index 3, so the segment
    // index plus one is still a valid transform.
    EXPECT_EQ(FindClosestStemSegment(line, Vector3(0.0f, 0.0f, 9.0f), parameter), 2);
    EXPECT_EQ(parameter, 1.0f);
    EXPECT_EQ(FindClosestStemSegment(Line(1), Vector3(3.0f, 0.0f, 0.0f), parameter), 0);
    HairCaptureLog log;
    // A single transform is accepted as segment 0, but an empty stem has no segment to name and
    // ends in an exception.
    EXPECT_THROW(FindClosestStemSegment(std::vector<Matrix34>{}, Vector3(0.0f), parameter), std::out_of_range);
}

TEST(ClumpGeometry, PatternStemTransformsFollowTheLongerList)
{
    // A pattern strand one unit off the stem in x, scaled by 2, flattened onto the stem's frames.
    std::vector<Matrix34> pattern = Line(2);
    for (Matrix34& m : pattern)
        m.SetTranslation(m.GetTranslation() + Vector3(1.0f, 0.0f, 0.0f));
    Matrix34 scale = Matrix34::Identity();
    // Scales X alone, so the pattern's offset of 1 becomes 2 while the distance along the stem is
    // unaffected.
    scale(0, 0) = 2.0f;
    std::vector<Matrix34> out;
    BuildPatternStemTransforms(Line(5), pattern, scale, out);
    ASSERT_EQ(out.size(), 5u);
    // The output has max(5, 2) = 5 entries. Each takes its Z from the stem frame and its sideways
    // offset from the pattern; the pattern's own Z adds nothing.
    for (int32_t k = 0; k < 5; ++k)
        EXPECT_EQ(out[k].GetTranslation(), Vector3(2.0f, 0.0f, static_cast<float>(k)));
    BuildPatternStemTransforms(Line(2), Line(4), Matrix34::Identity(), out);
    ASSERT_EQ(out.size(), 4u);
    // Here the stem is the shorter list, so it is resampled at the pattern's four steps. The
    // second step is at 1/3 of a stem of length 1.
    EXPECT_NEAR(out[1].GetTranslation().z(), 1.0f / 3.0f, 1e-6f);
    // The vector still holds four entries from the previous call. An empty stem has to clear it,
    // otherwise old transforms would pass for a result.
    BuildPatternStemTransforms({}, pattern, scale, out);
    EXPECT_TRUE(out.empty());
    // A pattern strand of one vertex gives the same offset all along the stem.
    BuildPatternStemTransforms(Line(3), std::vector<Matrix34>(pattern.begin(), pattern.begin() + 1), scale, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].GetTranslation(), Vector3(2.0f, 0.0f, 2.0f));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

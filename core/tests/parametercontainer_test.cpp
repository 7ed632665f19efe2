/*
 * Checks a parameter container against one shared definition: defaults, typed reads and writes,
 * change notification, copying between containers, and saving and loading array values as chunks.
 * An Index value selects the same parameter in the container, in the definition and, in the later
 * tests, as a chunk id. CountingContainer records each notification, so a test can tell a silent
 * write from a reported one. The chunk tests either compare the bytes from Save with a hand-built
 * sequence or pass such bytes to Load and inspect the target.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/parametercontainer.h"
#include "core/tests/capturelog.h"
#include "nativetools/chunkstreams.h"

namespace Tavrin::Core {
namespace {

using Testing::CaptureLog;

// The values are positions in the list inside TestDefinition, so both must keep the same order.
// Numbering starts at 0, which makes kIds 7, kCurve 8, kFlags 9, kPoints 10 and kParameterCount
// 11. A parameter inserted in the middle also shifts the chunk ids that the later tests write.
enum Index : int32_t {
    kCount,
    kMode,
    kRadius,
    kLabel,
    kPath,
    kEnabled,
    kGravity,
    kIds,
    kCurve,
    kFlags,
    kPoints,
    kParameterCount
};

// Returns the same object on each call, so the containers and the calls that take a definition
// separately work from one description. The entries must follow Index: nothing here ties a name to
// its number except its position.
const ParameterContainerDefinition& TestDefinition()
{
    // The defaults cover cases the tests rely on: a non-null string in "label", a null one in
    // "path", and arrays that start empty from a default-constructed ParameterValue.
    static const ParameterContainerDefinition definition(
        "Test", {
                    {"count", 3, ParameterPurpose::Count},
                    {"mode", 1, {L"Off", L"On"}},
                    {"radius", 50.0f, ParameterPurpose::Length},
                    {"label", L"abc", ParameterPurpose::None},
                    {"path", static_cast<const wchar_t*>(nullptr), ParameterPurpose::FilePath},
                    {"enabled", true},
                    {"gravity", ParameterType::Vector3, ParameterValue(Vector3(0.0f, -1.0f, 0.0f)),
                     ParameterPurpose::None},
                    {"ids", ParameterType::IntArray, ParameterValue(), ParameterPurpose::None},
                    {"curve", ParameterType::FloatArray, ParameterValue(), ParameterPurpose::None},
                    {"flags", ParameterType::BoolArray, ParameterValue(), ParameterPurpose::None},
                    {"points", ParameterType::Vector3Array, ParameterValue(), ParameterPurpose::None},
                });
    return definition;
}

// Counts notifications per parameter and opens up the stored flags, while reading and writing go
// through the inherited methods.
class CountingContainer : public ParameterContainer {
public:
    CountingContainer() : ParameterContainer(TestDefinition()) {}

    // Looks the index up with find, so asking about a parameter that never changed adds no entry.
    // That matters because tests also check whether the map is empty and how many entries it has.
    int32_t Changes(int32_t index) const
    {
        const auto found = changes.find(index);
        return found == changes.end() ? 0 : found->second;
    }
    // Hands out the stored vector itself. Writing through this reference would bypass SetValue,
    // and so OnValueChanged would not be counted.
    std::vector<bool>& Flags() { return values[kFlags].boolValues; }

    // An absent key means zero notifications. Tests clear the map after their setup writes when
    // only the later calls should count.
    std::map<int32_t, int32_t> changes;

protected:
    void OnValueChanged(int32_t index) override { ++changes[index]; }
};

// Compares the components exactly, without a tolerance. Zero and negative zero count as equal
// here, and a NaN component makes the vectors differ even from themselves.
bool SameVector(const Vector3& a, const Vector3& b)
{
    return a.x() == b.x() && a.y() == b.y() && a.z() == b.z();
}

// Each local starts with a value other than the expected default, for example 0 against 3 or {1}
// against an empty array. A GetValue that wrote nothing would therefore fail the check.
TEST(ParameterContainer, StartsWithTheDeclaredDefaults)
{
    const ParameterContainer container(TestDefinition());
    int32_t count = 0;
    container.GetValue(kCount, count);
    EXPECT_EQ(count, 3);
    float radius = 0.0f;
    container.GetValue(kRadius, radius);
    EXPECT_EQ(radius, 50.0f);
    const wchar_t* label = nullptr;
    container.GetValue(kLabel, label);
    EXPECT_STREQ(label, L"abc");
    const wchar_t* path = L"x";
    container.GetValue(kPath, path);
    EXPECT_EQ(path, nullptr);
    bool enabled = false;
    container.GetValue(kEnabled, enabled);
    EXPECT_TRUE(enabled);
    Vector3 gravity(9.0f);
    container.GetValue(kGravity, gravity);
    EXPECT_TRUE(SameVector(gravity, Vector3(0.0f, -1.0f, 0.0f)));
    std::vector<int32_t> ids{1};
    container.GetValue(kIds, ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(container.GetParameterIndex("points"), kPoints);
    // Name lookup respects case, and a name that is not found gives -1.
    EXPECT_EQ(container.GetParameterIndex("Points"), -1);
    EXPECT_FALSE(container.GetReservedFlag());
}

TEST(ParameterContainer, SetsAndReadsEveryType)
{
    CountingContainer container;
    container.SetValue(kCount, 12);
    container.SetValue(kRadius, 2.5f);
    container.SetValue(kLabel, L"text");
    container.SetValue(kEnabled, false);
    container.SetValue(kGravity, Vector3(1.0f, 2.0f, 3.0f));
    // The vector behind this span is a temporary that is gone at the end of the statement. The
    // later reads can only succeed if the container stores its own copy of the elements.
    container.SetValue(kIds, Span<const int32_t>(std::vector<int32_t>{4, 5}));
    container.SetValue(kCurve, Span<const float>(std::vector<float>{0.0f, 1.0f, 0.5f}));
    container.SetValue(kPoints, Span<const Vector3>(std::vector<Vector3>{Vector3(1.0f), Vector3(2.0f)}));

    int32_t count = 0;
    float radius = 0.0f;
    const wchar_t* label = nullptr;
    bool enabled = true;
    Vector3 gravity(0.0f);
    std::vector<int32_t> ids;
    std::vector<float> curve;
    std::vector<Vector3> points;
    container.GetValue(kCount, count);
    container.GetValue(kRadius, radius);
    container.GetValue(kLabel, label);
    container.GetValue(kEnabled, enabled);
    container.GetValue(kGravity, gravity);
    container.GetValue(kIds, ids);
    container.GetValue(kCurve, curve);
    container.GetValue(kPoints, points);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(radius, 2.5f);
    EXPECT_STREQ(label, L"text");
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(SameVector(gravity, Vector3(1.0f, 2.0f, 3.0f)));
    EXPECT_EQ(ids, (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(curve, (std::vector<float>{0.0f, 1.0f, 0.5f}));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].y(), 2.0f);

    // An empty span is a valid value and clears the array. Since ids still holds {4, 5} from the
    // previous read, GetValue must replace the contents of the output vector and not append to
    // them.
    container.SetValue(kIds, Span<const int32_t>());
    container.GetValue(kIds, ids);
    EXPECT_TRUE(ids.empty());
}

// Int, float and bool writes are reported only when the new value compares unequal to the old one.
// Strings, vectors and arrays are reported on each SetValue, even with equal content, and resizing
// an array is not reported.
TEST(ParameterContainer, NotifiesOnlyWhenThePartSaysSo)
{
    struct Step {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything and get
        // the container as their argument.
        void (*apply)(CountingContainer&);
        int32_t index;
        // Counts the notifications of the whole step, including a first write that only prepares
        // the second.
        int32_t expectedChanges;
    };
    const Step steps[] = {
        {"same int", [](CountingContainer& c) { c.SetValue(kCount, 3); }, kCount, 0},
        {"other int", [](CountingContainer& c) { c.SetValue(kCount, 4); }, kCount, 1},
        {"same float", [](CountingContainer& c) { c.SetValue(kRadius, 50.0f); }, kRadius, 0},
        {"negative zero after zero",
         [](CountingContainer& c) {
             // Going from the default 50 to 0 notifies once. The second write then compares -0.0f
             // with 0.0f, which are equal, so the total stays at 1 and the sign change goes
             // unreported.
             c.SetValue(kRadius, 0.0f);
             c.SetValue(kRadius, -0.0f);
         },
         kRadius, 1},
        {"NaN twice",
         [](CountingContainer& c) {
             // NaN is unequal to itself, so the second write counts as a change too: 50 to NaN,
             // then NaN to NaN, gives 2.
             c.SetValue(kRadius, std::numeric_limits<float>::quiet_NaN());
             c.SetValue(kRadius, std::numeric_limits<float>::quiet_NaN());
         },
         kRadius, 2},
        {"same bool", [](CountingContainer& c) { c.SetValue(kEnabled, true); }, kEnabled, 0},
        {"other bool", [](CountingContainer& c) { c.SetValue(kEnabled, false); }, kEnabled, 1},
        {"same text", [](CountingContainer& c) { c.SetValue(kLabel, L"abc"); }, kLabel, 1},
        {"same vector", [](CountingContainer& c) { c.SetValue(kGravity, Vector3(0.0f, -1.0f, 0.0f)); }, kGravity, 1},
        {"same empty array", [](CountingContainer& c) { c.SetValue(kCurve, Span<const float>()); }, kCurve, 1},
        {"resize", [](CountingContainer& c) { c.ResizeParameterArray(kCurve, 4); }, kCurve, 0},
    };
    for (const Step& step : steps) {
        // A fresh container for each step puts the parameters back at their defaults, which the
        // "same" steps depend on.
        CountingContainer container;
        step.apply(container);
        EXPECT_EQ(container.Changes(step.index), step.expectedChanges) << step.what;
        // The sum over the whole map must equal the count for the one index. A notification sent
        // for a different parameter would pass the check above but raise this total.
        int32_t total = 0;
        for (const auto& [index, changes] : container.changes)
            total += changes;
        EXPECT_EQ(total, step.expectedChanges) << step.what << ": another parameter was notified";
    }
}

// A null string and an empty string are two separate values, and both must survive a write and a
// read.
TEST(ParameterContainer, NullTextAndEmptyTextStayApart)
{
    CountingContainer container;
    // Starts non-null, so the null check below proves that GetValue really wrote the pointer.
    const wchar_t* text = L"x";
    container.SetValue(kLabel, static_cast<const wchar_t*>(nullptr));
    container.GetValue(kLabel, text);
    EXPECT_EQ(text, nullptr);
    container.SetValue(kLabel, L"");
    container.GetValue(kLabel, text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, L"");

    // The text pointer lives until its own parameter is set again.
    container.SetValue(kLabel, L"kept");
    container.GetValue(kLabel, text);
    container.SetValue(kPath, L"/somewhere/else");
    container.SetValue(kCount, 99);
    EXPECT_STREQ(text, L"kept");
}

// Resetting works for ints, floats, strings and bools. For Vector3 and array parameters the call
// logs a failure and throws, even though "gravity" has a declared default.
TEST(ParameterContainer, SetDefaultValueRestoresScalarsAndRefusesTheRest)
{
    CountingContainer container;
    container.SetValue(kCount, 8);
    container.SetValue(kRadius, 1.0f);
    container.SetValue(kLabel, L"other");
    container.SetValue(kPath, L"not null");
    container.SetValue(kEnabled, false);
    // Forgets the setup writes, so the counts checked below come from the resets alone.
    container.changes.clear();
    for (int32_t index : {kCount, kMode, kRadius, kLabel, kPath, kEnabled})
        container.SetDefaultValue(index);
    int32_t count = 0;
    float radius = 0.0f;
    const wchar_t* label = nullptr;
    const wchar_t* path = L"x";
    bool enabled = false;
    container.GetValue(kCount, count);
    container.GetValue(kRadius, radius);
    container.GetValue(kLabel, label);
    container.GetValue(kPath, path);
    container.GetValue(kEnabled, enabled);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(radius, 50.0f);
    EXPECT_STREQ(label, L"abc");
    EXPECT_EQ(path, nullptr);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(container.Changes(kMode), 0);  // already at its default
    // The reset goes from 8 back to 3, a real change, and so it is reported like a normal write.
    EXPECT_EQ(container.Changes(kCount), 1);

    for (int32_t index : {kGravity, kIds, kCurve, kFlags, kPoints}) {
        // Created anew for each index, so the expected count of one failure applies to a single
        // refused call.
        CaptureLog log;
        // Written as try and catch so that the message can be checked as well. Reaching
        // ADD_FAILURE means the call returned without throwing.
        try {
            container.SetDefaultValue(index);
            ADD_FAILURE() << "no throw for parameter " << index;
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Assert failed");
        }
        EXPECT_EQ(log.FailureCount(), 1u);
        EXPECT_TRUE(log.LoggedFrom("Tavrin::Core::ParameterContainer::SetDefaultValue"));
    }
}

// Growing an array keeps its existing elements and fills the new places with zero, false or a zero
// vector. For kIds, {5} resized to 3 becomes {5, 0, 0}.
TEST(ParameterContainer, ResizesArraysWithNeutralElements)
{
    CountingContainer container;
    container.SetValue(kIds, Span<const int32_t>(std::vector<int32_t>{5}));
    container.ResizeParameterArray(kIds, 3);
    container.ResizeParameterArray(kFlags, 2);
    container.ResizeParameterArray(kPoints, 1);
    std::vector<int32_t> ids;
    container.GetValue(kIds, ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{5, 0, 0}));
    // Reads the storage directly through the helper, where the other arrays are read with
    // GetValue.
    EXPECT_EQ(container.Flags(), (std::vector<bool>{false, false}));
    std::vector<Vector3> points;
    container.GetValue(kPoints, points);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_TRUE(SameVector(points[0], Vector3(0.0f)));

    CaptureLog log;
    // Resizing is defined for array parameters only; on a float it logs one failure and throws.
    EXPECT_THROW(container.ResizeParameterArray(kRadius, 2), std::logic_error);
    EXPECT_EQ(log.FailureCount(), 1u);
}

TEST(ParameterContainer, CopiesKeepValuesAndTheDefinition)
{
    CountingContainer source;
    source.SetValue(kCount, 7);
    source.SetValue(kLabel, static_cast<const wchar_t*>(nullptr));
    source.SetValue(kCurve, Span<const float>(std::vector<float>{1.0f, 2.0f}));

    // Copies into the plain base type, so the copy has no change counter. The values and the link
    // to the definition must come along: the null label would otherwise read as its default "abc",
    // and the lookup of "curve" would fail.
    const ParameterContainer copy(source);
    int32_t count = 0;
    copy.GetValue(kCount, count);
    EXPECT_EQ(count, 7);
    const wchar_t* label = L"x";
    copy.GetValue(kLabel, label);
    EXPECT_EQ(label, nullptr);
    EXPECT_EQ(copy.GetParameterIndex("curve"), kCurve);

    CountingContainer target;
    // Takes over the values in bulk without calling OnValueChanged, unlike a series of SetValue
    // calls.
    target.AssignValues(source);
    std::vector<float> curve;
    target.GetValue(kCurve, curve);
    EXPECT_EQ(curve, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_TRUE(target.changes.empty());
    // Assigning a container to itself must leave it intact. An implementation that cleared the
    // target before reading the source would lose both elements here.
    target.AssignValues(target);
    target.GetValue(kCurve, curve);
    EXPECT_EQ(curve.size(), 2u);

    // A sequence read into the record's own vector, and a span over it, are harmless.
    target.SetValue(kCurve, Span<const float>(curve));
    target.GetValue(kCurve, curve);
    EXPECT_EQ(curve, (std::vector<float>{1.0f, 2.0f}));
}

// Shares "radius" and "count" with TestDefinition but at other positions: count is 2 here and 0
// there. Copying by index instead of by name would therefore give wrong results.
const ParameterContainerDefinition& SubsetDefinition()
{
    static const ParameterContainerDefinition definition(
        "Subset", {
                      {"radius", 1.0f, ParameterPurpose::Length},
                      {"unknown", 1, ParameterPurpose::None},
                      {"count", 0, ParameterPurpose::None},
                  });
    return definition;
}

// Copying matches parameters by name, then moves the value according to its type. The source
// values differ from the defaults, so equality afterwards shows that a copy took place.
TEST(ParameterContainer, CopyParameterGoesByNameAndType)
{
    CountingContainer source;
    source.SetValue(kCount, 41);
    source.SetValue(kMode, 0);
    source.SetValue(kRadius, 0.5f);
    source.SetValue(kLabel, static_cast<const wchar_t*>(nullptr));
    source.SetValue(kPath, L"/a/b");
    source.SetValue(kEnabled, false);
    source.SetValue(kGravity, Vector3(4.0f, 5.0f, 6.0f));
    source.SetValue(kIds, Span<const int32_t>(std::vector<int32_t>{1, 2, 3}));
    source.SetValue(kCurve, Span<const float>(std::vector<float>{0.25f}));
    source.SetValue(kPoints, Span<const Vector3>(std::vector<Vector3>{Vector3(8.0f)}));

    // Everything but the BoolArray.
    const std::set<int32_t> exclude{kFlags};
    CountingContainer target;
    // A null include set means no restriction. The BoolArray has to be excluded because copying
    // that type throws, as the end of this test shows.
    CopyParameters(source, target, TestDefinition(), nullptr, &exclude);
    for (int32_t i = 0; i < kParameterCount; ++i) {
        const ParameterType type = TestDefinition().GetParameterDefinition(i).type;
        if (i == kFlags)
            continue;
        switch (type) {
        case ParameterType::Int: {
            // The two locals start out different, so reads that left both untouched could not pass
            // as equal.
            int32_t a = 0, b = 1;
            source.GetValue(i, a);
            target.GetValue(i, b);
            EXPECT_EQ(a, b) << i;
            break;
        }
        case ParameterType::Float: {
            float a = 0, b = 1;
            source.GetValue(i, a);
            target.GetValue(i, b);
            EXPECT_EQ(a, b) << i;
            break;
        }
        case ParameterType::String: {
            const wchar_t *a = nullptr, *b = nullptr;
            source.GetValue(i, a);
            target.GetValue(i, b);
            // Compares nullness first, since kLabel is null on both sides while kPath holds text.
            // The content check then runs only when there are two strings to compare.
            EXPECT_EQ(a == nullptr, b == nullptr) << i;
            if (a && b) {
                EXPECT_STREQ(a, b) << i;
            }
            break;
        }
        case ParameterType::Bool: {
            bool a = true, b = true;
            source.GetValue(i, a);
            target.GetValue(i, b);
            EXPECT_EQ(a, b) << i;
            break;
        }
        case ParameterType::Vector3: {
            Vector3 a(0.0f), b(1.0f);
            source.GetValue(i, a);
            target.GetValue(i, b);
            EXPECT_TRUE(SameVector(a, b)) << i;
            break;
        }
        case ParameterType::IntArray: {
            std::vector<int32_t> a, b;
            source.GetValue(i, a);
            target.GetValue(i, b);
            EXPECT_EQ(a, b) << i;
            break;
        }
        case ParameterType::FloatArray: {
            std::vector<float> a, b;
            source.GetValue(i, a);
            target.GetValue(i, b);
            EXPECT_EQ(a, b) << i;
            break;
        }
        case ParameterType::Vector3Array: {
            std::vector<Vector3> a, b;
            source.GetValue(i, a);
            target.GetValue(i, b);
            ASSERT_EQ(a.size(), b.size()) << i;
            break;
        }
        // Reached by a type that has no case above, so a new kind of parameter in the definition
        // makes the test fail until it is handled here.
        default:
            ADD_FAILURE() << "unexpected type";
        }
    }

    // A name the other side lacks is skipped; the subset's own names are found wherever they sit.
    ParameterContainer subset(SubsetDefinition());
    // The definition passed in decides which names are tried. "count" is read from source index 0
    // and written to subset index 2, while "unknown" has no match in the source and keeps its
    // default 1.
    CopyParameters(source, subset, SubsetDefinition());
    int32_t count = 0;
    subset.GetValue(2, count);
    EXPECT_EQ(count, 41);
    int32_t unknown = 0;
    subset.GetValue(1, unknown);
    EXPECT_EQ(unknown, 1);

    CaptureLog log;
    EXPECT_THROW(ParameterContainer::CopyParameter(source, target, "flags", ParameterType::BoolArray),
                 std::logic_error);
    EXPECT_EQ(log.FailureCount(), 1u);
    // The missing name is noticed before the type matters: the same BoolArray type that threw
    // above causes no error when there is nothing to copy.
    EXPECT_NO_THROW(ParameterContainer::CopyParameter(source, target, "missing", ParameterType::BoolArray));
}

// The index sets refer to positions in the definition passed to CopyParameters. Include limits the
// copy to its members, and exclude removes members from it.
TEST(ParameterContainer, CopyParametersHonoursIncludeAndExclude)
{
    CountingContainer source;
    source.SetValue(kCount, 10);
    source.SetValue(kRadius, 20.0f);
    const std::set<int32_t> none;
    const std::set<int32_t> onlyCount{kCount};

    CountingContainer target;
    // An empty include set selects nothing, whereas a null pointer lifts the restriction. Mixing
    // up the two would turn this call into a full copy.
    CopyParameters(source, target, TestDefinition(), &none, nullptr);
    EXPECT_TRUE(target.changes.empty());

    CopyParameters(source, target, TestDefinition(), &onlyCount, nullptr);
    int32_t count = 0;
    float radius = 0.0f;
    target.GetValue(kCount, count);
    target.GetValue(kRadius, radius);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(radius, 50.0f);

    // kFlags is listed next to kRadius because this call has no include set and would otherwise
    // reach the BoolArray and throw.
    const std::set<int32_t> excluded{kRadius, kFlags};
    CopyParameters(source, target, TestDefinition(), nullptr, &excluded);
    target.GetValue(kRadius, radius);
    EXPECT_EQ(radius, 50.0f);
}

// Stands in for a host with its own parameter numbering. Only ints and floats are stored; the
// other setters discard their value, and the other getters leave the caller's variable as it was.
class MapContainer : public ExternalParameterContainer {
public:
    const std::map<std::string, int32_t>& GetParameterNameMap() const override { return names; }
    void SetValue(int32_t, Span<const Vector3>) override {}
    void SetValue(int32_t, const Vector3&) override {}
    void SetValue(int32_t, bool) override {}
    void SetValue(int32_t, const wchar_t*) override {}
    void SetValue(int32_t, Span<const float>) override {}
    void SetValue(int32_t index, float value) override { floats[index] = value; }
    void SetValue(int32_t, Span<const int32_t>) override {}
    void SetValue(int32_t index, int32_t value) override { ints[index] = value; }
    void GetValue(int32_t, std::vector<Vector3>&) const override {}
    void GetValue(int32_t, Vector3&) const override {}
    void GetValue(int32_t, bool&) const override {}
    void GetValue(int32_t, const wchar_t*&) const override {}
    void GetValue(int32_t, std::vector<float>&) const override {}
    // Uses at, so an index without a stored value throws std::out_of_range instead of quietly
    // yielding zero.
    void GetValue(int32_t index, float& value) const override { value = floats.at(index); }
    void GetValue(int32_t, std::vector<int32_t>&) const override {}
    void GetValue(int32_t index, int32_t& value) const override { value = ints.at(index); }

    // The numbers 100 and 7 deliberately match neither kCount nor kRadius, so an index passed on
    // without translation by name would miss the stored values.
    std::map<std::string, int32_t> names{{"count", 100}, {"radius", 7}};
    std::map<int32_t, int32_t> ints{{100, 5}};
    std::map<int32_t, float> floats{{7, 0.75f}};
};

TEST(ExternalParameterContainer, MapsNamesThroughItsTable)
{
    MapContainer host;
    EXPECT_EQ(host.GetParameterIndex("count"), 100);
    EXPECT_EQ(host.GetParameterIndex("Count"), -1);
    EXPECT_EQ(host.GetParameterIndex(nullptr), -1);
    EXPECT_FALSE(host.GetReservedFlag());
    // For this container the call has no effect on the stored value, which is still 5 afterwards.
    host.SetDefaultValue(100);
    EXPECT_EQ(host.ints.at(100), 5);

    // These are positions in TestDefinition, not host numbers. Index 0 becomes the name "count",
    // which the host table then maps to 100.
    const std::set<int32_t> scalars{kCount, kRadius};
    CountingContainer operatorValues;
    CopyParameters(host, operatorValues, TestDefinition(), &scalars, nullptr);
    int32_t count = 0;
    float radius = 0.0f;
    operatorValues.GetValue(kCount, count);
    operatorValues.GetValue(kRadius, radius);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(radius, 0.75f);

    operatorValues.SetValue(kCount, 9);
    // The same translation in the other direction: the value 9 must arrive under host number 100.
    CopyParameters(operatorValues, host, TestDefinition(), &scalars, nullptr);
    EXPECT_EQ(host.ints.at(100), 9);
}

// ---------------------------------------------------------------------------------------------
// Chunks

const std::set<int32_t>& ArrayIndices()
{
    // Arrays to pass as the include set for Save. Scalars have to stay out because Save throws on
    // them.
    static const std::set<int32_t> indices{kIds, kCurve, kPoints};
    return indices;
}

// Saves the selected parameters into a byte vector. A null include set would select the scalars
// too and make Save throw.
std::vector<uint8_t> SaveArrays(const ParameterContainer& container, const std::set<int32_t>* include)
{
    std::vector<uint8_t> bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    EXPECT_TRUE(container.Save(TestDefinition(), *stream, include, nullptr));
    // Ends the stream while the vector it was given is still alive and before that vector is
    // handed back.
    stream.reset();
    return bytes;
}

// Appends the bytes as they lie in memory, so multi-byte numbers take the byte order of the
// machine. The expected data is little-endian only where the machine is.
void AppendBytes(std::vector<uint8_t>& bytes, const void* data, size_t size)
{
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), begin, begin + size);
}

// Builds one chunk: a 2-byte id, a 4-byte length, then the payload. The length covers the payload
// alone, so a payload of 8 bytes gives 14 bytes in total.
void AppendChunk(std::vector<uint8_t>& bytes, uint16_t id, const std::vector<uint8_t>& payload)
{
    const uint32_t length = static_cast<uint32_t>(payload.size());
    AppendBytes(bytes, &id, 2);
    AppendBytes(bytes, &length, 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
}

// Writes a 4-byte count followed by raw floats. The count is not derived from the elements: a
// Vector3 array with count 1 needs three floats, and the corrupt cases pass counts that do not
// fit.
std::vector<uint8_t> CountPayload(int32_t count, const std::vector<float>& elements = {})
{
    std::vector<uint8_t> payload;
    AppendBytes(payload, &count, 4);
    AppendBytes(payload, elements.data(), elements.size() * 4);
    return payload;
}

// Loads from a byte vector and returns the result of Load. With both filters null, no parameter is
// filtered out.
bool LoadArrays(ParameterContainer& target, const std::vector<uint8_t>& bytes, const std::set<int32_t>* include = nullptr,
                const std::set<int32_t>* exclude = nullptr)
{
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    return ParameterContainer::Load(target, TestDefinition(), *stream, include, exclude);
}

TEST(ParameterContainerChunks, SaveWritesCountThenLittleEndianElements)
{
    CountingContainer container;
    container.SetValue(kIds, Span<const int32_t>(std::vector<int32_t>{1, -2, 3}));
    container.SetValue(kPoints, Span<const Vector3>(std::vector<Vector3>{Vector3(0.5f, 1.0f, 2.0f)}));

    std::vector<uint8_t> expected;
    std::vector<uint8_t> ids = CountPayload(3);
    // Appended by hand because CountPayload takes floats, whose bit patterns differ from those of
    // these integers. The payload is 4 bytes of count plus 12 bytes of elements.
    for (int32_t id : {1, -2, 3})
        AppendBytes(ids, &id, 4);
    // The chunks are expected in ascending index order; the comparison below covers the whole byte
    // sequence, so a different order fails.
    AppendChunk(expected, kIds, ids);
    AppendChunk(expected, kCurve, CountPayload(0));  // an empty array still has its count
    AppendChunk(expected, kPoints, CountPayload(1, {0.5f, 1.0f, 2.0f}));

    EXPECT_EQ(SaveArrays(container, &ArrayIndices()), expected);
}

TEST(ParameterContainerChunks, RoundTripsByteForByte)
{
    CountingContainer original;
    original.SetValue(kIds, Span<const int32_t>(std::vector<int32_t>{7, 8, 9}));
    original.SetValue(kCurve, Span<const float>());
    std::vector<Vector3> points;
    // Mixes inexact fractions with very small and very large magnitudes. For i = 0 the second
    // component is negative zero, which only a comparison of bits can tell from zero.
    for (int i = 0; i < 100; ++i)
        points.emplace_back(0.1f * static_cast<float>(i), -1e-30f * static_cast<float>(i), 3e30f);
    original.SetValue(kPoints, Span<const Vector3>(points));
    const std::vector<uint8_t> saved = SaveArrays(original, &ArrayIndices());

    CountingContainer loaded;
    // Puts an element into the array that was saved empty, so loading must clear it and not just
    // skip a chunk with count 0.
    loaded.SetValue(kCurve, Span<const float>(std::vector<float>{5.0f}));
    loaded.changes.clear();
    ASSERT_TRUE(LoadArrays(loaded, saved));
    std::vector<int32_t> ids;
    std::vector<float> curve{1.0f};
    std::vector<Vector3> loadedPoints;
    loaded.GetValue(kIds, ids);
    loaded.GetValue(kCurve, curve);
    loaded.GetValue(kPoints, loadedPoints);
    EXPECT_EQ(ids, (std::vector<int32_t>{7, 8, 9}));
    EXPECT_TRUE(curve.empty());
    ASSERT_EQ(loadedPoints.size(), points.size());
    // Compares bits, since == would accept zero in place of negative zero.
    EXPECT_EQ(std::memcmp(loadedPoints.data(), points.data(), points.size() * sizeof(Vector3)), 0);
    // Loading reports a change once for the array, not once per element.
    EXPECT_EQ(loaded.Changes(kIds), 1);
    EXPECT_EQ(SaveArrays(loaded, &ArrayIndices()), saved);

    // Filters skip chunks on the way in as well.
    const std::set<int32_t> onlyIds{kIds};
    CountingContainer filtered;
    ASSERT_TRUE(LoadArrays(filtered, saved, &onlyIds));
    filtered.GetValue(kPoints, loadedPoints);
    EXPECT_TRUE(loadedPoints.empty());
    // Passed as the exclude set below, so kIds is the one left out.
    const std::set<int32_t> notIds{kIds};
    ASSERT_TRUE(LoadArrays(filtered, saved, nullptr, &notIds));
    // Still 1 from the first, filtered load: the second load excluded kIds and brought in kPoints
    // instead.
    EXPECT_EQ(filtered.Changes(kIds), 1);
    EXPECT_EQ(filtered.Changes(kPoints), 1);
}

TEST(ParameterContainerChunks, SavingAScalarIsACallerError)
{
    CaptureLog log;
    const CountingContainer container;
    std::vector<uint8_t> bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    // With neither filter set, Save meets the scalar parameters, logs a failure and throws instead
    // of returning false.
    EXPECT_THROW(container.Save(TestDefinition(), *stream, nullptr, nullptr), std::logic_error);
    EXPECT_EQ(log.FailureCount(), 1u);
}

TEST(ParameterContainerChunks, UnknownChunkIdsAreSkippedAndTheRestLoads)
{
    CaptureLog log;
    std::vector<uint8_t> bytes;
    AppendChunk(bytes, 500, CountPayload(1, {1.0f}));     // past the parameter count
    AppendChunk(bytes, kParameterCount, CountPayload(0));  // the first id past the end
    AppendChunk(bytes, kRadius, CountPayload(1, {2.0f}));  // a scalar is never saved
    // Comes after the three unusable chunks, so it loads correctly only if each of them is skipped
    // by exactly its stated length.
    AppendChunk(bytes, kCurve, CountPayload(2, {3.0f, 4.0f}));

    CountingContainer target;
    EXPECT_TRUE(LoadArrays(target, bytes));
    std::vector<float> curve;
    target.GetValue(kCurve, curve);
    EXPECT_EQ(curve, (std::vector<float>{3.0f, 4.0f}));
    float radius = 0.0f;
    target.GetValue(kRadius, radius);
    EXPECT_EQ(radius, 50.0f);
    // One entry in the map means that kCurve alone was notified.
    EXPECT_EQ(target.changes.size(), 1u);
    EXPECT_TRUE(log.Logged(L"Parameter chunk 500"));
    // Three chunks are skipped, yet one failure is expected in the log.
    EXPECT_EQ(log.FailureCount(), 1u);
}

// Damaged input is an ordinary result for Load: it must return false and not throw, unlike the
// caller errors tested above.
TEST(ParameterContainerChunks, CorruptChunksFailCleanly)
{
    std::vector<uint8_t> valid;
    // The element is written as 0.0f, whose bits are also those of integer 0, so the chunk is
    // valid for an int array.
    AppendChunk(valid, kIds, CountPayload(1, {0.0f}));

    struct Corrupt {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Corrupt> cases;
    {
        std::vector<uint8_t> bytes;
        // The payload has 2 bytes where the count alone needs 4.
        AppendChunk(bytes, kIds, {1, 0});
        cases.push_back({"count cut short", bytes});
    }
    {
        std::vector<uint8_t> bytes;
        // Only 4 bytes of elements follow. The claimed size, 0x7FFFFFFF times 4 bytes, does not
        // fit in 32 bits, so a check done in that width could wrap around.
        AppendChunk(bytes, kCurve, CountPayload(0x7FFFFFFF, {1.0f}));
        cases.push_back({"count far beyond the payload", bytes});
    }
    {
        std::vector<uint8_t> bytes;
        // Two vectors need six floats, or 24 bytes, but 16 are present. The first vector is
        // complete and the second breaks off after one component.
        AppendChunk(bytes, kPoints, CountPayload(2, {1.0f, 2.0f, 3.0f, 4.0f}));
        cases.push_back({"last vector cut short", bytes});
    }
    {
        std::vector<uint8_t> bytes;
        // Read as an unsigned number, this count would be huge, so the sign has to be considered
        // before the size is worked out.
        AppendChunk(bytes, kIds, CountPayload(-1));
        cases.push_back({"negative count", bytes});
    }
    {
        std::vector<uint8_t> bytes = valid;
        // Cuts the 14 bytes down to 12. The header still announces 8 payload bytes while only 6
        // remain.
        bytes.resize(bytes.size() - 2);
        cases.push_back({"stream ends inside the chunk", bytes});
    }
    for (const Corrupt& c : cases) {
        CaptureLog log;
        CountingContainer target;
        // Starts as true, so if LoadArrays threw, the second expectation would fail too.
        bool loaded = true;
        EXPECT_NO_THROW(loaded = LoadArrays(target, c.bytes)) << c.what;
        EXPECT_FALSE(loaded) << c.what;
    }
    CountingContainer target;
    // The undamaged chunk loads, which shows that the truncated case above fails because of the
    // cut and not because of its content.
    EXPECT_TRUE(LoadArrays(target, valid));
}

}  // namespace
}  // namespace Tavrin::Core

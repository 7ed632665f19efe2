// The hair interface seen from Python snippets: channels, names, ids and points.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugins/tests/logcapture.h"
#include "python/kavrilon/tests/kavrilontesting.h"
#include "python/simulation/tests/simulationtesting.h"

namespace Tavrin::Plugins::Kavrilon::Python::Testing {
namespace hairbindings_test {

using namespace SimulationTesting;
using DataType = IHair::StrandDataType;

// Strand 0 of three points, strand 1 of four; two per-strand and four per-vertex channels, every value
// its element index plus 100 times the channel.
std::unique_ptr<Hair> ChannelHair()
{
    // Strand 0 owns flat vertices 0 to 2 and strand 1 owns 3 to 6, so strand 1's point p is vertex
    // 3 + p. The tests below address the same values both ways.
    auto hair = MakeStrands({StraightLine(Vector3(0.0f), Vector3(0, 0, 1), 3),
                             StraightLine(Vector3(0, 2, 0), Vector3(1, 0, 0), 4)});
    // The element counts are written out by hand: 2 strands, and 3 + 4 = 7 vertices. They have to
    // change together with the strands above.
    for (const auto& [type, count, elements] : {std::tuple{DataType::PerStrand, 2, 2}, std::tuple{DataType::PerVertex, 4, 7}}) {
        hair->SetStrandChannelCount(type, count);
        for (int32_t c = 0; c < count; ++c) {
            std::vector<float> values;
            // With at most seven elements to a channel the steps of 100 never overlap, so a value
            // names its source: 206 is channel 2, element 6.
            for (int32_t e = 0; e < elements; ++e)
                values.push_back(static_cast<float>(100 * c + e));
            hair->SetStrandChannelData(type, c, 0, elements, values.data());
        }
    }
    const Tavrin::Kavrilon::StrandChannelName names[2] = {Tavrin::Kavrilon::StrandChannelName(L"Width"),
                                                          Tavrin::Kavrilon::StrandChannelName(L"Groups")};
    // Only the two per-strand channels get names. The per-vertex ones stay unnamed, which the name
    // test below depends on.
    hair->SetStrandChannelNames(DataType::PerStrand, 0, 2, names);
    return hair;
}

// Reads a whole channel in flat vertex order through the C++ interface, so a check made with it
// does not rest on the binding under test.
std::vector<float> VertexChannel(const IHair& hair, int32_t channel)
{
    // Sized before the call because the hair fills a raw pointer and cannot grow the vector.
    std::vector<float> values(static_cast<size_t>(hair.GetVertexCount()));
    hair.GetStrandChannelData(DataType::PerVertex, channel, 0, hair.GetVertexCount(), values.data());
    return values;
}

// Builds a snippet scope around a hair it only borrows. The hair must outlive every use of the
// scope, which the tests get by declaring the hair first, so that it is destroyed last.
py::dict ScopeWithHair(IHair& hair)
{
    py::dict scope = NewScope();
    scope["h"] = py::cast(&hair, py::return_value_policy::reference);
    // Shorthands for the snippets, looked up through the "k" that NewScope puts in the scope.
    scope["S"] = scope["k"].attr("StrandDataType");
    scope["C"] = scope["k"].attr("CoordinateSpace");
    return scope;
}

// Two arguments address a per-strand value as channel and strand, three a per-vertex value as
// channel, strand and point. So (2, 1, 3) is vertex 3 + 3 = 6 and gives 206, while (2, 1) asks for
// a third per-strand channel and gives 0.0. Unchecked, point 3 of strand 0 would read vertex 3 and
// give 203, and point -1 of strand 1 would read vertex 2 and give 202.
TEST(HairBindings, ChannelValuesByStrandPointAndVertex)
{
    std::unique_ptr<Hair> hair = ChannelHair();
    py::dict scope = ScopeWithHair(*hair);
    // The cases share one hair, so their order counts: the reads come before the writes, and the
    // 7.0 written to vertex 3 must still be there after the refused write of 8.0 aimed at the same
    // vertex.
    ExpectSnippets(scope, {
                              {"result = h.GetStrandChannelCount(S.PerVertex)", "4"},
                              {"result = h.GetStrandChannelData(1, 1)", "101.0"},
                              {"result = h.GetStrandChannelData(2, 1)", "0.0"},
                              {"result = h.GetStrandChannelData(2, 1, 3)", "206.0"},
                              {"result = h.GetVertexChannelData(3, 6)", "306.0"},
                              {"result = h.GetVertexChannelData(3, 7)", "0.0"},
                              // Points outside their strand address no other strand's vertex.
                              {"result = h.GetStrandChannelData(2, 0, 3)", "0.0"},
                              {"result = h.GetStrandChannelData(2, 1, -1)", "0.0"},
                              {"result = h.GetStrandChannelData(2, 9, 0)", "0.0"},
                              {"result = h.GetStrandChannelData(2, 1, 1.0)", "TypeError"},
                              {"h.SetStrandChannelData(1, 0, 5.5)\nresult = h.GetStrandChannelData(1, 0)", "5.5"},
                              {"h.SetStrandChannelData(2, 1, 0, 7.0)\nresult = h.GetVertexChannelData(2, 3)", "7.0"},
                              {"h.SetStrandChannelData(2, 0, 3, 8.0)\nh.SetStrandChannelData(2, 0, -1, 8.0)\nresult = None", "None"},
                          });
    // The refused writes left strand 1's first vertex and strand 0's last one alone.
    EXPECT_EQ(VertexChannel(*hair, 2), (std::vector<float>{200, 201, 202, 7, 204, 205, 206}));
}

// Keeps its points but cannot say where a strand's vertices start.
class NoFirstVertexHair final : public Hair {
public:
    // Returns false and leaves the output untouched, so a caller that ignores the result goes on
    // with whatever its variable held before.
    bool GetStrandFirstVertexIndices(int32_t, int32_t, int32_t*) const override { return false; }
};

// A failed lookup of the first vertex has to end the access. Continuing with a start of 0 would
// turn strand 1's point 1 into vertex 1, and the write would replace 201 with 9.
TEST(HairBindings, PerPointAccessWithoutAFirstVertexReadsAndWritesNothing)
{
    NoFirstVertexHair hair;
    // The source hair is a temporary that is gone after this statement; everything checked below
    // is read from the copy.
    hair.CopyFrom(*ChannelHair(), true, true, false, false, true);
    py::dict scope = ScopeWithHair(hair);
    ExpectSnippets(scope, {
                              {"result = h.GetStrandChannelData(2, 1, 1)", "0.0"},
                              {"h.SetStrandChannelData(2, 1, 1, 9.0)\nresult = h.GetVertexChannelData(2, 1)", "201.0"},
                          });
    // Compares the full channel, so a write of 9.0 that landed on some other vertex would show as
    // well.
    EXPECT_EQ(VertexChannel(hair, 2), (std::vector<float>{200, 201, 202, 203, 204, 205, 206}));

    // The same scope variable now gets a hair that refuses these calls. The bindings report that
    // by value, as -1, an empty list and False, and raise nothing.
    RefusingHair refusing;
    refusing.CopyFrom(*ChannelHair(), true, true, false, false, true);
    scope = ScopeWithHair(refusing);
    ExpectSnippets(scope, {
                              {"result = h.GetStrandPointCount(0)", "-1"},
                              {"result = h.GetStrandPoints(0, C.Object)", "[]"},
                              {"result = h.SetStrandPoints(0, [[1, 2, 3]], C.Object)", "False"},
                          });
}

// The call takes a channel type, a first channel, a channel count and the value to fill in. A
// count of -1 runs to the last channel, 0 and -2 set nothing, and a run that sticks out at either
// end is cut to the channels that exist.
TEST(HairBindings, AllDataSetsARunOfChannels)
{
    struct AllDataCase {
        const char* call;
        // Indexed by channel. An untouched channel still holds 100 * channel + 4 at this vertex, a
        // filled one holds 0.5.
        std::vector<float> channelFirstValues;  // vertex 4 of each per-vertex channel afterwards
    };
    // First channel 1 with count 2 fills channels 1 and 2. First channel -1 with count 2 covers -1
    // and 0, so only channel 0 changes. First channel 3 with the largest int32 count fills channel
    // 3 alone, and there first plus count would not fit in an int32. The per-strand call leaves
    // all per-vertex channels as they were.
    const std::vector<AllDataCase> cases = {
        {"h.SetStrandChannelAllData(S.PerVertex, 2, -1, 0.5)", {4, 104, 0.5f, 0.5f}},
        {"h.SetStrandChannelAllData(S.PerVertex, 1, 2, 0.5)", {4, 0.5f, 0.5f, 304}},
        {"h.SetStrandChannelAllData(S.PerVertex, 2, 0, 0.5)", {4, 104, 204, 304}},
        {"h.SetStrandChannelAllData(S.PerVertex, 2, -2, 0.5)", {4, 104, 204, 304}},
        {"h.SetStrandChannelAllData(S.PerVertex, 3, 2147483647, 0.5)", {4, 104, 204, 0.5f}},
        {"h.SetStrandChannelAllData(S.PerVertex, -1, 2, 0.5)", {0.5f, 104, 204, 304}},
        {"h.SetStrandChannelAllData(S.PerStrand, 0, -1, 0.5)", {4, 104, 204, 304}},
    };
    // Each case gets a new hair, because the fills would otherwise add up from case to case.
    for (const AllDataCase& c : cases) {
        std::unique_ptr<Hair> hair = ChannelHair();
        py::dict scope = ScopeWithHair(*hair);
        // RunSnippet reads "result" after the code, so the call needs an assignment behind it. A
        // raised error would come back as text other than "None" and stop the test here.
        ASSERT_EQ(RunSnippet(scope, std::string(c.call) + "\nresult = None"), "None") << c.call;
        for (int32_t channel = 0; channel < 4; ++channel) {
            const std::vector<float> values = VertexChannel(*hair, channel);
            EXPECT_EQ(values[4], c.channelFirstValues[static_cast<size_t>(channel)]) << c.call << " channel " << channel;
            // Vertices 0 and 6 differ by 6 in an untouched channel and are both 0.5 in a filled
            // one. They must therefore be equal exactly when vertex 4 was set, which shows that a
            // fill reaches both ends of the channel.
            EXPECT_EQ(values[0] == values[6], values[4] == 0.5f) << c.call << " channel " << channel;
        }
    }
    // The table watches per-vertex channels only, so the effect of a per-strand fill is checked
    // here, on both channels of both strands.
    std::unique_ptr<Hair> hair = ChannelHair();
    py::dict scope = ScopeWithHair(*hair);
    EXPECT_EQ(RunSnippet(scope, "h.SetStrandChannelAllData(S.PerStrand, 0, -1, 0.5)\n"
                                "result = [h.GetStrandChannelData(c, s) for c in range(2) for s in range(2)]"),
              "[0.5, 0.5, 0.5, 0.5]");
}

// Lookup wants the whole name within one channel type: 'Group' does not find 'Groups', and neither
// does the per-vertex type. A unique name is the base itself when it is free, as with 'Colour',
// and otherwise the base with a number, as in 'Width1'.
TEST(HairBindings, ChannelNamesAreSixteenUnitFields)
{
    std::unique_ptr<Hair> hair = ChannelHair();
    py::dict scope = ScopeWithHair(*hair);
    // Has to exist before the snippets run. Its entries add up over the test, hence the expected
    // counts 0, 1 and 2.
    Tavrin::Testing::LogCapture log;
    ExpectSnippets(scope,
                   {
                       {"result = h.GetChannelIndex(S.PerStrand, 'Groups')", "1"},
                       {"result = h.GetChannelIndex(S.PerStrand, 'Group')", "-1"},
                       {"result = h.GetChannelIndex(S.PerVertex, 'Groups')", "-1"},
                       {"result = h.GetStrandChannelName(S.PerStrand, 0)", "'Width'"},
                       {"result = h.GetStrandChannelName(S.PerStrand, 5)", "''"},
                       {"result = h.GetUniqueStrandChannelName(S.PerStrand, 'Width')", "'Width1'"},
                       {"result = h.GetUniqueStrandChannelName(S.PerStrand, 'Colour')", "'Colour'"},
                       // No base name counts as an empty one, which the unnamed channels already bear.
                       {"result = h.GetUniqueStrandChannelName(S.PerVertex, None)", "'1'"},
                       {"h.SetStrandChannelName(S.PerVertex, 0, 'abcdefghijklmnop')\n"
                        "result = h.GetStrandChannelName(S.PerVertex, 0)",
                        "'abcdefghijklmnop'"},
                       {"result = h.GetChannelIndex(S.PerVertex, 'abcdefghijklmnop')", "0"},
                   });
    // A name of exactly sixteen characters was stored above, so the full length fits without a
    // warning.
    EXPECT_TRUE(log.Entries().empty());
    ExpectSnippets(scope, {
                              {"h.SetStrandChannelName(S.PerVertex, 1, 'abcdefghijklmnopqrst')\n"
                               "result = h.GetStrandChannelName(S.PerVertex, 1)",
                               "'abcdefghijklmnop'"},
                          });
    // An assertion that ends the test, because the next lines index the first entry.
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, Log::Warning);
    EXPECT_EQ(log.Entries()[0].message, L"Strand channel name 'abcdefghijklmnopqrst' too long, truncating to 16 symbols");
    // A character outside the basic plane takes two of the sixteen units, as on Windows.
    ExpectSnippets(scope, {
                              {"h.SetStrandChannelName(S.PerVertex, 2, '\\U0001F600' * 9)\n"
                               "result = h.GetStrandChannelName(S.PerVertex, 2) == '\\U0001F600' * 8",
                               "True"},
                          });
    // Nine such characters take 18 units, so this name was cut too, to eight whole characters, and
    // added the second warning.
    EXPECT_EQ(log.Entries().size(), 2u);
}

// Without stored ids a strand's id is its index, handed out as an unsigned 32-bit number, so -1
// reads as 4294967295. Points can be read and written in object space here, while world space
// gives an empty list or False. A list shorter than the strand replaces only its first points: two
// points written to strand 0 leave the third at [0, 0, 2].
TEST(HairBindings, IdsAndPointsByStrand)
{
    std::unique_ptr<Hair> hair = ChannelHair();
    py::dict scope = ScopeWithHair(*hair);
    ExpectSnippets(
        scope,
        {
            {"result = [h.GetStrandId(0), h.GetStrandId(1), h.GetStrandId(-1)]", "[0, 1, 4294967295]"},
            {"result = h.GetStrandPointCount(1)", "4"},
            {"result = h.GetStrandPointCount(5)", "-1"},
            {"result = h.GetStrandPoints(0, C.Object)", "[[0, 0, 0], [0, 0, 1], [0, 0, 2]]"},
            {"result = h.GetStrandPoints(0, C.World)", "[]"},
            {"result = h.GetStrandPoints(7, C.Object)", "[]"},
            {"result = h.SetStrandPoints(0, [[5, 5, 5]], C.World)", "False"},
            {"result = h.SetStrandPoints(0, [[1, 1, 1], k.Vector3(2, 2, 2)], C.Object)", "True"},
            {"result = h.GetStrandPoints(0, C.Object)", "[[1, 1, 1], [2, 2, 2], [0, 0, 2]]"},
            // More points than the strand has would run into the next strand.
            {"result = h.SetStrandPoints(0, [[9, 9, 9]] * 4, C.Object)", "False"},
            {"result = h.GetStrandPoints(1, C.Object)[0]", "[0, 2, 0]"},
            {"result = h.SetStrandPoints(0, ([9, 9, 9],), C.Object)", "TypeError"},
            {"result = h.SetStrandPoints(0, [[9, 9, 9], None], C.Object)", "RuntimeError"},
            {"result = h.SetStrandPoints(0, [[9, 9, 9], [1, 2]], C.Object)", "RuntimeError"},
            {"result = h.GetStrandPoints(0, 1)", "TypeError"},
        });
    // The two lists with a bad second item began with a valid [9, 9, 9]. That point must not have
    // been written before the error was raised.
    EXPECT_EQ(RunSnippet(scope, "result = h.GetStrandPoints(0, C.Object)"), "[[1, 1, 1], [2, 2, 2], [0, 0, 2]]");
    // From here the stored ids answer. -5 reads as 2^32 - 5 = 4294967291, and index 3, which has
    // no strand, still gives itself back.
    hair->SetUsesStrandIds(true);
    const int32_t ids[2] = {41, -5};
    hair->SetStrandIds(0, 2, ids);
    EXPECT_EQ(RunSnippet(scope, "result = [h.GetStrandId(0), h.GetStrandId(1), h.GetStrandId(3)]"), "[41, 4294967291, 3]");
}

// Writes wherever the caller's range points, as a hair may that leaves the range to its caller.
class UncheckedWriteHair final : public Hair {
public:
    bool SetStrandPoints(int32_t strand, int32_t first, int32_t count, const Vector3* points,
                         CoordinateSpace space) override
    {
        // Turns the strand's range into flat vertices without comparing it with the strand's
        // length: four points for strand 0 become vertices 0 to 3, and vertex 3 is strand 1's
        // first.
        int32_t firstVertex = 0;
        GetStrandFirstVertexIndices(strand, 1, &firstVertex);
        return SetVertices(firstVertex + first, count, points, space);
    }
};

// This hair does not refuse an overlong list itself, so the False has to come from a check made
// before the hair is called. Strand 1's first point and strand 0's first point both show that
// nothing was written.
TEST(HairBindings, PointListsLongerThanTheStrandWriteNothing)
{
    UncheckedWriteHair hair;
    hair.CopyFrom(*ChannelHair(), true, true, false, false, true);
    py::dict scope = ScopeWithHair(hair);
    ExpectSnippets(scope, {
                              {"result = h.SetStrandPoints(0, [[9, 9, 9]] * 4, C.Object)", "False"},
                              {"result = h.GetStrandPoints(1, C.Object)[0]", "[0, 2, 0]"},
                              {"result = h.GetStrandPoints(0, C.Object)[0]", "[0, 0, 0]"},
                          });
}

}  // namespace hairbindings_test
}  // namespace Tavrin::Plugins::Kavrilon::Python::Testing

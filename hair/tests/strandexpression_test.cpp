/*
 * Checks expressions evaluated over a hair, once per strand or once per vertex. An expression is
 * built from text, bound to a hair with a result width and a domain, given its frame or texture
 * source, and then evaluated into one flat array of doubles. Most tests share the hair of FillHair
 * and go through Evaluate, so their expected arrays follow from its numbers. The others cover
 * refused text, the replay of stored inputs, and equal results with and without worker threads.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "hair/fuzz/expressionrun.h"
#include "hair/hair.h"
#include "hair/mapaccess.h"
#include "hair/strandexpression.h"
#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using StrandDataType = Tavrin::Kavrilon::IHair::StrandDataType;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

// Three strands of 2, 3 and 4 points at x = 0, 1, 2, ids 10, 20, 30, a channel "width" per strand,
// a channel "curl" per vertex and per-strand texture coordinates (s / 4, 1 - s / 4).
void FillHair(Hair& hair)
{
    // The nine vertices are 2 + 3 + 4, so the strands start at vertices 0, 2 and 5, as the
    // topologies below say.
    const int32_t counts[] = {2, 3, 4};
    hair.SetStrandCount(3);
    hair.SetVertexCount(9);
    hair.SetUsesStrandTopology(true);
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies = {{0, 2}, {2, 3}, {5, 4}};
    hair.SetStrandTopologies(0, 3, topologies.data());
    std::vector<Vector3> vertices;
    // Point p of strand s lies at (s, 0, p), so x tells the strand and z the point in the expected
    // values.
    for (int32_t s = 0; s < 3; ++s)
        for (int32_t p = 0; p < counts[s]; ++p)
            vertices.emplace_back(static_cast<float>(s), 0.0f, static_cast<float>(p));
    hair.SetCoordinateSpace(CoordinateSpace::Object);
    hair.SetVertices(0, 9, vertices.data(), CoordinateSpace::Object);
    hair.SetUsesStrandIds(true);
    const int32_t ids[] = {10, 20, 30};
    hair.SetStrandIds(0, 3, ids);
    hair.SetStrandChannelCount(StrandDataType::PerStrand, 1);
    const Tavrin::Kavrilon::StrandChannelName width(L"width");
    hair.SetStrandChannelNames(StrandDataType::PerStrand, 0, 1, &width);
    const float widths[] = {0.5f, 1.5f, 2.5f};
    hair.SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 3, widths);
    hair.SetStrandChannelCount(StrandDataType::PerVertex, 1);
    const Tavrin::Kavrilon::StrandChannelName curl(L"curl");
    hair.SetStrandChannelNames(StrandDataType::PerVertex, 0, 1, &curl);
    std::vector<float> curls(9);
    for (int32_t i = 0; i < 9; ++i)
        curls[i] = static_cast<float>(i) * 0.25f;
    hair.SetStrandChannelData(StrandDataType::PerVertex, 0, 0, 9, curls.data());
    hair.SetTextureCoordinateChannelCount(1);
    const std::vector<Vector3> uvs = {{0.0f, 1.0f, 0}, {0.25f, 0.75f, 0}, {0.5f, 0.5f, 0}};
    hair.SetTextureCoordinates(0, 0, 3, uvs.data(), StrandDataType::PerStrand);
}

// Binds and evaluates one expression at frame 12. The result holds `dimension` doubles for each
// element, one element after the other; a null `strands` means the whole hair. A bad expression is
// reported with its error text but does not stop the test, so the caller's comparison fails as
// well.
std::vector<double> Evaluate(const char* text, const Hair& hair, bool perStrand, int32_t dimension = 1,
                        const Span<const int32_t>* strands = nullptr)
{
    KvSeExpr expression(text);
    expression.Bind(hair, dimension, perStrand, strands);
    expression.SetFrame(12.0);
    std::vector<double> out;
    // Validity is asked after Bind because it depends on the binding: a per-vertex channel, for
    // instance, is unknown to an expression bound per strand.
    EXPECT_TRUE(expression.IsValid()) << text << ": " << expression.GetErrorText();
    expression.EvaluateAll(out);
    return out;
}

TEST(KvSeExpr, VariablesPerStrand)
{
    Hair hair;
    FillHair(hair);
    EXPECT_EQ(Evaluate("index", hair, true), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(Evaluate("strandId", hair, true), (std::vector<double>{10, 20, 30}));
    // Per strand, P is the root point: strand 2 gives (2, 0, 0).
    EXPECT_EQ(Evaluate("P", hair, true, 3), (std::vector<double>{0, 0, 0, 1, 0, 0, 2, 0, 0}));
    // With u = s / 4 and v = 1 - s / 4, strand 1 gives 0.25 + 7.5 = 7.75.
    EXPECT_EQ(Evaluate("u + 10 * v", hair, true), (std::vector<double>{10, 7.75, 5.5}));
    EXPECT_EQ(Evaluate("sc_width * 2", hair, true), (std::vector<double>{1, 3, 5}));
    EXPECT_EQ(Evaluate("frame", hair, true), (std::vector<double>{12, 12, 12}));
    const std::vector<int32_t> subset = {2, 0};
    const Span<const int32_t> span(subset);
    // Results follow the order of the subset, not that of the hair, and ids still come from the
    // strands named: strand 2 first, then strand 0.
    EXPECT_EQ(Evaluate("strandId", hair, true, 1, &span), (std::vector<double>{30, 10}));
}

TEST(KvSeExpr, VariablesPerVertex)
{
    Hair hair;
    FillHair(hair);
    EXPECT_EQ(Evaluate("point", hair, false), (std::vector<double>{0, 1, 0, 1, 2, 0, 1, 2, 3}));
    EXPECT_EQ(Evaluate("strandIndex", hair, false), (std::vector<double>{0, 0, 1, 1, 1, 2, 2, 2, 2}));
    EXPECT_EQ(Evaluate("P[2]", hair, false), (std::vector<double>{0, 1, 0, 1, 2, 0, 1, 2, 3}));
    // Curl times 4 is the vertex index, and a per-strand width repeats over the points of its
    // strand: vertex 2, the root of strand 1, gives 2 + 1.5 = 3.5.
    EXPECT_EQ(Evaluate("vc_curl * 4 + sc_width", hair, false),
              (std::vector<double>{0.5, 1.5, 3.5, 4.5, 5.5, 7.5, 8.5, 9.5, 10.5}));
    EXPECT_EQ(Evaluate("index", hair, false).size(), 9u);
}

TEST(KvSeExpr, FunctionsUsersReachFor)
{
    Hair hair;
    FillHair(hair);
    // pow(2, 3) % 5 is 8 % 5 = 3, which is the constant in the expected value below.
    const std::vector<double> values = Evaluate("clamp(sin(index) * 2 + pow(2, 3) % 5, 0, 10)", hair, true);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(values[i], std::clamp(std::sin(i) * 2 + 3.0, 0.0, 10.0), 1e-9);
    // The scalar index multiplies each component: strand 2 gives (2, 4, 6) + (2, 0, 0) = (4, 4,
    // 6).
    const std::vector<double> vectors = Evaluate("[1, 2, 3] * index + P", hair, true, 3);
    EXPECT_EQ(vectors, (std::vector<double>{0, 0, 0, 2, 2, 3, 4, 4, 6}));
    const std::vector<double> noise = Evaluate("noise(P * 0.37 + [0.1, 0.2, 0.3])", hair, false);
    for (double value : noise)
        EXPECT_TRUE(value >= -1.0 && value <= 1.0);
    // Elements 0 and 3 are the points (0, 0, 0) and (1, 0, 1); differing values show that the
    // noise follows P and is not constant.
    EXPECT_NE(noise[0], noise[3]);
    // The curve runs straight from (0, 0) to (1, 1), so strand 1, with u = 0.25, gets 0.25 back.
    const std::vector<double> ramp = Evaluate("curve(u, 0, 0, 1, 1, 1, 1)", hair, true);
    EXPECT_NEAR(ramp[1], 0.25, 1e-9);
    // The local takes 0, 2 and 4; the comparison is strict, so the 2 of strand 1 yields 0.
    const std::vector<double> local = Evaluate("$a = index * 2; $a > 2 ? 1 : 0", hair, true);
    EXPECT_EQ(local, (std::vector<double>{0, 0, 1}));
}

TEST(KvSeExpr, TextureLooksUpTheSource)
{
    Hair hair;
    FillHair(hair);
    const Tavrin::Kavrilon::UvRampTextureMap ramp(0, 0.0f, 1.0f);
    for (const char* text : {"texture(u, v)", "texture(u, v, 3)"}) {
        KvSeExpr expression(text);
        expression.Bind(hair, 3, true);
        expression.SetTextureMaps(&ramp);
        std::vector<double> out;
        ASSERT_EQ(expression.EvaluateAll(out), 3u) << expression.GetErrorText();
        // Three doubles per strand make element 3 the first component of strand 1. The ramp
        // returns u there, 0.25, and not v, which is 0.75.
        EXPECT_NEAR(out[3], 0.25, 1e-6);
        EXPECT_NEAR(out[8], 0.5, 1e-6);
    }
    KvSeExpr withoutSource("texture(u, v)");
    withoutSource.Bind(hair, 3, true);
    std::vector<double> out;
    // Without a source the expression still evaluates for the three strands, and the lookup gives
    // 0.
    ASSERT_EQ(withoutSource.EvaluateAll(out), 3u);
    EXPECT_EQ(out[4], 0.0);
}

TEST(KvSeExpr, ChannelVariablesOffered)
{
    Hair hair;
    FillHair(hair);
    const auto variables = KvSeExpr::GetAvailableVariables(hair);
    // Seven built-in entries come before the channels, which puts the per-strand channel at 7 and
    // the per-vertex one at 8. A vertex can read the value of its strand, so sc_width is offered
    // in both domains, while vc_curl has no single value for a strand.
    ASSERT_EQ(variables.size(), 9u);
    EXPECT_EQ(variables[7].name, "sc_width");
    EXPECT_TRUE(variables[7].perStrand && variables[7].perVertex);
    EXPECT_EQ(variables[8].name, "vc_curl");
    EXPECT_FALSE(variables[8].perStrand);
}

TEST(KvSeExpr, InvalidExpressionsExplainThemselves)
{
    Hair hair;
    FillHair(hair);
    const std::pair<const char*, const char*> cases[] = {
        {"index +", "ends too early"},
        {"nosuchvar * 2", "unknown variable"},
        {"nosuchfunction(1)", "unknown function"},
        {"vc_curl", "unknown variable"},  // per-vertex channels do not exist per strand
        {"texture(1, [1, 2, 3])", "not valid"},
    };
    for (const auto& [text, message] : cases) {
        KvSeExpr expression(text);
        expression.Bind(hair, 1, true);
        // The 7 is a marker: a failed evaluation must return 0 and leave the caller's array as it
        // was.
        std::vector<double> out = {7.0};
        EXPECT_FALSE(expression.IsValid()) << text;
        EXPECT_EQ(expression.EvaluateAll(out), 0u);
        EXPECT_EQ(out, (std::vector<double>{7.0}));
        EXPECT_NE(expression.GetErrorText().find(message), std::string::npos) << text << ": " << expression.GetErrorText();
    }
}

// Joins `count` copies of a piece with the separator between them only: Repeat("1", 3, "+") is
// "1+1+1". A count of 0 gives an empty string.
std::string Repeat(const std::string& piece, int count, const std::string& separator = "")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i > 0 ? separator : "") + piece;
    return text;
}

// Text the expression library cannot take (it has no vectors past 16 components and recurses over its
// syntax tree) is refused before it gets there; text just inside the limits still evaluates.
TEST(KvSeExpr, TextPastTheLibraryLimitsIsRefused)
{
    Hair hair;
    FillHair(hair);
    // The width limit applies to each vector written in the text, so 40 components are refused
    // even though [0] picks one of them. 100,000 ones make 199,999 characters and hit the length
    // limit; 300 ones are short enough for that but nest too deeply, as each addition holds the
    // one before it.
    const std::pair<std::string, const char*> refused[] = {
        {"[" + Repeat("1", 17, ", ") + "]", "more than 16 components"},
        {"index + [" + Repeat("index", 40, ",") + "][0]", "more than 16 components"},
        {Repeat("1", 100000, "+"), "longer than"},
        {Repeat("1", 300, "+"), "levels deep"},
        {Repeat("(", 257) + "1" + Repeat(")", 257), "levels deep"},
        {Repeat("-", 300) + "1", "levels deep"},
    };
    for (const auto& [text, message] : refused) {
        KvSeExpr expression(text);
        expression.Bind(hair, 1, true);
        std::vector<double> out = {7.0};
        EXPECT_FALSE(expression.IsValid()) << text.substr(0, 40);
        EXPECT_EQ(expression.EvaluateAll(out), 0u);
        EXPECT_EQ(out, (std::vector<double>{7.0}));
        EXPECT_NE(expression.GetErrorText().find(message), std::string::npos) << expression.GetErrorText();
    }

    std::vector<double> sixteen(16);
    for (int i = 0; i < 16; ++i)
        sixteen[i] = i + 1;
    std::string vector = "[1";
    for (int i = 2; i <= 16; ++i)
        vector += "," + std::to_string(i);
    vector += "]";
    const std::vector<double> wide = Evaluate(vector.c_str(), hair, true, 16);
    // Three strands of 16 components make 48 doubles, of which the first 16 belong to strand 0.
    ASSERT_EQ(wide.size(), 48u);
    EXPECT_EQ(std::vector<double>(wide.begin(), wide.begin() + 16), sixteen);
    EXPECT_EQ(Evaluate(Repeat("1", 250, "+").c_str(), hair, true), (std::vector<double>{250, 250, 250}));
    EXPECT_EQ(Evaluate((Repeat("(", 250) + "index" + Repeat(")", 250)).c_str(), hair, true),
              (std::vector<double>{0, 1, 2}));
    // Commas of calls, comments and texts do not make vectors wider.
    EXPECT_EQ(Evaluate(("[clamp(index, 0, 1), " + Repeat("1", 15, ", ") + "][0] # [" + Repeat("1", 20, ",") +
                        "]\n + 0").c_str(), hair, true),
              (std::vector<double>{0, 1, 1}));

    // A result wider than 16 is refused at binding; a later binding of a narrower one is fine.
    KvSeExpr expression("index");
    // The text is fine here and only the requested width is not, so the error must go away when
    // the same object is bound again.
    expression.Bind(hair, 17, true);
    EXPECT_FALSE(expression.IsValid());
    EXPECT_NE(expression.GetErrorText().find("wider than 16"), std::string::npos) << expression.GetErrorText();
    expression.Bind(hair, 1, true);
    EXPECT_TRUE(expression.IsValid()) << expression.GetErrorText();
}

// Replays the expression fuzzing corpus (the first byte of each input picks the result width).
TEST(KvSeExpr, FuzzCorpusRunsCleanly)
{
    const std::filesystem::path directory =
        std::filesystem::path(KAVRILON_SOURCE_DIR) / "hair/tests/data/expressioncorpus";
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(Fuzz::RunExpressionBytes(bytes.data(), bytes.size())) << entry.path().filename();
        ++files;
    }
    // An empty directory would otherwise pass without running a single input.
    EXPECT_GT(files, 0);
}

TEST(KvSeExpr, ParallelEqualsSerial)
{
    Hair hair;
    const int32_t strandCount = 2000;
    hair.SetStrandCount(strandCount);
    hair.SetVertexCount(strandCount * 5);
    hair.SetUsesStrandTopology(true);
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies(strandCount);
    for (int32_t s = 0; s < strandCount; ++s)
        topologies[s] = {s * 5, 5};
    hair.SetStrandTopologies(0, strandCount, topologies.data());
    const char* text = "sin(index * 0.01) + strandIndex * point";
    const std::vector<double> parallel = Evaluate(text, hair, false);
    // The switch is global to the process, so its earlier value is put back for the tests that run
    // afterwards.
    const bool previous = Tavrin::ParallelForEnabled;
    Tavrin::ParallelForEnabled = false;
    const std::vector<double> serial = Evaluate(text, hair, false);
    Tavrin::ParallelForEnabled = previous;
    // Exact equality is intended: splitting the work must not change a single bit that shows in
    // the comparison.
    EXPECT_EQ(parallel, serial);
    // Element 5 * 7 + 3 = 38 is point 3 of strand 7, so index is 38 and strandIndex * point is 21.
    EXPECT_NEAR(parallel[5 * 7 + 3], std::sin(38 * 0.01) + 21.0, 1e-9);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

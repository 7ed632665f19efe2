// The native hair file: its exact bytes, round trips of every block in both modes, and refusals of
// files that are not ours, end early or lie about their counts.

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hair/tests/haircapturelog.h"
#include "platform/max/core/interface.h"
#include "nativetools/atomicfile.h"
#include "nativetools/chunkstreams.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
namespace {

using Tavrin::Kavrilon::Testing::HairCaptureLog;
using CoordinateSpace = IHair::CoordinateSpace;

// Opened as binary so that no newline is translated and the string holds the exact bytes. A failed
// save is reported but does not stop the caller, which still gets what was written.
std::string Save(Hair& hair, uint32_t flags)
{
    std::ostringstream stream(std::ios::binary);
    EXPECT_TRUE(hair.SaveToStream(stream, flags));
    return stream.str();
}

bool Load(Hair& hair, const std::string& bytes, uint32_t* flags = nullptr)
{
    // The name stands in for a path and turns up in messages: the bad magic case looks for it in
    // the log.
    std::istringstream stream(bytes, std::ios::binary);
    return hair.LoadFromStream(stream, L"memory.kvh", flags);
}

// Two strands of three points, no topology.
std::unique_ptr<Hair> TwoStrands()
{
    auto hair = std::make_unique<Hair>();
    // No strand count is set: it follows from the vertices, 6 / 3 = 2.
    hair->SetGlobalStrandPointCount(3);
    hair->SetVertexCount(6);
    std::vector<Vector3> points;
    for (int i = 0; i < 6; ++i)
        points.emplace_back(static_cast<float>(i), 0.5f, -1.0f);
    hair->SetVertices(0, 6, points.data(), CoordinateSpace::Strand);
    return hair;
}

// Strand space is what the file holds in these tests, so vectors from two containers can be
// compared directly.
std::vector<Vector3> Vertices(const Hair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    EXPECT_TRUE(hair.GetVertices(0, hair.GetVertexCount(), points.data(), CoordinateSpace::Strand));
    return points;
}

TEST(HairStream, BinaryAndTextLayoutsAreExact)
{
    auto hair = TwoStrands();
    const std::string binary = Save(*hair, 0);
    // The explicit length 5 keeps the zero byte, at which a plain literal would end. After it, the
    // second number is the flags word, and the counts start with 2 strands and 6 vertices and end
    // with 3 points per strand.
    const std::string head = std::string("KVHF\0", 5) + " 6200 0\n2 6 0 0 1 3,";
    // 72 bytes are 6 vertices of three 4-byte floats, with nothing after them. Asserted first,
    // because the copy below reads at an offset from the head.
    ASSERT_EQ(binary.size(), head.size() + 72);
    EXPECT_EQ(binary.substr(0, head.size()), head);
    float first[3];
    // Twelve bytes past the head is the second vertex, whose x is 1. The position in the string
    // need not be aligned for a float, hence memcpy.
    std::memcpy(first, binary.data() + head.size() + 12, sizeof(first));
    EXPECT_EQ(first[0], 1.0f);
    // Topology the hair does not use is not written.
    EXPECT_EQ(Save(*hair, StreamTopology), binary);

    const std::string text = Save(*hair, StreamText);
    // The flags word is now 1 for text, and the same six points follow in brackets with a newline
    // at the end.
    EXPECT_EQ(text, std::string("KVHF\0", 5) + " 6200 1\n2 6 0 0 1 3,(0,0.5,-1)(1,0.5,-1)(2,0.5,-1)(3,0.5,-1)(4,0.5,-1)(5,0.5,-1)\n");
}

// Every block comes back from both modes; text keeps six significant digits.
TEST(HairStream, EveryBlockRoundTripsInBothModes)
{
    for (uint32_t mode : {0u, static_cast<uint32_t>(StreamText)}) {
        Hair hair;
        hair.SetUsesStrandTopology(true);
        hair.SetUsesSurfaceDependency(true);
        hair.SetUsesGuideDependency(true);
        hair.SetStrandCount(2);
        const StrandTopology topologies[2] = {{0, 2}, {2, 3}};
        hair.SetStrandTopologies(0, 2, topologies);
        hair.SetVertexCount(5);
        std::vector<Vector3> points;
        // 0.1 and 1/3 have no short decimal form, so text really rounds them: 1/3 becomes
        // 0.333333, off by about 3.3e-7.
        for (int i = 0; i < 5; ++i)
            points.emplace_back(0.1f * static_cast<float>(i), 1.0f / 3.0f, 2.0f);
        hair.SetVertices(0, 5, points.data(), CoordinateSpace::Strand);
        const MeshSurfacePosition positions[2] = {{3, Vector3(0.25f, 0.25f, 0.5f)}, {7, Vector3(1, 0, 0)}};
        hair.SetSurfaceDependencies(0, 2, positions);
        GuideDependency guide;
        guide.guideIndex[0] = 4;
        guide.guideIndex[1] = 9;
        guide.weight[0] = 0.75f;
        guide.weight[1] = 0.25f;
        // Strand 1 alone gets guides. Strand 0 keeps its default and has to come back with guide
        // index -1.
        hair.SetGuideDependencies(1, 1, &guide);

        // Transforms are asked for although this hair has none, so their bit has to be missing
        // from the flags that loading reports. The other bits come back as asked.
        const uint32_t asked = mode | StreamTopology | StreamSurfaceDependencies | StreamGuideDependencies |
                               StreamRootTextureCoordinates | StreamTransforms;
        const std::string bytes = Save(hair, asked);
        Hair back;
        uint32_t flags = 0;
        ASSERT_TRUE(Load(back, bytes, &flags)) << mode;
        EXPECT_EQ(flags, asked & ~static_cast<uint32_t>(StreamTransforms));  // no transforms stored
        ASSERT_EQ(back.GetStrandCount(), 2);
        StrandTopology t[2];
        back.GetStrandTopologies(0, 2, t);
        EXPECT_EQ(t[1], topologies[1]);
        MeshSurfacePosition p[2];
        ASSERT_TRUE(back.GetSurfaceDependencies(0, 2, p));
        EXPECT_EQ(p[0].faceIndex, 3);
        EXPECT_EQ(p[0].barycentricCoordinate, positions[0].barycentricCoordinate);
        GuideDependency g[2];
        ASSERT_TRUE(back.GetGuideDependencies(0, 2, g));
        EXPECT_EQ(g[0].guideIndex[0], -1);
        EXPECT_EQ(g[1].guideIndex[1], 9);
        EXPECT_EQ(g[1].weight[0], 0.75f);
        const std::vector<Vector3> read = Vertices(back);
        // Binary has to match exactly, hence the tolerance of 0; text gets 1e-6, just above its
        // rounding for values of this size. The barycentric weights are short decimals and are
        // compared exactly in both modes.
        for (size_t i = 0; i < read.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(read[i][k], points[i][k], mode ? 1e-6f : 0.0f) << i;
    }
}

// A hair of more strands than the writer reads at a time: every strand's records come back as
// they were, in both modes.
TEST(HairStream, PerStrandBlocksOfALargeHairRoundTripStrandForStrand)
{
    constexpr int32_t n = 70000;
    Hair hair;
    hair.SetUsesStrandTopology(true);
    hair.SetUsesSurfaceDependency(true);
    hair.SetUsesGuideDependency(true);
    hair.SetStrandCount(n);
    std::vector<StrandTopology> topologies(n);
    std::vector<MeshSurfacePosition> positions(n);
    std::vector<GuideDependency> guides(n);
    // Topologies and face indices differ from strand to strand, and the guide indices change along
    // the hair, so a record lost, doubled or shifted where two batches meet shows up as a
    // mismatch.
    for (int32_t s = 0; s < n; ++s) {
        topologies[s] = {2 * s, 2};
        positions[s] = {s * 3 + 1, Vector3(0.5f, 0.25f, 0.25f)};
        guides[s].guideIndex[0] = s % 1000;
        guides[s].guideIndex[1] = s / 7;
        guides[s].weight[0] = 0.5f;
        guides[s].weight[1] = 0.5f;
    }
    hair.SetStrandTopologies(0, n, topologies.data());
    hair.SetVertexCount(2 * n);
    hair.SetSurfaceDependencies(0, n, positions.data());
    hair.SetGuideDependencies(0, n, guides.data());
    for (uint32_t mode : {0u, static_cast<uint32_t>(StreamText)}) {
        SCOPED_TRACE(mode);
        Hair back;
        ASSERT_TRUE(Load(back, Save(hair, mode | StreamTopology | StreamSurfaceDependencies | StreamGuideDependencies)));
        ASSERT_EQ(back.GetStrandCount(), n);
        std::vector<StrandTopology> t(n);
        std::vector<MeshSurfacePosition> p(n);
        std::vector<GuideDependency> g(n);
        back.GetStrandTopologies(0, n, t.data());
        ASSERT_TRUE(back.GetSurfaceDependencies(0, n, p.data()));
        ASSERT_TRUE(back.GetGuideDependencies(0, n, g.data()));
        // Counted and checked once, so a shift in the data gives one failure and not thousands.
        // The whole condition adds 0 or 1 for a strand, however many of its fields differ.
        int32_t wrong = 0;
        for (int32_t s = 0; s < n; ++s)
            wrong += !(t[s] == topologies[s]) || p[s].faceIndex != positions[s].faceIndex ||
                     g[s].guideIndex[0] != guides[s].guideIndex[0] || g[s].guideIndex[1] != guides[s].guideIndex[1];
        EXPECT_EQ(wrong, 0);
    }
}

// What the text writer writes for values that are not finite, its reader reads back.
TEST(HairStream, TextKeepsValuesThatAreNotFinite)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Both signs of NaN and infinity, negative zero, and two finite values that need an exponent
    // in text.
    const float values[] = {nan, -nan, inf, -inf, -0.0f, 1e-30f, -3.5e+30f};
    Hair hair;
    // One point per strand makes any number of vertices a whole number of strands, here seven.
    hair.SetGlobalStrandPointCount(1);
    hair.SetVertexCount(static_cast<int32_t>(std::size(values)));
    std::vector<Vector3> points;
    for (float v : values)
        points.emplace_back(v, 1.0f, v);
    hair.SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
    Hair back;
    ASSERT_TRUE(Load(back, Save(hair, StreamText)));
    const std::vector<Vector3> read = Vertices(back);
    ASSERT_EQ(read.size(), points.size());
    for (size_t i = 0; i < read.size(); ++i) {
        // NaN is unequal to itself, so it is checked by kind, and its sign is not compared.
        if (std::isnan(values[i])) {
            EXPECT_TRUE(std::isnan(read[i].x())) << i;
            continue;
        }
        EXPECT_EQ(read[i].x(), values[i]) << i;
        // Needed for negative zero, which compares equal to zero and would pass the line above
        // without its sign.
        EXPECT_EQ(std::signbit(read[i].x()), std::signbit(values[i])) << i;
    }
}

TEST(HairStream, TransformsRoundTripAndMakeTheVertexTable)
{
    for (uint32_t mode : {0u, static_cast<uint32_t>(StreamText)}) {
        Hair hair;
        hair.SetUsesStrandTopology(true);
        hair.SetUsesPerStrandTransformations(true);
        hair.SetStrandCount(2);
        const StrandTopology topologies[2] = {{0, 1}, {1, 2}};
        hair.SetStrandTopologies(0, 2, topologies);
        hair.SetVertexCount(3);
        Matrix34 moved = Matrix34::Identity();
        // One element set to 4 tells strand 1's matrix from the identity of strand 0. Its elements
        // are small whole numbers, so text keeps them exactly as well.
        moved[9] = 4.0f;
        const Matrix34 transforms[2] = {Matrix34::Identity(), moved};
        hair.SetStrandToObjectTransforms(0, 2, transforms);
        Hair back;
        const std::string saved = Save(hair, mode | StreamTopology | StreamTransforms);
        ASSERT_TRUE(Load(back, saved)) << saved;
        Matrix34 read[2];
        ASSERT_TRUE(back.GetStrandToObjectTransforms(0, 2, read));
        EXPECT_EQ(read[1], moved);
        int32_t strands[3];
        // The table was not asked for on either side, so loading has to make it from the topology:
        // vertex 0 belongs to strand 0, vertices 1 and 2 to strand 1.
        ASSERT_TRUE(back.GetVertexStrandIndices(0, 3, strands));
        EXPECT_EQ(strands[0], 0);
        EXPECT_EQ(strands[2], 1);
    }
}

TEST(HairStream, AnnouncedChannelsAreSkipped)
{
    auto hair = TwoStrands();
    std::string bytes = Save(*hair, 0);
    const std::string counts = "2 6 0 0 1 3,";
    const size_t at = bytes.find(counts);
    ASSERT_NE(at, std::string::npos);
    // One channel takes 32 bytes of name and a float for each of the two strands, 40 bytes in all.
    // Raising the third count to 1 announces it, and the block goes between the counts and the
    // vertices. A reader that skipped any other number of bytes would read shifted points.
    std::string skipped(32, 'n');
    skipped += std::string(2 * sizeof(float), '\x7f');
    bytes.replace(at, counts.size(), "2 6 1 0 1 3," + skipped);
    Hair back;
    ASSERT_TRUE(Load(back, bytes));
    EXPECT_EQ(Vertices(back), Vertices(*hair));
}

// A file that is not ours, ends early or claims more than it holds is refused, and the container
// keeps what it had.
TEST(HairStream, RefusedFilesLeaveTheContainerUntouched)
{
    auto good = TwoStrands();
    const std::string bytes = Save(*good, 0);
    const std::string text = Save(*good, StreamText);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Most rows join a hand-made head to the last 72 bytes of a good file, its vertices, so that
    // the head alone is at fault. The topology row gives its one strand 5 points where there is 1
    // vertex. The strand block row announces 4 strands, while 6 vertices at one point each make 6.
    // In the last row channels without strands or vertices hold no values, so their number cannot
    // be checked against value bytes.
    std::vector<Case> cases = {
        {"bad magic", "KVHX" + bytes.substr(4)},
        {"truncated vertices", bytes.substr(0, bytes.size() - 5)},
        {"truncated text", text.substr(0, text.size() - 8)},
        {"more vertices than bytes", std::string("KVHF\0", 5) + " 6200 0\n2 2000000000 0 0 1 3," + bytes.substr(bytes.size() - 72)},
        {"huge strand count", std::string("KVHF\0", 5) + " 6200 4\n2000000000 6 0 0 1 3," + bytes.substr(bytes.size() - 72)},
        {"huge channel count", std::string("KVHF\0", 5) + " 6200 0\n2 6 2000000000 2000000000 1 3,"},
        {"negative count", std::string("KVHF\0", 5) + " 6200 0\n-2 6 0 0 1 3," + bytes.substr(bytes.size() - 72)},
        {"topology outside the vertices", std::string("KVHF\0", 5) + " 6200 4\n1 1 0 0 1 0," + std::string("\0\0\0\0\x05\0\0\0", 8) + std::string(12, '\0')},
        {"malformed number", std::string("KVHF\0", 5) + " 6200 1\n2 6 0 0 1 3,(0,x,1)"},
        {"nothing", ""},
        {"strand blocks for other strands than the vertices make",
         std::string("KVHF\0", 5) + " 6200 8\n4 6 0 0 1 1," + std::string(4 * 48 + 6 * 12, '\0')},
        {"empty channels beyond the file", std::string("KVHF\0", 5) + " 6200 1\n0 0 1 100000000 1 0,\n,\n\n\n"},
    };
    // Quiet mode keeps the host from raising dialogs for the refused files. The loop uses EXPECT
    // and not ASSERT, so a failing case still reaches the line that switches the mode off.
    GetCOREInterface()->SetQuietMode(TRUE);
    for (const Case& c : cases) {
        // One log per case, so the message looked for after bad magic cannot come from an earlier
        // file.
        HairCaptureLog log;
        auto hair = TwoStrands();
        // A flag that the file has no part in, set to show that a refused load has not reset the
        // container on its way.
        hair->SetUsesWidths(true);
        EXPECT_FALSE(Load(*hair, c.bytes)) << c.name;
        EXPECT_EQ(Vertices(*hair), Vertices(*good)) << c.name;
        EXPECT_EQ(hair->GetStrandCount(), 2) << c.name;
        EXPECT_TRUE(hair->HasWidths()) << c.name;
        if (std::string(c.name) == "bad magic") {
            EXPECT_TRUE(log.Logged(L"Not a valid Kavrilon file: memory.kvh"));
        }
        // The guides go through the same cases, since they have channels of their own that a
        // refused file might have resized.
        Guides guides;
        EXPECT_FALSE(Load(guides, c.bytes)) << c.name;
        EXPECT_EQ(guides.VertexDataCount(), 0) << c.name;
    }
    GetCOREInterface()->SetQuietMode(FALSE);
    // Empty guides with their channels still load from text.
    Guides empty;
    empty.SetRootDataCount(3);
    Guides back;
    // The counterpart to the refused channel row: no strands, but a channel count the file does
    // bear out, so it has to load with all 3.
    EXPECT_TRUE(Load(back, Save(empty, StreamText | StreamGuides)));
    EXPECT_EQ(back.RootDataCount(), 3);
}

TEST(HairStream, FilesRoundTripOnDisk)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kavrilon-hairstream-test";
    std::filesystem::create_directories(dir);
    const std::wstring path = (dir / "hair.kvh").wstring();
    auto hair = TwoStrands();
    ASSERT_TRUE(hair->SaveToFile(path, 0));
    Hair back;
    // Starts at a value the file does not hold, so reading 0 shows that the load has written it.
    uint32_t flags = 99;
    ASSERT_TRUE(back.LoadFromFile(path, &flags));
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(Vertices(back), Vertices(*hair));
    EXPECT_FALSE(back.LoadFromFile((dir / "missing.kvh").wstring(), &flags));
    std::filesystem::remove_all(dir);
}

// A file larger than the writer's buffer holds exactly the stream's bytes; a write, sync or rename
// that fails on the way fails the save and leaves the old file as it was, with no temporary beside it.
TEST(HairStream, FileSavesHoldTheStreamsBytesAndAFailedOneKeepsTheOldFile)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kavrilon-hairstream-save-test";
    // Leftovers of an aborted run are removed first, because the test counts the directory's
    // entries.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / "hair.kvh";
    // Opens the file anew at each call, so it returns what is on disk after the latest save.
    const auto read = [&] {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    Hair hair;
    // 300000 points of 12 bytes are 3.6 million bytes in binary, above the 3 MiB (3145728 bytes)
    // asserted in the loop.
    constexpr int32_t kPoints = 300000;
    hair.SetGlobalStrandPointCount(10);
    hair.SetVertexCount(kPoints);
    std::vector<Vector3> points;
    for (int32_t i = 0; i < kPoints; ++i)
        points.emplace_back(static_cast<float>(i), 0.25f * static_cast<float>(i % 7), -1.0f);
    hair.SetVertices(0, kPoints, points.data(), CoordinateSpace::Strand);
    // Binary comes last, so the file left on disk is the one the failure part compares with.
    for (uint32_t flags : {static_cast<uint32_t>(StreamText), 0u}) {
        SCOPED_TRACE(flags);
        const std::string bytes = Save(hair, flags);
        ASSERT_GT(bytes.size(), size_t(3) << 20);
        ASSERT_TRUE(hair.SaveToFile(path.wstring(), flags));
        EXPECT_EQ(read(), bytes);
    }
    // The binary file again, over a file of other bytes: each failure keeps those.
    const std::string bytes = read();
    {
        // The unnamed stream is closed at the end of the statement, so the old bytes are on disk
        // before a save starts.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "old";
    }
    int failures = 0;
    // Each round lets the save get one step further before it fails, until a budget covers all
    // steps and the save succeeds. The limit of 100 keeps the loop from running on if that does
    // not happen.
    for (int budget = 0; budget < 100; ++budget) {
        SCOPED_TRACE(budget);
        Tavrin::AtomicFile::FailAfter(budget);
        const bool saved = hair.SaveToFile(path.wstring(), 0);
        // Switched off straight after the save, so that the setting does not reach beyond it.
        Tavrin::AtomicFile::FailAfter(-1);
        // One entry is the target file itself. Checked after failed and successful saves, so a
        // temporary left behind by either is found.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
        if (saved) {
            EXPECT_EQ(read(), bytes);
            break;
        }
        ++failures;
        EXPECT_EQ(read(), "old");
    }
    // The points went out in several writes, each of which could fail.
    EXPECT_GT(failures, 3);
    std::filesystem::remove_all(dir);
}

// Roots without points are counted by their surface dependencies: a save that did not ask for
// them still writes them, or the file would load as no strands or not at all.
TEST(HairStream, StrandsCountedByTheirSurfaceDependenciesLoadBackFromASaveThatDidNotAskForThem)
{
    Hair hair;
    Guides guides;
    // The cast gives both pointers one type, which the braced list needs in order to be deduced.
    for (Hair* roots : {&hair, static_cast<Hair*>(&guides)}) {
        // Switched on before the strand count is set: without points or topology, these records
        // are what the 4 strands are counted by.
        roots->SetUsesSurfaceDependency(true);
        roots->SetVertexCount(0);
        roots->SetStrandCount(4);
        ASSERT_EQ(roots->GetStrandCount(), 4);
        ASSERT_EQ(roots->GetVertexCount(), 0);
        // Neither value asks for the surface dependencies, yet 4 strands have to come back. The
        // vertices cannot supply the number, as there are none.
        for (uint32_t flags : {0u, static_cast<uint32_t>(StreamTopology)}) {
            Hair back;
            ASSERT_TRUE(Load(back, Save(*roots, flags))) << flags;
            EXPECT_EQ(back.GetStrandCount(), 4) << flags;
        }
    }
}

// Guides count strands by their surface dependencies from the start: guides of one point count
// saved without asking for them load back as guides.
TEST(HairStream, GuidesWithoutTopologyLoadBackAsGuidesFromASaveThatDidNotAskForDependencies)
{
    // New guides use topology, so guides without it are obtained by loading a file that has none.
    // The two assertions after the load make sure that this worked.
    auto rooted = TwoStrands();
    rooted->SetUsesSurfaceDependency(true);
    rooted->SetStrandCount(2);
    Guides guides;
    ASSERT_TRUE(Load(guides, Save(*rooted, StreamSurfaceDependencies)));
    ASSERT_FALSE(guides.UsesStrandTopology());
    ASSERT_EQ(guides.GetStrandCount(), 2);
    for (uint32_t flags : {0u, static_cast<uint32_t>(StreamTopology)}) {
        Guides back;
        ASSERT_TRUE(Load(back, Save(guides, flags))) << flags;
        EXPECT_EQ(back.GetStrandCount(), 2) << flags;
        // The points are compared too, since a right strand count alone would not show that the
        // vertices after the dependency block were read from the right place.
        EXPECT_EQ(Vertices(back), Vertices(guides)) << flags;
    }
}

// Replays the fuzzing corpus: every input loads or is refused without a crash, and what loads
// saves and loads again (binary always; text, which rounds, at least without a crash).
TEST(HairStream, FuzzCorpusReplays)
{
    const std::filesystem::path corpus =
        std::filesystem::path(KAVRILON_SOURCE_DIR) / "plugins/autodesk/max/tests/data/kvhfcorpus";
    // A checkout without the corpus skips the test; an existing but empty directory fails it at
    // the end, where the files are counted.
    if (!std::filesystem::exists(corpus))
        GTEST_SKIP() << "no corpus";
    GetCOREInterface()->SetQuietMode(TRUE);
    HairCaptureLog log;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Hair hair;
        uint32_t flags = 0;
        // The input is loaded again for each mode, so the second save starts from a fresh load and
        // not from whatever the first one left.
        for (uint32_t mode : {0u, static_cast<uint32_t>(StreamText)})
            if (Load(hair, bytes, &flags)) {
                // Text keeps six significant digits: nonsense points may give no frames after it.
                Hair again;
                // Takes the blocks the file held but replaces its text bit by the mode under test,
                // so both writers are tried whichever form the input had.
                const bool loaded = Load(again, Save(hair, (flags & ~static_cast<uint32_t>(StreamText)) | mode));
                EXPECT_TRUE(loaded || mode != 0) << entry.path();
            }
        Guides guides;
        for (uint32_t mode : {0u, static_cast<uint32_t>(StreamText)})
            if (Load(guides, bytes, &flags)) {
                Guides again;
                // Binary has to load again; for text a refusal is accepted, and reaching this line
                // is the result.
                const bool loaded = Load(again, Save(guides, (flags & ~static_cast<uint32_t>(StreamText)) | mode));
                EXPECT_TRUE(loaded || mode != 0) << entry.path();
            }
        // As the fuzz target saves guides: asking for topology only, whatever the file held.
        if (Load(guides, bytes, nullptr)) {
            Guides again;
            EXPECT_TRUE(Load(again, Save(guides, StreamTopology))) << entry.path();
            // Asking for topology alone may leave out blocks that the strands are counted by, so
            // the number of strands has to survive as well as the load.
            EXPECT_EQ(again.GetStrandCount(), guides.GetStrandCount()) << entry.path();
        }
        // The same bytes go to the chunk reader, which is a different format. Its answer is not
        // checked; if it accepts them, the selection is read once to show that the loaded guides
        // can be used.
        auto chunks = MakeMemoryChunkInputStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        Guides loaded;
        if (loaded.Load(*chunks))
            loaded.GetStrandSelection();
        ++files;
    }
    GetCOREInterface()->SetQuietMode(FALSE);
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

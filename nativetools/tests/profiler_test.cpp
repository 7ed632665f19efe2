/*
 * Runs the profiler on a hand-driven clock, so that times, reports, call graphs and trace lines
 * can be compared as exact text. Many tests start from one recorded session with nested and
 * repeated sections and derive their numbers from it. The clock counts nanoseconds, the profiler's
 * getters return microseconds, and the reports show milliseconds. The fixture installs the clock
 * before a profiler exists, because an enabled profiler starts counting enabled time when it is
 * constructed. The file tests write into a temporary folder and use a shell script in place of the
 * dot program.
 */
#include "nativetools/profiler.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/paths.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Profile {
namespace {

// The current time in nanoseconds; it moves only when a test assigns it, so code between two
// assignments takes no time.
int64_t g_now = 0;
int64_t FakeClock() { return g_now; }

// Every clock reading of the test comes from g_now, in microseconds for readability.
class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 0;
        SetClockSource(FakeClock);
    }
    // Takes the fake clock away again, so that code running after the test does not measure with a
    // g_now that stands still.
    void TearDown() override { SetClockSource(nullptr); }

    // Tests that call this can state times in the unit the getters return: At(2000) sets 2000000
    // ns, which is 2 ms.
    static void At(int64_t microseconds) { g_now = microseconds * 1000; }
};

std::string ReadFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened yields an empty text, so a comparison with expected contents
    // fails instead of throwing.
    text << stream.rdbuf();
    return text.str();
}

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // The process id separates test runs going on at the same time, and the counter separates
        // folders within one run.
        path = std::filesystem::temp_directory_path() /
               ("kavrilon-profiler-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~TemporaryFolder()
    {
        // The overload with an error code does not throw for file system errors, which matters
        // inside a destructor.
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    std::string File(const std::string& name) const { return (path / name).string(); }

    std::filesystem::path path;
    static inline int counter = 0;
};

const char* const kGrow = "void Tavrin::Hair::Grow(int)";

// A at 1..6 ms calling B at 3..4.5 ms, then B alone at 7..7.3 ms; C never entered; enabled 0..10 ms.
std::unique_ptr<Profiler> MakeRecordedProfiler(Profiler::TraceCallback trace = {})
{
    // Set back here too, so the recording has the same times whatever the calling test did to the
    // clock before.
    g_now = 0;
    auto profiler = std::make_unique<Profiler>(true, std::move(trace));
    // The root holds index 0, so the three locations get 1, 2 and 3; other tests and the call
    // graph rely on these numbers. The flag asks for a shortened name, which changes only the
    // signature here.
    const int32_t a = profiler->RegisterLocation(kGrow, true);
    const int32_t b = profiler->RegisterLocation("B", false);
    profiler->RegisterLocation("C", true);
    g_now = 1000000;
    profiler->EnterSection(a);
    g_now = 3000000;
    profiler->EnterSection(b);
    g_now = 4500000;
    profiler->LeaveSection();
    g_now = 6000000;
    profiler->LeaveSection();
    g_now = 7000000;
    profiler->EnterSection(b);
    g_now = 7300000;
    profiler->LeaveSection();
    g_now = 10000000;
    // Ends the enabled period at 10 ms, so later clock changes no longer alter the results. The
    // outermost sections took 5.0 and 0.3 ms, which makes 5.3 ms of profiled time; the nested call
    // of B lies within the 5.0 and is not added again.
    profiler->SetEnabled(false);
    return profiler;
}

const char* const kHeader = "Short Name\tFull Name\tCalls\tInclusive\tIncl.%\tExclusive\tExcl.%\tFastest\tAverage\tSlowest\n";

TEST_F(ProfilerTest, NewProfilerHasOnlyTheRoot)
{
    auto profiler = std::make_unique<Profiler>(false);
    EXPECT_EQ(profiler->GetLocationCount(), 1);
    EXPECT_EQ(profiler->GetDepth(), 1);
    EXPECT_TRUE(profiler->GetResults().empty());
    EXPECT_EQ(profiler->GetEnabledTime(), 0);
    EXPECT_EQ(profiler->GetCallGraph(), "");
    // Only the header and the footer; the footer's numbers in the default notation.
    const std::string dump = profiler->Dump(true);
    EXPECT_EQ(dump.rfind(std::string(kHeader) + "Revision\t1\tProfiled time\t0\t", 0), 0u) << dump;
    // Compares from the end of the Revision row onward, so the percentage at the end of that row
    // is left unchecked.
    EXPECT_EQ(dump.substr(dump.find('\n', std::string(kHeader).size())),
              "\nChangeset\t000000000000\tEnabled time\t0\n");
}

TEST_F(ProfilerTest, ResultsTextIsExact)
{
    auto profiler = MakeRecordedProfiler();
    EXPECT_EQ(profiler->GetEnabledTime(), 10000);
    EXPECT_EQ(profiler->GetProfiledTime(), 5300);
    // The first section runs 5.00 ms inclusive; less the 1.50 ms spent in B, 3.50 remain
    // exclusive. Percentages relate to the 10 ms of enabled time. Fastest and slowest are
    // inclusive times, while the average is exclusive time per call: 3.50 / 1 in the first row,
    // 1.80 / 2 = 0.90 for B.
    EXPECT_EQ(profiler->Dump(true),
              std::string(kHeader) +
                  "Tavrin::Hair::Grow\tvoid Tavrin::Hair::Grow(int)\t1\t5.00\t50.00\t3.50\t35.00\t5.00\t3.50\t5.00\n"
                  "B\tB\t2\t1.80\t18.00\t1.80\t18.00\t0.30\t0.90\t1.50\n"
                  "C\tC\t0\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\n"
                  "Revision\t1\tProfiled time\t5.30\t53.00\nChangeset\t000000000000\tEnabled time\t10.00\n");

    const Profiler::LocationResult b = profiler->FindLocationResult("B");
    EXPECT_EQ(b.calls, 2);
    EXPECT_EQ(b.inclusive, 1800);
    EXPECT_EQ(b.fastest, 300);
    EXPECT_EQ(b.slowest, 1500);
    EXPECT_EQ(profiler->FindLocationResult("Tavrin::Hair::Grow").exclusive, 3500);
    EXPECT_EQ(profiler->FindLocationResult(kGrow).calls, 1);
    // A name that matches no result gives an empty one with fastest 0. C is known but was never
    // called, so its fastest keeps the starting value 2147483647, which the dump prints as 0.00.
    const Profiler::LocationResult none = profiler->FindLocationResult("Start");
    EXPECT_EQ(none.fullName, "");
    EXPECT_EQ(none.calls, 0);
    EXPECT_EQ(none.fastest, 0);
    EXPECT_EQ(profiler->FindLocationResult("C").fastest, 2147483647) << "never called";
}

TEST_F(ProfilerTest, CallGraphIsExact)
{
    auto profiler = MakeRecordedProfiler();
    // Node labels give calls, exclusive time and share; B, called twice, adds fastest, average and
    // slowest. C was never entered and gets no node. Colors follow shares of the enabled time, cut
    // to whole numbers: 35% of 255 is 89, and 255 - 89 = 166 is the a6 in the first location's
    // fill. Edges are labeled with calls and inclusive time: 1.50 of 10 ms is 15%, which gives 38,
    // or 26 in hex.
    EXPECT_EQ(profiler->GetCallGraph(),
              "strict digraph {\n"
              "\tnode [shape=box, style=filled]\n"
              "\t0 [label=\"Profiled Time: 5.30 / 53.00%\nEnabled Time: 10.00\", fillcolor=\"#ff8787\"]\n"
              "\t1 [label=\"Tavrin::Hair::Grow\n1: 3.50 / 35%\", fillcolor=\"#ffa6a6\"]\n"
              "\t2 [label=\"B\n2: 1.80 / 18% = 0.30 / 0.90 / 1.50\", fillcolor=\"#ffd2d2\"]\n"
              "\t0 -> 1 [label=\"1 / 5.00\", color=\"#7f0000\"]\n"
              "\t0 -> 2 [label=\"1 / 0.30\", color=\"#070000\"]\n"
              "\t1 -> 2 [label=\"1 / 1.50\", color=\"#260000\"]\n"
              "}\n");
}

TEST_F(ProfilerTest, FindOrRegisterKeepsOneLocationPerName)
{
    auto profiler = MakeRecordedProfiler();
    const int32_t before = profiler->GetLocationCount();
    const int32_t first = profiler->FindOrRegisterLocation("Solver::Step", false);
    EXPECT_EQ(profiler->FindOrRegisterLocation("Solver::Step", false), first);
    // The temporary string has another address than the literal, so this finds the location only
    // if names are compared as text and not as pointers.
    EXPECT_EQ(profiler->FindOrRegisterLocation(std::string("Solver::Step").c_str(), false), first) << "by text";
    EXPECT_NE(profiler->FindOrRegisterLocation("Solver::Stepper", false), first);
    EXPECT_LT(profiler->FindOrRegisterLocation("B", false), before) << "registered by the recording";
    // Four locations existed before and two were added since, so this second B gets index before +
    // 2 and the count ends at before + 3.
    EXPECT_EQ(profiler->RegisterLocation("B", false), before + 2) << "RegisterLocation still adds";
    EXPECT_EQ(profiler->GetLocationCount(), before + 3);
}

TEST_F(ProfilerTest, WarningsMarkBothReports)
{
    auto profiler = MakeRecordedProfiler();
    // Registers the same name until the table is full. The refused call returns a negative index
    // and sets the warning flag.
    while (profiler->RegisterLocation("name", false) >= 0) {
    }
    EXPECT_EQ(profiler->GetLocationCount(), MaxLocationCount);
    EXPECT_TRUE(profiler->maxLocationsReached);
    const std::string dump = profiler->Dump(false);
    // The warning is 22 characters plus a line break on either side, hence 24.
    EXPECT_EQ(dump.substr(dump.size() - 24), "\nMax Locations Reached!\n");
    const std::string graph = profiler->GetCallGraph();
    // With a warning pending, the root node turns yellow and points to the results file, since the
    // graph does not say which warning it is.
    EXPECT_NE(graph.find("\t0 [label=\"Profiled Time: 5.30 / 53.00%\nEnabled Time: 10.00\n"
                         "Check the end of _Results.txt for warnings!\", fillcolor=\"#ffff00\"]\n"),
              std::string::npos)
        << graph;

    EXPECT_TRUE(profiler->Reset());
    EXPECT_FALSE(profiler->maxLocationsReached);
    // Indices handed out earlier stay valid because a reset clears only measurements and warnings.
    // The table therefore remains full.
    EXPECT_EQ(profiler->GetLocationCount(), MaxLocationCount) << "locations survive a reset";
    EXPECT_EQ(profiler->FindLocationResult("B").calls, 0);
    EXPECT_EQ(profiler->GetProfiledTime(), 0);
    EXPECT_EQ(profiler->GetEnabledTime(), 0);
}

TEST_F(ProfilerTest, ResetOnlyWithoutOpenSections)
{
    auto profiler = MakeRecordedProfiler();
    profiler->SetEnabled(true);
    const int32_t b = 2;
    ASSERT_TRUE(profiler->EnterSection(b));
    // An open section still has to be left, so the reset is refused and changes nothing. The count
    // below stays 2 because a call is counted when its section is left, not when it is entered.
    EXPECT_FALSE(profiler->Reset());
    EXPECT_EQ(profiler->FindLocationResult("B").calls, 2);
    EXPECT_EQ(profiler->GetProfiledTime(), 5300);
    profiler->LeaveSection();
    EXPECT_TRUE(profiler->Reset());
    EXPECT_TRUE(profiler->IsEnabled()) << "the enabled state survives a reset";
}

TEST_F(ProfilerTest, EnabledTimeCountsOnlyEnabledPeriods)
{
    auto profiler = std::make_unique<Profiler>(false);
    At(1000);
    profiler->SetEnabled(true);
    At(2000);
    profiler->SetEnabled(true);
    At(3000);
    // Read while still enabled, the time includes the running period: 3000 - 1000 = 2000. Had the
    // second call restarted the period, it would be 1000.
    EXPECT_EQ(profiler->GetEnabledTime(), 2000) << "switching on twice keeps the first start";
    profiler->SetEnabled(false);
    At(5000);
    // Switching off twice must not add the 2000 microseconds that passed in between.
    profiler->SetEnabled(false);
    EXPECT_EQ(profiler->GetEnabledTime(), 2000);
}

TEST_F(ProfilerTest, LongSessionsDoNotOverflow)
{
    // This is 10800000000 microseconds, about five times what a signed 32-bit number can hold, so
    // totals and single calls alike need 64 bits.
    const int64_t threeHours = 3LL * 3600 * 1000 * 1000;
    auto profiler = std::make_unique<Profiler>(true);
    const int32_t a = profiler->RegisterLocation("A", false);
    ASSERT_TRUE(profiler->EnterSection(a));
    At(threeHours);
    profiler->LeaveSection();
    EXPECT_EQ(profiler->GetEnabledTime(), threeHours);
    EXPECT_EQ(profiler->GetProfiledTime(), threeHours);
    const Profiler::LocationResult result = profiler->FindLocationResult("A");
    EXPECT_EQ(result.inclusive, threeHours);
    EXPECT_EQ(result.fastest, threeHours);
    EXPECT_NE(profiler->Dump(false).find("A\tA\t1\t10800000.00\t100.00\t10800000.00\t100.00\t"), std::string::npos);
}

TEST_F(ProfilerTest, SectionsThatAreNotRecorded)
{
    auto profiler = std::make_unique<Profiler>(true);
    const int32_t a = profiler->RegisterLocation("A", false);
    // A refused registration returns a negative index, so such an index has to be turned down
    // without touching the stack.
    EXPECT_FALSE(profiler->EnterSection(-1));
    EXPECT_EQ(profiler->GetDepth(), 1);

    int32_t entered = 0;
    // The root occupies one level, which leaves MaxStackDepth - 1 for sections. The attempt that
    // ends the loop is refused and sets the warning.
    while (profiler->EnterSection(a))
        ++entered;
    EXPECT_EQ(entered, MaxStackDepth - 1);
    EXPECT_EQ(profiler->GetDepth(), MaxStackDepth);
    EXPECT_TRUE(profiler->maxDepthReached);
    // Only sections that were really entered are left. One more call for the refused attempt would
    // have no section to close.
    for (int32_t i = 0; i < entered; ++i)
        profiler->LeaveSection();
    EXPECT_EQ(profiler->GetDepth(), 1);
    EXPECT_EQ(profiler->FindLocationResult("A").calls, entered);

    // Starts as true, so the false checked below can only come from the worker's call. The join
    // makes reading it from this thread well defined.
    bool recorded = true;
    std::thread worker([&] { recorded = profiler->EnterSection(a); });
    worker.join();
    EXPECT_FALSE(recorded);
    EXPECT_TRUE(profiler->workerThreadsIgnored);
    EXPECT_NE(profiler->Dump(false).find("\nMax Depth Reached!\nWorker threads ignored!\n"), std::string::npos);

    // A disabled profiler records nothing through scoped sections.
    profiler->SetEnabled(false);
    { ScopedSection section(profiler.get(), a); }
    // The count is unchanged although a scoped section came and went, so its end must not close a
    // section that was never opened.
    EXPECT_EQ(profiler->FindLocationResult("A").calls, entered);
    profiler->SetEnabled(true);
    { ScopedSection section(profiler.get(), a); }
    EXPECT_EQ(profiler->FindLocationResult("A").calls, entered + 1);
}

TEST_F(ProfilerTest, ShortNamesOfSignatures)
{
    auto profiler = std::make_unique<Profiler>(false);
    struct Case {
        const char* signature;
        const char* expected;
    };
    // The short name ends before the parameter list and drops the return type and calling
    // convention. Spaces and parentheses aside, template arguments matter: those of the function
    // itself go, as in Make<float>, while those of an enclosing class stay, as in Box<...>::Run. A
    // text without a parenthesis is kept whole.
    const Case cases[] = {
        {"void Tavrin::Hair::Grow(int)", "Tavrin::Hair::Grow"},
        {"std::vector<int> Tavrin::Make<float>(int)", "Tavrin::Make"},
        {"static void Tavrin::Box<std::pair<int, int> >::Run() const", "Tavrin::Box<std::pair<int, int> >::Run"},
        {"int __cdecl Count<std::map<int, int>>(void)", "Count"},
        {"Grow(int)", "Grow"},
        {"no parenthesis at all", "no parenthesis at all"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profiler->GetShortName(c.signature), c.expected) << c.signature;
    // Without the flag the signature is stored as it is, even though GetShortName could shorten
    // it.
    const int32_t index = profiler->RegisterLocation(cases[0].signature, false);
    EXPECT_EQ(profiler->GetLocationResult(index).shortName, cases[0].signature);
}

TEST_F(ProfilerTest, NamespacePrefixesInRegistrationOrder)
{
    const char* const signature = "void Tavrin::Plugins::Kavrilon::Grow(int)";
    auto longerFirst = std::make_unique<Profiler>(false);
    // The first registered prefix that matches is removed, and no other is tried on what is left.
    // Longer namespaces must therefore be registered before the ones that contain them, or
    // "Kavrilon::" remains as in the second half.
    longerFirst->RegisterNamespace("Tavrin::Plugins::Kavrilon");
    longerFirst->RegisterNamespace("Tavrin::Plugins");
    EXPECT_EQ(longerFirst->GetShortName(signature), "Grow");

    auto shorterFirst = std::make_unique<Profiler>(false);
    shorterFirst->RegisterNamespace("Tavrin::Plugins");
    shorterFirst->RegisterNamespace("Tavrin::Plugins::Kavrilon");
    EXPECT_EQ(shorterFirst->GetShortName(signature), "Kavrilon::Grow");
    EXPECT_STREQ(shorterFirst->StripNamespacePrefix("Other::Grow"), "Other::Grow");
}

TEST_F(ProfilerTest, TraceLines)
{
    std::vector<std::string> lines;
    // The returned profiler is destroyed at the end of this statement; the lines outlive it
    // because the callback stores them in the test's own vector.
    MakeRecordedProfiler([&](const std::string& line) { lines.push_back(line); });
    // Nested sections are indented by two spaces per level. A closing line gives exclusive and
    // then inclusive time, as in 3.50 / 5.00 for the outer section.
    const std::vector<std::string> expected = {
        ">>> Tavrin::Hair::Grow\n", "  >>> B\n", "  <<< B: 1.50 / 1.50\n", "<<< Tavrin::Hair::Grow: 3.50 / 5.00\n",
        ">>> B\n", "<<< B: 0.30 / 0.30\n",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(FormatTraceTime(12050), "12.05");
    EXPECT_EQ(FormatTraceTime(7), "0.00");
    // Microseconds become milliseconds with two decimals that are cut, not rounded: 1999 gives
    // 1.99 and not 2.00.
    EXPECT_EQ(FormatTraceTime(1999), "1.99");
}

TEST_F(ProfilerTest, CurrentInstance)
{
    Profiler* builtIn = GetProfilerInstance();
    ASSERT_NE(builtIn, nullptr);
    EXPECT_FALSE(builtIn->IsEnabled());
    auto other = std::make_unique<Profiler>(false);
    SetProfilerInstance(other.get());
    EXPECT_EQ(GetProfilerInstance(), other.get());
    // Null selects the built-in profiler again. This has to happen before the local profiler is
    // destroyed, or the current instance would point to freed memory.
    SetProfilerInstance(nullptr);
    EXPECT_EQ(GetProfilerInstance(), builtIn);
}

// A dot program that writes its arguments, one a line, beside itself and ends with a chosen code.
std::string MakeDotStandIn(const TemporaryFolder& folder, const std::string& name, int exitCode)
{
    const std::string path = folder.File(name);
    std::ofstream script(path);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.arguments\"\nexit " << exitCode << "\n";
    // Closing writes the buffered text out, and Linux refuses to run a program file that is still
    // open for writing.
    script.close();
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST_F(ProfilerTest, SavesBothFilesAndRendersThroughDot)
{
    TemporaryFolder folder;
    auto profiler = MakeRecordedProfiler();
    // Blanks and shell syntax in the prefix stay part of the file names.
    const std::string prefix = folder.File("run 1; $(touch injected)");
    const std::string dot = MakeDotStandIn(folder, "dot", 0);
    ASSERT_TRUE(profiler->SaveToFiles(prefix, dot.c_str()));
    EXPECT_EQ(ReadFile(prefix + "_Results.txt"), profiler->Dump(true));
    EXPECT_EQ(ReadFile(prefix + "_CallGraph.txt"), profiler->GetCallGraph());
    // Exactly three arguments arrive, with the blanks and the semicolon intact, so the program is
    // given the names without a shell splitting or expanding them.
    EXPECT_EQ(ReadFile(dot + ".arguments"), prefix + "_CallGraph.txt\n-o" + prefix + "_CallGraph.png\n-Tpng\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path / "injected"));
    EXPECT_FALSE(std::filesystem::exists("injected"));

    const std::string failing = MakeDotStandIn(folder, "failing-dot", 3);
    const std::string second = folder.File("second");
    // An exit code other than 0 makes the whole save fail, although both text files were written
    // before the program ran.
    EXPECT_FALSE(profiler->SaveToFiles(second, failing.c_str()));
    EXPECT_TRUE(std::filesystem::exists(second + "_Results.txt")) << "the texts are kept";
    EXPECT_TRUE(std::filesystem::exists(second + "_CallGraph.txt"));
}

TEST_F(ProfilerTest, SavingWithoutDotOrWithoutEnabledTime)
{
    TemporaryFolder folder;
    auto profiler = MakeRecordedProfiler();
    EXPECT_TRUE(profiler->SaveToFiles(folder.File("plain"), ""));
    EXPECT_TRUE(profiler->SaveToFiles(folder.File("null"), nullptr));
    // A program that does not exist counts like no program at all: the texts are saved and the
    // call succeeds, unlike with a program that runs and fails.
    EXPECT_TRUE(profiler->SaveToFiles(folder.File("absent"), folder.File("no-dot-here").c_str()));
    for (const char* name : {"plain", "null", "absent"}) {
        EXPECT_TRUE(std::filesystem::exists(folder.File(std::string(name) + "_Results.txt"))) << name;
        EXPECT_TRUE(std::filesystem::exists(folder.File(std::string(name) + "_CallGraph.txt"))) << name;
    }
    EXPECT_FALSE(profiler->SaveToFiles(folder.File("missing-folder/run"), nullptr)) << "a file that cannot be written";

    auto idle = std::make_unique<Profiler>(false);
    // With no enabled time there is nothing to report, so the call succeeds without creating
    // files.
    EXPECT_TRUE(idle->SaveToFiles(folder.File("idle"), nullptr));
    EXPECT_FALSE(std::filesystem::exists(folder.File("idle_Results.txt")));
}

TEST_F(ProfilerTest, RefusesPrefixesWithQuotesOrNul)
{
    TemporaryFolder folder;
    auto profiler = MakeRecordedProfiler();
    const std::string dot = MakeDotStandIn(folder, "dot", 0);
    // The zero byte is added as a string of length 1, because a plain literal would end at it and
    // the prefix would lose its last part.
    const std::string prefixes[] = {folder.File("a\"b"), folder.File("a'b"), folder.File("a") + std::string(1, '\0') + "b"};
    for (const std::string& prefix : prefixes) {
        EXPECT_FALSE(profiler->SaveToFiles(prefix, dot.c_str()));
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path))
        files.push_back(entry.path().filename().string());
    // Only the script itself is left, so the refusal came before any text was written and before
    // the program ran, which would have left its arguments file.
    EXPECT_EQ(files, std::vector<std::string>{"dot"});
}

TEST_F(ProfilerTest, DatedFilesCarryTheTime)
{
    TemporaryFolder folder;
    auto profiler = MakeRecordedProfiler();
    ASSERT_TRUE(profiler->SaveToDatedFiles(folder.File("session"), nullptr));
    int32_t results = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        const std::string name = entry.path().filename().string();
        // Checks the form and not the digits: "session_" has 8 characters, the date 10, the
        // separator 1 and the time 8, so "_Results.txt" starts at 27. The call graph file in the
        // same folder fails this test and is not counted.
        if (name.size() == std::string("session_2024-01-31_09-05-07_Results.txt").size() &&
            name.rfind("session_", 0) == 0 && name.find("_Results.txt") == 27)
            ++results;
    }
    EXPECT_EQ(results, 1);
}

}  // namespace
}  // namespace Tavrin::Profile

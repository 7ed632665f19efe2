// The demo groom: grows guides on a head-like surface, interpolates hair from them, clumps, frizzes,
// curls, lets it hang under gravity and bends it out of the head, then exports the strands to an
// Alembic archive.
//
//   kavrilon_demo <output folder>
//
// It logs through the start-up's file logger set-up into Kavrilon3dsMax.log, keeps its options in
// Kavrilon.ini, and runs the road twice, with the parallel loop on and off, to show the results do
// not depend on it.

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "examples/demogroom.h"
#include "examples/demonativehair.h"
#include "examples/demosimulation.h"
#include "nativetools/datetime.h"
#include "nativetools/log.h"
#include "nativetools/logformat.h"
#include "nativetools/parallel.h"
#include "nativetools/paths.h"
#include "nativetools/settings.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

using namespace Tavrin;

namespace {

// Size in bytes from which the log is started afresh: a file of 999999 bytes is still appended to,
// one of 1000000 is not.
constexpr uint64_t kRestartLogSize = 1000000;

// The fallback covers both a missing key and a text that ParseLevel answers with 0.
int32_t ReadLevel(const SettingsFile& settings, const char* key, int32_t fallback)
{
    std::string text;
    if (!settings.ReadSetting(key, text))
        return fallback;
    int32_t level = Log::ParseLevel(text);
    return level != 0 ? level : fallback;
}

}  // namespace

// Returns 2 for wrong usage, 1 when the folder cannot be made or a required result is missing, and
// 0 otherwise. Once the folder exists a failed stage does not end the run: stages that need the
// groom are skipped through parallel.ok, and the report at the end says what is missing.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavrilon_demo <output folder>\n");
        return 2;
    }
    const std::wstring folder = GetAbsolutePath(ToWideString(argv[1]));
    if (!DirectoryExists(folder) && !CreateDirectory(folder)) {
        std::fprintf(stderr, "kavrilon_demo: cannot create %s\n", argv[1]);
        return 1;
    }

    // Settings: written on the first run, read back on every run.
    const std::wstring settingsPath = CombinePaths(folder, L"Kavrilon.ini");
    SettingsFile settings(settingsPath);
    // Must be asked before the first write, which creates the file.
    const bool firstRun = !settings.Exists();
    bool settingsWritten = true;
    // Only a new file gets these values, so counts and levels edited by hand survive later runs.
    // The chain stops at the first write that fails.
    if (firstRun) {
        settingsWritten = settings.WriteSetting("LogLevelFile", std::string("Verbose")) &&
                          settings.WriteSetting("LogLevelScript", std::string("Warning")) &&
                          settings.WriteSetting("DemoGuideCount", std::string("400")) &&
                          settings.WriteSetting("DemoHairCount", std::string("20000"));
    }
    // Written on every run, but only if the earlier writes succeeded, so the one flag answers for
    // all of them.
    settingsWritten = settingsWritten &&
        settings.WriteSetting("LastRun", ToNarrowString(FormatDateTime(GetCurrentLocalTime(), L"%Y-%m-%d %H:%M:%S")));
    std::map<std::string, std::string> all;
    const bool settingsRead = settings.ReadAllSettings(all);

    // The file logger, set up as the start-up does it: append while the file is small.
    const std::wstring logPath = CombinePaths(folder, L"Kavrilon3dsMax.log");
    // Both the existence and the size are taken before Open touches the file; afterwards the
    // report could no longer tell a new log from an old one.
    const bool logExisted = FileExists(logPath);
    const bool append = GetFileSize(logPath) < kRestartLogSize;
    Log::Logger fileLogger(ReadLevel(settings, "LogLevelFile", Log::Info));
    fileLogger.modifiers.push_back(std::make_shared<Log::TemplateFormatter>());
    auto fileWriter = std::make_shared<Log::FileWriter>();
    fileWriter->Open(logPath, append,
                     "Kavrilon demo started " +
                         ToNarrowString(FormatDateTime(GetCurrentLocalTime(), L"%Y-%m-%d %H:%M:%S")));
    fileLogger.writers.push_back(fileWriter);
    // The aggregator and the loggers it points to live on main's stack, so the global logger has
    // to be reset before main returns.
    Log::LoggerAggregator aggregator(&fileLogger, Log::GetDefaultLogger());
    Log::SetLogger(&aggregator);

    TAVRIN_LOG_INFO("settings file {} ({} settings)", ToNarrowString(settingsPath), all.size());

    KavrilonDemo::GroomSettings groom;
    TryStringToInt(all["DemoGuideCount"], groom.guideCount);
    TryStringToInt(all["DemoHairCount"], groom.hairCount);
    // One bad count resets both: 0 guides with 5000 hairs becomes 400 guides with 20000 hairs.
    if (!TAVRIN_CHECK(groom.guideCount > 0 && groom.hairCount > 0, "demo groom {} guides, {} hairs",
                      groom.guideCount, groom.hairCount)) {
        groom.guideCount = 400;
        groom.hairCount = 20000;
    }

    KavrilonDemo::GroomResult parallel;
    KavrilonDemo::GrowGroom(groom, parallel);
    // A global switch, turned back on after the second groom so that the later stages run in
    // parallel again.
    ParallelForEnabled = false;
    KavrilonDemo::GroomResult serial;
    KavrilonDemo::GrowGroom(groom, serial);
    ParallelForEnabled = true;
    // The points are compared exactly and in order, with no tolerance. A failure of either run
    // also makes this false, which is why the report looks at the ok flags before it says the
    // results differ.
    const bool identical = parallel.ok && serial.ok &&
                           KavrilonDemo::GetAllPoints(parallel.hair) == KavrilonDemo::GetAllPoints(serial.hair);
    if (parallel.ok && !identical)
        TAVRIN_LOG_ERROR("parallel and serial grooms differ");

    const std::wstring tubesPath = CombinePaths(folder, L"guides-tubes.obj");
    uint32_t tubeVertices = 0;
    // When the groom failed nothing is written and tubes stays false; the error below is logged
    // only for a real write failure. The Alembic export follows the same pattern.
    const bool tubes = parallel.ok && KavrilonDemo::WriteStrandTubes(parallel.guides, ToFileSystemPath(tubesPath), tubeVertices);
    if (parallel.ok && !tubes)
        TAVRIN_LOG_ERROR("cannot write {}", ToNarrowString(tubesPath));

    // The head beside the groom: the render scene reads both.
    const std::wstring headPath = CombinePaths(folder, L"head.obj");
    uint32_t headVertices = 0;
    // The head does not depend on the groom, so it is written even after the groom failed.
    const bool head = KavrilonDemo::WriteHeadMesh(ToFileSystemPath(headPath), headVertices);
    if (!head)
        TAVRIN_LOG_ERROR("cannot write {}", ToNarrowString(headPath));

    const std::wstring alembicPath = CombinePaths(folder, L"groom.abc");
    std::string alembicError;
    const bool exported =
        parallel.ok && KavrilonDemo::WriteAlembicCurves(parallel.hair, alembicPath, alembicError);
    if (parallel.ok && !exported)
        TAVRIN_LOG_ERROR("cannot write {}: {}", ToNarrowString(alembicPath), alembicError);

    // If the groom failed these reports stay as constructed, and the printout below gives the
    // failed groom as the reason when their error text is empty.
    KavrilonDemo::NativeHairReport nativeHair, nativeGuides;
    if (parallel.ok) {
        nativeHair = KavrilonDemo::WriteNativeHair(parallel.hair, false, CombinePaths(folder, L"groom.kvh"));
        nativeGuides = KavrilonDemo::WriteNativeHair(parallel.guides, true, CombinePaths(folder, L"guides.kvh"));
    }

    KavrilonDemo::SimulationTake solverTake, scriptTake, oscillatorTake;
    if (parallel.ok) {
        // The solver and script takes are capped at 2000 hairs: a groom of 20000 runs with 2000,
        // one of 500 with 500. Both get the same count, so their speeds compare. The oscillator
        // take is given no count.
        solverTake = KavrilonDemo::RunSolverTake(parallel, std::min(groom.hairCount, 2000), KAVRILON_SOLVER_DIRECTORY,
                                                 CombinePaths(folder, L"take-solver.abc"));
        scriptTake = KavrilonDemo::RunScriptTake(parallel, std::min(groom.hairCount, 2000), KAVRILON_SOLVER_DIRECTORY,
                                                 KAVRILON_REFERENCE_SCRIPT, CombinePaths(folder, L"take-script.abc"));
        oscillatorTake = KavrilonDemo::RunOscillatorTake(parallel, CombinePaths(folder, L"take-oscillator.abc"));
    }

    // From here on results go to the console only. Without the reset the global pointer would
    // outlive the aggregator.
    Log::SetLogger(nullptr);

    std::printf("Kavrilon demo, output in %s\n", ToFileSystemPath(folder).c_str());
    std::printf("  settings file  %s (%s, %zu settings, %s)\n", ToFileSystemPath(settingsPath).c_str(),
                !settingsWritten ? "could not be written" : firstRun ? "written" : "updated", all.size(),
                settingsRead ? "read back" : "unreadable");
    for (const auto& [key, value] : all)
        std::printf("    %s=%s\n", key.c_str(), value.c_str());
    std::printf("  log file       %s (%s, %llu bytes)\n", ToFileSystemPath(logPath).c_str(),
                !logExisted ? "new" : append ? "appended" : "started afresh", static_cast<unsigned long long>(GetFileSize(logPath)));
    std::printf("  surface        %u vertices, %u faces\n", parallel.surface.GetVertexCount(),
                parallel.surface.GetFaceCount());
    for (const KavrilonDemo::StepReport& step : parallel.steps) {
        const auto& lo = step.bounds.min();
        const auto& hi = step.bounds.max();
        // A shaping step that moved nothing is as suspect as one that failed.
        char move[32];
        // A negative move marks a step that made strands instead of moving them: -1 prints "new
        // strands", 0 prints "moved 0.000 (none!)" and 0.25 prints "moved 0.250".
        if (step.largestMove < 0.0f)
            std::snprintf(move, sizeof(move), "new strands");
        else
            std::snprintf(move, sizeof(move), "moved %.3f%s", step.largestMove, step.largestMove > 0.0f ? "" : " (none!)");
        std::printf("  %-14s %s %7d strands %8d points  %-16s %6d inside head  bounds (%.2f %.2f %.2f)..(%.2f %.2f "
                    "%.2f)  %lld ms\n",
                    step.name.c_str(), step.ok ? "ok    " : "FAILED", step.strands, step.vertices, move,
                    step.strandsInsideHead, lo.x(), lo.y(), lo.z(), hi.x(), hi.y(), hi.z(),
                    static_cast<long long>(step.milliseconds));
    }
    const KavrilonDemo::GuideEditReport& edit = parallel.guideEdit;
    std::printf("  guide edit     parts 0x%x, %d guides in, %d out, %zu chunk bytes, replayed on regrown guides: %s\n",
                edit.parts, edit.guidesIn, edit.guidesOut, edit.chunkBytes, edit.reproduced ? "same" : "DIFFERENT");
    std::printf("  brushes        a Move stroke changed %d guides, a Cut stroke %d\n", edit.combedStrands,
                edit.cutStrands);
    // The last step in the list is the one the groom stopped at; an empty list means that it
    // failed before any step was reported.
    if (!parallel.ok)
        std::printf("  groom          FAILED at \"%s\": the road stopped there (see the log)\n",
                    parallel.steps.empty() ? "start" : parallel.steps.back().name.c_str());
    // Sums the reported steps only, so time spent between them is not counted.
    int64_t serialMs = 0;
    for (const KavrilonDemo::StepReport& step : serial.steps)
        serialMs += step.milliseconds;
    std::printf("  parallel loop  off: the same road in %lld ms, results %s\n", static_cast<long long>(serialMs),
                !parallel.ok || !serial.ok ? "not compared (the groom failed)" : identical ? "identical" : "DIFFERENT");
    // The error text is printed after a successful export too, in the brackets behind the size.
    if (exported)
        std::printf("  alembic        %s (%llu bytes; %s)\n", ToFileSystemPath(alembicPath).c_str(),
                    static_cast<unsigned long long>(GetFileSize(alembicPath)), alembicError.c_str());
    else
        std::printf("  alembic        not written: %s\n", alembicError.empty() ? "the groom failed" : alembicError.c_str());
    if (tubes)
        std::printf("  guide mesh     %s (6-sided tubes, %u vertices)\n", ToFileSystemPath(tubesPath).c_str(), tubeVertices);
    else
        std::printf("  guide mesh     not written\n");
    // Pairs of a name and a pointer, so both reports share one loop without being copied.
    for (const auto& [name, report] : {std::pair{"groom.kvh", &nativeHair}, std::pair{"guides.kvh", &nativeGuides}})
        if (report->ok)
            std::printf("  native hair    %s (%d strands, %d points, read back equal)\n", name, report->strands, report->vertices);
        else
            std::printf("  native hair    %s FAILED: %s\n", name, report->error.empty() ? "the groom failed" : report->error.c_str());
    for (const KavrilonDemo::SimulationTake* take : {&solverTake, &scriptTake, &oscillatorTake})
        if (take->ok) {
            // The file name is rebuilt from the take's name, not from the path passed above, so
            // name has to match the ending used there: "solver" for take-solver.abc.
            std::printf("  take %-9s take-%s.abc (%d frames at 24 fps, %d strands; %.1f frames per second)\n",
                        take->name.c_str(), take->name.c_str(), take->frames, take->strands, take->framesPerSecond);
            double total = 0.0;
            for (const auto& stage : take->stages)
                total += stage.second;
            // Each share is relative to the summed stage times, not to the take's whole duration:
            // 3 of 12 seconds prints 25%. A take that timed no stages has a total of 0 and skips
            // the line, which also avoids dividing by zero.
            if (total > 0.0) {
                std::printf("                 a frame:");
                for (const auto& [stage, seconds] : take->stages)
                    std::printf(" %s %.0f%%", stage.c_str(), 100.0 * seconds / total);
                std::printf("; the solver's part %.1f frames per second\n", take->solverFramesPerSecond);
            }
        } else {
            // An empty name belongs to a take that never ran, shown as "-".
            std::printf("  take %-9s FAILED: %s\n", take->name.empty() ? "-" : take->name.c_str(),
                        take->error.empty() ? "the groom failed" : take->error.c_str());
        }
    if (head)
        std::printf("  head mesh      %s (the closed head, %u vertices; scripts/demo renders it with the groom)\n",
                    ToFileSystemPath(headPath).c_str(), headVertices);
    else
        std::printf("  head mesh      not written\n");
    // Every output and every take has to succeed. A failed serial run counts as well, through
    // identical, while trouble with the settings file shows only in the printout.
    return identical && exported && tubes && head && nativeHair.ok && nativeGuides.ok && solverTake.ok && scriptTake.ok && oscillatorTake.ok ? 0 : 1;
}

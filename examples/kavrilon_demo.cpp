// The demo: exercises what the system has so far and prints what it did.
//
//   kavrilon_demo <output folder>
//
// It logs through the start-up's file logger set-up into Kavrilon3dsMax.log, keeps its options in
// Kavrilon.ini, and measures a field of strands in a parallel loop, serially and in parallel.

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

constexpr uint64_t kRestartLogSize = 1000000;

// A strand of the demo field: a curl around a root on a unit grid.
float StrandLength(uint32_t strand, uint32_t points)
{
    const float rootX = static_cast<float>(strand % 300);
    const float rootY = static_cast<float>(strand / 300);
    float length = 0.0f;
    float px = rootX, py = rootY, pz = 0.0f;
    for (uint32_t i = 1; i < points; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(points - 1);
        const float angle = t * 6.2831853f * (1.0f + static_cast<float>(strand % 5));
        const float x = rootX + 0.1f * std::cos(angle);
        const float y = rootY + 0.1f * std::sin(angle);
        const float z = t * 2.0f;
        const float dx = x - px, dy = y - py, dz = z - pz;
        length += static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy + dz * dz)));
        px = x;
        py = y;
        pz = z;
    }
    return length;
}

std::vector<float> MeasureField(uint32_t strands, uint32_t points)
{
    std::vector<float> lengths(strands);
    ParallelFor(strands, [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            lengths[i] = StrandLength(i, points);
    });
    return lengths;
}

int32_t ReadLevel(const SettingsFile& settings, const char* key, int32_t fallback)
{
    std::string text;
    if (!settings.ReadSetting(key, text))
        return fallback;
    int32_t level = Log::ParseLevel(text);
    return level != 0 ? level : fallback;
}

}  // namespace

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
    const bool firstRun = !settings.Exists();
    if (firstRun) {
        settings.WriteSetting("LogLevelFile", std::string("Verbose"));
        settings.WriteSetting("LogLevelScript", std::string("Warning"));
        settings.WriteSetting("DemoStrands", std::string("90000"));
        settings.WriteSetting("DemoPoints", std::string("16"));
    }
    settings.WriteSetting("LastRun", ToNarrowString(FormatDateTime(GetCurrentLocalTime(), L"%Y-%m-%d %H:%M:%S")));
    std::map<std::string, std::string> all;
    const bool settingsRead = settings.ReadAllSettings(all);

    // The file logger, set up as the start-up does it: append while the file is small.
    const std::wstring logPath = CombinePaths(folder, L"Kavrilon3dsMax.log");
    const bool logExisted = FileExists(logPath);
    const bool append = GetFileSize(logPath) < kRestartLogSize;
    Log::Logger fileLogger(ReadLevel(settings, "LogLevelFile", Log::Info));
    fileLogger.modifiers.push_back(std::make_shared<Log::TemplateFormatter>());
    auto fileWriter = std::make_shared<Log::FileWriter>();
    fileWriter->Open(logPath, append,
                     "Kavrilon demo started " +
                         ToNarrowString(FormatDateTime(GetCurrentLocalTime(), L"%Y-%m-%d %H:%M:%S")));
    fileLogger.writers.push_back(fileWriter);
    Log::LoggerAggregator aggregator(&fileLogger, Log::GetDefaultLogger());
    Log::SetLogger(&aggregator);

    TAVRIN_LOG_INFO("settings file {} ({} settings)", ToNarrowString(settingsPath), all.size());

    int32_t strands = 90000;
    int32_t points = 16;
    TryStringToInt(all["DemoStrands"], strands);
    TryStringToInt(all["DemoPoints"], points);
    if (!TAVRIN_CHECK(strands > 0 && points > 1, "demo field {} x {}", strands, points)) {
        strands = 90000;
        points = 16;
    }

    const int64_t start = GetElapsedMilliseconds();
    std::vector<float> parallel = MeasureField(static_cast<uint32_t>(strands), static_cast<uint32_t>(points));
    const int64_t parallelMs = GetElapsedMilliseconds() - start;
    ParallelForEnabled = false;
    std::vector<float> serial = MeasureField(static_cast<uint32_t>(strands), static_cast<uint32_t>(points));
    const int64_t serialMs = GetElapsedMilliseconds() - start - parallelMs;
    ParallelForEnabled = true;
    double total = 0.0;
    for (float length : parallel)
        total += length;
    const bool identical = parallel == serial;
    TAVRIN_LOG_INFO("measured {} strands of {} points: total length {:.3f}", strands, points, total);
    TAVRIN_LOG_VERBOSE("parallel {} ms, serial {} ms on {} processors", parallelMs, serialMs, GetProcessorCount());
    if (!identical)
        TAVRIN_LOG_ERROR("parallel and serial results differ");

    Log::SetLogger(nullptr);

    std::printf("Kavrilon demo, output in %s\n", ToFileSystemPath(folder).c_str());
    std::printf("  settings file  %s (%s, %zu settings, %s)\n", ToFileSystemPath(settingsPath).c_str(),
                firstRun ? "written" : "updated", all.size(), settingsRead ? "read back" : "unreadable");
    for (const auto& [key, value] : all)
        std::printf("    %s=%s\n", key.c_str(), value.c_str());
    std::printf("  log file       %s (%s, %llu bytes)\n", ToFileSystemPath(logPath).c_str(),
                !logExisted ? "new" : append ? "appended" : "started afresh", static_cast<unsigned long long>(GetFileSize(logPath)));
    std::printf("  parallel loop  %d strands x %d points, total length %.3f\n", strands, points, total);
    std::printf("                 parallel %lld ms, serial %lld ms, results %s\n", static_cast<long long>(parallelMs),
                static_cast<long long>(serialMs), identical ? "identical" : "DIFFERENT");
    return identical ? 0 : 1;
}

// Writing and reading strand curves: 1M strands of 10 points with widths and uvs, 3 samples.
// Throughput is against the raw bytes of the arrays, the floor any format must move.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/AbcGeom/All.h"

namespace {

namespace AG = Alembic::AbcGeom;

constexpr std::size_t kStrands = 1000000;
constexpr std::size_t kPoints = 10;
constexpr int kSamples = 3;

// Both benchmarks of one process get the same path, so each removes the file when it is done.
std::string BenchFile()
{
    return (std::filesystem::temp_directory_path() / ("alembic-bench-" + std::to_string(::getpid()) + ".abc"))
        .string();
}

// Positions count once per sample, but widths, uvs and vertex counts only once, as
// WriteCurveSamples sets them in the first sample alone. With 12-byte positions that is 360 MB +
// 40 MB + 8 MB + 4 MB = 412 MB.
std::int64_t RawBytes()
{
    const std::size_t vertices = kStrands * kPoints;
    return static_cast<std::int64_t>(kSamples * vertices * sizeof(AG::V3f) + vertices * sizeof(float) +
                                     kStrands * sizeof(AG::V2f) + kStrands * sizeof(std::int32_t));
}

// The arrays of all samples, built once so that the timing covers the archive work only.
struct StrandData
{
    std::vector<std::vector<AG::V3f>> positions;
    std::vector<float> widths;
    std::vector<AG::V2f> uvs;
    std::vector<std::int32_t> counts;
};

const StrandData& Data()
{
    // Built on the first call and shared by reference afterwards. The first caller pays for it, so
    // callers that time something must call this beforehand.
    static const StrandData data = [] {
        StrandData d;
        const std::size_t vertices = kStrands * kPoints;
        d.widths.resize(vertices);
        d.uvs.resize(kStrands);
        d.counts.assign(kStrands, static_cast<std::int32_t>(kPoints));
        for (std::size_t s = 0; s < kStrands; ++s)
        {
            // Strands lie on a grid of 1000 columns. Strand 2005 is column 5 of row 2, which gives
            // the uv (0.005, 0.002).
            d.uvs[s] = AG::V2f(float(s % 1000) / 1000.0f, float(s / 1000) / 1000.0f);
            for (std::size_t k = 0; k < kPoints; ++k)
            {
                // Widths taper along the strand from 0.1 at point 0 to 0.01 at point 9.
                d.widths[s * kPoints + k] = 0.01f * float(kPoints - k);
            }
        }
        d.positions.resize(kSamples);
        for (int frame = 0; frame < kSamples; ++frame)
        {
            std::vector<AG::V3f>& p = d.positions[static_cast<std::size_t>(frame)];
            p.resize(vertices);
            for (std::size_t s = 0; s < kStrands; ++s)
            {
                for (std::size_t k = 0; k < kPoints; ++k)
                {
                    // Only z depends on the frame, moving by 0.01 each time, so the position
                    // arrays differ between samples. Point 3 of strand 2005 in frame 2 is at (5,
                    // 0.3, 2.02).
                    p[s * kPoints + k] = AG::V3f(float(s % 1000), float(k) * 0.1f, float(s / 1000) + 0.01f * frame);
                }
            }
        }
        return d;
    }();
    return data;
}

void WriteCurveSamples(AG::OArchive& archive, const StrandData& d);

// Creates, fills and closes one archive. The curves object is local to WriteCurveSamples and so is
// gone before close is called.
void WriteCurves(const std::string& path)
{
    const StrandData& d = Data();
    AG::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
    WriteCurveSamples(archive, d);
    // A failed close ends the program, since timings of an incomplete file would mean nothing.
    if (!archive.close())
    {
        std::abort();
    }
}

void WriteCurveSamples(AG::OArchive& archive, const StrandData& d)
{
    // 24 samples per second from time 0, so the three samples fall at 0, 1/24 and 2/24.
    const std::uint32_t ts = archive.addTimeSampling(AG::TimeSampling(1.0 / 24.0, 0.0));
    AG::OCurves curves(archive.getTop(), "hair", ts);
    for (int frame = 0; frame < kSamples; ++frame)
    {
        AG::OCurvesSchema::Sample sample;
        sample.setPositions(d.positions[static_cast<std::size_t>(frame)]);
        sample.setType(AG::kLinear);
        sample.setBasis(AG::kBsplineBasis);
        // Counts, widths and uvs do not change over time. Later samples leave them unset and carry
        // new positions only, and RawBytes counts on this.
        if (frame == 0)
        {
            sample.setCurvesNumVertices(d.counts);
            sample.setWidths(AG::OFloatGeomParam::Sample(d.widths, AG::kVertexScope));
            sample.setUVs(AG::OV2fGeomParam::Sample(d.uvs, AG::kUniformScope));
        }
        curves.getSchema().set(sample);
    }
}

void BM_WriteCurves(benchmark::State& state)
{
    const std::string path = BenchFile();
    // Builds the arrays before the loop, so the first iteration is not charged for them.
    Data();
    for (auto _ : state)
    {
        WriteCurves(path);
    }
    state.SetBytesProcessed(state.iterations() * RawBytes());
    // The size has to be read before the file is removed.
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
}

void BM_ReadCurves(benchmark::State& state)
{
    const std::string path = BenchFile();
    // The file is written ahead of the loop, so only reading is timed.
    WriteCurves(path);
    double checksum = 0.0;
    for (auto _ : state)
    {
        // The archive is opened again in every iteration, so opening it is part of the measured
        // time.
        AG::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path);
        AG::ICurves curves(archive.getTop(), "hair");
        AG::ICurvesSchema& schema = curves.getSchema();
        for (int frame = 0; frame < kSamples; ++frame)
        {
            AG::ICurvesSchema::Sample s = schema.getValue(AG::ISampleSelector(frame));
            // Uses the last point of the frame, so that the values read have an effect on the
            // result.
            checksum += (*s.getPositions())[kStrands * kPoints - 1].z;
        }
        AG::IFloatGeomParam::Sample w;
        // No selector is given, so the default one reads sample 0, the one in which widths and uvs
        // were set.
        schema.getWidthsParam().getExpanded(w);
        AG::IV2fGeomParam::Sample uv;
        schema.getUVsParam().getExpanded(uv);
        checksum += (*w.getVals())[0] + (*uv.getVals())[1].x;
        benchmark::DoNotOptimize(checksum);
    }
    state.SetBytesProcessed(state.iterations() * RawBytes());
    std::filesystem::remove(path);
}

} // namespace

// A fixed count keeps the run short, as each iteration moves hundreds of megabytes.
BENCHMARK(BM_WriteCurves)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadCurves)->Unit(benchmark::kMillisecond)->Iterations(3);

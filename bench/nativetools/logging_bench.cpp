// Costs of the paths every subsystem takes: disabled and enabled log statements, passing checks,
// span access, text conversions and the parallel loop's overhead.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/logformat.h"
#include "nativetools/parallel.h"
#include "nativetools/span.h"
#include "nativetools/stringtools.h"

namespace {

class NullWriter : public Tavrin::Log::IWriter {
public:
    void Write(const Tavrin::Log::Record& record) override { benchmark::DoNotOptimize(record.message.data()); }
};

struct InstalledLogger {
    InstalledLogger()
    {
        logger.modifiers.push_back(std::make_shared<Tavrin::Log::TemplateFormatter>());
        logger.writers.push_back(std::make_shared<NullWriter>());
        Tavrin::Log::SetLogger(&logger);
    }
    ~InstalledLogger() { Tavrin::Log::SetLogger(nullptr); }
    Tavrin::Log::Logger logger{Tavrin::Log::Info};
};

void DisabledLogStatement(benchmark::State& state)
{
    InstalledLogger installed;
    int value = 0;
    for (auto _ : state) {
        TAVRIN_LOG_VERBOSE("strand {} of {}", value, 100);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(DisabledLogStatement);

void FormattedLogRecord(benchmark::State& state)
{
    InstalledLogger installed;
    int value = 0;
    for (auto _ : state)
        TAVRIN_LOG_INFO("strand {} of {}", ++value, 100);
}
BENCHMARK(FormattedLogRecord);

void PassingCheck(benchmark::State& state)
{
    int value = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        bool ok = TAVRIN_CHECK(value > 0, "value {}", value);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(PassingCheck);

void SpanIndexing(benchmark::State& state)
{
    std::vector<float> values(4096, 1.0f);
    Tavrin::Span<const float> span(values);
    for (auto _ : state) {
        float sum = 0.0f;
        for (int32_t i = 0; i < span.size(); ++i)
            sum += span[i];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * span.size());
}
BENCHMARK(SpanIndexing);

void Utf16ToUtf8(benchmark::State& state)
{
    std::wstring text;
    for (int i = 0; i < 1000; ++i)
        text += L"Strand caf\u00E9 \u20AC ";
    for (auto _ : state)
        benchmark::DoNotOptimize(Tavrin::Utf16ToUtf8(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(Utf16ToUtf8);

void ParallelForOverhead(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    std::vector<float> out(count);
    for (auto _ : state) {
        Tavrin::ParallelFor(count, [&out](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i)
                out[i] = static_cast<float>(i) * 0.5f;
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(ParallelForOverhead)->Arg(64)->Arg(100000);

}  // namespace

// Words per second of the random streams with each AES engine, and the per-item seek that the
// operators do inside their parallel loops.

#include <benchmark/benchmark.h>

#include "nativetools/random.h"

namespace {

// Selects the engine for the run and restores the process choice afterwards.
class EngineScope {
public:
    explicit EngineScope(bool hardware) : saved(Tavrin::UseAesInstructions) { Tavrin::UseAesInstructions = hardware; }
    ~EngineScope() { Tavrin::UseAesInstructions = saved; }

private:
    bool saved;
};

bool SelectEngine(benchmark::State& state)
{
    const bool hardware = state.range(0) != 0;
    if (hardware && !Tavrin::HasAesInstructions()) {
        state.SkipWithError("no AES instructions on this processor");
        return false;
    }
    state.SetLabel(hardware ? "AES instructions" : "software AES");
    return true;
}

void BM_RandomWords(benchmark::State& state)
{
    if (!SelectEngine(state))
        return;
    EngineScope engine(state.range(0) != 0);
    Tavrin::RandomGenerator generator(Tavrin::RandomKey(3, 12, 0, 42));
    constexpr int kBatch = 1024;
    for (auto _ : state) {
        uint32_t sum = 0;
        for (int i = 0; i < kBatch; ++i)
            sum += generator.Next();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RandomWords)->ArgName("hardware")->Arg(0)->Arg(1);

// One seek and four unit floats per item, as a strand operator draws them.
void BM_RandomSeekPerItem(benchmark::State& state)
{
    if (!SelectEngine(state))
        return;
    EngineScope engine(state.range(0) != 0);
    const Tavrin::RandomKey key(3, 12, 0, 42);
    Tavrin::RandomGenerator generator(key);
    uint32_t item = 0;
    for (auto _ : state) {
        generator.Seek(item++);
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i)
            sum += generator.NextUnitFloat();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomSeekPerItem)->ArgName("hardware")->Arg(0)->Arg(1);

void BM_RandomKeyExpansion(benchmark::State& state)
{
    if (!SelectEngine(state))
        return;
    EngineScope engine(state.range(0) != 0);
    uint32_t seed = 0;
    for (auto _ : state) {
        Tavrin::RandomKey key(3, 12, 0, seed++ & 0xFFFF);
        benchmark::DoNotOptimize(key);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomKeyExpansion)->ArgName("hardware")->Arg(0)->Arg(1);

}  // namespace

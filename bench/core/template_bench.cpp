// Saving a groom template with very many parameter pairs in one operator, against a copy of the saved
// bytes into fresh memory (the floor). The save must grow linearly: the ratio stays flat from 40k to
// 200k pairs.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/operatordefinitionlibrary.h"
#include "core/templates/template.h"

namespace {

using Tavrin::Core::Template;

Template MakeTemplate(int32_t pairs)
{
    Template groom;
    Tavrin::Core::OperatorTemplate& node = groom.AddNode();
    node.type = Tavrin::Core::OperatorType_Length;
    for (int32_t i = 0; i < pairs; ++i)
        node.parameterValues.emplace_back("p" + std::to_string(i), std::to_wstring(i));
    return groom;
}

const Tavrin::Core::IOperatorDefinitionLibrary& Library()
{
    return Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance();
}

void BM_SaveManyPairs(benchmark::State& state)
{
    const Template groom = MakeTemplate(static_cast<int32_t>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = groom.SaveToString(Library());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SaveManyPairs)->Arg(40000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The reference: the same saved bytes copied into fresh memory.
void BM_SaveManyPairsReferenceCopy(benchmark::State& state)
{
    const std::string text = MakeTemplate(static_cast<int32_t>(state.range(0))).SaveToString(Library());
    for (auto _ : state) {
        auto copy = std::make_unique<char[]>(text.size());
        std::memcpy(copy.get(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SaveManyPairsReferenceCopy)->Arg(40000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

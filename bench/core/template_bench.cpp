// Saving a groom template with very many parameter pairs in one operator. Beside every save, in the
// same run, a copy into fresh memory and a read+write pass over the bytes the save reads (the pairs)
// and writes (the text): the save is linear when x_copy and x_rw stay flat from 40k to 200k pairs.
// Both passes run on the calling thread, as the save does.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <memory>
#include <string>

#include "bench/operators/referencepasses.h"
#include "core/operatordefinitionlibrary.h"
#include "core/templates/template.h"
#include "nativetools/parallel.h"

namespace {

using Tavrin::Core::Template;

Template MakeTemplate(int32_t pairs)
{
    Template groom;
    Tavrin::Core::OperatorTemplate& node = groom.AddNode();
    node.type = Tavrin::Core::OperatorType_Length;
    node.name = L"Trim";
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
    const int32_t pairs = static_cast<int32_t>(state.range(0));
    const Template groom = MakeTemplate(pairs);
    const size_t textBytes = groom.SaveToString(Library()).size();
    const size_t pairBytes = static_cast<size_t>(pairs) * sizeof(groom.GetNodes()[0].parameterValues[0]);
    // Keep freed blocks in the heap for the next iteration, for the save and the references alike:
    // otherwise whether a block of a given size goes back to the system (and costs a page fault per
    // page when touched again, 20-100 us on a virtual machine) differs between the two sizes.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const bool parallel = Tavrin::ParallelForEnabled;
    Tavrin::ParallelForEnabled = false;
    Tavrin::Bench::RunBeside(state, textBytes + pairBytes, [&] {
        const std::string text = groom.SaveToString(Library());
        benchmark::DoNotOptimize(text.data());
    });
    Tavrin::ParallelForEnabled = parallel;
    state.counters["ns_per_pair"] = state.counters["op_ms"].value * 1e6 / pairs;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(textBytes));
}
BENCHMARK(BM_SaveManyPairs)->Arg(40000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

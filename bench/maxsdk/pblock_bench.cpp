// Parameter-block reads and writes by id, which sit in every stack evaluation, and notification
// dispatch through a chain of dependents. Each has a reference pass over plain memory of the same
// size in the same run, so the figures read as ratios.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/reference.h"
#include "platform/max/testing/testobject.h"

using namespace testing_host;

namespace {

// The get and set benchmarks both loop over these ids. The literal 4 in the item counts and the
// length of the reference array must follow this list, or the per-item rates stop being
// comparable.
constexpr ParamID kFloatParams[] = {Param_Float, Param_World, Param_Percent, Param_Angle};

void ParamBlockGetValue(benchmark::State& state)
{
    auto* object = new TestObject();
    IParamBlock2* pb = object->pblock;
    for (auto _ : state) {
        float sum = 0.0f;
        for (ParamID id : kFloatParams) {
            float v = 0.0f;
            // Starts at FOREVER again for every read, so nothing one call does to the interval
            // carries into the next.
            Interval validity = FOREVER;
            pb->GetValue(id, 0, v, validity);
            sum += v;
        }
        // Uses the sum, so the compiler can't drop the reads as dead code.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 4);
    object->DeleteThis();
}

void ParamBlockSetValue(benchmark::State& state)
{
    auto* object = new TestObject();
    IParamBlock2* pb = object->pblock;
    float value = 0.0f;
    for (auto _ : state) {
        for (ParamID id : kFloatParams)
            pb->SetValue(id, 0, value);
        // Each round writes a new number, so a write never repeats the value left by the round
        // before.
        value += 1.0f;
    }
    state.SetItemsProcessed(state.iterations() * 4);
    object->DeleteThis();
}

// The same four values read and written in a fresh array.
void ReferenceFloatReadWrite(benchmark::State& state)
{
    std::vector<float> values(4, 1.0f);
    for (auto _ : state) {
        float sum = 0.0f;
        for (float& v : values) {
            sum += v;
            // Writing the running sum back makes each element both read and written: 1, 1, 1, 1
            // becomes 1, 2, 3, 4, and the next pass gives 1, 3, 6, 10.
            v = sum;
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 4);
}

// A target with a single reference slot that counts the messages reaching it. Returning
// REF_SUCCEED lets a message go on to the link's own dependents, which the item count in
// NotifyChain relies on.
class Link : public ReferenceTarget {
public:
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return ref; }
    void SetReference(int, RefTargetHandle target) override { ref = target; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override
    {
        ++received;
        return REF_SUCCEED;
    }
    RefTargetHandle ref = nullptr;
    int received = 0;
};

// Link i references link i - 1, so a message sent from the front climbs through every later link.
// With 16 links, 15 receive it, hence length - 1 items.
void NotifyChain(benchmark::State& state)
{
    const int length = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Link>> chain;
    for (int i = 0; i < length; ++i) {
        chain.push_back(std::make_unique<Link>());
        if (i > 0)
            chain[static_cast<size_t>(i)]->ReplaceReference(0, chain[static_cast<size_t>(i - 1)].get(), false);
    }
    for (auto _ : state)
        chain.front()->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    state.SetItemsProcessed(state.iterations() * (length - 1));
    // Drops the references while all links are still alive, so no link is destroyed while another
    // points at it.
    for (int i = length - 1; i > 0; --i)
        chain[static_cast<size_t>(i)]->ReplaceReference(0, nullptr, false);
}

// One pointer-chasing pass over as many heap nodes as the chain has links.
void ReferencePointerChase(benchmark::State& state)
{
    struct Node {
        Node* next;
        int received;
    };
    const int length = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 0; i < length; ++i)
        nodes.push_back(std::make_unique<Node>(Node{nullptr, 0}));
    for (int i = 0; i + 1 < length; ++i)
        nodes[static_cast<size_t>(i)]->next = nodes[static_cast<size_t>(i + 1)].get();
    for (auto _ : state) {
        // Starts at the second node because the front of the chain only sends, so both benchmarks
        // touch length - 1 objects.
        for (Node* n = nodes.front()->next; n; n = n->next)
            ++n->received;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (length - 1));
}

}  // namespace

BENCHMARK(ParamBlockGetValue);
BENCHMARK(ParamBlockSetValue);
BENCHMARK(ReferenceFloatReadWrite);
BENCHMARK(NotifyChain)->Arg(16)->Arg(256);
BENCHMARK(ReferencePointerChase)->Arg(16)->Arg(256);

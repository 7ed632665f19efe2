// Loading saved parameter arrays from arbitrary bytes: no crash, no huge allocation, no exception,
// and whatever loads saves again.

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "core/parametercontainer.h"
#include "nativetools/assert.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Corrupt data is expected here: keep its warnings and failed checks off the fuzzer's output.
    static const bool quiet = [] {
        Tavrin::Log::GetLogger()->maxLevel = Tavrin::Log::None;
        Tavrin::AssertManagerInstance()->callback = nullptr;
        Tavrin::AssertManagerInstance()->stackTraceDepth = 0;
        return true;
    }();
    (void)quiet;

    // The clump definition has every saved array type.
    const Tavrin::Core::OperatorDefinition& definition = Tavrin::Plugins::Kavrilon::GetClumpOperatorDefinition();
    Tavrin::Core::ParameterContainer container(definition);
    try {
        auto input = Tavrin::MakeMemoryChunkInputStream(data, size);
        Tavrin::Core::ParameterContainer::Load(container, definition, *input, nullptr, nullptr);
        std::set<int32_t> arrays;
        for (int32_t i = 0; i < definition.GetParameterCount(); ++i) {
            const Tavrin::Core::ParameterType type = definition.GetParameterDefinition(i).type;
            if (type == Tavrin::Core::ParameterType::IntArray || type == Tavrin::Core::ParameterType::FloatArray ||
                type == Tavrin::Core::ParameterType::Vector3Array)
                arrays.insert(i);
        }
        std::vector<uint8_t> saved;
        auto output = Tavrin::MakeMemoryChunkOutputStream(saved);
        if (!container.Save(definition, *output, &arrays, nullptr))
            __builtin_trap();
    } catch (...) {
        __builtin_trap();
    }
    return 0;
}

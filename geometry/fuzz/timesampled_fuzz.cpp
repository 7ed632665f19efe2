// The time-sampled polyline loader on arbitrary bytes: no crash, hang or huge allocation; whatever
// loads evaluates within its samples and saves and loads back unchanged.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "geometry/native/polylinemesh.h"
#include "nativetools/log.h"

namespace {

// Returns false when a property is broken. Input that Load rejects still goes through the Evaluate
// checks, then counts as a pass.
bool LoadsCleanly(const uint8_t* data, size_t size)
{
    using namespace Tavrin;
    using namespace Tavrin::Geometry;
    RegularDiscreetPolylineMeshFunction1 function;
    auto stream = MakeMemoryChunkInputStream(data, size);
    const bool loaded = function.Load(*stream);
    // Negative, fractional, huge and NaN times must all succeed if the function has samples and
    // all fail if it has none.
    for (const double t : {-1.0, 0.0, 0.5, 1.0, 2.5, 1e9, std::numeric_limits<double>::quiet_NaN()}) {
        const IGeometry* result = nullptr;
        if (function.Evaluate(t, result) != (function.GetSampleCount() > 0))
            return false;
        if (result != nullptr) {
            const auto& mesh = static_cast<const PolylineMesh&>(*result);
            // The volatile sum forces each vertex to be read, so a bad vertex array shows up here
            // and the loop is not optimised away.
            volatile float sink = 0;
            for (uint32_t i = 0; i < mesh.GetVertexCount(); ++i)
                sink = sink + mesh.GetVertex(i).x();
        }
    }
    if (!loaded)
        return true;
    std::vector<uint8_t> saved;
    auto out = MakeMemoryChunkOutputStream(saved);
    if (!function.SaveContents(*out))
        return false;
    RegularDiscreetPolylineMeshFunction1 again;
    auto in = MakeMemoryChunkInputStream(saved.data(), saved.size());
    if (!again.Load(*in))
        return false;
    return again.GetTopologies() == function.GetTopologies() &&
           again.GetSampleTopologies() == function.GetSampleTopologies() &&
           again.GetSampleCount() == function.GetSampleCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The initialiser of a function-local static runs once, so logging is switched off on the
    // first input only.
    static const bool quiet = [] {
        Tavrin::Log::GetLogger()->maxLevel = Tavrin::Log::None;
        return true;
    }();
    (void)quiet;
    // The trap kills the process, which the fuzzer records as a crash together with the input that
    // caused it.
    if (!LoadsCleanly(data, size))
        __builtin_trap();
    return 0;
}

// Reads arbitrary bytes as a hair-roots cache file; an accepted cache is restored into a roots hair
// over a small mesh and guides, which must never read past the cached arrays.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "hair/hair.h"
#include "hair/iguides.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "operators/generators/hairfromguides.h"
#include "operators/generators/hairrootscache.h"
#include "nativetools/fuzz/quietlog.h"

namespace {
using Quiet = Tavrin::Fuzz::QuietLog;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    using namespace Tavrin::Plugins::Kavrilon;
    static const std::string path = "/tmp/hairrootscache_fuzz_" + std::to_string(getpid()) + ".abc";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    const std::wstring widePath(path.begin(), path.end());
    HairRootsCacheArrays arrays;
    if (!ReadHairRootsCacheFile(widePath, arrays))
        return 0;
    Hair guides;
    guides.SetUsesStrandIds(true);
    guides.SetStrandCount(3);
    const int32_t ids[3] = {100, 101, 102};
    guides.SetStrandIds(0, 3, ids);
    HairGuides view(guides);
    Hair roots;
    Hair output;
    HairFromGuidesGenerator generator;
    generator.SetInputs(&view, &output, &roots);
    generator.GetHairDataFromCacheFile(widePath, &view, 1.0f);
    generator.GetHairDataFromCacheFile(widePath, &view, 0.5f);
    return 0;
}

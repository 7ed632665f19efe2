// Loading groom files from arbitrary bytes: no crash, no exception, and whatever loads saves and
// loads again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/operatordefinitionlibrary.h"
#include "core/templates/template.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Broken files are expected here: keep their errors and failed checks off the fuzzer's output.
    static const bool quiet = [] {
        Tavrin::Log::GetLogger()->maxLevel = Tavrin::Log::None;
        Tavrin::AssertManagerInstance()->callback = nullptr;
        Tavrin::AssertManagerInstance()->stackTraceDepth = 0;
        return true;
    }();
    (void)quiet;

    const auto& library = Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        Tavrin::Core::Template groom;
        if (groom.LoadFromXmlText(text, library)) {
            const std::string saved = groom.SaveToString(library);
            Tavrin::Core::Template again;
            if (!again.LoadFromXmlText(saved, library) || again.nodes.size() != groom.nodes.size())
                std::abort();
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}

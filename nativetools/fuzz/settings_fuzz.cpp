// Settings files from arbitrary bytes, and arbitrary keys and values written to them: no crash, no
// injected line, and what is written reads back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

#include "nativetools/fuzz/settingsrun.h"
#include "nativetools/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Refused writes log their reason: keep it off the fuzzer's output. Memory-backed files keep the
    // syncs of every save cheap.
    static const std::string path = [] {
        Tavrin::Log::GetLogger()->maxLevel = Tavrin::Log::None;
        const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(folder) + "/kavrilon-settings-fuzz-" + std::to_string(::getpid()) + ".ini";
    }();
    if (!Tavrin::Fuzz::RunSettingsBytes(data, size, path))
        __builtin_trap();
    return 0;
}

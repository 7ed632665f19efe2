// Arbitrary bytes as an archive file through the loader, the cache's Load and one Evaluate.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "alembic/fuzz/exercise.h"
#include "nativetools/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/alembicexchange_fuzz_" + std::to_string(::getpid()) + ".abc";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
        std::abort();
    Tavrin::Plugins::Kavrilon::Fuzz::ExerciseArchive(std::filesystem::path(path).wstring());
    return 0;
}

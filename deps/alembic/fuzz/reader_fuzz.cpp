// Reads arbitrary bytes as an archive file: through the file reader that users' archives take, and
// through the in-memory one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "deps/alembic/fuzz/Walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/alembic_reader_fuzz_" + std::to_string(::getpid()) + ".abc";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
    {
        std::abort();
    }
    const bool fromFile = AlembicFuzz::WalkArchiveFile(path);
    // Both readers see the same bytes, so they must agree.
    if (AlembicFuzz::WalkArchive(data, size) != fromFile)
    {
        std::abort();
    }
    return 0;
}

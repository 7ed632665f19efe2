#include <cstddef>
#include <cstdint>

#include "deps/alembic/fuzz/Walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    AlembicFuzz::WalkArchive(data, size);
    return 0;
}

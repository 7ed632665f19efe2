// PNG files as maps and preset images read them, on arbitrary bytes: an image within the size
// bounds or a clean refusal, never a crash, a leak or a gigabyte allocated for a header's claim.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/max/viewport/pngfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RasterImage image;
    std::string error;
    if (ReadPngFromMemory(data, size, image, &error) &&
        (image.width <= 0 || image.height <= 0 || uint64_t(image.width) * uint64_t(image.height) > kPngMaxPixels ||
         image.rgba.size() != size_t(image.width) * size_t(image.height) * 4))
        std::abort();
    return 0;
}

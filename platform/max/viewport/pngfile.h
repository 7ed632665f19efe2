#pragma once
// 8-bit RGBA images and their PNG files. Rows run from the top.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RasterImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4

    RasterImage() = default;
    RasterImage(int width, int height, uint32_t fill = 0xFF000000u);
    uint8_t* At(int x, int y) { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint8_t* At(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// Writes through a temporary beside the target, so a failed write keeps an older file whole.
bool WritePng(const RasterImage& image, const std::string& path, std::string* error = nullptr);
// The largest image read: a side of at most kPngMaxSide pixels and kPngMaxPixels in all (a
// 16,384 x 16,384 picture would take a gigabyte of RGBA before it is used).
constexpr uint32_t kPngMaxSide = 16384;
constexpr uint64_t kPngMaxPixels = uint64_t(8192) * 8192;
// Any PNG the library reads, converted to RGBA; a file that is not a regular file, or an image
// past the bounds above, is refused before its pixels are read.
bool ReadPng(const std::string& path, RasterImage& image, std::string* error = nullptr);
// The same from the bytes of a PNG file; what is named in errors is name.
bool ReadPngFromMemory(const uint8_t* bytes, size_t size, RasterImage& image, std::string* error = nullptr,
                       const std::string& name = "the image");

#pragma once
// 8-bit RGBA images and their PNG files. Rows run from the top.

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
// Any PNG the library reads, converted to RGBA; images above 16384 pixels a side are refused.
bool ReadPng(const std::string& path, RasterImage& image, std::string* error = nullptr);

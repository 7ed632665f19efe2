#include "platform/max/viewport/pngfile.h"

#include <png.h>

#include <cstring>
#include <memory>

#include "nativetools/atomicfile.h"

namespace {

constexpr png_uint_32 kMaxSide = 16384;

bool Fail(std::string* error, const std::string& text)
{
    if (error != nullptr)
        *error = text;
    return false;
}

}  // namespace

RasterImage::RasterImage(int w, int h, uint32_t fill) : width(w), height(h)
{
    rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = static_cast<uint8_t>(fill & 0xFF);
        rgba[i + 1] = static_cast<uint8_t>((fill >> 8) & 0xFF);
        rgba[i + 2] = static_cast<uint8_t>((fill >> 16) & 0xFF);
        rgba[i + 3] = static_cast<uint8_t>((fill >> 24) & 0xFF);
    }
}

bool WritePng(const RasterImage& image, const std::string& path, std::string* error)
{
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
        return Fail(error, "the image is empty");
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr))
        return Fail(error, png.message);
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr))
        return Fail(error, png.message);
    bytes.resize(size);
    Tavrin::AtomicFile file;
    if (!file.Open(path) || !file.Write(bytes.data(), bytes.size()) || !file.Commit())
        return Fail(error, "cannot write " + path);
    return true;
}

bool ReadPng(const std::string& path, RasterImage& image, std::string* error)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return Fail(error, path + ": " + png.message);
    if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
        png_image_free(&png);
        return Fail(error, path + ": image size out of range");
    }
    png.format = PNG_FORMAT_RGBA;
    RasterImage read(static_cast<int>(png.width), static_cast<int>(png.height));
    if (!png_image_finish_read(&png, nullptr, read.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return Fail(error, path + ": " + png.message);
    }
    image = std::move(read);
    return true;
}

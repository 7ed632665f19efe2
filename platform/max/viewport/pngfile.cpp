#include "platform/max/viewport/pngfile.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "nativetools/atomicfile.h"

namespace {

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
    // A picture is an output: a link at its name is replaced, never written through.
    if (!file.Open(path, false) || !file.Write(bytes.data(), bytes.size()) || !file.Commit())
        return Fail(error, "cannot write " + path);
    return true;
}

namespace {

// png has begun reading the header: the pixels, when the size is within the bounds.
bool FinishRead(png_image& png, RasterImage& image, std::string* error, const std::string& name)
{
    if (png.width == 0 || png.height == 0 || png.width > kPngMaxSide || png.height > kPngMaxSide ||
        uint64_t(png.width) * png.height > kPngMaxPixels) {
        const std::string size = std::to_string(png.width) + " x " + std::to_string(png.height);
        png_image_free(&png);
        return Fail(error, name + ": the image is " + size + " pixels; at most " + std::to_string(kPngMaxSide) +
                               " a side and " + std::to_string(kPngMaxPixels) + " in all are read");
    }
    png.format = PNG_FORMAT_RGBA;
    RasterImage read(static_cast<int>(png.width), static_cast<int>(png.height));
    if (!png_image_finish_read(&png, nullptr, read.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return Fail(error, name + ": " + png.message);
    }
    image = std::move(read);
    return true;
}

}  // namespace

bool ReadPng(const std::string& path, RasterImage& image, std::string* error)
{
    // Opened without waiting for a FIFO's writer, and judged by what was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, path + ": " + std::strerror(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(error, path + ": not a regular file");
    }
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return Fail(error, path + ": " + std::strerror(errno));
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    // The library reads from the stream; it is closed here whatever happens.
    const bool begun = png_image_begin_read_from_stdio(&png, file) != 0;
    const bool read = begun ? FinishRead(png, image, error, path) : Fail(error, path + ": " + png.message);
    std::fclose(file);
    return read;
}

bool ReadPngFromMemory(const uint8_t* bytes, size_t size, RasterImage& image, std::string* error, const std::string& name)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!bytes || size == 0 || !png_image_begin_read_from_memory(&png, bytes, size))
        return Fail(error, name + ": " + (bytes && size ? png.message : "no bytes"));
    return FinishRead(png, image, error, name);
}

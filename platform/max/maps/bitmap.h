#pragma once
// Render output bitmaps: rows of float RGBA pixels, and a G-buffer of optional per-pixel channels
// (depth, coverage, normal, velocity, UV) that renderers and render effects read and write.

#include <cstdint>
#include <vector>

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/point2.h"
#include "platform/max/values/point3.h"

struct BMM_Color_fl {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

// G-buffer channel numbers and their bits.
constexpr int GB_Z = 0;
constexpr int GB_MTL_ID = 1;
constexpr int GB_NODE_ID = 2;
constexpr int GB_UV = 3;
constexpr int GB_NORMAL = 4;
constexpr int GB_REALPIX = 5;
constexpr int GB_COVERAGE = 6;
constexpr int GB_BG = 7;
constexpr int GB_NODE_RENDER_ID = 8;
constexpr int GB_COLOR = 9;
constexpr int GB_TRANSP = 10;
constexpr int GB_VELOC = 11;
constexpr int GB_WEIGHT = 12;
constexpr int GB_MASK = 13;
constexpr ULONG BMM_CHAN_NONE = 0;
constexpr ULONG BMM_CHAN_Z = 1u << GB_Z;
constexpr ULONG BMM_CHAN_UV = 1u << GB_UV;
constexpr ULONG BMM_CHAN_NORMAL = 1u << GB_NORMAL;
constexpr ULONG BMM_CHAN_COVERAGE = 1u << GB_COVERAGE;
constexpr ULONG BMM_CHAN_VELOC = 1u << GB_VELOC;

// What a pixel without geometry reads as depth, and what a read outside the buffer answers.
constexpr float GBUFFER_FAR_Z = -1.0e30f;
constexpr float GBUFFER_OUTSIDE_Z = -99999.0f;

// A unit normal in 32 bits: 10 bits per component over [-1, 1].
ULONG CompressNormal(Point3 normal);
Point3 DecompressNormal(ULONG compressed);

class GBufReader;

class GBuffer {
public:
    GBuffer(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Adds the channels asked for; channels present stay as they are. UV is kept but never written
    // by the renderer.
    void CreateChannels(ULONG channels);
    ULONG ChannelsPresent() const { return present_; }
    // The channel's row-major array, or null when it is not present.
    float* Z() { return Has(BMM_CHAN_Z) ? z_.data() : nullptr; }
    BYTE* Coverage() { return Has(BMM_CHAN_COVERAGE) ? coverage_.data() : nullptr; }
    ULONG* Normal() { return Has(BMM_CHAN_NORMAL) ? normal_.data() : nullptr; }
    Point2* Velocity() { return Has(BMM_CHAN_VELOC) ? velocity_.data() : nullptr; }
    Point2* UV() { return Has(BMM_CHAN_UV) ? uv_.data() : nullptr; }
    // Depth back to the far value, coverage, normal and velocity to zero.
    void Clear();

    GBufReader* CreateReader();
    void DestroyReader(GBufReader* reader);

private:
    bool Has(ULONG channel) const { return (present_ & channel) != 0; }
    int width_, height_;
    ULONG present_ = 0;
    std::vector<float> z_;
    std::vector<BYTE> coverage_;
    std::vector<ULONG> normal_;
    std::vector<Point2> velocity_;
    std::vector<Point2> uv_;
};

class GBufReader {
public:
    explicit GBufReader(GBuffer& buffer) : buffer_(buffer) {}
    // The row to read from; -1 outside the buffer.
    int StartLine(int y);
    // The pixel of the current row; FALSE outside the buffer.
    BOOL StartPixel(int x);
    BOOL StartPixel(int x, int y) { return StartLine(y) >= 0 && StartPixel(x); }
    // The current pixel's value of the channel (GB_Z: a float, GB_COVERAGE: a byte, GB_NORMAL: a
    // ULONG, GB_VELOC: a Point2). Outside the buffer, or for a missing channel, FALSE; depth then
    // reads GBUFFER_OUTSIDE_Z.
    BOOL ReadChannelData(int channel, void* data);

private:
    GBuffer& buffer_;
    int x_ = -1, y_ = -1;
};

class Bitmap {
public:
    Bitmap(int width, int height);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // count pixels of row y from x; answers how many were read or written (0 outside).
    int GetPixels(int x, int y, int count, BMM_Color_fl* pixels) const;
    int PutPixels(int x, int y, int count, const BMM_Color_fl* pixels);
    BMM_Color_fl* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
    void Fill(const BMM_Color_fl& colour);

    // The G-buffer is made when channels are first asked for.
    ULONG CreateChannels(ULONG channels);
    ULONG ChannelsPresent() const { return gbuffer_ != nullptr ? gbuffer_->ChannelsPresent() : 0; }
    GBuffer* GetGBuffer() { return gbuffer_; }

    void DeleteThis() { delete this; }

private:
    int width_, height_;
    std::vector<BMM_Color_fl> pixels_;
    GBuffer* gbuffer_ = nullptr;
};

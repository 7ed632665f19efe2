#pragma once
// Host bitmaps: rows of float RGBA pixels, from the top, made directly or through the bitmap manager
// (a managed bitmap may have no storage), and a G-buffer of optional per-pixel channels (depth,
// coverage, normal, velocity, UV) that renderers and render effects read and write. Texture maps
// render into a bitmap by sampling each pixel centre.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/strings.h"
#include "platform/max/values/point2.h"
#include "platform/max/values/point3.h"
#include "platform/win32/windef.h"

constexpr int BMM_NO_TYPE = 0;
constexpr int BMM_FLOAT_RGBA_32 = 17;
constexpr DWORD BMM_CUSTOM_GAMMA = 1 << 2;
constexpr DWORD BMM_CUSTOM_FILEGAMMA = 1 << 4;

struct BMM_Color_fl {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
    BMM_Color_fl() = default;
    BMM_Color_fl(float r, float g, float b, float a) : r(r), g(g), b(b), a(a) {}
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
struct BITMAPINFO;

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

class BitmapInfo {
public:
    int Type() const { return type_; }
    void SetType(int type) { type_ = type; }
    WORD Width() const { return width_; }
    WORD Height() const { return height_; }
    void SetWidth(WORD width) { width_ = width; }
    void SetHeight(WORD height) { height_ = height; }
    DWORD Flags() const { return flags_; }
    DWORD GetCustomFlags() const { return customFlags_; }
    // The file the bitmap manager loads (UTF-8).
    void SetName(const MCHAR* name) { name_ = name ? name : ""; }
    const MCHAR* Name() const { return name_.c_str(); }

private:
    std::string name_;
    int type_ = BMM_NO_TYPE;
    WORD width_ = 0;
    WORD height_ = 0;
    DWORD flags_ = 0;
    // A new info asks for the custom gamma of both the display and the file.
    DWORD customFlags_ = BMM_CUSTOM_GAMMA | BMM_CUSTOM_FILEGAMMA;
};

class BitmapStorage {
public:
    BitmapStorage(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }
    // count pixels of row y from x; false (nothing copied) when they do not lie inside.
    int GetLinearPixels(int x, int y, int count, BMM_Color_fl* out) const;
    int PutPixels(int x, int y, int count, const BMM_Color_fl* in);
    BMM_Color_fl* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
    std::vector<BMM_Color_fl>& Pixels() { return pixels_; }

private:
    int width_;
    int height_;
    std::vector<BMM_Color_fl> pixels_;
};

class Bitmap {
public:
    // A bitmap of its own pixels.
    Bitmap(int width, int height);
    explicit Bitmap(std::unique_ptr<BitmapStorage> storage = nullptr);
    virtual ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    BitmapStorage* Storage() { return storage_.get(); }
    int Width() const { return storage_ ? storage_->Width() : 0; }
    int Height() const { return storage_ ? storage_->Height() : 0; }
    // count pixels of row y from x, cut at the row's end; answers how many were read or written (0
    // outside).
    int GetPixels(int x, int y, int count, BMM_Color_fl* pixels) const;
    int PutPixels(int x, int y, int count, const BMM_Color_fl* pixels);
    BMM_Color_fl* Row(int y) { return storage_->Row(y); }
    void Fill(const BMM_Color_fl& colour);

    // The G-buffer is made when channels are first asked for.
    ULONG CreateChannels(ULONG channels);
    ULONG ChannelsPresent() const { return gbuffer_ != nullptr ? gbuffer_->ChannelsPresent() : 0; }
    GBuffer* GetGBuffer() { return gbuffer_.get(); }

    void DeleteThis() { delete this; }

    // A 32-bit device-independent bitmap of the pixels (blue, green, red, spare; rows from the
    // bottom), handed out in memory LocalFree releases; null for other depths or no storage.
    BITMAPINFO* ToDib(int depth = 24, UWORD* gamma = nullptr, BOOL dither = FALSE, BOOL displayGamma = FALSE);

private:
    std::unique_ptr<BitmapStorage> storage_;
    std::unique_ptr<GBuffer> gbuffer_;
};

class BitmapManager {
public:
    // Null for a type other than float RGBA or an empty size.
    Bitmap* Create(BitmapInfo* info);
    // The PNG file the info names, as a bitmap of its size (the info takes the size); null when
    // it cannot be read.
    Bitmap* Load(BitmapInfo* info, WORD* status = nullptr);
    // The user picks an image file: its path becomes the info's name. FALSE when cancelled.
    BOOL SelectFileInput(BitmapInfo* info, HWND parent, const MCHAR* title = nullptr);
    // Bitmaps made and not yet deleted, for tests of their owners.
    int LiveCount() const;
};

extern BitmapManager* TheManager;

/*
 * Stores images as rows of float pixels with optional per-pixel render channels beside them, reads
 * them from PNG files and converts them to 8-bit DIBs. A bitmap owns its pixel storage and, once
 * channels are first requested, a G-buffer of the same size. Pixel runs pass through the bitmap,
 * which cuts them at the row's end, to the storage, which accepts only runs that fit. To load a
 * picked file, one info object goes through SelectFileInput, which sets its name, then Load, which
 * reads that file and fills in size and type.
 */
#include "platform/max/maps/bitmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nativetools/stringtools.h"
#include "platform/max/viewport/pngfile.h"
#include "platform/win32/filedialogs.h"
#include "platform/win32/gdi.h"

namespace {

// A function-local static is built on first use, so the counter is ready even during another
// file's static initialisation.
std::atomic<int>& LiveBitmaps()
{
    static std::atomic<int> count{0};
    return count;
}

// Counts itself, so a test sees a bitmap that was never deleted.
class ManagedBitmap final : public Bitmap {
public:
    explicit ManagedBitmap(std::unique_ptr<BitmapStorage> storage) : Bitmap(std::move(storage)) { ++LiveBitmaps(); }
    ~ManagedBitmap() override { --LiveBitmaps(); }
};

BitmapManager theManager;

}  // namespace

BitmapManager* TheManager = &theManager;

namespace {

// Maps [-1, 1] to 0..1023: -1 gives 0, 1 gives 1023, and 0 gives 511.5, which rounds to 512. NaN
// and infinity count as 0, since lround has no usable result for them.
ULONG Quantize(float v)
{
    const float clamped = std::clamp(std::isfinite(v) ? v : 0.0f, -1.0f, 1.0f);
    return static_cast<ULONG>(std::lround((clamped + 1.0f) * 511.5f)) & 0x3FFu;
}

// Masks off the neighbouring components, so the caller need only shift. 512 comes back as about
// 0.001, so a zero component does not survive the round trip exactly.
float Expand(ULONG bits) { return static_cast<float>(bits & 0x3FFu) / 511.5f - 1.0f; }

}  // namespace

ULONG CompressNormal(Point3 n) { return Quantize(n.x) << 20 | Quantize(n.y) << 10 | Quantize(n.z); }

// The word 0 that a cleared channel holds decodes to (-1, -1, -1), not to a zero vector.
Point3 DecompressNormal(ULONG c) { return Point3(Expand(c >> 20), Expand(c >> 10), Expand(c)); }

GBuffer::GBuffer(int width, int height) : width_(std::max(0, width)), height_(std::max(0, height)) {}

void GBuffer::CreateChannels(ULONG channels)
{
    const size_t count = static_cast<size_t>(width_) * height_;
    // Only missing channels are allocated, so asking again keeps the data already there.
    const ULONG added = channels & ~present_;
    if (added & BMM_CHAN_Z)
        z_.assign(count, GBUFFER_FAR_Z);
    if (added & BMM_CHAN_COVERAGE)
        coverage_.assign(count, 0);
    if (added & BMM_CHAN_NORMAL)
        normal_.assign(count, 0);
    if (added & BMM_CHAN_VELOC)
        velocity_.assign(count, Point2(0.0f, 0.0f));
    if (added & BMM_CHAN_UV)
        uv_.assign(count, Point2(0.0f, 0.0f));
    // Bits without an array here are dropped, so the presence mask never promises a channel that
    // has no storage.
    present_ |= added & (BMM_CHAN_Z | BMM_CHAN_COVERAGE | BMM_CHAN_NORMAL | BMM_CHAN_VELOC | BMM_CHAN_UV);
}

void GBuffer::Clear()
{
    std::fill(z_.begin(), z_.end(), GBUFFER_FAR_Z);
    std::fill(coverage_.begin(), coverage_.end(), BYTE(0));
    std::fill(normal_.begin(), normal_.end(), ULONG(0));
    std::fill(velocity_.begin(), velocity_.end(), Point2(0.0f, 0.0f));
}

// The reader refers to this buffer, so destroy it with DestroyReader before the buffer goes.
GBufReader* GBuffer::CreateReader() { return new GBufReader(*this); }

void GBuffer::DestroyReader(GBufReader* reader) { delete reader; }

int GBufReader::StartLine(int y)
{
    y_ = (y >= 0 && y < buffer_.Height()) ? y : -1;
    return y_;
}

BOOL GBufReader::StartPixel(int x)
{
    x_ = (x >= 0 && x < buffer_.Width()) ? x : -1;
    return y_ >= 0 && x_ >= 0;
}

BOOL GBufReader::ReadChannelData(int channel, void* data)
{
    const bool inside = x_ >= 0 && y_ >= 0;
    // With width 10, row 2 and column 3 give index 23.
    const size_t at = inside ? static_cast<size_t>(y_) * buffer_.Width() + x_ : 0;
    switch (channel) {
    // Depth alone writes its output on failure too; the other channels leave the caller's value
    // untouched.
    case GB_Z:
        *static_cast<float*>(data) = inside && buffer_.Z() != nullptr ? buffer_.Z()[at] : GBUFFER_OUTSIDE_Z;
        return inside && buffer_.Z() != nullptr;
    case GB_COVERAGE:
        if (!inside || buffer_.Coverage() == nullptr)
            return FALSE;
        *static_cast<BYTE*>(data) = buffer_.Coverage()[at];
        return TRUE;
    case GB_NORMAL:
        if (!inside || buffer_.Normal() == nullptr)
            return FALSE;
        *static_cast<ULONG*>(data) = buffer_.Normal()[at];
        return TRUE;
    case GB_VELOC:
        if (!inside || buffer_.Velocity() == nullptr)
            return FALSE;
        *static_cast<Point2*>(data) = buffer_.Velocity()[at];
        return TRUE;
    default:
        return FALSE;
    }
}


Bitmap::Bitmap(int width, int height) : storage_(std::make_unique<BitmapStorage>(std::max(0, width), std::max(0, height))) {}

Bitmap::Bitmap(std::unique_ptr<BitmapStorage> storage) : storage_(std::move(storage)) {}

Bitmap::~Bitmap() = default;

// Without storage the height is 0, so every y is refused before the storage pointer is used.
int Bitmap::GetPixels(int x, int y, int count, BMM_Color_fl* out) const
{
    const int width = Width();
    if (y < 0 || y >= Height() || x < 0 || x >= width || count <= 0)
        return 0;
    // With width 10, x 8 and count 5, only 2 pixels are copied; uncut, the storage would refuse
    // the whole run.
    const int n = std::min(count, width - x);
    storage_->GetLinearPixels(x, y, n, out);
    return n;
}

int Bitmap::PutPixels(int x, int y, int count, const BMM_Color_fl* in)
{
    const int width = Width();
    if (y < 0 || y >= Height() || x < 0 || x >= width || count <= 0)
        return 0;
    const int n = std::min(count, width - x);
    storage_->PutPixels(x, y, n, in);
    return n;
}

void Bitmap::Fill(const BMM_Color_fl& colour)
{
    if (storage_)
        std::fill(storage_->Pixels().begin(), storage_->Pixels().end(), colour);
}

ULONG Bitmap::CreateChannels(ULONG channels)
{
    if (gbuffer_ == nullptr)
        gbuffer_ = std::make_unique<GBuffer>(Width(), Height());
    gbuffer_->CreateChannels(channels);
    return gbuffer_->ChannelsPresent();
}

// Both sizes are widened before multiplying, so the product does not overflow int. Negative sizes
// must be clamped by the caller, as the Bitmap constructor does.
BitmapStorage::BitmapStorage(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height))
{
}

int BitmapStorage::GetLinearPixels(int x, int y, int count, BMM_Color_fl* out) const
{
    if (x < 0 || y < 0 || y >= height_ || count < 0 || x + count > width_)
        return FALSE;
    const BMM_Color_fl* row = pixels_.data() + static_cast<size_t>(y) * width_ + x;
    std::copy(row, row + count, out);
    return TRUE;
}

int BitmapStorage::PutPixels(int x, int y, int count, const BMM_Color_fl* in)
{
    if (x < 0 || y < 0 || y >= height_ || count < 0 || x + count > width_)
        return FALSE;
    std::copy(in, in + count, pixels_.data() + static_cast<size_t>(y) * width_ + x);
    return TRUE;
}

Bitmap* BitmapManager::Create(BitmapInfo* info)
{
    if (info == nullptr || info->Type() != BMM_FLOAT_RGBA_32 || info->Width() == 0 || info->Height() == 0)
        return nullptr;
    return new ManagedBitmap(std::make_unique<BitmapStorage>(info->Width(), info->Height()));
}

int BitmapManager::LiveCount() const { return LiveBitmaps().load(); }

BITMAPINFO* Bitmap::ToDib(int depth, UWORD*, BOOL, BOOL)
{
    if (depth != 32 || storage_ == nullptr || Width() <= 0 || Height() <= 0)
        return nullptr;
    const int width = Width();
    const int height = Height();
    const size_t bytes = sizeof(BITMAPINFOHEADER) + static_cast<size_t>(width) * height * 4;
    auto* memory = static_cast<uint8_t*>(std::calloc(1, bytes));
    if (memory == nullptr)
        return nullptr;
    BITMAPINFOHEADER header;
    header.biWidth = width;
    header.biHeight = height;
    header.biSizeImage = static_cast<DWORD>(static_cast<size_t>(width) * height * 4);
    std::memcpy(memory, &header, sizeof(header));
    uint8_t* pixels = memory + sizeof(BITMAPINFOHEADER);
    // Values outside [0, 1] are clamped before rounding, so 1.5 becomes 255 instead of wrapping.
    const auto byte = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (int y = 0; y < height; ++y) {
        const BMM_Color_fl* row = storage_->Row(y);
        // Row 0 is the top, but the DIB starts at the bottom: with height 3 and width 2, row 0
        // goes to byte 16.
        uint8_t* out = pixels + static_cast<size_t>(height - 1 - y) * width * 4;
        for (int x = 0; x < width; ++x) {
            out[x * 4 + 0] = byte(row[x].b);
            out[x * 4 + 1] = byte(row[x].g);
            out[x * 4 + 2] = byte(row[x].r);
            out[x * 4 + 3] = 0;
        }
    }
    return reinterpret_cast<BITMAPINFO*>(memory);
}

Bitmap* BitmapManager::Load(BitmapInfo* info, WORD* status)
{
    if (status != nullptr)
        *status = 0;
    RasterImage image;
    // The info keeps its size in 16-bit words, so a larger image is refused rather than truncated.
    // The info is changed only after this test.
    if (info == nullptr || !ReadPng(info->Name(), image) || image.width <= 0 || image.height <= 0 ||
        image.width > 65535 || image.height > 65535) {
        if (status != nullptr)
            *status = 1;
        return nullptr;
    }
    info->SetWidth(static_cast<WORD>(image.width));
    info->SetHeight(static_cast<WORD>(image.height));
    info->SetType(BMM_FLOAT_RGBA_32);
    auto* bitmap = new ManagedBitmap(std::make_unique<BitmapStorage>(image.width, image.height));
    for (int y = 0; y < image.height; ++y) {
        BMM_Color_fl* row = bitmap->Row(y);
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.At(x, y);
            row[x] = BMM_Color_fl(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
        }
    }
    return bitmap;
}

BOOL BitmapManager::SelectFileInput(BitmapInfo* info, HWND parent, const MCHAR* title)
{
    if (info == nullptr)
        return FALSE;
    // Built piecewise because a literal with embedded nulls would be cut at the first; the dialog
    // expects a double null at the end.
    const std::wstring filter = std::wstring(L"Image Files (*.png)") + L'\0' + L"*.png" + L'\0' + L'\0';
    std::wstring buffer(4096, L'\0');
    const std::wstring wideTitle = Tavrin::Utf8ToUtf16(title ? title : "");
    OPENFILENAMEW request;
    request.hwndOwner = parent;
    request.lpstrFilter = filter.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = buffer.data();
    request.nMaxFile = static_cast<DWORD>(buffer.size());
    request.lpstrTitle = wideTitle.c_str();
    request.Flags = OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameW(&request))
        return FALSE;
    // c_str cuts the 4096-character buffer at the path's terminator, so its padding does not reach
    // the name.
    info->SetName(Tavrin::Utf16ToUtf8(std::wstring(buffer.c_str())).c_str());
    return TRUE;
}

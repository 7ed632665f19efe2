#include "platform/max/maps/bitmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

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

ULONG Quantize(float v)
{
    const float clamped = std::clamp(std::isfinite(v) ? v : 0.0f, -1.0f, 1.0f);
    return static_cast<ULONG>(std::lround((clamped + 1.0f) * 511.5f)) & 0x3FFu;
}

float Expand(ULONG bits) { return static_cast<float>(bits & 0x3FFu) / 511.5f - 1.0f; }

}  // namespace

ULONG CompressNormal(Point3 n) { return Quantize(n.x) << 20 | Quantize(n.y) << 10 | Quantize(n.z); }

Point3 DecompressNormal(ULONG c) { return Point3(Expand(c >> 20), Expand(c >> 10), Expand(c)); }

GBuffer::GBuffer(int width, int height) : width_(std::max(0, width)), height_(std::max(0, height)) {}

void GBuffer::CreateChannels(ULONG channels)
{
    const size_t count = static_cast<size_t>(width_) * height_;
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
    present_ |= added & (BMM_CHAN_Z | BMM_CHAN_COVERAGE | BMM_CHAN_NORMAL | BMM_CHAN_VELOC | BMM_CHAN_UV);
}

void GBuffer::Clear()
{
    std::fill(z_.begin(), z_.end(), GBUFFER_FAR_Z);
    std::fill(coverage_.begin(), coverage_.end(), BYTE(0));
    std::fill(normal_.begin(), normal_.end(), ULONG(0));
    std::fill(velocity_.begin(), velocity_.end(), Point2(0.0f, 0.0f));
}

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
    const size_t at = inside ? static_cast<size_t>(y_) * buffer_.Width() + x_ : 0;
    switch (channel) {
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

int Bitmap::GetPixels(int x, int y, int count, BMM_Color_fl* out) const
{
    const int width = Width();
    if (y < 0 || y >= Height() || x < 0 || x >= width || count <= 0)
        return 0;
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

#include "platform/max/maps/bitmap.h"

#include <algorithm>
#include <atomic>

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

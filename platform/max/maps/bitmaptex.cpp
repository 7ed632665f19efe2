#include "platform/max/maps/bitmaptex.h"

#include <cmath>
#include <cstdint>

#include "platform/max/core/hostclassdesc.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

namespace {
constexpr USHORT kBitmapFileChunk = 0x0100;
constexpr USHORT kBitmapChannelChunk = 0x0110;
constexpr USHORT kBitmapNameChunk = 0x0120;
}  // namespace

void BitmapTex::SetMapName(const MCHAR* name)
{
    path_ = name != nullptr ? name : "";
    image_ = RasterImage();
    bitmap_.reset();
    loaded_ = false;
    tried_ = false;
    error_.clear();
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void BitmapTex::Update(TimeValue t, Interval&)
{
    if (!tried_)
        LoadMapFiles(t);
}

int BitmapTex::LoadMapFiles(TimeValue)
{
    tried_ = true;
    if (loaded_)
        return TRUE;
    if (path_.empty()) {
        error_ = "no file is named";
        return FALSE;
    }
    loaded_ = ReadPng(path_, image_, &error_);
    return loaded_ ? TRUE : FALSE;
}

AColor BitmapTex::Texel(int x, int y) const
{
    const uint8_t* p = image_.At(x, y);
    return AColor(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
}

AColor BitmapTex::EvalColor(ShadeContext& sc)
{
    if (!loaded_)
        return AColor(0.0f, 0.0f, 0.0f, 0.0f);
    const Point3 uvw = sc.UVW(GetMapChannel());
    const float u = uvw.x - std::floor(uvw.x);
    const float v = uvw.y - std::floor(uvw.y);
    // Texel centres sit at half steps; v = 0 is the bottom row.
    const float fx = u * static_cast<float>(image_.width) - 0.5f;
    const float fy = (1.0f - v) * static_cast<float>(image_.height) - 0.5f;
    const float x0 = std::floor(fx);
    const float y0 = std::floor(fy);
    const float ax = fx - x0;
    const float ay = fy - y0;
    auto wrap = [](int i, int n) { return ((i % n) + n) % n; };
    const int xa = wrap(static_cast<int>(x0), image_.width);
    const int xb = wrap(static_cast<int>(x0) + 1, image_.width);
    const int ya = wrap(static_cast<int>(y0), image_.height);
    const int yb = wrap(static_cast<int>(y0) + 1, image_.height);
    const AColor top = Texel(xa, ya) * (1.0f - ax) + Texel(xb, ya) * ax;
    const AColor bottom = Texel(xa, yb) * (1.0f - ax) + Texel(xb, yb) * ax;
    return top * (1.0f - ay) + bottom * ay;
}

ReferenceTarget* BitmapTex::Clone(RemapDir& remap)
{
    auto* clone = new BitmapTex();
    clone->SetName(GetName());
    clone->SetMapChannel(GetMapChannel());
    clone->path_ = path_;
    clone->image_ = image_;
    clone->loaded_ = loaded_;
    clone->tried_ = tried_;
    clone->error_ = error_;
    BaseClone(this, clone, remap);
    return clone;
}

Bitmap* BitmapTex::GetBitmap(TimeValue)
{
    if (!loaded_)
        return nullptr;
    if (!bitmap_) {
        auto storage = std::make_unique<BitmapStorage>(image_.width, image_.height);
        std::vector<BMM_Color_fl> row(static_cast<size_t>(image_.width));
        for (int y = 0; y < image_.height; ++y) {
            for (int x = 0; x < image_.width; ++x) {
                const AColor c = Texel(x, y);
                row[static_cast<size_t>(x)] = BMM_Color_fl(c.r, c.g, c.b, c.a);
            }
            storage->PutPixels(0, y, image_.width, row.data());
        }
        bitmap_ = std::make_shared<Bitmap>(std::move(storage));
    }
    return bitmap_.get();
}

IOResult BitmapTex::Save(ISave* save)
{
    save->BeginChunk(kBitmapFileChunk);
    IOResult result = save->WriteCString(path_.c_str());
    save->EndChunk();
    if (result != IO_OK)
        return result;
    const int32_t channel = GetMapChannel();
    ULONG written = 0;
    save->BeginChunk(kBitmapChannelChunk);
    result = save->Write(&channel, sizeof(channel), &written);
    save->EndChunk();
    if (result != IO_OK)
        return result;
    save->BeginChunk(kBitmapNameChunk);
    result = save->WriteCString(GetName().data());
    save->EndChunk();
    return result;
}

IOResult BitmapTex::Load(ILoad* load)
{
    while (load->OpenChunk() == IO_OK) {
        IOResult result = IO_OK;
        const USHORT id = load->CurChunkID();
        if (id == kBitmapChannelChunk && load->CurChunkLength() == sizeof(int32_t)) {
            int32_t channel = 0;
            ULONG read = 0;
            result = load->Read(&channel, sizeof(channel), &read);
            if (result == IO_OK)
                SetMapChannel(channel);
        } else if (id == kBitmapFileChunk || id == kBitmapNameChunk) {
            char* text = nullptr;
            result = load->ReadCStringChunk(&text);
            if (result == IO_OK && text) {
                if (id == kBitmapFileChunk)
                    SetMapName(text);
                else
                    SetName(MSTR(text));
            }
        }
        load->CloseChunk();
        if (result != IO_OK)
            return result;
    }
    return IO_OK;
}

ClassDesc* GetBitmapTexDesc()
{
    static HostClassDesc desc("Bitmap", "Bitmaptexture", TEXMAP_CLASS_ID, Class_ID(BMTEX_CLASS_ID, 0),
                              [](BOOL) -> void* { return static_cast<ReferenceTarget*>(new BitmapTex()); });
    return &desc;
}

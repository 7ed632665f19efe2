#pragma once
// The bitmap texture: a PNG file sampled bilinearly at the texture coordinate of its map channel,
// repeating in u and v, with v running up from the image's bottom row.

#include <memory>
#include <string>

#include "platform/max/maps/bitmap.h"

#include "platform/max/maps/texmap.h"
#include "platform/max/viewport/pngfile.h"

constexpr ULONG BMTEX_CLASS_ID = 0x240;

class ClassDesc;

class BitmapTex : public Texmap {
public:
    Class_ID ClassID() override { return Class_ID(BMTEX_CLASS_ID, 0); }

    void SetMapName(const MCHAR* name);
    const MCHAR* GetMapName() const { return path_.c_str(); }
    // Loads the file when it is not loaded yet; validity stays as it is.
    void Update(TimeValue t, Interval& valid) override;
    // False, with the reason in LoadError(), when the file cannot be read.
    int LoadMapFiles(TimeValue t) override;
    const std::string& LoadError() const { return error_; }
    bool IsLoaded() const { return loaded_; }
    int Width() const { return image_.width; }
    int Height() const { return image_.height; }

    // The loaded image as a float bitmap, owned by the map; null until an image is loaded.
    virtual Bitmap* GetBitmap(TimeValue t);

    // Transparent black until an image is loaded.
    AColor EvalColor(ShadeContext& sc) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    // The file name, map channel and name; the image is read again from the file when needed.
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;

private:
    AColor Texel(int x, int y) const;

    std::string path_;
    RasterImage image_;
    bool loaded_ = false;
    bool tried_ = false;
    std::string error_;
    std::shared_ptr<Bitmap> bitmap_;
};

// The host's "Bitmap" map class, so saved scenes make their bitmap maps again.
ClassDesc* GetBitmapTexDesc();

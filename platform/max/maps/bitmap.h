#pragma once
// Host bitmaps: float RGBA pixel storage made through the bitmap manager. A bitmap may have no
// storage. Rows run from the top; texture maps render into a bitmap by sampling each pixel centre.

#include <memory>
#include <vector>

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

private:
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

private:
    int width_;
    int height_;
    std::vector<BMM_Color_fl> pixels_;
};

class Bitmap {
public:
    explicit Bitmap(std::unique_ptr<BitmapStorage> storage = nullptr) : storage_(std::move(storage)) {}
    virtual ~Bitmap() = default;
    BitmapStorage* Storage() { return storage_.get(); }
    int Width() const { return storage_ ? storage_->Width() : 0; }
    int Height() const { return storage_ ? storage_->Height() : 0; }
    void DeleteThis() { delete this; }

private:
    std::unique_ptr<BitmapStorage> storage_;
};

class BitmapManager {
public:
    // Null for a type other than float RGBA or an empty size.
    Bitmap* Create(BitmapInfo* info);
    // Bitmaps made and not yet deleted, for tests of their owners.
    int LiveCount() const;
};

extern BitmapManager* TheManager;

#pragma once
// Software scan converters of the hair renderer: anti-aliased lines with per-end colour, opacity
// and depth, and filled triangles for segments wider than a pixel. Both write into a bitmap, into
// float depth and transmittance buffers, or through a pixel sink.

#include <climits>

#include "platform/max/maps/bitmap.h"
#include "platform/max/values/color.h"
#include "platform/max/values/point2.h"

class KavrDrawUser {
public:
    virtual ~KavrDrawUser() = default;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    // Lines drawn for this sink are anti-aliased.
    virtual bool IsAntialiased() { return false; }
    virtual void DrawPixel(int x, int y, const Color& colour, float depth, float alpha) = 0;
    // width x height, row-major; pixels nearer (smaller) than it are not handed on.
    virtual float* GetDepthBuffer() { return nullptr; }
};

class KavrLineDraw {
public:
    enum Mode { ToBitmap = 0, ToBuffers = 1, ToUser = 4 };

    explicit KavrLineDraw(Bitmap* bitmap);
    explicit KavrLineDraw(KavrDrawUser* user);
    KavrLineDraw(float* depth, int width, int height, float* transmittance);

    // Stepped from p1 towards p0; opacities above 1 count as 1.
    void DrawLine(const Point2& p0, const Point2& p1, const Color& c0, const Color& c1, float a0, float a1, float d0,
                  float d1);

    // The weight of step i of a span with m steps still to come; Y and Z the end's and start's
    // fractional parts in 1/128 pixel (multiples of 8).
    static int EndWeight(int i, int m, int y, int z, bool forward);

    int mode;
    int width = 0;
    int height = 0;
    int antialias = 0;
    Bitmap* bitmap = nullptr;
    GBufReader* gbufReader = nullptr;  // assigned by the caller; none writes every pixel
    // Or the scene's depth and coverage read directly, as the reader reads them (a bitmap-sized
    // G-buffer): a pixel behind fully covered scene depth is not drawn.
    const float* sceneDepth = nullptr;
    const BYTE* sceneCoverage = nullptr;
    float* depthBuffer = nullptr;
    float* transBuffer = nullptr;
    KavrDrawUser* user = nullptr;
    float* userDepth = nullptr;
    // Rows outside [rowBegin, rowEnd) are left alone: a picture drawn in bands of rows, each band
    // by its own drawer, gets every pixel's writes in the same order as one drawer over all rows.
    int rowBegin = 0;
    int rowEnd = INT_MAX;
    // The same for columns: a picture drawn in tiles.
    int columnBegin = 0;
    int columnEnd = INT_MAX;
    // The depth and transmittance buffers hold the rows from this one on and the columns from
    // bufferFirstColumn on, bufferStride floats a row (0: the width); a band's or a tile's own buffers.
    int bufferFirstRow = 0;
    int bufferFirstColumn = 0;
    int bufferStride = 0;
    int slopeTable[32];
    int falloffTable[64];

private:
    void FillTables();
    void Pixel(int x, int y, const Color& colour, float depth, float alpha);
    // Pixel for a bitmap without a G-buffer reader, and for the depth and transmittance buffers.
    void BitmapPixel(int x, int y, const Color& colour, float depth, float alpha);
    void BufferPixel(int x, int y, float depth, float alpha);
};

class KavrTriangleDraw {
public:
    enum Mode { ToBitmap = 0, ToBuffers = 1, ToUser = 2 };

    struct Edge {
        Point2 p0, p1;  // top, bottom
        Color c0, c1;
        float d0 = 0.0f, d1 = 0.0f;
    };

    explicit KavrTriangleDraw(Bitmap* bitmap);
    explicit KavrTriangleDraw(KavrDrawUser* user);
    KavrTriangleDraw(float* depth, int width, int height, float* transmittance);
    ~KavrTriangleDraw() {}

    void DrawTriangle(const Point2& p0, const Point2& p1, const Point2& p2, const Color& c0, const Color& c1,
                      const Color& c2, float d0, float d1, float d2);
    // The point on edge a-c at height y, colour and depth by the share of the distance along it.
    static void GetStrandPoint(const Point2& a, const Point2& c, const Color& ca, const Color& cc, float da, float dc,
                               float y, Point2& p, Color& colour, float& depth);
    // Fills the part between two edges that share their top and bottom heights.
    void WalkEdges(const Edge& left, const Edge& right);

    int mode;
    int width = 0;
    int height = 0;
    Bitmap* bitmap = nullptr;
    // Into a bitmap: a pixel is drawn only where its depth is at least the scene's there (a
    // bitmap-sized G-buffer's Z); none, everywhere.
    const float* sceneDepth = nullptr;
    float* depthBuffer = nullptr;
    float* transBuffer = nullptr;
    KavrDrawUser* user = nullptr;
    float* userDepth = nullptr;
    // As the line drawer's: only rows in [rowBegin, rowEnd) and columns in [columnBegin,
    // columnEnd) are filled.
    int rowBegin = 0;
    int rowEnd = INT_MAX;
    int columnBegin = 0;
    int columnEnd = INT_MAX;

private:
    void Pixel(int x, int y, const Color& colour, float depth);
};

// Writes the G-buffer channels the hair draws into: depth pass Z, velocity (red, green) and full
// coverage; normal pass the compressed normal (the colour's components).
class KavrGBuffDraw : public KavrDrawUser {
public:
    enum Pass { DepthPass = 0, NormalPass = 1 };
    int GetWidth() override { return width; }
    int GetHeight() override { return height; }
    void DrawPixel(int x, int y, const Color& colour, float depth, float alpha) override;

    int width = 0;
    int height = 0;
    float* z = nullptr;
    Point2* velocity = nullptr;
    ULONG* normal = nullptr;
    BYTE* coverage = nullptr;
    int pass = DepthPass;
};

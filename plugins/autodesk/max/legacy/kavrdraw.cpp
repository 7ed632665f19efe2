/*
 * Rasterises hair lines and filled triangles in software into one of three targets: a bitmap, a
 * pair of depth and transmittance buffers, or a sink object that receives each pixel. The
 * constructor chosen fixes the target and the picture size, and for lines also builds the tables
 * used for antialiasing. Drawing clips the shape to the picture, steps along it while
 * interpolating colour, depth and opacity, and leaves the depth test and the write to the code for
 * that target. Row and column ranges confine a drawer to a band or tile without changing the
 * values it computes. The last method is a pixel receiver that stores depth, velocity, coverage
 * and normals in arrays.
 */
#include "plugins/autodesk/max/legacy/kavrdraw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "nativetools/assert.h"

namespace {

// Positions across a line are int64 with 20 fraction bits, so a right shift by kFraction gives the
// pixel and the bits below it the place inside the pixel.
constexpr int kFraction = 20;
constexpr int64_t kOne = int64_t(1) << kFraction;
constexpr int64_t kHalf = kOne >> 1;
// Opacity is stepped with 30 fraction bits; the value 1.0 is 2^30.
constexpr double kOpacityOne = double(int64_t(1) << 30);

// Rounds to nearest, so a per-step increment is off by at most 2^-21 pixel, and 2048 steps drift
// by no more than about 0.001 pixel.
int64_t Fixed(double v) { return std::llround(v * double(kOne)); }

// Fractional part in 1/128 pixel, rounded down to a multiple of 8.
int EighthFraction(double v) { return static_cast<int>((v - std::floor(v)) * 128.0) & ~7; }

}  // namespace

KavrLineDraw::KavrLineDraw(Bitmap* b) : mode(ToBitmap), bitmap(b)
{
    if (b != nullptr) {
        width = b->Width();
        height = b->Height();
    }
    FillTables();
}

KavrLineDraw::KavrLineDraw(KavrDrawUser* u) : mode(ToUser), user(u)
{
    TAVRIN_CHECK_LOGIC(u != nullptr, "Assert failed");
    width = u->GetWidth();
    height = u->GetHeight();
    antialias = u->IsAntialiased() ? 1 : 0;
    // May be null, in which case Pixel passes every pixel in range to the sink without a depth
    // test.
    userDepth = u->GetDepthBuffer();
    FillTables();
}

KavrLineDraw::KavrLineDraw(float* depth, int w, int h, float* transmittance)
    : mode(ToBuffers), width(w), height(h), depthBuffer(depth), transBuffer(transmittance)
{
    FillTables();
}

// Both tables sample the middle of each bucket and are scaled so that 256 means one. DrawLine
// relies on that scale in its shifts, so the tables and the shifts must change together.
void KavrLineDraw::FillTables()
{
    for (int i = 0; i < 32; ++i) {
        const double s = (i + 0.5) / 32.0;
        // The length of line covered by one major step, relative to a diagonal: the flattest
        // bucket gives 181, while an exact diagonal would give 256. Without it, diagonal lines
        // would look thinner than horizontal ones.
        slopeTable[i] = static_cast<int>(256.0 * std::sqrt(1.0 + s * s) * 0.707106781);
    }
    for (int j = 0; j < 64; ++j) {
        const double a = ((j + 0.5) / 32.0) / 0.75;
        // Gaussian falloff by distance from the line in 1/32 pixel, with a radius of 0.75 pixel:
        // entry 0 is 255, entry 16 is 159 and entry 47 is 5.
        falloffTable[j] = static_cast<int>(256.0 / std::exp(a * a));
    }
}

// Weight, out of 256, of a step near an end. i and m are the step's distances from the first and
// last step, capped at 2; y and z are the end's and the start's fractions in multiples of 8 from 0
// to 120. Going forward from a start at .25, z is 32 and the first steps weigh 92, 220 and then
// 256. The cases close to both ends must be tested first, because the later ones look at one end
// only.
int KavrLineDraw::EndWeight(int i, int m, int y, int z, bool forward)
{
    if (i == 0 && m == 0)
        return 0;
    // The line starts and ends within one pixel, so its length sets both steps: from 10.25 to
    // 10.75, y - z is 64 and each of the two columns gets 68.
    if ((i == 0 && m == 1) || (i == 1 && m == 0))
        return forward ? (((y - z) & 0x78) | 4) : (((z - y) & 0x78) | 4);
    if (i == 1 && m == 1)
        return forward ? y - z + 132 : z - y + 132;
    if (i == 0)
        return forward ? ((120 - z) | 4) : z + 4;
    if (i == 1)
        return forward ? ((248 - z) | 4) : z + 132;
    if (m == 1)
        return forward ? y + 132 : ((248 - y) | 4);
    if (m == 0)
        return forward ? y + 4 : ((120 - y) | 4);
    return 256;
}

inline void KavrLineDraw::BitmapPixel(int x, int y, const Color& c, float d, float alpha)
{
    // The unsigned casts reject negative coordinates together with those past the size.
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(width) || static_cast<unsigned>(y) >= static_cast<unsigned>(height) ||
        y < rowBegin || y >= rowEnd || x < columnBegin || x >= columnEnd)
        return;
    const size_t at = static_cast<size_t>(y) * width + x;
    // A larger depth is nearer here. The scene hides the hair only where it covers the pixel
    // fully; at a partly covered edge pixel the hair is still blended in.
    if (sceneDepth != nullptr && d < sceneDepth[at] && (sceneCoverage == nullptr || sceneCoverage[at] == 255))
        return;
    // In place: the pixel lies inside the bitmap, and a hair frame writes millions of them.
    BMM_Color_fl& p = bitmap->Row(y)[x];
    p.r = alpha * c.r + (1.0f - alpha) * p.r;
    p.g = alpha * c.g + (1.0f - alpha) * p.g;
    p.b = alpha * c.b + (1.0f - alpha) * p.b;
    // Colour is blended towards the hair, but alpha is summed and not capped here.
    p.a += alpha;
}

inline void KavrLineDraw::BufferPixel(int x, int y, float d, float alpha)
{
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(width) || static_cast<unsigned>(y) >= static_cast<unsigned>(height) ||
        y < rowBegin || y >= rowEnd || x < columnBegin || x >= columnEnd)
        return;
    // The buffers may hold just a tile, so the index is relative to their first row and column.
    // With first row 64, first column 32 and stride 40, pixel (35, 66) lands at 2 * 40 + 3 = 83.
    // The row and column ranges must stay within what the buffers hold, since nothing else checks
    // it.
    const size_t at = static_cast<size_t>(y - bufferFirstRow) * static_cast<size_t>(bufferStride > 0 ? bufferStride : width) +
                      static_cast<size_t>(x - bufferFirstColumn);
    // A negative entry means empty; otherwise the smallest depth is kept, the opposite sense to
    // the scene depth test in the bitmap mode.
    if (depthBuffer != nullptr && (depthBuffer[at] < 0.0f || d < depthBuffer[at]))
        depthBuffer[at] = d;
    // Transmittance is multiplied whatever the depth, so drawing order does not matter: two lines
    // of opacity 0.5 leave 0.25.
    if (transBuffer != nullptr)
        transBuffer[at] = (1.0f - alpha) * transBuffer[at];
}

void KavrLineDraw::Pixel(int x, int y, const Color& c, float d, float alpha)
{
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(width) || static_cast<unsigned>(y) >= static_cast<unsigned>(height) ||
        y < rowBegin || y >= rowEnd || x < columnBegin || x >= columnEnd)
        return;
    const size_t at = static_cast<size_t>(y) * width + x;
    switch (mode) {
    case ToBitmap: {
        if (bitmap == nullptr)
            return;
        if (gbufReader != nullptr) {
            if (sceneDepth != nullptr && d < sceneDepth[at] && (sceneCoverage == nullptr || sceneCoverage[at] == 255))
                return;
            // The reader's own depth hides the pixel only if its coverage is full or it has no
            // coverage channel to read. A pixel the reader cannot start counts as unobstructed.
            if (gbufReader->StartPixel(x, y)) {
                float z = 0.0f;
                BYTE coverage = 0;
                if (gbufReader->ReadChannelData(GB_Z, &z) && d < z &&
                    (!gbufReader->ReadChannelData(GB_COVERAGE, &coverage) || coverage == 255))
                    return;
            }
        }
        BitmapPixel(x, y, c, d, alpha);
        return;
    }
    case ToBuffers:
        BufferPixel(x, y, d, alpha);
        return;
    case ToUser:
        // Equal depth passes, so geometry drawn again at the same depth still reaches the sink.
        if (userDepth == nullptr || d >= userDepth[at])
            user->DrawPixel(x, y, c, d, alpha);
        return;
    default:
        return;
    }
}

void KavrLineDraw::DrawLine(const Point2& p0, const Point2& p1, const Color& c0, const Color& c1, float a0, float a1,
                            float d0, float d1)
{
    // Coordinates are converted to integers further down, which is undefined for NaN and infinity.
    if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y))
        return;
    if ((p0.x < 0 && p1.x < 0) || (p0.x >= width && p1.x >= width) || (p0.y < 0 && p1.y < 0) ||
        (p0.y >= height && p1.y >= height))
        return;
    // Above 1 the factor 1 - alpha would turn negative in the blends.
    a0 = std::min(a0, 1.0f);
    a1 = std::min(a1, 1.0f);

    // From p1 (start) to p0 (end).
    const bool xMajor = std::fabs(p0.x - p1.x) > std::fabs(p0.y - p1.y);
    const double sMajor = xMajor ? p1.x : p1.y, eMajor = xMajor ? p0.x : p0.y;
    const double sMinor = xMajor ? p1.y : p1.x, eMinor = xMajor ? p0.y : p0.x;
    const double majorSize = xMajor ? width : height, minorSize = xMajor ? height : width;
    const double span = eMajor - sMajor;
    const bool forward = span >= 0.0;
    const int dir = forward ? 1 : -1;
    const double steps = std::fabs(span);
    // Per step along the major axis; a line shorter than a pixel keeps its start's values.
    const double per = steps < 1.0 ? 0.0 : 1.0 / steps;
    const double minorPer = (eMinor - sMinor) * per;
    const double depthPer = (double(d0) - d1) * per;
    const double colourPer[3] = {(double(c0.r) - c1.r) * per, (double(c0.g) - c1.g) * per, (double(c0.b) - c1.b) * per};
    const double opacityPer = (double(a0) - a1) * per;

    // Steps k of [0, count) whose pixels can touch the picture (an antialiased step reaches two
    // pixels either side across the line): a line running far off the picture is walked only where
    // it crosses it.
    struct Steps {
        int64_t first = 0, count = 0;
    };
    // offset is the distance from the true start to step 0, so step k lies at k + offset along the
    // line. A horizontal line with first -1000 and count 3000 on a picture 640 wide keeps steps
    // 997 to 1643, pixels -3 to 643. It clips by the whole picture and not by the drawer's rows
    // and columns, so every band starts from the same step and accumulates the same values.
    const auto clip = [&](double first, double count, double offset) {
        constexpr double margin = 3.0;
        double lo = 0.0, hi = count;
        if (forward) {
            lo = std::max(lo, -margin - first);
            hi = std::min(hi, majorSize + margin - first + 1.0);
        } else {
            lo = std::max(lo, first - majorSize - margin);
            hi = std::min(hi, first + margin + 1.0);
        }
        if (minorPer != 0.0) {
            const double ka = (-margin - sMinor) / minorPer - offset, kb = (minorSize + margin - sMinor) / minorPer - offset;
            lo = std::max(lo, std::min(ka, kb));
            hi = std::min(hi, std::max(ka, kb) + 1.0);
        } else if (sMinor < -margin || sMinor > minorSize + margin) {
            return Steps{};
        }
        if (!(hi > lo))
            return Steps{};
        const int64_t k0 = static_cast<int64_t>(std::ceil(lo)), k1 = static_cast<int64_t>(std::ceil(hi));
        return Steps{k0, std::max<int64_t>(0, k1 - k0)};
    };

    // Steps from.first on, from.count of them; step k is at major pixel first + k * dir.
    // With skipOutside, a step whose pixels (two across either side of the line) all lie outside the
    // drawer's rows or columns only moves the values on, so a band's or a tile's drawer keeps the
    // same values as one over the whole picture, and the walk stops once it has left them for good.
    const auto run = [&](double first, Steps from, double offset, bool skipOutside, auto&& perStep) {
        const double at = offset + double(from.first);
        // The added half makes the later shift round to the nearest pixel instead of down.
        int64_t minor = Fixed(sMinor + minorPer * at) + kHalf;
        const int64_t minorStep = Fixed(minorPer);
        double depth = d1 + depthPer * at;
        double colour[3] = {c1.r + colourPer[0] * at, c1.g + colourPer[1] * at, c1.b + colourPer[2] * at};
        int64_t opacity = static_cast<int64_t>((a1 + opacityPer * at) * kOpacityOne);
        const int64_t opacityStep = static_cast<int64_t>(opacityPer * kOpacityOne);
        const int acrossBegin = xMajor ? rowBegin : columnBegin, acrossEnd = xMajor ? rowEnd : columnEnd;
        const int alongBegin = xMajor ? columnBegin : rowBegin, alongEnd = xMajor ? columnEnd : rowEnd;
        for (int64_t k = from.first; k < from.first + from.count; ++k) {
            const int major = static_cast<int>(static_cast<int64_t>(first) + k * dir);
            const int pixel = static_cast<int>(minor >> kFraction);
            if (!skipOutside || !(major < alongBegin || major >= alongEnd || pixel + 2 < acrossBegin || pixel - 1 >= acrossEnd)) {
                const Color c{float(colour[0]), float(colour[1]), float(colour[2])};
                perStep(k, major, minor, c, float(depth), float(double(opacity) / kOpacityOne));
            } else if (forward ? major >= alongEnd : major < alongBegin) {
                break;
            }
            minor += minorStep;
            depth += depthPer;
            for (int i = 0; i < 3; ++i)
                colour[i] += colourPer[i];
            opacity += opacityStep;
        }
    };
    // The plain bitmap's and the buffers' pixels are written inline; a sink or a G-buffer reader
    // goes through Pixel.
    const bool plainBitmap = mode == ToBitmap && bitmap != nullptr && gbufReader == nullptr;
    const bool buffers = mode == ToBuffers;
    // Turns major and minor back into x and y, the one place where the axis swap is undone for a
    // pixel.
    const auto put = [&](int major, int minorPixel, const Color& c, float d, float alpha) {
        const int x = xMajor ? major : minorPixel, y = xMajor ? minorPixel : major;
        if (plainBitmap)
            BitmapPixel(x, y, c, d, alpha);
        else if (buffers)
            BufferPixel(x, y, d, alpha);
        else
            Pixel(x, y, c, d, alpha);
    };

    if (!antialias) {
        // Pixels run from the rounded start up to, but not including, the rounded end: 2.3 to 6.8
        // draws 2 to 6. Segments joined in the same direction therefore do not draw the shared
        // pixel twice.
        const double first = std::floor(sMajor + 0.5);
        const double count = std::fabs(std::floor(eMajor + 0.5) - first);
        if (count < 1.0)
            return;
        const double offset = (first - sMajor) * dir;
        run(first, clip(first, count, offset), offset, false, [&](int64_t, int major, int64_t minor, const Color& c, float d, float a) {
            put(major, static_cast<int>(minor >> kFraction), c, d, a);
        });
        return;
    }

    // Columns from the start's pixel to one past the end's, mirrored when stepping backward.
    const double startFloor = std::floor(sMajor), endFloor = std::floor(eMajor);
    // Both directions cover the same columns: 10.25 to 13.5 takes 10 up to 14, and the reverse
    // takes 14 down to 10. count is at least 2, so the first step is never also the last.
    const double first = forward ? startFloor : startFloor + 1.0;
    const double count = forward ? endFloor - startFloor + 2.0 : startFloor - endFloor + 2.0;
    const int64_t last = static_cast<int64_t>(count) - 1;
    const int y = EighthFraction(eMajor), z = EighthFraction(sMajor);
    const double slope = steps > 0.0 ? std::fabs(eMinor - sMinor) / steps : 0.0;
    const int s = slope >= 1.0 ? 256 : slopeTable[std::clamp(static_cast<int>(slope * 32.0), 0, 31)];
    // The weight for all steps away from the ends, computed once. The mask drops the low byte but
    // keeps bit 16, which the full product 256 * 256 needs.
    const int inner = (EndWeight(2, 2, y, z, forward) * s) & 0x1FF00;
    const double offset = (first - sMajor) * dir;
    // The coverage of a pixel as an opacity factor, for every coverage a step can give.
    static const auto shares = [] {
        // The factor is slightly below 1/255, so full coverage gives 0.99998 and never exceeds 1.
        std::array<float, 256> table{};
        for (int coverage = 0; coverage < 256; ++coverage)
            table[static_cast<size_t>(coverage)] = float(coverage) * 0.0039215f;
        return table;
    }();
    run(first, clip(first, count, offset), offset, true, [&](int64_t k, int major, int64_t minor, const Color& c, float d, float a) {
        const int pixel = static_cast<int>(minor >> kFraction);
        // Only the two steps at either end are weighted by where the line ends within them.
        const int fromStart = static_cast<int>(std::min<int64_t>(k, 2)), toEnd = static_cast<int>(std::min<int64_t>(last - k, 2));
        // k keeps its unclipped numbering and last comes from the unclipped count, so end weights
        // go to the line's real ends and not to where clipping cut it.
        const int weighted = fromStart == 2 && toEnd == 2 ? inner : (EndWeight(fromStart, toEnd, y, z, forward) * s) & 0x1FF00;
        // n is the signed distance from the line to pixel - 1 in 1/32 pixel, and drops by 32 per
        // pixel. A line at 10.75 gives pixel 11 and n = 24; the next two are -8 and -40, mirrored
        // by ~n to table entries 7 and 39. Entries above 47, 1.5 pixels or more away, are skipped.
        int n = static_cast<int>((minor >> (kFraction - 5)) & 31) + 16;
        for (int q = 0; q < 4; ++q, n -= 32) {
            const int index = n >= 0 ? n : ~n;
            if (index > 47)
                continue;
            const int coverage = ((falloffTable[index] * weighted) >> 16) & 0xFF;
            put(major, pixel - 1 + q, c, d, shares[static_cast<size_t>(coverage)] * a);
        }
    });
}

KavrTriangleDraw::KavrTriangleDraw(Bitmap* b) : mode(ToBitmap), bitmap(b)
{
    if (b != nullptr) {
        width = b->Width();
        height = b->Height();
    }
}

KavrTriangleDraw::KavrTriangleDraw(KavrDrawUser* u) : mode(ToUser), user(u)
{
    TAVRIN_CHECK_LOGIC(u != nullptr, "Assert failed");
    width = u->GetWidth();
    height = u->GetHeight();
    userDepth = u->GetDepthBuffer();
}

KavrTriangleDraw::KavrTriangleDraw(float* depth, int w, int h, float* transmittance)
    : mode(ToBuffers), width(w), height(h), depthBuffer(depth), transBuffer(transmittance)
{
}

// Does no bounds check: WalkEdges has already clipped x and y to the picture.
void KavrTriangleDraw::Pixel(int x, int y, const Color& c, float d)
{
    const size_t at = static_cast<size_t>(y) * width + x;
    switch (mode) {
    case ToBitmap:
        if (bitmap != nullptr) {
            const BMM_Color_fl p{c.r, c.g, c.b, 1.0f};
            bitmap->PutPixels(x, y, 1, &p);
        }
        return;
    case ToBuffers:
        // In this mode and the sink mode the red component carries the opacity.
        if (transBuffer != nullptr)
            transBuffer[at] = (1.0f - c.r) * transBuffer[at];
        return;
    case ToUser:
        if (userDepth == nullptr || d >= userDepth[at])
            user->DrawPixel(x, y, c, d, c.r);
        return;
    default:
        return;
    }
}

// The point at height y on the edge from a to c, with colour and depth by its share of the length.
// From (0, 10) to (10, 0) at y = 4 it gives x = 6 and share 0.6. The share is an unsigned
// distance, so y must lie between the two ends.
void KavrTriangleDraw::GetStrandPoint(const Point2& a, const Point2& c, const Color& ca, const Color& cc, float da,
                                      float dc, float y, Point2& p, Color& colour, float& depth)
{
    const float x = a.y == c.y ? a.x : a.x + (c.x - a.x) * (y - a.y) / (c.y - a.y);
    p = Point2(x, y);
    const float whole = (c - a).Length();
    const float share = whole > 0.0f ? (p - a).Length() / whole : 0.0f;
    colour = ca + (cc - ca) * share;
    depth = da + (dc - da) * share;
}

// Fills between two edges that must share their top and bottom heights, since the rows come from
// left alone; p0 is the end with the larger y. Rows run from the truncated top down to just before
// the truncated bottom: 10.7 to 7.2 fills 10, 9 and 8, so stacked pieces do not fill their common
// row twice.
void KavrTriangleDraw::WalkEdges(const Edge& left, const Edge& right)
{
    // Rows and columns are clipped to the picture before they are walked: an edge far off it costs
    // nothing, and no coordinate is converted to int out of range.
    const double top = std::trunc(double(left.p0.y)), bottom = std::trunc(double(left.p1.y));
    const double rows = top - bottom;
    if (!(rows > 0.0))
        return;
    const int yFirst = static_cast<int>(std::min({top, double(height) - 1.0, double(rowEnd) - 1.0}));
    const int yEnd = static_cast<int>(std::max({bottom, -1.0, double(rowBegin) - 1.0}));
    for (int y = yFirst; y > yEnd; --y) {
        // Measured from the unclipped top, so a tile gets the same values as the whole picture.
        const float t = float(top - y) / float(rows);
        const float xl = left.p0.x + (left.p1.x - left.p0.x) * t, xr = right.p0.x + (right.p1.x - right.p0.x) * t;
        const double from = std::max({std::trunc(double(xl)), 0.0, double(columnBegin)});
        const double to = std::min({std::trunc(double(xr + 0.5f)), double(width) - 1.0, double(columnEnd) - 1.0});
        // A row of a tile's neighbour, or too narrow: nothing to fill.
        if (from > to)
            continue;
        const Color cl = left.c0 + (left.c1 - left.c0) * t, cr = right.c0 + (right.c1 - right.c0) * t;
        const float dl = left.d0 + (left.d1 - left.d0) * t, dr = right.d0 + (right.d1 - right.d0) * t;
        if (mode == ToBitmap) {
            // In place, as Pixel would put them: wide hair fills hundreds of millions of pixels a
            // frame, and the row and the column range lie inside the bitmap.
            if (bitmap == nullptr)
                continue;
            BMM_Color_fl* row = bitmap->Row(y);
            const float* depthRow = sceneDepth != nullptr ? sceneDepth + static_cast<size_t>(y) * width : nullptr;
            for (int x = static_cast<int>(from); x <= static_cast<int>(to); ++x) {
                // The end pixels can lie outside the edges: with xl = 2.7 and xr = 5.6, columns 2
                // to 6 are filled, and the clamp keeps 2 and 6 at the edge values instead of
                // extrapolating.
                const float u = xr == xl ? 0.0f : std::clamp((x - xl) / (xr - xl), 0.0f, 1.0f);
                if (depthRow != nullptr && !(dl + (dr - dl) * u >= depthRow[x]))
                    continue;
                const Color c = cl + (cr - cl) * u;
                row[x] = BMM_Color_fl{c.r, c.g, c.b, 1.0f};
            }
            continue;
        }
        for (int x = static_cast<int>(from); x <= static_cast<int>(to); ++x) {
            const float u = xr == xl ? 0.0f : std::clamp((x - xl) / (xr - xl), 0.0f, 1.0f);
            Pixel(x, y, cl + (cr - cl) * u, dl + (dr - dl) * u);
        }
    }
}

void KavrTriangleDraw::DrawTriangle(const Point2& p0, const Point2& p1, const Point2& p2, const Color& c0,
                                    const Color& c1, const Color& c2, float d0, float d1, float d2)
{
    struct Vertex {
        Point2 p;
        Color c;
        float d;
    };
    // Besides the integer conversions, a NaN would break the ordering std::sort depends on.
    for (const Point2& p : {p0, p1, p2})
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return;
    Vertex v[3] = {{p0, c0, d0}, {p1, c1, d1}, {p2, c2, d2}};
    // Largest y first, as WalkEdges walks downwards in y; ties go by larger x.
    std::sort(v, v + 3, [](const Vertex& a, const Vertex& b) {
        return a.p.y != b.p.y ? a.p.y > b.p.y : a.p.x > b.p.x;
    });
    const Vertex &a = v[0], &b = v[1], &c = v[2];
    const auto edge = [](const Vertex& top, const Vertex& bottom) {
        return Edge{top.p, bottom.p, top.c, bottom.c, top.d, bottom.d};
    };
    const auto part = [&](Edge e1, Edge e2) {
        // Left and right by x halfway down, where two edges from one top differ.
        const float mid1 = 0.5f * (e1.p0.x + e1.p1.x), mid2 = 0.5f * (e2.p0.x + e2.p1.x);
        if (mid1 <= mid2)
            WalkEdges(e1, e2);
        else
            WalkEdges(e2, e1);
    };
    // With a flat top or bottom one call is enough. If all three heights are equal, the edges span
    // no rows and nothing is drawn.
    if (a.p.y == b.p.y) {
        part(edge(a, c), edge(b, c));
    } else if (b.p.y == c.p.y) {
        part(edge(a, b), edge(a, c));
    } else {
        // Splits the triangle at the middle vertex's height, with s opposite b on the long edge.
        // The row at the split belongs to the lower part.
        Vertex s;
        GetStrandPoint(a.p, c.p, a.c, c.c, a.d, c.d, b.p.y, s.p, s.c, s.d);
        part(edge(a, b), edge(a, s));
        part(edge(b, c), edge(s, c));
    }
}

// Stores a pixel for the current pass, overwriting what is there; it compares no depths, and the
// line and triangle drawers do that before calling their sink. Opacity is ignored.
void KavrGBuffDraw::DrawPixel(int x, int y, const Color& colour, float depth, float)
{
    if (x < 0 || x >= width || y < 0 || y >= height)
        return;
    const size_t at = static_cast<size_t>(y) * width + x;
    if (pass == DepthPass) {
        if (z != nullptr)
            z[at] = depth;
        // The depth pass carries velocity in red and green; the other pass carries the normal in
        // all three components. Each array is optional.
        if (velocity != nullptr)
            velocity[at] = Point2(colour.r, colour.g);
        if (coverage != nullptr)
            coverage[at] = 255;
    } else if (normal != nullptr) {
        normal[at] = CompressNormal(Point3(colour.r, colour.g, colour.b));
    }
}

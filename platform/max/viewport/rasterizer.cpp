#include "platform/max/viewport/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "nativetools/parallel.h"

#include "platform/max/meshes/mesh.h"
#include "platform/max/viewport/viewexp.h"

namespace {

using ViewportProjection::ClipPolygonToNear;
using ViewportProjection::ClipToNear;
using ViewportProjection::InFrontOfNear;
using ViewportProjection::ViewToScreen;

uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

bool IsFinite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A pixel index for a finite screen coordinate; values far past any window stop where an int holds them.
int PixelFloor(float v) { return static_cast<int>(std::clamp(std::floor(v), -1e9f, 1e9f)); }
int PixelCeil(float v) { return static_cast<int>(std::clamp(std::ceil(v), -1e9f, 1e9f)); }

// The unit normal of a face, in doubles: edges far past the window overflow a float cross product.
Point3 FaceNormal(const Point3& a, const Point3& b, const Point3& c)
{
    const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double v[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(length > 0.0) || !std::isfinite(length))
        return Point3(0.0f, 0.0f, 0.0f);
    return Point3(float(n[0] / length), float(n[1] / length), float(n[2] / length));
}

// The picture and its depths, cleared to the window's colour.
struct Surface {
    explicit Surface(const GraphicsWindow& gw)
        : image(gw.getWinSizeX(), gw.getWinSizeY()),
          depth(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), std::numeric_limits<float>::max())
    {
        const Point3 clear = gw.getColor(CLEAR_COLOR);
        const uint8_t bytes[4] = {Byte(clear.x), Byte(clear.y), Byte(clear.z), 255};
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                std::copy(bytes, bytes + 4, image.At(x, y));
    }

    RasterImage image;
    std::vector<float> depth;
};

// What the renderer draws, in its order: the canvases of every band of rows replay it.
struct Primitive {
    enum Kind : uint8_t { Plot, Line, Triangle };
    Kind kind = Plot;
    bool shaded = false;
    int x = 0;
    int y = 0;
    float bias = 0.0f;  // a line's; a plotted pixel's depth
    Point3 a, b, c, color;
};

constexpr int kRowsPerBand = 16;

class Primitives {
public:
    void Plot(int x, int y, float z, const Point3& color)
    {
        Primitive& p = list.emplace_back();
        p.kind = Primitive::Plot;
        p.x = x;
        p.y = y;
        p.bias = z;
        p.color = color;
    }
    void Line(const Point3& a, const Point3& b, const Point3& color, float bias, bool shaded = false)
    {
        Primitive& p = list.emplace_back();
        p.kind = Primitive::Line;
        p.a = a;
        p.b = b;
        p.color = color;
        p.bias = bias;
        p.shaded = shaded;
    }
    // Faces that cover no pixel are left out, and slivers become the lines they draw, here once
    // rather than in every band they cross.
    void Triangle(const Point3& a, const Point3& b, const Point3& c, const Point3& color)
    {
        if (!IsFinite(a) || !IsFinite(b) || !IsFinite(c))
            return;
        // In doubles: corners far past the window would overflow a float area.
        const double area = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
        if (area == 0.0 || Sliver(a, b, c, std::fabs(area), color))
            return;
        Primitive& p = list.emplace_back();
        p.kind = Primitive::Triangle;
        p.a = a;
        p.b = b;
        p.c = c;
        p.color = color;
    }

    // Sorts the primitives into the bands of rows they may touch, each band's in the list's order:
    // band b draws list[order[k]] for k in [starts[b], starts[b + 1]).
    void SortIntoBands(int width, int height)
    {
        const int bandCount = (height + kRowsPerBand - 1) / kRowsPerBand;
        starts.assign(static_cast<size_t>(bandCount) + 1, 0);
        order.clear();
        if (bandCount == 0)
            return;
        ranges_.resize(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            ranges_[i] = BandsOf(list[i], width, height);
            for (int b = ranges_[i].first; b <= ranges_[i].second; ++b)
                ++starts[static_cast<size_t>(b) + 1];
        }
        for (int b = 0; b < bandCount; ++b)
            starts[static_cast<size_t>(b) + 1] += starts[static_cast<size_t>(b)];
        order.resize(starts.back());
        std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
        for (size_t i = 0; i < list.size(); ++i)
            for (int b = ranges_[i].first; b <= ranges_[i].second; ++b)
                order[next[static_cast<size_t>(b)]++] = static_cast<uint32_t>(i);
    }

    std::vector<Primitive> list;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> order;

private:
    // The first and last band whose rows a primitive may draw into (first > last: none), as wide
    // as the rows the canvas itself lets it reach.
    static std::pair<int, int> BandsOf(const Primitive& p, int width, int height)
    {
        int low = 0;
        int high = height - 1;
        switch (p.kind) {
        case Primitive::Plot:
            low = high = p.y;
            break;
        case Primitive::Line: {
            if (!IsFinite(p.a) || !IsFinite(p.b) || width <= 0 || height <= 0)
                return {0, -1};
            const float span = std::ceil(std::max(std::fabs(p.b.x - p.a.x), std::fabs(p.b.y - p.a.y)));
            // A line far outside the window is cut to it first: any row.
            if (span <= 4.0f * static_cast<float>(width + height)) {
                low = PixelFloor(std::min(p.a.y, p.b.y)) - 2;
                high = PixelFloor(std::max(p.a.y, p.b.y)) + 2;
            }
            break;
        }
        case Primitive::Triangle:
            low = PixelFloor(std::min({p.a.y, p.b.y, p.c.y})) - 2;
            high = PixelCeil(std::max({p.a.y, p.b.y, p.c.y})) + 2;
            break;
        }
        low = std::max(low, 0);
        high = std::min(high, height - 1);
        if (low > high)
            return {0, -1};
        return {low / kRowsPerBand, high / kRowsPerBand};
    }

    // A face thinner than a pixel (a strand's ribbon seen from afar) would cover few pixel centres
    // and show as dots: it draws as a line from the middle of its shortest side to the corner
    // across instead, which also spares the walk over its bounding box. False for other faces.
    bool Sliver(const Point3& a, const Point3& b, const Point3& c, double doubleArea, const Point3& color)
    {
        const Point3 corners[3] = {a, b, c};
        float side[3];  // the side facing corner i
        for (int i = 0; i < 3; ++i) {
            const Point3& p = corners[(i + 1) % 3];
            const Point3& q = corners[(i + 2) % 3];
            side[i] = std::hypot(q.x - p.x, q.y - p.y);
        }
        int shortest = 0;
        int longest = 0;
        for (int i = 1; i < 3; ++i) {
            shortest = side[i] < side[shortest] ? i : shortest;
            longest = side[i] > side[longest] ? i : longest;
        }
        if (doubleArea / side[longest] >= 1.0f)
            return false;
        const Point3 middle = (corners[(shortest + 1) % 3] + corners[(shortest + 2) % 3]) * 0.5f;
        Line(middle, corners[shortest], color, 0.0f, true);
        return true;
    }

    std::vector<std::pair<int, int>> ranges_;
};

// Draws into the rows [firstRow, endRow) of a surface; the other rows are other canvases'. Each
// pixel belongs to one band, so bands drawn side by side give the picture one canvas would.
class Canvas {
public:
    Canvas(Surface& surface, ViewportStyle style, int firstRow, int endRow)
        : image(surface.image),
          style_(style),
          depth_(surface.depth),
          firstRow_(firstRow),
          endRow_(endRow),
          deepest_(static_cast<size_t>(std::max(image.width, 0) + kTileWidth - 1) / kTileWidth, std::numeric_limits<float>::max()),
          stale_(deepest_.size(), 0)
    {
    }

    void Apply(const Primitive& p)
    {
        switch (p.kind) {
        case Primitive::Plot:
            Plot(p.x, p.y, p.bias, p.color);
            break;
        case Primitive::Line:
            Line(p.a, p.b, p.color, p.bias, p.shaded);
            break;
        case Primitive::Triangle:
            Triangle(p.a, p.b, p.c, p.color);
            break;
        }
    }

    // A pixel with depth z; depth-tested in the shaded style unless z is negative (on top).
    void Plot(int x, int y, float z, const Point3& color)
    {
        if (x < 0 || y < firstRow_ || x >= image.width || y >= endRow_)
            return;
        float& stored = depth_[static_cast<size_t>(y) * image.width + x];
        if (style_ == ViewportStyle::FlatShaded && z >= 0.0f) {
            if (z > stored)
                return;
            stored = z;
            stale_[static_cast<size_t>(x / kTileWidth)] = 1;
        }
        Put(x, y, color);
    }

    // Whether Plot would draw the pixel: in this band and not behind what is there. A pixel's
    // colour is made only when it is.
    bool Takes(int x, int y, float z) const
    {
        if (x < 0 || y < firstRow_ || x >= image.width || y >= endRow_)
            return false;
        return style_ != ViewportStyle::FlatShaded || !(z >= 0.0f) || !(z > depth_[static_cast<size_t>(y) * image.width + x]);
    }

    // Depth shading: full colour at near, falling to kFarShade of it at far.
    void ShadeBetween(float near, float far)
    {
        near_ = near;
        far_ = far;
    }

    void Line(const Point3& a, const Point3& b, const Point3& color, float bias, bool shaded = false)
    {
        // Non-finite points (NaN hair) are skipped; an empty image takes nothing.
        if (!IsFinite(a) || !IsFinite(b) || image.width <= 0 || image.height <= 0)
            return;
        const float dx = b.x - a.x;
        const float dy = b.y - a.y;
        const float span = std::ceil(std::max(std::fabs(dx), std::fabs(dy)));
        if (!(span <= 4.0f * static_cast<float>(image.width + image.height))) {
            // Far outside the window: clip to a generous box first so the walk stays short.
            Point3 p = a;
            Point3 q = b;
            if (!ClipToBox(p, q))
                return;
            Line(p, q, color, bias, shaded);
            return;
        }
        // Its pixels lie between its ends' rows (a row either side for the rounding of the walk).
        if (PixelFloor(std::max(a.y, b.y)) + 2 < firstRow_ || PixelFloor(std::min(a.y, b.y)) - 2 >= endRow_)
            return;
        const int steps = std::max(1, static_cast<int>(span));
        shaded = shaded && far_ > near_;
        // The walk's rows run one way, so the steps on this band's rows are one run of them: found
        // by halving, the rest of the walk (other bands' rows) is not taken.
        const auto rowAt = [&](int i) { return PixelFloor(a.y + dy * (static_cast<float>(i) / static_cast<float>(steps))); };
        const auto firstStep = [&](auto reached) {
            int low = 0;
            int high = steps + 1;
            while (low < high) {
                const int middle = low + (high - low) / 2;
                if (reached(rowAt(middle)))
                    high = middle;
                else
                    low = middle + 1;
            }
            return low;
        };
        const bool down = dy >= 0.0f;
        const int from = down ? firstStep([&](int row) { return row >= firstRow_; }) : firstStep([&](int row) { return row < endRow_; });
        const int to = down ? firstStep([&](int row) { return row >= endRow_; }) : firstStep([&](int row) { return row < firstRow_; });
        for (int i = from; i < to; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            const int x = PixelFloor(a.x + dx * t);
            const int y = PixelFloor(a.y + dy * t);
            const float depth = a.z + (b.z - a.z) * t;
            const float z = a.z < 0.0f ? -1.0f : depth - bias;
            if (Takes(x, y, z))
                Plot(x, y, z, shaded ? color * Shade(depth) : color);
        }
    }

    void Triangle(const Point3& a, const Point3& b, const Point3& c, const Point3& color)
    {
        const bool shaded = far_ > near_;
        if (!IsFinite(a) || !IsFinite(b) || !IsFinite(c))
            return;
        // In doubles: corners far past the window would overflow a float area.
        const double area = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
        if (area == 0.0)
            return;
        // Its pixels, and those of the line a sliver draws, lie between its corners' rows.
        if (PixelCeil(std::max({a.y, b.y, c.y})) + 2 < firstRow_ || PixelFloor(std::min({a.y, b.y, c.y})) - 2 >= endRow_)
            return;
        const int x0 = std::max(0, PixelFloor(std::min({a.x, b.x, c.x})));
        const int x1 = std::min(image.width - 1, PixelCeil(std::max({a.x, b.x, c.x})));
        const int y0 = std::max(firstRow_, PixelFloor(std::min({a.y, b.y, c.y})));
        const int y1 = std::min(endRow_ - 1, PixelCeil(std::max({a.y, b.y, c.y})));
        if (Hidden(a, b, c, area, x0, x1))
            return;
        // A pixel is outside when an edge term has the sign opposite to the area's: the terms are
        // divided by the area only for the pixels inside (a thin face's box is mostly outside).
        // The area's sign is settled once, not per pixel; a pixel's three terms are all made and
        // then tested together, so that a ragged edge costs one guess a pixel, not three.
        if (area > 0.0)
            Fill<true>(a, b, c, area, x0, x1, y0, y1, shaded, color);
        else
            Fill<false>(a, b, c, area, x0, x1, y0, y1, shaded, color);
    }

    RasterImage& image;

private:
    template <bool positive>
    void Fill(const Point3& a, const Point3& b, const Point3& c, double area, int x0, int x1, int y0, int y1, bool shaded,
              const Point3& color)
    {
        // A pixel is outside when an edge term has the sign opposite to the area's: the terms are
        // divided by the area only for the pixels inside (a thin face's box is mostly outside).
        const auto inside = [](double term) { return positive ? !(term < 0.0) : !(term > 0.0); };
        for (int y = y0; y <= y1; ++y) {
            const double py = static_cast<double>(y) + 0.5;
            const double ay = a.y - py;
            const double by = b.y - py;
            const double cy = c.y - py;
            for (int x = x0; x <= x1; ++x) {
                const double px = static_cast<double>(x) + 0.5;
                const double ta = (b.x - px) * cy - by * (c.x - px);
                const double tb = (c.x - px) * ay - cy * (a.x - px);
                // Its own edge term, not 1 - wa - wb, which cancels to nothing beside a far corner.
                const double tc = (a.x - px) * by - ay * (b.x - px);
                if (!(inside(ta) & inside(tb) & inside(tc)))
                    continue;
                const double wa = ta / area;
                const double wb = tb / area;
                const double wc = tc / area;
                const float z = static_cast<float>(wa * a.z + wb * b.z + wc * c.z);
                if (Takes(x, y, z))
                    Plot(x, y, z, shaded ? color * Shade(z) : color);
            }
        }
    }

    // Whether every pixel of a face in the columns [x0, x1] would fail the depth test: its nearest
    // corner is behind the deepest depth stored in each tile of the band it covers. A pixel's depth
    // is its corners' weighted by terms that sum to one only up to rounding (relatively less than
    // 1e-7 for faces up to the size allowed here, far larger than any window), which the margin
    // covers.
    bool Hidden(const Point3& a, const Point3& b, const Point3& c, double area, int x0, int x1)
    {
        constexpr double kLargestArea = 1e7;
        constexpr float kMargin = 1e-6f;
        if (style_ != ViewportStyle::FlatShaded || !(std::fabs(area) <= kLargestArea) || x0 > x1)
            return false;
        // Stored depths are never negative, so a face that reaches in front of the eye's depth range
        // (and draws on top) is never behind them.
        const float reach = std::max({std::fabs(a.z), std::fabs(b.z), std::fabs(c.z), 1.0f});
        const float nearest = std::min({a.z, b.z, c.z}) - kMargin * reach;
        for (int tile = x0 / kTileWidth; tile <= x1 / kTileWidth; ++tile) {
            float& deepest = deepest_[static_cast<size_t>(tile)];
            if (stale_[static_cast<size_t>(tile)]) {
                // Depths only come nearer, so the bound is refreshed only when asked.
                stale_[static_cast<size_t>(tile)] = 0;
                deepest = -std::numeric_limits<float>::max();
                const int end = std::min(image.width, (tile + 1) * kTileWidth);
                for (int y = firstRow_; y < endRow_; ++y) {
                    const float* row = depth_.data() + static_cast<size_t>(y) * image.width;
                    for (int x = tile * kTileWidth; x < end; ++x)
                        deepest = std::max(deepest, row[x]);
                }
            }
            if (!(nearest > deepest))
                return false;
        }
        return true;
    }

    void Put(int x, int y, const Point3& color)
    {
        uint8_t* p = image.At(x, y);
        p[0] = Byte(color.x);
        p[1] = Byte(color.y);
        p[2] = Byte(color.z);
        p[3] = 255;
    }

    bool ClipToBox(Point3& a, Point3& b) const
    {
        // Measured from the end nearer the window: from a far end the fractions that reach the window
        // round to the same float.
        if (std::fabs(a.x) + std::fabs(a.y) > std::fabs(b.x) + std::fabs(b.y)) {
            std::swap(a, b);
            const bool inside = ClipToBox(a, b);
            std::swap(a, b);
            return inside;
        }
        const float lo[2] = {-2.0f, -2.0f};
        const float hi[2] = {static_cast<float>(image.width) + 2.0f, static_cast<float>(image.height) + 2.0f};
        float t0 = 0.0f;
        float t1 = 1.0f;
        const float d[2] = {b.x - a.x, b.y - a.y};
        const float s[2] = {a.x, a.y};
        for (int axis = 0; axis < 2; ++axis) {
            if (d[axis] == 0.0f) {
                if (s[axis] < lo[axis] || s[axis] > hi[axis])
                    return false;
                continue;
            }
            float ta = (lo[axis] - s[axis]) / d[axis];
            float tb = (hi[axis] - s[axis]) / d[axis];
            if (ta > tb)
                std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
        }
        if (t0 > t1)
            return false;
        const Point3 from = a;
        const Point3 delta = b - a;
        a = from + delta * t0;
        b = from + delta * t1;
        return true;
    }

    float Shade(float depth) const
    {
        constexpr float kFarShade = 0.3f;
        return 1.0f - (1.0f - kFarShade) * std::clamp((depth - near_) / (far_ - near_), 0.0f, 1.0f);
    }

    ViewportStyle style_;
    std::vector<float>& depth_;
    int firstRow_;
    int endRow_;
    float near_ = 0.0f;
    float far_ = 0.0f;
    // Per tile of kTileWidth columns of the band's rows: a bound on the depths stored there, and
    // whether a depth was written since it was last taken.
    static constexpr int kTileWidth = 8;
    std::vector<float> deepest_;
    std::vector<uint8_t> stale_;
};

constexpr float kLineBias = 1e-4f;

void DrawMarker(Primitives& canvas, const Point3& p, MarkerType type, const Point3& color)
{
    if (!IsFinite(p))
        return;
    const int x = PixelFloor(p.x);
    const int y = PixelFloor(p.y);
    auto line = [&](int ax, int ay, int bx, int by) {
        canvas.Line(Point3(float(x + ax), float(y + ay), p.z), Point3(float(x + bx), float(y + by), p.z), color, kLineBias);
    };
    switch (type) {
    case POINT_MRKR:
        canvas.Plot(x, y, p.z, color);
        break;
    case CIRCLE_MRKR:
    case SM_CIRCLE_MRKR: {
        const float r = type == CIRCLE_MRKR ? 4.0f : 2.0f;
        for (int i = 0; i < 32; ++i) {
            const float a0 = static_cast<float>(i) * 6.2831853f / 32.0f;
            const float a1 = static_cast<float>(i + 1) * 6.2831853f / 32.0f;
            canvas.Line(Point3(p.x + r * std::cos(a0), p.y + r * std::sin(a0), p.z),
                        Point3(p.x + r * std::cos(a1), p.y + r * std::sin(a1), p.z), color, kLineBias);
        }
        break;
    }
    case PLUS_SIGN_MRKR:
        line(-3, 0, 3, 0);
        line(0, -3, 0, 3);
        break;
    case X_MRKR:
        line(-3, -3, 3, 3);
        line(-3, 3, 3, -3);
        break;
    case ASTERISK_MRKR:
        line(-3, 0, 3, 0);
        line(0, -3, 0, 3);
        line(-3, -3, 3, 3);
        line(-3, 3, 3, -3);
        break;
    case BIG_BOX_MRKR:
        for (int dy = -3; dy <= 3; ++dy)
            line(-3, dy, 3, dy);
        break;
    default: {
        const int r = type == SM_HOLLOW_BOX_MRKR ? 2 : 3;
        line(-r, -r, r, -r);
        line(r, -r, r, r);
        line(r, r, -r, r);
        line(-r, r, -r, -r);
        break;
    }
    }
}

void DrawText(Primitives& canvas, const Point3& p, const std::string& text, const Point3& color)
{
    // No fonts here: a text shows as a bar under where its characters would be.
    const float width = 6.0f * static_cast<float>(text.size());
    if (width > 0.0f)
        canvas.Line(p, Point3(p.x + width - 1.0f, p.y, p.z), color, kLineBias);
}

class Renderer {
public:
    Renderer(const GraphicsWindow& gw, ViewportStyle style)
        : gw_(gw), style_(style), camera_(gw.getCamera()), scale_(ViewportProjection::ScreenScale(camera_, gw.getWinSizeX()))
    {
    }

    // What a piece of a call draws goes to canvas: the faces [first, last) of a mesh call, all of
    // any other.
    void Draw(const GraphicsRecording& r, const DrawCall& call, size_t first, size_t last, Primitives& canvas) const
    {
        const Matrix3 toView = r.transforms[call.transform] * camera_.viewTM;
        const Point3* points = r.Points(call);
        const int count = static_cast<int>(call.count);
        switch (call.kind) {
        case DrawCall::Polyline:
            Polyline(r, call, toView, points, count, canvas);
            break;
        case DrawCall::Polygon:
            Polygon(r, call, toView, points, count, canvas);
            break;
        case DrawCall::Triangles:
            for (int i = 0; i + 2 < count; i += 3)
                Polygon(r, call, toView, points + i, 3, canvas);
            break;
        case DrawCall::MeshFaces:
            ForEachDrawnFaceOf(
                r, call, first, last, [&](const Point3* corners) { Polygon(r, call, toView, corners, 3, canvas); });
            break;
        case DrawCall::Marker:
        case DrawCall::Text: {
            Point3 screen;
            if (!Project(points[0] * toView, screen))
                break;
            if (call.kind == DrawCall::Marker)
                DrawMarker(canvas, screen, call.marker, call.lineColor);
            else
                DrawText(canvas, screen, r.texts[call.text], call.textColor);
            break;
        }
        case DrawCall::WPolyline: {
            const int segments = call.closed ? count : count - 1;
            if (count == 1 && IsFinite(points[0]))
                canvas.Plot(PixelFloor(points[0].x), PixelFloor(points[0].y), -1.0f, call.lineColor);
            for (int i = 0; i < segments; ++i) {
                if (call.hasEdges && r.edges[call.edgeFirst + i] != GW_EDGE_VIS)
                    continue;
                const Point3 color = call.hasColors ? r.colors[call.colorFirst + i] : call.lineColor;
                canvas.Line(Point3(points[i].x, points[i].y, -1.0f),
                            Point3(points[(i + 1) % count].x, points[(i + 1) % count].y, -1.0f), color, 0.0f);
            }
            break;
        }
        case DrawCall::WMarker:
            DrawMarker(canvas, Point3(points[0].x, points[0].y, -1.0f), call.marker, call.lineColor);
            break;
        case DrawCall::WText:
            DrawText(canvas, Point3(points[0].x, points[0].y, -1.0f), r.texts[call.text], call.textColor);
            break;
        }
    }

    // The shading runs over the depths that lines and faces take inside the window, so that a loose
    // depth range of the camera still leaves near and far strands apart: those of a piece of a call.
    void DepthsDrawn(const GraphicsRecording& r, const DrawCall& call, size_t first, size_t last, float& near, float& far) const
    {
        if (call.kind != DrawCall::Polyline && call.kind != DrawCall::Polygon && call.kind != DrawCall::Triangles &&
            call.kind != DrawCall::MeshFaces)
            return;
        const float width = static_cast<float>(gw_.getWinSizeX());
        const float height = static_cast<float>(gw_.getWinSizeY());
        const Matrix3 toView = r.transforms[call.transform] * camera_.viewTM;
        auto take = [&](const Point3& point) {
            Point3 screen;
            if (!Project(point * toView, screen) || screen.x < 0.0f || screen.y < 0.0f || screen.x > width || screen.y > height)
                return;
            near = std::min(near, screen.z);
            far = std::max(far, screen.z);
        };
        if (call.kind == DrawCall::MeshFaces)
            ForEachDrawnCornerOf(r, call, first, last, take);
        const Point3* points = r.Points(call);
        for (uint32_t i = 0; i < call.count; ++i)
            take(points[i]);
    }

private:
    const GraphicsWindow& gw_;
    ViewportStyle style_;
    ViewCamera camera_;
    float scale_;

    bool Project(const Point3& view, Point3& screen) const
    {
        return ViewToScreen(camera_, gw_.getWinSizeX(), gw_.getWinSizeY(), scale_, view, screen);
    }

    void Segment(Point3 a, Point3 b, const Point3& color, Primitives& canvas, bool shaded = false) const
    {
        if (!ClipToNear(camera_, a, b))
            return;
        Point3 sa;
        Point3 sb;
        Project(a, sa);
        Project(b, sb);
        canvas.Line(sa, sb, color, kLineBias, shaded);
    }

    void Polyline(const GraphicsRecording& r, const DrawCall& call, const Matrix3& toView, const Point3* points, int count,
                  Primitives& canvas) const
    {
        if (count == 1) {
            Point3 screen;
            if (Project(points[0] * toView, screen) && IsFinite(screen))
                canvas.Plot(PixelFloor(screen.x), PixelFloor(screen.y), screen.z, call.lineColor);
            return;
        }
        const int segments = call.closed ? count : count - 1;
        for (int i = 0; i < segments; ++i) {
            if (call.hasEdges && r.edges[call.edgeFirst + i] != GW_EDGE_VIS)
                continue;
            const Point3 color = call.hasColors ? r.colors[call.colorFirst + i] : call.lineColor;
            Segment(points[i] * toView, points[(i + 1) % count] * toView, color, canvas, true);
        }
    }

    void Polygon(const GraphicsRecording& r, const DrawCall& call, const Matrix3& toView, const Point3* points, int count,
                 Primitives& canvas) const
    {
        // Triangles (hair drawn as a mesh has millions) are turned to view space without the heap.
        Point3 triangle[3];
        std::vector<Point3> many;
        Point3* view = triangle;
        if (count != 3) {
            many.resize(static_cast<size_t>(count));
            view = many.data();
        }
        for (int i = 0; i < count; ++i)
            view[i] = points[i] * toView;
        if (style_ == ViewportStyle::Wireframe) {
            for (int i = 0; i < count; ++i)
                Segment(view[i], view[(i + 1) % count], call.lineColor, canvas);
            return;
        }
        const Point3 normal = FaceNormal(view[0], view[1], view[2]);
        // Facing the eye: towards +z in an orthographic view, towards the origin in a perspective one.
        const Point3 toEye = camera_.perspective ? (-view[0]).Normalize() : Point3(0.0f, 0.0f, 1.0f);
        const float facing = normal % toEye;
        if (facing < 0.0f && (call.rndLimits & GW_BACKCULL) != 0)
            return;
        Point3 base = (call.rndLimits & GW_ILLUM) != 0 ? Point3(r.materials[call.material].Kd) : call.fillColor;
        if (call.hasColors) {
            base = Point3();
            for (int i = 0; i < count; ++i)
                base += r.colors[call.colorFirst + i];
            base = base / static_cast<float>(count);
        }
        const Point3 color = base * (0.25f + 0.75f * std::fabs(facing));
        // Wholly in front of the near plane the clip would hand back the corners as they are.
        if (count == 3 && (!camera_.perspective || (InFrontOfNear(camera_, view[0]) && InFrontOfNear(camera_, view[1]) &&
                                                    InFrontOfNear(camera_, view[2])))) {
            Point3 screen[3];
            for (int i = 0; i < 3; ++i)
                Project(view[i], screen[i]);
            canvas.Triangle(screen[0], screen[1], screen[2], color);
            return;
        }
        const std::vector<Point3> clipped = ClipPolygonToNear(camera_, std::vector<Point3>(view, view + count));
        std::vector<Point3> screen(clipped.size());
        for (size_t i = 0; i < clipped.size(); ++i)
            Project(clipped[i], screen[i]);
        for (size_t i = 1; i + 1 < screen.size(); ++i)
            canvas.Triangle(screen[0], screen[i], screen[i + 1], color);
    }
};

constexpr size_t kFacesPerPiece = 1024;
// A batch is drawn by the bands before the next is made: its primitives stay a few megabytes,
// whatever the size of the meshes drawn (at four times this, a million strands' batch was 21 MB,
// an eighth of the groom's peak). Chunked meshes come in pieces small enough for every worker to
// have some in a batch.
constexpr size_t kWorkPerBatch = 65536;
constexpr size_t kPiecesPerBatch = 4096;

}  // namespace

// The calls are turned into primitives a batch of pieces at a time, the pieces side by side; then
// every band of rows draws the batch's primitives in the calls' order, the bands side by side.
RasterImage RenderRecording(const GraphicsWindow& gw, ViewportStyle style)
{
    const GraphicsRecording& recording = gw.Recording();
    const Renderer renderer(gw, style);
    const std::vector<RecordingPiece> pieces = SplitRecording(recording, kFacesPerPiece);
    const auto pieceCount = static_cast<uint32_t>(pieces.size());
    float near = std::numeric_limits<float>::max();
    float far = -near;
    if (style == ViewportStyle::FlatShaded) {
        std::mutex joined;
        Tavrin::ParallelFor(pieceCount, [&](uint32_t begin, uint32_t end) {
            float pieceNear = std::numeric_limits<float>::max();
            float pieceFar = -pieceNear;
            for (uint32_t i = begin; i < end; ++i)
                renderer.DepthsDrawn(recording, recording.calls[pieces[i].call], pieces[i].first, pieces[i].last, pieceNear,
                                     pieceFar);
            const std::lock_guard<std::mutex> lock(joined);
            near = std::min(near, pieceNear);
            far = std::max(far, pieceFar);
        });
    }
    Surface surface(gw);
    std::vector<Canvas> bands;
    for (int row = 0; row < surface.image.height; row += kRowsPerBand) {
        bands.emplace_back(surface, style, row, std::min(surface.image.height, row + kRowsPerBand));
        if (far > near)
            bands.back().ShadeBetween(near, far);
    }
    std::vector<Primitives> made;
    for (size_t batch = 0; batch < pieces.size();) {
        size_t end = batch;
        for (size_t work = 0; end < pieces.size() && work < kWorkPerBatch && end - batch < kPiecesPerBatch; ++end)
            work += pieces[end].work;
        const auto count = static_cast<uint32_t>(end - batch);
        if (made.size() < count)
            made.resize(count);
        Tavrin::ParallelFor(count, [&](uint32_t begin, uint32_t last) {
            for (uint32_t i = begin; i < last; ++i) {
                const RecordingPiece& piece = pieces[batch + i];
                made[i].list.clear();
                renderer.Draw(recording, recording.calls[piece.call], piece.first, piece.last, made[i]);
                made[i].SortIntoBands(surface.image.width, surface.image.height);
            }
        });
        Tavrin::ParallelFor(static_cast<uint32_t>(bands.size()), [&](uint32_t begin, uint32_t last) {
            for (uint32_t b = begin; b < last; ++b)
                for (uint32_t i = 0; i < count; ++i) {
                    const Primitives& piece = made[i];
                    for (uint32_t k = piece.starts[b]; k < piece.starts[b + 1]; ++k)
                        bands[b].Apply(piece.list[piece.order[k]]);
                }
        });
        batch = end;
    }
    return std::move(surface.image);
}

bool RenderViewportToPng(const ViewExp& view, const std::string& path, ViewportStyle style, std::string* error)
{
    return WritePng(RenderRecording(*view.getGW(), style), path, error);
}

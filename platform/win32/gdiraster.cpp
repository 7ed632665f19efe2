// Rasterizing GDI recordings and writing PNG files, with no library: pictures of what a window
// painted, for looking at; tests assert on the recording itself.

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include "platform/win32/gdi.h"
#include "platform/win32/windows.h"

namespace Win32 {
namespace {

uint32_t ToRgb(COLORREF color)
{
    // A COLORREF has red in its lowest byte, the image has blue there, so the outer bytes swap:
    // 0x00332211 becomes 0x00112233.
    return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

// Draws into an image it only refers to, which must outlive it. The dash counter step_ lives here
// and not in Line, so a pattern runs on around the corners of a shape.
class Canvas {
public:
    explicit Canvas(Image& image) : image_(image) {}

    void Plot(int x, int y, uint32_t rgb)
    {
        // The single place where lines and stamps are clipped, so callers may pass coordinates
        // outside the image.
        if (x >= 0 && y >= 0 && x < image_.width && y < image_.height)
            image_.pixels[static_cast<size_t>(y) * image_.width + x] = rgb;
    }

    void Stamp(int x, int y, const Pen& pen)
    {
        // Centres the square on the point; even widths reach one pixel further right and down.
        // Width 3 covers -1 to 1, width 2 covers 0 to 1, width 4 covers -1 to 2.
        const int low = -(pen.width - 1) / 2;
        for (int dy = low; dy < low + pen.width; ++dy)
            for (int dx = low; dx < low + pen.width; ++dx)
                Plot(x + dx, y + dy, ToRgb(pen.color));
    }

    // Bresenham from a to b; the end point is drawn only when asked, as GDI leaves it out.
    void Line(POINT a, POINT b, const Pen& pen, bool withEnd)
    {
        if (pen.style == PS_NULL)
            return;
        // Wide pens draw solid, as GDI's cosmetic styles apply to one-pixel pens only.
        int on = 1 << 30, off = 0;
        // A dashed pen draws steps 0 to 17 and skips 18 to 23. Solid lines keep off = 0, so the
        // test on step_ below lets each step through.
        if (pen.width == 1 && pen.style == PS_DASH) {
            on = 18;
            off = 6;
        } else if (pen.width == 1 && pen.style == PS_DOT) {
            on = 3;
            off = 3;
        }
        // The vertical distance is kept negative, so one error term serves all directions. From
        // (0,0) to (3,1), dx = 3, dy = -1 and error = 2: the loop visits (0,0), (1,0) and (2,1),
        // then reaches the end point.
        const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
        const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
        int error = dx + dy;
        int x = a.x, y = a.y;
        for (;;) {
            const bool end = x == b.x && y == b.y;
            // Without withEnd, a line whose two ends are equal draws nothing.
            if (end && !withEnd)
                break;
            if (step_ % (on + off) < on)
                Stamp(x, y, pen);
            // Skipped pixels count too, or the pattern would never leave a gap.
            ++step_;
            if (end)
                break;
            // Taken once, before error changes, because both tests must see the same value; when
            // both hold, the step is diagonal.
            const int twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                x += sx;
            }
            if (twice <= dx) {
                error += dx;
                y += sy;
            }
        }
    }

    void ResetPattern() { step_ = 0; }

    // Pixels whose centres lie inside the polygon (alternate rule).
    void FillPolygon(const std::vector<POINT>& points, uint32_t rgb)
    {
        if (points.size() < 3)
            return;
        int top = points[0].y, bottom = points[0].y;
        for (const POINT& p : points) {
            top = std::min<int>(top, p.y);
            bottom = std::max<int>(bottom, p.y);
        }
        std::vector<double> crossings;
        for (int y = std::max(top, 0); y <= std::min(bottom, image_.height - 1); ++y) {
            // Corners have whole coordinates, so a row centre at .5 never meets one. Each edge is
            // clearly crossed or not, crossings come in pairs, and level edges are passed over,
            // which keeps q.y - p.y from being zero in the division.
            const double centre = y + 0.5;
            crossings.clear();
            for (size_t i = 0; i < points.size(); ++i) {
                const POINT& p = points[i];
                const POINT& q = points[(i + 1) % points.size()];
                if ((p.y <= centre) != (q.y <= centre))
                    crossings.push_back(p.x + (centre - p.y) * (q.x - p.x) / static_cast<double>(q.y - p.y));
            }
            std::sort(crossings.begin(), crossings.end());
            for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
                // Rounds to the first pixel whose centre is at or right of the crossing. Crossings
                // at 2.0 and 5.0 give from = 2 and to = 5, so pixels 2, 3 and 4 are filled, and
                // shapes sharing an edge do not overlap.
                const int from = static_cast<int>(std::ceil(crossings[i] - 0.5));
                const int to = static_cast<int>(std::ceil(crossings[i + 1] - 0.5));
                for (int x = std::max(from, 0); x < std::min(to, image_.width); ++x)
                    Plot(x, y, rgb);
            }
        }
    }

    void FillBox(int left, int top, int right, int bottom, uint32_t rgb)
    {
        // Right and bottom are left out. Limiting the loops to the image keeps huge boxes cheap,
        // and a box with its edges reversed draws nothing.
        for (int y = std::max(top, 0); y < std::min(bottom, image_.height); ++y)
            for (int x = std::max(left, 0); x < std::min(right, image_.width); ++x)
                Plot(x, y, rgb);
    }

private:
    Image& image_;
    int step_ = 0;
};

// Text is drawn as character cells (6 x 8, a box per printable character): no fonts here, and
// tests read the text from the recording.
void DrawText(Canvas& canvas, const DrawCall& call)
{
    const POINT at = call.points[0];
    for (size_t i = 0; i < call.text.size(); ++i) {
        // Characters advance by 6 pixels, so the third one of a text at x = 10 starts at 22.
        const int left = at.x + static_cast<int>(i) * 6;
        if (call.opaqueText)
            canvas.FillBox(left, at.y, left + 6, at.y + 8, ToRgb(call.textBackground));
        if (call.text[i] == L' ')
            continue;
        const Pen ink{PS_SOLID, 1, call.textColor};
        canvas.ResetPattern();
        // The box covers columns 0 to 4 and rows 1 to 7 of the cell; the free column and row keep
        // neighbouring characters apart.
        canvas.Line(POINT{left, at.y + 1}, POINT{left + 4, at.y + 1}, ink, true);
        canvas.Line(POINT{left + 4, at.y + 1}, POINT{left + 4, at.y + 7}, ink, true);
        canvas.Line(POINT{left + 4, at.y + 7}, POINT{left, at.y + 7}, ink, true);
        canvas.Line(POINT{left, at.y + 7}, POINT{left, at.y + 1}, ink, true);
    }
}

void Draw(Canvas& canvas, const DrawCall& call)
{
    // Each recorded call starts its dash pattern anew, while the segments within one call continue
    // it.
    canvas.ResetPattern();
    switch (call.kind) {
    case DrawCall::Line:
        canvas.Line(call.points[0], call.points[1], call.pen, false);
        break;
    case DrawCall::Polyline:
        // Each segment leaves out its end, which the next one draws as its start, so a joint is
        // stamped once and only the last point stays open.
        for (size_t i = 0; i + 1 < call.points.size(); ++i)
            canvas.Line(call.points[i], call.points[i + 1], call.pen, false);
        break;
    case DrawCall::Polygon:
        if (!call.brush.null)
            canvas.FillPolygon(call.points, ToRgb(call.brush.color));
        // The outline follows the fill so that it lies on top. The modulo adds the closing edge
        // from the last point to the first.
        for (size_t i = 0; i < call.points.size(); ++i)
            canvas.Line(call.points[i], call.points[(i + 1) % call.points.size()], call.pen, false);
        break;
    case DrawCall::Rectangle: {
        const POINT a = call.points[0], b = call.points[1];
        if (!call.brush.null)
            canvas.FillBox(a.x, a.y, b.x, b.y, ToRgb(call.brush.color));
        // The right and bottom edges are outside the rectangle, so the outline sits one pixel in:
        // (0,0) to (10,5) is outlined on columns 0 and 9 and rows 0 and 4.
        const POINT corners[4] = {{a.x, a.y}, {b.x - 1, a.y}, {b.x - 1, b.y - 1}, {a.x, b.y - 1}};
        for (int i = 0; i < 4; ++i)
            canvas.Line(corners[i], corners[(i + 1) % 4], call.pen, false);
        break;
    }
    case DrawCall::FillRect:
        canvas.FillBox(call.points[0].x, call.points[0].y, call.points[1].x, call.points[1].y, ToRgb(call.brush.color));
        break;
    case DrawCall::Text:
        DrawText(canvas, call);
        break;
    case DrawCall::Bitmap:
        for (int y = 0; y < call.height; ++y)
            for (int x = 0; x < call.width; ++x) {
                const size_t at = static_cast<size_t>(y) * call.width + x;
                // An empty shows means that the whole bitmap is drawn; otherwise pixels marked 0
                // keep what lies beneath.
                if (call.shows.empty() || call.shows[at])
                    canvas.Plot(call.points[0].x + x, call.points[0].y + y, call.pixels[at]);
            }
        break;
    }
}

const std::array<uint32_t, 256>& CrcTable()
{
    // Built on first use and then kept: entry n is the effect of feeding byte n through the
    // bitwise CRC-32 that PNG uses, in its low-bit-first form.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

uint32_t Crc32(const uint8_t* data, size_t size)
{
    // PNG's CRC starts from all ones and is inverted at the end; readers reject chunks that
    // differ.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = CrcTable()[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    // Marked after the length is written, because the checksum covers the type and the data but
    // not the length.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBigEndian(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

Image Rasterize(const std::vector<DrawCall>& calls, int width, int height, COLORREF background)
{
    Image image;
    // Negative sizes become 0 and give an empty image, on which Plot and the fills find nothing to
    // draw.
    image.width = std::max(width, 0);
    image.height = std::max(height, 0);
    image.pixels.assign(static_cast<size_t>(image.width) * image.height, ToRgb(background));
    Canvas canvas(image);
    for (const DrawCall& call : calls)
        Draw(canvas, call);
    return image;
}

Image RasterizeWindow(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    COLORREF background = RGB(255, 255, 255);
    wchar_t className[256];
    WNDCLASSW windowClass;
    // White stays when the class cannot be found or has no brush; GetBrushColor also falls back to
    // it for a null brush.
    if (GetClassNameW(window, className, 256) > 0 && GetClassInfoW(nullptr, className, &windowClass) &&
        windowClass.hbrBackground) {
        // The class brush paints the background, as WM_ERASEBKGND would.
        background = GetBrushColor(windowClass.hbrBackground, background);
    }
    Image image = Rasterize(GetDrawing(window), client.right, client.bottom, background);
    // Visible children cover their parent, each at its place, oldest below.
    for (HWND child : GetChildren(window)) {
        RECT place;
        if (!IsWindowVisible(child) || !GetWindowRect(child, &place))
            continue;
        // The child is drawn with its own children first, so nested controls arrive in one
        // picture. It replaces the parent's pixels, background included, and is cut off at this
        // image's edges.
        const Image part = RasterizeWindow(child);
        for (int y = 0; y < part.height; ++y)
            for (int x = 0; x < part.width; ++x) {
                const int px = place.left + x, py = place.top + y;
                if (px >= 0 && py >= 0 && px < image.width && py < image.height)
                    image.pixels[static_cast<size_t>(py) * image.width + px] = part.At(x, y);
            }
    }
    return image;
}

std::vector<uint8_t> EncodePng(const Image& image)
{
    std::vector<uint8_t> raw;
    // Each row takes a filter byte plus three bytes a pixel: a 2 x 2 image needs 14 bytes.
    raw.reserve(static_cast<size_t>(image.height) * (1 + 3 * static_cast<size_t>(image.width)));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < image.width; ++x) {
            const uint32_t rgb = image.At(x, y);
            raw.push_back(static_cast<uint8_t>(rgb >> 16));
            raw.push_back(static_cast<uint8_t>(rgb >> 8));
            raw.push_back(static_cast<uint8_t>(rgb));
        }
    }
    // A zlib stream of stored blocks.
    std::vector<uint8_t> zlib = {0x78, 0x01};
    size_t offset = 0;
    // The body must run once even for an empty image, since the stream needs a block marked as
    // last.
    do {
        // A stored block holds its length in 16 bits, so 70000 bytes become a block of 65535 and a
        // last one of 4465.
        const size_t size = std::min<size_t>(raw.size() - offset, 65535);
        const bool last = offset + size == raw.size();
        zlib.push_back(last ? 1 : 0);
        zlib.push_back(static_cast<uint8_t>(size));
        zlib.push_back(static_cast<uint8_t>(size >> 8));
        // The length is followed by its complement, both low byte first, unlike the big-endian
        // numbers elsewhere in PNG.
        zlib.push_back(static_cast<uint8_t>(~size));
        zlib.push_back(static_cast<uint8_t>(~size >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<ptrdiff_t>(offset),
                    raw.begin() + static_cast<ptrdiff_t>(offset + size));
        offset += size;
    } while (offset < raw.size());
    // Adler-32 of the uncompressed bytes, which ends a zlib stream; it is separate from the CRC
    // that PutChunk adds.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian(zlib, (b << 16) | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBigEndian(header, static_cast<uint32_t>(image.width));
    PutBigEndian(header, static_cast<uint32_t>(image.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", {});
    return png;
}

bool WritePng(const Image& image, const std::string& path)
{
    const std::vector<uint8_t> bytes = EncodePng(image);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened leaves the stream failed, so opening, writing and flushing
    // errors all come out here as false.
    return static_cast<bool>(out.flush());
}

}  // namespace Win32

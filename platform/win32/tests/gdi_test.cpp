/*
 * Checks drawing from the calls to the pixels: a paint is recorded for its window as a list of
 * DrawCalls, which is rasterized to an image that can be encoded as PNG. A test puts its drawing
 * code in the global painter, sends WM_PAINT, then reads the recorded calls or the picture.
 * Windows of the test class share that painter, so it must be set before the message is sent. The
 * fixture compares object and device context counts at the end, so a test must delete what it
 * creates.
 */
#include <zlib.h>

#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/gdi.h"
#include "platform/win32/imagelists.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"

namespace {

using Win32::DrawCall;

std::function<void(HDC)> painter;

// BeginPaint and EndPaint run even without a painter, so painting with an empty one validates the
// window and leaves an empty drawing.
LRESULT PaintingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (painter)
            painter(dc);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class Gdi : public testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSW windowClass;
        windowClass.lpfnWndProc = PaintingProcedure;
        windowClass.lpszClassName = L"KvPaintingWindow";
        // This brush is the source of the 0xC0C0C0 ground that RasterizeWindow shows in later
        // tests.
        windowClass.hbrBackground = GetStockObject(LTGRAY_BRUSH);
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, L"KvPaintingWindow", L"", 0, 10, 10, 40, 30, nullptr, nullptr, nullptr, nullptr);
        // Counted after the window is made, so the comparison in TearDown covers only what the
        // test itself created.
        objects = Win32::GetDrawingObjectCount();
    }
    void TearDown() override
    {
        // Cleared before the window goes, since a painter may refer to locals of a test body that
        // has already ended.
        painter = nullptr;
        DestroyWindow(window);
        UnregisterClassW(L"KvPaintingWindow", nullptr);
        EXPECT_EQ(Win32::GetDrawingObjectCount(), objects) << "every pen and brush made was deleted";
        EXPECT_EQ(Win32::GetDeviceContextCount(), 0);
    }
    // The image of one paint of calls, on a white ground.
    Win32::Image PaintImage(const std::function<void(HDC)>& calls, int width = 40, int height = 30)
    {
        painter = calls;
        SendMessageW(window, WM_PAINT, 0, 0);
        // The ground is passed in explicitly, so pixels nobody drew are white here and not the
        // class brush's grey.
        return Win32::Rasterize(Win32::GetDrawing(window), width, height, RGB(255, 255, 255));
    }
    HWND window = nullptr;
    int objects = 0;
};

TEST_F(Gdi, PaintsAreRecordedInOrderWithTheSelectedPenBrushAndTextColour)
{
    painter = [](HDC dc) {
        HPEN red = CreatePen(PS_DASH, 1, RGB(255, 0, 0));
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        HGDIOBJ oldPen = SelectObject(dc, red);
        HGDIOBJ oldBrush = SelectObject(dc, blue);
        // SelectObject answers the object it replaces; a fresh context holds the stock black pen
        // and white brush.
        EXPECT_EQ(oldPen, GetStockObject(BLACK_PEN));
        EXPECT_EQ(oldBrush, GetStockObject(WHITE_BRUSH));
        Rectangle(dc, 1, 2, 11, 12);
        const POINT triangle[3] = {{0, 0}, {8, 0}, {0, 8}};
        Polygon(dc, triangle, 3);
        SelectObject(dc, oldPen);
        MoveToEx(dc, 3, 4, nullptr);
        LineTo(dc, 9, 4);
        LineTo(dc, 9, 9);
        SetTextColor(dc, RGB(0, 128, 0));
        SetBkMode(dc, TRANSPARENT);
        TextOutW(dc, 5, 6, L"Root tip", 4);
        // Both stock objects are back in the context before the deletes, as a GDI object must not
        // be deleted while it is selected.
        SelectObject(dc, oldBrush);
        DeleteObject(red);
        DeleteObject(blue);
    };
    SendMessageW(window, WM_PAINT, 0, 0);
    const std::vector<DrawCall>& calls = Win32::GetDrawing(window);
    // The rectangle, the polygon, two lines and the text make five; moving, selecting and setting
    // colours record nothing by themselves.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].kind, DrawCall::Rectangle);
    // The pen and brush were deleted inside the painter, so a recorded call has to keep their
    // values and not their handles.
    EXPECT_EQ(calls[0].pen.style, PS_DASH);
    EXPECT_EQ(calls[0].pen.color, RGB(255, 0, 0));
    EXPECT_EQ(calls[0].brush.color, RGB(0, 0, 255));
    // The corner is recorded as passed, (11, 12); leaving out the right and bottom edges is left
    // to rasterizing.
    EXPECT_EQ(calls[0].points[1].x, 11);
    EXPECT_EQ(calls[1].kind, DrawCall::Polygon);
    EXPECT_EQ(calls[1].points.size(), 3u);
    EXPECT_EQ(calls[2].kind, DrawCall::Line);
    EXPECT_EQ(calls[2].pen.color, RGB(0, 0, 0)) << "the previous pen is back";
    EXPECT_EQ(calls[3].points[0].x, 9) << "lines start at the current position";
    EXPECT_EQ(calls[3].points[0].y, 4);
    EXPECT_EQ(calls[4].kind, DrawCall::Text);
    // The count of 4 cuts "Root tip" to its first four characters.
    EXPECT_EQ(calls[4].text, L"Root");
    EXPECT_EQ(calls[4].textColor, RGB(0, 128, 0));
    EXPECT_FALSE(calls[4].opaqueText);

    // A second paint draws everything again; a window context adds to what was painted.
    painter = [](HDC dc) { Rectangle(dc, 0, 0, 2, 2); };
    SendMessageW(window, WM_PAINT, 0, 0);
    EXPECT_EQ(Win32::GetDrawing(window).size(), 1u);
    HDC dc = GetDC(window);
    LineTo(dc, 5, 5);
    ReleaseDC(window, dc);
    EXPECT_EQ(Win32::GetDrawing(window).size(), 2u);
}

TEST_F(Gdi, SavedContextsComeBackWithTheirObjectsColoursAndPosition)
{
    painter = [](HDC dc) {
        HPEN red = CreatePen(PS_SOLID, 3, RGB(255, 0, 0));
        HPEN dotted = CreatePen(PS_DOT, 1, RGB(150, 150, 150));
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        // SaveDC answers the level it made. Level 1 holds the stock objects, and level 2 below
        // holds the red pen, the blue brush and the position (7, 7).
        EXPECT_EQ(SaveDC(dc), 1);
        SelectObject(dc, red);
        SelectObject(dc, blue);
        SetTextColor(dc, RGB(0, 128, 0));
        MoveToEx(dc, 7, 7, nullptr);
        EXPECT_EQ(SaveDC(dc), 2);
        SelectObject(dc, dotted);
        MoveToEx(dc, 1, 1, nullptr);
        LineTo(dc, 2, 2);  // dotted
        // -1 means the newest level, here 2, which is dropped once restored.
        EXPECT_TRUE(RestoreDC(dc, -1));
        LineTo(dc, 8, 8);  // red, from (7, 7)
        // A positive number names a level: going back to 1 drops it too, so both later attempts
        // find nothing.
        EXPECT_TRUE(RestoreDC(dc, 1));
        Rectangle(dc, 0, 0, 4, 4);  // the stock pen and brush
        EXPECT_FALSE(RestoreDC(dc, 1)) << "nothing is left to restore";
        EXPECT_FALSE(RestoreDC(dc, -1));
        // The last successful restore put the stock pen and brush back, so none of these three is
        // still selected.
        DeleteObject(red);
        DeleteObject(dotted);
        DeleteObject(blue);
    };
    SendMessageW(window, WM_PAINT, 0, 0);
    const std::vector<DrawCall>& calls = Win32::GetDrawing(window);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].pen.style, PS_DOT);
    EXPECT_EQ(calls[1].pen.color, RGB(255, 0, 0));
    EXPECT_EQ(calls[1].pen.width, 3);
    EXPECT_EQ(calls[1].points[0].x, 7) << "the position saved with the context";
    EXPECT_EQ(calls[2].pen.color, RGB(0, 0, 0));
    EXPECT_EQ(calls[2].brush.color, RGB(255, 255, 255));
    EXPECT_EQ(SaveDC(nullptr), 0);
}

TEST_F(Gdi, InvalidatedWindowsPaintOnUpdate)
{
    int paints = 0;
    painter = [&](HDC) { ++paints; };
    // A new window must not count as invalid, or this call would already paint.
    UpdateWindow(window);
    EXPECT_EQ(paints, 0) << "nothing to repaint";
    // RDW_UPDATENOW paints inside the call, so the count rises without a message loop.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ(paints, 1);
    UpdateWindow(window);
    EXPECT_EQ(paints, 1) << "the paint validated the window";
}

TEST_F(Gdi, RasterizedPixelsFollowGdisCoverageRules)
{
    // Image pixels are 0xRRGGBB, while RGB() keeps red in the low byte: red is 0xFF0000 here but
    // RGB(255, 0, 0) is 0x0000FF.
    const uint32_t white = 0xFFFFFF, black = 0x000000, red = 0xFF0000, blue = 0x0000FF;
    struct Case {
        const char* what;
        std::function<void(HDC)> draw;
        std::vector<std::tuple<int, int, uint32_t>> pixels;
    };
    const Case cases[] = {
        {"a line leaves out its end point",
         [](HDC dc) {
             // The line covers x = 2 to 5 on row 3.
             MoveToEx(dc, 2, 3, nullptr);
             LineTo(dc, 6, 3);
         },
         {{2, 3, black}, {5, 3, black}, {6, 3, white}, {1, 3, white}}},
        {"a polyline leaves out its last point only",
         [](HDC dc) {
             // The corner (6, 20) ends the first segment but starts the second, so it is painted;
             // only (6, 24) stays white.
             const POINT points[3] = {{2, 20}, {6, 20}, {6, 24}};
             Polyline(dc, points, 3);
         },
         {{2, 20, black}, {6, 20, black}, {6, 23, black}, {6, 24, white}, {7, 20, white}}},
        {"a rectangle leaves out its right and bottom edges and fills inside its outline",
         [](HDC dc) {
             HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
             HGDIOBJ old = SelectObject(dc, brush);
             // Covers x = 2 to 7 and y = 2 to 5. The outline takes the border pixels, leaving x =
             // 3 to 6 and y = 3 to 4 for the brush.
             Rectangle(dc, 2, 2, 8, 6);
             SelectObject(dc, old);
             DeleteObject(brush);
         },
         {{2, 2, black}, {7, 5, black}, {8, 5, white}, {7, 6, white}, {4, 3, blue}}},
        {"a null brush leaves the inside alone",
         [](HDC dc) {
             SelectObject(dc, GetStockObject(NULL_BRUSH));
             Rectangle(dc, 2, 2, 8, 6);
         },
         {{2, 2, black}, {4, 3, white}}},
        {"a polygon fills by the alternate rule",
         [](HDC dc) {
             HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
             HGDIOBJ old = SelectObject(dc, brush);
             // Without the null pen, a black outline could cover the thin parts of the star that
             // are probed.
             SelectObject(dc, GetStockObject(NULL_PEN));
             // A five-pointed star: its centre is wound twice, so the alternate rule leaves it.
             const POINT points[5] = {{20, 1}, {28, 26}, {7, 11}, {33, 11}, {12, 26}};
             // At y = 15 the sides cross near x = 12.6, 15.5, 24.5 and 27.4. Filling between the
             // first and second and between the third and fourth makes x = 14 red and leaves x =
             // 20 white.
             Polygon(dc, points, 5);
             SelectObject(dc, old);
             DeleteObject(brush);
         },
         {{20, 4, red}, {14, 15, red}, {20, 15, white}, {23, 5, white}}},
        {"a dashed pen leaves gaps; a wide pen covers its width",
         [](HDC dc) {
             HPEN dashed = CreatePen(PS_DASH, 1, RGB(255, 0, 0));
             HPEN wide = CreatePen(PS_SOLID, 3, RGB(0, 0, 255));
             HGDIOBJ old = SelectObject(dc, dashed);
             MoveToEx(dc, 0, 2, nullptr);
             // The probes fix the dash pattern at 18 pixels drawn and 6 left out: 0 to 17 red, 18
             // to 23 white, red again from 24.
             LineTo(dc, 39, 2);
             SelectObject(dc, wide);
             MoveToEx(dc, 0, 10, nullptr);
             // Three pixels wide around row 10 means rows 9 to 11, so row 12 stays white.
             LineTo(dc, 30, 10);
             SelectObject(dc, old);
             DeleteObject(dashed);
             DeleteObject(wide);
         },
         {{17, 2, red}, {18, 2, white}, {23, 2, white}, {24, 2, red}, {5, 9, blue}, {5, 11, blue}, {5, 12, white}}},
        {"fill rectangles take their own brush",
         [](HDC dc) {
             HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
             const RECT rect{1, 1, 4, 3};
             // Covers x = 1 to 3 and y = 1 to 2, with no outline, whatever pen is selected.
             FillRect(dc, &rect, brush);
             DeleteObject(brush);
         },
         {{1, 1, blue}, {3, 2, blue}, {4, 2, white}, {3, 3, white}}},
        {"drawing outside the image is clipped",
         [](HDC dc) {
             MoveToEx(dc, -100, -5, nullptr);
             LineTo(dc, 100, 50);
             // Drawn last, its white fill hides the line and its outline lies outside the picture.
             // The case shows that coordinates far outside the image are harmless to the pixels
             // within.
             Rectangle(dc, -50, -50, 5000, 5000);
         },
         {{0, 0, white}}},
    };
    for (const Case& c : cases) {
        // A new paint replaces the window's earlier drawing, so the cases do not mix.
        const Win32::Image image = PaintImage(c.draw);
        for (const auto& [x, y, colour] : c.pixels)
            EXPECT_EQ(image.At(x, y), colour) << c.what << " at " << x << "," << y;
    }
}

TEST_F(Gdi, BitmapsAreCopiedFromTheirResource)
{
    static const uint32_t pixels[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};  // BGRA bytes: 0xAARRGGBB
    // Static like the pixels, since a loaded bitmap refers to the resource's rows by pointer.
    static const Win32::BitmapResource bitmaps[] = {{77, 2, 2, pixels, 0}};
    static const Win32::ResourceTable table = {nullptr, 0, nullptr, 0, bitmaps, 1, nullptr, 0};
    // An invented handle that serves only as the key for the table registered below.
    HINSTANCE module = reinterpret_cast<HINSTANCE>(uintptr_t{0x7700000});
    Win32::RegisterResourceTable(module, &table);
    HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(77));
    ASSERT_NE(bitmap, nullptr);
    const Win32::Image image = PaintImage([&](HDC dc) {
        HDC memory = CreateCompatibleDC(dc);
        SelectObject(memory, bitmap);
        EXPECT_TRUE(BitBlt(dc, 5, 6, 2, 2, memory, 0, 0, SRCCOPY));
        // Starting at (1, 1) in a 2 by 2 bitmap leaves one pixel, so the 5 by 5 request shrinks to
        // 1 by 1 and still succeeds.
        EXPECT_TRUE(BitBlt(dc, 10, 6, 5, 5, memory, 1, 1, SRCCOPY)) << "the part of the bitmap there is";
        EXPECT_FALSE(BitBlt(dc, 5, 6, 2, 2, memory, 3, 0, SRCCOPY)) << "nothing of the bitmap is there";
        // Deleting the memory context releases the bitmap selected in it, which is deleted after
        // the paint.
        DeleteDC(memory);
    });
    EXPECT_EQ(image.At(5, 6), 0xFF0000u);
    EXPECT_EQ(image.At(6, 6), 0x00FF00u);
    EXPECT_EQ(image.At(5, 7), 0x0000FFu);
    EXPECT_EQ(image.At(6, 7), 0xFFFFFFu);
    EXPECT_EQ(image.At(10, 6), 0xFFFFFFu) << "from the source's offset";
    EXPECT_EQ(image.At(11, 6), 0xFFFFFFu) << "the white ground: one pixel was left to copy";
    // Entry 1 is the second copy; it records the width after shrinking, not the 5 asked for.
    EXPECT_EQ(Win32::GetDrawing(window)[1].width, 1);
    DeleteObject(bitmap);
    Win32::RegisterResourceTable(module, nullptr);
}

TEST_F(Gdi, MaskedImageListsLetTheBackgroundThrough)
{
    // Two 2 x 1 images side by side, and their mask: black shows the image, white does not.
    static const uint32_t image[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
    // Image 0 shows its left pixel and hides its right one; image 1 does the opposite.
    static const uint32_t mask[] = {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000};
    static const Win32::BitmapResource bitmaps[] = {{81, 4, 1, image, 0}, {82, 4, 1, mask, 0}};
    static const Win32::ResourceTable table = {nullptr, 0, nullptr, 0, bitmaps, 2, nullptr, 0};
    HINSTANCE module = reinterpret_cast<HINSTANCE>(uintptr_t{0x7800000});
    Win32::RegisterResourceTable(module, &table);
    HBITMAP strip = LoadBitmapW(module, MAKEINTRESOURCEW(81));
    HBITMAP stripMask = LoadBitmapW(module, MAKEINTRESOURCEW(82));
    // With images 2 wide, the strip of 4 pixels is cut into two, and adding it answers the index
    // of the first, 0.
    HIMAGELIST masked = ImageList_Create(2, 1, ILC_COLOR32 | ILC_MASK, 2, 0);
    HIMAGELIST plain = ImageList_Create(2, 1, ILC_COLOR32, 2, 0);
    EXPECT_EQ(ImageList_Add(masked, strip, stripMask), 0);
    // This list was made without ILC_MASK, so the mask passed here has no effect.
    EXPECT_EQ(ImageList_Add(plain, strip, stripMask), 0);
    EXPECT_EQ(ImageList_GetImageCount(masked), 2);
    const Win32::Image picture = PaintImage([&](HDC dc) {
        EXPECT_TRUE(ImageList_Draw(masked, 0, dc, 3, 3, ILD_TRANSPARENT));
        EXPECT_TRUE(ImageList_Draw(masked, 1, dc, 3, 5, ILD_TRANSPARENT));
        EXPECT_TRUE(ImageList_Draw(plain, 1, dc, 3, 7, ILD_NORMAL));
        // Index 2 is one past the last image.
        EXPECT_FALSE(ImageList_Draw(masked, 2, dc, 0, 0, ILD_NORMAL));
    });
    EXPECT_EQ(picture.At(3, 3), 0xFF0000u);
    EXPECT_EQ(picture.At(4, 3), 0xFFFFFFu) << "masked out";
    EXPECT_EQ(picture.At(3, 5), 0xFFFFFFu) << "masked out";
    EXPECT_EQ(picture.At(4, 5), 0xFFFF00u);
    EXPECT_EQ(picture.At(3, 7), 0x0000FFu) << "a list without masks draws every pixel";
    ImageList_Destroy(masked);
    ImageList_Destroy(plain);
    // Adding a bitmap to an image list leaves it with the caller, so the strips are deleted apart
    // from the lists.
    DeleteObject(strip);
    DeleteObject(stripMask);
    Win32::RegisterResourceTable(module, nullptr);
}

// PNG stores numbers with the highest byte first. That byte is widened to unsigned before the
// shift, because 128 or more moved up 24 bits would not fit a signed int.
uint32_t BigEndian(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

TEST_F(Gdi, WindowsRasterizeOnTheirClassBackgroundToValidPng)
{
    painter = [](HDC dc) {
        MoveToEx(dc, 0, 0, nullptr);
        LineTo(dc, 3, 0);
    };
    SendMessageW(window, WM_PAINT, 0, 0);
    const Win32::Image image = Win32::RasterizeWindow(window);
    ASSERT_EQ(image.width, 40);
    ASSERT_EQ(image.height, 30);
    EXPECT_EQ(image.At(1, 0), 0u);
    EXPECT_EQ(image.At(20, 20), 0xC0C0C0u) << "the class brush";

    // Checked with zlib: chunk CRCs, and the pixels inflate back.
    const std::vector<uint8_t> png = Win32::EncodePng(image);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    std::vector<uint8_t> idat;
    size_t at = 8;
    std::vector<std::string> types;
    // A chunk takes 4 bytes of length, 4 of type, the data and 4 of CRC, hence 12 bytes besides
    // the data.
    while (at + 12 <= png.size()) {
        const uint32_t length = BigEndian(&png[at]);
        // Stops the test before a wrong length leads the reads below past the end.
        ASSERT_LE(at + 12 + length, png.size());
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        types.push_back(type);
        // The CRC covers the type and the data but not the length field, so it runs from at + 4
        // for length + 4 bytes.
        EXPECT_EQ(crc32(0, &png[at + 4], length + 4), BigEndian(&png[at + 8 + length])) << type;
        if (type == "IHDR") {
            // The data of IHDR begins with width and height, 4 bytes each.
            EXPECT_EQ(BigEndian(&png[at + 8]), 40u);
            EXPECT_EQ(BigEndian(&png[at + 12]), 30u);
        }
        if (type == "IDAT")
            idat.insert(idat.end(), png.begin() + static_cast<long>(at + 8), png.begin() + static_cast<long>(at + 8 + length));
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // A row is one filter byte and 3 bytes per pixel, 1 + 40 * 3 = 121, so 30 rows make 3630
    // bytes.
    std::vector<uint8_t> raw(30 * (1 + 40 * 3));
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, idat.data(), idat.size()), Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    const uint8_t* row20 = &raw[20 * (1 + 40 * 3)];
    EXPECT_EQ(row20[0], 0) << "no filter";
    // The filter byte shifts the pixels by one, so pixel 20 begins at byte 61 of its row.
    EXPECT_EQ(row20[1 + 3 * 20], 0xC0);
    EXPECT_EQ(raw[1 + 3 * 1], 0) << "the line's pixel";
}

TEST_F(Gdi, AWindowsPictureShowsItsVisibleChildrenAtTheirPlaces)
{
    // Fills more than a child's 6 by 4 area, so the picture also shows whether a child's drawing
    // is cut at its edges.
    painter = [](HDC dc) {
        HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
        const RECT all{0, 0, 40, 30};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    };
    HWND child = CreateWindowExW(0, L"KvPaintingWindow", L"", WS_CHILD | WS_VISIBLE, 10, 5, 6, 4, window, nullptr,
                                 nullptr, nullptr);
    // Without WS_VISIBLE this child is painted like the other, yet must be left out of the
    // picture.
    HWND hidden = CreateWindowExW(0, L"KvPaintingWindow", L"", WS_CHILD, 20, 20, 6, 4, window, nullptr, nullptr, nullptr);
    SendMessageW(child, WM_PAINT, 0, 0);
    SendMessageW(hidden, WM_PAINT, 0, 0);
    // The parent is painted with no painter, so around the child only the class brush shows.
    painter = nullptr;
    SendMessageW(window, WM_PAINT, 0, 0);
    const Win32::Image image = Win32::RasterizeWindow(window);
    EXPECT_EQ(image.At(10, 5), 0x0000FFu);
    // The child at (10, 5) covers x = 10 to 15 and y = 5 to 8, which makes this its last pixel.
    EXPECT_EQ(image.At(15, 8), 0x0000FFu);
    EXPECT_EQ(image.At(16, 8), 0xC0C0C0u) << "past the child's right edge";
    EXPECT_EQ(image.At(9, 5), 0xC0C0C0u);
    EXPECT_EQ(image.At(21, 21), 0xC0C0C0u) << "hidden children do not show";
}

TEST_F(Gdi, LargeImagesSpanSeveralStoredBlocks)
{
    Win32::Image image;
    image.width = 300;
    // A stored deflate block holds at most 65,535 bytes, and two of them reach only 131,070.
    image.height = 200;  // 180,200 bytes of rows: three blocks
    image.pixels.assign(300 * 200, 0x123456);
    // Marks the very last pixel, so data lost or shifted between blocks shows up in the final
    // bytes.
    image.pixels[199 * 300 + 299] = 0xABCDEF;
    const std::vector<uint8_t> png = Win32::EncodePng(image);
    // The signature takes 8 bytes and the IHDR chunk 12 + 13 = 25, so IDAT starts at 33 and its
    // data at 41. The pixels must sit in that one chunk.
    const uint32_t length = BigEndian(&png[33]);
    std::vector<uint8_t> raw(200 * (1 + 300 * 3));
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, &png[41], length), Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    EXPECT_EQ(raw[raw.size() - 3], 0xAB);
    EXPECT_EQ(raw[raw.size() - 1], 0xEF);
}

}  // namespace

/*
 * Keeps pens, brushes and device contexts in one process-wide store and turns drawing calls into
 * DrawCall entries on the target window. Handles are map keys cast to pointers, so a deleted
 * handle is simply not found. Drawing functions check the context, then go through Record, which
 * copies the selected pen, brush and text colours into the entry, so later selections or deletions
 * leave it unchanged. BeginPaint empties the window's recording and makes a context that EndPaint
 * must free.
 */
#include "platform/win32/gdi.h"

#include <algorithm>
#include <map>

#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "platform/win32/windowstore.h"

namespace Win32 {
namespace {

// The kind says whether pen or brush counts; the other member just keeps its defaults.
struct Object {
    enum Kind { PenObject, BrushObject } kind;
    Pen pen;
    Brush brush;
};

// Split from Context so that SaveDC and RestoreDC can copy the drawing state alone, without the
// window or the stack itself.
struct ContextState {
    HGDIOBJ pen = nullptr;
    HGDIOBJ brush = nullptr;
    HBITMAP bitmap = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    POINT position;
};

struct Context : ContextState {
    HWND window = nullptr;  // null for a memory context
    // SaveDC's stack, oldest first.
    std::vector<ContextState> saved;
};

constexpr uintptr_t kStockBase = 0x100;  // GetStockObject's handles: 0x100 + kind

struct GdiStore {
    std::map<uintptr_t, Object> objects;
    std::map<uintptr_t, Context> contexts;
    // Both counters only go up, so the handle of a deleted object or context does not come to name
    // a newer one.
    uintptr_t nextObject = 0x40000;
    uintptr_t nextContext = 0x50000;
};

GdiStore& GetGdiStore()
{
    // Never destroyed: handles may be released by other statics at exit.
    static GdiStore& store = *new GdiStore;
    return store;
}

bool IsStock(HGDIOBJ object)
{
    const auto id = reinterpret_cast<uintptr_t>(object);
    return id >= kStockBase && id <= kStockBase + NULL_PEN;
}

// Stock objects as the objects they stand for; null for anything else.
const Object* StockObject(HGDIOBJ object)
{
    // The order must follow the stock constants, because the handle minus 0x100 is the index:
    // handle 0x107, BLACK_PEN, reads entry 7, the solid black pen.
    static const Object stock[] = {
        {Object::BrushObject, {}, {false, RGB(255, 255, 255)}}, {Object::BrushObject, {}, {false, RGB(192, 192, 192)}},
        {Object::BrushObject, {}, {false, RGB(128, 128, 128)}}, {Object::BrushObject, {}, {false, RGB(64, 64, 64)}},
        {Object::BrushObject, {}, {false, RGB(0, 0, 0)}},       {Object::BrushObject, {}, {true, 0}},
        {Object::PenObject, {PS_SOLID, 1, RGB(255, 255, 255)}, {}}, {Object::PenObject, {PS_SOLID, 1, RGB(0, 0, 0)}, {}},
        {Object::PenObject, {PS_NULL, 1, 0}, {}},
    };
    return IsStock(object) ? &stock[reinterpret_cast<uintptr_t>(object) - kStockBase] : nullptr;
}

const Object* FindObject(HGDIOBJ object)
{
    if (const Object* stock = StockObject(object))
        return stock;
    auto& objects = GetGdiStore().objects;
    auto found = objects.find(reinterpret_cast<uintptr_t>(object));
    return found == objects.end() ? nullptr : &found->second;
}

Context* FindContext(HDC dc)
{
    // The answered pointer leads into the map. Adding other contexts leaves it valid; DeleteDC of
    // this one ends it.
    auto& contexts = GetGdiStore().contexts;
    auto found = contexts.find(reinterpret_cast<uintptr_t>(dc));
    return found == contexts.end() ? nullptr : &found->second;
}

HDC NewContext(HWND window)
{
    GdiStore& store = GetGdiStore();
    const uintptr_t id = store.nextContext++;
    Context context;
    context.window = window;
    // Starting with stock objects means drawing works before anything is selected, and the first
    // SelectObject of a pen or brush has a previous handle to answer.
    context.pen = GetStockObject(BLACK_PEN);
    context.brush = GetStockObject(WHITE_BRUSH);
    store.contexts[id] = context;
    return reinterpret_cast<HDC>(id);
}

Pen PenOf(const Context& context)
{
    // A pen deleted while still selected is no longer found; the context then draws without an
    // outline instead of failing.
    const Object* object = FindObject(context.pen);
    return object ? object->pen : Pen{PS_NULL, 1, 0};
}

Brush BrushOf(const Context& context)
{
    // As with pens: a selected brush that was deleted counts as a null brush, so shapes stay
    // unfilled.
    const Object* object = FindObject(context.brush);
    return object ? object->brush : Brush{true, 0};
}

// A call with the context's drawing state; null when nothing records it.
DrawCall* Record(HDC dc, DrawCall::Kind kind)
{
    // Null covers an unknown context, a memory context and a window that is gone. Callers that
    // must tell the first case from the others check FindContext themselves.
    Context* context = FindContext(dc);
    if (!context || !context->window)
        return nullptr;
    Window* window = FindWindow(context->window);
    if (!window)
        return nullptr;
    DrawCall call;
    call.kind = kind;
    call.pen = PenOf(*context);
    call.brush = BrushOf(*context);
    call.textColor = context->textColor;
    call.textBackground = context->bkColor;
    call.opaqueText = context->bkMode == OPAQUE;
    window->drawing.push_back(std::move(call));
    // Points into the window's vector, so it holds only until the next call is recorded or the
    // recording is cleared. Callers fill in their geometry at once.
    return &window->drawing.back();
}

BOOL RecordPoints(HDC dc, DrawCall::Kind kind, const POINT* points, int count)
{
    // Fewer than two points fail. A memory context still answers TRUE below, although Record gives
    // it no entry to fill.
    if (!FindContext(dc) || !points || count < 2)
        return FALSE;
    if (DrawCall* call = Record(dc, kind))
        call->points.assign(points, points + count);
    return TRUE;
}

// Sets one colour of the context and answers the previous one (CLR_INVALID for no context).
COLORREF Exchange(HDC dc, COLORREF Context::*field, COLORREF color)
{
    // The member pointer picks the colour, so SetTextColor and SetBkColor share this lookup and
    // swap.
    Context* context = FindContext(dc);
    if (!context)
        return 0xFFFFFFFF;
    const COLORREF previous = context->*field;
    context->*field = color;
    return previous;
}

HGDIOBJ NewObject(const Object& object)
{
    GdiStore& store = GetGdiStore();
    const uintptr_t id = store.nextObject++;
    store.objects[id] = object;
    return reinterpret_cast<HGDIOBJ>(id);
}

// 0x00RRGGBB from a resource's BGRA pixel.
uint32_t FromBgra(uint32_t bgra) { return bgra & 0x00FFFFFFu; }

}  // namespace

const std::vector<DrawCall>& GetDrawing(HWND window)
{
    // Gives unknown windows something lasting to refer to. For a known window the caller gets the
    // live recording, not a copy: it changes with further drawing and is emptied by the next
    // BeginPaint.
    static const std::vector<DrawCall> none;
    const Window* found = FindWindow(window);
    return found ? found->drawing : none;
}

void ClearDrawing(HWND window)
{
    if (Window* found = FindWindow(window))
        found->drawing.clear();
}

int GetDrawingObjectCount() { return static_cast<int>(GetGdiStore().objects.size()); }
int GetDeviceContextCount() { return static_cast<int>(GetGdiStore().contexts.size()); }

bool DeleteDrawingObject(HGDIOBJ object)
{
    // Reports success without touching the store, so callers may delete whatever SelectObject
    // handed back, stock or not.
    if (IsStock(object))
        return true;
    return GetGdiStore().objects.erase(reinterpret_cast<uintptr_t>(object)) > 0;
}

COLORREF GetBrushColor(HGDIOBJ brush, COLORREF fallback)
{
    // Pens, null brushes and unknown handles all end in the fallback.
    const Object* object = FindObject(brush);
    return object && object->kind == Object::BrushObject && !object->brush.null ? object->brush.color : fallback;
}

void DrawPixels(HDC dc, int x, int y, int width, int height, const std::vector<uint32_t>& pixels,
                const std::vector<uint8_t>& shows)
{
    // The rasterizer indexes pixels and shows by y * width + x without checking, so a mismatch in
    // size must be stopped here, before anything is recorded.
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height ||
        (!shows.empty() && shows.size() != pixels.size()))
        return;
    if (DrawCall* call = Record(dc, DrawCall::Bitmap)) {
        call->points = {POINT{x, y}};
        call->width = width;
        call->height = height;
        call->pixels = pixels;
        call->shows = shows;
    }
}

}  // namespace Win32

using Win32::DrawCall;

HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    Win32::Window* found = Win32::FindWindow(window);
    if (!found)
        return nullptr;
    // Clearing needsPaint here is what keeps the next UpdateWindow from sending WM_PAINT again.
    found->drawing.clear();
    found->needsPaint = false;
    HDC dc = Win32::NewContext(window);
    if (paint) {
        paint->hdc = dc;
        paint->fErase = TRUE;
        // The whole client area is reported, whatever part was invalidated, because the emptied
        // recording has to be drawn in full.
        GetClientRect(window, &paint->rcPaint);
    }
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint)
{
    // The context is found through paint->hdc alone, so the caller must pass the structure
    // BeginPaint filled.
    return paint && DeleteDC(paint->hdc);
}

HDC GetDC(HWND window) { return Win32::FindWindow(window) ? Win32::NewContext(window) : nullptr; }

// GetDC makes a new context each time, so releasing deletes it, and selections or colours set on
// it do not carry over to the next GetDC.
int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc) ? 1 : 0; }

HDC CreateCompatibleDC(HDC) { return Win32::NewContext(nullptr); }

BOOL DeleteDC(HDC dc) { return Win32::GetGdiStore().contexts.erase(reinterpret_cast<uintptr_t>(dc)) ? TRUE : FALSE; }

HPEN CreatePen(int style, int width, COLORREF color)
{
    Win32::Object object{Win32::Object::PenObject, {}, {}};
    // A width of 0 or less becomes 1, so a pen made here covers at least one pixel when the
    // rasterizer stamps it.
    object.pen = Win32::Pen{style, width < 1 ? 1 : width, color};
    return Win32::NewObject(object);
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    Win32::Object object{Win32::Object::BrushObject, {}, {}};
    object.brush = Win32::Brush{false, color};
    return Win32::NewObject(object);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    Win32::Context* context = Win32::FindContext(dc);
    if (!context)
        return nullptr;
    // Bitmaps are not in this store, so they are recognised first and have a slot of their own.
    // That slot starts empty: the first bitmap selected answers null even though it succeeds.
    if (Win32::GetBitmapInfo(object)) {
        HGDIOBJ previous = context->bitmap;
        context->bitmap = object;
        return previous;
    }
    const Win32::Object* found = Win32::FindObject(object);
    if (!found)
        return nullptr;
    // A reference to the slot lets one swap serve both kinds; the other kind's selection stays as
    // it is.
    HGDIOBJ& slot = found->kind == Win32::Object::PenObject ? context->pen : context->brush;
    HGDIOBJ previous = slot;
    slot = object;
    return previous;
}

int SaveDC(HDC dc)
{
    Win32::Context* context = Win32::FindContext(dc);
    if (!context)
        return 0;
    // The cast copies only the ContextState part. The depth answered is also the level that
    // RestoreDC takes: the first save answers 1.
    context->saved.push_back(static_cast<const Win32::ContextState&>(*context));
    return static_cast<int>(context->saved.size());
}

BOOL RestoreDC(HDC dc, int savedDC)
{
    Win32::Context* context = Win32::FindContext(dc);
    if (!context)
        return FALSE;
    const int depth = static_cast<int>(context->saved.size());
    // With three saved states, -1 gives 3 + 1 - 1 = 3, the latest, and -3 gives 1, the oldest.
    // Level 0 and anything beyond the depth are refused with the state unchanged.
    const int level = savedDC < 0 ? depth + 1 + savedDC : savedDC;
    if (level < 1 || level > depth)
        return FALSE;
    static_cast<Win32::ContextState&>(*context) = context->saved[static_cast<size_t>(level - 1)];
    // The restored state leaves the stack as well: restoring level 2 of 3 leaves a depth of 1.
    context->saved.resize(static_cast<size_t>(level - 1));
    return TRUE;
}

COLORREF SetTextColor(HDC dc, COLORREF color) { return Win32::Exchange(dc, &Win32::Context::textColor, color); }

COLORREF SetBkColor(HDC dc, COLORREF color) { return Win32::Exchange(dc, &Win32::Context::bkColor, color); }

int SetBkMode(HDC dc, int mode)
{
    Win32::Context* context = Win32::FindContext(dc);
    // Modes start at 1, so 0 can only mean failure.
    if (!context || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    const int previous = context->bkMode;
    context->bkMode = mode;
    return previous;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous)
{
    Win32::Context* context = Win32::FindContext(dc);
    if (!context)
        return FALSE;
    if (previous)
        *previous = context->position;
    context->position = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC dc, int x, int y)
{
    Win32::Context* context = Win32::FindContext(dc);
    if (!context)
        return FALSE;
    // The line must be recorded before the position moves, since the old position is its start.
    // The position moves for memory contexts too, where Record answers null.
    if (DrawCall* call = Win32::Record(dc, DrawCall::Line))
        call->points = {context->position, POINT{x, y}};
    context->position = POINT{x, y};
    return TRUE;
}

BOOL Polyline(HDC dc, const POINT* points, int count) { return Win32::RecordPoints(dc, DrawCall::Polyline, points, count); }

BOOL Polygon(HDC dc, const POINT* points, int count) { return Win32::RecordPoints(dc, DrawCall::Polygon, points, count); }

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom)
{
    if (!Win32::FindContext(dc))
        return FALSE;
    if (DrawCall* call = Win32::Record(dc, DrawCall::Rectangle))
        call->points = {POINT{left, top}, POINT{right, bottom}};
    return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    const Win32::Object* object = Win32::FindObject(brush);
    // The brush comes from the argument and not from the context, so it is checked here; a pen
    // handle is refused.
    if (!Win32::FindContext(dc) || !rect || !object || object->kind != Win32::Object::BrushObject)
        return 0;
    if (DrawCall* call = Win32::Record(dc, DrawCall::FillRect)) {
        call->points = {POINT{rect->left, rect->top}, POINT{rect->right, rect->bottom}};
        // Replaces the selected brush that Record put in; the null pen says that there is no
        // outline.
        call->brush = object->brush;
        call->pen = Win32::Pen{PS_NULL, 1, 0};
    }
    return 1;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count)
{
    if (!Win32::FindContext(dc) || !text || count < 0)
        return FALSE;
    if (DrawCall* call = Win32::Record(dc, DrawCall::Text)) {
        call->points = {POINT{x, y}};
        // Exactly count characters are copied, so the text needs no ending zero. A count of 0
        // still records a call, with empty text.
        call->text.assign(text, static_cast<size_t>(count));
    }
    return TRUE;
}

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD)
{
    const Win32::Context* from = Win32::FindContext(source);
    const Win32::BitmapInfo* bitmap = from ? Win32::GetBitmapInfo(from->bitmap) : nullptr;
    if (!Win32::FindContext(destination) || !bitmap || width <= 0 || height <= 0)
        return FALSE;
    // The part of the bitmap inside the requested rectangle.
    const int w = std::min(width, bitmap->width - sourceX);
    const int h = std::min(height, bitmap->height - sourceY);
    // A bitmap 16 wide, read from sourceX 10 with width 10, gives w = 6. A start at or past the
    // edge leaves nothing and fails; a negative start would read before the first pixel.
    if (sourceX < 0 || sourceY < 0 || w <= 0 || h <= 0)
        return FALSE;
    // The recording gets its own copy, so the bitmap may change or be deleted afterwards. A bitmap
    // without pixels supplies its fill colour everywhere.
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int row = 0; row < h; ++row)
        for (int column = 0; column < w; ++column)
            pixels[static_cast<size_t>(row) * w + column] =
                Win32::FromBgra(bitmap->pixels ? bitmap->pixels[static_cast<size_t>(sourceY + row) * bitmap->width +
                                                                sourceX + column]
                                               : bitmap->fill);
    Win32::DrawPixels(destination, x, y, w, h, pixels);
    return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* update, void*, UINT flags)
{
    if (!Win32::FindWindow(window))
        return FALSE;
    // Invalidation comes first so that UpdateWindow below finds the window in need of paint. With
    // RDW_UPDATENOW alone, only a window already waiting is painted.
    if (flags & RDW_INVALIDATE)
        InvalidateRect(window, update, (flags & RDW_ERASE) ? TRUE : FALSE);
    if (flags & RDW_UPDATENOW)
        UpdateWindow(window);
    return TRUE;
}

BOOL UpdateWindow(HWND window)
{
    const Win32::Window* found = Win32::FindWindow(window);
    if (!found)
        return FALSE;
    // The window procedure runs before this returns. The flag is not cleared here but by
    // BeginPaint, and found is not read again after the message.
    if (found->needsPaint)
        SendMessageW(window, WM_PAINT, 0, 0);
    return TRUE;
}

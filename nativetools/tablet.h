#pragma once
// Pen pressure through the tablet driver interface, bound at run time from the driver library
// ("Wintab32", loaded with DynamicLibrary::Load by the caller).

#include <cstdint>
#include <memory>

#include "nativetools/dynamiclibrary.h"
#include "platform/wintab/wintab.h"

namespace Tavrin {

using WindowHandle = void*;

struct TabletPacket {
    uint32_t cursor = 0;
    uint32_t buttons = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    uint32_t normalPressure = 0;
};
static_assert(sizeof(TabletPacket) == sizeof(WintabPacket), "the driver's packet layout");

class WintabLibrary {
public:
    // Throws std::runtime_error("Library not loaded") when the library holds no module.
    explicit WintabLibrary(DynamicLibrary library);

    DynamicLibrary library;
    WTOpenWFunction WTOpenW = nullptr;
    WTCloseFunction WTClose = nullptr;
    WTInfoWFunction WTInfoW = nullptr;
    WTEnableFunction WTEnable = nullptr;
    WTOverlapFunction WTOverlap = nullptr;
    WTPacketsGetFunction WTPacketsGet = nullptr;
    WTGetWFunction WTGetW = nullptr;
    WTQueueSizeGetFunction WTQueueSizeGet = nullptr;
    WTQueueSizeSetFunction WTQueueSizeSet = nullptr;
};

class TabletContext {
public:
    static constexpr int32_t PacketCapacity = 128;

    // Empty when no context could be opened. The library must outlive the context.
    static std::shared_ptr<TabletContext> Create(WintabLibrary& library, WindowHandle window, bool enable);

    // Leaves a null context when opening fails.
    TabletContext(WintabLibrary* library, WindowHandle window, bool enable);
    ~TabletContext();
    TabletContext(const TabletContext&) = delete;
    TabletContext& operator=(const TabletContext&) = delete;

    // Closes the current context and opens one on the window; true when a context was obtained.
    bool Open(WindowHandle window, bool enable);

    // The oldest pending packet's pressure in [0, 1]; 1 when nothing is pending, 0 without a context
    // or a pressure axis.
    float GetPressure();

    WindowHandle window = nullptr;
    int32_t minimumPressure = 0;
    float pressureRange = 0.0f;
    TabletPacket packets[PacketCapacity];
    WintabLibrary* library = nullptr;
    HCTX context = nullptr;

private:
    void OpenContext(WindowHandle window, bool enable);
};

}  // namespace Tavrin

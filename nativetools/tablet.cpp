/*
 * Reads pen pressure from a tablet driver through Wintab functions looked up by name at run time.
 * WintabLibrary fills the function table, and TabletContext uses it to open a driver context for a
 * window. Opening also stores the pressure axis, which GetPressure later uses to scale queued
 * readings.
 */
#include "nativetools/tablet.h"

#include <stdexcept>

namespace Tavrin {

namespace {

template <class Function>
void Bind(const DynamicLibrary& library, const char* name, Function& function)
{
    // The cast takes the signature from the target field, so a name paired with the wrong field
    // still compiles.
    function = reinterpret_cast<Function>(GetDynamicLibrarySymbol(library.GetHandle(), name));
}

}  // namespace

WintabLibrary::WintabLibrary(DynamicLibrary library) : library(std::move(library))
{
    if (!this->library)
        throw std::runtime_error("Library not loaded");
    Bind(this->library, "WTOpenW", WTOpenW);
    Bind(this->library, "WTClose", WTClose);
    Bind(this->library, "WTInfoW", WTInfoW);
    Bind(this->library, "WTEnable", WTEnable);
    Bind(this->library, "WTOverlap", WTOverlap);
    Bind(this->library, "WTPacketsGet", WTPacketsGet);
    Bind(this->library, "WTGetW", WTGetW);
    Bind(this->library, "WTQueueSizeGet", WTQueueSizeGet);
    Bind(this->library, "WTQueueSizeSet", WTQueueSizeSet);
}

std::shared_ptr<TabletContext> TabletContext::Create(WintabLibrary& library, WindowHandle window, bool enable)
{
    auto result = std::make_shared<TabletContext>(&library, window, enable);
    if (!result->context)
        result.reset();
    return result;
}

TabletContext::TabletContext(WintabLibrary* library, WindowHandle window, bool enable) : library(library)
{
    OpenContext(window, enable);
}

TabletContext::~TabletContext()
{
    if (library && context && library->WTClose)
        library->WTClose(context);
}

bool TabletContext::Open(WindowHandle window, bool enable)
{
    if (library && context && library->WTClose)
        library->WTClose(context);
    // OpenContext can return early without assigning context; a stale handle would then be closed
    // a second time by the destructor.
    context = nullptr;
    OpenContext(window, enable);
    return context != nullptr;
}

void TabletContext::OpenContext(WindowHandle window, bool enable)
{
    // A reopened context must not keep the axis of the previous device.
    minimumPressure = 0;
    pressureRange = 0.0f;
    if (!library || !library->WTInfoW || !library->WTOpenW || !library->WTPacketsGet)
        return;
    LOGCONTEXTW logContext{};
    if (library->WTInfoW(WTI_DEFCONTEXT, 0, &logContext) != sizeof(LOGCONTEXTW))
        return;
    AXIS pressure{};
    // The axis is optional: without it the context still opens, the range stays 0 and GetPressure
    // returns 0.
    if (library->WTInfoW(WTI_DEVICES + logContext.lcDevice, DVC_NPRESSURE, &pressure) == sizeof(AXIS)) {
        minimumPressure = pressure.axMin;
        pressureRange = static_cast<float>(static_cast<int64_t>(pressure.axMax) - pressure.axMin);
    }
    logContext.lcOptions |= CXO_SYSTEM;
    // The mask decides which fields the driver puts into a packet, so it must match the members of
    // TabletPacket.
    logContext.lcPktData = PK_CURSOR | PK_BUTTONS | PK_X | PK_Y | PK_Z | PK_NORMAL_PRESSURE;
    logContext.lcMoveMask = logContext.lcPktData;
    logContext.lcPktMode = 0;
    context = library->WTOpenW(window, &logContext, enable ? 1 : 0);
    this->window = window;
}

float TabletContext::GetPressure()
{
    if (pressureRange == 0.0f || !context || !library || !library->WTPacketsGet)
        return 0.0f;
    // Takes up to 128 packets off the driver's queue at once; the value comes from the first.
    int32_t count = library->WTPacketsGet(context, PacketCapacity, packets);
    if (count < 1)
        return 1.0f;
    // Readings outside the axis would otherwise leave the unit range.
    const int64_t offset = static_cast<int64_t>(packets[0].normalPressure) - minimumPressure;
    // With an axis of 0 to 1023, a reading of 512 gives about 0.5 and one of 1100 is cut to 1.
    const float pressure = static_cast<float>(offset) / pressureRange;
    if (!(pressure > 0.0f))
        return 0.0f;
    return pressure < 1.0f ? pressure : 1.0f;
}

}  // namespace Tavrin

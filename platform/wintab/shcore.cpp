// A display-scaling library for tests of the scaling factor: windows are numbers, each on a
// monitor of its own whose effective DPI tests set, and the DPI query can be made to fail.

#include <cstdint>
#include <map>
#include <mutex>

#define KV_SHCORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Display {
    std::mutex mutex;
    std::map<uintptr_t, uint32_t> dpiByMonitor;
    uintptr_t activeWindow = 0;
    int32_t queryResult = 0;
};

Display& GetDisplay()
{
    static Display display;
    return display;
}

}  // namespace

KV_SHCORE_EXPORT void* GetActiveWindow()
{
    Display& display = GetDisplay();
    std::lock_guard<std::mutex> lock(display.mutex);
    return reinterpret_cast<void*>(display.activeWindow);
}

// Window n is shown on monitor n.
KV_SHCORE_EXPORT void* MonitorFromWindow(void* window, uint32_t) { return window; }

KV_SHCORE_EXPORT int32_t GetDpiForMonitor(void* monitor, int32_t type, uint32_t* dpiX, uint32_t* dpiY)
{
    Display& display = GetDisplay();
    std::lock_guard<std::mutex> lock(display.mutex);
    if (display.queryResult != 0 || type != 0 || !dpiX || !dpiY)
        return display.queryResult != 0 ? display.queryResult : -1;
    auto found = display.dpiByMonitor.find(reinterpret_cast<uintptr_t>(monitor));
    *dpiX = found != display.dpiByMonitor.end() ? found->second : 96;
    *dpiY = *dpiX;
    return 0;
}

// Test control: the DPI of a window's monitor, the active window, and the result code of the query
// (non-zero makes it fail without answering).
KV_SHCORE_EXPORT void KvShcoreTestSetup(uintptr_t window, uint32_t dpi, uintptr_t activeWindow, int32_t queryResult)
{
    Display& display = GetDisplay();
    std::lock_guard<std::mutex> lock(display.mutex);
    display.dpiByMonitor[window] = dpi;
    display.activeWindow = activeWindow;
    display.queryResult = queryResult;
}

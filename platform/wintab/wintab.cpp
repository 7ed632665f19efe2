// A tablet driver without a tablet: contexts are records in a table and packets come from a queue
// that tests fill through KvWintabTest.

#include "platform/wintab/wintab.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

// C linkage and default visibility let a program that loads this as a shared library find the
// functions by their plain names.
#define KV_WINTAB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct OpenContext {
    LOGCONTEXTW record{};
    WintabWindow window = nullptr;
};

// All state of the driver, guarded by mutex; each exported function takes the lock once, at its
// start.
struct Driver {
    std::mutex mutex;
    // The two sizes are only what WTInfoW reports. Tests can make them differ from the real
    // structures without changing how much is copied.
    uint32_t defaultContextSize = sizeof(LOGCONTEXTW);
    uint32_t pressureAxisSize = sizeof(AXIS);
    uint32_t device = 0;
    AXIS pressureAxis{0, 1023, 0, 0};
    bool refuseOpen = false;
    std::deque<WintabPacket> queue;
    std::map<HCTX, std::unique_ptr<OpenContext>> contexts;
    int32_t packetsGetCalls = 0;
    int32_t nullContextCalls = 0;
    LOGCONTEXTW lastOpened{};
    WintabWindow lastWindow = nullptr;
    int32_t lastEnable = 0;
    uint32_t lastInfoCategory = 0;

    // Must repeat the initial values above, so a new field needs a line here too. The caller holds
    // the lock. Clearing contexts makes all handles still held by a program unknown.
    void Reset()
    {
        defaultContextSize = sizeof(LOGCONTEXTW);
        pressureAxisSize = sizeof(AXIS);
        device = 0;
        pressureAxis = AXIS{0, 1023, 0, 0};
        refuseOpen = false;
        queue.clear();
        contexts.clear();
        packetsGetCalls = 0;
        nullContextCalls = 0;
        lastOpened = LOGCONTEXTW{};
        lastWindow = nullptr;
        lastEnable = 0;
        lastInfoCategory = 0;
    }

    // Needs the lock held. Every miss is counted, whether the handle is null, closed or made up,
    // so call it once per request. The handle serves only as a key and is not dereferenced.
    OpenContext* Find(HCTX context)
    {
        auto found = contexts.find(context);
        if (found == contexts.end()) {
            ++nullContextCalls;
            return nullptr;
        }
        return found->second.get();
    }
};

Driver& GetDriver()
{
    static Driver driver;
    return driver;
}

LOGCONTEXTW MakeDefaultContext(uint32_t device)
{
    LOGCONTEXTW context{};
    const char16_t name[] = u"Default Digitizing";
    // The size includes the terminator: 18 characters and a null in 2-byte units are 38 bytes.
    std::memcpy(context.lcName, name, sizeof name);
    context.lcDevice = device;
    context.lcPktRate = 100;
    // Pressure is not among the default packet fields; a program that wants it has to request it
    // in the context it opens.
    context.lcPktData = PK_X | PK_Y | PK_BUTTONS;
    context.lcMoveMask = PK_X | PK_Y;
    context.lcBtnDnMask = 0xFFFFFFFF;
    context.lcBtnUpMask = 0xFFFFFFFF;
    context.lcInExtX = context.lcOutExtX = 32767;
    context.lcInExtY = context.lcOutExtY = 32767;
    context.lcSensX = context.lcSensY = context.lcSensZ = 0x10000;
    context.lcSysMode = 0;
    context.lcSysExtX = 1920;
    context.lcSysExtY = 1080;
    context.lcSysSensX = context.lcSysSensY = 0x10000;
    return context;
}

}  // namespace

// A null output asks for the size alone, so a caller can query first and fetch afterwards. An
// unknown category or index answers 0.
KV_WINTAB_EXPORT uint32_t WTInfoW(uint32_t category, uint32_t index, void* output)
{
    Driver& driver = GetDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    driver.lastInfoCategory = category;
    if (category == WTI_DEFCONTEXT && index == 0) {
        if (output) {
            LOGCONTEXTW context = MakeDefaultContext(driver.device);
            // Copies the whole structure whatever size is reported below, so the buffer must hold
            // a full LOGCONTEXTW.
            std::memcpy(output, &context, sizeof context);
        }
        return driver.defaultContextSize;
    }
    // Only the configured device answers: with device 2, the category must be WTI_DEVICES + 2.
    if (category == WTI_DEVICES + driver.device && index == DVC_NPRESSURE) {
        // A size of 0 plays a tablet without pressure, and output is left untouched.
        if (driver.pressureAxisSize == 0)
            return 0;
        if (output)
            std::memcpy(output, &driver.pressureAxis, sizeof driver.pressureAxis);
        return driver.pressureAxisSize;
    }
    return 0;
}

KV_WINTAB_EXPORT HCTX WTOpenW(WintabWindow window, LOGCONTEXTW* context, int32_t enable)
{
    Driver& driver = GetDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    // A refused open returns before the last-opened fields are written, so they keep describing
    // the previous success.
    if (!context || driver.refuseOpen)
        return nullptr;
    auto open = std::make_unique<OpenContext>();
    open->record = *context;
    // Replaces any status the caller passed: a new context starts on top, and disabled unless
    // enable is set.
    open->record.lcStatus = (enable ? 0u : CXS_DISABLED) | CXS_ONTOP;
    open->window = window;
    // Records the request as it came in, without the status computed above.
    driver.lastOpened = *context;
    driver.lastWindow = window;
    driver.lastEnable = enable;
    // The address of the record is the handle, unique while the context is open. It is taken
    // before the move below empties open.
    HCTX handle = reinterpret_cast<HCTX>(open.get());
    driver.contexts.emplace(handle, std::move(open));
    return handle;
}

KV_WINTAB_EXPORT int32_t WTClose(HCTX context)
{
    Driver& driver = GetDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    if (!driver.Find(context))
        return 0;
    driver.contexts.erase(context);
    return 1;
}

KV_WINTAB_EXPORT int32_t WTEnable(HCTX context, int32_t enable)
{
    Driver& driver = GetDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    OpenContext* open = driver.Find(context);
    if (!open)
        return 0;
    // Changes only the status that WTGetW shows; WTPacketsGet does not consult it.
    if (enable)
        open->record.lcStatus &= ~CXS_DISABLED;
    else
        open->record.lcStatus |= CXS_DISABLED;
    return 1;
}

KV_WINTAB_EXPORT int32_t WTOverlap(HCTX context, int32_t toTop)
{
    Driver& driver = GetDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    OpenContext* open = driver.Find(context);
    if (!open)
        return 0;
    // Touches this context alone, so several can be on top at once.
    if (toTop)
        open->record.lcStatus |= CXS_ONTOP;
    else
        open->record.lcStatus &= ~CXS_ONTOP;
    return 1;
}

KV_WINTAB_EXPORT int32_t WTPacketsGet(HCTX context, int32_t maxPackets, void* packets)
{
    Driver& driver = GetDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    // Counted before the checks, so failed calls are included.
    ++driver.packetsGetCalls;
    if (!driver.Find(context) || maxPackets < 1)
        return 0;
    int32_t count = 0;
    auto* out = static_cast<WintabPacket*>(packets);
    // All contexts draw on one queue, oldest packet first, and a packet taken is gone for the
    // others. With 5 queued and a maximum of 3, calls return 3, 2 and then 0. A null packets
    // pointer discards them but still counts them.
    while (count < maxPackets && !driver.queue.empty()) {
        if (out)
            out[count] = driver.queue.front();
        driver.queue.pop_front();
        ++count;
    }
    return count;
}

KV_WINTAB_EXPORT int32_t WTGetW(HCTX context, LOGCONTEXTW* output)
{
    Driver& driver = GetDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    OpenContext* open = driver.Find(context);
    if (!open || !output)
        return 0;
    *output = open->record;
    return 1;
}

#ifndef KAVRILON_WINTAB_MINIMAL
// Left out when KAVRILON_WINTAB_MINIMAL is defined, which lets a program's handling of a driver
// without the queue calls be exercised. The size is a fixed answer and does not limit the queue.
KV_WINTAB_EXPORT int32_t WTQueueSizeGet(HCTX context)
{
    Driver& driver = GetDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    return driver.Find(context) ? 128 : 0;
}

KV_WINTAB_EXPORT int32_t WTQueueSizeSet(HCTX context, int32_t size)
{
    Driver& driver = GetDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    // Only judges the request; the size is not kept, and WTQueueSizeGet goes on answering 128.
    return driver.Find(context) && size > 0 ? 1 : 0;
}
#endif

// One structure carries both requests and answers, and command decides which of its fields are
// read or filled. It returns 0 for a null call or an unknown command.
KV_WINTAB_EXPORT int32_t KvWintabTest(KvWintabTestCall* call)
{
    if (!call)
        return 0;
    Driver& driver = GetDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    switch (call->command) {
    case KvWintabReset:
        driver.Reset();
        return 1;
    case KvWintabSetDevice:
        // All five settings are overwritten together, so the caller has to fill each one. Open
        // contexts and queued packets stay.
        driver.defaultContextSize = call->defaultContextSize;
        driver.pressureAxisSize = call->pressureAxisSize;
        driver.device = call->device;
        driver.pressureAxis = call->pressureAxis;
        driver.refuseOpen = call->refuseOpen != 0;
        return 1;
    case KvWintabPushPackets:
        // Appends behind what is already queued. Null packets or a count below 1 add nothing and
        // still succeed.
        for (int32_t i = 0; call->packets && i < call->packetCount; ++i)
            driver.queue.push_back(call->packets[i]);
        return 1;
    case KvWintabQuery:
        // Reading does not reset the counters; only KvWintabReset does.
        call->openContextCount = static_cast<int32_t>(driver.contexts.size());
        call->packetsGetCalls = driver.packetsGetCalls;
        call->nullContextCalls = driver.nullContextCalls;
        call->queuedPackets = static_cast<int32_t>(driver.queue.size());
        call->lastOpened = driver.lastOpened;
        call->lastWindow = driver.lastWindow;
        call->lastEnable = driver.lastEnable;
        call->lastInfoCategory = driver.lastInfoCategory;
        return 1;
    default:
        return 0;
    }
}

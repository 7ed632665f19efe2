#pragma once
// The tablet driver interface as callers see it: the context and axis records with the sizes the
// driver answers, the packet of the packet-data mask the tablet context asks for, and the signatures
// of the entry points that are bound at run time.
//
// The stand-in driver (Wintab32.so, built beside this header) also exports KvWintabTest, through
// which tests describe the device and queue packets.

#include <cstdint>

extern "C" {

typedef struct KvWintabContext* HCTX;
typedef void* WintabWindow;

enum : uint32_t {
    WTI_DEFCONTEXT = 3,
    WTI_DEVICES = 100,
    DVC_NPRESSURE = 15,
};

enum : uint32_t {
    CXO_SYSTEM = 0x1,
};

// Context status bits answered by WTGetW.
enum : uint32_t {
    CXS_DISABLED = 0x1,
    CXS_OBSCURED = 0x2,
    CXS_ONTOP = 0x4,
};

enum : uint32_t {
    PK_CONTEXT = 0x1,
    PK_STATUS = 0x2,
    PK_TIME = 0x4,
    PK_CHANGED = 0x8,
    PK_SERIAL_NUMBER = 0x10,
    PK_CURSOR = 0x20,
    PK_BUTTONS = 0x40,
    PK_X = 0x80,
    PK_Y = 0x100,
    PK_Z = 0x200,
    PK_NORMAL_PRESSURE = 0x400,
};

// 212 bytes: a 40-unit UTF-16 name and 43 32-bit fields.
struct LOGCONTEXTW {
    char16_t lcName[40];
    uint32_t lcOptions;
    uint32_t lcStatus;
    uint32_t lcLocks;
    uint32_t lcMsgBase;
    uint32_t lcDevice;
    uint32_t lcPktRate;
    uint32_t lcPktData;
    uint32_t lcPktMode;
    uint32_t lcMoveMask;
    uint32_t lcBtnDnMask;
    uint32_t lcBtnUpMask;
    int32_t lcInOrgX, lcInOrgY, lcInOrgZ;
    int32_t lcInExtX, lcInExtY, lcInExtZ;
    int32_t lcOutOrgX, lcOutOrgY, lcOutOrgZ;
    int32_t lcOutExtX, lcOutExtY, lcOutExtZ;
    int32_t lcSensX, lcSensY, lcSensZ;
    int32_t lcSysMode;
    int32_t lcSysOrgX, lcSysOrgY;
    int32_t lcSysExtX, lcSysExtY;
    int32_t lcSysSensX, lcSysSensY;
};
static_assert(sizeof(LOGCONTEXTW) == 212, "the driver answers 212 bytes for a context");

struct AXIS {
    int32_t axMin;
    int32_t axMax;
    uint32_t axUnits;
    int32_t axResolution;
};
static_assert(sizeof(AXIS) == 16, "the driver answers 16 bytes for an axis");

// The packet for PK_CURSOR | PK_BUTTONS | PK_X | PK_Y | PK_Z | PK_NORMAL_PRESSURE, fields in mask order.
struct WintabPacket {
    uint32_t pkCursor;
    uint32_t pkButtons;
    int32_t pkX;
    int32_t pkY;
    int32_t pkZ;
    uint32_t pkNormalPressure;
};
static_assert(sizeof(WintabPacket) == 24, "24-byte packets");

typedef HCTX (*WTOpenWFunction)(WintabWindow window, LOGCONTEXTW* context, int32_t enable);
typedef int32_t (*WTCloseFunction)(HCTX context);
typedef uint32_t (*WTInfoWFunction)(uint32_t category, uint32_t index, void* output);
typedef int32_t (*WTEnableFunction)(HCTX context, int32_t enable);
typedef int32_t (*WTOverlapFunction)(HCTX context, int32_t toTop);
typedef int32_t (*WTPacketsGetFunction)(HCTX context, int32_t maxPackets, void* packets);
typedef int32_t (*WTGetWFunction)(HCTX context, LOGCONTEXTW* output);
typedef int32_t (*WTQueueSizeGetFunction)(HCTX context);
typedef int32_t (*WTQueueSizeSetFunction)(HCTX context, int32_t size);

// Test control of the stand-in driver.
enum KvWintabTestCommand : int32_t {
    KvWintabReset = 0,            // default device, empty queue, every context closed, counters zero
    KvWintabSetDevice = 1,        // device: the answers of WTInfoW
    KvWintabPushPackets = 2,      // packets, packetCount: appended to the queue
    KvWintabQuery = 3,            // fills the observations below
};

struct KvWintabTestCall {
    int32_t command;
    // KvWintabSetDevice
    uint32_t defaultContextSize;  // what WTInfoW answers for the default context (212 when right)
    uint32_t pressureAxisSize;    // what WTInfoW answers for the pressure axis (16 when right, 0 = none)
    uint32_t device;              // lcDevice of the default context
    AXIS pressureAxis;
    int32_t refuseOpen;           // non-zero: WTOpenW answers no context
    // KvWintabPushPackets
    const WintabPacket* packets;
    int32_t packetCount;
    // KvWintabQuery
    int32_t openContextCount;
    int32_t packetsGetCalls;
    int32_t nullContextCalls;     // calls of any entry point with a null or unknown context
    int32_t queuedPackets;
    LOGCONTEXTW lastOpened;       // the context record the last WTOpenW received
    WintabWindow lastWindow;
    int32_t lastEnable;
    uint32_t lastInfoCategory;    // the last WTInfoW category asked for
};

typedef int32_t (*KvWintabTestFunction)(KvWintabTestCall* call);

}  // extern "C"

#pragma once
// Broadcast notifications: callbacks registered per code, called in registration order.

#include "platform/max/values/maxtypes.h"

constexpr int NOTIFY_SYSTEM_PRE_RESET = 1;
constexpr int NOTIFY_SYSTEM_POST_RESET = 2;
constexpr int NOTIFY_FILE_PRE_OPEN = 9;
constexpr int NOTIFY_FILE_POST_OPEN = 10;
constexpr int NOTIFY_FILE_PRE_MERGE = 11;
constexpr int NOTIFY_FILE_POST_MERGE = 12;
// Plug-ins register for these by their numbers (0x0D is written out where they register).
constexpr int NOTIFY_FILE_PRE_SAVE = 13;
constexpr int NOTIFY_FILE_POST_SAVE = 14;
constexpr int NOTIFY_SELECTIONSET_CHANGED = 15;
constexpr int NOTIFY_PRE_RENDER = 17;
constexpr int NOTIFY_POST_RENDER = 18;
// Before each rendered frame; the parameter is the frame's RenderGlobalContext.
constexpr int NOTIFY_PRE_RENDERFRAME = 0x16;
// Before each frame of a render is evaluated; the parameter points at the frame time.
constexpr int NOTIFY_RENDER_PREEVAL = 0x39;
constexpr int NOTIFY_TIMERANGE_CHANGE = 70;
constexpr int NOTIFY_SYSTEM_SHUTDOWN = 21;
constexpr int NOTIFY_SYSTEM_STARTUP = 80;
constexpr int NOTIFY_CUI_MENUS_POST_LOAD = 178;

struct NotifyInfo {
    int intcode = 0;
    void* callParam = nullptr;
};

using NOTIFYPROC = void (*)(void* param, NotifyInfo* info);

// Registering the same function, parameter and code twice keeps one registration.
int RegisterNotification(NOTIFYPROC proc, void* param, int code);
int UnRegisterNotification(NOTIFYPROC proc, void* param, int code);
void UnRegisterNotification(NOTIFYPROC proc, void* param);
// Calls every callback registered for code; a callback may unregister itself while it runs.
void BroadcastNotification(int code, void* callParam = nullptr);
// Drops every registration whose callback lies in the module loaded at moduleBase; the host calls
// it when it shuts a plug-in down, so that a broadcast never reaches an unloaded library.
int UnRegisterModuleNotifications(const void* moduleBase);
int NumRegisteredNotifications(int code);

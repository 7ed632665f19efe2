#pragma once
// Posted messages: PostMessageW queues a message for a window and returns; there is no message loop
// here, so whoever stands for one (a host's idle time, a test) delivers the queue in order.

#include "platform/win32/windef.h"

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

namespace Win32 {
// Delivers the queued messages in the order they were posted, those posted meanwhile included;
// a message for a window that is gone is dropped. Answers how many were delivered.
int DispatchPostedMessages();
int PostedMessageCount();
}  // namespace Win32

/*
 * Holds posted messages in one locked queue until somebody asks for their delivery, which then
 * happens on that caller's thread through SendMessageW.
 */
#include "platform/win32/messagequeue.h"

#include <deque>
#include <mutex>

#include "platform/win32/windows.h"

namespace {

struct Posted {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

std::mutex queueLock;
std::deque<Posted> queue;

}  // namespace

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(window))
        return FALSE;
    std::lock_guard<std::mutex> lock(queueLock);
    queue.push_back(Posted{window, message, wParam, lParam});
    return TRUE;
}

namespace Win32 {

int DispatchPostedMessages()
{
    int delivered = 0;
    for (;;) {
        Posted next{};
        {
            // The lock covers only the removal. Were it held during SendMessageW, a window
            // procedure that posts a message would deadlock on it.
            std::lock_guard<std::mutex> lock(queueLock);
            if (queue.empty())
                return delivered;
            next = queue.front();
            queue.pop_front();
        }
        // Checked again because the window may have been destroyed since the post, perhaps by a
        // message delivered just before.
        if (!IsWindow(next.window))
            continue;
        SendMessageW(next.window, next.message, next.wParam, next.lParam);
        ++delivered;
    }
}

int PostedMessageCount()
{
    std::lock_guard<std::mutex> lock(queueLock);
    return static_cast<int>(queue.size());
}

}  // namespace Win32

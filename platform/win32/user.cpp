/*
 * Keeps the process-wide user and the quiet flag.
 */
#include "platform/win32/user.h"

#include <atomic>

namespace Win32 {
namespace {
// Borrowed, not deleted here: whoever installs a user must keep it alive until it is replaced.
IUser* currentUser = nullptr;
std::atomic<bool> quietMode{false};
}  // namespace

IUser* SetUser(IUser* user)
{
    IUser* previous = currentUser;
    currentUser = user;
    return previous;
}

IUser* GetUser() { return currentUser; }

void SetQuietMode(bool quiet) { quietMode = quiet; }
bool GetQuietMode() { return quietMode; }

}  // namespace Win32

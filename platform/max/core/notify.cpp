/*
 * Keeps one process-wide list of callbacks and calls those whose code matches a broadcast, in the
 * order they were added. Registering, removing and broadcasting share that list. A broadcast runs
 * over a copy of it, so callbacks may change the list meanwhile.
 */
#include "platform/max/core/notify.h"

#include <dlfcn.h>

#include <algorithm>
#include <vector>

namespace {

struct Registration {
    NOTIFYPROC proc;
    void* param;
    int code;
    bool operator==(const Registration&) const = default;
};

std::vector<Registration>& Registrations()
{
    // Built on first use, so a registration made during another file's static initialisation finds
    // a live list.
    static std::vector<Registration> registrations;
    return registrations;
}

}  // namespace

int RegisterNotification(NOTIFYPROC proc, void* param, int code)
{
    if (!proc)
        return FALSE;
    auto& all = Registrations();
    const Registration entry{proc, param, code};
    // A repeat adds nothing yet still answers TRUE.
    if (std::find(all.begin(), all.end(), entry) == all.end())
        all.push_back(entry);
    return TRUE;
}

int UnRegisterNotification(NOTIFYPROC proc, void* param, int code)
{
    auto& all = Registrations();
    auto at = std::find(all.begin(), all.end(), Registration{proc, param, code});
    if (at == all.end())
        return FALSE;
    all.erase(at);
    return TRUE;
}

void UnRegisterNotification(NOTIFYPROC proc, void* param)
{
    auto& all = Registrations();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const Registration& r) { return r.proc == proc && r.param == param; }),
              all.end());
}

void BroadcastNotification(int code, void* callParam)
{
    const std::vector<Registration> snapshot = Registrations();
    for (const Registration& r : snapshot) {
        if (r.code != code)
            continue;
        // A callback removed earlier in this broadcast is skipped; one added meanwhile waits for
        // the next, as the snapshot lacks it.
        const auto& live = Registrations();
        if (std::find(live.begin(), live.end(), r) == live.end())
            continue;
        NotifyInfo info{code, callParam};
        r.proc(r.param, &info);
    }
}

int NumRegisteredNotifications(int code)
{
    const auto& all = Registrations();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [code](const Registration& r) { return r.code == code; }));
}

int UnRegisterModuleNotifications(const void* moduleBase)
{
    auto& all = Registrations();
    const auto inModule = [moduleBase](const Registration& r) {
        Dl_info info{};
        // Compares the base address of the module that holds the function; a callback dladdr can't
        // place is kept.
        return dladdr(reinterpret_cast<const void*>(r.proc), &info) != 0 && info.dli_fbase == moduleBase;
    };
    const auto before = all.size();
    all.erase(std::remove_if(all.begin(), all.end(), inModule), all.end());
    return static_cast<int>(before - all.size());
}

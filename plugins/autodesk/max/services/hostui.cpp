#include "plugins/autodesk/max/services/hostui.h"

#include <vector>

#include "nativetools/assert.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/assertdialog.h"
#include "platform/max/maxscript/listener.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/messagebox.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/settings.h"
#include "plugins/autodesk/max/services/pluginmodule.h"

namespace Tavrin::Plugins {
namespace {

struct DialogPosition {
    bool stored = false;
    RECT rect;
};

DialogPosition& Position()
{
    static DialogPosition position;
    return position;
}

bool Quiet() { return GetCOREInterface()->GetQuietMode() != FALSE; }


}  // namespace

void OnAssertFailed(const AssertFailure& failure, const char* text)
{
    if (Autodesk::Max::Kavrilon::TestMode() || Quiet() || failure.hitCount != 1)
        return;
    assert1(failure.location.line, failure.location.file, failure.location.function, text);
}

void InstallHostHooks()
{
    Autodesk::Max::Kavrilon::InstallSettingsHook();
    // Log records for the listener go to its output stream, a line each; dropped without one.
    Autodesk::Max::Kavrilon::Hooks().listener = [](const std::string& line) {
        if (!the_listener || !the_listener->edit_stream)
            return false;
        the_listener->edit_stream->printf("%s\n", line.c_str());
        return true;
    };
}

void ShowMessage(const std::string& text)
{
    if (Quiet())
        return;
    MessageBoxW(GetCOREInterface()->GetMAXHWnd(), Utf8ToUtf16(text).c_str(), L"Kavrilon", MB_OK);
}

bool AskYesNo(const std::string& text)
{
    if (Quiet())
        return true;
    return MessageBoxW(GetCOREInterface()->GetMAXHWnd(), Utf8ToUtf16(text).c_str(), L"Kavrilon", MB_YESNO) == IDYES;
}

void RememberDialogPosition(HWND window)
{
    RECT rect;
    if (!IsWindow(window) || !GetWindowRect(window, &rect))
        return;
    Position() = DialogPosition{true, rect};
}

void PositionDialog(HWND window)
{
    if (!window)
        return;
    const DialogPosition& position = Position();
    if (position.stored)
        SetWindowPos(window, nullptr, position.rect.left, position.rect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    else
        CenterWindow(window, GetCOREInterface()->GetMAXHWnd());
}

void ForgetDialogPosition() { Position() = DialogPosition{}; }

std::string LoadResourceString(HINSTANCE module, int id)
{
    if (!module)
        return {};
    std::vector<wchar_t> buffer(260);
    for (;;) {
        const int length = LoadStringW(module, static_cast<UINT>(id), buffer.data(), static_cast<int>(buffer.size()));
        if (length < static_cast<int>(buffer.size()) - 1)
            return Utf16ToUtf8(std::wstring_view(buffer.data(), static_cast<size_t>(length)));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace Tavrin::Plugins

namespace {
// Start-up's settings and listener lines reach this plug-in's services from the moment it loads.
const bool hostHooksInstalled = (Tavrin::Plugins::InstallHostHooks(), true);
}  // namespace

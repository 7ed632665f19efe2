/*
 * Asks the user for a file to open, a file to save or a folder, through the Win32 common file
 * dialogs. Text is UTF-8 on the caller's side and UTF-16 in the dialogs, so each request converts
 * on the way in and the chosen path on the way out. A false answer covers quiet mode, a cancelled
 * dialog and a failed one alike, and leaves the caller's path as it was.
 */
#include "platform/max/customui/filedialogs.h"

#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/win32/filedialogs.h"

void FilterList::Append(const MCHAR* text) { texts_.emplace_back(text ? text : ""); }

// Builds the double-null-terminated list the dialog expects: "Scene" and "*.max" become
// Scene\0*.max\0\0.
std::wstring FilterList::Joined() const
{
    std::wstring joined;
    for (const std::string& text : texts_) {
        joined += Tavrin::Utf8ToUtf16(text);
        joined += L'\0';
    }
    joined += L'\0';
    return joined;
}

namespace {

bool AskForFile(bool save, HWND parent, const MSTR& title, MSTR& fileName, const MSTR& initialDir,
                const FilterList& filters)
{
    if (GetCOREInterface()->GetQuietMode())
        return false;
    std::wstring buffer = Tavrin::Utf8ToUtf16(fileName.data());
    // The dialog writes its answer over the initial name, so there is room for at least 4096
    // characters, terminator included.
    buffer.resize(std::max<size_t>(buffer.size() + 1, 4096), L'\0');
    // The request keeps bare pointers into these strings, so they must live until the dialog
    // returns.
    const std::wstring filter = filters.Joined();
    const std::wstring wideTitle = Tavrin::Utf8ToUtf16(title.data());
    const std::wstring directory = Tavrin::Utf8ToUtf16(initialDir.data());
    OPENFILENAMEW request;
    request.hwndOwner = parent;
    request.lpstrFilter = filter.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = buffer.data();
    request.nMaxFile = static_cast<DWORD>(buffer.size());
    request.lpstrInitialDir = directory.c_str();
    request.lpstrTitle = wideTitle.c_str();
    request.Flags = save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST;
    if (!(save ? GetSaveFileNameW(&request) : GetOpenFileNameW(&request)))
        return false;
    // Going through c_str() cuts the text at the first null; the buffer's padding would otherwise
    // become part of the name.
    fileName = MSTR(Tavrin::Utf16ToUtf8(std::wstring(buffer.c_str())));
    return true;
}

}  // namespace

bool Interface::DoMaxOpenDialog(HWND parent, const MSTR& title, MSTR& fileName, MSTR& initialDir, FilterList& filters)
{
    return AskForFile(false, parent, title, fileName, initialDir, filters);
}

bool Interface::DoMaxSaveAsDialog(HWND parent, const MSTR& title, MSTR& fileName, MSTR& initialDir, FilterList& filters)
{
    return AskForFile(true, parent, title, fileName, initialDir, filters);
}

bool Interface::ChooseDirectory(HWND parent, const MCHAR* title, MCHAR* dir, const MCHAR*)
{
    if (GetQuietMode() || !dir)
        return false;
    // A folder is asked for like a file, under a filter that names folders only.
    const std::wstring filter = std::wstring(L"Folders") + L'\0' + L"<folder>" + L'\0' + L'\0';
    std::wstring buffer = Tavrin::Utf8ToUtf16(dir);
    buffer.resize(std::max<size_t>(buffer.size() + 1, 4096), L'\0');
    const std::wstring wideTitle = Tavrin::Utf8ToUtf16(title ? title : "");
    const std::wstring start = Tavrin::Utf8ToUtf16(dir);
    OPENFILENAMEW request;
    request.hwndOwner = parent;
    request.lpstrFilter = filter.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = buffer.data();
    request.nMaxFile = static_cast<DWORD>(buffer.size());
    request.lpstrInitialDir = start.c_str();
    request.lpstrTitle = wideTitle.c_str();
    request.Flags = OFN_PATHMUSTEXIST;
    if (!GetOpenFileNameW(&request))
        return false;
    const std::string chosen = Tavrin::Utf16ToUtf8(std::wstring(buffer.c_str()));
    // The caller's array must hold 260 bytes. The limit counts UTF-8 bytes with the terminator:
    // 259 fit, 260 are refused before dir is touched.
    if (chosen.size() + 1 > 260)
        return false;
    std::copy(chosen.begin(), chosen.end(), dir);
    dir[chosen.size()] = 0;
    return true;
}

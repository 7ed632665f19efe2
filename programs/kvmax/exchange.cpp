#include "programs/kvmax/exchange.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "nativetools/stringtools.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/classes/impexp.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/listener.h"
#include "platform/win32/controls.h"
#include "platform/win32/messagebox.h"
#include "platform/win32/user.h"
#include "platform/win32/windows.h"
#include "programs/kvmax/scenechecks.h"

namespace kvmax {

namespace {

// The Alembic exporter's options dialog and the controls a user sets there.
constexpr int AlembicExportDialog = 209;
constexpr int SelectedHairObjects = 1426;
constexpr int ExportRenderVersion = 1482;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string ExtensionOf(const std::string& path)
{
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension.empty() ? extension : Lower(extension.substr(1));
}

// The extensions the scene exporters (or importers) take, and whether one takes this one.
template <class Plugin>
bool TakenBySome(SClass_ID superClass, const std::string& extension, std::string& known)
{
    std::set<std::string> offered;
    for (ClassDesc* desc : GetCOREInterface()->GetDllDir().ClassesOf(superClass)) {
        std::unique_ptr<Plugin> plugin(static_cast<Plugin*>(desc->Create(FALSE)));
        for (int i = 0; plugin && i < plugin->ExtCount(); ++i)
            if (const MCHAR* ext = plugin->Ext(i); ext && *ext)
                offered.insert(Lower(ext));
    }
    for (const std::string& ext : offered)
        known += (known.empty() ? "." : ", .") + ext;
    return offered.count(extension) != 0;
}

std::string NoPluginTakes(const char* kind, const std::string& extension, const std::string& known)
{
    return "no " + std::string(kind) + " takes " + (extension.empty() ? std::string("files without an extension") : "'." + extension + "' files") +
           (known.empty() ? std::string() : " (only " + known + ")");
}

// What the plug-in told the listener after before: its first error, else its first warning, else
// its first other line (a message box's text, logged in quiet mode). Empty when it said nothing.
// What the listener heard after before.
std::wstring ListenedSince(const std::wstring& before)
{
    std::wstring said = MaxScript::GetListenerText();
    if (said.compare(0, before.size(), before) == 0)
        said.erase(0, before.size());
    return said;
}

std::string PluginReason(const std::wstring& before)
{
    const std::wstring said = ListenedSince(before);
    std::string first[3];
    size_t start = 0;
    const std::string text = Tavrin::Utf16ToUtf8(said);
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // "<source> Error: text", "<source> Warning: text" or "<source>: text", the source one word.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos || colon == 0)
            continue;
        const std::string lead = line.substr(0, colon);
        const size_t space = lead.find(' ');
        const int rank = space == std::string::npos ? 2 : lead.substr(space) == " Error" ? 0 : lead.substr(space) == " Warning" ? 1 : -1;
        if (rank < 0)
            continue;
        std::string reason = line.substr(colon + 2);
        // A message box logged in quiet mode carries the plug-in's name once more.
        const std::string again = lead.substr(0, space) + ": ";
        while (reason.rfind(again, 0) == 0)
            reason.erase(0, again.size());
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == ' '))
            reason.pop_back();
        if (!reason.empty() && first[rank].empty())
            first[rank] = reason;
    }
    for (const std::string& reason : first)
        if (!reason.empty())
            return reason;
    return {};
}

// The user at the exporter's options dialog: the selected hair objects and the render version as
// asked, then "Export". Message boxes are answered with their default button and remembered; any
// other dialog is left to end as cancelled.
class OptionsUser : public Win32::IUser {
public:
    explicit OptionsUser(bool renderVersion) : renderVersion(renderVersion), previous(Win32::SetUser(this)) {}
    ~OptionsUser() override { Win32::SetUser(previous); }
    OptionsUser(const OptionsUser&) = delete;
    OptionsUser& operator=(const OptionsUser&) = delete;

    int AnswerMessageBox(HWND, const std::wstring& text, const std::wstring&, UINT type) override
    {
        if (said.empty())
            said = Tavrin::Utf16ToUtf8(text);
        const UINT kind = type & MB_TYPEMASK;
        return kind == MB_YESNO || kind == MB_YESNOCANCEL ? IDYES : IDOK;
    }
    bool AnswerFileDialog(bool, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
    void DriveDialog(HWND dialog, int templateId) override
    {
        if (templateId != AlembicExportDialog) {
            unanswered = unanswered ? unanswered : templateId;
            return;
        }
        answered = true;
        // The exporter offers "Selected Hair Objects" only when a selected node holds hair.
        HWND selected = GetDlgItem(dialog, SelectedHairObjects);
        if (!selected || !IsWindowEnabled(selected)) {
            noSelectedHair = true;
            SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
            return;
        }
        SendMessageW(selected, BM_CLICK, 0, 0);
        CheckDlgButton(dialog, ExportRenderVersion, renderVersion ? BST_CHECKED : BST_UNCHECKED);
        SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    }

    bool renderVersion;
    bool answered = false;
    bool noSelectedHair = false;
    int unanswered = 0;
    std::string said;

private:
    Win32::IUser* previous;
};

}  // namespace

bool ExportHasRenderVersion(const std::string& path) { return ExtensionOf(path) == "abc"; }

bool ExportThroughFileMenu(const std::string& path, bool renderVersion, std::string& error)
{
    std::string known;
    const std::string extension = ExtensionOf(path);
    if (!TakenBySome<SceneExport>(SCENE_EXPORT_CLASS_ID, extension, known)) {
        error = NoPluginTakes("exporter", extension, known);
        return false;
    }
    Interface* core = GetCOREInterface();
    const std::wstring before = MaxScript::GetListenerText();
    bool exported = false;
    std::string asked;
    if (renderVersion) {
        OptionsUser user(true);
        exported = core->ExportToFile(path.c_str(), FALSE, SCENE_EXPORT_SELECTED) != 0;
        if (user.noSelectedHair)
            asked = "none of the nodes holds hair";
        else if (!user.answered)
            asked = user.unanswered ? "the exporter showed dialog " + std::to_string(user.unanswered) + ", not its options"
                                    : "the exporter showed no options";
        else
            asked = user.said;
    } else {
        exported = core->ExportToFile(path.c_str(), TRUE, SCENE_EXPORT_SELECTED) != 0;
    }
    std::error_code failure;
    const bool written = std::filesystem::is_regular_file(path, failure);
    // A modifier that failed while the export evaluated its node: the file holds a failed result.
    if (const std::string failed = FirstPluginError(Tavrin::Utf16ToUtf8(ListenedSince(before))); exported && written && !failed.empty()) {
        error = "the plug-in reported an error: " + failed;
        return false;
    }
    if (exported && written)
        return true;
    std::string reason = PluginReason(before);
    if (reason.empty())
        reason = asked;
    if (reason.empty())
        reason = exported ? "the exporter wrote nothing" : "the exporter gave no reason";
    error = reason;
    return false;
}

bool ImportThroughFileMenu(const std::string& path, INode*& made, std::string& error)
{
    made = nullptr;
    std::error_code failure;
    if (!std::filesystem::exists(path, failure)) {
        error = "there is no such file";
        return false;
    }
    std::string known;
    const std::string extension = ExtensionOf(path);
    if (!TakenBySome<SceneImport>(SCENE_IMPORT_CLASS_ID, extension, known)) {
        error = NoPluginTakes("importer", extension, known);
        return false;
    }
    Interface* core = GetCOREInterface();
    INode* root = core->GetRootNode();
    const int before = root->NumberOfChildren();
    const std::wstring listened = MaxScript::GetListenerText();
    const bool imported = core->ImportFromFile(path.c_str(), TRUE) != 0;
    const int added = root->NumberOfChildren() - before;
    if (imported && added == 1) {
        made = root->GetChildNode(before);
        return true;
    }
    std::string reason = PluginReason(listened);
    if (reason.empty())
        reason = !imported ? "the importer gave no reason" : added == 0 ? "the importer made no node" : "the importer made " + std::to_string(added) + " nodes";
    error = reason;
    return false;
}

}  // namespace kvmax

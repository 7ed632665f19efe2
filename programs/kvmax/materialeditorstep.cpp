/*
 * Plays a JSON list of control uses against the live rollout of a node's material or map, by
 * driving the real windows instead of setting parameters. RunMaterialEditor checks the step, finds
 * the node, opens the editor and settles on one page window, which the uses and the picture then
 * share. Each use finds its control by id and window class, checks its value and acts before the
 * next use is read. Wrong input ends the run with a SceneError carrying the JSON path. The small
 * helpers hold the checks on window class, number text and colour range.
 */
#include "programs/kvmax/materialeditorstep.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>

#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/mtledit/mtleditor.h"
#include "platform/max/mtledit/paramdlg.h"
#include "platform/max/render/shader.h"
#include "platform/max/render/stdmat.h"
#include "platform/win32/controls.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/windows.h"
#include "programs/kvmax/scenechecks.h"
#include "programs/kvmax/scenekeys.h"
#include "programs/kvmax/scenemaps.h"

namespace kvmax {
namespace {

bool IsOfClass(HWND window, const wchar_t* className)
{
    // GetClassNameW cuts a longer name to 63 characters and returns 0 on failure, which counts as
    // no match. The comparison is exact, case included.
    wchar_t name[64];
    const int length = GetClassNameW(window, name, 64);
    return length > 0 && std::wstring(name, static_cast<size_t>(length)) == className;
}

// The control of that id on the rollout, of the class the use needs.
HWND Control(HWND page, const Json::Value& id, const wchar_t* className, const char* kind, const std::string& at)
{
    const int number = ReadWholeNumber(id, at, "control id (a whole number)");
    HWND control = GetDlgItem(page, number);
    // The class must match as well as the id, so that an id belonging to another kind of control
    // is refused before it gets input meant for this kind.
    if (!control || !IsOfClass(control, className))
        throw SceneError{at, "the rollout (template " + std::to_string(Win32::GetDialogTemplateId(page)) + ") has no " + kind +
                                 " " + std::to_string(number)};
    return control;
}

// A decimal number as a user types it into an edit box, within what a float holds: no hex, no
// infinity, nothing a float conversion would take out of range.
bool IsFloatText(std::string_view text)
{
    double value = 0.0;
    const char* end = text.data() + text.size();
    // from_chars stops at the first character it can't use, so end must be reached: "0x10" stops
    // at the x and fails. "1e3" passes; "inf" parses but isn't finite; "1e39" fits a double but
    // exceeds the float limit. Leading blanks aren't skipped, so the caller trims first.
    const auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && std::isfinite(value) &&
           std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

int Channel(const Json::Value& v, const std::string& at)
{
    // isIntegral also accepts a real without a fraction, so 255.0 passes as 255 while 12.5 and 256
    // are refused.
    if (!v.isIntegral() || v.asInt64() < 0 || v.asInt64() > 255)
        throw SceneError{at, "expected a colour channel from 0 to 255"};
    return v.asInt();
}

}  // namespace

void RunMaterialEditor(const Json::Value& step, const std::filesystem::path& folder, std::ostream& out,
                       RolloutPicture& picture)
{
    // Without a step, picture is left as the caller passed it.
    if (step.isNull())
        return;
    if (!step.isObject() || !step["node"].isString())
        throw SceneError{"materialEditor", "expected an object with \"node\""};
    CheckKeys(step, kMaterialEditorKeys, "materialEditor");
    INode* node = GetCOREInterface()->GetINodeByName(step["node"].asCString());
    if (!node)
        throw SceneError{"materialEditor.node", "no node named '" + step["node"].asString() + "'"};
    auto* material = dynamic_cast<StdMat2*>(node->GetMtlRef());
    // A map in the node's material slot (a "diffuseMap") opens in its own rollouts.
    auto* texmap = material ? nullptr : dynamic_cast<Texmap*>(node->GetMtlRef());
    // From here on exactly one of material and texmap is set, and a material has a shader.
    if (!texmap && (!material || !material->GetShader()))
        throw SceneError{"materialEditor.node", "the node has no Standard material with a shader, nor a map"};
    // Checked before the editor opens, so a bad file name stops the step before a control is
    // touched.
    if (step.isMember("picture") && (!step["picture"].isString() || step["picture"].asString().empty()))
        throw SceneError{"materialEditor.picture", "expected a file name"};

    MaterialEditor editor;
    if (step.isMember("time"))
        editor.SetTime(ReadWholeNumber(step["time"], "materialEditor.time", "whole number of ticks"));
    // Stays null for a map, which is how the "map" use below tells the two cases apart.
    ShaderParamDlg* rollout = nullptr;
    HWND page = nullptr;
    if (texmap) {
        auto* rollouts = dynamic_cast<IAutoMParamDlg*>(editor.ShowMap(texmap));
        if (!rollouts || rollouts->NumPages() == 0)
            throw SceneError{"materialEditor.node", "the node's map has no rollout"};
        // Only the first page is used: controls on further pages aren't looked up, nor are those
        // pages pictured.
        page = rollouts->GetPage(0);
    } else {
        rollout = editor.Open(material);
        if (!rollout)
            throw SceneError{"materialEditor.node", "the material's shader has no rollout"};
        page = rollout->GetHWnd();
    }
    // A missing list reads as null with size 0, so a step may just open the rollout and take its
    // picture.
    const Json::Value& controls = step["controls"];
    if (!controls.isNull() && !controls.isArray())
        throw SceneError{"materialEditor.controls", "expected a list of control uses"};
    // An error in controls[2] is thrown after uses 0 and 1 have already been carried out.
    for (Json::ArrayIndex i = 0; i < controls.size(); ++i) {
        const std::string at = "materialEditor.controls[" + std::to_string(i) + "]";
        const Json::Value& use = controls[i];
        if (!use.isObject())
            throw SceneError{at, "expected {\"edit\", \"text\"}, {\"swatch\", \"color\"}, {\"button\"} or {\"map\", \"texmap\"}"};
        if (use.isMember("edit")) {
            CheckKeys(use, kMaterialEditorTypeKeys, at);
            HWND edit = Control(page, use["edit"], CUSTEDITWINDOWCLASS, "edit", at + ".edit");
            // Trimming serves the check only; the text is typed as given, blanks included.
            if (!use["text"].isString() || !IsFloatText(Tavrin::Trim(use["text"].asString())))
                throw SceneError{at + ".text", "expected the number to type, as text (a decimal number a float holds)"};
            MaxSDK::Testing::EnterText(page, GetDlgCtrlID(edit), use["text"].asString());
        } else if (use.isMember("swatch")) {
            CheckKeys(use, kMaterialEditorSwatchKeys, at);
            HWND swatch = Control(page, use["swatch"], COLORSWATCHWINDOWCLASS, "colour swatch", at + ".swatch");
            const Json::Value& c = use["color"];
            if (!c.isArray() || c.size() != 3)
                throw SceneError{at + ".color", "expected [r, g, b] from 0 to 255"};
            // RGB keeps only the low byte of each value, so without Channel's range check 256
            // would turn into 0.
            const COLORREF colour = RGB(Channel(c[0], at + ".color[0]"), Channel(c[1], at + ".color[1]"),
                                        Channel(c[2], at + ".color[2]"));
            MaxSDK::Testing::PickSwatchColor(page, GetDlgCtrlID(swatch), colour);
        } else if (use.isMember("button")) {
            CheckKeys(use, kMaterialEditorButtonKeys, at);
            HWND button = Control(page, use["button"], L"BUTTON", "check box or radio button", at + ".button");
            // A group box or a push button is a BUTTON too; a use clicks only what keeps a state.
            const DWORD type = static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE)) & BS_TYPEMASK;
            // Three-state boxes are refused too, as they aren't among these four types.
            if (type != BS_CHECKBOX && type != BS_AUTOCHECKBOX && type != BS_RADIOBUTTON && type != BS_AUTORADIOBUTTON)
                throw SceneError{at + ".button", "control " + std::to_string(GetDlgCtrlID(button)) + " is no check box or radio button"};
            // SendMessageW returns once the click has been handled, so the next use meets the new
            // state. A click on an automatic check box flips it, so the result depends on its
            // state before.
            SendMessageW(button, BM_CLICK, 0, 0);
        } else if (use.isMember("map")) {
            CheckKeys(use, kMaterialEditorMapKeys, at);
            HWND button = Control(page, use["map"], CUSTBUTTONWINDOWCLASS, "map button", at + ".map");
            if (!rollout)
                throw SceneError{at + ".map", "a map's rollout takes no maps dropped here"};
            // Tested before the map is read, so a wrong button leaves no map to dispose of.
            if (rollout->FindSubTexFromHWND(button) < 0)
                throw SceneError{at + ".map", "the button is no map button"};
            Texmap* map = ReadTexmapValue(use["texmap"], at + ".texmap", folder);
            if (!MaxSDK::Testing::DropOnCustButton(page, GetDlgCtrlID(button), map, TEXMAP_CLASS_ID)) {
                // A refused map that nothing refers to is deleted here; one with dependents is
                // still in use elsewhere and must stay.
                if (map && map->Dependents().empty())
                    map->DeleteThis();
                throw SceneError{at + ".texmap", "the map button does not take that map"};
            }
        } else {
            throw SceneError{at, "expected {\"edit\", \"text\"}, {\"swatch\", \"color\"}, {\"button\"} or {\"map\", \"texmap\"}"};
        }
    }
    MSTR shownName;
    if (texmap)
        texmap->GetClassName(shownName);
    else
        material->GetShader()->GetClassName(shownName);
    out << "kvmax: edited the " << (texmap ? "map" : "material") << " of '" << step["node"].asString() << "' in the "
        << shownName.data() << " rollout (" << controls.size() << " uses)\n";
    if (step.isMember("picture")) {
        // Pages are painted after the last use and rasterized before Close, while the page window
        // still exists.
        editor.PaintPages();
        picture.file = step["picture"].asString();
        picture.image = Win32::RasterizeWindow(page);
    }
    editor.Close();
}

}  // namespace kvmax

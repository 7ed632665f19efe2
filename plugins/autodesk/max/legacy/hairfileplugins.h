#pragma once
// Native hair files (".kvh") through the File menu: the scene exporter with its settings dialog,
// the script function KvHairExport, and the importer that makes a baked hair or guides node.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/max/classes/impexp.h"

class INode;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Stream flags the dialogs set (their meaning inside the stream is the containers').
enum : uint32_t {
    HairFileFlag_Text = 1,
    HairFileFlag_Guides = 2,
    HairFileFlag_Default = 4,
    HairFileFlag_RootTransforms = 8,
    HairFileFlag_SurfaceDependency = 16,
    HairFileFlag_GuideDependency = 32,
    HairFileFlag_UVCoordinates = 64,
};

enum : int {
    IDD_HAIR_EXPORT = 161,
    IDD_HAIR_IMPORT = 162,
    IDC_HAIREXP_BINARY = 1246,
    IDC_HAIREXP_ASCII = 1247,
    IDC_HAIREXP_ROOT_TRANSFORMS = 1251,
    IDC_HAIREXP_SURFACE_DEPENDENCY = 1249,
    IDC_HAIREXP_GUIDE_DEPENDENCY = 1248,
    IDC_HAIREXP_UV = 1212,
    IDC_HAIREXP_CHANNEL_DATA = 1259,
    IDC_HAIREXP_DEINSTANCE = 1210,
    IDC_HAIREXP_ANIMATION = 1250,
    IDC_HAIREXP_FROM_EDIT = 1260,
    IDC_HAIREXP_FROM_SPIN = 1261,
    IDC_HAIREXP_TO_EDIT = 1022,
    IDC_HAIREXP_TO_SPIN = 1023,
    IDC_HAIREXP_STEP_EDIT = 1024,
    IDC_HAIREXP_STEP_SPIN = 1025,
    IDC_HAIRIMP_ANIMATION = 1367,
    IDC_HAIRIMP_CHANNEL_DATA = 1213,
    IDC_HAIRIMP_FROM_EDIT = 1361,
    IDC_HAIRIMP_FROM_SPIN = 1362,
    IDC_HAIRIMP_TO_EDIT = 1363,
    IDC_HAIRIMP_TO_SPIN = 1364,
    IDC_HAIRIMP_STEP_EDIT = 1365,
    IDC_HAIRIMP_STEP_SPIN = 1366,
};

// What the exchange plug-ins' settings dialogs share.
namespace ExchangeDialog {
void SetCheck(HWND dialog, int id, bool on);
bool Checked(HWND dialog, int id);
// Radio buttons of one group: chosen alone is on.
void CheckOneOf(HWND dialog, int chosen, std::initializer_list<int> group);
// The active window, else the main window.
HWND Owner(Interface* ip);
// A spinner's value, or fallback when the dialog has no such spinner.
int SpinnerInt(HWND dialog, int spinnerId, int fallback);
float SpinnerFloat(HWND dialog, int spinnerId, float fallback);
}  // namespace ExchangeDialog

// Writes the hair or guides of node to path: one frame, or every stepFrames frames from fromFrame
// up to (not including) toFrame when toFrame is past fromFrame. False for no node, a node that
// holds neither, a step below one frame, a topology change inside the range (the frames before it
// are still written) or a failed write.
bool ExportHair(const std::wstring& path, int fromFrame, int toFrame, int stepFrames, INode* node, Interface* ip, uint32_t flags);

class HairExporter : public SceneExport {
public:
    int ExtCount() override { return 1; }
    const MCHAR* Ext(int n) override;
    const MCHAR* LongDesc() override { return "Kv Hair File"; }
    const MCHAR* ShortDesc() override { return "Kv Hair"; }
    const MCHAR* AuthorName() override;
    const MCHAR* CopyrightMessage() override;
    const MCHAR* OtherMessage1() override { return ""; }
    const MCHAR* OtherMessage2() override { return ""; }
    unsigned int Version() override { return 100; }
    void ShowAbout(HWND) override {}
    int DoExport(const MCHAR* name, ExpInterface* ei, Interface* ip, BOOL suppressPrompts = FALSE, DWORD options = 0) override;
    BOOL SupportsOptions(int, DWORD) override { return TRUE; }

    int32_t flags = HairFileFlag_Default | HairFileFlag_RootTransforms | HairFileFlag_SurfaceDependency |
                    HairFileFlag_GuideDependency;
    int32_t isGuides = 0;
    int32_t exportChannelData = 1;
    int32_t animate = 0;
    int32_t fromFrame = 0;
    int32_t toFrame = 100;
    int32_t stepFrames = 2;
    int32_t accepted = 1;
};

class KavrHairImport : public SceneImport {
public:
    int ExtCount() override { return 1; }
    const MCHAR* Ext(int n) override;
    const MCHAR* LongDesc() override { return "Kv Hair File"; }
    const MCHAR* ShortDesc() override { return "Kv Hair"; }
    const MCHAR* AuthorName() override;
    const MCHAR* CopyrightMessage() override;
    const MCHAR* OtherMessage1() override { return ""; }
    const MCHAR* OtherMessage2() override { return ""; }
    unsigned int Version() override { return 100; }
    void ShowAbout(HWND) override {}
    int DoImport(const MCHAR* name, ImpInterface* ii, Interface* ip, BOOL suppressPrompts = FALSE) override;

    bool accepted = true;
    // Off until the dialog says otherwise: an import without prompts brings no animation modifier.
    int32_t importAnimation = 0;
    int32_t fromFrame = 0;
    int32_t toFrame = 100;
    int32_t stepFrames = 2;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

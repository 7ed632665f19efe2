#pragma once
// Hair to and from Alembic archives through the File menu: the exporter with its options dialog
// and the export operation other parts of the plug-in call with their own settings, and the
// importer that makes a baked hair node reading the archive.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alembic/alembicexporter.h"
#include "platform/max/classes/impexp.h"
#include "platform/max/values/interval.h"

class INode;

namespace Tavrin::Plugins::Autodesk::Max {
class ProgressGuard;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

enum : int {
    IDD_ALEMBIC_EXPORT = 209,
    IDC_ABCEXP_FORMAT = 1490,
    IDC_ABCEXP_SELECTED = 1426,
    IDC_ABCEXP_ALL = 1427,
    IDC_ABCEXP_RENDER_VERSION = 1482,
    IDC_ABCEXP_CHANNELS = 1486,
    IDC_ABCEXP_UVS = 1487,
    IDC_ABCEXP_WIDTHS = 1488,
    IDC_ABCEXP_STRAND_IDS = 1489,
    IDC_ABCEXP_VELOCITIES = 1485,
    IDC_ABCEXP_CENTER_SPIN = 1439,
    IDC_ABCEXP_CENTER_EDIT = 1438,
    IDC_ABCEXP_LENGTH_SPIN = 1441,
    IDC_ABCEXP_LENGTH_EDIT = 1440,
    IDC_ABCEXP_STATIC = 1428,
    IDC_ABCEXP_ANIMATION_RANGE = 1429,
    IDC_ABCEXP_CUSTOM_RANGE = 1430,
    IDC_ABCEXP_FROM_SPIN = 1432,
    IDC_ABCEXP_FROM_EDIT = 1431,
    IDC_ABCEXP_TO_SPIN = 1434,
    IDC_ABCEXP_TO_EDIT = 1433,
    IDC_ABCEXP_X_UP = 1435,
    IDC_ABCEXP_Y_UP = 1436,
    IDC_ABCEXP_Z_UP = 1437,
    IDC_ABCEXP_WORLD = 1484,
    IDC_ABCEXP_SEPARATE_FILES = 1483,
};

using AlembicStrandExporter = Tavrin::Plugins::Kavrilon::AlembicExporter;

// The selected nodes in selection order, or every node of the scene depth first (the root aside),
// whose evaluated object at the current time answers the hair interface.
std::vector<INode*> CollectSelectedHairNodes(Interface* ip);
std::vector<INode*> CollectSceneHairNodes(Interface* ip);

// Keeps the times sorted and without repeats.
void InsertSampleTime(std::vector<double>& times, double seconds);

// Samples each node from start to end ticks: again one frame after its validity ends, once for a
// static node. Fills each entry's positions into the shared, sorted time list. With progress, shows
// how far it came and answers false when the user cancelled.
bool CollectSampleTimes(std::vector<AlembicStrandExporter::ExportNode>& nodes, std::vector<double>& times, TimeValue start,
                        TimeValue end, ProgressGuard* progress = nullptr);

// Seconds of the archive back to the tick they were taken at.
TimeValue SecondsToTicks(double seconds);

class AlembicExporter : public SceneExport {
public:
    AlembicExporter();

    int ExtCount() override { return 1; }
    const MCHAR* Ext(int n) override;
    const MCHAR* LongDesc() override { return "Kavrilon Alembic File"; }
    const MCHAR* ShortDesc() override { return "Kavrilon Alembic"; }
    const MCHAR* AuthorName() override;
    const MCHAR* CopyrightMessage() override;
    const MCHAR* OtherMessage1() override { return ""; }
    const MCHAR* OtherMessage2() override { return ""; }
    unsigned int Version() override { return 100; }
    void ShowAbout(HWND hWnd) override;
    int DoExport(const MCHAR* name, ExpInterface* ei, Interface* ip, BOOL suppressPrompts = FALSE, DWORD options = 0) override;
    BOOL SupportsOptions(int, DWORD) override { return TRUE; }

    // The export operation: settings carry the path and channel switches; true when every write
    // succeeded.
    static bool Export(AlembicStrandExporter::Parameters& settings, bool selectedOnly, int fromFrame, int toFrame,
                       bool renderVersion, bool separateFiles, Interface* ip);

    int32_t selectedOnly = 1;
    int32_t fromFrame = 0;
    int32_t toFrame = 100;
    bool renderVersion = false;
    bool accepted = true;
    bool separateFiles = false;
    AlembicStrandExporter::Parameters settings;
};

class AlembicImporter : public SceneImport {
public:
    int ExtCount() override { return 1; }
    const MCHAR* Ext(int n) override;
    const MCHAR* LongDesc() override { return "Kavrilon Alembic File"; }
    const MCHAR* ShortDesc() override { return "Kavrilon Alembic"; }
    const MCHAR* AuthorName() override;
    const MCHAR* CopyrightMessage() override;
    const MCHAR* OtherMessage1() override { return ""; }
    const MCHAR* OtherMessage2() override { return ""; }
    unsigned int Version() override { return 100; }
    void ShowAbout(HWND hWnd) override;
    int DoImport(const MCHAR* name, ImpInterface* ii, Interface* ip, BOOL suppressPrompts = FALSE) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

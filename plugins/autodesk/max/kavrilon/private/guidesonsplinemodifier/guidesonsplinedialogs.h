/*
 * Lays out the distribution and guide generation rollouts as static control tables with a dialog
 * template for each. The control ids are the link to the parameters: the block description in
 * guidesonsplinemodifier.cpp names the same edit and spinner ids, and the toolbar there names
 * 1170. An id changed on one side only would leave its parameter without a control.
 */
#pragma once
// The first two rollouts of Guides on Spline, in dialog units: "Distribution Settings" (147) and
// "Guide Generation" (185). The third is the shared curve rollout (508).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Rows are 12 units apart, with the label 2 units below the top of its edit field. The spinner
// starts at 93, one unit past the field's end at 60 + 32. Edit and spinner ids are not always
// neighbours: the seed pairs 1347 with 1174, and randomize Y pairs 1195 with 1198. Labels and
// group boxes use -1, as no code addresses them.
inline const Win32::ControlTemplate kSplineDistributionControls[] = {
    {1170, CUSTTOOLBARWINDOWCLASS, L"", 0, 4, 4, 100, 28},
    {-1, L"BUTTON", L"Distribution Parameters", BS_GROUPBOX, 4, 36, 100, 36},
    {-1, L"STATIC", L"Root Count:", 0, 8, 46, 50, 8},
    {1171, CUSTEDITWINDOWCLASS, L"", 0, 60, 44, 32, 10},
    {1172, SPINNERWINDOWCLASS, L"", 0, 93, 44, 7, 10},
    {-1, L"STATIC", L"Random Seed:", 0, 8, 58, 50, 8},
    {1347, CUSTEDITWINDOWCLASS, L"", 0, 60, 56, 32, 10},
    {1174, SPINNERWINDOWCLASS, L"", 0, 93, 56, 7, 10},
    {-1, L"BUTTON", L"Twist", BS_GROUPBOX, 4, 76, 100, 48},
    {-1, L"STATIC", L"X (Zenith):", 0, 8, 86, 50, 8},
    {1181, CUSTEDITWINDOWCLASS, L"", 0, 60, 84, 32, 10},
    {1182, SPINNERWINDOWCLASS, L"", 0, 93, 84, 7, 10},
    {-1, L"STATIC", L"Y (Azimuth):", 0, 8, 98, 50, 8},
    {1185, CUSTEDITWINDOWCLASS, L"", 0, 60, 96, 32, 10},
    {1186, SPINNERWINDOWCLASS, L"", 0, 93, 96, 7, 10},
    {-1, L"STATIC", L"Z (Longitude):", 0, 8, 110, 50, 8},
    {1187, CUSTEDITWINDOWCLASS, L"", 0, 60, 108, 32, 10},
    {1188, SPINNERWINDOWCLASS, L"", 0, 93, 108, 7, 10},
    {-1, L"BUTTON", L"Curl", BS_GROUPBOX, 4, 128, 100, 48},
    {-1, L"STATIC", L"X:", 0, 8, 138, 50, 8},
    {1183, CUSTEDITWINDOWCLASS, L"", 0, 60, 136, 32, 10},
    {1184, SPINNERWINDOWCLASS, L"", 0, 93, 136, 7, 10},
    {-1, L"STATIC", L"Y:", 0, 8, 150, 50, 8},
    {1189, CUSTEDITWINDOWCLASS, L"", 0, 60, 148, 32, 10},
    {1190, SPINNERWINDOWCLASS, L"", 0, 93, 148, 7, 10},
    {-1, L"STATIC", L"Z:", 0, 8, 162, 50, 8},
    {1191, CUSTEDITWINDOWCLASS, L"", 0, 60, 160, 32, 10},
    {1192, SPINNERWINDOWCLASS, L"", 0, 93, 160, 7, 10},
    {-1, L"BUTTON", L"Randomize", BS_GROUPBOX, 4, 180, 100, 48},
    {-1, L"STATIC", L"X:", 0, 8, 190, 50, 8},
    {1193, CUSTEDITWINDOWCLASS, L"", 0, 60, 188, 32, 10},
    {1194, SPINNERWINDOWCLASS, L"", 0, 93, 188, 7, 10},
    {-1, L"STATIC", L"Y:", 0, 8, 202, 50, 8},
    {1195, CUSTEDITWINDOWCLASS, L"", 0, 60, 200, 32, 10},
    {1198, SPINNERWINDOWCLASS, L"", 0, 93, 200, 7, 10},
    {-1, L"STATIC", L"Z:", 0, 8, 214, 50, 8},
    {1196, CUSTEDITWINDOWCLASS, L"", 0, 60, 212, 32, 10},
    {1197, SPINNERWINDOWCLASS, L"", 0, 93, 212, 7, 10},
};

// These three pairs belong to the parameters that the block description assigns to map 1; the
// others with spinners stay on the first rollout.
inline const Win32::ControlTemplate kSplineGuideGenerationControls[] = {
    {-1, L"BUTTON", L"Length and Detail", BS_GROUPBOX, 4, 4, 100, 48},
    {-1, L"STATIC", L"Length:", 0, 8, 14, 50, 8},
    {1177, CUSTEDITWINDOWCLASS, L"", 0, 60, 12, 32, 10},
    {1178, SPINNERWINDOWCLASS, L"", 0, 93, 12, 7, 10},
    {-1, L"STATIC", L"Randomness:", 0, 8, 26, 50, 8},
    {1179, CUSTEDITWINDOWCLASS, L"", 0, 60, 24, 32, 10},
    {1180, SPINNERWINDOWCLASS, L"", 0, 93, 24, 7, 10},
    {-1, L"STATIC", L"Num. Pts (Detail):", 0, 8, 38, 50, 8},
    {1175, CUSTEDITWINDOWCLASS, L"", 0, 60, 36, 32, 10},
    {1176, SPINNERWINDOWCLASS, L"", 0, 93, 36, 7, 10},
};

// The height follows from the last group box: 180 + 48 plus a margin of 4 gives 232. Another row
// needs a larger height, while the control count adjusts itself.
inline const Win32::DialogTemplate kSplineDistributionDialog = {147, L"Distribution Settings", 108, 232,
                                                                kSplineDistributionControls,
                                                                static_cast<int>(std::size(kSplineDistributionControls))};
// The same sum for a single group: 4 + 48 + 4 gives 56, and 4 + 100 + 4 gives the width of 108
// that both dialogs share.
inline const Win32::DialogTemplate kSplineGuideGenerationDialog = {
    185, L"Guide Generation", 108, 56, kSplineGuideGenerationControls,
    static_cast<int>(std::size(kSplineGuideGenerationControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

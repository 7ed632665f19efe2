/*
 * Lays out the map's rollout as constant data: three framed groups of rows, and a template that
 * joins them to the dialog's id, title and size. The literal control ids are the link to the
 * parameter block, whose description in guidechannelmap.cpp names the same numbers.
 */
#pragma once
// The hair map's rollout "Guide Channels Map Options" (190), in dialog units: hair colour, the
// channel parameters and the channel sub-maps. The block's automatic rollout binds its controls.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Changing an id here without changing it in GuideChannelTexmap::BlockDescription leaves that
// parameter without its control. The four channel buttons are listed there as 1392, 1377, 1378,
// 1393, the same order as here from top to bottom, and their place in that list stands for
// chanType 0 to 3.
inline const Win32::ControlTemplate kGuideChannelMapControls[] = {
    {-1, L"BUTTON", L"Hair Color", BS_GROUPBOX, 4, 4, 209, 62},
    {-1, L"STATIC", L"Root:", 0, 10, 18, 30, 8},
    {1384, COLORSWATCHWINDOWCLASS, L"", 0, 44, 16, 30, 12},
    {1385, CUSTBUTTONWINDOWCLASS, L"None", 0, 78, 16, 128, 12},
    {-1, L"STATIC", L"Tip:", 0, 10, 32, 30, 8},
    {1386, COLORSWATCHWINDOWCLASS, L"", 0, 44, 30, 30, 12},
    {1387, CUSTBUTTONWINDOWCLASS, L"None", 0, 78, 30, 128, 12},
    {-1, L"STATIC", L"Hue Variation:", 0, 10, 48, 50, 8},
    {1388, CUSTEDITWINDOWCLASS, L"", 0, 62, 46, 30, 10},
    {1389, SPINNERWINDOWCLASS, L"", 0, 93, 46, 7, 10},
    {-1, L"STATIC", L"Value Variation:", 0, 108, 48, 56, 8},
    {1390, CUSTEDITWINDOWCLASS, L"", 0, 166, 46, 30, 10},
    {1391, SPINNERWINDOWCLASS, L"", 0, 197, 46, 7, 10},
    {-1, L"BUTTON", L"Channel Parameters", BS_GROUPBOX, 4, 70, 209, 70},
    {1392, L"BUTTON", L"Don't Use Channels", BS_AUTORADIOBUTTON, 10, 82, 90, 10},
    {1377, L"BUTTON", L"Per-Root Channel", BS_AUTORADIOBUTTON, 10, 94, 90, 10},
    {1378, L"BUTTON", L"Per-Vertex Channel", BS_AUTORADIOBUTTON, 10, 106, 90, 10},
    {1393, L"BUTTON", L"Vertex Colors", BS_AUTORADIOBUTTON, 10, 118, 90, 10},
    {-1, L"STATIC", L"Channel Index:", 0, 108, 84, 56, 8},
    {1379, CUSTEDITWINDOWCLASS, L"", 0, 166, 82, 30, 10},
    {1380, SPINNERWINDOWCLASS, L"", 0, 197, 82, 7, 10},
    {-1, L"STATIC", L"Channel Span:", 0, 108, 98, 56, 8},
    {1037, CUSTEDITWINDOWCLASS, L"", 0, 166, 96, 30, 10},
    {1038, SPINNERWINDOWCLASS, L"", 0, 197, 96, 7, 10},
    {-1, L"BUTTON", L"Channel Sub-Maps", BS_GROUPBOX, 4, 144, 209, 44},
    {1381, L"BUTTON", L"Map #1", BS_AUTOCHECKBOX, 10, 158, 40, 10},
    {1382, COLORSWATCHWINDOWCLASS, L"", 0, 52, 156, 30, 12},
    {1383, CUSTBUTTONWINDOWCLASS, L"None", 0, 86, 156, 120, 12},
    {1212, L"BUTTON", L"Map #2", BS_AUTOCHECKBOX, 10, 172, 40, 10},
    {1211, COLORSWATCHWINDOWCLASS, L"", 0, 52, 170, 30, 12},
    {1120, CUSTBUTTONWINDOWCLASS, L"None", 0, 86, 170, 120, 12},
};

// The id 190 has to equal kGuideChannelDialog. The frames set the size: 4 + 209 + 4 = 217 across,
// and the last frame's end, 144 + 44, plus 4 gives 192 down.
inline const Win32::DialogTemplate kGuideChannelMapDialog = {
    190, L"Guide Channels Map Options", 217, 192, kGuideChannelMapControls,
    static_cast<int>(std::size(kGuideChannelMapControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

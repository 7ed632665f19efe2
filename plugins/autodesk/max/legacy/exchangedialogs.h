/*
 * Describes three modal-style settings windows as constant data, with no code that runs. Each
 * window is a pair: an array of control rows, then a template that joins the dialog id, title and
 * size to that array and its length. A row gives the control id, window class, caption, style bits
 * and then x, y, width and height. Initial values, ranges and the link between an edit field and
 * its spinner are not in the rows, so whatever opens a dialog has to set them through the control
 * ids.
 */
#pragma once
// The exchange plug-ins' settings dialogs, in dialog units: hair file export (161) and import
// (162), Alembic export (209).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"
#include "plugins/autodesk/max/legacy/alembicplugins.h"
#include "plugins/autodesk/max/legacy/hairfileplugins.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Rows with id -1 are fixed text or the frame, which cannot be told apart by id and so are not
// meant to be looked up. The frame spans y 4 to 40 and encloses the two encoding buttons, the
// lower of which ends at 26 + 10 = 36. Each edit field has its spinner one unit to its right: From
// runs from 6 to 46 and its spinner from 47 to 54. The three fields repeat every 52 units, at x 6,
// 58 and 110.
inline const Win32::ControlTemplate kHairExportControls[] = {
    {-1, L"BUTTON", L"Encoding", BS_GROUPBOX, 6, 4, 150, 36},
    {IDC_HAIREXP_BINARY, L"BUTTON", L"Binary", BS_AUTORADIOBUTTON, 12, 14, 60, 10},
    {IDC_HAIREXP_ASCII, L"BUTTON", L"ASCII (Readable)", BS_AUTORADIOBUTTON, 12, 26, 80, 10},
    {IDC_HAIREXP_ROOT_TRANSFORMS, L"BUTTON", L"Export Root Transforms", BS_AUTOCHECKBOX, 6, 46, 150, 10},
    {IDC_HAIREXP_SURFACE_DEPENDENCY, L"BUTTON", L"Export Surface Dependency", BS_AUTOCHECKBOX, 6, 58, 150, 10},
    {IDC_HAIREXP_GUIDE_DEPENDENCY, L"BUTTON", L"Export Guide Dependency", BS_AUTOCHECKBOX, 6, 70, 150, 10},
    {IDC_HAIREXP_UV, L"BUTTON", L"Export UV Coordinates", BS_AUTOCHECKBOX, 6, 82, 150, 10},
    {IDC_HAIREXP_CHANNEL_DATA, L"BUTTON", L"Export Channel Data", BS_AUTOCHECKBOX, 6, 94, 150, 10},
    {IDC_HAIREXP_DEINSTANCE, L"BUTTON", L"De-Instance Vertices", BS_AUTOCHECKBOX, 6, 106, 150, 10},
    {IDC_HAIREXP_ANIMATION, L"BUTTON", L"Export Hair Animation", BS_AUTOCHECKBOX, 6, 122, 150, 10},
    {-1, L"STATIC", L"From:", 0, 6, 136, 40, 8},
    {IDC_HAIREXP_FROM_EDIT, CUSTEDITWINDOWCLASS, L"", 0, 6, 146, 40, 10},
    {IDC_HAIREXP_FROM_SPIN, SPINNERWINDOWCLASS, L"", 0, 47, 146, 7, 10},
    {-1, L"STATIC", L"To:", 0, 58, 136, 40, 8},
    {IDC_HAIREXP_TO_EDIT, CUSTEDITWINDOWCLASS, L"", 0, 58, 146, 40, 10},
    {IDC_HAIREXP_TO_SPIN, SPINNERWINDOWCLASS, L"", 0, 99, 146, 7, 10},
    {-1, L"STATIC", L"Step:", 0, 110, 136, 40, 8},
    {IDC_HAIREXP_STEP_EDIT, CUSTEDITWINDOWCLASS, L"", 0, 110, 146, 40, 10},
    {IDC_HAIREXP_STEP_SPIN, SPINNERWINDOWCLASS, L"", 0, 151, 146, 7, 10},
    {IDOK, L"BUTTON", L"Export", BS_DEFPUSHBUTTON, 40, 164, 50, 14},
    {IDCANCEL, L"BUTTON", L"Cancel", 0, 96, 164, 50, 14},
};

// The size follows from the rows and has to be changed with them. The buttons end at y 164 + 14 =
// 178, and 6 units of margin give 184. The last spinner ends at x 151 + 7 = 158, and the same
// margin gives 164. The row count comes from std::size, so a new row needs no second edit here.
inline const Win32::DialogTemplate kHairExportDialog = {IDD_HAIR_EXPORT, L"Hair Export Settings", 164, 184, kHairExportControls,
                                                        static_cast<int>(std::size(kHairExportControls))};

// The frame range uses the same three columns as the export dialog, moved up because only two
// check boxes stand above it. The ids are a separate IDC_HAIRIMP set, so code written for the
// export dialog's controls does not find these. IDOK and IDCANCEL are the standard ids that the
// Windows dialog manager sends for Enter and Esc.
inline const Win32::ControlTemplate kHairImportControls[] = {
    {IDC_HAIRIMP_ANIMATION, L"BUTTON", L"Import Hair Animation (If Any)", BS_AUTOCHECKBOX, 6, 6, 150, 10},
    {IDC_HAIRIMP_CHANNEL_DATA, L"BUTTON", L"Import Channel Data", BS_AUTOCHECKBOX, 6, 18, 150, 10},
    {-1, L"STATIC", L"From:", 0, 6, 34, 40, 8},
    {IDC_HAIRIMP_FROM_EDIT, CUSTEDITWINDOWCLASS, L"", 0, 6, 44, 40, 10},
    {IDC_HAIRIMP_FROM_SPIN, SPINNERWINDOWCLASS, L"", 0, 47, 44, 7, 10},
    {-1, L"STATIC", L"To:", 0, 58, 34, 40, 8},
    {IDC_HAIRIMP_TO_EDIT, CUSTEDITWINDOWCLASS, L"", 0, 58, 44, 40, 10},
    {IDC_HAIRIMP_TO_SPIN, SPINNERWINDOWCLASS, L"", 0, 99, 44, 7, 10},
    {-1, L"STATIC", L"Step:", 0, 110, 34, 40, 8},
    {IDC_HAIRIMP_STEP_EDIT, CUSTEDITWINDOWCLASS, L"", 0, 110, 44, 40, 10},
    {IDC_HAIRIMP_STEP_SPIN, SPINNERWINDOWCLASS, L"", 0, 151, 44, 7, 10},
    {IDOK, L"BUTTON", L"Import", BS_DEFPUSHBUTTON, 40, 62, 50, 14},
    {IDCANCEL, L"BUTTON", L"Cancel", 0, 96, 62, 50, 14},
};

// Height is the button row's end, 62 + 14 = 76, plus the 6 unit margin.
inline const Win32::DialogTemplate kHairImportDialog = {IDD_HAIR_IMPORT, L"Hair Import Settings", 164, 82, kHairImportControls,
                                                        static_cast<int>(std::size(kHairImportControls))};

// The radio buttons form three separate choices: which objects, which time range and which up
// axis. Their rows carry only the button style, with no group style to mark where a choice starts.
// The combo box height of 60 includes its dropped-down list, so it may reach over the rows below
// without covering them while closed. Labels beside a field sit 2 units lower than the field, as
// at 192 against 190, to line their text up with its content.
inline const Win32::ControlTemplate kAlembicExportControls[] = {
    {-1, L"STATIC", L"Format:", 0, 6, 8, 40, 8},
    {IDC_ABCEXP_FORMAT, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 48, 6, 80, 60},
    {IDC_ABCEXP_SELECTED, L"BUTTON", L"Selected Hair Objects", BS_AUTORADIOBUTTON, 6, 22, 150, 10},
    {IDC_ABCEXP_ALL, L"BUTTON", L"All Hair Objects in the Scene", BS_AUTORADIOBUTTON, 6, 34, 150, 10},
    {IDC_ABCEXP_RENDER_VERSION, L"BUTTON", L"Export Render Version", BS_AUTOCHECKBOX, 6, 50, 150, 10},
    {IDC_ABCEXP_CHANNELS, L"BUTTON", L"Export Strand Data", BS_AUTOCHECKBOX, 6, 62, 150, 10},
    {IDC_ABCEXP_UVS, L"BUTTON", L"Export Texture Coordinates", BS_AUTOCHECKBOX, 6, 74, 150, 10},
    {IDC_ABCEXP_WIDTHS, L"BUTTON", L"Export Widths", BS_AUTOCHECKBOX, 6, 86, 150, 10},
    {IDC_ABCEXP_STRAND_IDS, L"BUTTON", L"Export Strand Ids", BS_AUTOCHECKBOX, 6, 98, 150, 10},
    {IDC_ABCEXP_VELOCITIES, L"BUTTON", L"Export Velocities", BS_AUTOCHECKBOX, 6, 110, 150, 10},
    {-1, L"STATIC", L"Int. Center:", 0, 6, 124, 50, 8},
    {IDC_ABCEXP_CENTER_EDIT, CUSTEDITWINDOWCLASS, L"", 0, 60, 122, 40, 10},
    {IDC_ABCEXP_CENTER_SPIN, SPINNERWINDOWCLASS, L"", 0, 101, 122, 7, 10},
    {-1, L"STATIC", L"Length:", 0, 6, 138, 50, 8},
    {IDC_ABCEXP_LENGTH_EDIT, CUSTEDITWINDOWCLASS, L"", 0, 60, 136, 40, 10},
    {IDC_ABCEXP_LENGTH_SPIN, SPINNERWINDOWCLASS, L"", 0, 101, 136, 7, 10},
    {IDC_ABCEXP_STATIC, L"BUTTON", L"No Animation / Static Hair", BS_AUTORADIOBUTTON, 6, 154, 150, 10},
    {IDC_ABCEXP_ANIMATION_RANGE, L"BUTTON", L"Current Animation Range", BS_AUTORADIOBUTTON, 6, 166, 150, 10},
    {IDC_ABCEXP_CUSTOM_RANGE, L"BUTTON", L"Custom Range:", BS_AUTORADIOBUTTON, 6, 178, 70, 10},
    {-1, L"STATIC", L"From:", 0, 6, 192, 30, 8},
    {IDC_ABCEXP_FROM_EDIT, CUSTEDITWINDOWCLASS, L"", 0, 36, 190, 40, 10},
    {IDC_ABCEXP_FROM_SPIN, SPINNERWINDOWCLASS, L"", 0, 77, 190, 7, 10},
    {-1, L"STATIC", L"To:", 0, 90, 192, 20, 8},
    {IDC_ABCEXP_TO_EDIT, CUSTEDITWINDOWCLASS, L"", 0, 110, 190, 40, 10},
    {IDC_ABCEXP_TO_SPIN, SPINNERWINDOWCLASS, L"", 0, 151, 190, 7, 10},
    {IDC_ABCEXP_X_UP, L"BUTTON", L"X-Up", BS_AUTORADIOBUTTON, 6, 208, 40, 10},
    {IDC_ABCEXP_Y_UP, L"BUTTON", L"Y-Up", BS_AUTORADIOBUTTON, 50, 208, 40, 10},
    {IDC_ABCEXP_Z_UP, L"BUTTON", L"Z-Up", BS_AUTORADIOBUTTON, 94, 208, 40, 10},
    {IDC_ABCEXP_WORLD, L"BUTTON", L"Use World Coordinates", BS_AUTOCHECKBOX, 6, 222, 150, 10},
    {IDC_ABCEXP_SEPARATE_FILES, L"BUTTON", L"Save each object into its own file", BS_AUTOCHECKBOX, 6, 234, 150, 10},
    {IDOK, L"BUTTON", L"Export", BS_DEFPUSHBUTTON, 40, 252, 50, 14},
    {IDCANCEL, L"BUTTON", L"Cancel", 0, 96, 252, 50, 14},
};

// Height is again the button row's end plus the margin: 252 + 14 + 6 = 272. Inserting a row higher
// up means moving the rows below it and raising this number by the same amount.
inline const Win32::DialogTemplate kAlembicExportDialog = {IDD_ALEMBIC_EXPORT, L"Kavrilon Alembic Export", 164, 272,
                                                           kAlembicExportControls,
                                                           static_cast<int>(std::size(kAlembicExportControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

#pragma once
// Toolbar frames of the host's user interface: a named frame holds a toolbar of custom buttons,
// and an installed handler sees the frame's messages (a pressed button arrives as WM_COMMAND with
// the button id). Frames are made by the host's interface customization (here: CreateCUIFrame).

#include <string>
#include <vector>

#include "platform/max/customui/customcontrols.h"

class CUIFrameMsgHandler {
public:
    virtual ~CUIFrameMsgHandler() = default;
    // Answers whether the message was handled; the host goes on with its own processing otherwise.
    virtual int ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

enum ControlType { CTB_PUSHBUTTON = 0, CTB_CHECKBUTTON = 1 };

// One tool: its kind, the image indices of its four states in the toolbar's image list, the
// image size, the button size and its id.
struct ToolButtonItem {
    ToolButtonItem(ControlType type, int enabledOut, int enabledIn, int disabledOut, int disabledIn, int imageWidth,
                   int imageHeight, int width, int height, int id)
        : type(type), images{enabledOut, enabledIn, disabledOut, disabledIn}, imageWidth(imageWidth),
          imageHeight(imageHeight), width(width), height(height), id(id)
    {
    }
    ControlType type;
    int images[4];
    int imageWidth, imageHeight;
    int width, height;
    int id;
};

// The tools sit left to right as custom buttons, children of the toolbar window. A tool asks the
// toolbar's parent for its tooltip with WM_NOTIFY (TTN_GETDISPINFOW, idFrom the tool's id).
class ICustToolbar {
public:
    virtual ~ICustToolbar() = default;
    virtual void SetImage(HIMAGELIST list) = 0;
    virtual void AddTool(const ToolButtonItem& item) = 0;
    virtual int GetNumItems() = 0;
    // Null for an id the toolbar lacks; the caller releases it.
    virtual ICustButton* GetICustButton(int id) = 0;
};
ICustToolbar* GetICustToolbar(HWND window);
void ReleaseICustToolbar(ICustToolbar* toolbar);
// Called by RegisterCustomControlClasses.
void RegisterToolbarClass();

class ICUIFrame {
public:
    virtual ~ICUIFrame() = default;
    virtual const MCHAR* GetName() = 0;
    virtual HWND GetContentHandle() = 0;
    virtual void InstallMsgHandler(CUIFrameMsgHandler* handler) = 0;
    virtual CUIFrameMsgHandler* GetMsgHandler() = 0;
};

class ICUIFrameMgr {
public:
    virtual ~ICUIFrameMgr() = default;
    // Null when no frame has that name.
    virtual ICUIFrame* GetICUIFrame(const MCHAR* name) = 0;
};
ICUIFrameMgr* GetCUIFrameMgr();

namespace MaxSDK {
// The host's interface customization: a frame named name whose toolbar holds one check button
// per id. A second frame of the same name replaces the first.
ICUIFrame* CreateCUIFrame(const std::string& name, const std::vector<int>& checkButtonIds);
void DestroyCUIFrame(const std::string& name);
}  // namespace MaxSDK

namespace MaxSDK::Testing {
// The user presses a toolbar button: a check button toggles, then the frame's handler gets
// WM_COMMAND with the button id.
void PressToolbarButton(const std::string& frameName, int id);
// The user hovers over a tool: the tooltip text its toolbar's parent gives (empty for none).
std::wstring HoverTool(HWND toolbar, int id);
}  // namespace MaxSDK::Testing

#pragma once
// Scene import and export plug-ins: the host picks one by the file's extension (Interface's
// ExportToFile and ImportFromFile) and makes a fresh instance for each file.

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/strings.h"
#include "platform/win32/handles.h"
#include "platform/win32/windef.h"

class Interface;

// DoExport's options.
constexpr DWORD SCENE_EXPORT_SELECTED = 1u << 0;

// ZoomExtents answers.
constexpr int ZOOMEXT_NOT_IMPLEMENTED = -1;
constexpr int ZOOMEXT_YES = 1;
constexpr int ZOOMEXT_NO = 0;

// What an exporter or importer is handed besides the core interface; the scene is reached through
// the core interface here.
class ExpInterface {
public:
    virtual ~ExpInterface() = default;
};

class ImpInterface {
public:
    virtual ~ImpInterface() = default;
    // Asks for a redraw of the viewports after an import.
    virtual void RedrawViews();
};

class SceneExport {
public:
    virtual ~SceneExport() = default;
    virtual int ExtCount() = 0;
    virtual const MCHAR* Ext(int n) = 0;
    virtual const MCHAR* LongDesc() = 0;
    virtual const MCHAR* ShortDesc() = 0;
    virtual const MCHAR* AuthorName() = 0;
    virtual const MCHAR* CopyrightMessage() = 0;
    virtual const MCHAR* OtherMessage1() = 0;
    virtual const MCHAR* OtherMessage2() = 0;
    virtual unsigned int Version() = 0;
    virtual void ShowAbout(HWND hWnd) = 0;
    // Nonzero on success.
    virtual int DoExport(const MCHAR* name, ExpInterface* ei, Interface* ip, BOOL suppressPrompts = FALSE, DWORD options = 0) = 0;
    virtual BOOL SupportsOptions(int ext, DWORD options)
    {
        (void)ext;
        (void)options;
        return FALSE;
    }
};

class SceneImport {
public:
    virtual ~SceneImport() = default;
    virtual int ExtCount() = 0;
    virtual const MCHAR* Ext(int n) = 0;
    virtual const MCHAR* LongDesc() = 0;
    virtual const MCHAR* ShortDesc() = 0;
    virtual const MCHAR* AuthorName() = 0;
    virtual const MCHAR* CopyrightMessage() = 0;
    virtual const MCHAR* OtherMessage1() = 0;
    virtual const MCHAR* OtherMessage2() = 0;
    virtual unsigned int Version() = 0;
    virtual void ShowAbout(HWND hWnd) = 0;
    // Nonzero on success.
    virtual int DoImport(const MCHAR* name, ImpInterface* ii, Interface* ip, BOOL suppressPrompts = FALSE) = 0;
    virtual int ZoomExtents() { return ZOOMEXT_NOT_IMPLEMENTED; }
};

#pragma once
// The core interface: the running host as plug-ins see it. Time, quiet mode, the scene's root
// node and selection, redraw requests (recorded), progress, and class creation through the
// plug-in directory.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/max/classes/classid.h"
#include "platform/win32/handles.h"
#include "platform/max/values/interval.h"
#include "platform/max/values/strings.h"
#include "platform/max/values/tab.h"

class DllDir;
class FilterList;
class INode;
class Modifier;
class ModContext;
class IDerivedObject;
class Animatable;
class BaseInterface;
class ReferenceTarget;
class CommandMode;
class ViewExp;
class XFormModes;
class EventUser;
class HitByNameDlgCallback;
class Point3;

constexpr DWORD REDRAW_BEGIN = 1u << 0;
constexpr DWORD REDRAW_INTERACTIVE = 1u << 1;
constexpr DWORD REDRAW_END = 1u << 2;
constexpr DWORD REDRAW_NORMAL = 1u << 3;

// The transform modes' axis systems: one at the selection's centre (ZERO), one per object (ALL)
// or one per selected element (INDIVIDUAL).
constexpr int NUMAXIS_ZERO = 0;
constexpr int NUMAXIS_ALL = 1;
constexpr int NUMAXIS_INDIVIDUAL = 2;
// Reference coordinate systems of the transform modes.
constexpr int COORDS_HYBRID = 0;
constexpr int COORDS_SCREEN = 1;
constexpr int COORDS_WORLD = 2;
constexpr int COORDS_PARENT = 3;
constexpr int COORDS_LOCAL = 4;
constexpr int COORDS_OBJECT = 5;

// The main toolbar's tools: command ids the user picks and the buttons that show them.
constexpr int CID_OBJMOVE = 1;
constexpr int CID_OBJROTATE = 2;
constexpr int CID_OBJSCALE = 3;
constexpr int CID_OBJUSCALE = 4;
constexpr int CID_OBJSQUASH = 5;
constexpr int CID_OBJSELECT = 6;
constexpr int MOVE_BUTTON = 1;
constexpr int ROTATE_BUTTON = 2;
constexpr int NUSCALE_BUTTON = 3;
constexpr int USCALE_BUTTON = 4;
constexpr int SQUASH_BUTTON = 5;
constexpr int SELECT_BUTTON = 6;

constexpr int UNITS_INCHES = 1;
constexpr int UNITS_FEET = 2;
constexpr int UNITS_MILES = 3;
constexpr int UNITS_MILLIMETERS = 4;
constexpr int UNITS_CENTIMETERS = 5;
constexpr int UNITS_METERS = 6;
constexpr int UNITS_KILOMETERS = 7;

using LPTHREAD_START_ROUTINE = DWORD (*)(void* arg);

struct RedrawRequest {
    TimeValue time;
    DWORD flags;
    bool complete;
};

struct ProgressEvent {
    enum Kind { Start, Update, End } kind;
    std::string title;
    int percent;
};

enum CloneType { NODE_COPY, NODE_INSTANCE, NODE_REFERENCE, NODE_NONE };

class Interface {
public:
    Interface();
    ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    TimeValue GetTime() const { return time_; }
    void SetTime(TimeValue t, BOOL redraw = TRUE);
    Interval GetAnimRange() const { return animRange_; }
    void SetAnimRange(const Interval& range) { animRange_ = range; }

    // In quiet mode nothing may wait for a user: no message boxes, no dialogs.
    BOOL GetQuietMode(BOOL checkServerMode = TRUE) const;
    void SetQuietMode(BOOL quiet) { quiet_ = quiet; }

    INode* GetRootNode() const { return root_.get(); }
    // A new node under parent (the root when null), named name.
    INode* CreateNode(const MCHAR* name, INode* parent = nullptr);
    INode* CreateObjectNode(ReferenceTarget* object, const MCHAR* name = nullptr);
    // Clones of the nodes (with their children when expandHierarchies), beside their originals and
    // moved by offset, named apart from every node; NODE_COPY copies the objects, NODE_INSTANCE shares
    // them, NODE_REFERENCE puts a derived object of the clone's own over each original's object.
    // Undoable inside a hold. The lists get the originals and the clones in the same order.
    bool CloneNodes(Tab<INode*>& nodes, const Point3& offset, bool expandHierarchies = true, CloneType type = NODE_COPY,
                    Tab<INode*>* resultSource = nullptr, Tab<INode*>* resultTarget = nullptr);
    // Removes a node and its subtree from the scene.
    void DeleteNode(INode* node);
    // The first node in depth-first order whose name matches exactly, or null.
    INode* GetINodeByName(const MCHAR* name) const;
    INode* GetINodeByHandle(ULONG handle) const;
    // A new, empty scene: nodes, selection and undo steps go.
    void ResetScene();

    int GetSelNodeCount() const;
    INode* GetSelNode(int i) const;
    void SelectNode(INode* node, int clearSel = 1);
    void DeSelectNode(INode* node);
    // Selects (sel TRUE) or deselects every node of the list, in its order.
    void SelectNodeTab(Tab<INode*>& nodes, BOOL sel, BOOL redraw = TRUE);
    void ClearNodeSelection(BOOL redraw = TRUE);

    void RedrawViews(TimeValue t, DWORD flags = REDRAW_NORMAL, ReferenceTarget* change = nullptr);
    void ForceCompleteRedraw(BOOL doDisabled = TRUE);
    const std::vector<RedrawRequest>& RedrawRequests() const { return redraws_; }
    void ClearRedrawRequests() { redraws_.clear(); }

    // Runs fn(arg) at once, between a start and an end of progress; answers what fn answers.
    BOOL ProgressStart(const MCHAR* title, BOOL dispBar, LPTHREAD_START_ROUTINE fn, void* arg);
    void ProgressUpdate(int percent, BOOL showPercent = TRUE, const MCHAR* title = nullptr);
    void ProgressEnd();
    BOOL GetCancel() const { return cancel_; }
    void SetCancel(BOOL cancel) { cancel_ = cancel; }
    bool InProgress() const { return progressDepth_ > 0; }
    const std::vector<ProgressEvent>& ProgressEvents() const { return progress_; }
    // Cancels once progress has reached percent (tests of cancellation); -1 never.
    void CancelAtPercent(int percent) { cancelAt_ = percent; }
    // Told of every progress event as it happens, as a progress bar would show it; none unless set.
    void SetProgressListener(std::function<void(const ProgressEvent&)> listener) { progressListener_ = std::move(listener); }
    // Told when the pipeline starts (starting) and ends a modifier's evaluation for a node (null when
    // the object has none), so a batch host can show which step it is in; none unless set.
    using ModifierEvaluationListener = std::function<void(INode* node, Modifier* modifier, bool starting)>;
    void SetModifierEvaluationListener(ModifierEvaluationListener listener) { modifierListener_ = std::move(listener); }
    void NotifyModifierEvaluation(INode* node, Modifier* modifier, bool starting)
    {
        if (modifierListener_)
            modifierListener_(node, modifier, starting);
    }

    DllDir& GetDllDir() { return *dllDir_; }
    void* CreateInstance(SClass_ID superClass, Class_ID classId);
    // A new, empty modifier stack over obj.
    IDerivedObject* CreateDerivedObject(ReferenceTarget* obj = nullptr);
    // Collapses the node's modifier stack to what its top evaluates to at the current time, as the
    // modify panel's "Collapse All" does: each modifier hears of it before (NotifyPreCollapse) and
    // after (NotifyPostCollapse, with the collapsed object already the node's and the old stack still
    // alive); then the old stack is freed. False, with the stack kept, when the node has no stack or
    // the stack evaluates to nothing; the modifiers hear the end of the collapse either way.
    BOOL CollapseNode(INode* node, BOOL noWarning = FALSE);

    // The object or modifier open in the modify panel, and every application of that modifier in
    // the scene: its contexts and their nodes, in scene order.
    // A new object opens at level 0, without transform modes.
    void SetCurEditObject(Animatable* object);
    Animatable* GetCurEditObject() const { return curEdit_; }
    void GetModContexts(Tab<ModContext*>& list, Tab<INode*>& nodes);

    // The system unit expressed in a unit type (UNITS_*); the system unit is the inch unless set.
    double GetMasterScale(int type) const;
    // The rescale-world-units command: every reference maker of the scene (nodes, their objects,
    // stacks, modifiers, controllers and what those reference), or of the selected nodes only, is
    // told once, however many references reach it. Answers how many were told.
    int RescaleWorldUnits(float factor, BOOL selectedOnly = FALSE);
    void SetMasterScaleCentimeters(double centimetres) { unitCentimetres_ = centimetres; }

    // Host interfaces by id; null for any this host does not offer.
    BaseInterface* GetInterface(Interface_ID id);

    // The main window: the owner of message boxes and the parent of dialogs (made on first use).
    HWND GetMAXHWnd() const;
    // Modeless dialogs the main window keeps (each once), until they are unregistered.
    void RegisterDlgWnd(HWND dialog);
    int UnRegisterDlgWnd(HWND dialog);
    const std::vector<HWND>& GetRegisteredDlgWnds() const { return dialogs_; }

    // The host's file dialogs (platform/max/customui/filedialogs.h): true when the user chose a
    // file, whose path is then in fileName; initialDir is where the dialog starts.
    bool DoMaxOpenDialog(HWND parent, const MSTR& title, MSTR& fileName, MSTR& initialDir, FilterList& filters);
    bool DoMaxSaveAsDialog(HWND parent, const MSTR& title, MSTR& fileName, MSTR& initialDir, FilterList& filters);
    // The folder chooser: dir holds the folder to start from and gets the chosen one (at most
    // MAX_PATH units with the zero); false when cancelled, leaving dir as it was.
    bool ChooseDirectory(HWND parent, const MCHAR* title, MCHAR* dir, const MCHAR* description = nullptr);

    // Command modes, a stack whose top receives the viewports' mouse events; entering and leaving
    // the top calls its EnterMode and ExitMode (interaction/commandmodes.cpp).
    void PushCommandMode(CommandMode* mode);
    void PopCommandMode();
    // Replaces the top mode (pushes on an empty stack).
    void SetCommandMode(CommandMode* mode);
    // Removes every occurrence of the mode.
    void DeleteMode(CommandMode* mode);
    // Pops the top mode when it is a pick mode.
    void ClearPickMode();
    CommandMode* GetCommandMode() const;
    int GetCommandStackSize() const;

    // The viewport the command modes' mouse events come from (made on first use).
    ViewExp& GetActiveViewExp();
    // The viewport of a window: each window given here has its own (made on first use, with the
    // active viewport's camera and size); a null window is the active viewport.
    ViewExp& GetViewExp(HWND window);
    // Makes the window's viewport the active one (null: the first, window-less one).
    void SetActiveViewport(HWND window);
    HWND GetActiveViewportWindow() const { return activeWindow_; }
    // The viewports' graphics driver, as its name shows in the viewport settings.
    void SetGraphicsDriverName(std::string name) { graphicsDriver_ = std::move(name); }
    const std::string& GetGraphicsDriverName() const { return graphicsDriver_; }
    // The sub-object level of the object open in the modify panel. Setting it tells the object
    // (ActivateSubobjSel), and the modes it names for the level become the transform modes
    int GetSubObjectLevel() const { return subObjectLevel_; }
    // An object changed the selection level its stack passes up; counted for tests.
    void PipeSelLevelChanged() { ++pipeSelLevelChanges_; }
    int PipeSelLevelChanges() const { return pipeSelLevelChanges_; }
    void SetSubObjectLevel(int level);
    const XFormModes& GetTransformModes() const;
    // The transform modes' settings (NUMAXIS_*, COORDS_*), the toolbar's; a new host uses one axis
    // system at the centre, in view coordinates.
    int GetNumAxis() const { return numAxis_; }
    void SetNumAxis(int mode) { numAxis_ = mode; }
    int GetRefCoordSys() const { return refCoordSys_; }
    void SetRefCoordSys(int system) { refCoordSys_ = system; }
    // The user picks a main-toolbar tool (CID_OBJMOVE ... CID_OBJSELECT): at a sub-object level the
    // mode the object named for that tool becomes the current mode; false when it named none.
    bool SetStdCommandMode(int commandId);
    // The main toolbar's tool buttons (MOVE_BUTTON ... SELECT_BUTTON) as objects show them pressed.
    void SetToolButtonState(int button, BOOL pressed);
    BOOL GetToolButtonState(int button) const;
    // While locked the axis tripods stay where they are (an object locks them during its transform).
    void LockAxisTripods(BOOL onOff) { axisTripodsLocked_ = onOff != FALSE; }
    BOOL AxisTripodLocked() const { return axisTripodsLocked_ ? TRUE : FALSE; }
    // The modify panel's "show end result" toggle.
    BOOL GetShowEndResult() const { return showEndResult_; }
    void SetShowEndResult(BOOL on) { showEndResult_ = on; }

    // The render output size, which the viewports' safe frame follows (viewport/rendersize.cpp).
    int GetRendWidth() const;
    int GetRendHeight() const;
    void SetRendSize(int width, int height);

    // The host's keyboard shortcuts, on at start; widgets that take typing switch them off.
    void EnableAccelerators() { accelerators_ = TRUE; }
    void DisableAccelerators() { accelerators_ = FALSE; }
    BOOL AcceleratorsEnabled() const { return accelerators_; }
    // The one receiver of the Delete key; unregistering another receiver changes nothing.
    void RegisterDeleteUser(EventUser* user) { deleteUser_ = user; }
    void UnRegisterDeleteUser(EventUser* user);
    EventUser* GetDeleteUser() const { return deleteUser_; }
    // The user presses Delete: the receiver is told; false without one.
    bool PressDeleteKey();
    // The select-by-name dialog (core/hitbyname.h); false when cancelled.
    BOOL DoHitByNameDialog(HitByNameDlgCallback* callback = nullptr);

    // The File menu's export and import (classes/impexp.cpp): the first scene exporter or importer
    // whose extensions hold the file's (case aside), or the one of the class id given, runs on a
    // fresh instance. FALSE when none takes the extension or it answers failure.
    BOOL ExportToFile(const MCHAR* name, BOOL suppressPrompts = FALSE, DWORD options = 0, Class_ID* exporterId = nullptr);
    BOOL ImportFromFile(const MCHAR* name, BOOL suppressPrompts = FALSE, Class_ID* importerId = nullptr);
    // The open scene's file (the last saved or loaded): its name alone and its whole path; empty for
    // a scene never saved or loaded.
    MSTR GetCurFileName() const;
    MSTR GetCurFilePath() const;
    // The named-selection-set drop-down of the sub-object level, recorded: its names, the one shown
    // (empty when none) and how often an object said its list changed.
    void ClearSubObjectNamedSelSets() { namedSelSets_.clear(); }
    void AppendSubObjectNamedSelSet(const MSTR& name) { namedSelSets_.push_back(name); }
    void SetCurNamedSelSet(const MSTR& name) { curNamedSelSet_ = name; }
    void ClearCurNamedSelSet() { curNamedSelSet_ = MSTR(); }
    void NamedSelSetListChanged() { ++namedSelSetListChanges_; }
    const std::vector<MSTR>& GetSubObjectNamedSelSets() const { return namedSelSets_; }
    const MSTR& GetCurNamedSelSet() const { return curNamedSelSet_; }
    int NamedSelSetListChanges() const { return namedSelSetListChanges_; }

private:
    std::vector<HWND> dialogs_;
    std::vector<MSTR> namedSelSets_;
    MSTR curNamedSelSet_;
    int namedSelSetListChanges_ = 0;
    BOOL showEndResult_ = FALSE;
    TimeValue time_ = 0;
    Interval animRange_{0, 100 * 160};
    BOOL quiet_ = FALSE;
    BOOL cancel_ = FALSE;
    int cancelAt_ = -1;
    int progressDepth_ = 0;
    std::unique_ptr<INode> root_;
    std::vector<INode*> selection_;
    std::vector<RedrawRequest> redraws_;
    std::vector<ProgressEvent> progress_;
    std::unique_ptr<DllDir> dllDir_;
    Animatable* curEdit_ = nullptr;
    int subObjectLevel_ = 0;
    int pipeSelLevelChanges_ = 0;
    std::unique_ptr<XFormModes> transformModes_;
    int numAxis_ = NUMAXIS_ZERO;
    int refCoordSys_ = COORDS_HYBRID;
    bool axisTripodsLocked_ = false;
    std::array<BOOL, 7> toolButtons_{};
    std::unique_ptr<ViewExp> activeView_;
    std::vector<std::pair<HWND, std::unique_ptr<ViewExp>>> windowViews_;
    HWND activeWindow_ = nullptr;
    std::string graphicsDriver_ = "Direct3D";
    double unitCentimetres_ = 2.54;
    BOOL accelerators_ = TRUE;
    EventUser* deleteUser_ = nullptr;
    std::function<void(const ProgressEvent&)> progressListener_;
    ModifierEvaluationListener modifierListener_;

    void RecordProgress(ProgressEvent event);
};

using ModContextList = Tab<ModContext*>;
using INodeTab = Tab<INode*>;

using IObjParam = Interface;
using Interface7 = Interface;
using Interface8 = Interface;

Interface* GetCOREInterface();
BaseInterface* GetCOREInterface(Interface_ID id);

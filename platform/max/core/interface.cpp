#include "platform/max/core/interface.h"
#include "platform/max/scenefile/scenefile.h"

#include <algorithm>
#include <set>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/editedobject.h"
#include "platform/max/core/hostclassdesc.h"
#include "platform/max/core/inode.h"
#include "platform/max/fp/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/render/renderer.h"
#include "platform/max/core/notify.h"
#include "platform/max/undo/hold.h"
#include "platform/max/undo/restoreobj.h"
#include "platform/max/viewport/viewexp.h"

namespace {

// Depth first, parents before children, without recursion (a parent chain may be very long).
INode* FindNode(INode* top, const std::function<bool(INode*)>& match)
{
    std::vector<INode*> pending{top};
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        if (match(node))
            return node;
        for (int i = node->NumberOfChildren() - 1; i >= 0; --i)
            pending.push_back(node->GetChildNode(i));
    }
    return nullptr;
}

bool InSubtree(INode* node, INode* top)
{
    for (INode* up = node; up; up = up->GetParentNode())
        if (up == top)
            return true;
    return false;
}

// The host while it lives: objects going away let go of the modify panel without waking it.
Interface* liveCore = nullptr;
// A switch of the edited object under way (there is one host), and the edited object going away,
// whose edit cannot end any more.
bool switchingEdit = false;
bool editedGoing = false;

}  // namespace

namespace {

// A node deleted inside a hold: records of its objects and their data still point at them, so the
// record keeps the node (with its subtree) alive while the undo stack holds it, links it back on
// undo and unlinks it again on redo.
class DeleteNodeRestore : public RestoreObj {
public:
    DeleteNodeRestore(std::unique_ptr<INode> node, INode* parent) : node_(node.get()), parent_(parent), owned_(std::move(node)) {}
    void Restore(int) override
    {
        if (owned_ && parent_)
            parent_->AttachChild(owned_.release());
    }
    void Redo() override
    {
        if (!owned_)
            owned_ = node_->Detach();
    }
    MSTR Description() override { return MSTR("Delete"); }

private:
    INode* node_;
    INode* parent_;
    std::unique_ptr<INode> owned_;
};

}  // namespace

void ForgetEditedObject(Animatable* object)
{
    if (!liveCore || !object || liveCore->GetCurEditObject() != object)
        return;
    editedGoing = true;
    liveCore->SetCurEditObject(nullptr);
    editedGoing = false;
}

Interface::Interface()
    : root_(std::make_unique<INode>()), dllDir_(std::make_unique<DllDir>()), transformModes_(std::make_unique<XFormModes>())
{
    root_->SetName("Scene Root");
    dllDir_->UnloadAtProcessExit();
    AddHostClasses(*dllDir_);
    liveCore = this;
}

Interface::~Interface()
{
    if (liveCore == this)
        liveCore = nullptr;
}

Interface* GetCOREInterface()
{
    static Interface core;
    return &core;
}

BaseInterface* GetCOREInterface(Interface_ID id) { return GetCOREInterface()->GetInterface(id); }

void Interface::SetTime(TimeValue t, BOOL redraw)
{
    time_ = t;
    if (redraw)
        RedrawViews(t);
}

BOOL Interface::GetQuietMode(BOOL) const { return quiet_; }

INode* Interface::CreateNode(const MCHAR* name, INode* parent)
{
    auto* node = new INode();
    node->SetName(name ? name : "");
    (parent ? parent : root_.get())->AttachChild(node);
    return node;
}

INode* Interface::CreateObjectNode(ReferenceTarget* object, const MCHAR* name)
{
    INode* node = CreateNode(name);
    node->SetObjectRef(object);
    return node;
}

void Interface::DeleteNode(INode* node)
{
    if (!node || node == root_.get())
        return;
    selection_.erase(std::remove_if(selection_.begin(), selection_.end(), [node](INode* s) { return InSubtree(s, node); }),
                     selection_.end());
    INode* parent = node->GetParentNode();
    std::unique_ptr<INode> gone = node->Detach();
    if (gone && theHold.Holding())
        theHold.Put(new DeleteNodeRestore(std::move(gone), parent));
}

INode* Interface::GetINodeByName(const MCHAR* name) const
{
    const std::string wanted = name ? name : "";
    return FindNode(root_.get(), [&](INode* n) { return n != root_.get() && wanted == n->GetName(); });
}

INode* Interface::GetINodeByHandle(ULONG handle) const
{
    return FindNode(root_.get(), [&](INode* n) { return n->GetHandle() == handle; });
}

void Interface::ResetScene()
{
    BroadcastNotification(NOTIFY_SYSTEM_PRE_RESET);
    activeWindow_ = nullptr;
    selection_.clear();
    SetCurEditObject(nullptr);
    theHold.ClearStack();
    // Before the nodes they list go.
    ClearSceneRenderLists();
    root_ = std::make_unique<INode>();
    root_->SetName("Scene Root");
    time_ = 0;
    numAxis_ = NUMAXIS_ZERO;
    refCoordSys_ = COORDS_HYBRID;
    axisTripodsLocked_ = false;
    toolButtons_ = {};
    ClearSceneFilePath();
    BroadcastNotification(NOTIFY_SYSTEM_POST_RESET);
}

int Interface::GetSelNodeCount() const { return static_cast<int>(selection_.size()); }

INode* Interface::GetSelNode(int i) const
{
    return i >= 0 && i < GetSelNodeCount() ? selection_[static_cast<size_t>(i)] : nullptr;
}

void Interface::SelectNode(INode* node, int clearSel)
{
    if (clearSel)
        ClearNodeSelection(FALSE);
    if (node && std::find(selection_.begin(), selection_.end(), node) == selection_.end()) {
        selection_.push_back(node);
        node->SetSelected(true);
    }
    BroadcastNotification(NOTIFY_SELECTIONSET_CHANGED);
}

void Interface::SelectNodeTab(Tab<INode*>& nodes, BOOL sel, BOOL)
{
    for (int i = 0; i < nodes.Count(); ++i) {
        INode* node = nodes[i];
        if (!node)
            continue;
        if (!sel) {
            DeSelectNode(node);
        } else if (std::find(selection_.begin(), selection_.end(), node) == selection_.end()) {
            selection_.push_back(node);
            node->SetSelected(true);
        }
    }
    BroadcastNotification(NOTIFY_SELECTIONSET_CHANGED);
}

void Interface::DeSelectNode(INode* node)
{
    auto at = std::find(selection_.begin(), selection_.end(), node);
    if (at == selection_.end())
        return;
    (*at)->SetSelected(false);
    selection_.erase(at);
    BroadcastNotification(NOTIFY_SELECTIONSET_CHANGED);
}

void Interface::ClearNodeSelection(BOOL redraw)
{
    for (INode* node : selection_)
        node->SetSelected(false);
    selection_.clear();
    if (redraw)
        RedrawViews(time_);
}

void Interface::RedrawViews(TimeValue t, DWORD flags, ReferenceTarget*) { redraws_.push_back({t, flags, false}); }

void Interface::ForceCompleteRedraw(BOOL) { redraws_.push_back({time_, REDRAW_NORMAL, true}); }

BOOL Interface::ProgressStart(const MCHAR* title, BOOL, LPTHREAD_START_ROUTINE fn, void* arg)
{
    // A bar opened inside another's work keeps a cancel asked of the outer one.
    if (progressDepth_++ == 0)
        cancel_ = FALSE;
    RecordProgress({ProgressEvent::Start, title ? title : "", 0});
    const DWORD result = fn ? fn(arg) : 0;
    return result != 0;
}

void Interface::ProgressUpdate(int percent, BOOL, const MCHAR* title)
{
    if (progressDepth_ == 0)
        return;
    RecordProgress({ProgressEvent::Update, title ? title : "", percent});
    if (cancelAt_ >= 0 && percent >= cancelAt_)
        cancel_ = TRUE;
}

void Interface::ProgressEnd()
{
    if (progressDepth_ == 0)
        return;
    --progressDepth_;
    RecordProgress({ProgressEvent::End, "", 100});
}

void Interface::RecordProgress(ProgressEvent event)
{
    progress_.push_back(event);
    if (progressListener_)
        progressListener_(progress_.back());
}

void* Interface::CreateInstance(SClass_ID superClass, Class_ID classId)
{
    ClassDesc* desc = dllDir_->FindClass(superClass, classId);
    return desc ? desc->Create(FALSE) : nullptr;
}

BaseInterface* Interface::GetInterface(Interface_ID id)
{
    // The core interfaces registered for scripts are the ones the host answers by id.
    return reinterpret_cast<BaseInterface*>(MaxScript::FindCoreInterface(id));
}

IDerivedObject* Interface::CreateDerivedObject(ReferenceTarget* obj) { return ::CreateDerivedObject(obj); }

BOOL Interface::CollapseNode(INode* node, BOOL)
{
    auto* derived = node ? dynamic_cast<IDerivedObject*>(node->GetObjectRef()) : nullptr;
    if (!derived)
        return FALSE;
    const int count = derived->NumModifiers();
    for (int i = 0; i < count; ++i)
        derived->GetModifier(i)->NotifyPreCollapse(node, derived, i);
    Object* evaluated = node->EvalWorldState(time_).obj;
    Object* collapsed = evaluated ? evaluated->CollapseObject() : nullptr;
    // The pipeline's own result goes with the stack: the node gets a copy of it.
    if (collapsed && collapsed == evaluated && collapsed != derived->GetObjRef())
        collapsed = static_cast<Object*>(CloneRefHierarchy(collapsed));
    if (collapsed)
        node->ReplaceReference(0, collapsed, false);
    for (int i = 0; i < count; ++i)
        derived->GetModifier(i)->NotifyPostCollapse(node, collapsed, derived, i);
    if (!collapsed)
        return FALSE;
    derived->DeleteThis();
    return TRUE;
}

void Interface::SetCurEditObject(Animatable* object)
{
    // The panel ends the old object's edit before it begins the new one's; an object already open
    // stays open, and a switch asked for while one is under way is refused (it would end or begin twice).
    if (object == curEdit_ || (switchingEdit && !editedGoing))
        return;
    const bool outer = switchingEdit;
    switchingEdit = true;
    Animatable* old = curEdit_;
    if (auto* ending = editedGoing ? nullptr : dynamic_cast<BaseObject*>(old))
        ending->EndEditParams(this, END_EDIT_REMOVEUI, object);
    curEdit_ = object;
    subObjectLevel_ = 0;
    *transformModes_ = XFormModes();
    if (auto* beginning = dynamic_cast<BaseObject*>(object))
        beginning->BeginEditParams(this, 0, old);
    switchingEdit = outer;
}

void Interface::SetSubObjectLevel(int level)
{
    subObjectLevel_ = level;
    const XFormModes previous = *transformModes_;
    XFormModes modes;
    if (auto* edited = dynamic_cast<BaseObject*>(curEdit_))
        edited->ActivateSubobjSel(level, modes);
    *transformModes_ = modes;
    // Back at the object level the tools leave the sub-object modes they ran.
    if (level == 0)
        for (CommandMode* mode : {previous.move, previous.rotate, previous.scale, previous.uscale, previous.squash, previous.select})
            DeleteMode(mode);
}

const XFormModes& Interface::GetTransformModes() const { return *transformModes_; }

ViewExp& Interface::GetActiveViewExp()
{
    if (activeWindow_)
        return GetViewExp(activeWindow_);
    if (!activeView_)
        activeView_ = std::make_unique<ViewExp>();
    return *activeView_;
}

ViewExp& Interface::GetViewExp(HWND window)
{
    if (!window) {
        if (!activeView_)
            activeView_ = std::make_unique<ViewExp>();
        return *activeView_;
    }
    for (auto& [w, view] : windowViews_)
        if (w == window)
            return *view;
    ViewExp& first = GetViewExp(nullptr);
    auto view = std::make_unique<ViewExp>();
    view->SetCamera(first.getGW()->getCamera());
    view->SetSize(first.getGW()->getWinSizeX(), first.getGW()->getWinSizeY());
    windowViews_.emplace_back(window, std::move(view));
    return *windowViews_.back().second;
}

void Interface::SetActiveViewport(HWND window) { activeWindow_ = window; }

void Interface::GetModContexts(Tab<ModContext*>& list, Tab<INode*>& nodes)
{
    list.SetCount(0);
    nodes.SetCount(0);
    auto* mod = dynamic_cast<Modifier*>(static_cast<Animatable*>(curEdit_));
    if (!mod)
        return;
    FindNode(root_.get(), [&](INode* node) {
        if (auto* derived = dynamic_cast<IDerivedObject*>(node->GetObjectRef()))
            for (int i = 0; i < derived->NumModifiers(); ++i)
                if (derived->GetModifier(i) == mod) {
                    ModContext* mc = derived->GetModContext(i);
                    list.Append(1, &mc);
                    nodes.Append(1, &node);
                }
        return false;
    });
}

int Interface::RescaleWorldUnits(float factor, BOOL selectedOnly)
{
    std::set<ReferenceMaker*> told;
    std::vector<ReferenceMaker*> pending;
    if (selectedOnly) {
        pending.assign(selection_.begin(), selection_.end());
    } else {
        FindNode(root_.get(), [&](INode* node) {
            pending.push_back(node);
            return false;
        });
    }
    int count = 0;
    while (!pending.empty()) {
        ReferenceMaker* maker = pending.back();
        pending.pop_back();
        if (!maker || !told.insert(maker).second)
            continue;
        maker->RescaleWorldUnits(factor);
        ++count;
        for (int i = 0; i < maker->NumRefs(); ++i)
            pending.push_back(maker->GetReference(i));
    }
    return count;
}

double Interface::GetMasterScale(int type) const
{
    static const double centimetres[] = {1.0, 2.54, 30.48, 160934.4, 0.1, 1.0, 100.0, 100000.0};
    const double unit = type >= 1 && type <= 7 ? centimetres[type] : 1.0;
    return unitCentimetres_ / unit;
}

/*
 * Turns a window under the mouse into a sub-map slot of the dialog's current thing, and reads or
 * fills that slot for drag and drop. The thing is asked for on each call, so a dialog that moved
 * to another thing needs no new Init.
 */
#include "platform/max/mtledit/texdadmgr.h"

#include "platform/max/maps/texmap.h"
#include "platform/max/mtledit/paramdlg.h"
#include "platform/max/undo/hold.h"

namespace {

// Null when there is no dialog, no thing, or a thing without sub-map slots.
ISubMap* SlotsOf(ParamDlg* dialog)
{
    ReferenceTarget* thing = dialog ? dialog->GetThing() : nullptr;
    return thing ? dynamic_cast<ISubMap*>(thing) : nullptr;
}

}  // namespace

SClass_ID TexDADMgr::GetDragType(HWND window, POINT p)
{
    // An empty slot gives 0, so no drag starts from it.
    return GetInstance(window, p, TEXMAP_CLASS_ID) ? TEXMAP_CLASS_ID : 0;
}

ReferenceTarget* TexDADMgr::GetInstance(HWND window, POINT, SClass_ID type)
{
    ISubMap* slots = SlotsOf(dialog_);
    const int slot = dialog_ ? dialog_->FindSubTexFromHWND(window) : -1;
    if (type != TEXMAP_CLASS_ID || !slots || slot < 0 || slot >= slots->NumSubTexmaps())
        return nullptr;
    return slots->GetSubTexmap(slot);
}

BOOL TexDADMgr::OkToDrop(ReferenceTarget* dropped, HWND from, HWND to, POINT, SClass_ID type, BOOL)
{
    ISubMap* slots = SlotsOf(dialog_);
    if (!dropped || type != TEXMAP_CLASS_ID || !dynamic_cast<Texmap*>(dropped) || !slots || from == to)
        return FALSE;
    const int slot = dialog_->FindSubTexFromHWND(to);
    if (slot < 0 || slot >= slots->NumSubTexmaps())
        return FALSE;
    ReferenceTarget* thing = slots->GetRefTarget();
    // If map A already uses the thing, dropping A into the thing would close a loop, so it is
    // refused.
    return thing && dropped != thing && !dropped->DependsOn(thing) ? TRUE : FALSE;
}

void TexDADMgr::Drop(ReferenceTarget* dropped, HWND window, POINT p, SClass_ID type, DADMgr*, BOOL isNew)
{
    // The source window is unknown here, so null is passed as from. Passing the check also makes
    // the static_cast below valid.
    if (!OkToDrop(dropped, nullptr, window, p, type, isNew))
        return;
    ISubMap* slots = SlotsOf(dialog_);
    theHold.Begin();
    slots->SetSubTexmap(dialog_->FindSubTexFromHWND(window), static_cast<Texmap*>(dropped));
    theHold.Accept("Drag/Drop");
    dialog_->ReloadDialog();
    if (auto* shaderDialog = dynamic_cast<ShaderParamDlg*>(dialog_))
        shaderDialog->UpdateMapButtons();
}

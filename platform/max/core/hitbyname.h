#pragma once
// The select-by-name dialog: the host lists the scene's nodes that pass the caller's filter, the
// user picks among them, and the picks go to the caller's procedure (or become the selection).
// Nobody sits at this host's dialogs, so the installed hit-by-name user answers; without one (and
// in quiet mode) the dialog is cancelled.

#include <string>
#include <vector>

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/strings.h"
#include "platform/max/values/tab.h"

class INode;

class HitByNameDlgCallback {
public:
    virtual ~HitByNameDlgCallback() = default;
    virtual const MCHAR* dialogTitle() { return ""; }
    virtual const MCHAR* buttonText() { return ""; }
    virtual BOOL singleSelect() { return FALSE; }
    virtual BOOL useFilter() { return TRUE; }
    virtual int filter(INode*) { return TRUE; }
    virtual BOOL useProc() { return FALSE; }
    virtual void proc(Tab<INode*>&) {}
    virtual BOOL doCustomHilite() { return FALSE; }
    virtual BOOL doHilite(INode*) { return FALSE; }
    virtual BOOL showHiddenAndFrozen() { return FALSE; }
};

// What the dialog shows: its texts and the nodes offered, in scene order.
struct HitByNameRequest {
    std::string title;
    std::string buttonText;
    bool singleSelect = false;
    std::vector<INode*> offered;
};

class IHitByNameUser {
public:
    virtual ~IHitByNameUser() = default;
    // Fills chosen with picks among the offered nodes; false for Cancel.
    virtual bool ChooseNodes(const HitByNameRequest& request, std::vector<INode*>& chosen) = 0;
};

// Answers the previous user; null uninstalls.
IHitByNameUser* SetHitByNameUser(IHitByNameUser* user);
IHitByNameUser* GetHitByNameUser();

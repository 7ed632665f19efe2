#pragma once
// The hold: changes made between Begin and Accept are recorded and become one undo step under a
// name; Cancel rolls them back. Holds nest: only the outermost Accept makes the step. The undo
// stack undoes steps in reverse order and redoes them.

#include <memory>
#include <string>
#include <vector>

#include "platform/max/undo/restoreobj.h"
#include "platform/max/values/maxtypes.h"

class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    void Begin();
    // Ends the innermost hold; the outermost one files its records as one step named name.
    void Accept(const MCHAR* name);
    // Ends the innermost hold, restoring and discarding what it recorded.
    void Cancel();
    // Restores what the innermost hold recorded so far and keeps the hold open with its records, as
    // the transform modes do before applying the whole drag again at each mouse move.
    void Restore();
    // Ends the innermost hold keeping its records for the outer hold (or dropping them outside any).
    void End();
    // True while a hold is open and no undo or redo runs: only then may records be put.
    int Holding() const { return depth_ > 0 && !restoring_ && !redoing_ && suspended_ == 0; }
    int Restoring() const { return restoring_; }
    int Redoing() const { return redoing_; }
    int RestoreOrRedoing() const { return restoring_ || redoing_; }
    // Takes ownership; outside a hold the record is deleted at once.
    void Put(RestoreObj* record);
    // While suspended, Holding() is false and Put drops records.
    void Suspend() { ++suspended_; }
    void Resume()
    {
        if (suspended_ > 0)
            --suspended_;
    }
    int IsSuspended() const { return suspended_ > 0; }

    // The undo stack.
    bool Undo();
    bool Redo();
    int NumUndoSteps() const { return static_cast<int>(undo_.size()); }
    int NumRedoSteps() const { return static_cast<int>(redo_.size()); }
    std::string UndoName() const;
    std::string RedoName() const;
    // Forgets every step (a new scene).
    void ClearStack();

private:
    struct Step {
        std::string name;
        std::vector<std::unique_ptr<RestoreObj>> records;
    };
    void Unwind(std::vector<std::unique_ptr<RestoreObj>>& records, size_t from, int isUndo);

    std::vector<std::unique_ptr<RestoreObj>> open_;
    std::vector<size_t> marks_;
    std::vector<Step> undo_;
    std::vector<Step> redo_;
    int depth_ = 0;
    int suspended_ = 0;
    bool restoring_ = false;
    bool redoing_ = false;
};

// The process's hold, shared by the host and every plug-in.
Hold& TheHold();
#define theHold (TheHold())

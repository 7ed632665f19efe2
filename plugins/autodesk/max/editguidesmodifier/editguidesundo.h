#pragma once
// The undo records of the Edit Guides data: each keeps the "before" state from its creation and
// the "after" state from its first restore.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "brushes/guidesdelta.h"
#include "platform/max/undo/restoreobj.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// One merged edit: the parts of the recorded delta that the edit touched.
class EditGuidesModifier::GuidesEditRestore : public RestoreObj {
public:
    GuidesEditRestore(Data* data, const Tavrin::Plugins::Kavrilon::GuidesDelta& incoming);
    void Restore(int isUndo) override;
    void Redo() override;
    int Size() override { return 2580; }
    MSTR Description() override { return MSTR("Guides Edit"); }

private:
    void Changed();

    Tavrin::Plugins::Kavrilon::GuidesDelta undoDelta;
    Tavrin::Plugins::Kavrilon::GuidesDelta redoDelta;
    Data* data;
    int32_t partMask;
    bool inputCountsShrank;
};

// A selection change: the selected ids, the per-strand channel values (channel 0 holds the
// selection weights) and the control-point selection.
class EditGuidesModifier::GuidesSelectRestore : public RestoreObj {
public:
    using StrandValues = std::unordered_map<int32_t, std::unordered_map<int32_t, float>>;
    GuidesSelectRestore(Data* data, EditGuidesModifier* modifier);
    void Restore(int isUndo) override;
    void Redo() override;
    int Size() override { return 152; }
    MSTR Description() override { return MSTR("Edit Guides Selection"); }

private:
    void Put(const Tavrin::Plugins::Kavrilon::GuidesDelta::OptionalStrandIdSet& selection, const StrandValues& values,
             const std::vector<bool>& controlPointSelection);

    Tavrin::Plugins::Kavrilon::GuidesDelta::OptionalStrandIdSet undoSelection;
    Tavrin::Plugins::Kavrilon::GuidesDelta::OptionalStrandIdSet redoSelection;
    StrandValues undoStrandValues;
    StrandValues redoStrandValues;
    Data* data;
    EditGuidesModifier* modifier;
    TimeValue time;
    std::vector<bool> undoControlPointSelection;
    std::vector<bool> redoControlPointSelection;
};

// The hidden or the frozen set.
class EditGuidesModifier::RootStateRestore : public RestoreObj {
public:
    enum Kind { Hidden, Frozen };
    RootStateRestore(Data* data, EditGuidesModifier* modifier, Kind kind);
    void Restore(int isUndo) override;
    void Redo() override;
    int Size() override { return 1; }
    MSTR Description() override { return MSTR(kind == Hidden ? "Hide Roots" : "Freeze Roots"); }

private:
    void Put(const Tavrin::Plugins::Kavrilon::GuidesDelta::OptionalStrandIdSet& set);

    Tavrin::Plugins::Kavrilon::GuidesDelta::OptionalStrandIdSet undoIds;
    Tavrin::Plugins::Kavrilon::GuidesDelta::OptionalStrandIdSet redoIds;
    Data* data;
    EditGuidesModifier* modifier;
    TimeValue time;
    Kind kind;
};

// A cue of the live edit inside a hold: undoing cues again; redo has nothing to do.
class EditGuidesModifier::CueLocalRestore : public RestoreObj {
public:
    explicit CueLocalRestore(EditGuidesModifier* owner) : modifier(owner) {}
    void Restore(int) override { modifier->CueInteractiveEdit(); }
    void Redo() override {}
    int Size() override { return 12; }
    MSTR Description() override { return MSTR("Cue internal Restore"); }

private:
    EditGuidesModifier* modifier;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

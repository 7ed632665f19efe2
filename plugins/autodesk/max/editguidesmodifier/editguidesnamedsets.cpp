// Named selection sets of strands: each data keeps its own; the modifier's drop-down slots reach
// every data of the modifier open in the panel.

#include <algorithm>

#include "platform/max/core/interface.h"
#include "platform/max/undo/hold.h"
#include "platform/max/undo/restoreobj.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/modifiers/undoscope.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Data = EditGuidesModifier::Data;

namespace editguidesnamedsets_detail {

constexpr int String_AddNamedSet = 458;
constexpr int String_DeleteNamedSet = 459;
constexpr int String_ActivateNamedSet = 6726;

BitArray NamedSetBits(const std::vector<bool>& flags)
{
    BitArray bits(static_cast<int>(flags.size()));
    for (size_t i = 0; i < flags.size(); ++i)
        bits.Set(static_cast<int>(i), flags[i] ? 1 : 0);
    return bits;
}

std::vector<bool> NamedSetFlags(const BitArray& bits)
{
    std::vector<bool> flags(static_cast<size_t>(bits.GetSize()));
    for (int i = 0; i < bits.GetSize(); ++i)
        flags[static_cast<size_t>(i)] = bits[i] != 0;
    return flags;
}

void TellHostNamedSetsChanged()
{
    if (Interface* core = GetCOREInterface())
        core->NamedSelSetListChanged();
}

}  // namespace editguidesnamedsets_detail

using namespace editguidesnamedsets_detail;

// ---- undo records ----

class Data::AddNamedSelectionSetRestore : public RestoreObj {
public:
    AddNamedSelectionSetRestore(GenericNamedSelSetList* list, const BitArray& bits, const MSTR& name)
        : set(bits), name(name), list(list)
    {
    }
    void Restore(int isUndo) override
    {
        if (isUndo)
            if (BitArray* current = list->GetSet(name))
                set = *current;
        list->RemoveSet(name);
        TellHostNamedSetsChanged();
    }
    void Redo() override
    {
        list->AppendSet(set, 0, name);
        TellHostNamedSetsChanged();
    }
    MSTR Description() override { return MSTR(GetString(String_AddNamedSet)); }

private:
    BitArray set;
    MSTR name;
    GenericNamedSelSetList* list;
};

class Data::DeleteNamedSelectionSetRestore : public RestoreObj {
public:
    DeleteNamedSelectionSetRestore(GenericNamedSelSetList* list, const MSTR& name) : name(name), list(list)
    {
        if (BitArray* current = list->GetSet(name))
            set = *current;
    }
    void Restore(int) override
    {
        list->InsertSet(set, 0, name);
        TellHostNamedSetsChanged();
    }
    void Redo() override
    {
        list->RemoveSet(name);
        TellHostNamedSetsChanged();
    }
    MSTR Description() override { return MSTR(GetString(String_DeleteNamedSet)); }

private:
    BitArray set;
    MSTR name;
    GenericNamedSelSetList* list;
};

// ---- the data's sets ----

void Data::ActivateSubSelSet(const MSTR& name, TimeValue t)
{
    BitArray* bits = namedSelectionSets.GetSet(name);
    if (!bits)
        return;
    // Recorded like any selection change, so the undo step that activates a set restores the one before.
    SelectStrands(NamedSetFlags(*bits), modifier, t, true);
}

void Data::NewSetFromCurSel(const MSTR& name)
{
    if (namedSelectionSets.GetSet(name))
        return;
    const BitArray bits = NamedSetBits(GetSelectedStrands());
    namedSelectionSets.AppendSet(bits, 0, name);
    if (theHold.Holding())
        theHold.Put(new AddNamedSelectionSetRestore(&namedSelectionSets, bits, name));
}

void Data::RemoveSubSelSet(const MSTR& name)
{
    if (theHold.Holding())
        theHold.Put(new DeleteNamedSelectionSetRestore(&namedSelectionSets, name));
    namedSelectionSets.RemoveSet(name);
}

void Data::SetupNamedSelDropDown()
{
    Interface* core = GetCOREInterface();
    if (!core)
        return;
    core->ClearSubObjectNamedSelSets();
    for (int i = 0; i < namedSelectionSets.Count(); ++i)
        core->AppendSubObjectNamedSelSet(namedSelectionSets.GetName(i));
}

void Data::NewSetByOperator(const MSTR& name, const std::vector<int>& sets, int operation)
{
    if (sets.empty())
        return;
    const BitArray* first = namedSelectionSets.GetSetByIndex(sets.front());
    if (!first)
        return;
    BitArray result = *first;
    for (size_t i = 1; i < sets.size(); ++i) {
        const BitArray* other = namedSelectionSets.GetSetByIndex(sets[i]);
        if (!other)
            continue;
        BitArray operand = *other;
        operand.SetSize(result.GetSize(), 1);
        switch (operation) {
        case 1: result |= operand; break;
        case 2: result &= operand; break;
        case 3: result &= ~operand; break;
        default: break;
        }
    }
    namedSelectionSets.AppendSet(result, 0, name);
    if (theHold.Holding())
        theHold.Put(new AddNamedSelectionSetRestore(&namedSelectionSets, result, name));
}

bool Data::ShowMatchingNamedSet()
{
    Interface* core = GetCOREInterface();
    if (!core)
        return false;
    if (!modifier || modifier->selectionLevel == 0) {
        core->ClearCurNamedSelSet();
        return false;
    }
    const BitArray selection = NamedSetBits(GetSelectedStrands());
    for (int i = 0; i < namedSelectionSets.Count(); ++i)
        if (*namedSelectionSets.GetSetByIndex(i) == selection) {
            core->SetCurNamedSelSet(namedSelectionSets.GetName(i));
            return true;
        }
    return false;
}

// ---- the modifier's drop-down slots ----

std::vector<Data*> EditGuidesModifier::OpenData() const
{
    std::vector<Data*> all;
    Interface* core = GetCOREInterface();
    if (!core || core->GetCurEditObject() != static_cast<const Animatable*>(this))
        return all;
    for (LocalModData* local : GetLocalModDataList())
        if (auto* data = dynamic_cast<Data*>(local); data && std::find(all.begin(), all.end(), data) == all.end()) {
            data->modifier = const_cast<EditGuidesModifier*>(this);
            all.push_back(data);
        }
    return all;
}

void EditGuidesModifier::ActivateSubSelSet(MSTR& setName)
{
    Interface* core = GetCOREInterface();
    const TimeValue now = core ? core->GetTime() : 0;
    {
        UndoScope undo(GetString(String_ActivateNamedSet));
        for (Data* data : OpenData())
            data->ActivateSubSelSet(setName, now);
        UpdateNamedSelectionDropDown();
    }
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
    if (core)
        core->RedrawViews(now);
}

void EditGuidesModifier::NewSetFromCurSel(MSTR& setName)
{
    for (Data* data : OpenData())
        data->NewSetFromCurSel(setName);
}

void EditGuidesModifier::RemoveSubSelSet(MSTR& setName)
{
    for (Data* data : OpenData())
        data->RemoveSubSelSet(setName);
}

void EditGuidesModifier::SetupNamedSelDropDown()
{
    for (Data* data : OpenData())
        data->SetupNamedSelDropDown();
    UpdateNamedSelectionDropDown();
}

int EditGuidesModifier::NumNamedSelSets()
{
    Data* data = CurrentData();
    return data ? data->NumNamedSelSets() : 0;
}

MSTR EditGuidesModifier::GetNamedSelSetName(int i)
{
    Data* data = CurrentData();
    return data ? data->GetNamedSelSetName(i) : MSTR();
}

void EditGuidesModifier::SetNamedSelSetName(int i, MSTR& newName)
{
    if (Data* data = CurrentData())
        data->SetNamedSelSetName(i, newName);
}

void EditGuidesModifier::NewSetByOperator(MSTR& newName, Tab<int>& sets, int op)
{
    std::vector<int> indices;
    for (int i = 0; i < sets.Count(); ++i)
        indices.push_back(sets[i]);
    if (Data* data = CurrentData())
        data->NewSetByOperator(newName, indices, op);
}

void EditGuidesModifier::UpdateNamedSelectionDropDown()
{
    for (Data* data : OpenData())
        if (data->ShowMatchingNamedSet())
            return;
    if (Interface* core = GetCOREInterface())
        core->ClearCurNamedSelSet();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

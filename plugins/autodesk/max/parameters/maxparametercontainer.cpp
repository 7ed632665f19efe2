/*
 * Moves parameter values between operators and a host parameter block, converting vectors, bools
 * and text on the way. Single values travel at the time GetContainerTime gives and narrow the
 * owner's interval if there is one, and single floats and ints also pass a range check before an
 * operator sees them. Tables go through the free tab functions, which replace or read a whole
 * table without regard to that time and check no ranges. The rest works on blocks directly:
 * carrying values from one layout to another by name, storing a path picked in a file dialog, and
 * setting up a dialog button.
 */
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

#include <type_traits>
#include <vector>

#include <algorithm>
#include <utility>
#include <cmath>

#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/filedialogs.h"
#include "platform/win32/windows.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"

namespace Tavrin::Plugins::Autodesk::Max {

namespace {

Point3 ToPoint3(const Core::Vector3& v) { return Point3(v[0], v[1], v[2]); }
Core::Vector3 ToVector3(const Point3& p) { return Core::Vector3(p.x, p.y, p.z); }

template <class T>
T Read(IParamBlock2* block, ParamID id, TimeValue t, int tab = 0)
{
    // Zero or null to begin with, so the result is defined even if the block writes nothing.
    T value{};
    // The interval is thrown away on return: callers of Read learn nothing about how long the
    // value holds.
    Interval validity = FOREVER;
    block->GetValue(id, t, value, validity, tab);
    return value;
}

// A single value at t, narrowing the interval when there is one.
template <class T>
T ReadNarrowing(IParamBlock2* block, ParamID id, TimeValue t, Interval* narrowed)
{
    if (!narrowed)
        return Read<T>(block, id, t);
    T value{};
    // The caller's own interval goes in, so reading several parameters in a row leaves it at the
    // span over which all of them hold.
    block->GetValue(id, t, value, *narrowed, 0);
    return value;
}

}  // namespace

// Single reads and writes ask this method rather than the host, so an owner that overrides it
// moves them all to its own time together.
TimeValue MaxParameterContainer::GetContainerTime() const { return GetCOREInterface()->GetTime(); }

void MaxParameterContainer::SetValue(int32_t index, Span<const Core::Vector3> values)
{
    // A table has no use for the container time; the same goes for the float and int tables below.
    SetPoint3Tab(GetParamBlock(), static_cast<ParamID>(index), values);
}

void MaxParameterContainer::SetValue(int32_t index, const Core::Vector3& value)
{
    GetParamBlock()->SetValue(static_cast<ParamID>(index), GetContainerTime(), ToPoint3(value));
}

void MaxParameterContainer::SetValue(int32_t index, bool value)
{
    // The block holds a bool as an int, 1 or 0, and the matching read compares with 1.
    GetParamBlock()->SetValue(static_cast<ParamID>(index), GetContainerTime(), value ? 1 : 0);
}

void MaxParameterContainer::SetValue(int32_t index, const wchar_t* value)
{
    // A null pointer is stored as empty text, so the block is never handed a null string.
    const std::string text = value ? ToNarrowString(value) : std::string();
    GetParamBlock()->SetValue(static_cast<ParamID>(index), GetContainerTime(), text.c_str());
}

void MaxParameterContainer::SetValue(int32_t index, Span<const float> values)
{
    SetFloatTab(GetParamBlock(), static_cast<ParamID>(index), values);
}

void MaxParameterContainer::SetValue(int32_t index, float value)
{
    GetParamBlock()->SetValue(static_cast<ParamID>(index), GetContainerTime(), value);
}

void MaxParameterContainer::SetValue(int32_t index, Span<const int32_t> values)
{
    SetIntTab(GetParamBlock(), static_cast<ParamID>(index), values);
}

void MaxParameterContainer::SetValue(int32_t index, int32_t value)
{
    GetParamBlock()->SetValue(static_cast<ParamID>(index), GetContainerTime(), static_cast<int>(value));
}

void MaxParameterContainer::GetValue(int32_t index, std::vector<Core::Vector3>& values) const
{
    GetPoint3Tab(GetParamBlock(), static_cast<ParamID>(index), values);
}

void MaxParameterContainer::GetValue(int32_t index, Core::Vector3& value) const
{
    value = ToVector3(ReadNarrowing<Point3>(GetParamBlock(), static_cast<ParamID>(index), GetContainerTime(), GetContainerValidity()));
}

void MaxParameterContainer::GetValue(int32_t index, bool& value) const
{
    // Only a stored 1 is true; a 2 written by other means reads as false.
    value = ReadNarrowing<int>(GetParamBlock(), static_cast<ParamID>(index), GetContainerTime(), GetContainerValidity()) == 1;
}

void MaxParameterContainer::GetValue(int32_t index, const wchar_t*& value) const
{
    const MCHAR* text = ReadNarrowing<const MCHAR*>(GetParamBlock(), static_cast<ParamID>(index), GetContainerTime(), GetContainerValidity());
    // The caller receives a bare pointer, so the converted text has to outlive this call. Each
    // index has its own string, and map entries do not move when others are added, so reading
    // parameter 4 leaves the text of parameter 3 valid.
    std::wstring& wide = texts_[index];
    wide = ToWideString(text ? text : "");
    value = wide.c_str();
}

void MaxParameterContainer::GetValue(int32_t index, std::vector<float>& values) const
{
    GetFloatTab(GetParamBlock(), static_cast<ParamID>(index), values);
}

void MaxParameterContainer::GetValue(int32_t index, float& value) const
{
    // The interval is narrowed by the raw read, before the check, which may replace the value but
    // leaves the interval as it is.
    value = CheckedBlockFloat(GetParamBlock(), static_cast<ParamID>(index),
                              ReadNarrowing<float>(GetParamBlock(), static_cast<ParamID>(index), GetContainerTime(), GetContainerValidity()));
}

namespace {

const ParamDef* DefinitionOf(IParamBlock2* block, ParamID id)
{
    // Null for a missing block, a block without a descriptor or an unknown id; both checks below
    // take that to mean that no range is declared.
    return block && block->GetDesc() ? block->GetDesc()->GetParamDefByID(id) : nullptr;
}

// The declared range widened to take the default: a default may lie outside it on purpose (Strand
// Length's maximum), and a value the user leaves at it stays.
template <class T>
std::pair<T, T> AllowedRange(T low, T high, T byDefault)
{
    // A range of 0 to 100 with a default of 150 allows 0 to 150. Taking the extremes of all three
    // also puts a range declared upside down in order.
    return {std::min({low, high, byDefault}), std::max({low, high, byDefault})};
}

}  // namespace

float CheckedBlockFloat(IParamBlock2* block, ParamID id, float value)
{
    const ParamDef* def = DefinitionOf(block, id);
    // A range counts only when both its ends are finite, since an infinite end could not serve as
    // a replacement value.
    const bool ranged = def && def->has_range && std::isfinite(def->range_low.f) && std::isfinite(def->range_high.f);
    if (std::isfinite(value) && !ranged)
        return value;
    // The replacement must itself be finite, so zero stands in when there is no definition or its
    // default is not a finite number.
    const float byDefault = def && std::isfinite(def->def.f) ? def->def.f : 0.0f;
    float used = byDefault;
    if (ranged) {
        const auto [low, high] = AllowedRange(def->range_low.f, def->range_high.f, byDefault);
        // NaN fails both comparisons and falls through with the default still chosen. With a range
        // of 0 to 10 and a default of 5, 12 becomes 10, minus infinity becomes 0 and NaN becomes
        // 5. Without a range, an infinity takes the default too.
        if (value >= low && value <= high)
            return value;
        // Far past its range a value overflows the operators' arithmetic; an infinity goes to the
        // end it is past, NaN to the default.
        if (!std::isnan(value))
            used = value > high ? high : low;
    }
    // The definition can still be null here, when a non-finite value was read for an unknown
    // parameter, hence the placeholder name.
    TAVRIN_LOG_WARNING("Parameter '{}' is {} ({}); {} is used", def ? def->int_name.data() : "?",
                       std::isfinite(value) ? "outside its range" : "not a finite number", value, used);
    return used;
}

int CheckedBlockInt(IParamBlock2* block, ParamID id, int value)
{
    const ParamDef* def = DefinitionOf(block, id);
    // The int ends of the range mean something only for a parameter stored as an int; any other
    // value passes through unchanged.
    if (!def || !def->has_range || StorageOf(BaseType(def->type)) != ParamStorage::Int)
        return value;
    // With a range of 1 to 10 and a default of 0, the allowed span is 0 to 10: 0 stays, -3 becomes
    // 0 and 20 becomes 10.
    const auto [low, high] = AllowedRange(def->range_low.i, def->range_high.i, def->def.i);
    if (value >= low && value <= high)
        return value;
    const int used = value > high ? high : low;
    TAVRIN_LOG_WARNING("Parameter '{}' is outside its range ({}); {} is used", def->int_name.data(), value, used);
    return used;
}

void MaxParameterContainer::GetValue(int32_t index, std::vector<int32_t>& values) const
{
    GetIntTab(GetParamBlock(), static_cast<ParamID>(index), values);
}

void MaxParameterContainer::GetValue(int32_t index, int32_t& value) const
{
    value = CheckedBlockInt(GetParamBlock(), static_cast<ParamID>(index),
                            ReadNarrowing<int>(GetParamBlock(), static_cast<ParamID>(index), GetContainerTime(), GetContainerValidity()));
}

std::map<std::string, int32_t> MakeParameterNameMap(std::initializer_list<std::pair<const char*, int32_t>> pairs)
{
    std::map<std::string, int32_t> map;
    for (const auto& [name, id] : pairs)
        map[name] = id;
    return map;
}

namespace {

// Replaces a table by one of three routes, chosen at compile time from the type that convert
// returns: ints that need no conversion are appended straight from the caller's memory, converted
// ints and points from a temporary array, and the rest, such as floats, one entry at a time. An
// empty span leaves an empty table.
template <class T, class Convert>
void SetTab(IParamBlock2* block, ParamID id, Span<const T> values, Convert convert)
{
    // Appending adds behind what is already there, so the old entries have to go first.
    block->ZeroCount(id);
    if (values.size() == 0)
        return;
    using Stored = decltype(convert(values[0]));
    if constexpr (std::is_same_v<Stored, T> && std::is_same_v<Stored, int>) {
        // One undo record and one notification for the whole table, not one per element: stored
        // clump states reach a million elements.
        block->Append(id, values.size(), values.data());
    } else if constexpr (std::is_same_v<Stored, int> || std::is_same_v<Stored, Point3>) {
        // Likewise, through one converted copy.
        std::vector<Stored> converted;
        converted.reserve(static_cast<size_t>(values.size()));
        for (size_t i = 0; i < static_cast<size_t>(values.size()); ++i)
            converted.push_back(convert(values[i]));
        block->Append(id, static_cast<int>(converted.size()), converted.data());
    } else {
        // The entries are added first and then filled at time 0. Counting from the table's length
        // before the append aims each write at a new entry: from 0, three values go to 0, 1 and 2.
        const int start = block->Count(id);
        block->Append(id, static_cast<int>(values.size()));
        for (size_t i = 0; i < static_cast<size_t>(values.size()); ++i)
            block->SetValue(id, 0, convert(values[i]), start + static_cast<int>(i));
    }
}

// Stored is the type the block holds and T the type the caller wants; they differ for bools, which
// are read as ints, and for vectors.
template <class Stored, class T, class Convert>
void GetTab(IParamBlock2* block, ParamID id, std::vector<T>& values, Convert convert)
{
    // Whatever the caller's vector held is dropped, so an empty table gives an empty vector.
    values.clear();
    const int count = block->Count(id);
    for (int i = 0; i < count; ++i)
        values.push_back(convert(Read<Stored>(block, id, 0, i)));
}

}  // namespace

void SetIntTab(IParamBlock2* block, ParamID id, Span<const int32_t> values)
{
    SetTab(block, id, values, [](int32_t v) { return static_cast<int>(v); });
}

void SetFloatTab(IParamBlock2* block, ParamID id, Span<const float> values)
{
    SetTab(block, id, values, [](float v) { return v; });
}

void SetPoint3Tab(IParamBlock2* block, ParamID id, Span<const Core::Vector3> values)
{
    SetTab(block, id, values, ToPoint3);
}

void SetBoolTab(IParamBlock2* block, ParamID id, const std::vector<bool>& values)
{
    // A vector of bools packs its values into bits and has no array a span could point at, so they
    // are spread into ints first.
    std::vector<int32_t> ints;
    for (bool value : values)
        ints.push_back(value ? 1 : 0);
    SetIntTab(block, id, Span<const int32_t>(ints.data(), ints.size()));
}

void GetIntTab(IParamBlock2* block, ParamID id, std::vector<int32_t>& values)
{
    GetTab<int>(block, id, values, [](int v) { return static_cast<int32_t>(v); });
}

void GetFloatTab(IParamBlock2* block, ParamID id, std::vector<float>& values)
{
    GetTab<float>(block, id, values, [](float v) { return v; });
}

void GetPoint3Tab(IParamBlock2* block, ParamID id, std::vector<Core::Vector3>& values)
{
    GetTab<Point3>(block, id, values, ToVector3);
}

void GetBoolTab(IParamBlock2* block, ParamID id, std::vector<bool>& values)
{
    GetTab<int>(block, id, values, [](int v) { return v == 1; });
}

// Works in two steps: it first pairs source and destination positions, then copies the values pair
// by pair. A destination parameter that gets no partner, or one of another type, keeps its value.
void CopyParametersByName(IParamBlock2* source, IParamBlock2* destination)
{
    if (!source || !destination || source == destination || source->NumParams() == 0 || destination->NumParams() == 0)
        return;
    ParamBlockDesc2* from = source->GetDesc();
    ParamBlockDesc2* to = destination->GetDesc();
    std::vector<std::pair<int, int>> pairs;
    // Marks the destination positions claimed by name, so that a renamed parameter can only go to
    // an unclaimed one.
    std::vector<bool> taken(static_cast<size_t>(to->Count()), false);
    std::vector<int> unmatched;
    for (int i = 0; i < from->Count(); ++i) {
        const MSTR& name = from->paramdefs[static_cast<size_t>(i)].int_name;
        // A parameter without an internal name cannot be looked up and counts as unmatched.
        const int j = name.isNull() ? -1 : to->NameToIndex(name.data());
        if (j < 0) {
            unmatched.push_back(i);
            continue;
        }
        pairs.emplace_back(i, j);
        taken[static_cast<size_t>(j)] = true;
    }
    // A single renamed parameter of an equal layout is carried over to the free slot.
    if (unmatched.size() == 1 && from->Count() == to->Count()) {
        // With A, B, C in the source and A, X, C in the destination, B is the one left over and
        // position 1 is free, so B goes to X if their types agree. Two or more leftovers are not
        // guessed at.
        const auto free = std::find(taken.begin(), taken.end(), false);
        if (free != taken.end()) {
            const int j = static_cast<int>(free - taken.begin());
            if (from->paramdefs[static_cast<size_t>(unmatched[0])].type == to->paramdefs[static_cast<size_t>(j)].type)
                pairs.emplace_back(unmatched[0], j);
        }
    }
    // The renamed pair was added last; sorting by source position puts it back in its place, so
    // values are copied in the source's order.
    std::sort(pairs.begin(), pairs.end());
    for (const auto& [i, j] : pairs) {
        const ParamDef& s = from->paramdefs[static_cast<size_t>(i)];
        const ParamDef& d = to->paramdefs[static_cast<size_t>(j)];
        if (s.type != d.type)
            continue;
        if (s.type == TYPE_FLOAT_TAB || s.type == TYPE_INT_TAB) {
            const int count = source->Count(s.ID);
            // The destination table takes the source's length before it is filled, so each index
            // written below exists and no surplus entries remain.
            destination->SetCount(d.ID, count);
            for (int k = 0; k < count; ++k) {
                if (s.type == TYPE_FLOAT_TAB)
                    destination->SetValue(d.ID, 0, Read<float>(source, s.ID, 0, k), k);
                else
                    destination->SetValue(d.ID, 0, Read<int>(source, s.ID, 0, k), k);
            }
        } else {
            destination->Assign(d.ID, source, s.ID);
        }
        // A clamp writes a single value at time 0, which cannot bring a whole animation into
        // range, so animated parameters are left as copied.
        if (destination->IsAnimated(d.ID) || !d.has_range)
            continue;
        if (d.type == TYPE_FLOAT || StorageOf(d.type) == ParamStorage::Float) {
            if (IsTabType(d.type))
                continue;
            const float value = Read<float>(destination, d.ID, 0);
            // With a range of 0 to 1, a copied 1.5 becomes 1. The block is written again only if
            // the value changed.
            const float clamped = std::clamp(value, d.range_low.f, d.range_high.f);
            if (clamped != value)
                destination->SetValue(d.ID, 0, clamped);
        } else if (StorageOf(d.type) == ParamStorage::Int && !IsTabType(d.type)) {
            const int value = Read<int>(destination, d.ID, 0);
            const int clamped = std::clamp(value, d.range_low.i, d.range_high.i);
            if (clamped != value)
                destination->SetValue(d.ID, 0, clamped);
        }
    }
}

void BrowseFileParameter(bool open, IParamBlock2* block, ParamID id,
                         const std::vector<std::pair<std::string, std::string>>& filters, const std::string& title,
                         HWND owner)
{
    if (!block)
        return;
    Interface8* core = GetCOREInterface();
    MSTR directory(IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_SCENE_DIR));
    FilterList list;
    // The list takes descriptions and patterns in turn, so each pair must be added in this order.
    for (const auto& [description, pattern] : filters) {
        list.Append(description.c_str());
        list.Append(pattern.c_str());
    }
    MSTR fileName;
    const MSTR dialogTitle(title);
    HWND parent = owner ? owner : core->GetMAXHWnd();
    const bool chosen = open ? core->DoMaxOpenDialog(parent, dialogTitle, fileName, directory, list)
                             : core->DoMaxSaveAsDialog(parent, dialogTitle, fileName, directory, list);
    if (chosen)
        block->SetValue(id, 0, fileName.data());
}

void SetButtonTooltip(HWND dialog, int controlId, const std::string& text)
{
    ICustButton* button = GetICustButton(GetDlgItem(dialog, controlId));
    if (!button)
        return;
    button->SetTooltip(TRUE, text.c_str());
    button->SetCheck(FALSE);
    // The host's custom controls are handed out by a get call and must be given back by the
    // matching release; when the get returned null there is nothing to give back.
    ReleaseICustButton(button);
}

const std::vector<std::pair<std::string, std::string>>& GetAlembicFileFilters()
{
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid.
    static const std::vector<std::pair<std::string, std::string>> filters = {{"Alembic Files (*.abc)", "*.abc"}};
    return filters;
}

}  // namespace Tavrin::Plugins::Autodesk::Max

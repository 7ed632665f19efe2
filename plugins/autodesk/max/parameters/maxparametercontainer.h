#pragma once
// A class's parameter block seen as an operator's parameter container: operator parameter names
// map to ParamIDs through the class's own map, and values move at the host's current time unless
// the owner gives another (tables at time 0).

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "core/parametercontainer.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/values/interval.h"
#include "platform/win32/handles.h"

class IParamBlock2;

namespace Tavrin::Plugins::Autodesk::Max {

class MaxParameterContainer : public Core::ExternalParameterContainer {
public:
    void SetValue(int32_t index, Span<const Core::Vector3> values) override;
    void SetValue(int32_t index, const Core::Vector3& value) override;
    void SetValue(int32_t index, bool value) override;
    void SetValue(int32_t index, const wchar_t* value) override;
    void SetValue(int32_t index, Span<const float> values) override;
    void SetValue(int32_t index, float value) override;
    void SetValue(int32_t index, Span<const int32_t> values) override;
    void SetValue(int32_t index, int32_t value) override;
    void GetValue(int32_t index, std::vector<Core::Vector3>& values) const override;
    void GetValue(int32_t index, Core::Vector3& value) const override;
    void GetValue(int32_t index, bool& value) const override;
    // The text stays valid until the parameter is next read or changed.
    void GetValue(int32_t index, const wchar_t*& value) const override;
    void GetValue(int32_t index, std::vector<float>& values) const override;
    void GetValue(int32_t index, float& value) const override;
    void GetValue(int32_t index, std::vector<int32_t>& values) const override;
    void GetValue(int32_t index, int32_t& value) const override;

    virtual IParamBlock2* GetParamBlock() const = 0;

protected:
    // The time values move at; an owner that evaluates at a time of its own answers that while
    // it evaluates.
    virtual TimeValue GetContainerTime() const;
    // The interval single values narrow as they are read; null when reads narrow nothing.
    virtual Interval* GetContainerValidity() const { return nullptr; }

private:
    mutable std::map<int32_t, std::wstring> texts_;
};

// A float read from a block as an evaluation may use it. A saved scene or a script can put any
// float into a block: a value past the declared range (widened to take the default) becomes the
// end it is past, NaN the default, with a warning naming the parameter.
float CheckedBlockFloat(IParamBlock2* block, ParamID id, float value);
// An int of a ranged parameter, the same way.
int CheckedBlockInt(IParamBlock2* block, ParamID id, int value);

// A block value at t for an evaluation, narrowing valid; floats and ints checked as above.
template <class T>
BOOL GetCheckedValue(IParamBlock2* block, ParamID id, TimeValue t, T& value, Interval& valid)
{
    const BOOL got = block->GetValue(id, t, value, valid);
    if constexpr (std::is_same_v<T, float>)
        value = CheckedBlockFloat(block, id, value);
    else if constexpr (std::is_same_v<T, int>)
        value = CheckedBlockInt(block, id, value);
    return got;
}

// Builds a name map from (name, ParamID) pairs in order; a repeated name keeps its later id.
std::map<std::string, int32_t> MakeParameterNameMap(std::initializer_list<std::pair<const char*, int32_t>> pairs);

// Tables: a set replaces the whole table; a get reads every entry at time 0.
void SetIntTab(IParamBlock2* block, ParamID id, Span<const int32_t> values);
void SetFloatTab(IParamBlock2* block, ParamID id, Span<const float> values);
void SetPoint3Tab(IParamBlock2* block, ParamID id, Span<const Core::Vector3> values);
void SetBoolTab(IParamBlock2* block, ParamID id, const std::vector<bool>& values);
void GetIntTab(IParamBlock2* block, ParamID id, std::vector<int32_t>& values);
void GetFloatTab(IParamBlock2* block, ParamID id, std::vector<float>& values);
void GetPoint3Tab(IParamBlock2* block, ParamID id, std::vector<Core::Vector3>& values);
void GetBoolTab(IParamBlock2* block, ParamID id, std::vector<bool>& values);

// Copies every parameter into the parameter of the same internal name in the other block; one
// renamed parameter of an equal-sized layout is carried over too. Non-animated int and float
// results are clamped to the destination's range.
void CopyParametersByName(IParamBlock2* source, IParamBlock2* destination);

// A validator from one test of (candidate, owner or null).
class GenericValidator : public PBValidator {
public:
    using Test = std::function<bool(PB2Value& value, ReferenceMaker* owner)>;
    explicit GenericValidator(Test test) : test_(std::move(test)) {}
    BOOL Validate(PB2Value& v) override { return test_(v, nullptr) ? TRUE : FALSE; }
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID, int) override { return test_(v, owner) ? TRUE : FALSE; }

private:
    Test test_;
};

// Shows the host's open (open true) or save-as file dialog over owner (the main window when null),
// starting in the scenes folder, and on confirmation stores the chosen path in the string
// parameter at time 0. Cancelling changes nothing.
void BrowseFileParameter(bool open, IParamBlock2* block, ParamID id,
                         const std::vector<std::pair<std::string, std::string>>& filters, const std::string& title,
                         HWND owner = nullptr);

// Gives the dialog's custom button its tooltip (on) and leaves it unchecked.
void SetButtonTooltip(HWND dialog, int controlId, const std::string& text);

// The file filters of Alembic archives: ("Alembic Files (*.abc)", "*.abc").
const std::vector<std::pair<std::string, std::string>>& GetAlembicFileFilters();

}  // namespace Tavrin::Plugins::Autodesk::Max

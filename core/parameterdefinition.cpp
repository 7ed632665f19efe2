/*
 * Stores parameter defaults in a small untyped slot, builds the definitions that carry them, and
 * turns template text into typed values. A ParameterValue does not record what it holds, so a
 * reader has to pick the getter that matches the type kept beside it in the ParameterDefinition;
 * the typed constructors set both together. A container definition finds parameters by a linear
 * name search, and the position found is the parameter's index.
 */
#include "core/parameterdefinition.h"

#include <cstring>

#include "core/numberlists.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Core {

const char* GetParameterTypeName(ParameterType type)
{
    // The switch has no default label, so a compiler can warn when a new type is left out. A
    // number cast from outside the enumeration drops through to the last return.
    switch (type) {
    case ParameterType::Int: return "Int";
    case ParameterType::IntArray: return "IntArray";
    case ParameterType::Float: return "Float";
    case ParameterType::FloatArray: return "FloatArray";
    case ParameterType::String: return "String";
    case ParameterType::Bool: return "Bool";
    case ParameterType::BoolArray: return "BoolArray";
    case ParameterType::Vector3: return "Vector3";
    case ParameterType::Vector3Array: return "Vector3Array";
    case ParameterType::Undefined: break;
    }
    return "Undefined";
}

// ParameterValue

ParameterValue::ParameterValue(int32_t value) { SetInt(value); }

ParameterValue::ParameterValue(float value) { SetFloat(value); }

ParameterValue::ParameterValue(bool value) { SetBool(value); }

ParameterValue::ParameterValue(const Vector3& value)
{
    // Copies all twelve bytes, which relies on Vector3 being three packed floats.
    std::memcpy(scalar, value.data(), sizeof(scalar));
}

ParameterValue::ParameterValue(const wchar_t* value)
{
    // Null uses the same first byte as a bool, which IsNull reads back. For real text, even empty
    // text, the slot keeps its zeros and so counts as not null.
    if (value == nullptr)
        SetBool(true);
    else
        text = value;
}

ParameterValue::ParameterValue(std::wstring&& value) : text(std::move(value)) {}

int32_t ParameterValue::GetInt() const
{
    int32_t value;
    std::memcpy(&value, scalar, sizeof(value));
    return value;
}

float ParameterValue::GetFloat() const
{
    float value;
    std::memcpy(&value, scalar, sizeof(value));
    return value;
}

bool ParameterValue::GetBool() const
{
    uint8_t firstByte;
    std::memcpy(&firstByte, scalar, 1);
    return firstByte != 0;
}

Vector3 ParameterValue::GetVector3() const
{
    Vector3 value;
    std::memcpy(value.data(), scalar, sizeof(scalar));
    return value;
}

// Meaningful for text only. An Int of 1 has a nonzero first byte on a little-endian machine and
// would read as null here.
bool ParameterValue::IsNull() const { return GetBool(); }

// The pointer refers into this value's own text, so it lasts only until the text is changed or the
// value is destroyed.
const wchar_t* ParameterValue::GetText() const { return IsNull() ? nullptr : text.c_str(); }

void ParameterValue::SetInt(int32_t value) { std::memcpy(scalar, &value, sizeof(value)); }

void ParameterValue::SetFloat(float value) { std::memcpy(scalar, &value, sizeof(value)); }

void ParameterValue::SetBool(bool value)
{
    // Only one byte is written; the rest of the slot keeps its earlier contents.
    const uint8_t firstByte = value ? 1 : 0;
    std::memcpy(scalar, &firstByte, 1);
}

// ParameterDefinition

ParameterDefinition::ParameterDefinition(const char* name, ParameterType type, const ParameterValue& defaultValue,
                                         ParameterPurpose purpose)
    : name(name), type(type), defaultValue(defaultValue), purpose(purpose)
{
}

ParameterDefinition::ParameterDefinition(const char* name, int32_t defaultValue, ParameterPurpose purpose)
    : ParameterDefinition(name, ParameterType::Int, ParameterValue(defaultValue), purpose)
{
}

ParameterDefinition::ParameterDefinition(const char* name, float defaultValue, ParameterPurpose purpose)
    : ParameterDefinition(name, ParameterType::Float, ParameterValue(defaultValue), purpose)
{
}

ParameterDefinition::ParameterDefinition(const char* name, bool defaultValue)
    : ParameterDefinition(name, ParameterType::Bool, ParameterValue(defaultValue), ParameterPurpose::None)
{
}

ParameterDefinition::ParameterDefinition(const char* name, const wchar_t* defaultValue, ParameterPurpose purpose)
    : ParameterDefinition(name, ParameterType::String, ParameterValue(defaultValue), purpose)
{
}

ParameterDefinition::ParameterDefinition(const char* name, int32_t defaultValue,
                                         std::initializer_list<const wchar_t*> entries)
    : ParameterDefinition(name, ParameterType::Int, ParameterValue(defaultValue), ParameterPurpose::None)
{
    // Entries are added in list order, so the position gives the value: with entries A, B, C a
    // default of 1 means B. An empty list leaves a plain Int.
    for (const wchar_t* entry : entries)
        AddEnumerationEntry(entry);
}

ParameterType ParameterDefinition::GetType() const { return type; }

void ParameterDefinition::AddEnumerationEntry(const wchar_t* entry)
{
    // A null entry is kept as empty text, since skipping it would shift the values of the entries
    // after it.
    valueEnumerationEntries.emplace_back(entry != nullptr ? entry : L"");
}

bool ParameterDefinition::IsEnumeration() const
{
    return type == ParameterType::Int && !valueEnumerationEntries.empty();
}

namespace {

// A string view built from a null pointer is undefined, so null text becomes an empty view before
// any parsing.
std::wstring_view TextOf(const wchar_t* text) { return text != nullptr ? std::wstring_view(text) : std::wstring_view(); }

}  // namespace

bool ParameterDefinition::GetValue(const wchar_t* text, int32_t& value) const
{
    // Enumeration text has to equal an entry exactly, including case; a number such as 2 is
    // refused unless an entry is spelled that way. With duplicate entries the lowest position
    // wins.
    if (!valueEnumerationEntries.empty()) {
        const std::wstring_view entryText = TextOf(text);
        for (size_t i = 0; i < valueEnumerationEntries.size(); ++i) {
            if (valueEnumerationEntries[i] == entryText) {
                value = static_cast<int32_t>(i);
                return true;
            }
        }
        TAVRIN_LOG_WARNING("\"{}\" is not a value of {}", ToNarrowString(entryText), name ? name : "");
        return false;
    }
    return ReadIntText(TextOf(text), value);
}

bool ParameterDefinition::GetValue(const wchar_t* text, float& value) const
{
    return ReadFloatText(TextOf(text), value);
}

bool ParameterDefinition::GetValue(const wchar_t* text, Vector3& value) const
{
    std::vector<float> floatValues;
    if (!SplitToFloats(TextOf(text), L' ', floatValues))
        return false;
    // Exactly three numbers are required: 1 2 3 converts, while 1 2 or 1 2 3 4 fails before the
    // output is touched.
    if (!TAVRIN_CHECK(floatValues.size() == 3))
        return false;
    value = Vector3(floatValues[0], floatValues[1], floatValues[2]);
    return true;
}

bool ParameterDefinition::GetValue(const wchar_t* text, std::vector<int32_t>& values) const
{
    std::vector<int32_t> parsed;
    if (!SplitToInts(TextOf(text), L' ', parsed))
        return false;
    values = std::move(parsed);
    return true;
}

bool ParameterDefinition::GetValue(const wchar_t* text, std::vector<float>& values) const
{
    std::vector<float> parsed;
    if (!SplitToFloats(TextOf(text), L' ', parsed))
        return false;
    values = std::move(parsed);
    return true;
}

bool ParameterDefinition::GetValue(const wchar_t* text, std::vector<Vector3>& values) const
{
    std::vector<float> floatValues;
    if (!SplitToFloats(TextOf(text), L' ', floatValues))
        return false;
    // One or two numbers left over at the end are dropped.
    values.clear();
    // Adding to i rather than subtracting from the size avoids unsigned wraparound for fewer than
    // three numbers. Seven numbers give vectors at i = 0 and 3, then 6 + 3 exceeds 7 and the loop
    // ends.
    for (size_t i = 0; i + 3 <= floatValues.size(); i += 3)
        values.emplace_back(floatValues[i], floatValues[i + 1], floatValues[i + 2]);
    return true;
}

bool ParameterNamesEqual(const char* a, const char* b)
{
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// ParameterContainerDefinition

ParameterContainerDefinition::ParameterContainerDefinition(const char* name) : name(name) {}

ParameterContainerDefinition::ParameterContainerDefinition(const char* name,
                                                           const std::vector<ParameterDefinition>& parameters)
    : parameters(parameters), name(name)
{
}

const char* ParameterContainerDefinition::GetName() const { return name; }

const ParameterDefinition& ParameterContainerDefinition::GetParameterDefinition(int32_t index) const
{
    // A -1 from FindParameterIndex would turn into a huge unsigned index here, so it has to be
    // tested before this call.
    return parameters[static_cast<size_t>(index)];
}

const std::vector<ParameterDefinition>& ParameterContainerDefinition::GetParameterDefinitions() const
{
    return parameters;
}

int32_t ParameterContainerDefinition::GetParameterCount() const { return static_cast<int32_t>(parameters.size()); }

const ParameterDefinition* ParameterContainerDefinition::FindParameterDefinition(const char* name) const
{
    const int32_t index = FindParameterIndex(name);
    // Points into the parameters vector, so adding parameters or assigning the definition can
    // leave the pointer dangling.
    return index < 0 ? nullptr : &parameters[static_cast<size_t>(index)];
}

int32_t ParameterContainerDefinition::FindParameterIndex(const char* name) const
{
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (ParameterNamesEqual(parameters[i].name, name))
            return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace Tavrin::Core

/*
 * Carries an operator's parameter values between a live container and a template's list of name
 * and text pairs. Reading a container records only values that differ from the declared default,
 * and arrays that are not empty. Applying a template first puts rescaled defaults into the target
 * when a scale is in effect, then lets the pairs overwrite them; a parameter touched by neither
 * step keeps what the target already holds. Both directions look up the operator's definition by
 * the template's type and choose each conversion by the declared parameter type.
 */
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/xchar.h>

#include "core/numberlists.h"
#include "core/templates/template.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Core {

namespace {

bool IsScaled(ParameterPurpose purpose) { return purpose == ParameterPurpose::Length || purpose == ParameterPurpose::Count; }

float FactorOf(ParameterPurpose purpose, float worldScale, float detail)
{
    if (purpose == ParameterPurpose::Length)
        return worldScale;
    if (purpose == ParameterPurpose::Count)
        return detail;
    return 1.0f;
}

// Truncation toward zero that stays defined for values outside the integer range.
int32_t TruncateToInt(float value)
{
    // NaN fails both comparisons below and would reach the cast, where the result is undefined.
    if (std::isnan(value))
        return 0;
    // 2147483520 is the largest float below 2 to the power 31, so this value and anything above it
    // give the integer maximum; the next float up would no longer fit.
    if (value >= 2147483520.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

std::wstring FormatVector(const Vector3& value)
{
    return FormatFloat(value[0]) + L' ' + FormatFloat(value[1]) + L' ' + FormatFloat(value[2]);
}

void SetScaledDefault(IParameterContainer& target, int32_t index, const ParameterDefinition& definition, float factor)
{
    const ParameterValue& value = definition.defaultValue;
    switch (definition.type) {
    case ParameterType::Int:
        // A factor of exactly 1 skips the float round trip, which would turn 16777217 into
        // 16777216. Otherwise the product is cut, not rounded: a default of 5 at detail 0.5 gives
        // 2.
        target.SetValue(index, factor == 1.0f ? value.GetInt() : TruncateToInt(static_cast<float>(value.GetInt()) * factor));
        break;
    case ParameterType::Float:
        target.SetValue(index, value.GetFloat() * factor);
        break;
    case ParameterType::Vector3:
        target.SetValue(index, value.GetVector3() * factor);
        break;
    case ParameterType::Bool:
        target.SetValue(index, value.GetBool());
        break;
    case ParameterType::String:
        target.SetValue(index, value.GetText());
        break;
    default:
        target.SetDefaultValue(index);
        break;
    }
}

// One pair into the target; false when the text does not convert.
bool ApplyValue(IParameterContainer& target, int32_t index, const ParameterDefinition& definition,
                const std::wstring& text, float factor)
{
    switch (definition.type) {
    case ParameterType::Int: {
        int32_t value = 0;
        if (!definition.GetValue(text.c_str(), value))
            return false;
        target.SetValue(index, factor == 1.0f ? value : TruncateToInt(static_cast<float>(value) * factor));
        return true;
    }
    case ParameterType::Float: {
        float value = 0.0f;
        if (!definition.GetValue(text.c_str(), value))
            return false;
        target.SetValue(index, value * factor);
        return true;
    }
    case ParameterType::Vector3: {
        Vector3 value;
        if (!definition.GetValue(text.c_str(), value))
            return false;
        target.SetValue(index, value * factor);
        return true;
    }
    case ParameterType::String:
        // The text is stored as it stands and cannot be null, so a pair can never set a null
        // string.
        target.SetValue(index, text.c_str());
        return true;
    case ParameterType::Bool:
        // Any other spelling, such as True or 1, counts as false and is not reported as a failed
        // conversion.
        target.SetValue(index, text == L"true");
        return true;
    case ParameterType::IntArray: {
        std::vector<int32_t> values;
        if (!definition.GetValue(text.c_str(), values))
            return false;
        // Array elements are stored without the factor, matching GetParameterValues, which does
        // not scale them either.
        target.SetValue(index, Span<const int32_t>(values));
        return true;
    }
    case ParameterType::FloatArray: {
        std::vector<float> values;
        if (!definition.GetValue(text.c_str(), values))
            return false;
        target.SetValue(index, Span<const float>(values));
        return true;
    }
    case ParameterType::Vector3Array: {
        std::vector<Vector3> values;
        if (!definition.GetValue(text.c_str(), values))
            return false;
        target.SetValue(index, Span<const Vector3>(values));
        return true;
    }
    case ParameterType::BoolArray:
        // Accepted without storing anything, so such a pair does not count as a failed conversion.
        return true;
    default:
        return false;
    }
}

}  // namespace

std::wstring FormatFloat(float value)
{
    // Six decimals are printed and then trimmed: 1.5 goes from 1.500000 to 1.5, and 10 from
    // 10.000000 to 10. The point stops the trimming before it reaches the zeros of the whole part;
    // infinity and NaN have no point and stay as printed.
    std::wstring text = fmt::format(L"{:.6f}", value);
    if (text.find(L'.') != std::wstring::npos) {
        while (!text.empty() && text.back() == L'0')
            text.pop_back();
        if (!text.empty() && text.back() == L'.')
            text.pop_back();
    }
    return text;
}

// Pairs are appended to those already present, and any added before a failure stay in the list.
bool OperatorTemplate::GetParameterValues(const IParameterContainer& source, const IOperatorDefinitionLibrary& library,
                                          float scale)
{
    const OperatorDefinition* operatorDefinition = library.GetDefinition(type);
    if (!TAVRIN_CHECK(operatorDefinition != nullptr))
        return false;
    for (const ParameterDefinition& parameterDefinition : operatorDefinition->parameters) {
        const char* parameterName = parameterDefinition.name;
        const int32_t index = source.GetParameterIndex(parameterName);
        if (index == -1) {
            TAVRIN_LOG_ERROR("Parameter {} is not exported for grooms", parameterName);
            continue;
        }
        // Scaling comes before the comparison with the default, so a length of 2 at scale 0.5
        // against a default of 1 writes no pair. Counts are not scaled in this direction.
        const bool isLength = parameterDefinition.purpose == ParameterPurpose::Length;
        const ParameterValue& defaultValue = parameterDefinition.defaultValue;
        switch (parameterDefinition.type) {
        case ParameterType::Int: {
            int32_t value = 0;
            source.GetValue(index, value);
            if (isLength)
                value = TruncateToInt(static_cast<float>(value) * scale);
            if (value == defaultValue.GetInt())
                break;
            if (parameterDefinition.IsEnumeration()) {
                // Guards the index into the entries. A value equal to the default has already left
                // the case, so this test sees only changed values.
                if (!TAVRIN_CHECK(value >= 0 && value < int(parameterDefinition.valueEnumerationEntries.size()),
                                  "Parameter {}, value {}, size {}", parameterName, value,
                                  parameterDefinition.valueEnumerationEntries.size()))
                    return false;
                parameterValues.emplace_back(parameterName, parameterDefinition.valueEnumerationEntries[value]);
            } else {
                parameterValues.emplace_back(parameterName, std::to_wstring(value));
            }
            break;
        }
        case ParameterType::Float: {
            float value = 0.0f;
            source.GetValue(index, value);
            if (isLength)
                value *= scale;
            if (!(value == defaultValue.GetFloat()))
                parameterValues.emplace_back(parameterName, FormatFloat(value));
            break;
        }
        case ParameterType::Bool: {
            bool value = false;
            source.GetValue(index, value);
            if (value != defaultValue.GetBool())
                parameterValues.emplace_back(parameterName, value ? L"true" : L"false");
            break;
        }
        case ParameterType::String: {
            const wchar_t* value = nullptr;
            source.GetValue(index, value);
            const wchar_t* defaultText = defaultValue.GetText();
            // A null value writes no pair because text cannot express it. An empty value against a
            // null default does write one, with empty text.
            if (value != nullptr && (defaultText == nullptr || std::wstring_view(value) != defaultText))
                parameterValues.emplace_back(parameterName, value);
            break;
        }
        case ParameterType::Vector3: {
            Vector3 value;
            source.GetValue(index, value);
            if (isLength)
                value = value * scale;
            const Vector3 defaultVector = defaultValue.GetVector3();
            if (!(value[0] == defaultVector[0] && value[1] == defaultVector[1] && value[2] == defaultVector[2]))
                parameterValues.emplace_back(parameterName, FormatVector(value));
            break;
        }
        case ParameterType::IntArray: {
            std::vector<int32_t> values;
            source.GetValue(index, values);
            // There is no array default to compare with, so an empty array is the one that is left
            // out.
            if (!values.empty())
                parameterValues.emplace_back(parameterName, JoinInts(values, L' '));
            break;
        }
        case ParameterType::FloatArray: {
            std::vector<float> values;
            source.GetValue(index, values);
            if (!values.empty())
                parameterValues.emplace_back(parameterName, JoinFloats(values, L' '));
            break;
        }
        case ParameterType::Vector3Array: {
            std::vector<Vector3> values;
            source.GetValue(index, values);
            if (!values.empty()) {
                // Views the vectors as one run of floats, which depends on Vector3 being three
                // packed floats: two vectors become six numbers, and reading groups them by three
                // again.
                const Span<const float> floats(reinterpret_cast<const float*>(values.data()),
                                               static_cast<int32_t>(values.size() * 3));
                parameterValues.emplace_back(parameterName, JoinFloats(floats, L' '));
            }
            break;
        }
        default:
            break;
        }
    }
    return true;
}

bool OperatorTemplate::SetParameterValues(IParameterContainer& target, const IOperatorDefinitionLibrary& library,
                                          float worldScale, float detail) const
{
    // Exceptions derived from std::exception end as a false result; values set before the throw
    // stay in the target.
    try {
        const OperatorDefinition* operatorDefinition = library.GetDefinition(type);
        if (!TAVRIN_CHECK(operatorDefinition != nullptr))
            return false;
        const bool rescale = !(std::fabs(worldScale - 1.0f) < 1e-6f && std::fabs(detail - 1.0f) < 1e-6f);
        if (rescale) {
            // This has to run before the pairs, or it would overwrite them. At world scale 10 a
            // default length of 2 becomes 20, and a pair of 3 then replaces it with 30.
            for (const ParameterDefinition& parameterDefinition : operatorDefinition->parameters) {
                // Purposes such as Angle or Seed pass this test with a factor of 1, so they are
                // reset to their plain default.
                if (parameterDefinition.purpose == ParameterPurpose::None)
                    continue;
                const int32_t parameterId = target.GetParameterIndex(parameterDefinition.name);
                if (!TAVRIN_CHECK(parameterId != -1))
                    return false;
                SetScaledDefault(target, parameterId, parameterDefinition,
                                 FactorOf(parameterDefinition.purpose, worldScale, detail));
            }
        }
        bool converted = true;
        for (const auto& [parameterName, text] : parameterValues) {
            if (parameterName == "name")
                continue;
            int32_t parameterId = target.GetParameterIndex(parameterName.c_str());
            const ParameterDefinition* parameterDefinition =
                operatorDefinition->FindParameterDefinition(parameterName.c_str());
            // Folding a missing definition into -1 lets one check cover both lookups and keeps a
            // null pointer from being used below.
            if (parameterDefinition == nullptr)
                parameterId = -1;
            if (!TAVRIN_CHECK(parameterId != -1, "{} parameter is not supported", parameterName))
                return false;
            const float factor = IsScaled(parameterDefinition->purpose)
                                     ? FactorOf(parameterDefinition->purpose, worldScale, detail)
                                     : 1.0f;
            // A bad text leaves the parameter at its earlier value, possibly the rescaled default,
            // and the loop goes on to the next pair. An unknown name, by contrast, stops at once
            // with the earlier pairs already applied.
            if (!ApplyValue(target, parameterId, *parameterDefinition, text, factor)) {
                TAVRIN_LOG_ERROR("Value \"{}\" of parameter {} does not convert", Utf16ToUtf8(text), parameterName);
                converted = false;
            }
        }
        return converted;
    } catch (const std::exception& exception) {
        TAVRIN_LOG_ERROR("Parameter values could not be applied: {}", exception.what());
        return false;
    }
}

}  // namespace Tavrin::Core

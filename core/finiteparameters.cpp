/*
 * Walks a definition in order, reads each float-based value from the container by index and stops
 * at the first that is NaN or infinite. The container is only read.
 */
#include "core/finiteparameters.h"

#include <cmath>
#include <vector>

#include "nativetools/log.h"

namespace Tavrin::Core {

namespace {

bool IsFinite(const Vector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

}  // namespace

// The log text says the hair was left unchanged, so callers must run this before they touch any
// strand.
bool AreParametersFinite(std::string_view operation, const IParameterContainer& container,
                         const ParameterContainerDefinition& definition)
{
    for (int32_t i = 0; i < definition.GetParameterCount(); ++i) {
        const ParameterDefinition& parameter = definition.GetParameterDefinition(i);
        // Reset for each parameter; types not examined below keep it true.
        bool finite = true;
        switch (parameter.type) {
        case ParameterType::Float: {
            float value = 0.0f;
            container.GetValue(i, value);
            finite = std::isfinite(value);
            break;
        }
        case ParameterType::Vector3: {
            Vector3 value(0.0f);
            container.GetValue(i, value);
            finite = IsFinite(value);
            break;
        }
        case ParameterType::FloatArray: {
            // An empty array passes, as the loop never runs.
            std::vector<float> values;
            container.GetValue(i, values);
            // One bad element decides the result: 1, NaN, 2 gives true, false, false.
            for (float value : values)
                finite = finite && std::isfinite(value);
            break;
        }
        case ParameterType::Vector3Array: {
            std::vector<Vector3> values;
            container.GetValue(i, values);
            for (const Vector3& value : values)
                finite = finite && IsFinite(value);
            break;
        }
        // Integers and booleans can't hold NaN or infinity.
        default:
            break;
        }
        if (!finite) {
            TAVRIN_LOG_ERROR("{}: parameter {} is not a finite number; the hair was left unchanged", operation,
                             parameter.name);
            return false;
        }
    }
    return true;
}

}  // namespace Tavrin::Core

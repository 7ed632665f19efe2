/*
 * Describes the GenerateStrandData operator, which covers several value sources and several
 * targets with one flat parameter list. Settings for different methods sit side by side, so which
 * ones matter depends on the choices made. The definition is created once and shared by reference.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetGenerateStrandDataOperatorDefinition()
{
    // Choice defaults are zero-based label indices: generationMethod 0 is Constant and targetData
    // 1 is NewStrandDataChannel. New labels belong at the end, as inserting one would renumber
    // those after it. The target range starts enabled and the source range disabled, though both
    // default to 0 to 1.
    static const Core::OperatorDefinition definition("GenerateStrandData", Core::OperatorType_GenerateStrandData, {
        {"strandGroup", 0, ParameterPurpose::None},
        {"randomSeed", 1, ParameterPurpose::Seed},
        {"generationMethod", 0, {L"Constant", L"Random", L"Index", L"StrandLength", L"StrandCurviness", L"StrandDistanceToObject", L"IsInsideObject", L"WorldSpacePosition", L"ObjectSpacePosition", L"SeExpr", L"TextureMap"}},
        {"newChannelName", L"My Channel", ParameterPurpose::None},
        {"useTargetValueRange", true},
        {"minimumTargetValue", 0.0f, ParameterPurpose::None},
        {"maximumTargetValue", 1.0f, ParameterPurpose::None},
        {"useSourceValueRange", false},
        {"minimumSourceValue", 0.0f, ParameterPurpose::None},
        {"maximumSourceValue", 1.0f, ParameterPurpose::None},
        {"newChannelType", 0, ParameterPurpose::None},
        {"previousValueMultiplier", 0.0f, ParameterPurpose::None},
        {"currentValueMultiplier", 1.0f, ParameterPurpose::None},
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"isStoringValues", false},
        FloatArrayParameter("storedValues"),
        {"sampleValueCount", 1, ParameterPurpose::None},
        {"seExprValue", L"", ParameterPurpose::None},
        {"targetData", 1, {L"ExistingStrandDataChannel", L"NewStrandDataChannel", L"StrandGroups", L"StrandIds", L"Widths", L"TextureCoordinates", L"StrandRotations"}},
        IntArrayParameter("storedValueStrandIds"),
        IntArrayParameter("storedValueFirstVertexIndices"),
        {"targetChannelIndex", 0, ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon

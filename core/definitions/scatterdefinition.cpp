/*
 * Declares the Scatter parameters, mostly switches and labelled choices, with a seed, a group
 * pattern and one integer limit.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetScatterOperatorDefinition()
{
    // A choice's default is a position counted from 0: distributionMethod 0 is Random, both
    // perStrand choices are 3 for Both, targetWidthMethod 2 is Proportional and
    // textureAtlasScalingMethod 1 is Reference. Inserting a label ahead of the default changes
    // what it selects, while appending one does not. textureAtlasMaxIslandCount has no labels, so
    // its 2 is a plain number.
    static const Core::OperatorDefinition definition("Scatter", Core::OperatorType_Scatter, {
        {"randomSeed", 1, ParameterPurpose::Seed},
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"useBaseStrandShape", true},
        {"distributionMethod", 0, {L"Random", L"Channel", L"Map"}},
        {"ignoredStrandsChannels", true},
        {"ignoredStrandsTextureCoordinates", true},
        {"perVertexChannels", true},
        {"perVertexTextureCoordinates", true},
        {"perStrandChannels", 3, {L"None", L"Base", L"Scattered", L"Both"}},
        {"perStrandTextureCoordinates", 3, {L"Drop", L"FromBase", L"FromScattered", L"Both"}},
        {"separatePerStrandTextureCoordinates", false},
        {"separatePerVertexTextureCoordinates", false},
        {"targetWidthMethod", 2, {L"Reference", L"InputWidth", L"Proportional"}},
        {"textureCoordinateGenerationMethod", 0, {L"None", L"CopyReference", L"CopyInput", L"Atlas"}},
        {"textureAtlasGenerationMethod", 0, {L"PerReferenceHair", L"PerStrandGroup", L"Channel"}},
        {"textureAtlasScalingMethod", 1, {L"None", L"Reference", L"Input"}},
        {"textureAtlasMaxIslandCount", 2, ParameterPurpose::None},
        {"useInputStrandGroups", false},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon

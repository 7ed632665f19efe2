/*
 * Checks the library of operator definitions against a table written out by hand, then its
 * lookups, its refusal of duplicate ids, the saving of containers made from it, and its choice of
 * directory. The small builder functions make the table rows, and ExpectParameter compares one row
 * with one registered parameter. Most tests read the shared library instance; those that add
 * definitions or change directories make their own. The directory tests also change process-wide
 * settings, which their fixture restores.
 */
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/definitions/operatordefinitions.h"
#include "core/operatordefinitionlibrary.h"
#include "core/parametercontainer.h"
#include "core/tests/capturelog.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

namespace Tavrin::Core {
namespace {

using Plugins::Kavrilon::OperatorDefinitionLibrary;
using Plugins::Kavrilon::OperatorDefinitionLibraryInstance;
using Testing::CaptureLog;

// ---------------------------------------------------------------------------------------------
// The registered definitions, written out from the operators' own descriptions.

constexpr ParameterPurpose None = ParameterPurpose::None;
// Short names for the purposes keep the table rows readable; a row that states no purpose gets
// None from the builder's default argument.
constexpr ParameterPurpose Length = ParameterPurpose::Length;
constexpr ParameterPurpose Angle = ParameterPurpose::Angle;
constexpr ParameterPurpose Fraction = ParameterPurpose::Fraction;
constexpr ParameterPurpose Count = ParameterPurpose::Count;
constexpr ParameterPurpose Seed = ParameterPurpose::Seed;

// One parameter as the table wants it. The entries stay empty unless the row was made by Enum, and
// ExpectParameter compares them for every type, so a plain number that gained entry names would
// fail.
struct Expected {
    const char* name;
    ParameterType type;
    ParameterValue value;
    ParameterPurpose purpose;
    std::vector<std::wstring> entries;
};

Expected Int(const char* name, int32_t value, ParameterPurpose purpose = None)
{
    return {name, ParameterType::Int, ParameterValue(value), purpose, {}};
}
Expected Float(const char* name, float value, ParameterPurpose purpose = None)
{
    return {name, ParameterType::Float, ParameterValue(value), purpose, {}};
}
// The default is an empty text and not a missing one. ExpectParameter tells the two apart through
// IsNull, so a definition whose default is null does not match this row.
Expected Text(const char* name, const wchar_t* value = L"")
{
    return {name, ParameterType::String, ParameterValue(value), None, {}};
}
Expected Flag(const char* name, bool value)
{
    return {name, ParameterType::Bool, ParameterValue(value), None, {}};
}
// An enumeration has no type of its own: it is an Int parameter with a list of entry names. The
// order of the names is compared too.
Expected Enum(const char* name, int32_t value, std::vector<std::wstring> entries)
{
    return {name, ParameterType::Int, ParameterValue(value), None, std::move(entries)};
}
Expected Vec(const char* name, float x, float y, float z)
{
    return {name, ParameterType::Vector3, ParameterValue(Vector3(x, y, z)), None, {}};
}
// Arrays carry no default of their own, so these four take only a name and hold an empty
// ParameterValue.
Expected Ints(const char* name) { return {name, ParameterType::IntArray, ParameterValue(), None, {}}; }
Expected Floats(const char* name) { return {name, ParameterType::FloatArray, ParameterValue(), None, {}}; }
Expected Flags(const char* name) { return {name, ParameterType::BoolArray, ParameterValue(), None, {}}; }
Expected Vecs(const char* name) { return {name, ParameterType::Vector3Array, ParameterValue(), None, {}}; }

// Parameters stand in declaration order, because the test addresses them by index.
struct ExpectedOperator {
    const char* name;
    int16_t type;
    std::vector<Expected> parameters;
};

// Built once on the first call and shared after that. The rows follow the order of registration,
// not the ids: the input types with ids from 10000 come first, then Cache with 23 and Curl with 0.
// A newly registered operator needs its row at the same position, and the expected count of 36 in
// the tests must grow with it.
const std::vector<ExpectedOperator>& RegisteredOperators()
{
    static const std::vector<ExpectedOperator> operators = {
        {"PolygonMesh", 10000, {}},
        {"PolylineMesh", 10002, {}},
        {"Curves", 10001, {}},
        {"Sphere", 10003, {Float("radius", 50.0f, Length)}},
        {"Cache", 23, {Int("strandCount", -1), Ints("pointsPerStrandCounts"), Floats("vertices")}},
        {"Curl", 0,
         {Enum("waveform", 1, {L"Sine", L"Helix"}), Float("magnitude", 1.0f, Length), Floats("magnitudeCurve"),
          Float("phase", 2.0f, Length), Float("phaseOffset", 0.0f, Length), Float("stretch", 0.0f, Length),
          Flag("isLengthDependent", false), Float("noiseScale", 3.0f, Length), Float("noiseAmount", 1.0f, Fraction),
          Text("strandGroupPattern")}},
        {"Detail", 1,
         {Int("viewCount", 10, Count), Int("renderCount", 10, Count), Float("angleThreshold", 0.1f),
          Flag("sampleByThreshold", false), Float("sampleSize", 0.01f), Float("smoothing", 0.4f),
          Int("strandGroup", 0), Text("strandGroupPattern"), Int("smoothingPointCount", 10),
          Flag("sampleByLength", false), Float("distance", 1.0f)}},
        {"Frizz", 3,
         {Float("amount", 20.0f, Fraction), Floats("amountCurve"), Float("scale", 1.0f, Length),
          Float("outlierPercent", 0.1f, Fraction), Float("outlierAmount", 5.0f, Fraction), Int("randomSeed", 1, Seed),
          Int("strandGroup", 0), Text("strandGroupPattern"), Flag("isLengthDependent", false),
          Flag("addOutlierChannel", false)}},
        {"GenerateStrandData", 27,
         {Int("strandGroup", 0), Int("randomSeed", 1, Seed),
          Enum("generationMethod", 0,
               {L"Constant", L"Random", L"Index", L"StrandLength", L"StrandCurviness", L"StrandDistanceToObject",
                L"IsInsideObject", L"WorldSpacePosition", L"ObjectSpacePosition", L"SeExpr", L"TextureMap"}),
          Text("newChannelName", L"My Channel"), Flag("useTargetValueRange", true), Float("minimumTargetValue", 0.0f),
          Float("maximumTargetValue", 1.0f), Flag("useSourceValueRange", false), Float("minimumSourceValue", 0.0f),
          Float("maximumSourceValue", 1.0f), Int("newChannelType", 0), Float("previousValueMultiplier", 0.0f),
          Float("currentValueMultiplier", 1.0f), Text("strandGroupPattern"), Flag("isStoringValues", false),
          Floats("storedValues"), Int("sampleValueCount", 1), Text("seExprValue"),
          Enum("targetData", 1,
               {L"ExistingStrandDataChannel", L"NewStrandDataChannel", L"StrandGroups", L"StrandIds", L"Widths",
                L"TextureCoordinates", L"StrandRotations"}),
          Ints("storedValueStrandIds"), Ints("storedValueFirstVertexIndices"), Int("targetChannelIndex", 0)}},
        {"Gravity", 16,
         {Int("strandGroup", 0), Float("force", 1.0f, Length), Float("repel", 1.0f, Length), Floats("amountCurve"),
          Text("strandGroupPattern")}},
        {"GuideCluster", 5,
         {Float("clusterAmount", 1.0f, Fraction), Float("twistAmount", 0.0f, Fraction),
          Float("wispAmount", 10.0f, Fraction), Float("wispOffset", 0.1f, Length), Flag("isUsingWisps", false),
          Floats("clusterCurve"), Floats("twistCurve"), Int("strandGroup", 0)}},
        {"EditGuides", 2, {Floats("delta"), Float("applyAmount", 1.0f, Fraction), Floats("applyRamp")}},
        {"GuidesFromCurves", 7, {Int("pointCount", 10, Count)}},
        {"GuidesFromHair", 9, {}},
        {"GuidesFromMesh", 6,
         {Enum("distribution", 7,
               {L"Uniform", L"RandomUV", L"RandomArea", L"RandomFace", L"Vertex", L"Unused", L"FaceCenter", L"Even"}),
          Int("count", 300), Float("length", 50.0f, Length), Float("lengthRandomness", 0.2f, Fraction),
          Int("pointCount", 10, Count), Int("randomSeed", 1, Seed), Int("topologyBasedOrientation", 1),
          Int("detachRoots", 0), Vecs("detachedRootPositions"), Vecs("detachedRootDirections"),
          Int("rememberRoots", 0)}},
        {"HairCluster", 13,
         {Int("clusterCount", 500), Int("randomSeed", 1, Seed), Floats("clusterCurve"),
          Float("distanceThreshold", 999.0f), Flag("useUv", false), Int("strandGroup", 0)}},
        {"HairFromGuides", 8,
         {Enum("distribution", 7,
               {L"Uniform", L"RandomUV", L"RandomArea", L"RandomFace", L"Vertex", L"CopyInput", L"FaceCenter",
                L"Even"}),
          Int("viewCount", 1000), Int("renderCount", 10000), Enum("guideArea", 2, {L"NClosestGuides", L"Barycentric", L"Circle"}),
          Flag("guideAreaCircleThroughNearest", true), Float("guideAreaCircleRadius", 5.0f),
          Enum("interpolation2", 1, {L"Polar", L"Affine", L"Segment"}),
          Enum("interpolation", 2, {L"Polar", L"Affine", L"Barycentric", L"Segment", L"Unused"}),
          Int("interpolationGuideCount", 3), Int("topologyBasedOrientation", 1), Flag("useGuideProximity", false),
          Float("guideProximityDistance", 50.0f), Flag("useGuideFaces", false), Int("guideFacesIterationCount", 1),
          Flag("interpolateGuidesInUvSpace", false), Flag("generatePerStrandData", true),
          Flag("generatePerVertexData", false), Float("displacementMapMinimumValue", 0.0f),
          Enum("textureGenerationMethod", 1, {L"None", L"InheritFromBase", L"FlatMap"})}},
        {"GroundStrands", 4,
         {Flag("setPositions", true), Flag("setRotations", true), Ints("strandFaceIndices"),
          Vecs("strandFaceBarycentricCoordinates"), Vecs("firstSegmentDirections"),
          Vecs("initialRootOffsetsInFaceSpace"), Flags("flipStrands"), Ints("strandIds"),
          Flag("setTextureCoordinates", true)}},
        {"Length", 10,
         {Float("value", 1.0f, Fraction), Float("randomize", 0.0f, Fraction), Int("randomSeed", 1, Seed),
          Int("strandGroup", 0), Float("minimumValue", 0.001f, Fraction), Float("maximumValue", 99999.0f, Fraction),
          Text("strandGroupPattern"), Flag("useScaling", false), Flag("setAbsoluteLength", false)}},
        {"HairDynamics", 22,
         {Int("strandGroup", 0), Int("randomSeed", 1, Seed), Flag("collideWithSurface", false),
          Int("surfaceSdfResolution", 64), Float("damping", 0.0f), Float("particleRadius", 0.0f, Length),
          Int("subStepCount", 10), Int("iterationCount", 5), Float("stiffness", 0.5f), Float("spacingOffset", 0.0f),
          Flag("useAutomaticMaximumVelocity", false), Float("maximumVelocity", 600.0f), Int("latticeCount", 1),
          Float("latticeSize", 0.0f), Float("groupStiffness", 0.0f), Float("groupHolderGridPosition", 1.0f),
          Float("holderParticlePosition", 0.15f), Text("strandGroupPattern")}},
        {"MeshFromStrands", 11,
         {Enum("meshType", 1, {L"Cylindrical", L"Ribbon", L"ProxyMesh"}), Int("strandGroup", 0), Int("randomSeed", 1),
          Text("strandGroupPattern"), Enum("conformToSurface", 0, {L"IgnoreSurface", L"SurfaceNormal"})}},
        {"Multiplier", 20,
         {Int("randomSeed", 1, Seed), Int("strandGroup", 0), Float("probability", 1.0f, Fraction), Int("copies", 3),
          Int("copiesViewPercent", 100), Floats("spreadCurve"), Float("spreadRoot", 0.0f), Float("spreadTip", 3.0f),
          Floats("fluffCurve"), Float("fluffRoot", 0.0f), Float("fluffTip", 3.0f), Floats("shiftCurve"),
          Float("shiftRoot", 0.0f), Float("shiftTip", 0.0f), Float("twist", 0.0f), Floats("twistCurve"),
          Text("strandGroupPattern"), Flag("preserveStrandLengths", false), Flag("preserveOriginalStrand", false),
          Int("resultStrandGroup", 0), Flag("groundGenStrands", false)}},
        {"Propagation", 21,
         {Enum("generationMethod", 1, {L"Uniform", L"Random", L"Vertex"}), Int("count", 50),
          Int("verticesPerRootCount", 4), Int("strandGroup", 0), Flag("countPerStrand", true), Int("randomSeed", 1, Seed),
          Float("lowRange", 0.0f), Float("highRange", 1.0f), Flag("lengthRelativeToBaseStrand", false),
          Flag("faceSurface", true), Int("sideCount", 2), Float("twist", 0.0f), Float("twistRandomness", 0.1f),
          Floats("twistCurve"), Float("fanning", 0.0f), Float("fanningRandomness", 0.0f), Floats("fanningCurve"),
          Float("length", 10.0f), Float("lengthRandomness", 0.2f), Floats("lengthCurve"), Floats("distributionCurve"),
          Int("resultStrandGroup", 1), Text("strandGroupPattern"), Int("operatorId", 0), Ints("perStrandSideIndices"),
          Ints("strandSideTwistCurveKnotCounts"), Floats("strandSideTwistCurvesPositionsCounts"),
          Floats("strandSideTwistCurvesValues"), Ints("strandSideTwistCurvesInterpolations"),
          Ints("strandSideFanningCurveKnotCounts"), Floats("strandSideFanningCurvesPositions"),
          Floats("strandSideFanningCurvesValues"), Ints("strandSideFanningCurvesInterpolations"),
          Ints("strandSideLengthCurveKnotCounts"), Floats("strandSideLengthCurvesPositions"),
          Floats("strandSideLengthCurvesValues"), Ints("strandSideLengthCurvesInterpolations"),
          Ints("strandSideDistributionCurveKnotCounts"), Floats("strandSideDistributionCurvesPositions"),
          Floats("strandSideDistributionCurvesValues"), Ints("strandSideDistributionCurvesInterpolations"),
          Floats("perStrandSideTwists"), Floats("perStrandSideTwistsRandomness"), Floats("perStrandSideFannings"),
          Floats("perStrandSideFanningsRandomness"), Floats("perStrandSideLengths"),
          Floats("perStrandSideLengthsRandomness"), Int("distributionChannel", 0),
          Enum("textureMappingMethod", 0, {L"None", L"InheritFromBaseStrand", L"FlatMap"})}},
        {"PushAwayFromSurface", 19, {Int("strandGroup", 0), Float("distance", 0.1f, Length), Text("strandGroupPattern")}},
        {"RenderSettings", 12, {Float("radius", 0.5f, Length), Floats("radiusCurve"), Int("strandGroup", 0)}},
        {"SurfaceComb", 14,
         {Flag("affectWholeStrand", false), Float("chaos", 0.1f), Int("randomSeed", 1), Floats("slopeCurve"),
          Int("strandGroup", 0), Flag("applyToShape", true), Flag("applyToDirection", true),
          Enum("sinkOrientationType", 1, {L"Absolute", L"Relative"}), Ints("integerSinkData"), Vecs("vector3SinkData"),
          Text("strandGroupPattern"), Float("minimumBendValue", 0.0f), Float("maximumBendValue", 0.5f),
          Flag("useVectorOrientationMap", false)}},
        {"RotateStrands", 15,
         {Float("globalAngle", 0.0f, Angle), Float("globalChaos", 0.0f, Fraction), Flag("faceCoordinate", false),
          Int("randomSeed", 1, Seed), Int("strandGroup", 0), Flag("orientBasedOnStrandShape", false),
          Text("strandGroupPattern"), Flag("useLastPointForStrandVector", true), Int("pointIndexForStrandVector", 3)}},
        {"Symmetry", 18, {Flag("useIgnoreDistance", false), Float("ignoreDistance", 1.0f, Length), Text("strandGroupPattern")}},
        {"ResolveCollisions", 31,
         {Int("strandGroup", 0), Enum("resolveMode", 0, {L"Stiff", L"Bend", L"Soft"}),
          Float("angleStep", 0.0043633231f, Angle), Float("angleMax", 3.14159274f, Angle),
          Float("angleMaxBackward", 0.261799395f, Angle), Float("angleSegmentMax", 0.34906584f, Angle),
          Float("plasticity", 0.0f, Fraction), Float("recoveryRate", 0.02f, Fraction), Int("affectedSegmentCount", 4),
          Float("affectedFalloff", 0.75f, Fraction), Float("scaleMinimum", 1.0f, Fraction),
          Float("scaleAngle", 1.57079637f, Angle), Flag("preserveRotations", true), Text("strandGroupPattern")}},
        {"NormalizeStrands", 32,
         {Text("strandGroupPattern"), Int("resolution", 50, Count), Int("smoothingRadius", 3, Count),
          Int("smoothingIterations", 0, Count), Float("amount", 1.0f, Fraction), Float("gridSize", 0.0f, Length),
          Int("version", 0), Float("radius", 0.1f), Int("nearestCount", 20)}},
        {"Weaver", 34,
         {Int("curveSampleCount", 50), Float("uvSpaceScale", 1.0f), Flag("putIntoTargetSpace", true),
          Flag("usePatternSmoothing", true), Flag("connectNearbyBoundaryEdges", true),
          Int("boundaryEdgesSampleCount", 10), Float("boundaryEdgesDistanceThreshold", 1.0f, Length),
          Ints("perFaceDataFaceIndices"), Ints("perFaceDataBoundaryRotations"), Ints("perFaceDataPatternIndicesOffsets"),
          Ints("perFaceDataPatternIndices"), Ints("perEdgeDataVertexIndices"), Ints("perEdgeDataDivisionMethods"),
          Floats("perEdgeDataDivisionLengths"), Ints("perEdgeDataDivisionCounts")}},
        {"AdoptExternalGuides", 33,
         {Int("strandGroup", 0), Float("amount", 1.0f, Fraction), Float("controlPoint", 0.0f, Fraction),
          Flag("matchControlStrandsByDistance", false)}},
        {"Clump", 26,
         {Float("amount", 1.0f), Float("twist", 0.0f, Angle), Text("strandGroupPattern"), Int("randomSeed", 1, Seed),
          Vecs("clumpBarycentricCoordinates"), Ints("clumpFaceIndices"), Vecs("rootBarycentricCoordinates"),
          Ints("rootFaceIndices"), Ints("rootClosestClumpIndices"), Ints("perClumpIndices"),
          Ints("clumpAmountCurvesKnotCounts"), Floats("clumpValueCurvesPositions"), Floats("clumpValueCurvesValues"),
          Ints("clumpValueCurvesInterpolations"), Ints("clumpTwistCurvesKnotCounts"), Floats("clumpTwistCurvesPositions"),
          Floats("clumpTwistCurvesValues"), Ints("clumpTwistCurvesInterpolations"), Floats("perClumpAmounts"),
          Floats("perClumpTwists"), Ints("clumpPatternIndices"), Ints("perClumpPatternIndices"),
          Float("flyawayFraction", 0.05f, Fraction), Float("flyawayAmount", 0.1f), Float("rootBlendingPosition", 0.1f),
          Flag("roundClumps", false), Flag("setClumpSize", false), Float("clumpSize", 10.0f), Int("clumpCreateMethod", 0),
          Ints("clumpCenterGuideIds"), Flag("addClumpIndexChannel", false), Flag("preserveStrandLengths", false),
          Flag("attractToClosestStemPoint", false), Int("maximumClosestRegionClumpCandidates", 10),
          Flag("setGuideClumpShapes", true), Float("regionDifferenceThreshold", 0.05f),
          Float("clumpPatternRotation", 0.0f), Flag("useUvSpace", false), Int("uvMappingChannel", 0),
          Flag("respectHairParts", false)}},
        {"Oscillator", 35,
         {Text("strandGroupPattern"), Float("amount", 1.0f), Float("damping", 0.3f), Float("timeScale", 1.0f),
          Float("stiffness", 1.0f), Float("inertia", 0.1f), Vec("gravity", 0.0f, 0.0f, 0.0f), Int("iterationCount", 4)}},
        {"ChangeWidth", 36,
         {Text("strandGroupPattern"), Float("width", 1.0f, Length), Floats("widthCurve"),
          Float("randomize", 0.0f, Fraction), Int("randomSeed", 1, Seed)}},
        {"Scatter", 38,
         {Int("randomSeed", 1, Seed), Text("strandGroupPattern"), Flag("useBaseStrandShape", true),
          Enum("distributionMethod", 0, {L"Random", L"Channel", L"Map"}), Flag("ignoredStrandsChannels", true),
          Flag("ignoredStrandsTextureCoordinates", true), Flag("perVertexChannels", true),
          Flag("perVertexTextureCoordinates", true), Enum("perStrandChannels", 3, {L"None", L"Base", L"Scattered", L"Both"}),
          Enum("perStrandTextureCoordinates", 3, {L"Drop", L"FromBase", L"FromScattered", L"Both"}),
          Flag("separatePerStrandTextureCoordinates", false), Flag("separatePerVertexTextureCoordinates", false),
          Enum("targetWidthMethod", 2, {L"Reference", L"InputWidth", L"Proportional"}),
          Enum("textureCoordinateGenerationMethod", 0, {L"None", L"CopyReference", L"CopyInput", L"Atlas"}),
          Enum("textureAtlasGenerationMethod", 0, {L"PerReferenceHair", L"PerStrandGroup", L"Channel"}),
          Enum("textureAtlasScalingMethod", 1, {L"None", L"Reference", L"Input"}), Int("textureAtlasMaxIslandCount", 2),
          Flag("useInputStrandGroups", false)}},
    };
    return operators;
}

// Compares the stored bytes, which is stricter than ==: 0.0f and -0.0f differ here, and a default
// that is off by the last bit is caught.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// Uses expectations that do not stop the test, so one run reports all the differences of a
// parameter; the where text tells which one it was.
void ExpectParameter(const ParameterDefinition& actual, const Expected& expected, const std::string& where)
{
    // Compares characters, not addresses, since the table and the definition hold separate
    // literals.
    EXPECT_STREQ(actual.name, expected.name) << where;
    EXPECT_EQ(actual.type, expected.type) << where;
    EXPECT_EQ(actual.purpose, expected.purpose) << where;
    EXPECT_EQ(actual.valueEnumerationEntries, expected.entries) << where;
    const ParameterValue& value = actual.defaultValue;
    // Chosen by the expected type. If the actual type differs, that has already been reported
    // above, and the value is still read as the expected type.
    switch (expected.type) {
    case ParameterType::Int:
        EXPECT_EQ(value.GetInt(), expected.value.GetInt()) << where;
        break;
    case ParameterType::Float:
        // The message prints both numbers because a failed comparison of bits would otherwise show
        // only false.
        EXPECT_TRUE(SameBits(value.GetFloat(), expected.value.GetFloat()))
            << where << ": " << value.GetFloat() << " instead of " << expected.value.GetFloat();
        break;
    case ParameterType::String:
        // An empty text and a null one can hold equal text, so the null state is compared
        // separately.
        EXPECT_EQ(value.IsNull(), expected.value.IsNull()) << where;
        EXPECT_EQ(value.text, expected.value.text) << where;
        break;
    case ParameterType::Bool:
        EXPECT_EQ(value.GetBool(), expected.value.GetBool()) << where;
        break;
    case ParameterType::Vector3:
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(SameBits(value.GetVector3()[i], expected.value.GetVector3()[i])) << where;
        break;
    // The array types: their default must look like an untouched value, with number 0 and no text.
    // The expected value itself is not consulted here.
    default:
        EXPECT_EQ(value.GetInt(), 0) << where;
        EXPECT_TRUE(value.text.empty()) << where;
        break;
    }
}

// Position, name, id, parameter count and each parameter have to match, so reordering definitions
// or parameters fails as surely as changing a default.
TEST(OperatorDefinitionLibrary, RegistersEveryDefinitionInOrderAsDeclared)
{
    const OperatorDefinitionLibrary& library = OperatorDefinitionLibraryInstance();
    const std::vector<OperatorDefinition>& definitions = library.GetDefinitions();
    const std::vector<ExpectedOperator>& expected = RegisteredOperators();
    // These two stop the test at once, because the loop below uses one index for both lists.
    ASSERT_EQ(definitions.size(), 36u);
    ASSERT_EQ(expected.size(), 36u);
    for (size_t i = 0; i < expected.size(); ++i) {
        const OperatorDefinition& definition = definitions[i];
        const ExpectedOperator& wanted = expected[i];
        // Counts operators from 1 and parameters from 0: "6 Curl #1" is the magnitude of the sixth
        // operator.
        const std::string where = std::to_string(i + 1) + " " + wanted.name;
        EXPECT_STREQ(definition.GetName(), wanted.name) << where;
        EXPECT_EQ(definition.type, wanted.type) << where;
        // Fatal for the same reason as the list sizes: the next loop reads the definition at each
        // expected index.
        ASSERT_EQ(definition.GetParameterCount(), static_cast<int32_t>(wanted.parameters.size())) << where;
        for (size_t p = 0; p < wanted.parameters.size(); ++p)
            ExpectParameter(definition.GetParameterDefinition(static_cast<int32_t>(p)), wanted.parameters[p],
                            where + " #" + std::to_string(p));
        // Compares addresses: lookup by name and by id must both lead to the very object in the
        // list, not to an equal one. This also shows that no earlier definition has the same name
        // or id.
        EXPECT_EQ(library.GetDefinition(wanted.name), &definition) << where;
        EXPECT_EQ(library.GetDefinition(wanted.type), &definition) << where;
    }
}

// Fills the arrays with values derived from the parameter index, saves, loads into a second
// container and saves that again. Comparing the two byte buffers checks the whole round trip
// without knowing the format.
TEST(OperatorDefinitionLibrary, EveryDefinitionMakesAContainerThatSavesItsArrays)
{
    for (const OperatorDefinition& definition : OperatorDefinitionLibraryInstance().GetDefinitions()) {
        ParameterContainer container(definition);
        // The indices of the arrays that were filled. Both calls to Save receive the same set,
        // since a difference there could change the bytes on its own.
        std::set<int32_t> arrays;
        for (int32_t i = 0; i < definition.GetParameterCount(); ++i) {
            const ParameterDefinition& parameter = definition.GetParameterDefinition(i);
            // The container and its definition must agree on the index that belongs to a name.
            EXPECT_EQ(container.GetParameterIndex(parameter.name), definition.FindParameterIndex(parameter.name));
            switch (parameter.type) {
            case ParameterType::Int:
            case ParameterType::Float:
            case ParameterType::String:
            case ParameterType::Bool:
                // Resetting a scalar must work for each of these types; the value is not looked at
                // here.
                EXPECT_NO_THROW(container.SetDefaultValue(i)) << definition.GetName() << " " << parameter.name;
                break;
            case ParameterType::IntArray:
                // Values follow the index, so arrays that were swapped would show: parameter 2
                // holds {2, -2}. The vector is a temporary that ends with this statement, so the
                // later Save relies on the container having its own values.
                container.SetValue(i, Span<const int32_t>(std::vector<int32_t>{i, -i}));
                arrays.insert(i);
                break;
            case ParameterType::FloatArray:
                // Half the index, for example 1.5 for parameter 3; halves are exact in binary, so
                // no rounding enters the comparison.
                container.SetValue(i, Span<const float>(std::vector<float>{0.5f * static_cast<float>(i)}));
                arrays.insert(i);
                break;
            case ParameterType::Vector3Array:
                container.SetValue(i, Span<const Vector3>(std::vector<Vector3>{Vector3(static_cast<float>(i))}));
                arrays.insert(i);
                break;
            // Bool arrays and single vectors, such as flipStrands and gravity, stay as the
            // container was built.
            default:
                break;
            }
        }
        std::vector<uint8_t> saved;
        {
            // The inner scope destroys the output stream before the buffer is read, so anything
            // the stream does on closing is already in the bytes.
            auto stream = MakeMemoryChunkOutputStream(saved);
            ASSERT_TRUE(container.Save(definition, *stream, &arrays, nullptr)) << definition.GetName();
        }
        // A fresh container, so whatever the second save contains beyond defaults must have come
        // from the stream.
        ParameterContainer loaded(definition);
        auto input = MakeMemoryChunkInputStream(saved.data(), saved.size());
        ASSERT_TRUE(ParameterContainer::Load(loaded, definition, *input, nullptr, nullptr)) << definition.GetName();
        std::vector<uint8_t> again;
        {
            auto stream = MakeMemoryChunkOutputStream(again);
            ASSERT_TRUE(loaded.Save(definition, *stream, &arrays, nullptr));
        }
        // If loading lost or altered a value that Save writes, the second buffer would differ.
        // Definitions without parameters, such as GuidesFromHair, pass through the same steps.
        EXPECT_EQ(again, saved) << definition.GetName();
    }
}

// This definition describes a parameter container but not an operator, so it can be fetched
// through its own function while the library does not know its name.
TEST(OperatorDefinitionLibrary, WeavePatternIsAContainerDefinitionOutsideTheLibrary)
{
    const ParameterContainerDefinition& weavePattern = Plugins::Kavrilon::GetWeavePatternParameterContainerDefinition();
    EXPECT_STREQ(weavePattern.GetName(), "WeavePattern");
    ASSERT_EQ(weavePattern.GetParameterCount(), 1);
    // Reuses the table's builder and comparison for a single row, with the purpose left at None.
    ExpectParameter(weavePattern.GetParameterDefinition(0), Int("boundaryCount", 4), "WeavePattern");
    EXPECT_EQ(OperatorDefinitionLibraryInstance().GetDefinition("WeavePattern"), nullptr);
}

// Tells two kinds of sameness apart: the builder returns one object on each call, while the
// library holds a copy at another address.
TEST(OperatorDefinitionLibrary, BuildersReturnOneDefinitionThatTheLibraryCopies)
{
    const OperatorDefinition& clump = Plugins::Kavrilon::GetClumpOperatorDefinition();
    EXPECT_EQ(&clump, &Plugins::Kavrilon::GetClumpOperatorDefinition());
    const OperatorDefinition* registered = OperatorDefinitionLibraryInstance().GetDefinition("Clump");
    // Stops here on a miss, because the pointer is dereferenced below.
    ASSERT_NE(registered, nullptr);
    EXPECT_NE(registered, &clump);
    // The copy keeps the builder's static names.
    EXPECT_EQ(registered->GetName(), clump.GetName());
    // Index 39 is respectHairParts, the last of the 40 Clump parameters. The comparison is between
    // addresses, so an equal text in another buffer would not pass; the copy depends on names that
    // live as long as the program.
    EXPECT_EQ(registered->GetParameterDefinition(39).name, clump.GetParameterDefinition(39).name);
    EXPECT_EQ(&OperatorDefinitionLibraryInstance(), &OperatorDefinitionLibraryInstance());

    // A container made from a registered definition starts at its defaults.
    const ParameterContainer container(*registered);
    // Starts at a value other than the default, so the check below passes only if GetValue really
    // wrote to it.
    float flyawayFraction = 0.0f;
    container.GetValue(container.GetParameterIndex("flyawayFraction"), flyawayFraction);
    EXPECT_EQ(flyawayFraction, 0.05f);
}

// A miss is answered with null, whether the name differs in case, is unknown, empty or null, or
// the id is unused.
TEST(OperatorDefinitionLibrary, LookupsAreExact)
{
    const OperatorDefinitionLibrary& library = OperatorDefinitionLibraryInstance();
    // Guards the dereference on the next line.
    ASSERT_NE(library.GetDefinition("Curl"), nullptr);
    EXPECT_EQ(library.GetDefinition("Curl")->type, 0);
    // The id is spelled int16_t{0} because a bare 0 also converts to a null pointer and would be
    // ambiguous between the lookup by name and the one by id. Wrapping one side in std::string
    // compares the text and not the addresses.
    EXPECT_EQ(library.GetDefinition(int16_t{0})->GetName(), std::string("Curl"));
    EXPECT_EQ(library.GetDefinition("curl"), nullptr);
    EXPECT_EQ(library.GetDefinition("HairFromMeshStrips"), nullptr);
    EXPECT_EQ(library.GetDefinition("HairAnimationCache"), nullptr);
    EXPECT_EQ(library.GetDefinition(""), nullptr);
    EXPECT_EQ(library.GetDefinition(static_cast<const char*>(nullptr)), nullptr);
    // Gaps and edges of the id ranges: 17, 24, 25, 28 to 30 and 37 lie between registered
    // operators, -1 and 39 just outside them, and 9999 and 10004 on either side of the input types
    // 10000 to 10003.
    for (int16_t unused : {-1, 17, 24, 25, 28, 29, 30, 37, 39, 9999, 10004})
        EXPECT_EQ(library.GetDefinition(unused), nullptr) << unused;
    EXPECT_STREQ(library.GetFileExtension(), L".kvgroom");
    EXPECT_STREQ(library.GetTypeName(), "Groom");
}

// Ids must be unique, names need not be. The first half shows that a refusal leaves the library
// untouched, the second that a repeated name is accepted under a new id.
TEST(OperatorDefinitionLibrary, RefusesADuplicateTypeId)
{
    // A library of its own, because the test adds to it and the shared instance must keep its 36
    // definitions for the other tests.
    OperatorDefinitionLibrary library;
    // Made after the library, so the failure count covers only what AddDefinition reports and not
    // the registration before it.
    CaptureLog log;
    // The name is new and only the id collides with Curl, so the refusal can have no other cause.
    const OperatorDefinition duplicate("Twin", OperatorType_Curl, {});
    try {
        library.AddDefinition(duplicate);
        // Reached only when nothing was thrown. A try block is used in place of a throw
        // expectation because the message is checked as well.
        ADD_FAILURE() << "a duplicate id was accepted";
    } catch (const std::logic_error& error) {
        // The exception carries the text of the failed condition, so rewording that condition in
        // the library breaks this line.
        EXPECT_STREQ(error.what(), "GetDefinition( definition.type ) == nullptr");
    }
    // The refusal is reported exactly once, and the list and the original Curl below are as
    // before.
    EXPECT_EQ(log.FailureCount(), 1u);
    EXPECT_EQ(library.GetDefinitions().size(), 36u);
    EXPECT_STREQ(library.GetDefinition(int16_t{0})->GetName(), "Curl");

    // Names may repeat; the first registered one is found.
    library.AddDefinition(OperatorDefinition("Curl", 500, {}));
    // One more than the 36 from registration, so the refused definition left no trace. The name
    // still leads to id 0, and the new entry is reached through 500.
    EXPECT_EQ(library.GetDefinitions().size(), 37u);
    EXPECT_EQ(library.GetDefinition("Curl")->type, 0);
    EXPECT_EQ(library.GetDefinition(int16_t{500})->GetName(), std::string("Curl"));
}

// The environment variable and the special folder belong to the whole process, so each test starts
// from known values and leaves none of its own behind.
class GroomDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Remembered before any test body can overwrite it.
        previousVariable = GetEnvironmentVariable("KAVRILON_GROOMS_DIR");
        // Only a path below the system's temporary folder; nothing here creates it, and a later
        // test checks that the library does not either.
        commonAppData = (std::filesystem::temp_directory_path() / "kavrilon-core-tests").wstring();
        SetSpecialFolderPath(SpecialFolderCommonAppData, commonAppData);
    }
    // GoogleTest runs this even when an assertion ended the test early, so a failure does not
    // spread to the tests that follow.
    void TearDown() override
    {
        SetEnvironmentVariable("KAVRILON_GROOMS_DIR", previousVariable);
        SetSpecialFolderPath(SpecialFolderCommonAppData, L"");
    }

    std::string previousVariable;
    std::wstring commonAppData;
};

// The folder set in SetUp is available too, so the result shows which of the two sources takes
// precedence.
TEST_F(GroomDirectoryTest, EnvironmentVariableWinsWhenNotEmpty)
{
    // The bytes C3 A9 are the UTF-8 form of U+00E9. The variable is narrow and the directory wide,
    // so the expected texts below check the conversion as well as the choice.
    ASSERT_TRUE(SetEnvironmentVariable("KAVRILON_GROOMS_DIR", "/grooms/h\xC3\xA9re"));
    // Made after the variable is set, because the current directory is taken from the default when
    // the library is constructed.
    OperatorDefinitionLibrary library;
    EXPECT_EQ(library.GetDefaultDirectory(), L"/grooms/h\u00E9re");
    EXPECT_EQ(library.GetDirectory(), L"/grooms/h\u00E9re");
}

// An empty variable counts as no choice, and the library then adds its own subfolders to the
// folder from SetUp.
TEST_F(GroomDirectoryTest, FallsBackToTheCommonApplicationDataFolder)
{
    ASSERT_TRUE(SetEnvironmentVariable("KAVRILON_GROOMS_DIR", ""));
    OperatorDefinitionLibrary library;
    EXPECT_EQ(library.GetDefaultDirectory(), commonAppData + L"/Tavrin/Kavrilon/Grooms");
    // Asking for the directory only builds a path; it must not leave folders on the disk.
    EXPECT_FALSE(std::filesystem::exists(commonAppData + L"/Tavrin"));

    // Computed afresh on every call; the current directory is separate from it.
    ASSERT_TRUE(SetEnvironmentVariable("KAVRILON_GROOMS_DIR", "/later"));
    // The default follows the variable at once, while the current directory keeps the value from
    // construction until SetDirectory replaces it.
    EXPECT_EQ(library.GetDefaultDirectory(), L"/later");
    EXPECT_EQ(library.GetDirectory(), commonAppData + L"/Tavrin/Kavrilon/Grooms");
    // A relative path comes back unchanged, neither made absolute nor joined to the default
    // directory.
    library.SetDirectory(L"relative/grooms");
    EXPECT_EQ(library.GetDirectory(), L"relative/grooms");
}

}  // namespace
}  // namespace Tavrin::Core

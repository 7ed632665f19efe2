/*
 * Pins down which keys each operator struct writes and in what order, for its default state and
 * for the conditions that add or drop fields. A case changes a copy of a base struct, RecordKeys
 * records it, and the keys are compared with a list derived from the default one through Without,
 * After and Join. RecordKeys also checks that the text and binary forms carry the recorded values,
 * so each key check covers the formats too. The last tests look at exact bytes and at the chunk
 * block embedded in the guide editing record. A change in visiting order or in a condition shows
 * up here as a differing list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "brushes/guidesdelta.h"
#include "brushes/testing/guidesfixtures.h"
#include "nativetools/chunkstreams.h"
#include "standalone/operators/generatorparams.h"
#include "standalone/operators/groundguidesparams.h"
#include "standalone/operators/guideeditingparams.h"
#include "standalone/operators/memorychunkstream.h"
#include "standalone/operators/shapingparams.h"
#include "standalone/operators/tests/recordtesting.h"

using namespace recordtesting;

namespace serializeparams_test {

using KeyList = std::vector<std::string>;

// The record's keys, after checking that its text and keyless binary forms read back to the
// values written.
template <class P>
KeyList RecordKeys(P params)
{
    // The recording serves as the reference twice: its entries are compared with the text lines,
    // and their kinds tell the binary decoder how to read.
    const std::vector<Entry> recorded = Record(params, true);
    Ops::SerializedObjectTables textTables;
    Ser::TextRecordSerializer text;
    WriteRecord(params, text, textTables);
    const auto lines = DecodeText(text.GetText());
    // A mismatch in count is reported without stopping, so the loop stays within the shorter list
    // and still shows the first differing line.
    EXPECT_EQ(lines.size(), recorded.size());
    for (size_t i = 0; i < std::min(lines.size(), recorded.size()); ++i) {
        EXPECT_EQ(lines[i].first, *recorded[i].key);
        EXPECT_EQ(lines[i].second, recorded[i].value) << lines[i].first;
    }
    // Each format starts from empty tables of its own, so equal indices come from equal visiting
    // and not from shared state.
    Ops::SerializedObjectTables binaryTables;
    Ser::BinaryRecordSerializer binary(false, false);
    WriteRecord(params, binary, binaryTables);
    // The binary form is turned back into text with the recorded keys, so one comparison covers
    // its values, their order and its total size.
    EXPECT_EQ(BinaryAsText(binary.GetData(), recorded), text.GetText());
    return KeysOf(recorded);
}

// Removes the first match of each key. A key that is not there fails the test, so a misspelt name
// in a case cannot pass as a field that was dropped.
KeyList Without(KeyList keys, const KeyList& removed)
{
    for (const auto& key : removed) {
        const auto it = std::find(keys.begin(), keys.end(), key);
        EXPECT_NE(it, keys.end()) << "test list lacks " << key;
        if (it != keys.end())
            keys.erase(it);
    }
    return keys;
}

// Inserts the keys directly behind the anchor in the order given. When it is combined with
// Without, the anchor must be a key that survives the removal, otherwise nothing is inserted and
// the test fails.
KeyList After(KeyList keys, const std::string& anchor, const KeyList& added)
{
    const auto it = std::find(keys.begin(), keys.end(), anchor);
    EXPECT_NE(it, keys.end()) << "test list lacks " << anchor;
    if (it != keys.end())
        keys.insert(it + 1, added.begin(), added.end());
    return keys;
}

template <class P>
struct Case {
    const char* name;
    // Receives a fresh copy of the base, so it needs to set only what differs from it.
    std::function<void(P&)> change;
    KeyList expected;
};

template <class P>
void CheckCases(const P& base, const std::vector<Case<P>>& cases)
{
    for (const auto& c : cases) {
        // Copied anew for each case, so one case's settings cannot leak into the next.
        P params = base;
        c.change(params);
        EXPECT_EQ(RecordKeys(params), c.expected) << c.name;
    }
}

// The eleven keys of an untouched root distribution. They carry no "rootDistribution." prefix,
// since its members appear in the record as if they belonged to the outer struct. The three isNull
// entries for maps and channels, like the one for the material ID, grow further keys once a value
// is set.
const KeyList kRootDistribution = {
    "rememberRootPositions", "method", "desiredRootCount", "uvChannel", "faceFilter.materialIDOrNull.isNull",
    "faceFilter.selectedOnly", "faceFilter.includedFaces.length", "topologyBasedOrientation",
    "displacement.mapOrNull.textureMap.isNull", "map.mapOrNull.textureMap.isNull", "map.meshColorChannelOrNull.isNull"};

KeyList Join(std::initializer_list<KeyList> parts)
{
    KeyList all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A function despite its name: it builds the four keys of a map that is set. The null flag is
// among them, so a case has to remove the flag from the default list first or it would be expected
// twice.
const KeyList kTextureSet(const std::string& key)
{
    return {key + ".textureMap.isNull", key + ".textureMap.index", key + ".inverted", key + ".uvChannel"};
}

}  // namespace serializeparams_test

using namespace serializeparams_test;

TEST(GeneratorRecords, GuidesFromMeshKeysFollowTheRememberedRootsSwitch)
{
    Ops::GuidesFromMeshParams base{};
    // This mesh may not be null; without it the collecting pass would throw before a key is
    // written.
    base.distributionMeshPtr = FakeMesh(0);
    // With open roots the distribution settings are written in full, followed by the sequential ID
    // switch and the guide settings.
    const KeyList open = Join({{"randomSeed", "distributionMeshPtr.index"}, kRootDistribution,
                            {"useSequentialStrandIDs", "guide.length", "guide.lengthRandomness", "guide.pointCount"}});
    // Remembered roots replace the rules that would place new ones. The method, count, UV channel,
    // face filter, distribution map, colour channel and sequential ID switch go; the orientation
    // flag and the displacement stay. The stored roots and strand IDs come last, each list with
    // its length in front.
    const KeyList remembered = {"randomSeed", "distributionMeshPtr.index", "rememberRootPositions", "topologyBasedOrientation",
                             "displacement.mapOrNull.textureMap.isNull", "guide.length", "guide.lengthRandomness",
                             "guide.pointCount", "rememberedRoots.roots.length", "rememberedRoots.roots[0].meshSurfacePosition.faceIndex",
                             "rememberedRoots.roots[0].meshSurfacePosition.barycentricCoordinate.x",
                             "rememberedRoots.roots[0].meshSurfacePosition.barycentricCoordinate.y",
                             "rememberedRoots.strandIDs.length", "rememberedRoots.strandIDs[0]", "rememberedRoots.strandIDs[1]"};
    // Besides the switch, the cases cover two groups that grow when filled. A displacement map
    // brings the four texture keys and a multiplier that is not written without a map, and a face
    // filter brings the material ID value and one entry per included face.
    CheckCases<Ops::GuidesFromMeshParams>(
        base,
        {
            {"defaults", [](auto&) {}, open},
            {"remembered",
             [](auto& p) {
                 p.rootDistribution.rememberRootPositions = true;
                 // One root and two strand IDs: the two lists have lengths of their own, and the
                 // record does not require them to match.
                 p.rememberedRoots.roots.resize(1);
                 p.rememberedRoots.strandIDs = {4, 5};
                 // Set on purpose, although remembered roots skip this map; its keys must not
                 // appear in the expected list.
                 p.rootDistribution.map.mapOrNull.textureMap = FakeTexture(1);
             },
             remembered},
            {"displacement map",
             [](auto& p) { p.rootDistribution.displacement.mapOrNull.textureMap = FakeTexture(1); },
             After(Without(open, {"displacement.mapOrNull.textureMap.isNull"}), "topologyBasedOrientation",
                   Join({kTextureSet("displacement.mapOrNull"), {"displacement.multiplier"}}))},
            {"face filter",
             [](auto& p) {
                 // Fills both optional parts at once. The ID value goes right behind its null
                 // flag, and the two faces follow their length.
                 p.rootDistribution.faceFilter.materialIDOrNull = Ops::NullableParam<uint16_t>(3);
                 p.rootDistribution.faceFilter.includedFaces = {true, false};
             },
             After(After(open, "faceFilter.materialIDOrNull.isNull", {"faceFilter.materialIDOrNull.value"}),
                   "faceFilter.includedFaces.length", {"faceFilter.includedFaces[0]", "faceFilter.includedFaces[1]"})},
        });
}

// Methods 4 and 6 take the root count from the mesh, so the count entries would have no meaning
// and are left out.
TEST(GeneratorRecords, RootCountFromTheMeshDropsTheCountEntries)
{
    // Includes the neighbours of 4 and 6 and values outside the usual range, such as -2 and 12.
    // Those must behave like ordinary methods, which rules out a range test in place of the two
    // exact values.
    for (int32_t method : {-2, 0, 1, 2, 3, 4, 5, 6, 7, 12}) {
        const bool fromMesh = method == 4 || method == 6;
        Ops::GuidesFromMeshParams guides{};
        guides.distributionMeshPtr = FakeMesh(0);
        guides.rootDistribution.method = method;
        const KeyList guideKeys = RecordKeys(guides);
        EXPECT_EQ(std::count(guideKeys.begin(), guideKeys.end(), "desiredRootCount"), fromMesh ? 0 : 1) << method;

        Ops::HairFromGuidesParams hair{};
        hair.rootDistribution.method = method;
        const KeyList hairKeys = RecordKeys(hair);
        // For hair the viewport settings depend on the method as well, so three keys come and go
        // together.
        for (const char* key : {"desiredRootCount", "viewport.desiredRootCountPercent.isNull", "viewport.desiredRootCount"})
            EXPECT_EQ(std::count(hairKeys.begin(), hairKeys.end(), key), fromMesh ? 0 : 1) << method << " " << key;
    }
}

TEST(GeneratorRecords, HairFromGuidesKeysFollowEachCondition)
{
    // The full list for a default struct, in which the viewport count is written because no
    // percentage is set and the parting group closes the record.
    const KeyList open = Join({{"useGuidesAsHair", "randomSeed"}, kRootDistribution,
                            {"viewport.desiredRootCountPercent.isNull", "viewport.desiredRootCount", "makeGuides",
                             "instanceStrands", "uniformDistributionRandomness",
                             "rootDistributionPerStrandChannelIndexOrNull.isNull", "rootData.usePerRootTopology",
                             "rootData.usePerStrandTransforms", "guideFaceIterationsOrNull.isNull",
                             "guideAreaCalculation.method", "guideAreaCalculation.guideCount",
                             "guideAreaCalculation.useUVCoordinates", "interpolation.method",
                             "interpolation.guideWeightStrandChannelOrNull.isNull", "parting.automatic",
                             "parting.groupMapOrNull.textureMap.isNull", "parting.groupChannelOrNull.isNull",
                             "parting.custom.length"}});
    // Beyond the distribution settings, remembered roots drop the distribution randomness, the
    // guide face iterations, the UV switch of the guide area and the whole parting group. Their
    // stored positions, guide dependency and strand IDs stand before the root data, not at the end
    // as in the guides record.
    const KeyList remembered = {"useGuidesAsHair", "randomSeed", "rememberRootPositions", "topologyBasedOrientation",
                             "displacement.mapOrNull.textureMap.isNull", "viewport.desiredRootCountPercent.isNull",
                             "viewport.desiredRootCount", "makeGuides", "instanceStrands",
                             "rootDistributionPerStrandChannelIndexOrNull.isNull",
                             "rememberedRoots.meshSurfacePositions.length",
                             "rememberedRoots.guideDependency.indices.length",
                             "rememberedRoots.guideDependency.guides.length",
                             "rememberedRoots.guideDependency.guides[0].strandId",
                             "rememberedRoots.guideDependency.guides[0].weight", "rememberedRoots.strandIDs.length",
                             "rootData.usePerRootTopology", "rootData.usePerStrandTransforms",
                             "guideAreaCalculation.method", "guideAreaCalculation.guideCount", "interpolation.method",
                             "interpolation.guideWeightStrandChannelOrNull.isNull"};
    // A parting plane writes two points, a normal and a threshold, ten entries in all.
    const KeyList plane = {"parting.custom[0].point1.x", "parting.custom[0].point1.y", "parting.custom[0].point1.z",
                        "parting.custom[0].point2.x", "parting.custom[0].point2.y", "parting.custom[0].point2.z",
                        "parting.custom[0].normal.x", "parting.custom[0].normal.y", "parting.custom[0].normal.z",
                        "parting.custom[0].threshold"};
    // Each case sets off one condition. Guides used as hair end the record after its first flag,
    // even with a map set. A viewport percentage replaces the viewport count, and making guides
    // drops the two root data switches. The area's guide count is written for methods -1, 0 and 1,
    // but not for 2 or 3, and interpolation method 1 adds the length switch.
    CheckCases<Ops::HairFromGuidesParams>(
        {},
        {
            {"defaults", [](auto&) {}, open},
            {"guides as hair", [](auto& p) { p.useGuidesAsHair = true; p.rootDistribution.map.mapOrNull.textureMap = FakeTexture(1); }, {"useGuidesAsHair"}},
            {"remembered",
             [](auto& p) {
                 p.rootDistribution.rememberRootPositions = true;
                 p.rememberedRoots.guideDependency.guides.resize(1);
                 // Automatic parting would normally add two thresholds; here it shows that the
                 // parting group is skipped whatever it holds.
                 p.parting.automatic = true;
             },
             remembered},
            {"viewport percent", [](auto& p) { p.viewport.desiredRootCountPercent = Ops::NullableParam<float>(50.0f); },
             After(Without(open, {"viewport.desiredRootCount"}), "viewport.desiredRootCountPercent.isNull",
                   {"viewport.desiredRootCountPercent.value"})},
            {"make guides", [](auto& p) { p.makeGuides = true; },
             Without(open, {"rootData.usePerRootTopology", "rootData.usePerStrandTransforms"})},
            {"area circle", [](auto& p) { p.guideAreaCalculation.method = 2; },
             After(Without(open, {"guideAreaCalculation.guideCount"}), "guideAreaCalculation.method",
                   {"guideAreaCalculation.circle.throughNearest", "guideAreaCalculation.circle.radius"})},
            {"area circle through nearest",
             [](auto& p) {
                 p.guideAreaCalculation.method = 2;
                 // A circle through the nearest guide has its size given by that guide, so the
                 // radius that method 2 otherwise writes is dropped.
                 p.guideAreaCalculation.circle.throughNearest = true;
             },
             After(Without(open, {"guideAreaCalculation.guideCount"}), "guideAreaCalculation.method",
                   {"guideAreaCalculation.circle.throughNearest"})},
            {"area method negative", [](auto& p) { p.guideAreaCalculation.method = -1; }, open},
            {"area method 1", [](auto& p) { p.guideAreaCalculation.method = 1; }, open},
            {"area method 3", [](auto& p) { p.guideAreaCalculation.method = 3; },
             Without(open, {"guideAreaCalculation.guideCount"})},
            {"interpolate length", [](auto& p) { p.interpolation.method = 1; },
             After(open, "interpolation.guideWeightStrandChannelOrNull.isNull", {"interpolation.interpolateLength"})},
            {"automatic parting", [](auto& p) { p.parting.automatic = true; },
             After(open, "parting.automatic", {"parting.angleThreshold", "parting.distanceThreshold"})},
            {"group map then channel",
             [](auto& p) {
                 // Map and channel are both written here. The material IDs and proxy meshes of the
                 // mesh record differ, since a channel there hides the map.
                 p.parting.groupMapOrNull.textureMap = FakeTexture(2);
                 p.parting.groupChannelOrNull = Ops::NullableParam<Ops::ChannelParam>(Ops::ChannelParam{});
             },
             After(After(Without(open, {"parting.groupMapOrNull.textureMap.isNull"}), "parting.automatic",
                         kTextureSet("parting.groupMapOrNull")),
                   "parting.groupChannelOrNull.isNull", {"parting.groupChannelOrNull.value.type", "parting.groupChannelOrNull.value.index"})},
            {"custom plane", [](auto& p) { p.parting.custom.resize(1); }, Join({open, plane})},
        });
}

TEST(GeneratorRecords, MeshFromHairKeysFollowEachCondition)
{
    // The list for mesh type 0. An unknown type such as 9 must give the same list, so only types 1
    // and 2 are special.
    const KeyList mesh = {"strandGroupPattern", "meshType", "exportGuideMeshData", "tangentNormals", "mappingChannels.length",
                       "materialIDs.useStrandGroupAsID", "materialIDs.channelOrNull.isNull",
                       "materialIDs.mapOrNull.textureMap.isNull", "materialIDs.scatterRandomly", "crossSection.sideCount",
                       "crossSection.shape.controlPoints.length"};
    // Proxy meshes drop the tangent normals and the side count, keep the cross-section shape and
    // add the proxy settings at the end.
    const KeyList proxies = {"strandGroupPattern", "meshType", "exportGuideMeshData", "mappingChannels.length",
                          "materialIDs.useStrandGroupAsID", "materialIDs.channelOrNull.isNull",
                          "materialIDs.mapOrNull.textureMap.isNull", "materialIDs.scatterRandomly",
                          "crossSection.shape.controlPoints.length", "proxyMesh.meshPtrs.length",
                          "proxyMesh.meshPtrs[0].index", "proxyMesh.meshPtrs[1].index",
                          "proxyMesh.distributionChannelOrNull.isNull", "proxyMesh.distributionMapOrNull.textureMap.isNull",
                          "proxyMesh.randomSeed", "proxyMesh.inheritRotation", "proxyMesh.inheritShape",
                          "proxyMesh.inheritUVCoordinates"};
    auto proxy = [](Ops::MeshFromHairParams& p) {
        p.meshType = 2;
        // The same mesh twice: the table holds it once, yet both elements must be written, each
        // with its own index entry.
        p.proxyMesh.meshPtrs = {FakeMesh(1), FakeMesh(1)};
    };
    // The material ID source has an order of precedence. Using the strand group hides the rest, a
    // channel hides the map and the scatter switch, and a map hides the scatter switch but adds
    // the ID count. Exporting guide mesh data replaces the channel list with a plain count placed
    // behind the tangent normals, and drops the side count and cross-section shape.
    CheckCases<Ops::MeshFromHairParams>(
        {},
        {
            {"defaults", [](auto&) {}, mesh},
            {"other mesh type", [](auto& p) { p.meshType = 9; }, mesh},
            {"scatter", [](auto& p) { p.materialIDs.scatterRandomly = true; },
             After(mesh, "materialIDs.scatterRandomly", {"materialIDs.count"})},
            {"material map", [](auto& p) { p.materialIDs.mapOrNull.textureMap = FakeTexture(1); p.materialIDs.scatterRandomly = true; },
             After(Without(mesh, {"materialIDs.mapOrNull.textureMap.isNull", "materialIDs.scatterRandomly"}),
                   "materialIDs.channelOrNull.isNull",
                   Join({kTextureSet("materialIDs.mapOrNull"), {"materialIDs.count"}}))},
            {"material channel",
             [](auto& p) {
                 // The map is set as well, to show that the channel wins and the map leaves no
                 // trace in the record.
                 p.materialIDs.channelOrNull = Ops::NullableParam<Ops::ChannelParam>(Ops::ChannelParam{1, 0});
                 p.materialIDs.mapOrNull.textureMap = FakeTexture(1);
             },
             After(Without(mesh, {"materialIDs.mapOrNull.textureMap.isNull", "materialIDs.scatterRandomly"}),
                   "materialIDs.channelOrNull.isNull",
                   {"materialIDs.channelOrNull.value.type", "materialIDs.channelOrNull.value.index"})},
            {"group as id", [](auto& p) { p.materialIDs.useStrandGroupAsID = true; p.materialIDs.scatterRandomly = true; },
             Without(mesh, {"materialIDs.channelOrNull.isNull", "materialIDs.mapOrNull.textureMap.isNull",
                            "materialIDs.scatterRandomly"})},
            {"guide mesh data", [](auto& p) { p.exportGuideMeshData = true; p.mappingChannels.resize(1); },
             After(Without(mesh, {"mappingChannels.length", "crossSection.sideCount", "crossSection.shape.controlPoints.length"}),
                   "tangentNormals", {"mappingChannelCount"})},
            {"ribbons", [](auto& p) { p.meshType = 1; },
             After(Without(mesh, {"crossSection.shape.controlPoints.length"}), "tangentNormals", {"cameraFacingBillboards"})},
            {"billboards",
             [](auto& p) {
                 // Type 1 replaces the cross-section shape with the billboard switch, and turning
                 // that on adds the three coordinates of the camera position.
                 p.meshType = 1;
                 p.cameraFacingBillboards = true;
             },
             After(Without(mesh, {"crossSection.shape.controlPoints.length"}), "tangentNormals",
                   {"cameraFacingBillboards", "cameraViewPointInObjectCoordinates.x",
                    "cameraViewPointInObjectCoordinates.y", "cameraViewPointInObjectCoordinates.z"})},
            {"ribbon guide data",
             [](auto& p) {
                 p.meshType = 1;
                 // Guide mesh data takes precedence over the ribbon settings: the billboard switch
                 // is on, yet neither it nor the camera position is written.
                 p.exportGuideMeshData = true;
                 p.cameraFacingBillboards = true;
             },
             After(Without(mesh, {"mappingChannels.length", "crossSection.sideCount", "crossSection.shape.controlPoints.length"}),
                   "tangentNormals", {"mappingChannelCount"})},
            {"proxies", proxy, proxies},
            {"proxy shape",
             [&](auto& p) {
                 proxy(p);
                 // Inheriting the shape opens two more settings. The case after this one turns
                 // uniform scaling on, and then the width switch disappears again.
                 p.proxyMesh.inheritShape = true;
             },
             After(proxies, "proxyMesh.inheritShape", {"proxyMesh.uniformScale", "proxyMesh.inheritWidth"})},
            {"proxy uniform scale",
             [&](auto& p) {
                 proxy(p);
                 p.proxyMesh.inheritShape = true;
                 p.proxyMesh.uniformScale = true;
             },
             After(proxies, "proxyMesh.inheritShape", {"proxyMesh.uniformScale"})},
            {"proxy channel",
             [&](auto& p) {
                 proxy(p);
                 // A distribution channel replaces both the map and the random seed, since the
                 // meshes are no longer picked by chance.
                 p.proxyMesh.distributionChannelOrNull = Ops::NullableParam<Ops::ChannelParam>(Ops::ChannelParam{});
             },
             After(Without(proxies, {"proxyMesh.distributionMapOrNull.textureMap.isNull", "proxyMesh.randomSeed"}),
                   "proxyMesh.distributionChannelOrNull.isNull",
                   {"proxyMesh.distributionChannelOrNull.value.type", "proxyMesh.distributionChannelOrNull.value.index"})},
            {"proxy map",
             [&](auto& p) {
                 proxy(p);
                 // A map also removes the random seed. The null flag is taken out of the base list
                 // only because the texture keys bring it back at the same place.
                 p.proxyMesh.distributionMapOrNull.textureMap = FakeTexture(1);
             },
             After(Without(proxies, {"proxyMesh.distributionMapOrNull.textureMap.isNull", "proxyMesh.randomSeed"}),
                   "proxyMesh.distributionChannelOrNull.isNull", kTextureSet("proxyMesh.distributionMapOrNull"))},
        });
}

// The members of a mapping channel depend on three settings at once, so combinations are listed
// instead of single changes.
TEST(GeneratorRecords, MappingChannelMembersFollowMeshTypeMethodAndPerStrandCoordinates)
{
    struct ChannelCase {
        int32_t meshType;
        int32_t method;
        bool perStrand;
        bool atlas;
        KeyList members;
    };
    // Read a row as mesh type, method, per-strand switch, atlas switch and the members expected.
    // Without per-strand coordinates the base channel is written, and the stretch setting joins it
    // for methods 0 and 2 only. With them the base channel goes and method 0 offers the atlas,
    // whose island switch needs the atlas turned on. Proxy meshes, type 2, write two members
    // whatever the other settings say.
    const std::vector<ChannelCase> cases = {
        {0, 0, false, false, {"method", "perStrandUVCoordinates", "baseChannel", "coordinatesStretch"}},
        {0, 1, false, false, {"method", "perStrandUVCoordinates", "baseChannel"}},
        {0, 2, false, false, {"method", "perStrandUVCoordinates", "baseChannel", "coordinatesStretch"}},
        {1, 3, false, false, {"method", "perStrandUVCoordinates", "baseChannel"}},
        {0, 0, true, false, {"method", "perStrandUVCoordinates", "createTextureAtlas"}},
        {0, 0, true, true, {"method", "perStrandUVCoordinates", "createTextureAtlas", "oneTextureIslandPerStrandGroup"}},
        {0, 2, true, true, {"method", "perStrandUVCoordinates"}},
        {2, 0, true, true, {"perStrandUVCoordinates", "baseChannel"}},
        {2, 0, false, true, {"perStrandUVCoordinates", "baseChannel"}},
    };
    for (const auto& c : cases) {
        Ops::MeshFromHairParams p{};
        p.meshType = c.meshType;
        // Two equal elements show that the conditions hold for each one and that the index in the
        // key moves on.
        p.mappingChannels.resize(2);
        for (auto& channel : p.mappingChannels) {
            channel.method = c.method;
            channel.perStrandUVCoordinates = c.perStrand;
            channel.createTextureAtlas = c.atlas;
        }
        const KeyList keys = RecordKeys(p);
        KeyList elementKeys;
        // The open bracket in the prefix keeps the elements and leaves out
        // "mappingChannels.length".
        for (const auto& key : keys)
            if (key.starts_with("mappingChannels["))
                elementKeys.push_back(key);
        KeyList expected;
        for (int i = 0; i < 2; ++i)
            for (const auto& member : c.members)
                expected.push_back(fmt::format("mappingChannels[{}].{}", i, member));
        EXPECT_EQ(elementKeys, expected) << c.meshType << " " << c.method << " " << c.perStrand << " " << c.atlas;
    }
}

// None of these structs has conditional fields beyond null flags and list lengths, so the default
// state shows nearly the whole layout.
TEST(ShapingRecords, KeysOfEachStruct)
{
    const KeyList curve = {"widthMultiplier.alongStrand.controlPoints.length"};
    EXPECT_EQ(RecordKeys(Ops::ChangeWidthParams{}),
              (KeyList{"strandGroupPattern", "width", "widthMultiplier.mapOrNull.textureMap.isNull",
                    "widthMultiplier.channelOrNull.isNull", "widthMultiplier.alongStrand.controlPoints.length"}));
    // Without maps each map-and-channel group writes its two null flags only.
    EXPECT_EQ(RecordKeys(Ops::CurlParams{}),
              (KeyList{"strandGroupPattern", "form", "isLengthDependent", "magnitude", "phase", "phaseOffset", "stretch",
                    "noise.amount", "noise.scale", "magnitudeMapAndChannel.mapOrNull.textureMap.isNull",
                    "magnitudeMapAndChannel.channelOrNull.isNull", "phaseMapAndChannel.mapOrNull.textureMap.isNull",
                    "phaseMapAndChannel.channelOrNull.isNull", "stretchMapAndChannel.mapOrNull.textureMap.isNull",
                    "stretchMapAndChannel.channelOrNull.isNull", "magnitudeCurveData.controlPoints.length"}));
    // The smoothing point count and the version are members of the struct but must not appear
    // here.
    EXPECT_EQ(RecordKeys(Ops::DetailParams{}),
              (KeyList{"strandGroupPattern", "renderCount", "viewportCount", "smoothing", "sampleByThreshold", "sampleSize",
                    "angleThreshold", "sampleByLength", "distance", "minPointCount", "maxPointCount"}));
    // The version leads this record, ahead of the strand group pattern that opens most of the
    // others.
    EXPECT_EQ(RecordKeys(Ops::FrizzParams{}),
              (KeyList{"version", "strandGroupPattern", "amount", "scale", "seed", "mapOrNull.textureMap.isNull",
                    "channelOrNull.isNull", "outlier.percent", "outlier.amount", "amountCurveData.controlPoints.length"}));
    EXPECT_EQ(RecordKeys(Ops::GravityParams{}),
              (KeyList{"strandGroupPattern", "force", "forceDirection.x", "forceDirection.y", "forceDirection.z",
                    "mapAndChannel.mapOrNull.textureMap.isNull", "mapAndChannel.channelOrNull.isNull",
                    "curveData.controlPoints.length"}));
    EXPECT_EQ(RecordKeys(Ops::LengthParams{}),
              (KeyList{"strandGroupPattern", "value", "minimumValue", "maximumValue", "randomize", "randomSeed", "useScaling",
                    "mapAndChannel.mapOrNull.textureMap.isNull", "mapAndChannel.channelOrNull.isNull"}));
    Ops::SymmetryParams symmetry{};
    // Twelve transform keys, column by column with x, y and z inside each, so they are generated
    // rather than listed.
    KeyList symmetryKeys;
    for (int column = 0; column < 4; ++column)
        for (char axis : {'x', 'y', 'z'})
            symmetryKeys.push_back(fmt::format("planeTransform.columns[{}].{}", column, axis));
    symmetryKeys.insert(symmetryKeys.end(), {"ignoreDistance.isNull", "groundMirroredStrands"});
    EXPECT_EQ(RecordKeys(symmetry), symmetryKeys);
    // A distance that is set adds a single value key, because a distance is one number and has no
    // members to prefix.
    symmetry.ignoreDistance = Ops::NullableParam<Ops::DistanceParam>(2.0f);
    EXPECT_EQ(RecordKeys(symmetry), After(symmetryKeys, "ignoreDistance.isNull", {"ignoreDistance.value"}));
}

TEST(ShapingRecords, SurfaceCombDetachedSinksAndSinkDirections)
{
    Ops::SurfaceCombParams comb{};
    comb.sinks.resize(2);
    // The two sinks differ in type, so a single record shows both layouts: sink 0 of type 1 has
    // eight entries, and sink 1 of type 2 has eleven, with its direction between the position and
    // the surface position.
    comb.sinks[1].type = 2;
    comb.sinks[0].type = 1;
    KeyList sinks = {"sinks.length"};
    for (int i = 0; i < 2; ++i) {
        const std::string k = fmt::format("sinks[{}].", i);
        sinks.insert(sinks.end(), {k + "type", k + "position.x", k + "position.y", k + "position.z"});
        if (i == 1)
            sinks.insert(sinks.end(), {k + "direction.x", k + "direction.y", k + "direction.z"});
        sinks.insert(sinks.end(), {k + "meshSurfacePosition.faceIndex", k + "meshSurfacePosition.barycentricCoordinate.x",
                                   k + "meshSurfacePosition.barycentricCoordinate.y", k + "length"});
    }
    const KeyList open = Join({{"detachSinks", "strandGroupPattern", "applyToShape", "applyToDirection",
                             "slopeMapAndChannel.textureMapOrNull.isNull", "slopeMapAndChannel.channelOrNull.isNull",
                             "minimumBendValue", "maximumBendValue", "chaos", "seed",
                             "chaosMapAndChannel.textureMapOrNull.isNull", "chaosMapAndChannel.channelOrNull.isNull",
                             "orientationType", "orientationMapAndChannel.textureMapOrNull.isNull",
                             "orientationMapAndChannel.channelOrNull.isNull", "useVectorOrientationMap",
                             "affectWholeStrand", "slopeDiagram.controlPoints.length"},
                            sinks});
    EXPECT_EQ(RecordKeys(comb), open);
    comb.detachSinks = true;
    // The texture is there to be ignored. A detached comb writes its flag alone, and the
    // collecting pass below must not register the map either, or the table would list an object
    // that no index refers to.
    comb.slopeMapAndChannel.textureMapOrNull = FakeTexture(1);
    EXPECT_EQ(RecordKeys(comb), (KeyList{"detachSinks"}));
    Ops::SerializedObjectTables tables;
    Ops::ParamSerializer collect(nullptr, true, &tables);
    SerializeParams(comb, collect);
    EXPECT_TRUE(tables.textures.ptrs.empty());
}

TEST(GuideEditingRecords, KeysFollowEachCondition)
{
    Ops::EditGuidesParams edit{};
    // The delta data counts as one entry even when it is empty, because a byte block has no
    // separate length key.
    const KeyList editKeys = {"useStrandGroups", "applyAmount", "guidesDeltaData", "softSelection.enabled"};
    EXPECT_EQ(RecordKeys(edit), editKeys);
    // The two limits of the soft selection are written only while it is enabled.
    edit.softSelection.enabled = true;
    EXPECT_EQ(RecordKeys(edit), Join({editKeys, {"softSelection.neighbourCount", "softSelection.maxDistance"}}));

    Ops::HairClusteringParams hair{};
    // One knot gives a length, twelve transform values and a position.
    hair.shapeKnots.resize(1);
    KeyList knot = {"shapeKnots.length"};
    for (int column = 0; column < 4; ++column)
        for (char axis : {'x', 'y', 'z'})
            knot.push_back(fmt::format("shapeKnots[0].transform.columns[{}].{}", column, axis));
    knot.push_back("shapeKnots[0].position");
    // The spelling "threshhold" is part of the record's keys, so it must be kept here exactly as
    // it is.
    const KeyList hairKeys = Join({{"strandGroup", "clusterCount", "randomSeed", "rememberClusters"}, knot,
                                {"useUVCoordinates", "threshhold", "clusterMapOrNull.textureMap.isNull",
                                 "clusterChannelOrNull.isNull", "threshholdMapOrNull.textureMap.isNull"}});
    EXPECT_EQ(RecordKeys(hair), hairKeys);
    // Remembering clusters only adds to the record. The two index lists go to the end and the
    // cluster settings stay, unlike remembered roots, which replace settings.
    hair.rememberClusters = true;
    EXPECT_EQ(RecordKeys(hair), Join({hairKeys, {"rememberedClusters.clusterIndices.length",
                                                 "rememberedClusters.strandClusterIndices.length"}}));

    // The map groups here write "textureMapOrNull", the key of the plain texture pointer, where
    // the hair clustering record has "textureMap" below the map's own name.
    EXPECT_EQ(RecordKeys(Ops::GuideClusteringParams{}),
              (KeyList{"strandGroup", "clusterAmount", "clusterMapAndChannel.textureMapOrNull.isNull",
                    "clusterMapAndChannel.channelOrNull.isNull", "wisp.used", "wisp.size", "wisp.offset",
                    "wisp.sizeMapAndChannel.textureMapOrNull.isNull", "wisp.sizeMapAndChannel.channelOrNull.isNull",
                    "twist.amount", "twist.mapAndChannel.textureMapOrNull.isNull",
                    "twist.mapAndChannel.channelOrNull.isNull", "amountDiagram.controlPoints.length"}));
}

TEST(GuideEditingRecords, GroundGuidesRootsFollowVersionDetachmentAndRootLayout)
{
    // The keys in front of the roots, the same in each case apart from the mesh index: version,
    // mesh flag, three transforms of twelve values each and five switches.
    KeyList head = {"version", "distributionMeshOrNull.isNull"};
    for (const char* transform : {"distributionMeshToWorldTransform", "guidesToWorldTransform", "originalGuidesToWorldTransform"})
        for (int column = 0; column < 4; ++column)
            for (char axis : {'x', 'y', 'z'})
                head.push_back(fmt::format("{}.columns[{}].{}", transform, column, axis));
    head.insert(head.end(), {"closestEnd", "topologyOrientation", "rootsDetached", "setStrandPositions", "setStrandRotations"});
    // Builds the keys of one root in either layout. The full one puts the strand ID in front and
    // the initial offset at the end, so the short one is its middle part.
    auto root = [](bool full) {
        KeyList keys;
        if (full)
            keys.push_back("rememberedRoots[0].strandId");
        for (const char* v : {"firstSegmentDirection", "faceTangent"})
            for (char axis : {'x', 'y', 'z'})
                keys.push_back(fmt::format("rememberedRoots[0].{}.{}", v, axis));
        keys.insert(keys.end(), {"rememberedRoots[0].flip", "rememberedRoots[0].meshSurfacePosition.faceIndex",
                                 "rememberedRoots[0].meshSurfacePosition.barycentricCoordinate.x",
                                 "rememberedRoots[0].meshSurfacePosition.barycentricCoordinate.y"});
        if (full)
            for (char axis : {'x', 'y', 'z'})
                keys.push_back(fmt::format("rememberedRoots[0].initialRootOffsetInFaceSpace.{}", axis));
        return keys;
    };
    const KeyList rootsHead = {"rememberedRootsHasStrandIDAndInitialRootOffsets", "rememberedRoots.length"};
    Ops::GroundGuidesParams base{};
    // From version 2 on, detached roots leave out the stored roots altogether. Older versions
    // write them in spite of the switch, which the cases with 1 and -5 check.
    base.version = 2;
    base.rememberedRoots.resize(1);
    // The layout switch is itself written just before the root list, so a reader learns the shape
    // of the elements before it meets the first one.
    CheckCases<Ops::GroundGuidesParams>(
        base,
        {
            {"attached, short roots", [](auto&) {}, Join({head, rootsHead, root(false)})},
            {"attached, full roots", [](auto& p) { p.rememberedRootsHasStrandIDAndInitialRootOffsets = true; },
             Join({head, rootsHead, root(true)})},
            {"detached version 2", [](auto& p) { p.rootsDetached = true; }, head},
            {"detached version 1", [](auto& p) { p.rootsDetached = true; p.version = 1; }, Join({head, rootsHead, root(false)})},
            {"detached version -5", [](auto& p) { p.rootsDetached = true; p.version = -5; }, Join({head, rootsHead, root(false)})},
            {"with mesh", [](auto& p) { p.distributionMeshOrNull = Ops::NullableParam<const Mesh*>(FakeMesh(2)); p.rootsDetached = true; },
             After(head, "distributionMeshOrNull.isNull", {"distributionMeshOrNull.value.index"})},
        });
}

// Compares one small record byte by byte, where the other tests only decode what was written and
// could miss a mistake shared by both sides.
TEST(ParamRecords, KeylessBinaryIsTheValuesInVisitingOrder)
{
    Ops::EditGuidesParams edit{};
    edit.useStrandGroups = true;
    edit.applyAmount = 0.5f;
    // Fills the delta data with a real chunk: two bytes of id, four of length and one of payload
    // make seven bytes.
    auto stream = Ops::Helper::MakeChunkOutputStream(edit.guidesDeltaData);
    auto* chunk = stream->BeginChunkRaw(0x0102);
    const uint8_t payload = 0xEE;
    chunk->Write(&payload, 1);
    stream->EndChunkRaw(chunk);
    edit.softSelection.enabled = true;
    edit.softSelection.neighbourCount = 3;
    edit.softSelection.maxDistance = 2.0f;
    Ops::SerializedObjectTables tables;
    Ser::BinaryRecordSerializer binary(false, false);
    WriteRecord(edit, binary, tables);
    // In order: 1 for the strand group switch, 00 00 00 3F for 0.5, then 7 as the block length.
    // The block holds id 02 01, length 1 and the payload EE. After it come 1 for the soft
    // selection, 3 as a four-byte count and 00 00 00 40 for 2.0.
    EXPECT_EQ(binary.GetData(), (std::vector<uint8_t>{1, 0, 0, 0, 0x3F, 7, 0, 0, 0, 2, 1, 1, 0, 0, 0, 0xEE, 1, 3, 0, 0, 0,
                                                      0, 0, 0, 0x40}));
    Ser::TextRecordSerializer text;
    WriteRecord(edit, text, tables);
    // The text form gives the block as hex digits alone; its length is not written, as the line
    // feed ends the value.
    EXPECT_EQ(text.GetText(), "useStrandGroups:true\napplyAmount:0.5\nguidesDeltaData:0201010000" "00ee\n"
                              "softSelection.enabled:true\nsoftSelection.neighbourCount:3\nsoftSelection.maxDistance:2.0\n");
}


// Saves one delta through two different streams and expects the same chunks from both. The block
// is taken apart by hand, so the check does not lean on the reader that belongs to the other
// stream.
TEST(GuideEditingRecords, TheDeltaBlockHoldsTheDeltasOwnChunks)
{
    namespace Kv = Tavrin::Plugins::Kavrilon;
    auto input = Kv::Testing::MakeGuides({.strandCount = 6, .pointCount = 5, .bent = true});
    auto edited = Kv::Testing::CopyGuides(*input);
    std::vector<Tavrin::Geometry::Vector3> points = Kv::Testing::GetPoints(*edited, 2, Kv::IHair::CoordinateSpace::Object);
    // Moves the last point of strand 2, so that the delta has a real change to store.
    points.back() += Tavrin::Geometry::Vector3(0.5f, 0.0f, 0.0f);
    edited->SetStrandPoints(2, 0, static_cast<int32_t>(points.size()), points.data(), Kv::IHair::CoordinateSpace::Object);
    const Kv::GuidesDelta delta(*input, *edited, Kv::EditContext::All());

    Ops::EditGuidesParams params{};
    ASSERT_TRUE(delta.Save(*Ops::Helper::MakeChunkOutputStream(params.guidesDeltaData)));
    // The same save through the system's own chunk stream, read back chunk by chunk.
    std::vector<uint8_t> reference;
    ASSERT_TRUE(delta.Save(*Tavrin::MakeMemoryChunkOutputStream(reference)));
    auto input2 = Tavrin::MakeMemoryChunkInputStream(reference.data(), reference.size());
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> expected;
    while (auto chunk = Tavrin::OpenNextChunk(*input2)) {
        std::vector<uint8_t> payload(static_cast<size_t>(chunk->Size()));
        ASSERT_EQ(chunk->Read(payload.data(), chunk->Size()), chunk->Size());
        expected.emplace_back(chunk->Id(), payload);
    }
    // Makes sure the delta wrote a fair number of chunks; two empty lists would also compare
    // equal.
    ASSERT_GT(expected.size(), 5u);
    // The block: flat chunks, each id, length and payload, one after another to its very end.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> found;
    const std::vector<uint8_t>& bytes = params.guidesDeltaData;
    size_t at = 0;
    // Goes on while a whole six-byte header fits. A shorter rest ends the loop and is then caught
    // by the comparison of the position with the size.
    while (at + 6 <= bytes.size()) {
        const uint16_t id = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
        // The top byte is widened to unsigned before the shift, since shifting it as an int could
        // reach the sign bit.
        const uint32_t length = bytes[at + 2] | bytes[at + 3] << 8 | bytes[at + 4] << 16 | uint32_t(bytes[at + 5]) << 24;
        at += 6;
        // Fatal, because the next line would otherwise build a vector from beyond the end of the
        // block.
        ASSERT_LE(at + length, bytes.size());
        found.emplace_back(id, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + length));
        at += length;
    }
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(found, expected);
    const auto entries = Record(params, false);
    // Four entries, as the soft selection is off: two settings, the block and the flag. The block
    // is the third, with two hex digits for each byte.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].kind, 'y');
    EXPECT_EQ(entries[2].value.size(), 2 * bytes.size());
}

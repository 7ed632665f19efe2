/*
 * Tests four things apart from each other: shader instances made from a declaration, the mental
 * ray preferences and their change callbacks, the record of class directory changes, and the
 * reading of hair strands from a block in memory. The preferences and the change record are shared
 * beyond a single test, so the tests that use them put them back at the end. The hair test builds
 * blocks on its own stack, passes their addresses through shader parameters and compares what
 * ReadKvGeoHairBlock copies out or refuses.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/classes/classdesc.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "platform/mentalray/mentalray.h"
#include "platform/mentalray/mentalrayrender.h"

namespace {

// Three parameters of three different types, so a value of the wrong type can be tried on a valid
// index.
std::vector<imrShaderParam> MrtHairDeclaration()
{
    return {{"dataPointer1", imrParamType::Integer}, {"globWidth", imrParamType::Float}, {"hairMat", imrParamType::Material}};
}

TEST(MentalRayShaderCreation, ShadersOfADeclarationFindTheirParametersWithoutRegardToCase)
{
    MentalRayShaderCreation creation;
    creation.Declare("kv_geo_hair", MrtHairDeclaration());
    imrShader* shader = creation.CreateShader("kv_geo_hair", "Map #1");
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetDeclarationName(), "kv_geo_hair");
    EXPECT_EQ(shader->GetName(), "Map #1");
    imrShaderParamBlock* block = shader->GetParametersParamBlock();
    ASSERT_NE(block, nullptr);

    // "dataPointer" and "dataPointer12" are one character shorter and longer than a declared name,
    // so a lookup that compared only prefixes would fail here.
    const struct {
        const char* name;
        int index;
    } lookups[] = {{"dataPointer1", 0}, {"DATAPOINTER1", 0}, {"globwidth", 1}, {"HairMat", 2},
                   {"dataPointer", -1}, {"dataPointer12", -1}, {"", -1}};
    for (const auto& l : lookups) {
        EXPECT_EQ(block->FindParam(l.name), l.index) << l.name;
    }
    EXPECT_EQ(block->FindParam(nullptr), -1);

    // A value of the parameter's type is kept with its time; another type or index sets nothing.
    EXPECT_TRUE(block->SetValue(0, int32_t{7}, 0));
    EXPECT_FALSE(block->SetValue(0, 1.5f, 0));
    EXPECT_FALSE(block->SetValue(1, int32_t{3}, 0));
    EXPECT_TRUE(block->SetValue(1, 0.25f, 160));
    EXPECT_FALSE(block->SetValue(3, int32_t{1}, 0));
    EXPECT_FALSE(block->SetValue(-1, int32_t{1}, 0));
    EXPECT_EQ((*block)[0].intValue, 7);
    // Two calls aimed at index 0, but the float was refused, so the count is 1 and the 7 is still
    // there.
    EXPECT_EQ((*block)[0].setCount, 1);
    EXPECT_EQ((*block)[1].floatValue, 0.25f);
    EXPECT_EQ((*block)[1].setTime, 160);
    EXPECT_EQ((*block)[2].setCount, 0);

    // Each instance has its own values; an unknown declaration gives a shader without parameters.
    imrShader* second = creation.CreateShader("kv_geo_hair", "Map #2");
    EXPECT_EQ((*second->GetParametersParamBlock())[0].setCount, 0);
    imrShader* unknown = creation.CreateShader("other", "x");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->GetParametersParamBlock(), nullptr);
    EXPECT_EQ(creation.Created().size(), 3u);
}

// The callback is a plain function and can capture nothing, so it reports through these two
// globals.
int mrtCalls = 0;
void* mrtLastParam = nullptr;
void MrtCountCall(void* param)
{
    ++mrtCalls;
    mrtLastParam = param;
}

TEST(MentalRayPreferences, FoundAsACoreInterfaceWhileInstalledAndTellsItsCallbacksOfChanges)
{
    EXPECT_EQ(GetCOREInterface(MentalRayPreferencesInterfaceId), nullptr) << "no mental ray by default";
    MentalRayPreferences& preferences = InstallMentalRayPreferences();
    EXPECT_EQ(&InstallMentalRayPreferences(), &preferences) << "one instance";
    EXPECT_EQ(AsMentalRayPreferences(GetCOREInterface(MentalRayPreferencesInterfaceId)), &preferences);
    EXPECT_TRUE(preferences.GetMRExtensionsActive());

    mrtCalls = 0;
    int param = 0;
    // The address of param serves only as an identity: the callback must receive it unchanged, and
    // unregistering names the same function and pointer again.
    preferences.RegisterMRExtensionsActiveChangeCallback(&MrtCountCall, &param);
    preferences.SetMRExtensionsActive(true);
    EXPECT_EQ(mrtCalls, 0) << "no change, no call";
    preferences.SetMRExtensionsActive(false);
    EXPECT_EQ(mrtCalls, 1);
    EXPECT_EQ(mrtLastParam, &param);
    EXPECT_FALSE(preferences.GetMRExtensionsActive());
    preferences.UnregisterMRExtensionsActiveChangeCallback(&MrtCountCall, &param);
    // The value does change here, from false to true, so a count still at 1 shows that the
    // callback is gone.
    preferences.SetMRExtensionsActive(true);
    EXPECT_EQ(mrtCalls, 1);

    UninstallMentalRayPreferences();
    EXPECT_EQ(GetCOREInterface(MentalRayPreferencesInterfaceId), nullptr);
    EXPECT_EQ(AsMentalRayPreferences(nullptr), nullptr);
}

// A descriptor with just enough to be entered and looked up by its two ids. Create returns null
// because the directory test makes no object from it.
class MrtClass : public ClassDesc {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL) override { return nullptr; }
    const MCHAR* ClassName() override { return "MrtClass"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x1234, 0x5678); }
    const MCHAR* Category() override { return ""; }
};

TEST(MentalRayClassDirectory, DeletedClassesAreNotFoundUntilAddedAgainAndEveryChangeIsRecorded)
{
    // The record does not belong to dir, so earlier entries must go for the count of 2 below to
    // hold.
    ClearClassDirectoryChanges();
    DllDir dir;
    MrtClass desc;
    dir.AddBuiltInClass(&desc);
    EXPECT_EQ(FindClassEntry(dir, GEOMOBJECT_CLASS_ID, Class_ID(0x1234, 0x5678)), &desc);
    EXPECT_EQ(FindClassEntry(dir, OSM_CLASS_ID, Class_ID(0x1234, 0x5678)), nullptr);
    DeleteClass(dir, &desc);
    EXPECT_EQ(FindClassEntry(dir, GEOMOBJECT_CLASS_ID, Class_ID(0x1234, 0x5678)), nullptr);
    AddClass(dir, &desc);
    EXPECT_EQ(FindClassEntry(dir, GEOMOBJECT_CLASS_ID, Class_ID(0x1234, 0x5678)), &desc);
    // A null descriptor leaves no record, and neither did AddBuiltInClass: the two entries come
    // from deleting and adding desc.
    DeleteClass(dir, nullptr);
    ASSERT_EQ(ClassDirectoryChanges().size(), 2u);
    EXPECT_FALSE(ClassDirectoryChanges()[0].added);
    EXPECT_TRUE(ClassDirectoryChanges()[1].added);
    EXPECT_EQ(ClassDirectoryChanges()[1].classId, Class_ID(0x1234, 0x5678));
    ClearClassDirectoryChanges();
    // desc is declared after dir and so destroyed before it; it is taken out while both still
    // exist.
    dir.RemoveBuiltInClass(&desc);
}

// A block in the shader's layout, handed to an instance of the declaration by address.
struct MrtBlock {
    int32_t strandCount = 0;
    int32_t vertexCount = 0;
    const void* pointers[5] = {};
};
// Two counts of 4 bytes and five pointers of 8 make 8 + 40 = 48. With 4-byte pointers it would be
// 28, and the build stops here.
static_assert(sizeof(MrtBlock) == 48);

TEST(KvGeoHairBlock, TheShaderReadsTheStrandsItsBlockAddressesAndRefusesABlockThatDisagrees)
{
    // Strands of 2 and 3 points, so the vertex arrays have 5 entries and the second strand starts
    // at index 2.
    const int32_t counts[] = {2, 3};
    const Point3 roots[] = {{0.5f, 0.25f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    const float widths[] = {1.0f, 0.5f, 1.0f, 0.75f, 0.5f};
    const Point3 points[] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {1, 0, 2}};
    const Point3 motion[] = {{0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.5f}};
    const auto make = [&](int32_t strands, int32_t vertices, bool withMotion) {
        MrtBlock b;
        b.strandCount = strands;
        b.vertexCount = vertices;
        b.pointers[0] = counts;
        b.pointers[1] = roots;
        b.pointers[2] = widths;
        b.pointers[3] = points;
        b.pointers[4] = withMotion ? motion : nullptr;
        return b;
    };
    MentalRayShaderCreation creation;
    creation.Declare("kv_geo_hair", KvGeoHairDeclaration());
    // Splits the address the way ReadKvGeoHairBlock joins it, upper half in dataPointer1. Only the
    // address is stored, so the block and its arrays must outlive the read. A null block still
    // sets both parameters, to 0, and so reaches the address check rather than the one for missing
    // data.
    const auto handOver = [&](const MrtBlock* block) {
        imrShader* shader = creation.CreateShader("kv_geo_hair", "Hair");
        imrShaderParamBlock* params = shader->GetParametersParamBlock();
        const auto address = reinterpret_cast<uint64_t>(block);
        params->SetValue(params->FindParam("dataPointer1"), static_cast<int32_t>(static_cast<uint32_t>(address >> 32)), 0);
        params->SetValue(params->FindParam("dataPointer2"), static_cast<int32_t>(static_cast<uint32_t>(address)), 0);
        return shader;
    };

    const MrtBlock good = make(2, 5, true);
    KvGeoHairStrands strands;
    std::string error;
    ASSERT_TRUE(ReadKvGeoHairBlock(*handOver(&good), strands, error)) << error;
    EXPECT_EQ(strands.pointCounts, (std::vector<int32_t>{2, 3}));
    ASSERT_EQ(strands.positions.size(), 5u);
    EXPECT_EQ(strands.positions[4], Point3(1, 0, 2));
    EXPECT_EQ(strands.rootCoordinates[0], Point3(0.5f, 0.25f, 0.0f));
    EXPECT_EQ(strands.widthFactors[3], 0.75f);
    EXPECT_EQ(strands.motionVectors.size(), 5u);
    // strands still holds five motion vectors from the read before, so this also shows that a read
    // starts from empty.
    const MrtBlock still = make(2, 5, false);
    ASSERT_TRUE(ReadKvGeoHairBlock(*handOver(&still), strands, error)) << error;
    EXPECT_TRUE(strands.motionVectors.empty()) << "no motion pointer, no motion";
    // With both counts 0, the null pointers are no error.
    const MrtBlock empty{};
    ASSERT_TRUE(ReadKvGeoHairBlock(*handOver(&empty), strands, error)) << error;
    EXPECT_TRUE(strands.positions.empty());

    MrtBlock noPositions = make(2, 5, false);
    noPositions.pointers[3] = nullptr;
    MrtBlock negativeCount = make(2, 5, false);
    // -1 + 6 = 5 matches the vertex count, so only the check of each strand's own count can refuse
    // this block.
    const int32_t negative[] = {-1, 6};
    negativeCount.pointers[0] = negative;
    // The sum, 5, is compared with 6 before the vertex arrays are copied, so their five entries
    // are never read as six.
    const MrtBlock tooManyVertices = make(2, 6, false);
    const MrtBlock negativeStrands = make(-2, 5, false);
    const struct {
        const char* what;
        const MrtBlock* block;
        const char* error;
    } refused[] = {
        {"counts that do not add up", &tooManyVertices, "the hair data's point counts do not add up to its vertex count"},
        {"a negative point count", &negativeCount, "the hair data has a strand of negative point count"},
        {"negative counts", &negativeStrands, "the hair data has negative counts"},
        {"vertices without positions", &noPositions, "the hair data lacks its vertices"},
        {"address 0", nullptr, "the shader instance's hair data is at address 0"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(ReadKvGeoHairBlock(*handOver(r.block), strands, error)) << r.what;
        EXPECT_EQ(error, r.error) << r.what;
    }
    // An instance never given an address, and one of a declaration without the pointers.
    EXPECT_FALSE(ReadKvGeoHairBlock(*creation.CreateShader("kv_geo_hair", "Untranslated"), strands, error));
    // "other" was not declared, so its shader has no parameter block, while the one above has both
    // parameters but neither was set. Both cases take the same branch; the message is compared
    // after the second.
    EXPECT_FALSE(ReadKvGeoHairBlock(*creation.CreateShader("other", "Other"), strands, error));
    EXPECT_EQ(error, "the shader instance was given no hair data");
}

}  // namespace

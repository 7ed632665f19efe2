#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/classes/classdesc.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "platform/mentalray/mentalray.h"

namespace {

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
    preferences.RegisterMRExtensionsActiveChangeCallback(&MrtCountCall, &param);
    preferences.SetMRExtensionsActive(true);
    EXPECT_EQ(mrtCalls, 0) << "no change, no call";
    preferences.SetMRExtensionsActive(false);
    EXPECT_EQ(mrtCalls, 1);
    EXPECT_EQ(mrtLastParam, &param);
    EXPECT_FALSE(preferences.GetMRExtensionsActive());
    preferences.UnregisterMRExtensionsActiveChangeCallback(&MrtCountCall, &param);
    preferences.SetMRExtensionsActive(true);
    EXPECT_EQ(mrtCalls, 1);

    UninstallMentalRayPreferences();
    EXPECT_EQ(GetCOREInterface(MentalRayPreferencesInterfaceId), nullptr);
    EXPECT_EQ(AsMentalRayPreferences(nullptr), nullptr);
}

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
    DeleteClass(dir, nullptr);
    ASSERT_EQ(ClassDirectoryChanges().size(), 2u);
    EXPECT_FALSE(ClassDirectoryChanges()[0].added);
    EXPECT_TRUE(ClassDirectoryChanges()[1].added);
    EXPECT_EQ(ClassDirectoryChanges()[1].classId, Class_ID(0x1234, 0x5678));
    ClearClassDirectoryChanges();
    dir.RemoveBuiltInClass(&desc);
}

}  // namespace

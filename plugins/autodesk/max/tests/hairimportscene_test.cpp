// A native hair file imported through the loaded plug-in's File menu importer, then the scene saved
// and opened again: each kind of file (per-strand layout or one point count, with and without
// strand transforms and a surface dependency, hair and guides) comes back with its strands.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/scenefile/scenefile.h"
#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/tests/generationtesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace hairimportscene_test {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Geometry::Vector3;
using Space = Tavrin::Kavrilon::IHair::CoordinateSpace;

constexpr int kStrands = 6;
constexpr int kPoints = 4;

struct Kind {
    const char* name;
    bool topology;
    bool transforms;
    bool surface;
    bool guides;
};

// Straight strands of the kind, written as a native hair file with every part the kind has.
void WriteHairFile(const Kind& kind, const std::filesystem::path& file)
{
    std::unique_ptr<Kv::Hair> made = kind.guides ? std::make_unique<Kv::Guides>() : std::make_unique<Kv::Hair>();
    Kv::Hair& hair = *made;
    if (kind.topology) {
        strandobjects_testing::FillStraight(hair, kStrands, kPoints);
    } else {
        hair.SetUsesStrandTopology(false);
        hair.SetGlobalStrandPointCount(kPoints);
        hair.SetVertexCount(kStrands * kPoints);
        hair.SetStrandCount(kStrands);
        std::vector<Vector3> points;
        for (int s = 0; s < kStrands; ++s)
            for (int p = 0; p < kPoints; ++p)
                points.push_back(strandobjects_testing::Upright(s, p));
        hair.SetVertices(0, kStrands * kPoints, points.data(), Space::Object);
    }
    if (kind.surface) {
        hair.SetUsesSurfaceDependency(true);
        std::vector<Tavrin::Kavrilon::MeshSurfacePosition> positions(kStrands);
        for (int s = 0; s < kStrands; ++s)
            positions[static_cast<size_t>(s)] = {s, Vector3(0.2f, 0.3f, 0.5f)};
        hair.SetSurfaceDependencies(0, kStrands, positions.data());
    }
    if (kind.transforms) {
        hair.SetUsesPerStrandTransformations(true);
        std::vector<Tavrin::Geometry::Matrix34> transforms(kStrands, Tavrin::Geometry::Matrix34::Identity());
        hair.SetStrandToObjectTransforms(0, kStrands, transforms.data());
    }
    uint32_t flags = Kv::StreamTopology | Kv::StreamTransforms | Kv::StreamSurfaceDependencies | (kind.guides ? Kv::StreamGuides : 0u);
    ASSERT_TRUE(hair.SaveToFile(file.wstring(), flags));
}

TEST(HairImportScene, EveryKindOfHairFileImportedSavesAndOpensWithItsStrands)
{
    const Kind kinds[] = {
        {"per-strand layout", true, false, false, false},
        {"per-strand layout, transforms and surface", true, true, true, false},
        {"one point count", false, false, false, false},
        {"one point count and transforms", false, true, false, false},
        {"one point count and surface", false, false, true, false},
        {"one point count, transforms and surface", false, true, true, false},
        {"guides of one point count", false, false, false, true},
        {"guides of one point count and transforms", false, true, false, true},
        {"guides of one point count, transforms and surface", false, true, true, true},
        {"guides of per-strand layout and transforms", true, true, false, true},
    };
    generation_testing::GenerationSession session;
    ASSERT_TRUE(session.loaded);
    Interface* core = session.core;
    core->SetQuietMode(TRUE);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        core->ResetScene();
        const std::filesystem::path file = session.Folder() / "imported.kvh";
        WriteHairFile(kind, file);
        MaxScript::ClearListener();
        ASSERT_TRUE(core->ImportFromFile(file.string().c_str(), TRUE)) << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
        INode* root = core->GetRootNode();
        ASSERT_EQ(root->NumberOfChildren(), 1);
        INode* imported = root->GetChildNode(0);
        const std::string name = imported->GetName();
        EXPECT_EQ(imported->GetObjectRef()->ClassID(), kind.guides ? Kv::BakedGuidesObjectClassId : Kv::BakedHairObjectClassId);
        const std::vector<Vector3> points = strandobjects_testing::EveryPointOf(imported);
        ASSERT_EQ(points.size(), static_cast<size_t>(kStrands * kPoints));

        std::vector<uint8_t> bytes;
        ASSERT_EQ(SaveSceneToBytes(*core, bytes), IO_OK);
        core->ResetScene();
        std::string error;
        ASSERT_EQ(LoadSceneFromBytes(*core, bytes, error), IO_OK) << error;
        INode* reopened = core->GetINodeByName(name.c_str());
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(strandobjects_testing::EveryPointOf(reopened), points);
    }
    core->SetQuietMode(FALSE);
}

// An animated export of a range writes one frame, as the file holds one, and says which of the
// asked frames it lacks; a single frame says nothing.
TEST(HairImportScene, AnAnimatedHairExportNamesTheFramesItDidNotWrite)
{
    generation_testing::GenerationSession session;
    ASSERT_TRUE(session.loaded);
    Interface* core = session.core;
    auto* object = static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::GuidesObjectClassId));
    strandobjects_testing::FillStraight(*strandobjects_testing::HairOf(object), kStrands, kPoints);
    core->CreateObjectNode(object, "Guides");
    const std::string file = (session.Folder() / "animated.kvh").string();
    struct Case {
        const char* range;
        const char* warning;
    };
    for (const Case& c : {Case{"0 10 5", "frame 0 is written, frames 5 to 10 every 5 not"}, Case{"0 3 2", "frame 0 is written, frame 2 not"},
                          Case{"4 4 1", nullptr}}) {
        SCOPED_TRACE(c.range);
        MaxScript::ClearListener();
        ExecuteMAXScriptScript(("print (KvHairExport $Guides \"" + file + "\" " + c.range + ")").c_str(), FALSE);
        const std::string text = Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
        EXPECT_NE(text.find("OK"), std::string::npos) << text;
        if (c.warning)
            EXPECT_NE(text.find(std::string("Warning: Hair export to \"") + file + "\": a native hair file holds one frame; " + c.warning),
                      std::string::npos)
                << text;
        else
            EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
    }
}

// Exported through the File menu without prompts, hair on a surface keeps its surface dependency:
// the file's header flags it and the imported hair lies on the same faces.
TEST(HairImportScene, ANoPromptHairExportWritesTheSurfaceDependency)
{
    generation_testing::GenerationSession session;
    ASSERT_TRUE(session.loaded);
    Interface* core = session.core;
    core->SetQuietMode(TRUE);
    auto* object = static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::HairObjectClassId));
    Kv::Hair& hair = *strandobjects_testing::HairOf(object);
    strandobjects_testing::FillStraight(hair, kStrands, kPoints);
    hair.SetUsesSurfaceDependency(true);
    std::vector<Tavrin::Kavrilon::MeshSurfacePosition> positions(kStrands);
    for (int s = 0; s < kStrands; ++s)
        positions[static_cast<size_t>(s)] = {s + 3, Vector3(0.2f, 0.3f, 0.5f)};
    ASSERT_TRUE(hair.SetSurfaceDependencies(0, kStrands, positions.data()));
    INode* node = core->CreateObjectNode(object, "Hair");
    core->SelectNode(node);
    const std::filesystem::path file = session.Folder() / "surface.kvh";
    ASSERT_TRUE(core->ExportToFile(file.string().c_str(), TRUE));
    {
        std::ifstream stream(file, std::ios::binary);
        Kv::Hair header;
        uint32_t flags = 0;
        ASSERT_TRUE(header.ReadHeader(stream, flags, file.wstring()));
        EXPECT_NE(flags & Kv::StreamSurfaceDependencies, 0u);
    }
    Kv::Hair read;
    ASSERT_TRUE(read.LoadFromFile(file.wstring(), nullptr));
    ASSERT_TRUE(read.HasSurfaceDependency());
    std::vector<Tavrin::Kavrilon::MeshSurfacePosition> back(kStrands);
    ASSERT_TRUE(read.GetSurfaceDependencies(0, kStrands, back.data()));
    for (int s = 0; s < kStrands; ++s)
        EXPECT_EQ(back[static_cast<size_t>(s)].faceIndex, s + 3);
    core->SetQuietMode(FALSE);
}

}  // namespace hairimportscene_test

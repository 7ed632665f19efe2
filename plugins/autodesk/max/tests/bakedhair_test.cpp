// The baked hair object as the host uses it: made from the plug-in's descriptor, given strands by
// collapsing or from Alembic archives, shown as a fraction, rendered whole, grounded on a moving
// surface, cloned, saved and loaded.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "alembic/alembicexporter.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/animate.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/testing/testmeshes.h"
#include "platform/max/testing/testmodifiers.h"
#include "platform/win32/testing/scripteduser.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace {

using namespace strandobjects_testing;
using Kavrilon::BakedHairObject;
using Tavrin::Kavrilon::IHair;

BakedHairObject* NewBakedHair(PluginSession& session)
{
    return static_cast<BakedHairObject*>(
        static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::BakedHairObjectClassId)));
}

// strands upright strands of 3 points with ids 1000 + s, strand s at x = s + offset.
void FillBakedStrands(Hair& hair, int strands, float offset = 0.0f)
{
    static float shift;
    shift = offset;
    FillStraight(hair, strands, 3, [](int s, int p) { return Vector3(static_cast<float>(s) + shift, 0.0f, static_cast<float>(p)); });
    hair.SetUsesStrandIds(true);
    std::vector<int32_t> ids;
    for (int s = 0; s < strands; ++s)
        ids.push_back(1000 + s);
    hair.SetStrandIds(0, strands, ids.data());
}

// The hair written as one curves object at time 0.
bool WriteBakedArchive(const std::filesystem::path& path, Hair& hair, const std::vector<double>& times = {0.0})
{
    Tavrin::Plugins::Kavrilon::AlembicExporter::Parameters p;
    p.filePath = path.wstring();
    p.getNodeState = [&hair](void*, double, float, bool&) {
        Tavrin::Plugins::Kavrilon::AlembicExporter::AlembicNodeState state;
        state.hair = &hair;
        return state;
    };
    return Tavrin::Plugins::Kavrilon::AlembicExporter::Export(p, {{std::make_shared<int>(0), L"Hair", {}}}, times);
}

std::vector<Vector3> BakedPoints(const Hair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    if (!points.empty())
        hair.GetVertices(0, hair.GetVertexCount(), points.data(), IHair::CoordinateSpace::Object);
    return points;
}

std::set<uint16_t> ChunkIdsOf(const std::vector<uint8_t>& bytes)
{
    std::set<uint16_t> ids;
    ChunkReader reader(bytes);
    while (reader.OpenChunk() == IO_OK) {
        ids.insert(reader.CurChunkID());
        reader.CloseChunk();
    }
    return ids;
}

TEST(BakedHair, TheViewportShowsARandomFractionAndRendersGetEveryStrand)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    BakedHairObject* baked = NewBakedHair(session);
    ASSERT_NE(baked, nullptr);
    MSTR name;
    baked->GetClassName(name);
    EXPECT_EQ(name, "Kv Baked Hair");
    EXPECT_TRUE(baked->IsSubClassOf(Kavrilon::HairObjectClassId));
    Hair source;
    FillBakedStrands(source, 1000);
    baked->SetHair(source);
    session.core->CreateObjectNode(baked, "Baked");

    const int shown = baked->GetHair(true)->GetStrandCount();
    EXPECT_GT(shown, 50);
    EXPECT_LT(shown, 150);
    std::vector<int32_t> ids(static_cast<size_t>(shown));
    baked->GetHair(false)->GetStrandIds(0, shown, ids.data());
    EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [](int32_t id) { return id >= 1000 && id < 2000; }));
    EXPECT_EQ(baked->ViewportCount(), shown);
    EXPECT_EQ(baked->RenderCount(), 1000);
    EXPECT_EQ(static_cast<Hair*>(baked->GetInterface(static_cast<ULONG>(Kavrilon::MaxHairInterfaceId))), baked->GetHair(false))
        << "the lookup ids answer the display hair";

    baked->RenderBegin(0);
    EXPECT_EQ(baked->GetHair(true)->GetStrandCount(), 1000) << "renders get every strand";
    baked->RenderEnd(0);

    // A fraction of 0 shows nothing, while renders still get it all.
    baked->GetParamBlock(0)->SetValue(BakedHairObject::Parameter_DisplayFraction, 0, 0.0f);
    EXPECT_EQ(baked->GetHair(true)->GetStrandCount(), 0);
    EXPECT_EQ(baked->ViewportCount(), 0);
    baked->RenderBegin(0);
    EXPECT_EQ(baked->GetHair(true)->GetStrandCount(), 1000);
    baked->RenderEnd(0);
}

TEST(BakedHair, TheSwitchesSitOnTheCheckBoxesTheirLabelsName)
{
    PluginSession session;
    BakedHairObject* baked = NewBakedHair(session);
    ParamBlockDesc2* desc = baked->GetParamBlock(0)->GetDesc();
    EXPECT_EQ(desc->ParamForControl(0, 1279), BakedHairObject::Parameter_SetPositions) << "\"Set Strand Positions\"";
    EXPECT_EQ(desc->ParamForControl(0, 1280), BakedHairObject::Parameter_SetRotations) << "\"Set Strand Rotations\"";
    baked->DeleteThis();
}

TEST(BakedHair, CollapsingAHairObjectBakesItsStrandsAllShown)
{
    PluginSession session;
    HairObject* object = session.NewHair();
    FillBakedStrands(*HairOf(object), 20);
    session.core->CreateObjectNode(object, "Hair");
    Object* collapsed = object->CollapseObject();
    ASSERT_NE(collapsed, nullptr);
    ASSERT_TRUE(collapsed->IsSubClassOf(Kavrilon::BakedHairObjectClassId));
    auto* baked = static_cast<BakedHairObject*>(collapsed);
    EXPECT_EQ(baked->StoredHair().GetStrandCount(), 20);
    EXPECT_EQ(baked->GetHair(true)->GetStrandCount(), 20) << "collapsing shows every strand";
    EXPECT_FALSE(static_cast<bool>(baked->StoredHair().GetDistributionMesh()));
    collapsed->DeleteThis();
}

// A baked hair with something in each stored array and two render records, one with a curve.
BakedHairObject* FullBakedHair(PluginSession& session)
{
    BakedHairObject* baked = NewBakedHair(session);
    Hair source;
    FillBakedStrands(source, 4);
    source.SetUsesWidths(true);
    std::vector<float> widths(12);
    for (size_t i = 0; i < widths.size(); ++i)
        widths[i] = 0.25f * static_cast<float>(i);
    source.SetWidths(0, 12, widths.data());
    source.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    const float density[4] = {0.5f, 1.5f, 2.5f, 3.5f};
    source.SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 4, density);
    Tavrin::Kavrilon::StrandChannelName channel;
    channel.name[0] = L'd';
    channel.name[1] = 0x00E9;
    source.SetStrandChannelNames(IHair::StrandDataType::PerStrand, 0, 1, &channel);
    source.SetStrandChannelCount(IHair::StrandDataType::PerVertex, 1);
    source.SetStrandChannelData(IHair::StrandDataType::PerVertex, 0, 0, 12, widths.data());
    baked->SetHair(source);
    baked->defaultRenderingProperties.SetRadius(0.75f);
    baked->groupRenderingProperties.resize(2);
    baked->groupRenderingProperties[1].SetStrandGroup(5);
    baked->groupRenderingProperties[1].SetSelfShadowing(0);
    baked->groupRenderingProperties[1].SetShadowCoefficient(0.25f);
    return baked;
}

TEST(BakedHair, StoredStrandsAndRenderRecordsRoundTripWithoutSourceFiles)
{
    PluginSession session;
    BakedHairObject* baked = FullBakedHair(session);
    const std::vector<Vector3> before = BakedPoints(baked->StoredHair());
    Object* loadedObject = RoundTrip(*session.core, baked);
    ASSERT_NE(loadedObject, nullptr);
    ASSERT_TRUE(loadedObject->IsSubClassOf(Kavrilon::BakedHairObjectClassId));
    auto* loaded = static_cast<BakedHairObject*>(loadedObject);
    const Hair& after = loaded->StoredHair();
    ASSERT_EQ(after.GetStrandCount(), 4);
    EXPECT_EQ(BakedPoints(after), before);
    float width = 0.0f;
    ASSERT_TRUE(after.GetWidths(11, 1, &width));
    EXPECT_EQ(width, 2.75f);
    float density = 0.0f;
    ASSERT_TRUE(after.GetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 2, 1, &density));
    EXPECT_EQ(density, 2.5f);
    Tavrin::Kavrilon::StrandChannelName name;
    after.GetStrandChannelNames(IHair::StrandDataType::PerStrand, 0, 1, &name);
    EXPECT_EQ(name.name[1], static_cast<wchar_t>(0x00E9));
    ASSERT_TRUE(after.GetStrandChannelData(IHair::StrandDataType::PerVertex, 0, 7, 1, &width));
    EXPECT_EQ(width, 1.75f);
    EXPECT_EQ(loaded->defaultRenderingProperties.GetRadius(), 0.75f);
    ASSERT_EQ(loaded->groupRenderingProperties.size(), 2u);
    EXPECT_EQ(loaded->groupRenderingProperties[1].GetStrandGroup(), 5);
    EXPECT_EQ(loaded->groupRenderingProperties[1].GetSelfShadowing(), 0);
    EXPECT_EQ(loaded->groupRenderingProperties[1].GetShadowCoefficient(), 0.25f);
    ASSERT_NE(loaded->groupRenderingProperties[1].GetThicknessCurve(), nullptr) << "records come back with a curve";
    EXPECT_EQ(loaded->GetHair(true)->GetStrandCount() <= 4, true);
}

// The block's thickness maps reach the render records in the step a loaded scene runs, the whole
// hair's and each group's; a clone's records read maps of their own.
TEST(BakedHair, ThicknessMapsReachTheRenderRecordsAfterALoadAndInAClone)
{
    PluginSession session;
    BakedHairObject* baked = FullBakedHair(session);
    session.core->CreateObjectNode(baked, "Baked");
    auto* rising = new GradientTexmap();  // black at v = 0, white at v = 1
    auto* falling = new GradientTexmap();
    falling->start = AColor(1.0f, 1.0f, 1.0f, 1.0f);
    falling->end = AColor(0.0f, 0.0f, 0.0f, 1.0f);
    IParamBlock2* block = baked->GetParamBlock(0);
    block->SetValue(BakedHairObject::Parameter_ThicknessMap, 0, rising);
    block->SetValue(BakedHairObject::Parameter_ThicknessMapGroups, 0, falling, 1);
    // The procedural maps have no class of their own in a scene file: the step a load runs, alone.
    baked->SyncTexmapsAndUpdate();
    const auto expectMaps = [](BakedHairObject& object) {
        ASSERT_NE(object.defaultRenderingProperties.GetThicknessMap(), nullptr);
        EXPECT_NEAR(object.defaultRenderingProperties.EvaluateThicknessMap(0.5f, 0.25f), 0.25f, 1e-5f);
        EXPECT_EQ(object.groupRenderingProperties[0].GetThicknessMap(), nullptr) << "group 0 has no map";
        EXPECT_FLOAT_EQ(object.groupRenderingProperties[0].EvaluateThicknessMap(0.5f, 0.25f), 1.0f);
        ASSERT_NE(object.groupRenderingProperties[1].GetThicknessMap(), nullptr);
        EXPECT_NEAR(object.groupRenderingProperties[1].EvaluateThicknessMap(0.5f, 0.25f), 0.75f, 1e-5f);
    };
    expectMaps(*baked);

    RemapDir remap;
    auto* clone = static_cast<BakedHairObject*>(static_cast<Object*>(baked->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->defaultRenderingProperties.GetThicknessMap(), baked->defaultRenderingProperties.GetThicknessMap())
        << "the clone reads the original's view, which goes with it";
    EXPECT_NE(clone->groupRenderingProperties[1].GetThicknessMap(), baked->groupRenderingProperties[1].GetThicknessMap());
    expectMaps(*clone);
    clone->DeleteThis();
}

TEST(BakedHair, DamagedChunksFailTheLoadAndLeaveTheStrands)
{
    PluginSession session;
    BakedHairObject* baked = FullBakedHair(session);
    ChunkWriter writer;
    ASSERT_EQ(baked->Save(&writer), IO_OK);
    const std::vector<uint8_t>& whole = writer.Bytes();
    for (size_t cut : {size_t(5), size_t(30), whole.size() / 2, whole.size() - 1}) {
        BakedHairObject* target = NewBakedHair(session);
        Hair kept;
        FillBakedStrands(kept, 2);
        target->SetHair(kept);
        std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        ChunkReader reader(part);
        EXPECT_NE(target->Load(&reader), IO_OK) << cut;
        reader.RunPostLoadCallbacks();
        EXPECT_EQ(target->StoredHair().GetStrandCount(), 2) << cut;
        target->DeleteThis();
    }
    ChunkWriter failing;
    failing.FailAfterBytes(40);
    EXPECT_EQ(baked->Save(&failing), IO_ERROR);
    baked->DeleteThis();
}

TEST(BakedHair, AClonesCurvesAndStrandsAreItsOwn)
{
    PluginSession session;
    BakedHairObject* baked = FullBakedHair(session);
    Object* loadedObject = RoundTrip(*session.core, baked);
    ASSERT_NE(loadedObject, nullptr);
    auto* original = static_cast<BakedHairObject*>(loadedObject);
    RemapDir remap;
    auto* clone = static_cast<BakedHairObject*>(static_cast<Object*>(original->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    const auto* curve = clone->groupRenderingProperties[1].GetThicknessCurve();
    ASSERT_NE(curve, nullptr);
    EXPECT_NE(curve, original->groupRenderingProperties[1].GetThicknessCurve());
    session.core->ResetScene();
    // The original is gone; the clone's curve and strands still answer.
    EXPECT_GE(curve->Evaluate(0.5f), 0.0f);
    EXPECT_EQ(clone->StoredHair().GetStrandCount(), 4);
    clone->DeleteThis();
}

// A baked hair object of three upright strands on a node "Baked", every strand shown.
BakedHairObject* ThreeStrandsOnANode(PluginSession& session, INode*& node)
{
    BakedHairObject* baked = NewBakedHair(session);
    Hair source;
    FillStraight(source, 3, 3, [](int s, int p) { return Vector3(2.0f + 2.0f * s, 3.0f, static_cast<float>(p)); });
    baked->SetHair(source);
    node = session.core->CreateObjectNode(baked, "Baked");
    baked->GetParamBlock(0)->SetValue(BakedHairObject::Parameter_DisplayFraction, 0, 1.0f);
    return baked;
}

// Strands grounded on a distribution object read the object's copy of its mesh; a clone's strands
// read the clone's copy, so they outlive the original and the distribution node.
TEST(BakedHair, AClonesStrandsReadItsOwnSurfaceWhenTheOriginalAndItsSurfaceAreDeleted)
{
    PluginSession session;
    auto* square = static_cast<TriObject*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
    square->GetMesh() = testing_host::MakeSquareMesh(10.0f);
    INode* surface = session.core->CreateObjectNode(square, "Surface");
    INode* node = nullptr;
    BakedHairObject* baked = ThreeStrandsOnANode(session, node);
    baked->GetParamBlock(0)->SetValue(BakedHairObject::Parameter_DistrObj, 0, surface);
    node->EvalWorldState(0);
    const Mesh* own = baked->GetHair(false)->GetDistributionHostMesh();
    ASSERT_EQ(own, &baked->GetSurfaceMesh()) << "grounded on the object's copy of the surface";
    const int faces = own->getNumFaces();
    ASSERT_GT(faces, 0);

    RemapDir remap;
    auto* clone = static_cast<BakedHairObject*>(static_cast<Object*>(baked->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    session.core->DeleteNode(node);
    session.core->DeleteNode(surface);
    const Mesh* read = clone->GetHair(false)->GetDistributionHostMesh();
    EXPECT_EQ(read, &clone->GetSurfaceMesh()) << "the clone reads the deleted original's mesh";
    if (read == &clone->GetSurfaceMesh()) {
        EXPECT_EQ(read->getNumFaces(), faces);
    }
    EXPECT_EQ(clone->GetHair(true)->GetStrandCount(), 3);
    clone->DeleteThis();
}

TEST(BakedHair, SourceArchivesLoadMergedAndAreNotSavedWithTheScene)
{
    PluginSession session;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kv-bakedhair-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Hair first, second;
    FillBakedStrands(first, 3);
    FillBakedStrands(second, 2, 50.0f);
    ASSERT_TRUE(WriteBakedArchive(folder / "first.abc", first));
    ASSERT_TRUE(WriteBakedArchive(folder / "second.ABC", second));
    std::ofstream(folder / "notes.txt") << "not an archive";

    BakedHairObject* baked = NewBakedHair(session);
    session.core->CreateObjectNode(baked, "Strands");
    IParamBlock2* block = baked->GetParamBlock(0);
    block->SetValue(BakedHairObject::Parameter_SourceFilePath1, 0, (folder / "first.abc").string().c_str());
    block->SetValue(BakedHairObject::Parameter_SourceFilePath1 + 1, 0, (folder / "second.ABC").string().c_str());
    block->SetValue(BakedHairObject::Parameter_DisplayFraction, 0, 1.0f);
    EXPECT_EQ(baked->GetHair(true)->GetStrandCount(), 5) << "the second archive is merged into the first";
    EXPECT_EQ(baked->StoredHair().GetStrandCount(), 5);

    // With a source file the scene keeps no strands, only the records.
    ChunkWriter writer;
    ASSERT_EQ(baked->Save(&writer), IO_OK);
    EXPECT_EQ(ChunkIdsOf(writer.Bytes()), (std::set<uint16_t>{0x5757, 0x5758}));
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    auto* reloaded = static_cast<BakedHairObject*>(static_cast<Object*>(session.core->GetINodeByName("Strands")->GetObjectRef()));
    EXPECT_EQ(reloaded->GetHair(true)->GetStrandCount(), 5) << "the strands come back from the archives";

    // A third path that is no archive fails the load once per reload; the first two stay.
    MaxScript::ClearListener();
    reloaded->GetParamBlock(0)->SetValue(BakedHairObject::Parameter_SourceFilePath1 + 2, 0, (folder / "notes.txt").string().c_str());
    reloaded->GetHair(true);
    reloaded->GetHair(true);
    EXPECT_EQ(reloaded->StoredHair().GetStrandCount(), 5);
    EXPECT_EQ(Count(MaxScript::GetListenerText(), L"Cannot load baked hair from file(s)"), 1u);
    EXPECT_EQ(Count(MaxScript::GetListenerText(),
                    L"Cannot load baked hair from file(s): '" + (folder / "notes.txt").wstring() + L"'"),
              1u)
        << "the file that failed is named";
    reloaded->ReloadFromFiles();
    reloaded->GetHair(true);
    EXPECT_EQ(Count(MaxScript::GetListenerText(), L"Cannot load baked hair from file(s)"), 2u);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The object holds one shape: an animated archive shows its first sample, and the load says which
// modifier plays it, once per load; a still archive loads without a word.
TEST(BakedHair, AnAnimatedArchiveShowsItsFirstSampleAndNamesWhatPlaysIt)
{
    PluginSession session;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kv-bakedanim-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Hair hair;
    FillBakedStrands(hair, 3);
    ASSERT_TRUE(WriteBakedArchive(folder / "still.abc", hair));
    ASSERT_TRUE(WriteBakedArchive(folder / "moving.abc", hair, {0.0, 1.0 / 24.0, 2.0 / 24.0}));
    for (const char* name : {"still.abc", "moving.abc"}) {
        SCOPED_TRACE(name);
        const bool animated = std::string(name) == "moving.abc";
        MaxScript::ClearListener();
        BakedHairObject* baked = NewBakedHair(session);
        session.core->CreateObjectNode(baked, name);
        baked->GetParamBlock(0)->SetValue(BakedHairObject::Parameter_SourceFilePath1, 0, (folder / name).string().c_str());
        baked->GetHair(true);
        baked->GetHair(true);
        EXPECT_EQ(baked->StoredHair().GetStrandCount(), 3);
        const std::wstring said = MaxScript::GetListenerText();
        EXPECT_EQ(Count(said, L"Kv Strand Animation plays it"), animated ? 1u : 0u) << Tavrin::Utf16ToUtf8(said);
        if (animated) {
            EXPECT_NE(said.find(L"Warning"), std::wstring::npos) << Tavrin::Utf16ToUtf8(said);
            EXPECT_NE(said.find(L"3 samples of the animated archive '" + (folder / name).wstring() + L"'"), std::wstring::npos)
                << Tavrin::Utf16ToUtf8(said);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(BakedHair, BrowsingStoresTheChosenArchiveInItsSlot)
{
    PluginSession session;
    BakedHairObject* baked = NewBakedHair(session);
    Win32::Testing::ScriptedUser user;
    user.QueueFileDialogAnswer(L"/hair/sides.abc");
    user.QueueFileDialogAnswer(L"");
    baked->BrowseSourceFile(2);
    baked->BrowseSourceFile(0);
    ASSERT_EQ(user.fileDialogs.size(), 2u);
    EXPECT_FALSE(user.fileDialogs[0].save);
    EXPECT_EQ(user.fileDialogs[0].title, L"Open a Hair Asset File");
    EXPECT_NE(user.fileDialogs[0].filter.find(L"Alembic Files (*.abc)"), std::wstring::npos);
    IParamBlock2* block = baked->GetParamBlock(0);
    EXPECT_STREQ(block->GetStr(BakedHairObject::Parameter_SourceFilePath1 + 2, 0), "/hair/sides.abc");
    EXPECT_STREQ(block->GetStr(BakedHairObject::Parameter_SourceFilePath1, 0), "") << "a cancelled dialog keeps the slot";
    baked->DeleteThis();
}

TEST(BakedHair, GroundedOnADistributionObjectItFollowsTheSurfaceOverTime)
{
    PluginSession session;
    auto* square = static_cast<TriObject*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
    square->GetMesh() = testing_host::MakeSquareMesh(10.0f);
    IDerivedObject* surfaceStack = session.core->CreateDerivedObject(square);
    auto* lift = new testing_host::OffsetModifier();
    surfaceStack->AddModifier(lift);
    AnimateOn();
    lift->pblock->SetValue(testing_host::testmod_amount, 0, 0.0f);
    lift->pblock->SetValue(testing_host::testmod_amount, 4800, 2.0f);
    AnimateOff();
    INode* surface = session.core->CreateObjectNode(surfaceStack, "Surface");

    INode* node = nullptr;
    BakedHairObject* baked = ThreeStrandsOnANode(session, node);
    IParamBlock2* block = baked->GetParamBlock(0);

    PB2Value candidate;
    candidate.r = node;
    EXPECT_FALSE(block->Validate(BakedHairObject::Parameter_DistrObj, candidate)) << "hair is no mesh";
    candidate.r = surface;
    EXPECT_TRUE(block->Validate(BakedHairObject::Parameter_DistrObj, candidate));
    block->SetValue(BakedHairObject::Parameter_DistrObj, 0, surface);
    EXPECT_EQ(node->GetParentNode(), surface);
    EXPECT_FALSE(block->Validate(BakedHairObject::Parameter_DistrObj, candidate)) << "already set";

    block->SetValue(BakedHairObject::Parameter_Detached, 0, 0);
    const auto roots = [&](TimeValue t) {
        session.core->SetTime(t, FALSE);
        Hair* hair = HairOf(node->EvalWorldState(t).obj);
        std::vector<float> heights;
        for (int s = 0; s < hair->GetStrandCount(); ++s) {
            Vector3 root;
            hair->GetStrandPoints(s, 0, 1, &root, IHair::CoordinateSpace::Object);
            heights.push_back(root.z());
        }
        return heights;
    };
    std::vector<float> heights = roots(0);
    ASSERT_EQ(heights.size(), 3u);
    EXPECT_EQ(block->Count(BakedHairObject::Parameter_FaceIndices), 3);
    EXPECT_EQ(block->Count(BakedHairObject::Parameter_FirstSegmentDirections), 6);
    for (float z : heights)
        EXPECT_NEAR(z, 0.0f, 1e-4f);
    heights = roots(4800);
    for (float z : heights)
        EXPECT_NEAR(z, 2.0f, 1e-4f) << "the strands ride on the risen surface";
    session.core->SetTime(0, FALSE);
}

}  // namespace

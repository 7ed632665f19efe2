#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/maps/shadecontext.h"
#include "platform/max/maxscript/macrorecorder.h"
#include "platform/max/render/shader.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/render/stdmat.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "plugins/autodesk/max/fuzz/hairshadersfuzzinput.h"
#include "plugins/autodesk/max/legacy/shaders/hairshaders.h"
#include "plugins/autodesk/max/legacy/shaders/hairshading.h"
#include "plugins/autodesk/max/tests/corpusreplay.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace {

using strandobjects_testing::PluginSession;

KavrHairShader* NewShader(Interface& core, const Class_ID& id)
{
    return static_cast<KavrHairShader*>(static_cast<ReferenceTarget*>(core.CreateInstance(SHADER_CLASS_ID, id)));
}

TEST(HairShaders, RegisteredAsStandardMaterialShaders)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    struct Row {
        Class_ID id;
        const char* name;
        const char* internalName;
    };
    const Row rows[] = {{KavrCheapClassId, "Kv Hair Cheap", "KavrCheap"},
                        {KavrTranslucentClassId, "Kv Hair Translucent", "KavrTranslucent"},
                        {KavrExpensiveClassId, "Kv Hair Expensive", "KavrExpensive"}};
    for (const Row& row : rows) {
        ClassDesc* desc = session.core->GetDllDir().FindClass(SHADER_CLASS_ID, row.id);
        ASSERT_NE(desc, nullptr) << row.name;
        EXPECT_STREQ(desc->ClassName(), row.name);
        EXPECT_STREQ(desc->InternalName(), row.internalName);
        EXPECT_STREQ(desc->Category(), "TAVRIN Kavrilon");
        EXPECT_EQ(desc->IsPublic(), 1);
        KavrHairShader* shader = NewShader(*session.core, row.id);
        ASSERT_NE(shader, nullptr) << row.name;
        EXPECT_EQ(shader->ClassID(), row.id);
        EXPECT_EQ(shader->SuperClassID(), SHADER_CLASS_ID);
        MSTR name;
        shader->GetClassName(name);
        EXPECT_STREQ(name, row.name);
        EXPECT_EQ(shader->NumSubs(), 1);
        EXPECT_STREQ(shader->SubAnimName(0), "Parameters");
        ASSERT_NE(shader->GetParamBlockByID(0), nullptr);
        EXPECT_EQ(shader->GetParamBlockByID(1), nullptr);
        EXPECT_EQ(shader->SubAnim(0), shader->GetReference(0));
        EXPECT_EQ(shader->GetRequirements(3), MTLREQ_PHONG);
        EXPECT_EQ(shader->SupportStdParams(), 0x1E00000u);
        EXPECT_FLOAT_EQ(shader->GetGlossiness(0, FALSE), 40.0f);
        EXPECT_NE(shader->GetInterface(IID_IReshading), nullptr);
        shader->DeleteThis();
    }
}

// Switching a Standard material's shader hands the old shader's colours to the new one, and the
// copy is no user's step: a recording macro recorder writes nothing down for it, though it does
// for a change made afterwards.
TEST(HairShaders, ASwitchedShaderStartsFromTheOldColoursUnrecorded)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StdMat2* material = NewStandardMaterial();
    ASSERT_TRUE(material->SwitchShader(KavrCheapClassId));
    material->GetShader()->SetDiffuseClr(Color(0.8f, 0.1f, 0.2f), 0);
    material->GetShader()->SetAmbientClr(Color(0.05f, 0.1f, 0.15f), 0);
    MacroRecorder* recorder = GetMacroRecorder();
    recorder->Clear();
    recorder->SetRecording(true);
    for (const Class_ID& id : {KavrExpensiveClassId, KavrTranslucentClassId, KavrCheapClassId}) {
        ASSERT_TRUE(material->SwitchShader(id));
        ASSERT_EQ(material->GetShader()->ClassID(), id);
        const Color diffuse = material->GetShader()->GetDiffuseClr(0, FALSE);
        EXPECT_FLOAT_EQ(diffuse.r, 0.8f);
        EXPECT_FLOAT_EQ(diffuse.g, 0.1f);
        EXPECT_FLOAT_EQ(diffuse.b, 0.2f);
        EXPECT_FLOAT_EQ(material->GetShader()->GetAmbientClr(0, FALSE).b, 0.15f);
        EXPECT_TRUE(recorder->Lines().empty());
        EXPECT_TRUE(recorder->Enabled());
    }
    material->GetShader()->SetDiffuseClr(Color(0.0f, 1.0f, 0.0f), 0);
    EXPECT_FALSE(recorder->Lines().empty()) << "a change of the user's is recorded";
    recorder->SetRecording(false);
    recorder->Clear();
    material->DeleteThis();
}

TEST(HairShaders, ChannelTables)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    struct Channel {
        Class_ID shader;
        int channel;
        const char* name;
        const char* internalName;
        long type;
    };
    const Channel channels[] = {
        {KavrCheapClassId, 0, "Diffuse", "Diffuse", CLR_CHANNEL},
        {KavrCheapClassId, 1, "Specular", "Specular", MONO_CHANNEL},
        {KavrCheapClassId, 5, "Specular Level", "Spec_lev", MONO_CHANNEL},
        {KavrCheapClassId, 6, "None", "None", UNSUPPORTED_CHANNEL},
        {KavrCheapClassId, 23, "None", "None", UNSUPPORTED_CHANNEL},
        {KavrTranslucentClassId, 1, "Specular", "Specular", CLR_CHANNEL},
        {KavrTranslucentClassId, 6, "Transmission", "Transmission", MONO_CHANNEL},
        {KavrTranslucentClassId, 7, "Specular Level", "Spec_lev", MONO_CHANNEL},
        {KavrTranslucentClassId, 8, "None", "None", UNSUPPORTED_CHANNEL},
        {KavrExpensiveClassId, 0, "Hair Color", "Prim_High", CLR_CHANNEL},
        {KavrExpensiveClassId, 1, "Ambient", "Ambient", CLR_CHANNEL},
        {KavrExpensiveClassId, 2, "None", "None", UNSUPPORTED_CHANNEL},
    };
    for (const Channel& c : channels) {
        KavrHairShader* shader = NewShader(*session.core, c.shader);
        EXPECT_STREQ(shader->GetTexChannelName(c.channel), c.name) << c.channel;
        EXPECT_STREQ(shader->GetTexChannelInternalName(c.channel), c.internalName) << c.channel;
        EXPECT_EQ(shader->ChannelType(c.channel), c.type) << c.channel;
        shader->DeleteThis();
    }
    struct Map {
        Class_ID shader;
        int count;
        long toChannel[12];
    };
    const Map maps[] = {
        {KavrCheapClassId, 6, {2, 0, 1, 1, 5, -1, 4, 4, -1, -1, -1, -1}},
        {KavrTranslucentClassId, 8, {2, 0, 1, 1, 7, -1, 4, 4, -1, -1, -1, -1}},
        {KavrExpensiveClassId, 2, {1, 0, 1, 1, 1, -1, 1, 1, -1, -1, -1, -1}},
    };
    for (const Map& m : maps) {
        KavrHairShader* shader = NewShader(*session.core, m.shader);
        EXPECT_EQ(shader->nTexChannelsSupported(), m.count);
        for (int id = 0; id < 12; ++id)
            EXPECT_EQ(shader->StdIDToChannel(id), m.toChannel[id]) << id;
        EXPECT_EQ(shader->StdIDToChannel(15), -1);
        EXPECT_EQ(shader->StdIDToChannel(16), -1);
        EXPECT_EQ(shader->StdIDToChannel(-1), -1);
        shader->DeleteThis();
    }
}

class CountingDialog : public ShaderParamDlg {
public:
    void UpdateDialog(ParamID changed) override { updates.push_back(changed); }
    std::vector<ParamID> updates;
};

TEST(HairShaders, CacheFollowsTheBlockAndChanges)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    auto* cheap = static_cast<KavrCheap*>(NewShader(*session.core, KavrCheapClassId));
    CountingDialog dialog;
    cheap->SetParamDlg(&dialog, 0);
    EXPECT_EQ(cheap->GetParamDlg(0), &dialog);

    Interval valid = FOREVER;
    cheap->Update(0, valid);
    EXPECT_FLOAT_EQ(cheap->specLevel, 5.0f);
    EXPECT_FLOAT_EQ(cheap->diffuse.r, 0.55f);
    EXPECT_TRUE(cheap->ivalid.InInterval(0));

    // A block edit empties the cache and refreshes the rollout with the changed parameter.
    cheap->pblock->SetValue(KavrCheap::Diffuse, 0, Color(2.0f, -1.0f, 0.5f));
    cheap->pblock->SetValue(KavrCheap::SpecLevel, 0, 40.0f);
    EXPECT_FALSE(cheap->ivalid.InInterval(0));
    ASSERT_FALSE(dialog.updates.empty());
    EXPECT_EQ(dialog.updates.back(), KavrCheap::SpecLevel);
    // The stale cache stays until Update; then colours are clamped and the level is not.
    EXPECT_FLOAT_EQ(cheap->specLevel, 5.0f);
    cheap->Update(0, valid);
    EXPECT_EQ(cheap->diffuse, Color(1.0f, 0.0f, 0.5f));
    EXPECT_FLOAT_EQ(cheap->specLevel, 40.0f);

    // A valid cache is kept: a second Update at a covered time reads nothing new.
    cheap->diffuse = Color(0.3f, 0.3f, 0.3f);
    cheap->Update(0, valid);
    EXPECT_EQ(cheap->diffuse, Color(0.3f, 0.3f, 0.3f));

    // Setters write the cache unclamped; the block's own per-time getter reads the block.
    cheap->SetSpecPower(1.5f, 0);
    EXPECT_FLOAT_EQ(cheap->specPower, 1.5f);
    cheap->SetAmbientClr(Color(0.1f, 0.2f, 0.3f), 0);
    EXPECT_EQ(cheap->GetAmbientClr(0, FALSE), Color(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(cheap->GetAmbientClr(TimeValue(0)), Color(0.1f, 0.2f, 0.3f));

    // A change from another target empties the cache without touching the rollout.
    cheap->Update(0, valid);
    const size_t updates = dialog.updates.size();
    PartID part = PART_ALL;
    cheap->NotifyRefChanged(FOREVER, nullptr, part, REFMSG_CHANGE, true);
    EXPECT_FALSE(cheap->ivalid.InInterval(0));
    EXPECT_EQ(dialog.updates.size(), updates);
    // Other messages leave the cache.
    cheap->Update(0, valid);
    cheap->NotifyRefChanged(FOREVER, cheap->pblock, part, REFMSG_BEGIN_EDIT, true);
    EXPECT_TRUE(cheap->ivalid.InInterval(0));

    cheap->SetParamDlg(nullptr, 0);
    cheap->Reset();
    cheap->Update(0, valid);
    EXPECT_FLOAT_EQ(cheap->specPower, 0.2f);
    EXPECT_FLOAT_EQ(cheap->specLevel, 5.0f);
    cheap->DeleteThis();
}

class ShaderTestLight : public LightDesc {
public:
    BOOL Illuminate(ShadeContext& sc, Point3&, Color& color, Point3& dir, float& dotNL, float&) override
    {
        color = Color(1.0f, 1.0f, 1.0f);
        dir = (LightPosition() - sc.P()).Normalize();
        dotNL = 1.0f;
        return TRUE;
    }
    Point3 LightPosition() override { return Point3(0.0f, 10.0f, 2.0f); }
};

class ShaderTestSample : public ShadeContext {
public:
    ShaderTestSample() { nLights = 1; }
    Point3 Normal() override { return Point3(1.0f, 0.0f, 0.0f); }
    Point3 V() override { return Point3(0.0f, 0.0f, -1.0f); }
    LightDesc* Light(int) override { return &light; }
    int FaceNumber() override { return 9; }
    ShaderTestLight light;
};

TEST(HairShaders, IllumFillsChannelsAndCombines)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    for (const Class_ID& id : {KavrCheapClassId, KavrTranslucentClassId, KavrExpensiveClassId}) {
        KavrHairShader* shader = NewShader(*session.core, id);
        Interval valid = FOREVER;
        shader->Update(0, valid);
        ShaderTestSample sc;
        int toChannel[16];
        for (int& c : toChannel)
            c = -1;
        IllumParams ip;
        ip.stdIDToChannel = toChannel;
        ip.finalOpac = 0.5f;
        shader->GetIllumParams(sc, ip);
        EXPECT_EQ(ip.stdParams, 0x1E00000u);
        EXPECT_EQ(ip.channels[0], Color(0.55f, 0.36f, 0.13f));
        shader->Illum(sc, ip);
        // Opaque without refraction or opacity; finalOpac weighs the diffuse part.
        EXPECT_EQ(ip.finalT, Color(0, 0, 0));
        EXPECT_FLOAT_EQ(ip.finalAttenuation, 1.0f);
        const Color expected = (ip.ambIllumOut + ip.diffIllumOut + ip.selfIllumOut) * ip.finalOpac + ip.specIllumOut +
                               ip.reflIllumOut + ip.transIllumOut;
        EXPECT_EQ(ip.finalC, expected);
        EXPECT_GT(ip.diffIllumOut.r, 0.0f);
        if (id == KavrExpensiveClassId) {
            EXPECT_FLOAT_EQ(ip.finalOpac, 1.0f);
        }

        // With opacity: the specular output and the opacity through the filter of channel 1.
        IllumParams seeThrough = ip;
        seeThrough.ClearOutputs();
        seeThrough.hasComponents = HAS_OPACITY;
        seeThrough.finalOpac = 0.25f;
        seeThrough.channels[1] = Color(0.2f, 0.5f, 0.9f);
        shader->Illum(sc, seeThrough);
        const Color& s = seeThrough.specIllumOut;
        const float m = std::min(1.0f, std::max(s.r, std::max(s.g, s.b))), o = seeThrough.finalOpac;
        EXPECT_EQ(seeThrough.finalT, FilterTransparencyColor(m + o - m * o, Color(0.2f, 0.5f, 0.9f)));
        EXPECT_FLOAT_EQ(seeThrough.finalAttenuation, o);
        shader->DeleteThis();
    }
}

// Answers one colour, as a map on a material channel.
class MaterialChannelMap : public Texmap {
public:
    explicit MaterialChannelMap(AColor c) : colour(c) {}
    void Update(TimeValue, Interval&) override {}
    AColor EvalColor(ShadeContext&) override { return colour; }
    ReferenceTarget* Clone(RemapDir&) override { return new MaterialChannelMap(colour); }
    AColor colour;
};

// The host's Standard material with each hair shader: made by class id, the shader switched by
// its id, the maps on its channels put over the shader's values before the light loop.
TEST(HairShaders, ShadeThroughTheStandardMaterial)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    for (const Class_ID& id : {KavrCheapClassId, KavrTranslucentClassId, KavrExpensiveClassId}) {
        auto* material = dynamic_cast<StdMat2*>(
            static_cast<ReferenceTarget*>(session.core->CreateInstance(MATERIAL_CLASS_ID, StandardMaterialClassId)));
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->SuperClassID(), MATERIAL_CLASS_ID);
        EXPECT_FALSE(material->SwitchShader(Class_ID(0x1234, 0x5678)));
        EXPECT_EQ(material->GetShader(), nullptr);
        ASSERT_TRUE(material->SwitchShader(id));
        auto* shader = static_cast<KavrHairShader*>(material->GetShader());
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->ClassID(), id);
        EXPECT_FALSE(material->SwitchShader(Class_ID(0x1234, 0x5678)));
        EXPECT_EQ(material->GetShader(), shader) << "a failed switch keeps the shader";

        shader->SetDiffuseClr(Color(0.1f, 0.6f, 0.3f), 0);
        Interval valid = FOREVER;
        material->Update(0, valid);
        EXPECT_EQ(material->GetDiffuse(), Color(0.1f, 0.6f, 0.3f)) << "meshes are lit in the shader's diffuse colour";

        // Without maps the material shades as the shader does alone.
        ShaderTestSample sc;
        int toChannel[16];
        for (int i = 0; i < 16; ++i)
            toChannel[i] = static_cast<int>(shader->StdIDToChannel(i));
        IllumParams direct;
        direct.stdIDToChannel = toChannel;
        shader->GetIllumParams(sc, direct);
        IllumParams mapped = direct;
        shader->Illum(sc, direct);
        IllumParams viaMaterial;
        material->ShadeSample(sc, viaMaterial);
        EXPECT_EQ(viaMaterial.finalC, direct.finalC);
        EXPECT_EQ(viaMaterial.pMtl, material);

        // A map on the first (colour) channel and on the last: their values replace the shader's.
        const int last = shader->nTexChannelsSupported() - 1;
        material->SetChannelMap(0, new MaterialChannelMap(AColor(0.9f, 0.2f, 0.1f, 1.0f)));
        material->SetChannelMap(last, new MaterialChannelMap(AColor(0.3f, 0.3f, 0.6f, 1.0f)));
        EXPECT_EQ(material->GetSubTexmap(0), material->GetChannelMap(0));
        mapped.channels[0] = Color(0.9f, 0.2f, 0.1f);
        if (shader->ChannelType(last) & CLR_CHANNEL) {
            mapped.channels[last] = Color(0.3f, 0.3f, 0.6f);
        } else {
            mapped.channels[last].r = 0.4f;
        }
        shader->Illum(sc, mapped);
        IllumParams mappedViaMaterial;
        material->ShadeSample(sc, mappedViaMaterial);
        EXPECT_EQ(mappedViaMaterial.finalC, mapped.finalC);
        EXPECT_NE(mappedViaMaterial.finalC, direct.finalC);

        // A clone holds a shader and maps of its own.
        RemapDir remap;
        auto* clone = static_cast<StdMat2*>(material->Clone(remap));
        ASSERT_NE(clone->GetShader(), nullptr);
        EXPECT_NE(clone->GetShader(), shader);
        EXPECT_EQ(clone->GetShader()->ClassID(), id);
        ASSERT_NE(clone->GetChannelMap(0), nullptr);
        EXPECT_NE(clone->GetChannelMap(0), material->GetChannelMap(0));
        clone->DeleteThis();

        // On a node, saved and loaded: the material comes back with its shader and values.
        material->SetChannelMap(0, nullptr);
        material->SetChannelMap(last, nullptr);
        session.core->CreateNode("Shaded", nullptr)->SetMtl(material);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
        session.core->ResetScene();
        std::string error;
        ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
        INode* loaded = session.core->GetINodeByName("Shaded");
        ASSERT_NE(loaded, nullptr);
        auto* reloaded = dynamic_cast<StdMat2*>(loaded->GetMtlRef());
        ASSERT_NE(reloaded, nullptr);
        ASSERT_NE(reloaded->GetShader(), nullptr);
        EXPECT_EQ(reloaded->GetShader()->ClassID(), id);
        Interval reloadedValid = FOREVER;
        reloaded->Update(0, reloadedValid);
        EXPECT_EQ(reloaded->GetDiffuse(), Color(0.1f, 0.6f, 0.3f));
        session.core->ResetScene();
    }
}

TEST(HairShaders, SavedLoadedAndCloned)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    auto* translucent = static_cast<KavrTranslucent*>(NewShader(*session.core, KavrTranslucentClassId));
    translucent->SetReflection(0.33f, 0);
    translucent->SetDiffuseClr(Color(0.2f, 0.4f, 0.6f), 0);
    INode* node = session.core->CreateObjectNode(session.NewHair(), "Shaded");
    ASSERT_NE(node, nullptr);
    node->SetMtl(translucent);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* loaded = session.core->GetINodeByName("Shaded");
    ASSERT_NE(loaded, nullptr);
    auto* back = static_cast<KavrTranslucent*>(static_cast<KavrHairShader*>(loaded->GetMtlRef()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->ClassID(), KavrTranslucentClassId);
    EXPECT_FLOAT_EQ(back->GetReflection(0), 0.33f);
    EXPECT_EQ(back->GetDiffuseClr(TimeValue(0)), Color(0.2f, 0.4f, 0.6f));

    // Its own chunk holds version 1; a missing chunk, another version or a foreign chunk load too.
    ChunkWriter own;
    EXPECT_EQ(back->Save(&own), IO_OK);
    ASSERT_EQ(own.Bytes().size(), CHUNK_HEADER_SIZE + 4);
    EXPECT_EQ(own.Bytes()[0], 0x00);
    EXPECT_EQ(own.Bytes()[1], 0x65);
    EXPECT_EQ(own.Bytes()[CHUNK_HEADER_SIZE], 1);
    ChunkWriter other;
    other.BeginChunk(0x1234);
    const int32_t junk[2] = {7, 8};
    ULONG written = 0;
    other.Write(junk, sizeof(junk), &written);
    other.EndChunk();
    other.BeginChunk(0x6500);
    const int32_t version = 9;
    other.Write(&version, sizeof(version), &written);
    other.EndChunk();
    for (const std::vector<uint8_t>& input : {std::vector<uint8_t>{}, other.Bytes()}) {
        ChunkReader reader(input);
        EXPECT_EQ(back->Load(&reader), IO_OK);
    }

    // A clone has its own block with the same values and the cache copied.
    Interval valid = FOREVER;
    back->Update(0, valid);
    auto* clone = static_cast<KavrTranslucent*>(static_cast<KavrHairShader*>(CloneRefHierarchy(back)));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->pblock, back->pblock);
    EXPECT_FLOAT_EQ(clone->GetReflection(0), 0.33f);
    EXPECT_FLOAT_EQ(clone->reflection, 0.33f);
    EXPECT_FALSE(clone->ivalid.InInterval(0));
    clone->SetReflection(0.9f, 0);
    EXPECT_FLOAT_EQ(back->GetReflection(0), 0.33f);
    clone->DeleteThis();
}

TEST(HairShaders, TheFuzzCorpusLoadsByTheRules)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    const auto corpus = ReadCorpus("hairshaders");
    if (!corpus)
        GTEST_SKIP() << "no corpus";
    ASSERT_FALSE(corpus->empty());
    for (const CorpusFile& file : *corpus)
        EXPECT_TRUE(hairshadersfuzz::CheckLoad(file.bytes)) << file.name;
}

}  // namespace

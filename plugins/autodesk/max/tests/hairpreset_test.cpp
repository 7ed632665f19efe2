// The preset library through the loaded plug-in: the hair preset and the preset maker made from
// their descriptors, a library in the session's configuration folder scanned and run through the
// rollup, presets made from a groom, loaded back and baked on a surface, and the head gizmo drawn,
// hit and sized by mouse.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "core/tests/capturelog.h"
#include "nativetools/stringtools.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/pngfile.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/controls.h"
#include "platform/win32/gdi.h"
#include "platform/win32/testing/scripteduser.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/frizzmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/legacy/hairpreset.h"
#include "plugins/autodesk/max/legacy/presetscript.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace hairpreset_test {

namespace fs = std::filesystem;
namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
namespace Presets = Kv::Presets;
using strandobjects_testing::PluginSession;

fs::path LibraryFolder() { return Presets::HostPresetsFolder(); }

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// An image whose column x is coloured (x, 2x, 3x) mod 256, so a copy shows which columns it took.
void WriteColumnImage(const fs::path& path, int width, int height)
{
    RasterImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.At(x, y);
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(2 * x);
            p[2] = static_cast<uint8_t>(3 * x);
            p[3] = 255;
        }
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(WritePng(image, path.string()));
}

// The stand-in keeps bitmap rows as B, G, R, A bytes.
uint32_t Bgra(int r, int g, int b)
{
    return static_cast<uint32_t>(b) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(r) << 16);
}

std::vector<std::string> ComboItems(HWND dialog, int id)
{
    std::vector<std::string> items;
    const auto count = static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        items.push_back(Tavrin::Utf16ToUtf8(text));
    }
    return items;
}

struct PresetOnNode {
    Kv::KavrHairPreset* preset = nullptr;
    INode* node = nullptr;
};

PresetOnNode NewPreset(PluginSession& session, const std::string& category, const std::string& fileName,
                       const char* name = "Preset001")
{
    PresetOnNode made;
    made.preset = static_cast<Kv::KavrHairPreset*>(
        static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::KavrHairPresetClassId)));
    EXPECT_NE(made.preset, nullptr);
    if (!made.preset)
        return made;
    made.preset->pblock->SetValue(Kv::KavrHairPreset::Category, 0, category.c_str());
    made.preset->pblock->SetValue(Kv::KavrHairPreset::FileName, 0, fileName.c_str());
    made.node = session.core->CreateObjectNode(made.preset, name);
    session.core->SelectNode(made.node, TRUE);
    return made;
}

// A script that marks what ran: the female head, and the file name as the image.
std::string MarkingScript(const std::string& mark)
{
    return "(\n\tkvp=$\n\tif classOf(kvp) == Hair_Preset then\n\t(\n\t\tkvp.SetGizmo #female_head\n\t\tkvp.SetImage \"" + mark +
           "\"\n\t) else (\n\t)\n)\n";
}

TEST(HairPreset, DescriptorsMakeHiddenPresetAndMaker)
{
    PluginSession session;
    struct Row {
        Class_ID id;
        const char* name;
        const char* internal;
    };
    const Row rows[] = {{Kv::KavrHairPresetClassId, "Hair Preset", "KavrHairPreset"},
                        {Kv::KavrPresetMakerClassId, "Preset Maker", "KavrPresetMaker"}};
    for (const Row& row : rows) {
        ClassDesc* desc = session.core->GetDllDir().FindClass(GEOMOBJECT_CLASS_ID, row.id);
        ASSERT_NE(desc, nullptr) << row.name;
        EXPECT_EQ(desc->IsPublic(), 0) << row.name;
        EXPECT_STREQ(desc->ClassName(), row.name);
        EXPECT_STREQ(desc->InternalName(), row.internal);
        auto* object = static_cast<Object*>(static_cast<Animatable*>(desc->Create(FALSE)));
        ASSERT_NE(object, nullptr) << row.name;
        IParamBlock2* block = object->GetParamBlock(0);
        ASSERT_NE(block, nullptr) << row.name;
        for (ParamID id = 0; id < 3; ++id)
            EXPECT_EQ(block->GetFloat(id, 0), 10.0f) << row.name << " gizmo " << id;
        object->DeleteThis();
    }
    PresetOnNode made = NewPreset(session, "Default", "");
    EXPECT_STREQ(made.preset->pblock->GetStr(Kv::KavrHairPreset::Category, 0), "Default") << "a new preset's category";
    EXPECT_TRUE(made.preset->CanConvertToType(Kv::GuidesObjectClassId));
    EXPECT_TRUE(made.preset->CanConvertToType(Kv::StrandsInputTypeClassId));
    EXPECT_FALSE(made.preset->CanConvertToType(triObjectClassID));
}

// The rollup lists the library's categories and a category's scripts by name, runs the chosen one
// and shows its image shifted by 11 columns; an empty category shows no image and holds no guides.
TEST(HairPreset, RollupScansShowsAndRunsTheLibrary)
{
    PluginSession session;
    const fs::path library = LibraryFolder();
    WriteText(library / "Zeta" / "readme.txt", "not a preset");
    WriteText(library / "Alpha" / "b.kvp", MarkingScript("face.png"));
    WriteText(library / "Alpha" / "a.kvp", "(\n\tkvp=$\n\tkvp.SetGizmo #male_head\n)\n");
    WriteText(library / "Alpha" / "notes.txt", MarkingScript("notes"));
    WriteColumnImage(library / "Alpha" / "face.png", 160, 130);
    PresetOnNode made = NewPreset(session, "Alpha", "");
    made.preset->BeginEditParams(session.core, 0, nullptr);
    HWND rollup = made.preset->MainRollup();
    ASSERT_NE(rollup, nullptr);
    EXPECT_EQ(ComboItems(rollup, 1262), (std::vector<std::string>{"Alpha", "Zeta"}));
    EXPECT_EQ(ComboItems(rollup, 1199), (std::vector<std::string>{"a.kvp", "b.kvp"}));
    EXPECT_STREQ(made.preset->pblock->GetStr(Kv::KavrHairPreset::FileName, 0), "a.kvp");
    EXPECT_EQ(made.preset->gizmoType, 0);
    EXPECT_EQ(made.preset->scriptLoaded & 1, 1);

    Win32::Testing::SelectComboItem(rollup, 1199, 1);
    EXPECT_STREQ(made.preset->pblock->GetStr(Kv::KavrHairPreset::FileName, 0), "b.kvp");
    EXPECT_EQ(made.preset->gizmoType, 1) << "the chosen script ran";
    EXPECT_EQ(made.preset->imageName, "face.png");
    ASSERT_NE(made.preset->presetBitmap, nullptr);

    HWND image = GetDlgItem(rollup, 1192);
    SendMessageW(image, WM_PAINT, 0, 0);
    std::vector<Win32::DrawCall> bitmaps;
    for (const Win32::DrawCall& call : Win32::GetDrawing(image))
        if (call.kind == Win32::DrawCall::Bitmap)
            bitmaps.push_back(call);
    ASSERT_EQ(bitmaps.size(), 2u);
    EXPECT_EQ(bitmaps[0].points[0].x, 1);
    EXPECT_EQ(bitmaps[0].width, 134);
    EXPECT_EQ(bitmaps[0].height, 123);
    EXPECT_EQ(bitmaps[1].points[0].x, 135);
    EXPECT_EQ(bitmaps[1].width, 11);
    // Column 0 of the first copy is the image's column 11, of the second its column 0.
    EXPECT_EQ(bitmaps[0].pixels[0], Bgra(11, 22, 33));
    EXPECT_EQ(bitmaps[1].pixels[0], Bgra(0, 0, 0));
    EXPECT_EQ(bitmaps[1].pixels[10], Bgra(10, 20, 30));

    Win32::Testing::SelectComboItem(rollup, 1262, 1);
    EXPECT_STREQ(made.preset->pblock->GetStr(Kv::KavrHairPreset::Category, 0), "Zeta");
    EXPECT_TRUE(ComboItems(rollup, 1199).empty());
    EXPECT_STREQ(made.preset->pblock->GetStr(Kv::KavrHairPreset::FileName, 0), "");
    EXPECT_EQ(made.preset->presetBitmap, nullptr) << "no no_image.jpg in this library";
    EXPECT_EQ(made.preset->guides.GetStrandCount(), 0);
    made.preset->EndEditParams(session.core, 0, nullptr);
    EXPECT_EQ(made.preset->MainRollup(), nullptr);
}

// Stored names come from scene files and scripts: only a plain ".kvp" name in a plain category
// folder runs; anything else runs nothing and says so.
TEST(HairPreset, HostileStoredNamesRunNothing)
{
    PluginSession session;
    const fs::path library = LibraryFolder();
    const fs::path config = library.parent_path().parent_path();
    for (const fs::path& place : {config / "evil.kvp", library / "evil.kvp", library / "Alpha" / "evil.txt",
                                  library / "Alpha" / "sub" / "evil.kvp", library.parent_path() / "evil.kvp"})
        WriteText(place, MarkingScript("evil"));
    WriteText(library / "Alpha" / "good.kvp", MarkingScript("good"));
    const std::pair<std::string, std::string> rows[] = {
        {"..", "evil.kvp"},
        {"Alpha", "../evil.kvp"},
        {"Alpha", "../../evil.kvp"},
        {"Alpha/..", "evil.kvp"},
        {"Alpha", "sub/evil.kvp"},
        {"Alpha", "sub\\evil.kvp"},
        {"Alpha", "evil.txt"},
        {"Alpha", (config / "evil.kvp").string()},
        {"C:", "evil.kvp"},
        {"Alpha", "good.kvp\n"},
        {".", "evil.kvp"},
    };
    for (const auto& [category, fileName] : rows) {
        MaxScript::ClearListener();
        Tavrin::Core::Testing::CaptureLog log;
        PresetOnNode made = NewPreset(session, category, fileName);
        made.preset->LoadPresetScript();
        EXPECT_EQ(made.preset->gizmoType, 0) << category << " / " << fileName;
        EXPECT_TRUE(made.preset->imageName.empty()) << category << " / " << fileName;
        EXPECT_TRUE(log.Logged(L"not a plain name")) << category << " / " << fileName;
        session.core->DeleteNode(made.node);
    }
    // The plain name runs.
    PresetOnNode good = NewPreset(session, "Alpha", "good.kvp");
    good.preset->LoadPresetScript();
    EXPECT_EQ(good.preset->gizmoType, 1);
    EXPECT_EQ(good.preset->imageName, "good");

    // A script may name anything: image and guides names outside the category read nothing.
    WriteText(library / "Alpha" / "reach.kvp",
              "(\n\tkvp=$\n\tkvp.SetGuides \"../../outside.kvh\"\n\tkvp.SetImage \"../face.png\"\n\tkvp.SetGizmo #female_head\n)\n");
    WriteColumnImage(library / "face.png", 20, 20);
    PresetOnNode reach = NewPreset(session, "Alpha", "reach.kvp", "Reach");
    reach.preset->LoadPresetScript();
    EXPECT_EQ(reach.preset->gizmoType, 1) << "the script ran on";
    EXPECT_EQ(reach.preset->presetBitmap, nullptr);
    EXPECT_EQ(reach.preset->guides.GetStrandCount(), 0);
}

// A groom: guides from a sphere, hair from the guides, and frizz with one changed value on top.
struct Groom {
    INode* node = nullptr;
    IDerivedObject* stack = nullptr;
    Modifier* frizz = nullptr;
    Modifier* hair = nullptr;
    ParamID changed = -1;
    float changedValue = 0.0f;
};

Groom MakeGroom(PluginSession& session)
{
    Groom groom;
    auto* sphere = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    sphere->pblock->SetValue(sphere_radius, 0, 5.0f);
    groom.node = session.core->CreateObjectNode(sphere, "Groom");
    groom.stack = GetOrCreateDerivedObject(groom.node);
    groom.stack->AddModifier(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::GuidesFromMeshModifierClassId)));
    groom.frizz = static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::FrizzModifierClassId));
    groom.hair = static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId));
    groom.stack->AddModifier(groom.hair);
    groom.stack->AddModifier(groom.frizz);
    IParamBlock2* block = groom.frizz->GetParamBlock(0);
    for (int j = 0; j < block->NumParams(); ++j) {
        const ParamDef* def = block->GetDesc()->GetParamDefByID(block->IndextoID(j));
        if (def && block->GetParameterType(def->ID) == TYPE_FLOAT && def->IsAnimatable()) {
            groom.changed = def->ID;
            groom.changedValue = def->def.f + 0.25f;
            block->SetValue(def->ID, 0, groom.changedValue);
            break;
        }
    }
    return groom;
}

Kv::KavrPresetMaker* NewMaker(PluginSession& session, INode* source, INode*& makerNode)
{
    auto* maker = static_cast<Kv::KavrPresetMaker*>(
        static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::KavrPresetMakerClassId)));
    makerNode = session.core->CreateObjectNode(maker, "Maker");
    maker->pblock->SetValue(Kv::KavrPresetMaker::SrcHair, 0, source);
    return maker;
}

int GuideCount(INode* node)
{
    auto* stack = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
    if (!stack)
        return -1;
    for (int i = 0; i < stack->NumModifiers(); ++i) {
        auto* guides = dynamic_cast<Kv::GuidesObject*>(stack->Eval(0, i).obj);
        if (guides)
            return static_cast<const Kv::GuidesObject*>(guides)->GetGuides(0)->GetStrandCount();
    }
    return -1;
}

// "Create Preset" writes the groom's guides and a script whose names survive as typed, whatever the
// locale; the preset made from it loads them back and, baked on a surface, adds the modifiers with
// the groom's changed values.
TEST(HairPreset, PresetFromAGroomLoadsBackAndBakesOnASurface)
{
    PluginSession session;
    Groom groom = MakeGroom(session);
    ASSERT_GE(groom.changed, 0);
    INode* makerNode = nullptr;
    Kv::KavrPresetMaker* maker = NewMaker(session, groom.node, makerNode);
    maker->pblock->SetValue(Kv::KavrPresetMaker::GizmX, 0, 20.0f);
    maker->pblock->SetValue(Kv::KavrPresetMaker::GizmY, 0, 20.0f);
    maker->pblock->SetValue(Kv::KavrPresetMaker::GizmZ, 0, 20.0f);
    groom.node->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 4.0f)));

    // The rollup takes the names as typed; the maker starts in the library's "Custom" folder.
    Win32::Testing::ScriptedUser user;
    maker->BeginEditParams(session.core, 0, nullptr);
    HWND options = maker->Rollup(1);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(fs::path(maker->outputFolder).parent_path(), LibraryFolder() / "Custom");
    const std::string name = "T\xC3\xAAte \xC3\x84rger";  // non-ASCII letters and a space
    Win32::Testing::TypeText(options, 1271, Tavrin::Utf8ToUtf16(name));
    user.QueueFileDialogAnswer(L"/somewhere/else/a\"b\\c.png");
    Win32::Testing::Click(options, 1192);
    EXPECT_EQ(maker->imageName, "a\"b\\c.png") << "the picked file's name without its folder";
    Win32::Testing::SelectComboItem(options, 1272, 1);
    EXPECT_EQ(maker->gizmoType, 1);
    const fs::path custom = LibraryFolder() / "Custom";
    fs::create_directories(custom);
    user.QueueFileDialogAnswer(Tavrin::Utf8ToUtf16(custom.string()));
    Win32::Testing::Click(options, 1193);
    EXPECT_EQ(maker->outputFolder, custom.string() + "/") << "a chosen folder holds the files";
    Win32::Testing::Click(options, 1273);

    const fs::path script = custom / (name + ".kvp");
    const fs::path guidesFile = custom / (name + ".kvh");
    ASSERT_TRUE(fs::exists(script));
    ASSERT_TRUE(fs::exists(guidesFile));
    const std::string text = ReadText(script);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 20u) << text;
    EXPECT_EQ(lines[9], "\t\tkvp.SetImage \"a\\\"b\\\\c.png\"");
    EXPECT_EQ(lines[10], "\t\tkvp.SetGuides \"" + name + ".kvh\"");
    EXPECT_EQ(lines[11], "\t\tkvp.SetGizmo #female_head");
    // The groom in the gizmo's unit space: half of 20 is the unit, the pivot 4 up is 0.4.
    EXPECT_EQ(lines[12], "\t\tkvp.SetMatrix (matrix3 [0.1,0,0] [0,0.1,0] [0,0,0.1] [0,0,0.4])");
    MSTR frizzName;
    groom.frizz->GetClassName(frizzName, false);
    const std::string frizzLine = "\t\taddModifier kvp (" + Presets::MakeScriptIdentifier(frizzName.str()) + "())";
    EXPECT_NE(std::find(lines.begin(), lines.end(), frizzLine), lines.end()) << text;
    EXPECT_NE(text.find("\t\tkvp[4][1].InvalidateCache()\n"), std::string::npos) << text;
    const ParamDef& changed = groom.frizz->GetParamBlock(0)->GetDesc()->GetParamDef(groom.changed);
    EXPECT_NE(text.find("\t\tkvp[4][1][\"" + Presets::MakeScriptIdentifier(changed.int_name.str()) +
                        "\"].value=" + Presets::FormatScriptNumber(groom.changedValue) + "\n"),
              std::string::npos)
        << text;

    // A comma-decimal locale writes the same bytes: the C++ one always, the C one where installed.
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name))
            break;
    fs::remove(script);
    Win32::Testing::Click(options, 1273);
    std::setlocale(LC_ALL, "C");
    std::locale::global(previous);
    EXPECT_EQ(ReadText(script), text);
    maker->EndEditParams(session.core, 0, nullptr);

    // Loaded back: the preset holds the groom's guides, placed by the recorded matrix.
    PresetOnNode made = NewPreset(session, "Custom", name + ".kvp");
    made.preset->LoadPresetScript();
    EXPECT_EQ(made.preset->gizmoType, 1);
    EXPECT_EQ(made.preset->imageName, "a\"b\\c.png");
    EXPECT_EQ(made.preset->guidesName, name + ".kvh");
    const int sourceGuides = GuideCount(groom.node);
    ASSERT_GT(sourceGuides, 0);
    EXPECT_EQ(made.preset->guides.GetStrandCount(), sourceGuides);
    EXPECT_NEAR(made.preset->gizmoMatrix.GetTrans().z, 0.4f, 1e-6f);

    // Baked on a sphere: the preset goes, a guides node on the surface gets the recorded modifiers.
    auto* target = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    target->pblock->SetValue(sphere_radius, 0, 6.0f);
    INode* surface = session.core->CreateObjectNode(target, "Surface");
    made.preset->pblock->SetValue(Kv::KavrHairPreset::DistrObj, 0, surface);
    made.preset->BeginEditParams(session.core, 0, nullptr);
    HWND rollup = made.preset->MainRollup();
    ASSERT_NE(rollup, nullptr);
    SendMessageW(rollup, WM_COMMAND, MAKEWPARAM(1191, BN_CLICKED), 0);
    EXPECT_EQ(session.core->GetINodeByName("Preset001"), nullptr) << "the bake deletes the preset";
    ASSERT_EQ(session.core->GetSelNodeCount(), 1);
    INode* baked = session.core->GetSelNode(0);
    auto* stack = dynamic_cast<IDerivedObject*>(baked->GetObjectRef());
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->NumModifiers(), 2) << text;
    EXPECT_EQ(stack->GetModifier(0)->ClassID(), Kv::FrizzModifierClassId);
    EXPECT_EQ(stack->GetModifier(1)->ClassID(), Kv::HairFromGuidesModifierClassId);
    EXPECT_EQ(stack->GetModifier(0)->GetParamBlock(0)->GetFloat(groom.changed, 0), groom.changedValue);
    auto* base = dynamic_cast<Object*>(stack->GetObjRef());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->ClassID(), Kv::BakedGuidesObjectClassId);
    EXPECT_EQ(base->GetParamBlock(0)->GetINode(0, 0), surface);
    const ObjectState result = baked->EvalWorldState(0);
    ASSERT_NE(result.obj, nullptr);
    EXPECT_TRUE(result.obj->CanConvertToType(Kv::StrandsInputTypeClassId));
}

// Without a surface the bake says so and changes nothing; "Creating" is false again after it.
TEST(HairPreset, BakeWithoutASurfaceSaysSoAndKeepsThePreset)
{
    PluginSession session;
    Win32::Testing::ScriptedUser user;
    PresetOnNode made = NewPreset(session, "Default", "");
    made.preset->BeginEditParams(session.core, 0, nullptr);
    SendMessageW(made.preset->MainRollup(), WM_COMMAND, MAKEWPARAM(1191, BN_CLICKED), 0);
    ASSERT_EQ(user.messageBoxes.size(), 1u);
    EXPECT_EQ(user.messageBoxes[0].text, L"I need a surface to put the preset on.");
    EXPECT_EQ(session.core->GetINodeByName("Preset001"), made.node);
    EXPECT_FALSE(made.preset->Creating());
    made.preset->EndEditParams(session.core, 0, nullptr);
}

// After a scene load each preset runs its script with its node selected alone; the user's
// selection comes back afterwards. The scene chooses the script: in quiet mode it runs only when
// scene scripts are allowed, and a skipped one says so in one line naming the preset and script.
TEST(HairPreset, LoadedPresetRunsItsScriptWhenAllowedAndKeepsTheSelection)
{
    PluginSession session;
    const BOOL wasQuiet = session.core->GetQuietMode();
    session.core->SetQuietMode(TRUE);
    WriteText(LibraryFolder() / "Alpha" / "mark.kvp", MarkingScript("loaded"));
    NewPreset(session, "Alpha", "mark.kvp");
    INode* other = session.core->CreateObjectNode(new SphereObject(), "Other");
    // The scene keeps its selection: "Other" alone is selected when it loads.
    session.core->ClearNodeSelection(FALSE);
    session.core->SelectNode(other, TRUE);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    for (const char* allow : {static_cast<const char*>(nullptr), "1"}) {
        SCOPED_TRACE(allow ? allow : "unset");
        if (allow)
            ::setenv("KAVRILON_RUN_SCENE_SCRIPTS", allow, 1);
        else
            ::unsetenv("KAVRILON_RUN_SCENE_SCRIPTS");
        session.core->ResetScene();
        MaxScript::ClearListener();
        std::string error;
        // Each scene file is asked about once: one name per case.
        const std::string scene = std::string(allow ? "allowed" : "refused") + ".kvscene";
        ASSERT_EQ(LoadSceneFromBytesAs(*session.core, bytes, scene, error), IO_OK) << error;
        INode* node = session.core->GetINodeByName("Preset001");
        ASSERT_NE(node, nullptr);
        auto* loaded = dynamic_cast<Kv::KavrHairPreset*>(node->GetObjectRef());
        ASSERT_NE(loaded, nullptr);
        const std::string said = Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
        const std::string skipped = "Hair Preset 'Preset001' did not run its preset script 'Alpha/mark.kvp': ";
        if (allow) {
            EXPECT_EQ(loaded->gizmoType, 1);
            EXPECT_EQ(loaded->imageName, "loaded");
            EXPECT_EQ(said.find(skipped), std::string::npos) << said;
        } else {
            EXPECT_TRUE(loaded->imageName.empty()) << "the library script did not run";
            EXPECT_NE(said.find(skipped + "the scripts of an opened scene run in quiet mode only when "
                                          "KAVRILON_RUN_SCENE_SCRIPTS is 1"),
                      std::string::npos)
                << said;
        }
        EXPECT_STREQ(loaded->pblock->GetStr(Kv::KavrHairPreset::Category, 0), "Alpha");
        // What the scene had selected is selected.
        ASSERT_EQ(session.core->GetSelNodeCount(), 1);
        EXPECT_EQ(session.core->GetSelNode(0), session.core->GetINodeByName("Other"));
        EXPECT_FALSE(node->Selected());
    }
    ::unsetenv("KAVRILON_RUN_SCENE_SCRIPTS");
    session.core->SetQuietMode(wasQuiet);
}

// The gizmo: made by two clicks whose y distance sizes it, drawn in runs of 32 points inside its
// box, hit on its outline and missed beside it.
TEST(HairPreset, GizmoIsMadeByMouseDrawnInRunsAndHitOnItsOutline)
{
    PluginSession session;
    WriteText(LibraryFolder() / "Default" / "mark.kvp", MarkingScript("made"));
    for (const Class_ID id : {Kv::KavrHairPresetClassId, Kv::KavrPresetMakerClassId}) {
        auto* object = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, id));
        ASSERT_NE(object, nullptr);
        const bool isPreset = id == Kv::KavrHairPresetClassId;
        if (isPreset)
            object->GetParamBlock(0)->SetValue(Kv::KavrHairPreset::FileName, 0, "mark.kvp");
        INode* node = session.core->CreateObjectNode(object, isPreset ? "Gizmo" : "MakerGizmo");
        session.core->SelectNode(node, TRUE);
        ViewExp view;
        view.SetSize(400, 300);
        ViewCamera camera;
        camera.perspective = false;
        camera.orthoWidth = 40.0f;
        camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
        view.SetCamera(camera);
        CreationDriver driver(view, *object->GetCreateMouseCallBack());
        driver.Press(IPoint2(200, 150));
        driver.Move(IPoint2(260, 100));
        EXPECT_EQ(driver.Release(IPoint2(260, 100)), CREATE_STOP);
        IParamBlock2* block = object->GetParamBlock(0);
        const float w = block->GetFloat(0, 0);
        EXPECT_NEAR(w, 50.0f * 40.0f / 400.0f, 1e-3f) << "only the y distance counts";
        EXPECT_NEAR(block->GetFloat(1, 0), 1.7f * w, 1e-3f);
        EXPECT_NEAR(block->GetFloat(2, 0), 1.34f * w, 1e-3f);
        if (isPreset) {
            EXPECT_EQ(static_cast<Kv::KavrHairPreset*>(object)->gizmoType, 1) << "the end of creation runs the script";
        }

        // A second click level with the first gives a gizmo of size 0.
        {
            CreationDriver flat(view, *object->GetCreateMouseCallBack());
            flat.Press(IPoint2(100, 150));
            flat.Release(IPoint2(300, 150));
            EXPECT_EQ(block->GetFloat(0, 0), 0.0f);
            EXPECT_EQ(block->GetFloat(2, 0), 0.0f);
        }
        block->SetValue(0, 0, 2.0f);
        block->SetValue(1, 0, 4.0f);
        block->SetValue(2, 0, 6.0f);

        GraphicsWindow& gw = *view.getGW();
        gw.ClearRecording();
        object->Display(0, node, &view, 0);
        const GraphicsRecording& drawn = gw.Recording();
        int polylines = 0;
        int points = 0;
        for (const DrawCall& call : drawn.calls) {
            if (call.kind != DrawCall::Polyline)
                continue;
            ++polylines;
            EXPECT_LE(call.count, 32u);
            const Matrix3& tm = drawn.transforms[call.transform];
            for (uint32_t k = 0; k < call.count; ++k) {
                const Point3 p = drawn.points[call.first + k] * tm;
                EXPECT_LE(std::fabs(p.x), 1.0f + 1e-4f);
                EXPECT_LE(std::fabs(p.y), 3.0f + 1e-3f);
                EXPECT_LE(std::fabs(p.z), 3.0f + 1e-3f);
            }
            points += static_cast<int>(call.count);
        }
        // The male head: 7 polylines, 33 points split in two runs; the runs share a point each.
        int runs = 0;
        int expectedPoints = 0;
        for (int i = 0; i < Presets::GetHeadOutlineCount(0); ++i) {
            const auto chunks = Presets::PolylineChunks(Presets::GetHeadOutlinePointCount(0, i));
            runs += static_cast<int>(chunks.size());
            for (const auto& chunk : chunks)
                expectedPoints += chunk.second;
        }
        if (isPreset)
            static_cast<Kv::KavrHairPreset*>(object)->gizmoType = 0;
        gw.ClearRecording();
        object->Display(0, node, &view, 0);
        polylines = 0;
        points = 0;
        for (const DrawCall& call : gw.Recording().calls)
            if (call.kind == DrawCall::Polyline) {
                ++polylines;
                points += static_cast<int>(call.count);
            }
        EXPECT_EQ(polylines, runs);
        EXPECT_EQ(points, expectedPoints);
        EXPECT_GT(runs, Presets::GetHeadOutlineCount(0)) << "a long polyline is split";

        // The first outline point on screen is a hit; a corner of the view is not.
        const Matrix3 s = Presets::GizmoScaleMatrix(block, 0);
        const float* first = Presets::GetHeadOutlinePoints(0, 1);
        const Point3 world = Point3(first[0], first[1], first[2]) * (RotateXMatrix(-1.57f) * s * node->GetObjectTM(0));
        gw.setTransform(Matrix3());
        Point3 onScreen;
        ASSERT_TRUE(gw.ProjectObject(world, onScreen));
        IPoint2 at(static_cast<int>(std::lround(onScreen.x)), static_cast<int>(std::lround(onScreen.y)));
        EXPECT_EQ(object->HitTest(0, node, POINT_RGN, 0, 0, &at, &view), 1);
        IPoint2 corner(2, 2);
        EXPECT_EQ(object->HitTest(0, node, POINT_RGN, 0, 0, &corner, &view), 0);
        Box3 box;
        object->GetLocalBoundBox(0, node, &view, box);
        EXPECT_EQ(box.pmin, Point3(-1.0f, -2.0f, -3.0f));
        EXPECT_EQ(box.pmax, Point3(1.0f, 2.0f, 3.0f));
    }
}

// The preset's own guides, far outside its gizmo's outline, are hit and boxed; the surface it
// already holds is refused when picked again, another mesh taken.
TEST(HairPreset, ItsGuidesAreHitAndBoxedAndItsSurfaceIsNotPickedTwice)
{
    PluginSession session;
    auto* preset = static_cast<Kv::KavrHairPreset*>(
        static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::KavrHairPresetClassId)));
    ASSERT_NE(preset, nullptr);
    INode* node = session.core->CreateObjectNode(preset, "Boxed");
    for (ParamID id = 0; id < 3; ++id)
        preset->pblock->SetValue(id, 0, 2.0f);
    strandobjects_testing::FillStraight(preset->guides, 1, 4,
                                        [](int, int p) { return Tavrin::Geometry::Vector3(10.0f, 0.0f, static_cast<float>(p)); });

    Box3 box;
    preset->GetWorldBoundBox(0, node, nullptr, box);
    const Point3 tip = Point3(10.0f, 0.0f, 3.0f) * (preset->gizmoMatrix * Presets::GizmoScaleMatrix(preset->pblock, 0) * node->GetObjectTM(0));
    EXPECT_GE(box.pmax.x, tip.x - 1e-4f) << "the world box holds the guides";
    EXPECT_GE(box.pmax.z, tip.z - 1e-4f);

    ViewExp view;
    view.SetSize(400, 300);
    ViewCamera camera;
    camera.perspective = false;
    camera.orthoWidth = 40.0f;
    camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
    view.SetCamera(camera);
    GraphicsWindow& gw = *view.getGW();
    const Point3 middle = Point3(10.0f, 0.0f, 1.5f) * (preset->gizmoMatrix * Presets::GizmoScaleMatrix(preset->pblock, 0) * node->GetObjectTM(0));
    gw.setTransform(Matrix3());
    Point3 onScreen;
    ASSERT_TRUE(gw.ProjectObject(middle, onScreen));
    IPoint2 at(static_cast<int>(std::lround(onScreen.x)), static_cast<int>(std::lround(onScreen.y)));
    EXPECT_EQ(preset->HitTest(0, node, POINT_RGN, 0, 0, &at, &view), 1) << "a click on a guide hits the preset";

    INode* surface = session.core->CreateObjectNode(new SphereObject(), "Surface");
    INode* other = session.core->CreateObjectNode(new SphereObject(), "OtherSurface");
    preset->pblock->SetValue(Kv::KavrHairPreset::DistrObj, 0, surface);
    PB2Value again;
    again.r = reinterpret_cast<ReferenceTarget*>(surface);
    EXPECT_FALSE(preset->pblock->Validate(Kv::KavrHairPreset::DistrObj, again));
    PB2Value fresh;
    fresh.r = reinterpret_cast<ReferenceTarget*>(other);
    EXPECT_TRUE(preset->pblock->Validate(Kv::KavrHairPreset::DistrObj, fresh));
}

// Converting a preset of gizmo 2 x 2 x 2 with the identity matrix leaves the strand transforms.
TEST(HairPreset, UnitGizmoConversionKeepsTheGuides)
{
    PluginSession session;
    PresetOnNode made = NewPreset(session, "Default", "");
    for (ParamID id = 0; id < 3; ++id)
        made.preset->pblock->SetValue(id, 0, 2.0f);
    Object* converted = made.preset->ConvertToType(0, Kv::GuidesObjectClassId);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->ClassID(), Kv::GuidesObjectClassId);
    converted->DeleteThis();
    EXPECT_EQ(made.preset->ConvertToType(0, triObjectClassID), nullptr);
}

}  // namespace hairpreset_test

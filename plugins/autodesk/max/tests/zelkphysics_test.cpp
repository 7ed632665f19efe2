// The physics modifier through the loaded plug-in: its class, blocks, references and default script
// path, the reload flag, the initial-state chunk byte for byte (lying counts skipped), a scene round
// trip, and a minimal script stepped frame by frame with its reset flag.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "nativetools/stringtools.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/core/playback.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/refs/reftargcontainer.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/dynamics/physics/scriptparameters.h"
#include "plugins/autodesk/max/dynamics/physics/zelkphysicsmodifier.h"
#include "plugins/autodesk/max/services/physicsstrings.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "plugins/autodesk/max/fuzz/initialstatefuzzinput.h"
#include "plugins/autodesk/max/tests/corpusreplay.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "platform/win32/testing/scripteduser.h"

namespace zelkphysics_test {

using namespace strandobjects_testing;
using Kavrilon::ZelkPhysicsModifier;
using Z = ZelkPhysicsModifier;

// The scripts folder and no OpenCL driver, before the plug-in is loaded.
struct ScriptsFolder {
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder. Within one process the name is the same each time, so two instances alive at once
    // would share a folder and the second would empty it under the first. The variables are set
    // here because code that reads them while the plug-in loads must find them in place.
    ScriptsFolder()
    {
        folder = std::filesystem::temp_directory_path() / ("kv-zelk-scripts-" + std::to_string(::getpid()));
        // A folder of the same name can be left from an earlier process that had this id and did
        // not reach the destructor; a stale HairSimulator.py in it would change which script the
        // default name finds.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "no-vendors");
        ::setenv("KAVRILON_SCRIPTS_DIR", folder.string().c_str(), 1);
        ::setenv("OCL_ICD_VENDORS", (folder / "no-vendors").string().c_str(), 1);
    }
    ~ScriptsFolder()
    {
        ::unsetenv("KAVRILON_SCRIPTS_DIR");
        // The overload that takes an error code does not throw for a file system error, so a
        // folder that cannot be removed does not end the run from inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // Puts a file into the scripts folder and returns its full path, ready to be stored in the
    // script file parameter. An existing file of that name is replaced, which lets a test swap the
    // user's copy of a script.
    std::filesystem::path Write(const std::string& name, const std::string& text) const
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed out and the modifier opens the file. Binary mode keeps the
        // line ends as the test wrote them.
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    }
    std::filesystem::path folder;
};

// The fixture most tests start from: a loaded plug-in, one guides object of three strands with
// five points each on the node "Strands", and the physics modifier as the first one of its stack.
// Nothing is evaluated here, so a test can still set the script file, the strands or the animation
// before the first evaluation loads a script.
struct PhysicsScene {
    PhysicsScene()
    {
        guides = session.NewGuides();
        // Three strands of five points make the 15 points that many tests count. They lie strand
        // after strand, so index 0 is the root of the first strand and index 4 its last point,
        // which is compared with Upright(0, 4).
        FillStraight(*HairOf(guides), 3, 5);
        node = session.core->CreateObjectNode(guides, "Strands");
        // The pointer goes through Modifier, the base type the superclass id asks for, before it
        // is narrowed to the physics class. A failed creation gives null here, so the modifier is
        // not added and the tests that look at the pointer report it.
        modifier = static_cast<ZelkPhysicsModifier*>(
            static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::ZelkPhysicsModifierClassId)));
        if (modifier)
            GetOrCreateDerivedObject(node)->AddModifier(modifier);
    }
    // The modifier is used without a check, so a test whose plug-in did not load must stop at an
    // assertion before calling this.
    IParamBlock2* Block() const { return modifier->GetParamBlockByID(Z::Block_Params); }
    // Evaluates the whole stack of the node at a time in ticks and returns the points in object
    // space. A second has 4800 ticks and a frame 160, so At(320) is frame 2. The order of calls
    // matters: the modifier simulates from one time to the next, so going back restarts it and
    // skipping frames can raise a question.
    std::vector<Vector3> At(TimeValue t) { return ObjectSpacePoints(node->EvalWorldState(t).obj); }

    // Members are built in the order they are declared, so the folder and its environment
    // variables exist before the session loads the plug-in. They are destroyed in reverse, so the
    // session is gone before the folder is deleted. Moving this member below the session would
    // break both.
    ScriptsFolder scripts;
    PluginSession session;
    Kavrilon::GuidesObject* guides = nullptr;
    // Set once for the scene built above. After another scene has been loaded, the tests look the
    // node up again by its name and take the modifier from its stack, since this pointer and the
    // next still name the objects of the earlier scene.
    INode* node = nullptr;
    ZelkPhysicsModifier* modifier = nullptr;
};

// The scene of the bytes, opened in place of the current one: its node "Strands" and the physics
// modifier on it (null, with a failure, when either is missing).
ZelkPhysicsModifier* Reopened(Interface& core, const std::vector<uint8_t>& bytes, INode** at = nullptr)
{
    // The current scene is emptied first, so the node found by name below can only come from the
    // loaded bytes.
    core.ResetScene();
    std::string error;
    if (LoadSceneFromBytes(core, bytes, error) != IO_OK) {
        // The function returns a value, and the fatal ASSERT macros work only in functions
        // returning void. A failure is therefore recorded here and null returned, and the caller
        // has to assert on the result before using it.
        ADD_FAILURE() << error;
        return nullptr;
    }
    INode* node = core.GetINodeByName("Strands");
    auto* derived = node ? dynamic_cast<IDerivedObject*>(node->GetObjectRef()) : nullptr;
    // The modifier is expected as the first on the stack. Both casts are checked ones, so a node
    // without a modifier stack or a modifier of some other class ends as null instead of as a
    // wrongly typed pointer.
    auto* loaded = derived ? dynamic_cast<ZelkPhysicsModifier*>(derived->GetModifier(0)) : nullptr;
    EXPECT_NE(loaded, nullptr);
    if (at)
        *at = node;
    return loaded;
}

// Fixes the layout that saved scenes depend on: reference 0 is the main block, 1 the block made
// from the script's parameters, 2 the container for replaced blocks and 3 the display block. Slot
// 1 is null until a script has loaded, while the count stays four. Renumbering the slots would
// make references of stored scenes arrive in the wrong place.
TEST(ZelkPhysicsModifier, ClassBlocksReferencesAndDefaultScript)
{
    PhysicsScene scene;
    ASSERT_TRUE(scene.session.loaded);
    ASSERT_NE(scene.modifier, nullptr);
    MSTR name;
    scene.modifier->GetClassName(name);
    EXPECT_EQ(std::string(name), "Kv Zelk Physics");
    EXPECT_EQ(scene.modifier->GetForceScale(), 15000.0f);
    EXPECT_EQ(scene.modifier->GetVelocityScale(), 3.125f);
    EXPECT_EQ(scene.modifier->GetCollisionMeshesParamId(), Z::Parameter_CollisionMeshes);
    EXPECT_EQ(scene.modifier->GetForceFieldsParamId(), Z::Parameter_ForceFields);
    ASSERT_EQ(scene.modifier->NumRefs(), 4);
    ASSERT_NE(scene.Block(), nullptr);
    IParamBlock2* display = scene.modifier->GetParamBlockByID(Z::Block_Display);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(scene.modifier->GetReference(0), scene.Block());
    EXPECT_EQ(scene.modifier->GetReference(1), nullptr) << "no script parameters yet";
    EXPECT_EQ(scene.modifier->GetReference(3), display);
    ReferenceTarget* container = scene.modifier->GetReference(2);
    ASSERT_NE(container, nullptr);
    // The class id is written out as numbers, because a saved scene names the container by them.
    // The round trip test below expects the same pair after loading.
    EXPECT_EQ(container->ClassID(), Class_ID(0xA1692EDF, 0xD681173F));
    EXPECT_EQ(container->SuperClassID(), REF_TARGET_CLASS_ID);
    // Sub-animations mirror the references index by index, so the empty slot 1 must be null in
    // both, and its name must still be answered.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(scene.modifier->SubAnim(i), scene.modifier->GetReference(i));
        EXPECT_EQ(std::string(scene.modifier->SubAnimName(i)), "Parameters");
    }
    // Ids that belong to no block must give null rather than some default block. The list includes
    // -1, a value that could slip past a check of the upper bound alone.
    for (BlockID id : {BlockID(1), BlockID(3), BlockID(7), BlockID(-1)})
        EXPECT_EQ(scene.modifier->GetParamBlockByID(id), nullptr) << "a foreign block id " << id;
    EXPECT_EQ(display->GetFloat(Z::Parameter_ParticleSize, 0), 1.0f);
    EXPECT_EQ(display->GetFloat(Z::Parameter_VelocityScale, 0), 0.1f);
    EXPECT_EQ(display->GetFloat(Z::Parameter_ContactScale, 0), 0.5f);
    EXPECT_EQ(display->GetInt(Z::Parameter_ShowContacts, 0), 1);

    // The default is a full path in the scripts folder taken from the environment. No such file
    // exists at this point: the name is set at creation without looking at the disk, and the file
    // is searched for only when a script is loaded.
    const std::string script = scene.Block()->GetStr(Z::Parameter_PythonFileName, 0);
    EXPECT_EQ(script, (scene.scripts.folder / "HairSimulator.py").string());
    EXPECT_FALSE(scene.modifier->IsReloadPending()) << "the default is no edit";
    // A loaded modifier keeps what the scene stored: made for loading, it sets nothing.
    auto* loading = static_cast<ZelkPhysicsModifier*>(
        static_cast<Modifier*>(scene.session.core->GetDllDir().FindClass(OSM_CLASS_ID, Kavrilon::ZelkPhysicsModifierClassId)->Create(TRUE)));
    ASSERT_NE(loading, nullptr);
    const MCHAR* none = loading->GetParamBlockByID(0)->GetStr(Z::Parameter_PythonFileName, 0);
    // A string parameter that was not set may come back as null or as an empty string, and both
    // count as unset.
    EXPECT_TRUE(none == nullptr || std::string(none).empty());
    // This instance was put on no stack and into no scene, so the test has to delete it itself.
    loading->DeleteThis();
}

TEST(ZelkPhysicsModifier, OnlyTheScriptFileAndExplicitUpdateAskForAReload)
{
    // The scene supplies the session and, at the end, a modifier that is on a stack. The cases use
    // modifiers of their own.
    PhysicsScene scene;
    struct Case {
        ParamID id;
        bool reloads;
    };
    for (const Case& c : {Case{Z::Parameter_PythonScript, false}, Case{Z::Parameter_CaptureFileName, false},
                          Case{Z::Parameter_ParamFileName, false}, Case{Z::Parameter_ExplicitUpdate, true},
                          Case{Z::Parameter_PythonFileName, true}}) {
        // Each case gets a new modifier, because the flag stays set until a script load clears it:
        // after one case that reloads, the next would read true whatever it changed. The flag is
        // read right after the change, with no evaluation between that could clear it.
        auto* fresh = static_cast<ZelkPhysicsModifier*>(
            static_cast<Modifier*>(scene.session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::ZelkPhysicsModifierClassId)));
        ASSERT_NE(fresh, nullptr);
        IParamBlock2* block = fresh->GetParamBlockByID(Z::Block_Params);
        // The explicit update is an integer parameter and the others are strings, so the type of
        // the last argument picks the matching SetValue overload.
        if (c.id == Z::Parameter_ExplicitUpdate)
            block->SetValue(c.id, 0, 1);
        else
            block->SetValue(c.id, 0, "/somewhere/else.py");
        EXPECT_EQ(fresh->IsReloadPending(), c.reloads) << c.id;
        fresh->DeleteThis();
    }
    // Adding a collision mesh changes the same main block, but it is input to the simulation and
    // not the script, so it must not throw away a running script. The modifier's reload flag was
    // false before, as the first test shows.
    INode* other = scene.session.core->CreateObjectNode(scene.session.NewGuides(), "Other");
    scene.Block()->Append(Z::Parameter_CollisionMeshes, 1, &other);
    EXPECT_FALSE(scene.modifier->IsReloadPending());
}

TEST(ZelkPhysicsModifier, InitialStateChunkBytes)
{
    EXPECT_EQ(Kavrilon::EncodeInitialStateChunk(L""), std::vector<uint8_t>(8, 0));
    // The chunk is an eight-byte count, lowest byte first, followed by that many two-byte UTF-16
    // units, also lowest byte first and without a terminator. The count is in units and not bytes:
    // two characters give 2, then 61 00 and E9 00, 12 bytes in all.
    const std::vector<uint8_t> ab = {2, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 0xE9, 0};
    EXPECT_EQ(Kavrilon::EncodeInitialStateChunk(L"a\u00E9"), ab);
    // The name starts with a value of its own, so the comparison below can only succeed if the
    // decoder wrote to it.
    std::wstring name = L"kept";
    ASSERT_TRUE(Kavrilon::DecodeInitialStateChunk(ab.data(), ab.size(), name));
    EXPECT_EQ(name, L"a\u00E9");
    struct Lie {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The count must match the rest of the chunk exactly, so one that is too small is refused as
    // firmly as one that is too large. The huge count is 2 to the 63rd: doubled to get bytes it
    // wraps to zero in 64 bits, so a size check must not rest on that product. The last entry is
    // shorter than the count field itself.
    const std::vector<Lie> lies = {
        {"a count beyond the chunk", {9, 0, 0, 0, 0, 0, 0, 0, 'a', 0}},
        {"a count short of it", {1, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 'b', 0}},
        {"a huge count", {0, 0, 0, 0, 0, 0, 0, 0x80, 'a', 0}},
        {"no count", {1, 0, 0}},
    };
    for (const Lie& lie : lies) {
        // Set again for every entry, because a refused chunk has to leave the caller's name as it
        // was and not emptied or half filled.
        name = L"kept";
        EXPECT_FALSE(Kavrilon::DecodeInitialStateChunk(lie.bytes.data(), lie.bytes.size(), name)) << lie.what;
        EXPECT_EQ(name, L"kept") << lie.what;
    }
}

TEST(ZelkPhysicsModifier, TheInitialStateFuzzCorpusLoadsByTheRules)
{
    const auto corpus = ReadCorpus("initialstate");
    // No corpus skips the test, so it can run where those files are not present. A corpus that is
    // there but holds no file fails instead, or the loop would pass without checking anything.
    if (!corpus)
        GTEST_SKIP() << "no corpus";
    ASSERT_FALSE(corpus->empty());
    for (const CorpusFile& file : *corpus) {
        // The bytes first go through the decoder on their own, then through a whole modifier
        // below, so a failure shows which of the two levels broke.
        EXPECT_TRUE(initialstatefuzz::CheckInitialStateChunk(file.bytes)) << file.name;
        // Loaded into a modifier on a stack, as a scene load hands it over, and evaluated.
        PhysicsScene scene;
        ASSERT_NE(scene.modifier, nullptr);
        auto* loading = static_cast<Modifier*>(scene.session.core->GetDllDir()
                                                   .FindClass(OSM_CLASS_ID, Kavrilon::ZelkPhysicsModifierClassId)
                                                   ->Create(TRUE));
        // The loading instance takes the place of the fixture's modifier at index 0, so it is the
        // one evaluated. The scene is built anew for each corpus file, which keeps the state one
        // file leaves behind from reaching the next, and its modifier pointer is not used after
        // this.
        GetOrCreateDerivedObject(scene.node)->DeleteModifier(0);
        GetOrCreateDerivedObject(scene.node)->AddModifier(loading);
        EXPECT_TRUE(initialstatefuzz::LoadAndEvaluate(loading, scene.node, file.bytes)) << file.name;
    }
}

TEST(ZelkPhysicsModifier, ASceneRoundTripKeepsBlocksScriptAndStateName)
{
    PhysicsScene scene;
    // The values written here differ from those a new modifier has, so finding them after the load
    // proves they came from the scene. The initial-state file name goes through the modifier's own
    // setter, not through a block parameter, and so tests a separate part of what is saved.
    scene.Block()->SetValue(Z::Parameter_PythonScript, 0, "print('kept')");
    scene.modifier->GetParamBlockByID(Z::Block_Display)->SetValue(Z::Parameter_VisualizeSolver, 0, 1);
    EXPECT_TRUE(scene.modifier->IsVisualizingSolver());
    scene.modifier->SetInitialStateFileName(L"/scenes/head_Kv Zelk Physics.h5");
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*scene.session.core, bytes), IO_OK);
    // The reset removes the old node before loading, so the lookup by name cannot return the one
    // still in memory. It also ends the use of the fixture's own node and modifier pointers.
    scene.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*scene.session.core, bytes, error), IO_OK) << error;
    INode* node = scene.session.core->GetINodeByName("Strands");
    ASSERT_NE(node, nullptr);
    auto* derived = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
    ASSERT_NE(derived, nullptr);
    auto* loaded = dynamic_cast<ZelkPhysicsModifier*>(derived->GetModifier(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetInitialStateFileName(), L"/scenes/head_Kv Zelk Physics.h5");
    EXPECT_EQ(std::string(loaded->GetParamBlockByID(0)->GetStr(Z::Parameter_PythonScript, 0)), "print('kept')");
    // Nobody set this parameter, so it must come back as the default given at creation. The
    // scripts folder has not moved, so the path is the same as in a new modifier.
    EXPECT_EQ(std::string(loaded->GetParamBlockByID(0)->GetStr(Z::Parameter_PythonFileName, 0)),
              (scene.scripts.folder / "HairSimulator.py").string());
    EXPECT_TRUE(loaded->IsVisualizingSolver());
    // Reference 2 has to be restored as well, even though no script was loaded and it has held no
    // block yet.
    ASSERT_NE(loaded->GetReference(2), nullptr);
    EXPECT_EQ(loaded->GetReference(2)->ClassID(), Class_ID(0xA1692EDF, 0xD681173F));
}

// The state token goes into the capture's file name: a scene's token that is not 16 hex digits
// (one steering the file elsewhere, one with a letter past f) is replaced by a fresh one, with a
// Warning; a token of the modifier's own form is kept.
TEST(ZelkPhysicsModifier, OnlyAHexStateTokenIsTakenFromAScene)
{
    PhysicsScene scene;
    const std::wstring own = scene.modifier->GetStateToken();
    // Sixteen characters is what makes the replacement below possible: each planted token has the
    // same length, so the saved bytes keep their size and no length around them has to be
    // corrected.
    ASSERT_EQ(own.size(), 16u);
    std::vector<uint8_t> saved;
    ASSERT_EQ(SaveSceneToBytes(*scene.session.core, saved), IO_OK);
    // The token is saved in the same encoding as the state's file name: 8 bytes of count and 32 of
    // text, 40 in all. Searching for that pattern finds its place in the saved scene without
    // knowing the scene format.
    const std::vector<uint8_t> ownBytes = Kavrilon::EncodeInitialStateChunk(own);
    const auto at = std::search(saved.begin(), saved.end(), ownBytes.begin(), ownBytes.end());
    // Fatal, because the copy further down writes at this position and would run past the buffer
    // if nothing had been found.
    ASSERT_NE(at, saved.end());
    const struct {
        std::wstring token;
        bool kept;
    } cases[] = {{L"/../../../../tmp", false}, {L"0123456789abcdeg", false}, {L"0123456789ABCDEF", true}, {L"00000000deadbeef", true}};
    // Each of the four tokens has 16 characters, so length alone does not tell them apart. The
    // second fails only in its last character, g, and the third is upper case, which is accepted
    // even though the tokens the modifier makes itself are lower case.
    for (const auto& c : cases) {
        SCOPED_TRACE(Tavrin::Utf16ToUtf8(c.token));
        std::vector<uint8_t> bytes = saved;
        const std::vector<uint8_t> planted = Kavrilon::EncodeInitialStateChunk(c.token);
        ASSERT_EQ(planted.size(), ownBytes.size());
        // The position is an iterator into the saved bytes, while the write goes to a copy, so it
        // is turned into an offset first.
        std::copy(planted.begin(), planted.end(), bytes.begin() + (at - saved.begin()));
        MaxScript::ClearListener();
        ZelkPhysicsModifier* loaded = Reopened(*scene.session.core, bytes);
        ASSERT_NE(loaded, nullptr);
        const std::wstring listener = MaxScript::GetListenerText();
        const bool warned = listener.find(L"Kavrilon Warning: Kv Zelk Physics: the scene's initial-state token") != std::wstring::npos;
        // The warning must appear exactly when the token was replaced: a kept token with a warning
        // fails just as a silent replacement does.
        EXPECT_EQ(warned, !c.kept) << Tavrin::Utf16ToUtf8(listener);
        const std::wstring token = loaded->GetStateToken();
        if (c.kept) {
            EXPECT_EQ(token, c.token);
        } else {
            EXPECT_NE(token, c.token);
            // The replacement must also differ from the token the scene had when it was saved,
            // which shows it was made new and not fetched from somewhere. Two scenes sharing a
            // token could otherwise end up with the same capture file name.
            EXPECT_NE(token, own);
            EXPECT_EQ(token.size(), 16u);
            EXPECT_EQ(token.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
        }
    }
}

// The script prints its time and reset flag at each step and lifts the strands by two, so the
// listener shows when it ran and the points show that its result was used. The times 0, 160, 320
// and 160 again cover the start, two steps forward and one back.
TEST(ZelkPhysicsModifier, AScriptStepsEveryFrameAndRestartsGoingBack)
{
    PhysicsScene scene;
    ASSERT_TRUE(ZelkPhysicsModifier::WrappersOk());
    // The time reaches the script in seconds: 160 ticks of 4800 are 0.0333 and 320 are 0.0667. The
    // script reads the strands and writes them back lifted, and returns True, since a step
    // returning False is treated as failed.
    const std::filesystem::path script = scene.scripts.Write("lift.py", R"(
ZelkDefaultParameters = []

def Evaluate(simulator, time, reset, changed, parameters, capture):
    print("step %.4f %d" % (time, reset))
    for s in range(simulator.GetStrandCount()):
        n = simulator.GetStrandPointCount(s)
        points = simulator.GetStrandsPointsInWorldCoordinates([s], 0, n)
        simulator.SetStrandPointsInWorldCoordinates(s, 0, n, [(p[0], p[1], p[2] + 2.0) for p in points])
    return True
)");
    scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, script.string().c_str());
    MaxScript::ClearListener();
    // The first evaluation finds the reload flag set, loads the file and runs the first step,
    // which is a reset.
    const std::vector<Vector3> lifted = scene.At(0);
    ASSERT_EQ(lifted.size(), 15u);
    EXPECT_NEAR(lifted[0].z(), 2.0f, 1e-5f) << "the script moved the strands\n" << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    scene.At(160);
    scene.At(320);
    scene.At(160);
    const std::wstring listener = MaxScript::GetListenerText();
    // Frame 1 appears twice in the list, with flag 0 when reached from frame 0 and with flag 1
    // when reached back from frame 2. Only the flag tells the two visits apart.
    for (const wchar_t* line : {L"step 0.0000 1", L"step 0.0333 0", L"step 0.0667 0", L"step 0.0333 1"})
        EXPECT_NE(listener.find(line), std::wstring::npos) << Tavrin::Utf16ToUtf8(line);
    // Loaded from its file once; the text is kept for the scene.
    EXPECT_NE(std::string(scene.Block()->GetStr(Z::Parameter_PythonScript, 0)).find("def Evaluate"), std::string::npos);
    EXPECT_FALSE(scene.modifier->IsReloadPending());
}

// Evaluated again at the frame it last simulated (a redraw, a second viewport), the simulation goes
// on: the strands keep the shape the steps gave them, where a restart would show the input again.
TEST(ZelkPhysicsModifier, EvaluatingTheLastFrameAgainKeepsTheSimulation)
{
    // Evaluating a frame twice must not count as going back. The script keeps a step counter
    // between calls, so a needless restart would set it to zero and an extra step forward would
    // raise it, and either would show in the height of the strands.
    PhysicsScene scene;
    ASSERT_TRUE(ZelkPhysicsModifier::WrappersOk());
    // Each step forward lifts the strands one more unit; a restart puts them back on the input.
    const std::filesystem::path script = scene.scripts.Write("climb.py", R"(
ZelkDefaultParameters = []
state = {"steps": 0, "last": 0.0}

def Evaluate(simulator, time, reset, changed, parameters, capture):
    if reset:
        state["steps"] = 0
    elif time > state["last"]:
        state["steps"] += 1
    state["last"] = time
    for s in range(simulator.GetStrandCount()):
        n = simulator.GetStrandPointCount(s)
        points = simulator.GetStrandsPointsInWorldCoordinates([s], 0, n)
        simulator.SetStrandPointsInWorldCoordinates(s, 0, n, [(p[0], p[1], p[2] + state["steps"]) for p in points])
    return True
)");
    scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, script.string().c_str());
    // The first evaluation is a reset, so the counter is 0 and the root is still at its input
    // height.
    EXPECT_NEAR(scene.At(0)[0].z(), 0.0f, 1e-5f);
    scene.At(160);
    const std::vector<Vector3> simulated = scene.At(320);
    ASSERT_EQ(simulated.size(), 15u);
    EXPECT_NEAR(simulated[0].z(), 2.0f, 1e-5f) << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    for (int again = 0; again < 2; ++again) {
        // A changed input below makes the host evaluate the stack again at the same time.
        scene.guides->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        // Compared for equality and not within a tolerance, because the same state must be shown
        // again. A repeated call with the same time does not count in the script, whose counter
        // goes up only for a later time.
        EXPECT_EQ(scene.At(320), simulated) << "evaluation " << again + 2 << " at frame 2";
    }
    // Frame 3 follows with the counter at 3. If the repeated evaluations had moved the modifier's
    // own clock or restarted it, the height would be different here.
    EXPECT_NEAR(scene.At(480)[0].z(), 3.0f, 1e-5f) << "and it goes on from there";
}

TEST(ZelkPhysicsScriptParameters, EveryTypeWordAsBlockParameters)
{
    using P = Tavrin::Plugins::Kavrilon::ZelkPythonContext;
    using V = Kavrilon::ScriptBlockParameter::Value;
    // Builds a parsed script parameter with every default filled in, whatever its type, so a
    // conversion that reads the wrong field gives a visibly wrong value. The range count tells how
    // many of minimum and maximum the script gave: with 1 the maximum passed here must be ignored.
    // The last argument is the number of enum choices.
    const auto make = [](P::InputParameterType type, float f, int i, int rangeCount, float low, float high, int names = 0) {
        P::InputParameter p;
        p.type = type;
        p.name = "x";
        p.f = f;
        p.i = i;
        p.b = true;
        p.s = "text";
        p.rangeCount = rangeCount;
        p.minimum = low;
        p.maximum = high;
        p.enumNames.assign(static_cast<size_t>(names), "choice");
        return p;
    };
    // The largest finite float, which stands for no limit in a float parameter.
    constexpr float kBig = 3.4028235e38f;
    struct Case {
        const char* what;
        P::InputParameter parameter;
        ParamType2 type;
        DWORD flags;
        V value;
        int intDefault;
        float floatDefault;
        bool ranged;
        // The limits are doubles, which hold both the large integers and the float values exactly.
        // In a float 1073741823 would round up to 1073741824 and the comparison would be off by
        // one.
        double low, high;
    };
    // An integer without limits gets -2^30 to 2^30 - 1, and a missing maximum alone is filled with
    // the same upper value. Limits given as floats are cut towards zero for integers, so 0.9 to
    // 5.7 becomes 0 to 5. An enum of three allows the indices 0 to 2, and a time of 1.0 second
    // becomes 4800 ticks.
    const Case cases[] = {
        {"int without a range", make(P::Int, 0, 4, 0, 0, 0), TYPE_INT, P_ANIMATABLE, V::Int, 4, 0, true, -1073741824, 1073741823},
        {"int with a minimum only", make(P::Int, 0, 4, 1, 2, 0), TYPE_INT, P_ANIMATABLE, V::Int, 4, 0, true, 2, 1073741823},
        {"int range truncated", make(P::Int, 0, 1, 2, 0.9f, 5.7f), TYPE_INT, P_ANIMATABLE, V::Int, 1, 0, true, 0, 5},
        {"float with a range", make(P::Float, 1.5f, 0, 2, 0, 10), TYPE_FLOAT, P_ANIMATABLE, V::Float, 0, 1.5f, true, 0, 10},
        {"float alone", make(P::Float, 1.5f, 0, 0, 0, 0), TYPE_FLOAT, P_ANIMATABLE, V::Float, 0, 1.5f, true, -kBig, kBig},
        {"bool", make(P::Bool, 0, 0, 0, 0, 0), TYPE_BOOL, P_ANIMATABLE, V::Int, 1, 0, false, 0, 0},
        {"enum of three", make(P::Enum, 0, 1, 0, 0, 0, 3), TYPE_INT, P_ANIMATABLE, V::Int, 1, 0, true, 0, 2},
        {"channel selector", make(P::ChannelSelector, 0, 2, 0, 0, 0), TYPE_INT, P_ANIMATABLE, V::Int, 2, 0, false, 0, 0},
        {"time in seconds", make(P::Time, 1.0f, 0, 0, 0, 0), TYPE_TIMEVALUE, 0, V::Int, 4800, 0, true, -1073741824, 1073741823},
        {"data generator", make(P::DataGenerator, 0, 0, 0, 0, 0), TYPE_INODE_TAB, P_VARIABLE_SIZE, V::None, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The result is a list because a script parameter need not match one block parameter: the
        // types in this table give one, a ramp below gives two, and groups and separators give
        // none.
        const auto slots = Kavrilon::ScriptBlockParameters(c.parameter);
        ASSERT_EQ(slots.size(), 1u);
        const auto& slot = slots[0];
        EXPECT_EQ(slot.name, "x");
        EXPECT_EQ(slot.type, c.type);
        EXPECT_EQ(slot.flags, c.flags);
        EXPECT_EQ(slot.value, c.value);
        EXPECT_EQ(slot.intDefault, c.intDefault);
        EXPECT_EQ(slot.floatDefault, c.floatDefault);
        EXPECT_EQ(slot.hasRange, c.ranged);
        // The range is held in separate float and integer fields, so the kind of value decides
        // which pair is meaningful. Without a range neither pair is looked at.
        if (c.ranged && c.value == V::Float) {
            EXPECT_EQ(slot.floatLow, static_cast<float>(c.low));
            EXPECT_EQ(slot.floatHigh, static_cast<float>(c.high));
        } else if (c.ranged) {
            EXPECT_EQ(slot.intLow, static_cast<int>(c.low));
            EXPECT_EQ(slot.intHigh, static_cast<int>(c.high));
        }
    }
    const auto text = Kavrilon::ScriptBlockParameters(make(P::String, 0, 0, 0, 0, 0));
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].type, TYPE_STRING);
    EXPECT_EQ(text[0].stringDefault, "text");
    const auto ramp = Kavrilon::ScriptBlockParameters(make(P::RampCurve, 0, 0, 0, 0, 0));
    // A ramp needs two tables of variable size, one of floats for its knots and one of integers
    // for the interpolation. The second is named after the first with InterpData added, so x gives
    // xInterpData.
    ASSERT_EQ(ramp.size(), 2u);
    EXPECT_EQ(ramp[0].type, TYPE_FLOAT_TAB);
    EXPECT_EQ(ramp[1].type, TYPE_INT_TAB);
    EXPECT_EQ(ramp[1].name, "xInterpData");
    // Joining the flags of both shows that neither carries any other bit, so neither table is
    // marked as animatable.
    EXPECT_EQ(ramp[0].flags | ramp[1].flags, P_VARIABLE_SIZE);
    // Groups and separators only arrange the user interface and hold no value, so they must not
    // take up a parameter id.
    EXPECT_TRUE(Kavrilon::ScriptBlockParameters(make(P::Group, 0, 0, 0, 0, 0)).empty());
    EXPECT_TRUE(Kavrilon::ScriptBlockParameters(make(P::Separator, 0, 0, 0, 0, 0)).empty());
}

// A script with a parameter of every kind, printing what it receives.
std::string ParameterScript(const char* countName)
{
    // The name of the integer is the one part that can change, so two scripts made here differ in
    // just that parameter. The Group line counts as entry 0 of the list, which puts count at entry
    // 1 and the data generator at entry 8. The printed line ends with the ramp's value at 0.5, or
    // the word flat when the script receives None for it.
    return std::string(R"(
ZelkDefaultParameters = [
    ('Solver', 'Group', True),
    (')") + countName + R"(', 'int', 4),
    ('scale', 'float', 1.5, 0.0, 10.0),
    ('stiffness', 'RampCurve', 0.0, 1.0, 1, 1.0, 1.0, 1),
    ('flag', 'bool', True),
    ('label', 'string', 'first'),
    ('axis', 'enum', 1, 'X', 'Y', 'Z'),
    ('start', 'time', 1.0),
    ('inside', 'DataGenerator'),
]

def Evaluate(simulator, time, reset, changed, p, capture):
    ramp = p['stiffness']
    print("P %s %d %.2f %s %s %s %.3f %s" % (')" + countName + R"(', p[')" + countName + R"('], p['scale'], p['flag'], p['label'], p['axis'], p['start'],
          'flat' if ramp is None else '%.3f' % ramp.Evaluate(0.5)))
    return True
)";
}

// Returns the last line the parameter script printed, without its line end. When there is none,
// the whole listener text comes back, so the failed comparison shows what was logged instead. If
// the last line has no line end, the length computed here is very large and substr stops at the
// end of the text.
std::string LastParameterLine()
{
    const std::string listener = Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    const size_t at = listener.rfind("P ");
    return at == std::string::npos ? listener : listener.substr(at, listener.find('\n', at) - at);
}

TEST(ZelkPhysicsModifier, AScriptsParametersBecomeTheScriptParamsBlock)
{
    PhysicsScene scene;
    const std::filesystem::path script = scene.scripts.Write("params.py", ParameterScript("count"));
    scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, script.string().c_str());
    MaxScript::ClearListener();
    // The block does not exist until this evaluation has loaded the script and read its parameter
    // list.
    scene.At(0);
    IParamBlock2* block = scene.modifier->GetParamBlockByID(Z::Block_ScriptParams);
    ASSERT_NE(block, nullptr) << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    EXPECT_EQ(scene.modifier->GetReference(1), block);
    // These are the defaults from the script: the enum default 1 arrives as its name Y, and the
    // time of 1.0 goes to ticks in the block and back to seconds. The default ramp is 1.0 at both
    // ends, so it is 1.0 in the middle.
    EXPECT_EQ(LastParameterLine(), "P count 4 1.50 True first Y 1.000 1.000");
    // Ids in order of creation; the ramp takes two.
    ParamBlockDesc2* desc = block->GetDesc();
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(std::string(desc->int_name), "scriptParams");
    // The position in this list is the parameter's id in the block. The ramp takes 2 and 3, which
    // moves flag to 4, and the group at the top has no entry.
    const char* names[] = {"count", "scale", "stiffness", "stiffnessInterpData", "flag", "label", "axis", "start", "inside"};
    ASSERT_EQ(desc->Count(), 9);
    for (int id = 0; id < 9; ++id)
        EXPECT_EQ(std::string(desc->paramdefs[static_cast<size_t>(id)].int_name), names[id]) << id;
    EXPECT_EQ(block->GetInt(7), 4800);
    // Maps a block id to the entry in the script's list. Id 0 belongs to entry 1, because the
    // group is entry 0. Id 4 belongs to entry 4, as the skipped group and the ramp's extra table
    // cancel out. Id 3 is that extra table, which has no entry of its own.
    const auto& indices = scene.modifier->GetScriptParameterIndices();
    EXPECT_EQ(indices.at(0), 1) << "the group takes no id";
    EXPECT_EQ(indices.at(4), 4) << "after the ramp's two";
    EXPECT_EQ(indices.count(3), 0u);
    // The host shows the script's own names.
    ClassDesc* cd = scene.session.core->GetDllDir().FindClass(OSM_CLASS_ID, Kavrilon::ZelkPhysicsModifierClassId);
    ASSERT_NE(cd, nullptr);
    // The description stores the label as a resource number, so the name from the script must be
    // reachable through the class's string lookup like a fixed resource string.
    EXPECT_STREQ(cd->GetRsrcString(desc->paramdefs[1].local_name), "scale");

    // Read back at every step, by type.
    block->SetValue(0, 0, 7);
    block->SetValue(1, 0, 2.25f);
    block->SetValue(4, 0, 2);  // only 1 is true
    block->SetValue(5, 0, "second");
    // The enum is stored as an index, and the script gets the name: 2 is read as Z.
    block->SetValue(6, 0, 2);
    block->SetValue(7, 0, 2400);
    // A data generator's nodes reach it as meshes with their texture coordinates.
    INode* ball = scene.session.core->CreateObjectNode(new SphereObject(), "Ball");
    // The table of nodes starts empty, so it has to be given a size before entry 0 can be set.
    block->SetCount(8, 1);
    block->SetValue(8, 0, ball, 0);
    scene.At(160);
    // This list is indexed by the script's entries and not by block ids. For the data generator
    // both happen to be 8. The values are those of the step just made, so they must be read after
    // the evaluation.
    const auto& inputs = scene.modifier->GetPythonContext()->GetParameters();
    ASSERT_GT(inputs.size(), 8u);
    ASSERT_NE(inputs[8].dataGenerator, nullptr);
    ASSERT_EQ(inputs[8].dataGenerator->meshes.size(), 1u);
    EXPECT_GT(inputs[8].dataGenerator->meshes[0].mesh.GetVertexCount(), 0u);
    EXPECT_GT(inputs[8].dataGenerator->meshes[0].mesh.GetTextureCoordinateCount(), 0u);
    // Every value set above shows up at this step: the time of 2400 ticks is 0.5 second, and the
    // integer 2 in the bool parameter reads as False. The ramp was not touched and stays at 1.0.
    EXPECT_EQ(LastParameterLine(), "P count 7 2.25 False second Z 0.500 1.000");

    // A changed script: values carry over by name, the renamed one starts from its default.
    const std::filesystem::path renamed = scene.scripts.Write("renamed.py", ParameterScript("number"));
    scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, renamed.string().c_str());
    scene.At(320);
    EXPECT_EQ(LastParameterLine(), "P number 4 2.25 False second Z 0.500 1.000");
    // A new script gets a new block even when the parameters are almost the same. The old one goes
    // into the container at reference 2, so its values are not lost with the change.
    EXPECT_NE(scene.modifier->GetParamBlockByID(Z::Block_ScriptParams), block);
    auto* container = dynamic_cast<RefTargContainer*>(scene.modifier->GetReference(2));
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->GetNumItems(), 1);
    EXPECT_EQ(container->GetItem(0), block) << "the old block is kept";
    // One description per block that still exists: the old block in the container goes on using
    // its own, so it cannot be dropped when the script changes.
    EXPECT_EQ(scene.modifier->GetScriptParameterDescs().size(), 2u);
    EXPECT_STREQ(cd->GetRsrcString(4), "Parameters") << "interned names leave the plug-in's ids alone";

    // The ramp evaluates the knots stored in its two block parameters (positions and values, then
    // interpolations): a linear rise from 0 to 1 is 0.5 half way; a table shortened to its two outer
    // knots leaves the ramp flat.
    IParamBlock2* now = scene.modifier->GetParamBlockByID(Z::Block_ScriptParams);
    ASSERT_EQ(scene.modifier->GetCurveDiagrams().size(), 1u);
    // Eight floats are four knots as pairs of position and value: (-0.5, 0), (0, 0), (1, 1) and
    // (1.5, 1). The outer two lie beyond the range from 0 to 1, so the curve that counts rises
    // between the inner two.
    const float rise[] = {-0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.5f, 1.0f};
    now->SetCount(2, 8);
    for (int k = 0; k < 8; ++k)
        now->SetValue(2, 0, rise[k], k);
    // The interpolation table gets the same length as the knot table, and further down both are
    // shortened together.
    now->SetCount(3, 8);
    for (int k = 0; k < 8; ++k)
        now->SetValue(3, 0, 1, k);
    // The evaluations in this test move on by one frame each time, so none of them restarts the
    // script or brings up the question about skipped frames.
    scene.At(480);
    EXPECT_EQ(LastParameterLine(), "P number 4 2.25 False second Z 0.500 0.500");
    // Four floats are just two knots. That leaves no ramp to evaluate, so the script receives None
    // and prints flat.
    now->SetCount(2, 4);
    now->SetCount(3, 4);
    scene.At(640);
    EXPECT_EQ(LastParameterLine(), "P number 4 2.25 False second Z 0.500 flat");
}

TEST(ZelkPhysicsModifier, TheScriptParamsDescriptionIsTheClasssOnlyWhileEdited)
{
    // Each modifier makes its own description from its script, while the class can offer only one
    // under a given block id. The class therefore shows the description of the modifier being
    // edited and none at other times.
    PhysicsScene scene;
    const std::filesystem::path script = scene.scripts.Write("params.py", ParameterScript("count"));
    scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, script.string().c_str());
    scene.At(0);
    auto* cd = dynamic_cast<ClassDesc2*>(scene.session.core->GetDllDir().FindClass(OSM_CLASS_ID, Kavrilon::ZelkPhysicsModifierClassId));
    ASSERT_NE(cd, nullptr);
    ASSERT_FALSE(scene.modifier->GetScriptParameterDescs().empty());
    EXPECT_EQ(cd->GetParamBlockDescByID(Z::Block_ScriptParams), nullptr);
    IObjParam* ip = scene.session.core;
    ip->SetCurEditObject(scene.modifier);
    // The last description in the list belongs to the block in use; earlier ones belong to blocks
    // that a script change replaced.
    EXPECT_EQ(cd->GetParamBlockDescByID(Z::Block_ScriptParams), scene.modifier->GetScriptParameterDescs().back().get());
    // Another modifier's script load leaves the open one open.
    INode* second = scene.session.core->CreateObjectNode(scene.session.NewGuides(), "Second");
    FillStraight(*HairOf(static_cast<Kavrilon::GuidesObject*>(second->GetObjectRef())), 2, 3);
    auto* other = static_cast<ZelkPhysicsModifier*>(
        static_cast<Modifier*>(scene.session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::ZelkPhysicsModifierClassId)));
    ASSERT_NE(other, nullptr);
    GetOrCreateDerivedObject(second)->AddModifier(other);
    other->GetParamBlockByID(Z::Block_Params)->SetValue(Z::Parameter_PythonFileName, 0, script.string().c_str());
    // This loads a script into a modifier that is not being edited. If the load closed or replaced
    // the open description regardless of its owner, the edited modifier would lose its parameters
    // in the interface.
    second->EvalWorldState(0);
    ASSERT_FALSE(other->GetScriptParameterDescs().empty());
    EXPECT_EQ(scene.session.core->GetCurEditObject(), scene.modifier);
    // Ending the edit must take the description away from the class again, or it would go on
    // pointing at the parameters of one particular modifier.
    ip->SetCurEditObject(nullptr);
    EXPECT_EQ(cd->GetParamBlockDescByID(Z::Block_ScriptParams), nullptr);
}

TEST(ZelkPhysicsModifier, ScriptParameterValuesSurviveASceneAndAClone)
{
    PhysicsScene scene;
    const std::filesystem::path script = scene.scripts.Write("params.py", ParameterScript("count"));
    scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, script.string().c_str());
    scene.At(0);
    IParamBlock2* block = scene.modifier->GetParamBlockByID(Z::Block_ScriptParams);
    ASSERT_NE(block, nullptr);
    // Changed are the integer, the text and both tables of the ramp, so a plain value, a string
    // and tables all have to be copied and saved. The others keep their defaults, and the last
    // check sees both kinds.
    block->SetValue(0, 0, 9);
    block->SetValue(5, 0, "kept");
    const float rise[] = {-0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.5f, 1.0f};
    block->SetCount(2, 8);
    block->SetCount(3, 8);
    for (int k = 0; k < 8; ++k) {
        block->SetValue(2, 0, rise[k], k);
        block->SetValue(3, 0, 1, k);
    }

    RemapDir remap;
    auto* clone = dynamic_cast<ZelkPhysicsModifier*>(scene.modifier->Clone(remap));
    ASSERT_NE(clone, nullptr);
    IParamBlock2* cloned = clone->GetParamBlockByID(Z::Block_ScriptParams);
    ASSERT_NE(cloned, nullptr);
    // Sharing a description would tie the two modifiers together: a script change in one would
    // alter or free what the block of the other relies on. The ramp objects are separate for the
    // same reason.
    EXPECT_NE(cloned->GetDesc(), block->GetDesc()) << "the clone's block has its own description";
    EXPECT_EQ(cloned->GetInt(0), 9);
    ASSERT_EQ(clone->GetCurveDiagrams().size(), 1u);
    EXPECT_NE(clone->GetCurveDiagrams()[0], scene.modifier->GetCurveDiagrams()[0]) << "the clone's ramp is its own";

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*scene.session.core, bytes), IO_OK);
    // The clone was put on no stack, so it is not part of the saved bytes and the test deletes it
    // before the scene is replaced.
    clone->DeleteThis();
    INode* node = nullptr;
    ZelkPhysicsModifier* loaded = Reopened(*scene.session.core, bytes, &node);
    ASSERT_NE(loaded, nullptr);
    // The block must be there before the script has run, since its description comes from the
    // script and so did not exist when the scene was read. If such a block were dropped, the
    // stored values would be gone by the first evaluation.
    ASSERT_NE(loaded->GetParamBlockByID(Z::Block_ScriptParams), nullptr) << "loaded without its description";
    MaxScript::ClearListener();
    node->EvalWorldState(0);
    // The first evaluation loads the script and builds a description, and the stored values are
    // carried into it by name: 9 and kept instead of 4 and first, and the rising ramp gives 0.5.
    // Values that were not changed print as their defaults.
    EXPECT_EQ(LastParameterLine(), "P count 9 1.50 True kept Y 1.000 0.500");
}

TEST(ZelkPhysicsInitialState, ProgressNeverFallsAndFileNamesStayBesideTheScene)
{
    struct Step {
        float displacement;
        int percent;
    };
    int percent = 0;
    // The smaller the movement of the strands, the nearer the capture is to its end. Each call is
    // given the previous result: after 0.6 gave 50, the larger 0.9 would mean less progress and is
    // held at 50. A very large movement still shows 1, and 0.1 counts as done.
    for (const Step& step : {Step{5.0f, 1}, Step{0.6f, 50}, Step{0.9f, 50}, Step{0.35f, 75}, Step{0.1f, 100}}) {
        percent = Kavrilon::CaptureProgressPercent(step.displacement, percent);
        EXPECT_EQ(percent, step.percent) << step.displacement;
    }
    struct Name {
        const wchar_t* scene;
        const wchar_t* modifier;
        const wchar_t* file;
    };
    // The name is the scene's path, the modifier's name and the token, joined by underscores.
    // Dots, slashes, backslashes and colons in the modifier's name become underscores, so ../../
    // turns into six of them after the joining one, and the file stays in the scene's folder.
    // Without a scene path there is no name.
    for (const Name& n : {Name{L"/s/head.kvscene", L"Kv Zelk Physics", L"/s/head.kvscene_Kv Zelk Physics_t1.h5"},
                          Name{L"/s/head.kvscene", L"../../etc/x", L"/s/head.kvscene_______etc_x_t1.h5"},
                          Name{L"/s/head.kvscene", L"a/b\\c:d", L"/s/head.kvscene_a_b_c_d_t1.h5"},
                          Name{L"", L"Kv Zelk Physics", L""}})
        EXPECT_EQ(Kavrilon::InitialStateFileName(n.scene, n.modifier, L"t1"), n.file) << Tavrin::Utf16ToUtf8(n.modifier);
}

// Counts how often a text occurs. The search goes on one character after the start of the last
// hit, so overlapping hits are counted too.
int CountOf(const std::wstring& text, const std::wstring& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Follows one state through its life: captured into memory, written when the scene is saved, read
// by the first script load of the opened scene, and read again after a rename. The listener lines
// tell how often the file was really written or read.
TEST(ZelkPhysicsInitialState, ACaptureIsWrittenOnceBesideTheSceneAndReadByTheNextScript)
{
    PhysicsScene scene;
    ASSERT_TRUE(ZelkPhysicsModifier::WrappersOk()) << "the captures read here";
    // Copied under the default name, so the modifier finds it without any change to its script
    // parameter. The tests of captures need this script because it does the real simulation.
    std::filesystem::copy_file(std::filesystem::path(KAVRILON_SOURCE_DIR) / "python/scripts/hairdynamics.py",
                               scene.scripts.folder / "HairSimulator.py");
    // The evaluation loads the script and makes the context that the capture works with. There is
    // no initial state yet, since running a script does not record one.
    scene.At(0);
    ASSERT_NE(scene.modifier->GetPythonContext(), nullptr);
    EXPECT_EQ(scene.modifier->GetInitialState(), nullptr);
    // Level or upright strands could take many rounds to come to rest. The limit keeps the run
    // short, and the state reached by then is still captured.
    scene.modifier->SetCaptureIterationLimit(5);
    scene.session.core->SetTime(0, FALSE);
    // The session goes on adding to one list of progress events, so only those after this point
    // belong to the capture.
    const size_t before = scene.session.core->ProgressEvents().size();
    ASSERT_TRUE(scene.modifier->CaptureInitialState());
    const auto state = scene.modifier->GetInitialState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->GetParticleCount(), 15u);
    // The state is only in memory at this stage. Saving the scene is what writes it and sets the
    // flag.
    EXPECT_FALSE(scene.modifier->IsInitialStateSaved());
    int last = 0, updates = 0;
    const auto& events = scene.session.core->ProgressEvents();
    for (size_t i = before; i < events.size(); ++i) {
        const ProgressEvent& event = events[i];
        if (event.kind == ProgressEvent::Start) {
            EXPECT_EQ(event.title, "Kv Zelk Physics");
        }
        if (event.kind == ProgressEvent::Update) {
            EXPECT_GE(event.percent, last) << "the percentage never falls";
            last = event.percent;
            ++updates;
        }
    }
    EXPECT_GE(updates, 1);
    // Progress is worked out from how far the strands moved since the round before, and the first
    // of five rounds has nothing to compare with, which leaves four reports at most.
    EXPECT_LE(updates, 4) << "capped at five iterations, the first without a displacement";
    EXPECT_NE(scene.At(0), std::vector<Vector3>()) << "the scene time stands";
    // The simulation starts again from the captured state: the frame after the capture's time moves
    // on from it (the capture's own clock ran frames ahead, which read as going back and restarted
    // every frame before it).
    const std::vector<Vector3> captured = scene.At(0);
    const std::vector<Vector3> next = scene.At(160);
    EXPECT_NE(next, captured);

    // Unsaved, nothing is written; saved twice, the file is written once.
    const std::string path = (scene.scripts.folder / "head.kvscene").string();
    MaxScript::ClearListener();
    // The first save gives the scene a path, which the file name needs, and writes the state. The
    // second finds it already written under that name and must not write it again.
    ASSERT_EQ(SaveScene(*scene.session.core, path), IO_OK);
    ASSERT_EQ(SaveScene(*scene.session.core, path), IO_OK);
    const std::wstring file = Kavrilon::InitialStateFileName(Tavrin::Utf8ToUtf16(path), L"Kv Zelk Physics", scene.modifier->GetStateToken());
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(file)));
    EXPECT_EQ(scene.modifier->GetInitialStateFileName(), file);
    EXPECT_TRUE(scene.modifier->IsInitialStateSaved());
    EXPECT_EQ(CountOf(MaxScript::GetListenerText(), L"Saved Zelk state: "), 1) << "[" << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText()) << "]";

    // The next script load, in the opened scene, reads it.
    const std::wstring token = scene.modifier->GetStateToken();
    ::setenv("KAVRILON_RUN_SCENE_SCRIPTS", "1", 1);
    // In quiet mode the host cannot ask whether the scene's script may run, so the variable set
    // just above decides.
    scene.session.core->SetQuietMode(TRUE);
    std::string error;
    ASSERT_EQ(LoadScene(*scene.session.core, path, error), IO_OK) << error;
    INode* node = scene.session.core->GetINodeByName("Strands");
    ASSERT_NE(node, nullptr);
    auto* loaded = dynamic_cast<ZelkPhysicsModifier*>(dynamic_cast<IDerivedObject*>(node->GetObjectRef())->GetModifier(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetStateToken(), token);
    MaxScript::ClearListener();
    // The load of the scene alone does not read the state. That happens with the script load in
    // the first evaluation, and the message names the file that was stored.
    node->EvalWorldState(0);
    EXPECT_EQ(CountOf(MaxScript::GetListenerText(), L"Loaded Zelk state: " + file), 1) << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    ASSERT_NE(loaded->GetInitialState(), nullptr);
    EXPECT_EQ(loaded->GetInitialState()->GetParticleCount(), 15u);

    // Renamed, it still finds its file; a same-named second modifier writes a file of its own.
    loaded->SetName("Renamed");
    // Raises the reload flag, so the next evaluation loads the script again and with it the state.
    loaded->GetParamBlockByID(Z::Block_Params)->SetValue(Z::Parameter_ExplicitUpdate, 0, 1);
    MaxScript::ClearListener();
    node->EvalWorldState(160);
    EXPECT_EQ(CountOf(MaxScript::GetListenerText(), L"Loaded Zelk state: " + file), 1) << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    ::unsetenv("KAVRILON_RUN_SCENE_SCRIPTS");
    std::filesystem::remove(std::filesystem::path(file));
}

// The largest distance between points of the same index. Results with a different number of points
// cannot be compared and give a huge distance, so a check for closeness fails instead of reading
// past the shorter list.
float WorstApart(const std::vector<Vector3>& a, const std::vector<Vector3>& b)
{
    if (a.size() != b.size())
        return 1e9f;
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, (a[i] - b[i]).Length());
    return worst;
}

// A capture beside a collider, written beside the saved scene and read by the next script load:
// the state from the file gives the strands the state in memory gave, at the first frame and
// after, also when a time is evaluated twice (a script load drops the host's result of the frame it
// loads in). Going back restarts from the captured pose, carried with the turned and moved node.
// Level strands, which sag as the capture runs, their roots on a line or spread.
Vector3 LevelOnALine(int s, int p) { return Vector3(static_cast<float>(s), static_cast<float>(p), 0.0f); }
// For the three strands the roots lie at (0, 0), (1, 0.5) and (2, 2), which are not on one line.
Vector3 LevelSpread(int s, int p) { return Vector3(static_cast<float>(s), static_cast<float>(p) + 0.5f * static_cast<float>(s * s), 0.0f); }

// Records the strands of four frames from the state in memory, then makes the modifier read the
// same state from its file and compares frame by frame. It returns void so that fatal assertions
// work here; such a failure leaves only this function, and the caller goes on with the next
// layout.
void CaptureSaveAndReadTheState(Vector3 (*layout)(int, int))
{
    PhysicsScene scene;
    ASSERT_TRUE(ZelkPhysicsModifier::WrappersOk()) << "the captures read here";
    std::filesystem::copy_file(std::filesystem::path(KAVRILON_SOURCE_DIR) / "python/scripts/hairdynamics.py",
                               scene.scripts.folder / "HairSimulator.py");
    // Replaces the fixture's upright strands before anything has been evaluated, so the first
    // simulation already starts from this layout.
    FillStraight(*HairOf(scene.guides), 3, 5, layout);
    auto* ball = new SphereObject();
    ball->pblock->SetValue(sphere_radius, 0, 1.0f);
    INode* ballNode = scene.session.core->CreateObjectNode(ball, "Ball");
    Matrix3 at;
    at.IdentityMatrix();
    // With a radius of 1 the ball's top is at z = 0.05, just above the level strands at z = 0. The
    // middle strand at x = 1 runs over it, so the collider has an effect from the start.
    at.SetTrans(Point3(1.0f, 2.5f, -0.95f));
    ballNode->SetNodeTM(0, at);
    scene.Block()->Append(Z::Parameter_CollisionMeshes, 1, &ballNode);
    std::map<TimeValue, Matrix3> keys;
    // At frame k the node is turned by 0.25 k radians about z and moved by (1.5 k, 0.5 k, 0).
    // Frame 0 is the identity, so the capture happens in an unmoved node and any mix-up of world
    // and object space shows in the later frames.
    for (int frame = 0; frame <= 3; ++frame) {
        Matrix3 tm = RotateZMatrix(0.25f * static_cast<float>(frame));
        tm.SetTrans(Point3(1.5f * static_cast<float>(frame), 0.5f * static_cast<float>(frame), 0.0f));
        keys[frame * 160] = tm;
    }
    scene.node->SetLocalTMKeys(keys);
    // Taken before the capture, as the reference for strands that show no captured state. The same
    // evaluation loads the script.
    const std::vector<Vector3> input = scene.At(0);
    scene.session.core->SetTime(0, FALSE);
    ASSERT_TRUE(scene.modifier->CaptureInitialState());
    // Remembered so that the context made by the later script load can be shown to have the same
    // colliders; the comparison of strands would mean little if the ball were missing from one of
    // the runs.
    const size_t colliders = scene.modifier->GetPythonContext()->GetSimulator().GetPolygonMeshes().size();
    EXPECT_GE(colliders, 1u);
    const TimeValue times[] = {0, 160, 320, 480};
    std::vector<std::vector<Vector3>> captured;
    // The frames are visited in ascending order, one step at a time, because each one builds on
    // the simulation of the frame before it.
    for (TimeValue t : times)
        captured.push_back(scene.At(t));
    EXPECT_GT(WorstApart(captured[0], input), 0.01f) << "the first frame shows the captured state";
    EXPECT_GT(WorstApart(captured[1], captured[0]), 1e-4f) << "and moves on from it";
    // The notification makes the host drop its stored result. Without it the next call could
    // return that result and never reach the modifier.
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    EXPECT_EQ(scene.At(480), captured[3]) << "the same time again, the same strands";

    const std::string path = (scene.scripts.folder / "capture.kvscene").string();
    ASSERT_EQ(SaveScene(*scene.session.core, path), IO_OK);
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(scene.modifier->GetDefaultCaptureFileName())));
    // The next script load starts a new context, which reads the state from the file.
    MaxScript::ClearListener();
    scene.Block()->SetValue(Z::Parameter_ExplicitUpdate, 0, 1);
    // The last time evaluated was frame 3, so frame 0 is a restart in a new context. Each frame is
    // evaluated, dropped and evaluated again, and both results must match the recorded one, which
    // covers the frame in which the script was loaded.
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(times[k]);
        // A small tolerance is allowed here because the state has been through a file, whereas the
        // repeat in memory above had to be equal.
        EXPECT_LT(WorstApart(scene.At(times[k]), captured[k]), 1e-4f);
        scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        EXPECT_LT(WorstApart(scene.At(times[k]), captured[k]), 1e-4f) << "evaluated twice";
    }
    // Eight evaluations and a single read: the reload flag must be cleared by the first of them.
    EXPECT_EQ(CountOf(MaxScript::GetListenerText(), L"Loaded Zelk state: "), 1) << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    EXPECT_EQ(scene.modifier->GetPythonContext()->GetSimulator().GetPolygonMeshes().size(), colliders);
    // Back to frame 2 of the turned, moved node: the captured pose again, where the node now is.
    EXPECT_LT(WorstApart(scene.At(320), captured[0]), 1e-3f);
    // The input strands would also look the same in every frame in object space, so the result
    // must be clearly apart from them too.
    EXPECT_GT(WorstApart(scene.At(320), input), 0.01f);
    std::filesystem::remove(std::filesystem::path(scene.modifier->GetDefaultCaptureFileName()));
}

TEST(ZelkPhysicsInitialState, AStateReadFromItsFileGivesTheStrandsOfTheStateInMemory)
{
    // The layout is passed as a function, and each one gets a scene of its own inside the helper.
    // The trace names the layout in which a comparison failed.
    for (const auto& [what, layout] : {std::pair{"roots spread", &LevelSpread}, std::pair{"roots on a line", &LevelOnALine}}) {
        SCOPED_TRACE(what);
        CaptureSaveAndReadTheState(layout);
    }
}

// Hanging strands settle at once: the capture stops at its second iteration at 100 percent. Two
// modifiers of one name write a file each; a Save As writes the state beside the new scene, which
// reads it from there.
TEST(ZelkPhysicsInitialState, SettledSameNamedAndSavedAsCapturesEachKeepTheirFile)
{
    PhysicsScene scene;
    ASSERT_TRUE(ZelkPhysicsModifier::WrappersOk()) << "the captures read here";
    std::filesystem::copy_file(std::filesystem::path(KAVRILON_SOURCE_DIR) / "python/scripts/hairdynamics.py",
                               scene.scripts.folder / "HairSimulator.py");
    // Points run straight down from the root, so gravity only pulls along the strand and there is
    // almost nothing left to move.
    const auto hanging = [](int s, int p) { return Vector3(static_cast<float>(s), 0.0f, -static_cast<float>(p)); };
    FillStraight(*HairOf(scene.guides), 3, 5, hanging);
    Kavrilon::GuidesObject* otherGuides = scene.session.NewGuides();
    FillStraight(*HairOf(otherGuides), 2, 5, hanging);
    INode* otherNode = scene.session.core->CreateObjectNode(otherGuides, "Other");
    auto* other = static_cast<ZelkPhysicsModifier*>(
        static_cast<Modifier*>(scene.session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::ZelkPhysicsModifierClassId)));
    ASSERT_NE(other, nullptr);
    GetOrCreateDerivedObject(otherNode)->AddModifier(other);
    // The two file names must differ although the modifiers are named alike. If the names differed
    // here already, the checks below would not show that the token keeps the files apart.
    ASSERT_EQ(std::string(other->GetName().str()), std::string(scene.modifier->GetName().str()));
    scene.At(0);
    otherNode->EvalWorldState(0);
    scene.session.core->SetTime(0, FALSE);
    // The limit is set far above the two rounds expected, so the loop has to end because the
    // strands rest and not because it ran out.
    scene.modifier->SetCaptureIterationLimit(50);
    const size_t before = scene.session.core->ProgressEvents().size();
    MaxScript::ClearListener();
    ASSERT_TRUE(scene.modifier->CaptureInitialState());
    std::vector<int> percents;
    for (size_t i = before; i < scene.session.core->ProgressEvents().size(); ++i)
        if (scene.session.core->ProgressEvents()[i].kind == ProgressEvent::Update)
            percents.push_back(scene.session.core->ProgressEvents()[i].percent);
    // One report in all: the first round has no earlier pose to compare with, and the second
    // already finds the strands at rest. An extra report or a value below 100 would mean the loop
    // did not recognise that.
    EXPECT_EQ(percents, std::vector<int>{100}) << "settled at the second iteration";
    EXPECT_EQ(MaxScript::GetListenerText().find(L"unsettled"), std::wstring::npos);
    ASSERT_TRUE(other->CaptureInitialState());

    const std::string first = (scene.scripts.folder / "head.kvscene").string();
    ASSERT_EQ(SaveScene(*scene.session.core, first), IO_OK);
    const std::wstring mine = scene.modifier->GetDefaultCaptureFileName(), theirs = other->GetDefaultCaptureFileName();
    // The token is copied while this modifier exists. After the other scene has been loaded it is
    // the only way to work out the name of the file that belongs to it.
    const std::wstring otherToken = other->GetStateToken();
    EXPECT_NE(mine, theirs);
    for (const std::wstring& file : {mine, theirs})
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(file))) << Tavrin::Utf16ToUtf8(file);

    // Saved as another scene: written again beside it, and read from there.
    const std::string second = (scene.scripts.folder / "head-as.kvscene").string();
    // The state already counts as saved, but the file belongs to the path of the first scene. A
    // new path must lead to a second file, or the new scene would depend on one beside the old
    // scene.
    ASSERT_EQ(SaveScene(*scene.session.core, second), IO_OK);
    const std::wstring moved = scene.modifier->GetDefaultCaptureFileName();
    EXPECT_NE(moved, mine);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(moved)));
    // The stored name has to follow to the new file, because it is what the loaded scene uses to
    // find its state.
    EXPECT_EQ(scene.modifier->GetInitialStateFileName(), moved);
    ::setenv("KAVRILON_RUN_SCENE_SCRIPTS", "1", 1);
    scene.session.core->SetQuietMode(TRUE);
    std::string error;
    ASSERT_EQ(LoadScene(*scene.session.core, second, error), IO_OK) << error;
    INode* node = scene.session.core->GetINodeByName("Strands");
    ASSERT_NE(node, nullptr);
    MaxScript::ClearListener();
    node->EvalWorldState(0);
    ::unsetenv("KAVRILON_RUN_SCENE_SCRIPTS");
    EXPECT_EQ(CountOf(MaxScript::GetListenerText(), L"Loaded Zelk state: " + moved), 1) << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    for (const std::wstring& file : {mine, theirs, moved, Kavrilon::InitialStateFileName(Tavrin::Utf8ToUtf16(second), L"Kv Zelk Physics", otherToken)})
        std::filesystem::remove(std::filesystem::path(file));
}

// Escape at the first report: the loop ends there and the state reached is captured.
TEST(ZelkPhysicsInitialState, CancellingStillCapturesTheStateReached)
{
    PhysicsScene scene;
    ASSERT_TRUE(ZelkPhysicsModifier::WrappersOk()) << "the captures read here";
    std::filesystem::copy_file(std::filesystem::path(KAVRILON_SOURCE_DIR) / "python/scripts/hairdynamics.py",
                               scene.scripts.folder / "HairSimulator.py");
    scene.At(0);
    const size_t before = scene.session.core->ProgressEvents().size();
    // Every percentage is at least 0, so the cancel happens at the first report. It is set back to
    // -1 right after the capture.
    scene.session.core->CancelAtPercent(0);
    ASSERT_TRUE(scene.modifier->CaptureInitialState());
    scene.session.core->CancelAtPercent(-1);
    int updates = 0;
    const auto& events = scene.session.core->ProgressEvents();
    for (size_t i = before; i < events.size(); ++i)
        updates += events[i].kind == ProgressEvent::Update ? 1 : 0;
    // Exactly one report shows that the loop stopped there, and the checks after it show that
    // cancelling ended the settling but did not throw the result away.
    EXPECT_EQ(updates, 1);
    ASSERT_NE(scene.modifier->GetInitialState(), nullptr);
    EXPECT_EQ(scene.modifier->GetInitialState()->GetParticleCount(), 15u);
}

// A jump over several frames asks whether to simulate each; not during playback, nor for a single
// frame, nor when time goes back (a restart).
TEST(ZelkPhysicsModifier, AJumpOverFramesAsksToCatchUp)
{
    PhysicsScene scene;
    const std::filesystem::path script = scene.scripts.Write("steps.py", R"(
ZelkDefaultParameters = []

def Evaluate(simulator, time, reset, changed, parameters, capture):
    print("step %d %d" % (round(time * 30), reset))
    return True
)");
    scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, script.string().c_str());
    Win32::Testing::ScriptedUser user;
    // Turns the listener text into a short list: each line "step 11 0" becomes "11 0;" in the
    // order printed. The five characters skipped are the word step and its space.
    const auto steps = [](const std::wstring& listener) {
        std::string found;
        for (size_t at = listener.find(L"step "); at != std::wstring::npos; at = listener.find(L"step ", at + 1)) {
            const size_t end = listener.find(L'\n', at);
            found += Tavrin::Utf16ToUtf8(listener.substr(at + 5, end - at - 5)) + ";";
        }
        return found;
    };
    struct Case {
        const char* what;
        int frame;
        bool playing;
        int answer;  // 0: no question expected
        const char* steps;
    };
    // The cases are one sequence and cannot be reordered, since each starts at the frame where the
    // one before ended. From 11 to 16 are five steps, from 21 to 23 two. Declining still simulates
    // the target frame once, so 16 is the new starting point and accepting the next question runs
    // 17 to 21.
    const Case cases[] = {
        {"the first frame restarts", 10, false, 0, "10 1;"},
        {"one frame on", 11, false, 0, "11 0;"},
        {"declined: one step", 16, false, IDNO, "16 0;"},
        {"accepted: every frame", 21, false, IDYES, "17 0;18 0;19 0;20 0;21 0;"},
        {"two frames ask too", 23, false, IDNO, "23 0;"},
        {"playing back", 28, true, 0, "28 0;"},
        {"going back restarts", 12, false, 0, "12 1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetAnimPlaying(c.playing);
        const size_t asked = user.messageBoxes.size();
        // An answer is queued only where a question is expected, so none is left over to answer a
        // later question in the sequence.
        if (c.answer)
            user.QueueMessageBoxAnswer(c.answer);
        MaxScript::ClearListener();
        scene.At(c.frame * 160);
        EXPECT_EQ(steps(MaxScript::GetListenerText()), c.steps);
        // The number of boxes must go up by exactly one or not at all, which also catches a
        // question asked in a case that expects none.
        ASSERT_EQ(user.messageBoxes.size(), asked + (c.answer ? 1u : 0u));
        if (c.answer) {
            // The number in the message is the distance from the last simulated frame: two for
            // frame 23, five for the other two cases that ask.
            const std::wstring n = c.frame == 23 ? L"2" : L"5";
            EXPECT_EQ(user.messageBoxes.back().text,
                      n + L" Zelk time steps required; simulate frame by frame? This may take a long time.");
        }
    }
    // Playback is a state of the host and not of this scene, so it is switched off for whatever
    // runs next.
    SetAnimPlaying(false);
}

// The smallest cosine between consecutive segments of any strand: below 0 a strand folds back.
float StraightestFold(const std::vector<Vector3>& points, int strands, int perStrand)
{
    // Straight strands have a cosine of 1, a right angle gives 0 and a segment turned back on
    // itself -1. Strands with fewer than three points have no inner point, so the result stays at
    // 1.
    float worst = 1.0f;
    for (int s = 0; s < strands; ++s)
        for (int p = 1; p + 1 < perStrand; ++p) {
            const size_t i = static_cast<size_t>(s * perStrand + p);
            const Vector3 a = points[i] - points[i - 1], b = points[i + 1] - points[i];
            // A segment of no length has no direction, and dividing by its length would give a
            // value that cannot be compared, so such pairs are skipped.
            if (a.Length() > 0.0f && b.Length() > 0.0f)
                worst = std::min(worst, Tavrin::Geometry::Dot(a, b) / (a.Length() * b.Length()));
        }
    return worst;
}

// The node runs up and aside, more than two point spacings a frame, and stops: the roots push into
// their strands, and the tips run on. The reference script's rods bend but do not fold back on
// themselves (roots jumping to the frame's position fold them at once, rods of distance links alone
// when the node stops).
TEST(ZelkPhysicsModifier, TheReferenceScriptsStrandsDoNotFoldOnAMovingNode)
{
    PhysicsScene scene;
    constexpr int kFoldPoints = 10;
    FillStraight(*HairOf(scene.guides), 3, kFoldPoints);
    std::filesystem::copy_file(std::filesystem::path(KAVRILON_SOURCE_DIR) / "python/scripts/hairdynamics.py",
                               scene.scripts.folder / "HairSimulator.py");
    Matrix3 start, end;
    start.IdentityMatrix();
    end.IdentityMatrix();
    end.SetTrans(Point3(8.0f, 0.0f, 20.0f));
    // Ten frames for 8 units aside and 20 up make 0.8 and 2 units a frame, a distance of about
    // 2.15. The last key is at frame 10, so the node stands still after it.
    scene.node->SetLocalTMKeys({{0, start}, {10 * 160, end}});
    float worst = 1.0f;
    int worstFrame = -1;
    // Goes six frames past the end of the movement, because the strands still run on after the
    // node has stopped and may fold then.
    for (int frame = 0; frame <= 16; ++frame) {
        const std::vector<Vector3> points = scene.At(frame * 160);
        ASSERT_EQ(points.size(), 3u * kFoldPoints);
        const float fold = StraightestFold(points, 3, kFoldPoints);
        if (fold < worst) {
            worst = fold;
            worstFrame = frame;
        }
    }
    // Shows that the simulation really ran. Without a context the strands would stay straight, and
    // the check of the folds would pass for the wrong reason.
    ASSERT_NE(scene.modifier->GetPythonContext(), nullptr) << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    // A cosine of 0.5 is a bend of 60 degrees between neighbouring segments, so smooth bending is
    // allowed and a kink is not.
    EXPECT_GT(worst, 0.5f) << "a strand kinks at frame " << worstFrame;
}

// The rule depends on where the script came from: a name set by the user runs in quiet mode too,
// while the script of an opened scene needs the variable to be 1. Both a missing variable and the
// value 0 refuse it.
TEST(ZelkPhysicsModifier, AnOpenedScenesScriptRunsOnlyWhenAllowed)
{
    PhysicsScene scene;
    const BOOL wasQuiet = scene.session.core->GetQuietMode();
    scene.session.core->SetQuietMode(TRUE);
    const std::filesystem::path script = scene.scripts.Write("lift.py", R"(
ZelkDefaultParameters = []

def Evaluate(simulator, time, reset, changed, parameters, capture):
    for s in range(simulator.GetStrandCount()):
        n = simulator.GetStrandPointCount(s)
        points = simulator.GetStrandsPointsInWorldCoordinates([s], 0, n)
        simulator.SetStrandPointsInWorldCoordinates(s, 0, n, [(p[0], p[1], p[2] + 2.0) for p in points])
    print('lifted', time)
    return True
)");
    scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, script.string().c_str());
    EXPECT_NEAR(scene.At(0)[0].z(), 2.0f, 1e-5f) << "a script the user set runs, quiet or not";
    struct Case {
        const char* file;
        const char* allow;
        bool runs;
    };
    // Each round saves the scene that is open, which from the second round on is the one loaded in
    // the round before. The script must therefore survive being refused and saved again, or the
    // last case would have nothing to run.
    for (const Case& c : {Case{"refused.kvscene", nullptr, false}, Case{"other.kvscene", "0", false},
                          Case{"allowed.kvscene", "1", true}}) {
        SCOPED_TRACE(c.file);
        const std::string path = (scene.scripts.folder / c.file).string();
        ASSERT_EQ(SaveScene(*scene.session.core, path), IO_OK);
        if (c.allow)
            ::setenv("KAVRILON_RUN_SCENE_SCRIPTS", c.allow, 1);
        else
            ::unsetenv("KAVRILON_RUN_SCENE_SCRIPTS");
        std::string error;
        MaxScript::ClearListener();
        ASSERT_EQ(LoadScene(*scene.session.core, path, error), IO_OK) << error;
        EXPECT_EQ(GetSceneFilePath(), path);
        INode* node = scene.session.core->GetINodeByName("Strands");
        ASSERT_NE(node, nullptr);
        // Two evaluations at different times: a refused script must stay refused in the second one
        // without being reported again.
        node->EvalWorldState(0);
        node->EvalWorldState(160);
        const std::wstring listener = MaxScript::GetListenerText();
        EXPECT_EQ(listener.find(L"lifted") != std::wstring::npos, c.runs) << Tavrin::Utf16ToUtf8(listener);
        // A skipped script says so once, naming the node and the script, not through a later mismatch.
        const std::wstring skipped = L"Kv Zelk Physics on 'Strands' did not run its simulation script '" + script.wstring() +
                                     L"': the scripts of an opened scene run in quiet mode only when KAVRILON_RUN_SCENE_SCRIPTS is 1";
        // Every occurrence of the whole sentence is counted. It must appear once when the script
        // was refused and not at all when it ran.
        size_t said = 0;
        for (size_t at = listener.find(skipped); at != std::wstring::npos; at = listener.find(skipped, at + 1))
            ++said;
        EXPECT_EQ(said, c.runs ? 0u : 1u) << Tavrin::Utf16ToUtf8(listener);
        EXPECT_EQ(listener.find(L"were not run"), std::wstring::npos) << Tavrin::Utf16ToUtf8(listener);
    }
    ::unsetenv("KAVRILON_RUN_SCENE_SCRIPTS");
    // Quiet mode is put back to what the session had before.
    scene.session.core->SetQuietMode(wasQuiet);
}

// A relative script name is the scene's: found beside the opened scene file, else in the scripts
// folder, wherever the process runs; the script gets its absolute name as __file__.
TEST(ZelkPhysicsModifier, ARelativeScriptNameIsFoundBesideTheSceneThenInTheScriptsFolder)
{
    PhysicsScene scene;
    const std::filesystem::path sceneFolder = scene.scripts.folder / "scene";
    const std::filesystem::path elsewhere = scene.scripts.folder / "elsewhere";
    std::filesystem::create_directories(sceneFolder);
    std::filesystem::create_directories(elsewhere);
    // Makes a script that prints a mark and the name it was given as __file__. The mark tells
    // which folder the file came from, and the name whether it was made absolute.
    const auto script = [](const char* mark) {
        return std::string("ZelkDefaultParameters = []\n\ndef Evaluate(simulator, time, reset, changed, parameters, capture):\n"
                           "    print('") +
               mark + " ' + __file__)\n    return True\n";
    };
    // A file near.py lies in three places with three marks, while common.py exists only in the
    // scripts folder. The copy in the folder elsewhere, which becomes the current one, must not be
    // picked, since it would make the result depend on where the process was started.
    std::ofstream(sceneFolder / "near.py") << script("beside");
    std::ofstream(scene.scripts.folder / "near.py") << script("scripts");
    std::ofstream(scene.scripts.folder / "common.py") << script("scripts");
    std::ofstream(elsewhere / "near.py") << script("current");
    const BOOL wasQuiet = scene.session.core->GetQuietMode();
    scene.session.core->SetQuietMode(TRUE);
    ::setenv("KAVRILON_RUN_SCENE_SCRIPTS", "1", 1);
    const std::string path = (sceneFolder / "physics.kvscene").string();
    // Saving and opening the scene gives it a file path. Without one there would be no folder
    // beside the scene to search.
    ASSERT_EQ(SaveScene(*scene.session.core, path), IO_OK);
    std::string error;
    ASSERT_EQ(LoadScene(*scene.session.core, path, error), IO_OK) << error;
    const std::filesystem::path previous = std::filesystem::current_path();
    // The current folder belongs to the whole process. It is remembered before this and put back
    // after the loop, so later tests do not run from a folder that has been deleted.
    std::filesystem::current_path(elsewhere);
    struct Case {
        const char* name;
        std::filesystem::path expected;
    };
    // The first name is found beside the scene although the scripts folder has one as well, which
    // fixes the order. The second falls through to the scripts folder, and its leading ./ must not
    // be left in the printed path.
    for (const Case& c : {Case{"near.py", sceneFolder / "near.py"}, Case{"./common.py", scene.scripts.folder / "common.py"}}) {
        SCOPED_TRACE(c.name);
        INode* node = scene.session.core->GetINodeByName("Strands");
        ASSERT_NE(node, nullptr);
        auto* modifier = static_cast<ZelkPhysicsModifier*>(GetOrCreateDerivedObject(node)->GetModifier(0));
        MaxScript::ClearListener();
        modifier->GetParamBlockByID(Z::Block_Params)->SetValue(Z::Parameter_PythonFileName, 0, c.name);
        node->EvalWorldState(0);
        const std::string listener = Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
        const std::string mark = c.expected.parent_path() == sceneFolder ? "beside " : "scripts ";
        EXPECT_NE(listener.find(mark + c.expected.string()), std::string::npos) << listener;
        EXPECT_EQ(listener.find("read error"), std::string::npos) << listener;
    }
    std::filesystem::current_path(previous);
    ::unsetenv("KAVRILON_RUN_SCENE_SCRIPTS");
    scene.session.core->SetQuietMode(wasQuiet);
}

// The reference script ships beside the plug-in: a new modifier's default name and the bare name
// run it while the user's scripts folder has no script of that name; one of the user's there wins.
TEST(ZelkPhysicsModifier, TheShippedReferenceScriptRunsUnlessTheUsersScriptsFolderHasOne)
{
    PhysicsScene scene;
    ASSERT_TRUE(ZelkPhysicsModifier::WrappersOk());
    // The build's plug-in folder as the session's copy of the plug-in takes it along.
    std::filesystem::copy(std::filesystem::path(KAVRILON_MAX_PLUGIN_DIR) / "scripts", scene.session.Folder() / "scripts",
                          std::filesystem::copy_options::recursive);
    // The text as the modifier keeps it: every line ended by CR LF.
    const auto stored = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::string text, line;
        while (std::getline(in, line))
            text += line + "\r\n";
        return text;
    };
    const std::filesystem::path shipped = std::filesystem::path(KAVRILON_MAX_PLUGIN_DIR) / "scripts/Zelk/HairSimulator.py";
    const std::string reference = stored(std::filesystem::path(KAVRILON_SOURCE_DIR) / "python/scripts/hairdynamics.py");
    // The shipped file must be the same script as the source, or the comparison in the loop could
    // not tell a wrong file from an outdated copy.
    ASSERT_EQ(stored(shipped), reference) << shipped;
    const std::string byDefault = scene.Block()->GetStr(Z::Parameter_PythonFileName, 0);
    ASSERT_EQ(byDefault, (scene.scripts.folder / "HairSimulator.py").string());
    const std::filesystem::path users = scene.scripts.folder / "HairSimulator.py";
    struct Case {
        const char* what;
        std::string name;
        bool usersCopy;
    };
    // The name changes from case to case, so each loads the file afresh.
    for (const Case& c : {Case{"a new modifier's default", byDefault, false}, Case{"the bare name", "HairSimulator.py", false},
                          Case{"the default with the user's own", byDefault, true},
                          Case{"the bare name with the user's own", "HairSimulator.py", true}}) {
        SCOPED_TRACE(c.what);
        // Removed before each case, so the user's file exists only where the case asks for it.
        // Removing a file that is not there is no error.
        std::filesystem::remove(users);
        if (c.usersCopy)
            scene.scripts.Write("HairSimulator.py", "ZelkDefaultParameters = []\n\ndef Evaluate(*arguments):\n    return True\n");
        // In the first case the parameter already holds this name and is left alone, so the
        // default of a new modifier is tested as it is. In each later case the name differs from
        // the one before, which raises the reload flag.
        if (c.name != scene.Block()->GetStr(Z::Parameter_PythonFileName, 0))
            scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, c.name.c_str());
        MaxScript::ClearListener();
        scene.At(0);
        const std::string listener = Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
        EXPECT_EQ(listener.find("not found"), std::string::npos) << listener;
        ASSERT_NE(scene.modifier->GetPythonContext(), nullptr) << listener;
        // The user's short script and the reference differ in text, so equality shows which one
        // was loaded.
        EXPECT_EQ(std::string(scene.Block()->GetStr(Z::Parameter_PythonScript, 0)), c.usersCopy ? stored(users) : reference);
    }
}

// In a child process, so the library this process may have loaded plays no part.
TEST(ZelkPhysicsModifier, WithoutTheSolverLibraryTheStrandsPassUnchanged)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child cannot report through the test framework, since what it records stays in its own
    // memory. It gathers everything into one flag and hands that over as its exit status.
    if (child == 0) {
        const std::filesystem::path empty =
            std::filesystem::temp_directory_path() / ("kv-zelk-noroot-" + std::to_string(::getpid()));
        std::filesystem::create_directories(empty);
        // Set before the scene is built, so the plug-in looks for the solver library under an
        // empty folder and finds none.
        IPathConfigMgr::GetPathConfigMgr()->SetDir(APP_MAXROOT_DIR, empty.string());
        bool ok = false;
        {
            // The scene has a block of its own so that it is destroyed before the child ends. The
            // child leaves with _exit, which runs no destructors, and its temporary folder would
            // otherwise stay behind.
            PhysicsScene scene;
            const std::filesystem::path script = scene.scripts.Write("lift.py", "ZelkDefaultParameters = []\n"
                                                                                "def Evaluate(*arguments):\n"
                                                                                "    print('ran')\n"
                                                                                "    return True\n");
            scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, script.string().c_str());
            MaxScript::ClearListener();
            const std::vector<Vector3> points = scene.At(0);
            const std::wstring listener = MaxScript::GetListenerText();
            // All conditions must hold at once: the last point of the first strand is where the
            // input put it, the message about the missing engine is there, the script printed
            // nothing and no context was made.
            ok = points.size() == 15u && points[4] == Upright(0, 4) &&
                 listener.find(L"Zelk Physics engine not found; python script will not be executed") != std::wstring::npos &&
                 listener.find(L"ran") == std::wstring::npos && scene.modifier->GetPythonContext() == nullptr;
        }
        std::filesystem::remove_all(empty);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read, so a crash is reported here and not
    // taken for a result.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the strands changed, a script ran, or nothing was logged";
}

// What fails says so, and the script that ran before keeps running: a missing or failing file, a
// step that fails; a stored text that fails leaves the strands; outside the animation range
// nothing runs. Every result holds for its own time only.
TEST(ZelkPhysicsModifier, FailuresAreReportedAndTheRunningScriptKeepsRunning)
{
    // One scene goes through all the failures in sequence, because what matters is the state left
    // behind: which script is still running, and whether it goes on or restarts.
    PhysicsScene scene;
    ASSERT_TRUE(ZelkPhysicsModifier::WrappersOk());
    // Writes a script that first prints its frame and reset flag and then runs the given body.
    // Even a step that fails afterwards has shown that it was called.
    const auto lift = [&](const std::string& name, const std::string& evaluate) {
        return scene.scripts.Write(name, "ZelkDefaultParameters = []\n\n"
                                         "def Evaluate(simulator, time, reset, changed, parameters, capture):\n"
                                         "    print('step', int(round(time * 30)), int(reset))\n" +
                                             evaluate);
    };
    const std::string lifting = "    for s in range(simulator.GetStrandCount()):\n"
                                "        n = simulator.GetStrandPointCount(s)\n"
                                "        points = simulator.GetStrandsPointsInWorldCoordinates([s], 0, n)\n"
                                "        simulator.SetStrandPointsInWorldCoordinates(s, 0, n, [(p[0], p[1], p[2] + 2.0) for p in points])\n"
                                "    return True\n";
    const std::filesystem::path good = lift("good.py", lifting);
    scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, good.string().c_str());
    ASSERT_NEAR(scene.At(0)[0].z(), 2.0f, 1e-5f);
    // The result must be valid for its own time alone. With a wider interval the host would take
    // the strands of one frame for the next and skip the simulation between them.
    for (TimeValue t : {0, 160})
        EXPECT_EQ(scene.node->EvalWorldState(t).obj->ChannelValidity(t, GEOM_CHAN_NUM), Interval(t, t)) << t;
    struct Case {
        const char* what;
        std::string file;  // empty: the file stays
        std::vector<std::wstring> said;
        bool lifted;    // the strands at the frame
        const char* step;  // the script's step line there, or null for none
        std::vector<std::wstring> unsaid = {};
    };
    // No file of this name is created. The next script has a syntax error and never gets as far as
    // a step, and the third loads well but fails each step by returning False.
    const std::string absent = (scene.scripts.folder / "absent.py").string();
    const std::string broken = scene.scripts.Write("broken.py", "def Evaluate(:\n").string();
    const std::string refusing = lift("refusing.py", "    return False\n").string();
    // A file no place holds is one line naming it and every folder looked in: an absolute name in
    // the scripts folder is also looked for among the plug-in's own scripts; a relative one beside
    // the scene (the current folder: the scene has no file), in the scripts folder, then there.
    const std::wstring scripts = Tavrin::Utf8ToUtf16(scene.scripts.folder.string());
    const std::wstring shipped = Tavrin::Utf8ToUtf16((scene.session.Folder() / "scripts/Zelk").string());
    const std::wstring current = Tavrin::Utf8ToUtf16(std::filesystem::current_path().string());
    const std::vector<std::wstring> noOtherLine = {L"could not run", L"read error"};
    // While a new file cannot be loaded, the lifting script goes on with flag 0, so its simulation
    // is not even restarted. The refusing script does load and takes its place, which is why frame
    // 5 has flag 1 and the strands are back on their input. Frame 6 continues with flag 0, so a
    // failed step does not cause a restart.
    const std::vector<Case> cases = {
        {"a missing file", absent,
         {L"python script " + Tavrin::Utf8ToUtf16(absent) + L" not found; looked in '" + scripts + L"', '" + shipped + L"'\n"},
         true, "step 2 0", noOtherLine},
        {"a missing relative name", "absent.py",
         {L"python script absent.py not found; looked in '" + current + L"', '" + scripts + L"', '" + shipped + L"'\n"},
         true, "step 3 0", noOtherLine},
        {"a file that does not run", broken,
         {L"python script " + Tavrin::Utf8ToUtf16(broken) + L" could not run; see previous error messages"}, true, "step 4 0",
         {L"not found"}},
        {"a step that fails", refusing, {L"Error during script execution"}, false, "step 5 1"},
        {"the frame after a failed step goes on", "", {}, false, "step 6 0"},
    };
    // Frame 1 was the last one evaluated above, and each case moves on by one. A larger step would
    // bring up the question about skipped frames, and a step back would restart the script.
    int frame = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++frame;
        if (!c.file.empty())
            scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, c.file.c_str());
        MaxScript::ClearListener();
        const std::vector<Vector3> points = scene.At(frame * 160);
        const std::string listener = Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
        for (const std::wstring& text : c.said)
            EXPECT_NE(listener.find(Tavrin::Utf16ToUtf8(text)), std::string::npos) << Tavrin::Utf16ToUtf8(text) << "\n" << listener;
        // These texts must not appear, so a missing file is not also reported as one that could
        // not be read or run.
        for (const std::wstring& text : c.unsaid)
            EXPECT_EQ(listener.find(Tavrin::Utf16ToUtf8(text)), std::string::npos) << Tavrin::Utf16ToUtf8(text) << "\n" << listener;
        ASSERT_EQ(points.size(), 15u);
        EXPECT_NEAR(points[0].z(), c.lifted ? 2.0f : 0.0f, 1e-5f);
        EXPECT_NE(listener.find(c.step), std::string::npos) << listener;
    }

    // Outside the animation range nothing runs.
    const Interval range = scene.session.core->GetAnimRange();
    // The new range covers frames 10 to 20, so frame 7 lies before it. The strands must then be
    // the plain input, and the script must not print a step.
    scene.session.core->SetAnimRange(Interval(1600, 3200));
    MaxScript::ClearListener();
    EXPECT_EQ(scene.At(7 * 160)[4], Upright(0, 4));
    EXPECT_EQ(MaxScript::GetListenerText().find(L"step"), std::wstring::npos);
    scene.session.core->SetAnimRange(range);

    // A stored text that fails when the opened scene runs it leaves the strands.
    scene.Block()->SetValue(Z::Parameter_PythonScript, 0, "def Evaluate(:\n");
    const std::string path = (scene.scripts.folder / "stored.kvscene").string();
    ASSERT_EQ(SaveScene(*scene.session.core, path), IO_OK);
    ::setenv("KAVRILON_RUN_SCENE_SCRIPTS", "1", 1);
    scene.session.core->SetQuietMode(TRUE);
    std::string error;
    ASSERT_EQ(LoadScene(*scene.session.core, path, error), IO_OK) << error;
    INode* node = scene.session.core->GetINodeByName("Strands");
    ASSERT_NE(node, nullptr);
    MaxScript::ClearListener();
    node->EvalWorldState(0);
    ::unsetenv("KAVRILON_RUN_SCENE_SCRIPTS");
    EXPECT_NE(MaxScript::GetListenerText().find(L"saved python script could not run; see previous error messages"), std::wstring::npos)
        << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    auto* loaded = dynamic_cast<ZelkPhysicsModifier*>(dynamic_cast<IDerivedObject*>(node->GetObjectRef())->GetModifier(0));
    ASSERT_NE(loaded, nullptr);
    // A newly loaded modifier has no earlier script to go on with, so after the failure there is
    // no context at all, unlike in the cases above.
    EXPECT_EQ(loaded->GetPythonContext(), nullptr);
}

TEST(ZelkPhysicsModifier, AMissingScriptLeavesTheStrands)
{
    PhysicsScene scene;
    // Here the very first script is missing, so there is none to keep running, and the strands
    // must pass through as they came.
    scene.Block()->SetValue(Z::Parameter_PythonFileName, 0, (scene.scripts.folder / "absent.py").string().c_str());
    const std::vector<Vector3> points = scene.At(0);
    ASSERT_EQ(points.size(), 15u);
    EXPECT_EQ(points[4], Upright(0, 4));
    EXPECT_EQ(scene.modifier->GetPythonContext(), nullptr);
}

TEST(ZelkPhysicsDrawing, ModeBitsAndDefaults)
{
    const Zelk_VisualizerSettings& d = Kavrilon::DefaultVisualizerSettings();
    // The full mask has 17 bits set. The five switches clear only bits of their own, and the
    // remaining ones stay as they were.
    EXPECT_EQ(static_cast<uint32_t>(d.mode), 0x1FFFFu);
    EXPECT_EQ(d.particleSize, 1.0f);
    EXPECT_EQ(d.velocityScale, 0.1f);
    EXPECT_EQ(d.constraintMaxForce, 1.0f);
    EXPECT_EQ(d.contactScale, 0.5f);
    EXPECT_EQ(d.particleColor[1], 1.0f);
    EXPECT_EQ(d.constraintColorStrained[1], 0.5f);
    struct Case {
        const char* what;
        bool particles, constraints, meshes, velocity, contacts;
        uint32_t mode;
    };
    // Particles own two bits, 0x9, velocity also two, 0xC0, and meshes 0x10, while 0x4 and 0x100
    // belong to the other two switches. Together they are 0x1DD, so with everything off the mode
    // is 0x1FE22. Clearing just one bit of a pair would leave part of the drawing visible.
    const Case cases[] = {
        {"all on", true, true, true, true, true, 0x1FFFFu},
        {"all off", false, false, false, false, false, 0x1FFFFu & ~(0x9u | 0x4u | 0x10u | 0xC0u | 0x100u)},
        {"particles off: both particle bits", false, true, true, true, true, 0x1FFFFu & ~0x9u},
        {"velocity off: both velocity bits", true, true, true, false, true, 0x1FFFFu & ~0xC0u},
        {"meshes off", true, true, false, true, true, 0x1FFFFu & ~0x10u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kavrilon::VisualizerModeFor(0x1FFFFu, c.particles, c.constraints, c.meshes, c.velocity, c.contacts), c.mode)
            << c.what;
    // Off, then on again: the bits come back.
    EXPECT_EQ(Kavrilon::VisualizerModeFor(0x1FFFFu & ~0x9u, true, true, true, true, true), 0x1FFFFu);
}

// Drawn polylines as the drawing target receives them.
class RecordingDrawable : public Tavrin::Core::IDrawable {
public:
    void SetTransform(const Tavrin::Geometry::Matrix34&) override {}
    void SetColor(const Vector3& rgb) override { colors.push_back(rgb); }
    void DrawScreenPolyline(const Tavrin::Geometry::Vector2*, int, bool) override {}
    void DrawWorldPolyline(const Vector3* points, int count, bool closed) override
    {
        // The points are copied, since the caller's array need not exist after the call, while the
        // test looks at the lines later.
        lines.push_back({std::vector<Vector3>(points, points + count), closed});
    }
    void DrawScreenText(const Tavrin::Geometry::Vector2&, const std::wstring&) override {}
    Tavrin::Geometry::Vector2 GetScreenSize() const override { return Tavrin::Geometry::Vector2(0.0f); }

    std::vector<Vector3> colors;
    // The flag beside the points tells whether the line was closed.
    std::vector<std::pair<std::vector<Vector3>, bool>> lines;
};

TEST(ZelkPhysicsDrawing, TheVisualizerHandsOverColoursAndPolylinesAsGiven)
{
    RecordingDrawable target;
    // The visualizer is given the address of the target, which is declared first and so outlives
    // it.
    Kavrilon::ZelkVisualizer visualizer(&target);
    Zelk_Vector3 color;
    color[0] = 0.25f;
    color[1] = 0.5f;
    color[2] = 1.0f;
    visualizer.SetColor(color);
    std::vector<Zelk_Vector3> points(3);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            points[static_cast<size_t>(i)][k] = static_cast<float>(10 * i + k);
    // Each coordinate is 10 times the point's index plus the axis, so point 2 is (20, 21, 22) and
    // a swapped axis or a wrong stride shows at once. The second call passes two of the three
    // points, to check that the count is followed and not the size of the array.
    visualizer.DrawPolyline(points.data(), 3, true);
    visualizer.DrawPolyline(points.data(), 2, false);
    ASSERT_EQ(target.colors.size(), 1u);
    EXPECT_EQ(target.colors[0], Vector3(0.25f, 0.5f, 1.0f));
    ASSERT_EQ(target.lines.size(), 2u);
    EXPECT_TRUE(target.lines[0].second);
    EXPECT_FALSE(target.lines[1].second);
    ASSERT_EQ(target.lines[0].first.size(), 3u);
    EXPECT_EQ(target.lines[0].first[2], Vector3(20.0f, 21.0f, 22.0f));
    EXPECT_EQ(target.lines[1].first.size(), 2u);
}

TEST(ZelkPhysicsDrawing, TheSolverIsDrawnOnlyWhileOnAndAlive)
{
    PhysicsScene scene;
    std::filesystem::copy_file(std::filesystem::path(KAVRILON_SOURCE_DIR) / "python/scripts/hairdynamics.py",
                               scene.scripts.folder / "HairSimulator.py");
    scene.At(0);
    // A second frame makes a real step after the reset, so the solver has something to show.
    scene.At(160);
    auto* derived = dynamic_cast<IDerivedObject*>(scene.node->GetObjectRef());
    ASSERT_NE(derived, nullptr);
    // The context belongs to the first modifier on the stack. Its local data is what drawing works
    // from, and it is empty until the stack has been evaluated.
    ModContext* mc = derived->GetModContext(0);
    ASSERT_NE(mc, nullptr);
    ASSERT_NE(mc->localData, nullptr) << "made by the evaluation";
    ViewExp& view = scene.session.core->GetActiveViewExp();
    GraphicsWindow* gw = view.getGW();
    // Clears the recording before drawing, so the number returned counts this one call to Display
    // and the recorded calls can be looked at afterwards.
    const auto drawn = [&] {
        gw->ClearRecording();
        scene.modifier->Display(160, scene.node, &view, 0, mc);
        return gw->Recording().calls.size();
    };
    EXPECT_EQ(drawn(), 0u) << "visualizeSolver is off";
    IParamBlock2* display = scene.modifier->GetParamBlockByID(Z::Block_Display);
    display->SetValue(Z::Parameter_VisualizeSolver, 0, 1);
    // The stack is evaluated again after the switch has changed and before drawing, and again
    // after the next change below.
    scene.At(320);
    const size_t calls = drawn();
    EXPECT_GT(calls, 0u) << "the solver's particles and constraints";
    // The number of calls alone would not tell what was drawn, so at least one must have the
    // default particle colour.
    bool particleColour = false;
    for (const DrawCall& call : gw->Recording().calls)
        particleColour = particleColour || (call.lineColor == Point3(0.0f, 1.0f, 1.0f));
    EXPECT_TRUE(particleColour) << "drawn in the default particle colour";
    display->SetValue(Z::Parameter_ShowParticles, 0, 0);
    scene.At(480);
    // Fewer calls than before, with the same solver still running, show that only part of the
    // drawing was switched off.
    EXPECT_LT(drawn(), calls) << "no particles";
}

}  // namespace zelkphysics_test

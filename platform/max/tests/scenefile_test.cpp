/*
 * Checks scene storage from the bottom up: the chunk writer and reader, the counts and callbacks
 * built on them, named selection sets and modifier stacks, and last whole scenes saved, loaded and
 * merged through the global Interface. Most tests write chunks with ChunkWriter, hand its bytes to
 * a ChunkReader and compare what comes back, or damage the bytes first and expect an error.
 * Loading follows one pattern: a chunk must be opened before its contents are read, and closed to
 * reach the next one. A failed load or save must leave the earlier state in place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/namedselsets.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkvalues.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/testing/savedchunks.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/testing/testobject.h"

using namespace testing_host;

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ChunkStreams, NestedChunksPeekAndBoundedReads)
{
    ChunkWriter save;
    save.BeginChunk(0x10);
    save.BeginChunk(0x11);
    ULONG written = 0;
    const int32_t value = 1234;
    EXPECT_EQ(save.Write(&value, sizeof(value), &written), IO_OK);
    EXPECT_EQ(save.CurChunkDepth(), 2);
    save.EndChunk();
    // An empty sibling follows the data chunk, so the reader has to step over the first chunk
    // correctly to find it and must accept a length of zero.
    save.BeginChunk(0x12);
    save.EndChunk();
    save.EndChunk();
    ASSERT_TRUE(save.Ok());

    ChunkReader load(save.Bytes());
    EXPECT_EQ(load.PeekNextChunkID(), 0x10);
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    EXPECT_EQ(load.PeekNextChunkID(), 0x11);
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    EXPECT_EQ(load.CurChunkID(), 0x11);
    EXPECT_EQ(load.CurChunkLength(), 4u);
    EXPECT_EQ(load.CurChunkDepth(), 2);
    EXPECT_EQ(load.OpenChunk(), IO_END) << "a chunk of bytes holds no chunks";
    int64_t tooMuch = 0;
    ULONG read = 0;
    // Eight bytes are asked of a chunk that holds four. The read reports an error but still says
    // how many bytes it delivered, and it does not run on into the next chunk.
    EXPECT_EQ(load.Read(&tooMuch, sizeof(tooMuch), &read), IO_ERROR);
    EXPECT_EQ(read, 4u);
    load.CloseChunk();
    EXPECT_EQ(load.PeekNextChunkID(), 0x12);
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    load.CloseChunk();
    // Both inner chunks are used up, so the outer one has no more to open. Peeking reports this as
    // 0, which therefore cannot serve as the id of a real chunk for code that peeks.
    EXPECT_EQ(load.OpenChunk(), IO_END);
    EXPECT_EQ(load.PeekNextChunkID(), 0);
}

TEST(ChunkStreams, MisuseAndInjectedFailuresAreReported)
{
    ChunkWriter mixed;
    mixed.BeginChunk(1);
    ULONG written = 0;
    char byte = 0;
    mixed.Write(&byte, 1, &written);
    mixed.BeginChunk(2);
    EXPECT_FALSE(mixed.Ok()) << "bytes and chunks in one chunk";

    ChunkWriter failing;
    // A budget of 6 bytes lets the first four through and not the second four. The write that goes
    // over takes nothing at all, so written is 0 and not 2.
    failing.FailAfterBytes(6);
    failing.BeginChunk(1);
    const int32_t value = 7;
    EXPECT_EQ(failing.Write(&value, 4, &written), IO_OK);
    EXPECT_EQ(failing.Write(&value, 4, &written), IO_ERROR);
    EXPECT_EQ(written, 0u);
    failing.EndChunk();
    EXPECT_FALSE(failing.Ok());
}

// A count is judged against the bytes left in its chunk after it, before anything is sized on it.
TEST(ChunkStreams, CountsAreCheckedAgainstWhatTheChunkStillHolds)
{
    // A count is accepted when count times itemBytes fits in the payload: 3 x 4 fills 12 bytes
    // exactly and passes, 4 x 4 needs 16 and fails. The case 0x40000001 x 4 guards the
    // multiplication: cut to 32 bits the product would be 4, just the payload present, so it has
    // to be worked out in a wider type or by division.
    struct Case {
        int64_t count;
        bool is32Signed;
        uint64_t itemBytes;
        size_t payload;  // bytes after the count
        bool accepted;
    };
    const Case cases[] = {
        {3, true, 4, 12, true},           {4, true, 4, 12, false},       {0, true, 8, 0, true},
        {-1, true, 1, 100, false},        {3, false, 4, 12, true},        {0xFFFFFFFF, false, 4, 16, false},
        {0x40000001, false, 4, 4, false}, {5, false, 1, 5, true},         {6, false, 1, 5, false},
        {-1, true, 0, 4, false},  // items of no size: only the sign tells
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.itemBytes << " in " << c.payload);
        ChunkWriter out;
        out.BeginChunk(1);
        ChunkValueWriter values(out);
        if (c.is32Signed)
            values.Put(int32_t(c.count));
        else
            values.Put(uint32_t(c.count));
        // The temporary vector lives until the end of the statement, so the pointer is valid for
        // the call. A payload of 0 passes a length of 0.
        values.Bytes(std::vector<uint8_t>(c.payload, 7).data(), c.payload);
        out.EndChunk();
        ASSERT_TRUE(values.ok);
        ChunkReader in(out.Bytes());
        ASSERT_EQ(in.OpenChunk(), IO_OK);
        bool accepted = false;
        // The count is read back with the signedness it was written with, since -1 and 0xFFFFFFFF
        // are the same four bytes and only the signed overload can refuse the first for its sign.
        if (c.is32Signed) {
            int32_t count = 0;
            accepted = ReadChunkCount(in, count, c.itemBytes);
        } else {
            uint32_t count = 0;
            accepted = ReadChunkCount(in, count, c.itemBytes);
        }
        EXPECT_EQ(accepted, c.accepted);
    }

    // A count the chunk cannot even hold.
    ChunkWriter shortChunk;
    // The chunk holds two bytes where a count takes four, so reading the count itself fails before
    // there is anything to compare.
    shortChunk.BeginChunk(1);
    const uint16_t half = 3;
    ULONG written = 0;
    shortChunk.Write(&half, sizeof(half), &written);
    shortChunk.EndChunk();
    ChunkReader in(shortChunk.Bytes());
    ASSERT_EQ(in.OpenChunk(), IO_OK);
    uint32_t count = 0;
    EXPECT_FALSE(ReadChunkCount(in, count, 1));

    // One failed write is remembered past later ones that succeed.
    struct SecondWriteFails : ISave {
        void BeginChunk(USHORT) override {}
        void EndChunk() override {}
        int CurChunkDepth() override { return 1; }
        // Only the second call fails; the ones after it succeed again. A writer that kept just the
        // latest result would end up reporting success.
        IOResult Write(const void*, ULONG, ULONG*) override { return ++writes == 2 ? IO_ERROR : IO_OK; }
        int writes = 0;
    };
    // The failing second write is made through Put in one round and through Bytes in the other, so
    // both have to record the error.
    for (int failing : {0, 1}) {
        SecondWriteFails save;
        ChunkValueWriter values(save);
        values.Put(int32_t(1));
        EXPECT_TRUE(values.ok);
        if (failing)
            values.Put(int32_t(2));
        else
            values.Bytes("ab", 2);
        values.Array(std::vector<int32_t>{3, 4});
        values.Put(int32_t(5));
        // The first Put, the failing call, two writes from Array and the last Put make five: a
        // failure is recorded but does not stop later writes from being attempted.
        EXPECT_EQ(save.writes, 5);
        EXPECT_FALSE(values.ok) << failing;
    }
}

TEST(ChunkStreams, CorruptHeadersFailWithoutReadingPastTheEnd)
{
    ChunkWriter save;
    save.BeginChunk(1);
    save.BeginChunk(2);
    ULONG written = 0;
    const int32_t value = 9;
    save.Write(&value, 4, &written);
    save.EndChunk();
    save.EndChunk();
    const std::vector<uint8_t> good = save.Bytes();
    // Each case sets the byte at one offset and keeps the first keep bytes. The offset must lie
    // below keep. The two cases that only shorten the data write back the value already there.
    struct Case {
        const char* name;
        size_t at;
        uint8_t byte;
        size_t keep;
    };
    const Case cases[] = {
        {"huge outer length", 10, 0x7F, good.size()},
        {"huge inner length", CHUNK_HEADER_SIZE + 10, 0x7F, good.size()},
        {"unknown kind", 2, 9, good.size()},
        {"truncated", 0, good[0], good.size() - 2},
        {"header cut", 0, good[0], 5},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.keep));
        bytes[c.at] = c.byte;
        ChunkReader load(bytes);
        IOResult result = load.OpenChunk();
        // Damage to the inner header need not show when the outer chunk is opened, so the second
        // open gets its chance to report it. Whichever open meets the damage must give IO_ERROR,
        // not IO_END.
        if (result == IO_OK)
            result = load.OpenChunk();
        EXPECT_EQ(result, IO_ERROR) << c.name;
    }
}

class Callback : public PostLoadCallback {
public:
    Callback(std::vector<int>& log, int id, int priority) : log_(log), id_(id), priority_(priority) {}
    void proc(ILoad*) override { log_.push_back(id_); }
    int Priority() override { return priority_; }

private:
    std::vector<int>& log_;
    int id_;
    int priority_;
};

TEST(ChunkStreams, PostLoadCallbacksRunByPriority)
{
    std::vector<int> log;
    Callback late(log, 1, 7), early(log, 2, 3), normal(log, 3, 5), normal2(log, 4, 5);
    const std::vector<uint8_t> none;
    ChunkReader load(none);
    for (PostLoadCallback* c : std::initializer_list<PostLoadCallback*>{&late, &early, &normal, &normal2})
        load.RegisterPostLoadCallback(c);
    // These callbacks live on the stack, so they have to run before the reader is destroyed: a
    // reader deletes the callbacks it still holds.
    load.RunPostLoadCallbacks();
    // Lower numbers run first: priority 3 is id 2 and priority 7 is id 1. Ids 3 and 4 share
    // priority 5 and keep the order in which they were registered.
    EXPECT_EQ(log, (std::vector<int>{2, 3, 4, 1}));
}

// A callback frees itself when it runs; one dropped by a failed load, or left when the reader
// goes, must be freed all the same.
// Named sets keep their order, names, bits and ids through a save; a load that meets a malformed
// set refuses the whole list and keeps what the list held.
TEST(NamedSelSets, KeepOrderBitsAndIdsThroughASaveAndRefuseMalformedLists)
{
    // The two sets differ in size, and b has bit 33 set, past the first 32 bits, so a save that
    // dropped the size or the upper bits would show.
    BitArray a(5), b(40);
    a.Set(1);
    a.Set(4);
    b.Set(33);
    GenericNamedSelSetList list;
    list.AppendSet(b, 0, "back");
    list.AppendSet(a, 3, "front");
    EXPECT_EQ(list.InsertSet(BitArray(2), 0, "crown"), 1) << "between back and front in name order";
    EXPECT_EQ(list.GetName(1), MSTR("crown"));
    EXPECT_TRUE(list.RemoveSet("crown"));
    EXPECT_FALSE(list.RemoveSet("crown"));
    ChunkWriter save;
    // The list writes its chunks into whichever chunk is open, so the test supplies an enclosing
    // one and opens it again before Load.
    save.BeginChunk(1);
    ASSERT_EQ(list.Save(&save), IO_OK);
    save.EndChunk();
    GenericNamedSelSetList loaded;
    {
        ChunkReader load(save.Bytes());
        ASSERT_EQ(load.OpenChunk(), IO_OK);
        ASSERT_EQ(loaded.Load(&load), IO_OK);
    }
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.GetName(1), MSTR("front"));
    EXPECT_EQ(loaded.GetID(1), 3u);
    EXPECT_EQ(*loaded.GetSet("front"), a);
    EXPECT_EQ(*loaded.GetSet("back"), b);

    struct Bad {
        const char* what;
        std::function<void(ChunkWriter&)> write;
    };
    const std::vector<Bad> bads = {
        {"bits without a name", [](ChunkWriter& w) {
             w.BeginChunk(NAMEDSEL_BITARRAY_CHUNK);
             BitArray(3).Save(&w);
             w.EndChunk();
         }},
        {"a name without bits", [](ChunkWriter& w) {
             w.BeginChunk(NAMEDSEL_STRING_CHUNK);
             w.WriteCString("lost");
             w.EndChunk();
         }},
        {"a bit count past the chunk", [](ChunkWriter& w) {
             w.BeginChunk(NAMEDSEL_STRING_CHUNK);
             w.WriteCString("huge");
             w.EndChunk();
             w.BeginChunk(NAMEDSEL_BITARRAY_CHUNK);
             // Over a thousand million bits are promised with no bytes after the count. The load
             // must compare the count with the chunk before it sizes the array, or this small
             // input would ask for 128 MB.
             const int32_t count = 1 << 30;
             ULONG written = 0;
             w.Write(&count, sizeof(count), &written);
             w.EndChunk();
         }},
        {"an id before any set", [](ChunkWriter& w) {
             w.BeginChunk(NAMEDSEL_ID_CHUNK);
             const DWORD id = 1;
             ULONG written = 0;
             w.Write(&id, sizeof(id), &written);
             w.EndChunk();
         }},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.what);
        ChunkWriter w;
        w.BeginChunk(1);
        bad.write(w);
        w.EndChunk();
        ChunkReader load(w.Bytes());
        ASSERT_EQ(load.OpenChunk(), IO_OK);
        // The same list is used for every case. Because a refused load changes nothing, it still
        // holds its two sets when the next case begins.
        EXPECT_EQ(loaded.Load(&load), IO_ERROR);
        EXPECT_EQ(loaded.Count(), 2);
    }
}

TEST(ChunkStreams, PostLoadCallbacksThatNeverRunAreFreed)
{
    class Counted : public PostLoadCallback {
    public:
        explicit Counted(int& freed) : freed_(freed) {}
        ~Counted() override { ++freed_; }
        // Deleting itself here means the reader may not touch the callback after proc returns,
        // neither to run it again nor to free it.
        void proc(ILoad*) override { delete this; }

    private:
        int& freed_;
    };
    const std::vector<uint8_t> none;
    int freed = 0;
    {
        ChunkReader load(none);
        load.RegisterPostLoadCallback(new Counted(freed));
        load.RegisterPostLoadCallback(new Counted(freed));
        load.DropPostLoadCallbacks();
        EXPECT_EQ(freed, 2);
        load.RunPostLoadCallbacks();
        EXPECT_EQ(freed, 2) << "dropped callbacks do not run afterwards";
        // Registered but neither run nor dropped, so only the reader's destructor at the end of
        // this block can free it.
        load.RegisterPostLoadCallback(new Counted(freed));
    }
    EXPECT_EQ(freed, 3) << "the reader frees what it still holds";
    {
        ChunkReader load(none);
        load.RegisterPostLoadCallback(new Counted(freed));
        // The callback is gone after this call, while the reader lives on to the end of the block.
        // If the reader still kept the pointer, its destructor would delete the object a second
        // time.
        load.RunPostLoadCallbacks();
    }
    EXPECT_EQ(freed, 4) << "a callback that ran is freed once, by itself";
}

// Gives each test an empty scene and a folder of its own on disk, and removes both afterwards. The
// folder's name carries the process id, so test processes running side by side do not write over
// each other's files.
class SceneFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        core = GetCOREInterface();
        // The class directory outlives a single test, while SetUp runs before each one. The static
        // flag keeps the class from being added again.
        static bool registered = false;
        if (!registered)
            core->GetDllDir().AddBuiltInClass(GetTestObjectDesc());
        registered = true;
        core->ResetScene();
        folder = std::filesystem::temp_directory_path() / ("kvmax_scene_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        core->ResetScene();
        std::filesystem::remove_all(folder);
    }

    // Two nodes sharing one object, a child, and a pblock reference to a node.
    void BuildScene()
    {
        // One object serves both boxes, which lets the tests check that sharing survives. The
        // values 77 and "saved" are what the load test looks for.
        auto* object = new TestObject();
        object->pblock->SetValue(Param_Int, 0, 77);
        object->pblock->SetValue(Param_String, 0, "saved");
        INode* a = core->CreateObjectNode(object, "Box001");
        core->CreateObjectNode(object, "Box002");
        core->CreateNode("Child", a);
        core->SelectNode(a);
    }

    Interface* core = nullptr;
    std::filesystem::path folder;
};

TEST_F(SceneFileTest, SaveAndLoadRestoreNodesObjectsAndParameters)
{
    BuildScene();
    const std::string path = (folder / "scene.kvmx").string();
    ASSERT_EQ(SaveScene(*core, path), IO_OK);
    // The scene is emptied before loading, so every node found afterwards must have come from the
    // file.
    core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadScene(*core, path, error), IO_OK) << error;
    INode* a = core->GetINodeByName("Box001");
    INode* b = core->GetINodeByName("Box002");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetObjectRef(), b->GetObjectRef()) << "an instanced object stays one object";
    auto* object = static_cast<TestObject*>(a->GetObjectRef());
    ASSERT_NE(object->pblock, nullptr);
    // The parameter block's link back to its object has to be restored as well as its values.
    EXPECT_EQ(object->pblock->GetOwner(), object);
    EXPECT_EQ(object->pblock->GetInt(Param_Int), 77);
    EXPECT_STREQ(object->pblock->GetStr(Param_String), "saved");
    ASSERT_EQ(a->NumberOfChildren(), 1);
    EXPECT_STREQ(a->GetChildNode(0)->GetName(), "Child");
    ASSERT_EQ(core->GetSelNodeCount(), 1);
    EXPECT_EQ(core->GetSelNode(0), a);
}

// The parameter is the pointer given at registration, here the test's vector of codes.
void RecordCode(void* param, NotifyInfo* info) { static_cast<std::vector<int>*>(param)->push_back(info->intcode); }

TEST_F(SceneFileTest, SavesAndOpensBroadcastTheCodesPlugInsRegisterFor)
{
    // Plug-ins register by number: 0x0D before a save, 10 after an open.
    std::vector<int> codes;
    for (int code : {0x0D, 10})
        RegisterNotification(RecordCode, &codes, code);
    BuildScene();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*core, bytes), IO_OK);
    EXPECT_EQ(codes, (std::vector<int>{0x0D}));
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*core, bytes, error), IO_OK) << error;
    EXPECT_EQ(codes, (std::vector<int>{0x0D, 10}));
    // The registrations hold a pointer to the local vector, so they are removed before it goes out
    // of scope.
    UnRegisterNotification(RecordCode, &codes);
}

TEST_F(SceneFileTest, FailedSaveLeavesThePreviousFile)
{
    BuildScene();
    const std::string path = (folder / "scene.kvmx").string();
    ASSERT_EQ(SaveScene(*core, path), IO_OK);
    const std::vector<uint8_t> before = ReadFile(path);
    // The new name tells the two versions apart: a file with the old bytes still says Box001, and
    // only a completed save can bring back Renamed.
    core->GetINodeByName("Box001")->SetName("Renamed");
    // A write failing anywhere, in the objects or in the nodes, reports IO_ERROR and keeps the old
    // file; a limit past the end saves the whole scene.
    int failures = 0;
    for (uint64_t limit = 0; limit < before.size() + 100; limit += 37) {
        SceneFileOptions failing;
        failing.failAfterBytes = limit;
        const IOResult result = SaveScene(*core, path, failing);
        // The file written beside the target must be gone whether the save failed or succeeded.
        EXPECT_FALSE(std::filesystem::exists(path + ".saving"));
        if (result == IO_ERROR) {
            ++failures;
            EXPECT_EQ(ReadFile(path), before) << "limit " << limit;
            continue;
        }
        std::string error;
        ASSERT_EQ(LoadScene(*core, path, error), IO_OK) << "limit " << limit << ": " << error;
        EXPECT_NE(core->GetINodeByName("Renamed"), nullptr) << "limit " << limit;
        // The first save that gets through ends the test. Leaving the loop any other way means
        // that even a limit beyond the old file's size made the save fail.
        return;
    }
    FAIL() << "no limit let the save through (" << failures << " failures)";
}

// Links planted where the save writes: a link to the scene is written through and stays a link;
// a link at the old temporary's name is neither followed nor left pointing at new bytes.
TEST_F(SceneFileTest, SavesWriteThroughLinksAndNeverThroughPlantedTemporaries)
{
    BuildScene();
    const std::filesystem::path real = folder / "real.kvmx", link = folder / "scene.kvmx", victim = folder / "victim";
    { std::ofstream(victim) << "someone else's"; }
    std::filesystem::create_symlink(victim, link.string() + ".saving");
    // The link's target is a bare file name, resolved from the folder that holds the link and not
    // from the working directory. The target does not exist yet, so the save also has to cope with
    // a link that leads to nothing.
    std::filesystem::create_symlink(real.filename(), link);
    ASSERT_EQ(SaveScene(*core, link.string()), IO_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link to the scene stays a link";
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
    core->ResetScene();
    std::string error;
    // Loading by the real file's path, not through the link, shows that the bytes were written to
    // the target.
    ASSERT_EQ(LoadScene(*core, real.string(), error), IO_OK) << error;
    EXPECT_NE(core->GetINodeByName("Box001"), nullptr);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(SceneFileTest, DamagedFilesLoadNothing)
{
    BuildScene();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*core, bytes), IO_OK);
    core->ResetScene();
    // This marker node stands for the scene the user has open. It must outlast each failed load
    // and disappear with the first one that succeeds.
    core->CreateNode("Current");
    std::string error;
    // Every truncation, and a flipped byte at many places, fails cleanly or loads a whole scene;
    // a failure leaves the current scene.
    for (size_t cut = 0; cut < bytes.size(); cut += 3) {
        // The cut is always shorter than the full data, so no piece is a whole scene. The first is
        // empty and must fail like the rest.
        std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(LoadSceneFromBytes(*core, truncated, error), IO_ERROR) << "cut at " << cut;
        ASSERT_NE(core->GetINodeByName("Current"), nullptr) << "cut at " << cut;
    }
    std::vector<uint8_t> wrongVersion = bytes;
    // Byte 8 belongs to the version number; set to 9, it is the number the error message quotes.
    wrongVersion[8] = 9;
    EXPECT_EQ(LoadSceneFromBytes(*core, wrongVersion, error), IO_ERROR);
    EXPECT_EQ(error, "unsupported scene file version 9");
    ASSERT_EQ(LoadSceneFromBytes(*core, bytes, error), IO_OK) << error;
    EXPECT_EQ(core->GetINodeByName("Current"), nullptr);
}

TEST_F(SceneFileTest, LoadKeepsSavedHandlesAndMergeMapsThemToNewOnes)
{
    BuildScene();
    INode* a = core->GetINodeByName("Box001");
    INode* child = core->GetINodeByName("Child");
    // The handles are copied out as numbers now, because the reset below destroys the nodes they
    // are read from.
    const ULONG savedA = a->GetHandle(), savedChild = child->GetHandle();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*core, bytes), IO_OK);
    // Nodes made in between take other handles: a load must still give the saved ones back.
    core->ResetScene();
    core->CreateNode("Other");
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*core, bytes, error), IO_OK) << error;
    EXPECT_EQ(core->GetINodeByName("Box001")->GetHandle(), savedA);
    EXPECT_EQ(core->GetINodeByName("Child")->GetHandle(), savedChild);
    // Loading has to move the source of new handles past those it restored; otherwise a later node
    // could receive one already in use.
    EXPECT_GT(core->CreateNode("Later")->GetHandle(), savedChild) << "later nodes do not reuse loaded handles";
    auto* loaded = static_cast<TestObject*>(core->GetINodeByName("Box001")->GetObjectRef());
    EXPECT_TRUE(loaded->handleChanges.empty()) << "a load is no merge";

    // A merge into the loaded scene: the same file again, beside the nodes it already holds.
    TestObject::handlesToAsk = {savedA, savedChild, 999999};
    ASSERT_EQ(MergeSceneFromBytes(*core, bytes, error), IO_OK) << error;
    // The list is static and so shared by all test objects. It is cleared to keep later merges
    // from asking about these handles.
    TestObject::handlesToAsk.clear();
    std::vector<INode*> boxes;
    for (int i = 0; i < core->GetRootNode()->NumberOfChildren(); ++i)
        if (std::string(core->GetRootNode()->GetChildNode(i)->GetName()) == "Box001")
            boxes.push_back(core->GetRootNode()->GetChildNode(i));
    ASSERT_EQ(boxes.size(), 2u) << "the merge adds, it does not replace";
    // The scan follows the order of the root's children. The node that was there first comes
    // first, so the second match is the one the merge added.
    INode* merged = boxes[1];
    EXPECT_NE(merged->GetHandle(), savedA);
    auto* object = static_cast<TestObject*>(merged->GetObjectRef());
    // Two merged nodes share this object, yet it is told of the new handles once. The three
    // answers come in the order of handlesToAsk.
    ASSERT_EQ(object->handleChanges.size(), 1u);
    ASSERT_EQ(object->handleChanges[0].size(), 3u);
    EXPECT_EQ(object->handleChanges[0][0], merged->GetHandle());
    EXPECT_EQ(object->handleChanges[0][1], merged->GetChildNode(0)->GetHandle());
    EXPECT_EQ(object->handleChanges[0][2], 999999u) << "a handle the merge did not bring maps to itself";
    EXPECT_TRUE(loaded->handleChanges.empty()) << "objects already in the scene are not told";
}

// A chain of nodes each the child of the one before, as deep as a bad file can make it: built,
// saved, loaded, placed and freed in time linear in its depth and without running out of stack.
TEST_F(SceneFileTest, DeepParentChainsLoadAndFreeWithoutRecursion)
{
    constexpr int kDepth = 100000;
    INode* parent = core->GetRootNode();
    for (int i = 0; i < kDepth; ++i) {
        INode* node = core->CreateNode("link");
        parent->AttachChild(node, FALSE);
        Matrix3 tm;
        tm.SetTrans(Point3(1, 0, 0));
        node->SetLocalTM(tm);
        parent = node;
    }
    // Every link moves 1 along x from its parent, so the last one stands at the depth itself. A
    // float holds whole numbers of this size exactly, so adding them up loses nothing.
    EXPECT_FLOAT_EQ(parent->GetNodeTM(0).GetTrans().x, float(kDepth));
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*core, bytes), IO_OK);
    core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*core, bytes, error), IO_OK) << error;
    INode* deepest = core->GetRootNode();
    int depth = 0;
    // Walks down with a loop, since a recursive walk in the test could itself run out of stack. A
    // node that lost its child or gained a second one ends the walk early, and the depth check
    // catches it.
    while (deepest->NumberOfChildren() == 1) {
        deepest = deepest->GetChildNode(0);
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_FLOAT_EQ(deepest->GetNodeTM(0).GetTrans().x, float(kDepth));
    EXPECT_EQ(core->GetINodeByHandle(deepest->GetHandle()), deepest);
    core->ResetScene();
}

// The modifier count of a stack promises a context chunk for each modifier: a count the rest of
// the object cannot hold is refused before anything is sized on it.
TEST(DerivedObjectLoad, StackCountIsBoundByTheContextsThatFollow)
{
    struct Case {
        uint32_t count;
        int contexts;
        bool loads;
    };
    // The first two cases have as many contexts as the count says. Three modifiers with two
    // contexts fall one short, and 65536 is refused both with no contexts at all and with 40.
    const Case cases[] = {{0, 0, true}, {2, 2, true}, {3, 2, false}, {65536, 0, false}, {65536, 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " modifiers, " << c.contexts << " contexts");
        ChunkWriter save;
        save.BeginChunk(0x0014);
        // The count sits in a chunk of its own, and the contexts follow it as siblings inside the
        // enclosing chunk. The load therefore has to judge the count by what is left in the
        // enclosing chunk, not in the count's.
        save.BeginChunk(0x5301);
        ChunkValueWriter values(save);
        values.Put(c.count);
        save.EndChunk();
        for (int i = 0; i < c.contexts; ++i) {
            save.BeginChunk(0x5302);
            values.Put(uint8_t(0));
            save.EndChunk();
        }
        save.EndChunk();
        ASSERT_TRUE(save.Ok() && values.ok);
        ChunkReader load(save.Bytes());
        ASSERT_EQ(load.OpenChunk(), IO_OK);
        auto* derived = new IDerivedObject();
        EXPECT_EQ(derived->Load(&load) == IO_OK, c.loads);
        if (c.loads) {
            EXPECT_EQ(derived->NumModifiers(), static_cast<int>(c.count));
        }
        // The object is released through DeleteThis after a refused load as well, so a partly
        // loaded stack must be in a state that can be destroyed.
        derived->DeleteThis();
    }
}

}  // namespace

TEST(ChunkStreams, SavedChunksReadBackWithTheirPayloadsAndNesting)
{
    ChunkWriter save;
    const uint32_t value = 0x01020304;
    ULONG written = 0;
    save.BeginChunk(0x542A);
    save.Write(&value, sizeof(value), &written);
    save.EndChunk();
    // This chunk holds only another chunk, so the parsed tree must mark it with hasChunks and put
    // the inner one among its children.
    save.BeginChunk(0x0100);
    save.BeginChunk(0x0101);
    save.Write("ab", 2, &written);
    save.EndChunk();
    save.EndChunk();
    // An empty chunk in last place must still be listed, with an empty payload.
    save.BeginChunk(0x0200);
    save.EndChunk();
    ASSERT_TRUE(save.Ok());
    std::vector<SavedChunk> chunks;
    ASSERT_TRUE(ReadSavedChunks(save.Bytes(), chunks));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].id, 0x542A);
    EXPECT_EQ(chunks[0].payload, (std::vector<uint8_t>{4, 3, 2, 1})) << "payloads are little-endian as written";
    ASSERT_TRUE(chunks[1].hasChunks);
    ASSERT_EQ(chunks[1].children.size(), 1u);
    EXPECT_EQ(chunks[1].children[0].id, 0x0101);
    EXPECT_EQ(chunks[1].children[0].payload, (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_TRUE(chunks[2].payload.empty());

    // The last chunk has no payload, so the byte removed here belongs to its header. A reader that
    // checked only payload lengths would not notice the loss.
    std::vector<uint8_t> cut(save.Bytes().begin(), save.Bytes().end() - 1);
    std::vector<SavedChunk> partial;
    EXPECT_FALSE(ReadSavedChunks(cut, partial)) << "a cut chunk is reported";
}

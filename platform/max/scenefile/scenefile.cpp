/*
 * Turns a scene into a stream of numbered chunks and back. Saving flattens the node tree and
 * whatever the nodes and render lists refer to into two numbered tables, so a pointer becomes an
 * index in the file. Loading works in two stages: the chunks are parsed into holding lists and
 * checked and linked there, and after that the scene is reset (or kept, for a merge) and the nodes
 * are made. Commit has no way to report failure, so bad input has to be refused before it. The
 * current scene path is process-wide state shared by saving, loading and the path getters.
 */
#include "platform/max/scenefile/scenefile.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <algorithm>
#include <set>

#include "nativetools/atomicfile.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/render/atmospheric.h"
#include "platform/max/render/renderer.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkvalues.h"
#include "platform/max/scenefile/chunkwriter.h"

namespace {

// All eight bytes are compared on load, the final zero included. The version follows them, so the
// chunks start at byte 12.
constexpr char kMagic[8] = {'K', 'V', 'M', 'X', 'S', 'C', 'N', 0};
// A reader accepts exactly this number, so raising it makes files written before the change
// unreadable unless ReadSceneBytes learns to take both.
constexpr uint32_t kVersion = 1;

// These ids are stored in files, so an existing value must keep its meaning. SCENE_CHUNK encloses
// the objects, nodes and render lists. An id the loader does not know is closed unread, which lets
// a new chunk be added without breaking the reading loops.
constexpr USHORT SCENE_CHUNK = 0x0001;
constexpr USHORT OBJECTS_CHUNK = 0x0010;
constexpr USHORT OBJECT_CHUNK = 0x0011;
constexpr USHORT OBJECT_HEADER_CHUNK = 0x0012;
constexpr USHORT OBJECT_REFS_CHUNK = 0x0013;
constexpr USHORT OBJECT_DATA_CHUNK = 0x0014;
constexpr USHORT NODES_CHUNK = 0x0020;
constexpr USHORT NODE_CHUNK = 0x0021;
// The state of the node just read: transforms, display and render flags, material, properties.
constexpr USHORT NODE_STATE_CHUNK = 0x0022;
// The keys of the node just read: a count, then a time and four rows of three floats each.
constexpr USHORT NODE_KEYS_CHUNK = 0x0023;
// The handle of the node just read; a load gives it back, a merge maps it to a new one.
constexpr USHORT NODE_HANDLE_CHUNK = 0x0024;
// The scene's render effects, then its atmospherics: a count and object numbers each, in order.
constexpr USHORT RENDER_LISTS_CHUNK = 0x0030;

// The bits go into NodeState::flags and from there into the file, so a new flag takes a free bit
// and the existing ones stay where they are. StateOf and ApplyState must both be extended with it.
enum NodeFlag : uint32_t {
    NODE_HIDDEN = 1u << 0,
    NODE_FROZEN = 1u << 1,
    NODE_RENDERABLE = 1u << 2,
    NODE_CAST_SHADOWS = 1u << 3,
    NODE_RECEIVE_SHADOWS = 1u << 4,
    NODE_PRIMARY_VISIBLE = 1u << 5,
    NODE_SECONDARY_VISIBLE = 1u << 6,
    NODE_VERTEX_COLORS = 1u << 7,
    NODE_SHADE_VERTEX_COLORS = 1u << 8,
};

// Object kinds in an object header.
constexpr uint32_t KIND_CLASS = 0;
// The class ids in the header of such an object are those of the block's owner, not of the block,
// and the block id picks the description within that class.
constexpr uint32_t KIND_PARAMBLOCK = 1;

// Stored as a 4-byte length and the bytes, without a terminating zero: "ab" takes 6 bytes and an
// empty string 4.
void PutString(ISave& save, const char* text)
{
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    WriteChunkValue(save, length);
    ULONG written = 0;
    if (length)
        save.Write(text, length, &written);
}

// Reads what PutString wrote. False means the length or the bytes could not be read, and text may
// then hold zero bytes in place of the real ones.
bool GetString(ILoad& load, std::string& text)
{
    uint32_t length = 0;
    // The last argument is the least number of bytes one item takes, so a count too large for the
    // rest of the chunk is refused before memory is sized on it. Here an item is one character.
    // Other callers pass 4 for a reference number and 8 for a property, which is at least two
    // string lengths.
    if (!ReadChunkCount(load, length, 1))
        return false;
    text.assign(length, '\0');
    ULONG read = 0;
    return length == 0 || load.Read(text.data(), length, &read) == IO_OK;
}

// Numbers every target reachable from the nodes, each once. Nodes an object refers to are not
// objects of the table: a reference to node k is written as -2 - k.
// A reference to scene node n is stored as -2 - n (and n is found the same way).
constexpr int32_t SceneNodeReference(int node) { return -2 - node; }

// An object's number is its position in objects, which is also the order in which object chunks
// are written and read back. The loader can therefore use the number as an index into its own
// list.
class ObjectTable {
public:
    // Returns the target's number, adding it and what it refers to on first sight. An object A
    // that refers to a block B gives A number 0 and B number 1. Null and nodes give -1, and the
    // references of a node are not followed from here.
    int Add(ReferenceTarget* target)
    {
        // Nodes are saved as nodes; what refers to one keeps the node's number instead.
        if (!target || target->SuperClassID() == BASENODE_CLASS_ID)
            return -1;
        auto at = index_.find(target);
        if (at != index_.end())
            return at->second;
        const int index = static_cast<int>(objects.size());
        // Recorded before the references are visited, so an object reached again through its own
        // references is found above and the recursion ends.
        index_[target] = index;
        objects.push_back(target);
        for (int i = 0; i < target->NumRefs(); ++i)
            Add(target->GetReference(i));
        return index;
    }
    // Null is never put in the index, so a missing object, a missing material and an unknown
    // target all come out as -1.
    int IndexOf(ReferenceTarget* target) const
    {
        auto at = index_.find(target);
        return at == index_.end() ? -1 : at->second;
    }
    // Gives the value stored for a reference: 0 and up for a table object, -1 for none, -2 and
    // down for a node. Node 0 is stored as -2 and node 3 as -5. A node that is not in the map,
    // such as the scene root, is stored as -1.
    int ReferenceOf(ReferenceTarget* target, const std::map<INode*, int>& nodes) const
    {
        if (target && target->SuperClassID() == BASENODE_CLASS_ID) {
            auto at = nodes.find(static_cast<INode*>(target));
            return at == nodes.end() ? -1 : SceneNodeReference(at->second);
        }
        return IndexOf(target);
    }
    std::vector<ReferenceTarget*> objects;

private:
    std::map<ReferenceTarget*, int> index_;
};

// Parents before children, depth first, without recursion (a parent chain may be very long).
void CollectNodes(INode* top, std::vector<INode*>& nodes)
{
    // Children are pushed last to first so that the first is popped first. If top has children A
    // and B, and A has a child C, the result is A, C, B. The top node itself is left out. The
    // loader depends on this order, because it refuses a node whose parent has not been read yet.
    std::vector<INode*> pending;
    for (int i = top->NumberOfChildren() - 1; i >= 0; --i)
        pending.push_back(top->GetChildNode(i));
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        nodes.push_back(node);
        for (int i = node->NumberOfChildren() - 1; i >= 0; --i)
            pending.push_back(node->GetChildNode(i));
    }
}

// A block is saved with its owner's class and its id, so the loader finds its description.
// Descriptions of blocks loaded without their class's: kept for the process, as blocks do not own
// their descriptions.
ParamBlockDesc2* UnnamedBlockDescription(ClassDesc2* cd, BlockID id)
{
    static std::deque<std::unique_ptr<ParamBlockDesc2>> made;
    made.push_back(std::make_unique<ParamBlockDesc2>(id, _M(""), 0, nullptr, 0));
    // The owner's class is set so that a block still under this description can be saved again:
    // BlockOwnerClass looks it up here.
    made.back()->cd = cd;
    return made.back().get();
}

// Replaces both ids with those of the class that describes the block. When the description names
// no class it returns false and leaves them alone, and the save then fails, since the loader would
// have no class to look under.
bool BlockOwnerClass(IParamBlock2* block, SClass_ID& superClass, Class_ID& classId)
{
    ClassDesc2* cd = block->GetDesc()->cd;
    if (!cd)
        return false;
    superClass = cd->SuperClassID();
    classId = cd->ClassID();
    return true;
}

// In the loader's list target is not null, because an object that could not be made is not added.
// The numbers in refs stay as they were in the file until Link and Commit turn them into pointers.
struct LoadedObject {
    ReferenceTarget* target = nullptr;
    std::vector<int32_t> refs;
};

// Written as it is in memory: 4-byte fields only, so no padding.
struct NodeState {
    // Together the defaults describe a visible, renderable node with identity transforms. A node
    // whose state chunk is absent from the file is created with them. The struct is copied to the
    // file whole, so adding, removing or reordering a field changes the format.
    Point3 tm[4] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, 0, 0)};
    Point3 offsetPos;
    // Order x, y, z, w, as StateOf fills it and ApplyState reads it, so the default is no
    // rotation.
    float offsetRot[4] = {0, 0, 0, 1};
    Point3 offsetScale = Point3(1, 1, 1);
    float offsetScaleAxis[4] = {0, 0, 0, 1};
    uint32_t wireColor = 0x00E0E0E0;
    uint32_t flags = NODE_RENDERABLE | NODE_CAST_SHADOWS | NODE_RECEIVE_SHADOWS | NODE_PRIMARY_VISIBLE | NODE_SECONDARY_VISIBLE;
    float visibility = 1.0f;
    int32_t vertexColorType = 0;
    int32_t vertexColorChannel = 0;
    // A number in the object table, -1 for no material.
    int32_t material = -1;
};

// Filled by up to four chunks in a row: the node itself, then its handle, state and keys. What a
// chunk does not supply keeps the default given here.
struct LoadedNode {
    std::string name;
    int32_t parent = -1;
    int32_t object = -1;
    uint8_t selected = 0;
    uint32_t handle = 0;  // 0: none saved
    NodeState state;
    std::vector<std::pair<std::string, std::string>> props;
    std::map<TimeValue, Matrix3> keys;
};

// The table must already hold the node's material. One that was not added would be stored as -1
// and be lost on load.
NodeState StateOf(INode* node, const ObjectTable& table)
{
    NodeState state;
    const Matrix3& tm = node->GetLocalTM();
    for (int r = 0; r < 4; ++r)
        state.tm[r] = tm.GetRow(r);
    state.offsetPos = node->GetObjOffsetPos();
    const Quat q = node->GetObjOffsetRot();
    const float rot[4] = {q.x, q.y, q.z, q.w};
    std::copy(rot, rot + 4, state.offsetRot);
    const ScaleValue scale = node->GetObjOffsetScale();
    state.offsetScale = scale.s;
    const float axis[4] = {scale.q.x, scale.q.y, scale.q.z, scale.q.w};
    std::copy(axis, axis + 4, state.offsetScaleAxis);
    state.wireColor = node->GetWireColor();
    state.flags = (node->IsHidden() ? NODE_HIDDEN : 0u) | (node->IsFrozen() ? NODE_FROZEN : 0u) |
                  (node->Renderable() ? NODE_RENDERABLE : 0u) | (node->CastShadows() ? NODE_CAST_SHADOWS : 0u) |
                  (node->RcvShadows() ? NODE_RECEIVE_SHADOWS : 0u) |
                  (node->GetPrimaryVisibility() ? NODE_PRIMARY_VISIBLE : 0u) |
                  (node->GetSecondaryVisibility() ? NODE_SECONDARY_VISIBLE : 0u) |
                  (node->GetCVertMode() ? NODE_VERTEX_COLORS : 0u) | (node->GetShadeCVerts() ? NODE_SHADE_VERTEX_COLORS : 0u);
    // Only the value at time 0 is kept, and ApplyState puts it back at time 0.
    state.visibility = node->GetVisibility(0);
    state.vertexColorType = node->GetVertexColorType();
    state.vertexColorChannel = node->GetVertexColorMapChannel();
    state.material = table.IndexOf(node->GetMtlRef());
    return state;
}

// The counterpart of StateOf, except for the material: that is a table number here, and Commit
// sets it because it has the loaded objects at hand.
void ApplyState(INode* node, const NodeState& state)
{
    node->SetLocalTM(Matrix3(state.tm[0], state.tm[1], state.tm[2], state.tm[3]));
    node->SetObjOffsetPos(state.offsetPos);
    node->SetObjOffsetRot(Quat(state.offsetRot[0], state.offsetRot[1], state.offsetRot[2], state.offsetRot[3]));
    node->SetObjOffsetScale(ScaleValue(state.offsetScale, Quat(state.offsetScaleAxis[0], state.offsetScaleAxis[1],
                                                                state.offsetScaleAxis[2], state.offsetScaleAxis[3])));
    node->SetWireColor(state.wireColor);
    node->Hide((state.flags & NODE_HIDDEN) != 0);
    node->Freeze((state.flags & NODE_FROZEN) != 0);
    node->SetRenderable((state.flags & NODE_RENDERABLE) != 0);
    node->SetCastShadows((state.flags & NODE_CAST_SHADOWS) != 0);
    node->SetRcvShadows((state.flags & NODE_RECEIVE_SHADOWS) != 0);
    node->SetPrimaryVisibility((state.flags & NODE_PRIMARY_VISIBLE) != 0);
    node->SetSecondaryVisibility((state.flags & NODE_SECONDARY_VISIBLE) != 0);
    node->SetCVertMode((state.flags & NODE_VERTEX_COLORS) != 0);
    node->SetShadeCVerts((state.flags & NODE_SHADE_VERTEX_COLORS) != 0);
    node->SetVisibility(0, state.visibility);
    node->SetVertexColorType(state.vertexColorType);
    node->SetVertexColorMapChannel(state.vertexColorChannel);
}

}  // namespace

// Bytes is changed only when the save succeeds; on failure the caller's content stays as it was.
IOResult SaveSceneToBytes(Interface& core, std::vector<uint8_t>& bytes, const SceneFileOptions& options)
{
    std::vector<INode*> nodes;
    CollectNodes(core.GetRootNode(), nodes);
    ObjectTable table;
    // Everything has to be numbered before the first chunk is written, because an object's
    // references may name objects that come later in the table.
    for (INode* node : nodes) {
        table.Add(node->GetObjectRef());
        table.Add(node->GetMtlRef());
    }

    // The render lists' entries, with what they refer to (their node lists keep node numbers).
    std::vector<int32_t> effects, atmospherics;
    // Empty slots are skipped, so the saved list closes up: an effect, a gap and another effect
    // come back as two neighbours.
    for (int i = 0; i < GetSceneRenderEffects().Count(); ++i)
        if (Effect* effect = GetSceneRenderEffects().Get(i))
            effects.push_back(table.Add(effect));
    for (int i = 0; i < GetSceneAtmospherics().Count(); ++i)
        if (Atmospheric* atmospheric = GetSceneAtmospherics().Get(i))
            atmospherics.push_back(table.Add(atmospheric));

    // Needed before the nodes are written, since the objects come first in the file and their
    // references may name nodes.
    std::map<INode*, int> nodeIndex;
    for (size_t i = 0; i < nodes.size(); ++i)
        nodeIndex[nodes[i]] = static_cast<int>(i);

    BroadcastNotification(NOTIFY_FILE_PRE_SAVE);
    ChunkWriter save;
    save.FailAfterBytes(options.failAfterBytes);
    save.BeginChunk(SCENE_CHUNK);
    save.BeginChunk(OBJECTS_CHUNK);
    // An error is remembered rather than returned at once, so BeginChunk and EndChunk stay paired
    // to the end. It is looked at together with the writer's own state before any byte is handed
    // out.
    IOResult result = IO_OK;
    for (ReferenceTarget* object : table.objects) {
        save.BeginChunk(OBJECT_CHUNK);
        save.BeginChunk(OBJECT_HEADER_CHUNK);
        SClass_ID superClass = object->SuperClassID();
        Class_ID classId = object->ClassID();
        uint32_t kind = KIND_CLASS;
        int16_t blockId = 0;
        // A parameter block cannot be made from its own class alone, so the header names the
        // owner's class and the block id instead.
        if (auto* block = dynamic_cast<IParamBlock2*>(object)) {
            kind = KIND_PARAMBLOCK;
            blockId = block->ID();
            if (!BlockOwnerClass(block, superClass, classId))
                result = IO_ERROR;
        }
        // ReadObject reads these five values in the same order and widths: four of 4 bytes, then
        // the 2-byte block id, which is 0 for a plain object.
        WriteChunkValue(save, kind);
        WriteChunkValue(save, uint32_t(superClass));
        WriteChunkValue(save, uint32_t(classId.PartA()));
        WriteChunkValue(save, uint32_t(classId.PartB()));
        WriteChunkValue(save, blockId);
        save.EndChunk();
        save.BeginChunk(OBJECT_REFS_CHUNK);
        // One entry is written for each reference slot, with -1 for an empty one, so that an
        // entry's position is the reference's index on load.
        WriteChunkValue(save, uint32_t(object->NumRefs()));
        for (int i = 0; i < object->NumRefs(); ++i)
            WriteChunkValue(save, int32_t(table.ReferenceOf(object->GetReference(i), nodeIndex)));
        save.EndChunk();
        save.BeginChunk(OBJECT_DATA_CHUNK);
        if (object->Save(&save) != IO_OK)
            result = IO_ERROR;
        save.EndChunk();
        save.EndChunk();
    }
    save.EndChunk();
    save.BeginChunk(NODES_CHUNK);
    for (INode* node : nodes) {
        save.BeginChunk(NODE_CHUNK);
        PutString(save, node->GetName());
        INode* parent = node->GetParentNode();
        // A child of the root has a parent that is not in the map, so it gets -1 and is left at
        // the top level on load.
        WriteChunkValue(save, int32_t(parent && nodeIndex.count(parent) ? nodeIndex[parent] : -1));
        WriteChunkValue(save, int32_t(table.IndexOf(node->GetObjectRef())));
        WriteChunkValue(save, uint8_t(node->Selected() ? 1 : 0));
        save.EndChunk();
        // A chunk holds either bytes or chunks, and the node chunk holds bytes. The handle, state
        // and keys are therefore written after it at the same level, and the loader gives them to
        // the last node read.
        save.BeginChunk(NODE_HANDLE_CHUNK);
        WriteChunkValue(save, uint32_t(node->GetHandle()));
        save.EndChunk();
        save.BeginChunk(NODE_STATE_CHUNK);
        const NodeState state = StateOf(node, table);
        WriteChunkValue(save, state);
        WriteChunkValue(save, uint32_t(node->UserProperties().size()));
        for (const auto& [key, value] : node->UserProperties()) {
            PutString(save, key.data());
            PutString(save, value.data());
        }
        save.EndChunk();
        // Without this chunk the loaded node has no keys and takes its transform from the state
        // alone.
        if (node->IsTMAnimated()) {
            save.BeginChunk(NODE_KEYS_CHUNK);
            WriteChunkValue(save, uint32_t(node->LocalTMKeys().size()));
            for (const auto& [t, tm] : node->LocalTMKeys()) {
                WriteChunkValue(save, int32_t(t));
                for (int r = 0; r < 4; ++r)
                    WriteChunkValue(save, tm.GetRow(r));
            }
            save.EndChunk();
        }
    }
    save.EndChunk();
    save.BeginChunk(RENDER_LISTS_CHUNK);
    // The order matters: the lists carry no label, and ReadRenderLists takes the first as effects
    // and the second as atmospherics.
    for (const std::vector<int32_t>* list : {&effects, &atmospherics}) {
        WriteChunkValue(save, uint32_t(list->size()));
        for (int32_t object : *list)
            WriteChunkValue(save, object);
    }
    save.EndChunk();
    save.EndChunk();
    if (result != IO_OK || !save.Ok())
        return IO_ERROR;
    bytes.assign(kMagic, kMagic + sizeof(kMagic));
    // Lowest byte first whatever the machine's byte order, so version 1 is stored as 1, 0, 0, 0.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(kVersion >> (8 * i)));
    bytes.insert(bytes.end(), save.Bytes().begin(), save.Bytes().end());
    BroadcastNotification(NOTIFY_FILE_POST_SAVE);
    return IO_OK;
}

namespace {

std::string& SceneFilePathStore()
{
    static std::string path;
    return path;
}

std::string& PlacedFilePathStore()
{
    static std::string path;
    return path;
}

}  // namespace

const std::string& GetSceneFilePath() { return SceneFilePathStore(); }
// The path the file will finally have. It differs from the scene's path only during a save that
// was given a placedAs; otherwise the scene's own path is returned.
const std::string& GetScenePlacedFilePath()
{
    return PlacedFilePathStore().empty() ? SceneFilePathStore() : PlacedFilePathStore();
}
void ClearSceneFilePath() { SceneFilePathStore().clear(); }

// The scene is first turned into bytes in memory and the target is opened only after that has
// worked, so an object that fails to save leaves the file on disk untouched.
IOResult SaveScene(Interface& core, const std::string& path, const SceneFileOptions& options)
{
    std::vector<uint8_t> bytes;
    // What is saved already sees the path it is saved under (files written beside the scene) and
    // the one the file will have in place (the names it records); a failed save gives the old path back.
    const std::string previous = SceneFilePathStore();
    SceneFilePathStore() = path;
    // Clears the placed path on leaving the block, by whatever way, so the getter falls back to
    // the scene's path again.
    struct Placed {
        explicit Placed(const std::string& path) { PlacedFilePathStore() = path; }
        ~Placed() { PlacedFilePathStore().clear(); }
    };
    IOResult saved = IO_ERROR;
    {
        const Placed placed(options.placedAs);
        saved = SaveSceneToBytes(core, bytes, options);
    }
    if (saved != IO_OK) {
        SceneFilePathStore() = previous;
        return IO_ERROR;
    }
    // A fresh temporary beside the target (never one already there), synced before the rename; a
    // symbolic link to the scene stays a link and its target gets the new contents.
    Tavrin::AtomicFile file;
    if (!file.Open(path) || !file.Write(bytes.data(), bytes.size()) || !file.Commit()) {
        SceneFilePathStore() = previous;
        return IO_ERROR;
    }
    return IO_OK;
}

namespace {

// The handles a merge gave, known by a part value while the merge tells its objects.
class SceneMergeManager : public IMergeManager {
public:
    // Registers itself for as long as it lives. Parts count up from 1 and are not handed out twice
    // in a process unless the counter wraps. Copying is disabled because the map holds this
    // object's address.
    explicit SceneMergeManager(std::map<ULONG, ULONG> handles) : handles_(std::move(handles)), part_(++lastPart_)
    {
        Live()[part_] = this;
    }
    ~SceneMergeManager() override { Live().erase(part_); }
    SceneMergeManager(const SceneMergeManager&) = delete;
    SceneMergeManager& operator=(const SceneMergeManager&) = delete;

    // A handle the merge did not map comes back unchanged.
    ULONG GetNewHandle(ULONG oldHandle) override
    {
        const auto found = handles_.find(oldHandle);
        return found == handles_.end() ? oldHandle : found->second;
    }
    PartID Part() const { return part_; }
    static std::map<PartID, IMergeManager*>& Live()
    {
        static std::map<PartID, IMergeManager*> live;
        return live;
    }

private:
    std::map<ULONG, ULONG> handles_;
    PartID part_;
    static inline PartID lastPart_ = 0;
};

// Holds a parsed scene apart from the real one. Read comes first, and Commit may follow only if
// Read returned true, as it uses the file's numbers as indexes without checking them again. The
// destructor then frees what nobody took over, or everything if Commit was not reached.
class SceneLoad {
public:
    SceneLoad(Interface& core, ChunkReader& load) : core_(core), load_(load) {}
    ~SceneLoad()
    {
        if (committed_) {
            // Objects no node or object refers to have no owner: they go (and with them what only
            // they referred to, so the list is taken before anything is freed).
            std::vector<ReferenceTarget*> orphans;
            // An object without dependents is referred to by no other one in the list, so freeing
            // one orphan does not free another that is still waiting its turn.
            for (auto& object : objects_)
                if (object.target->NumDependents() == 0)
                    orphans.push_back(object.target);
            for (ReferenceTarget* orphan : orphans)
                orphan->DeleteThis();
            return;
        }
        // A failed load: unlink the loaded objects from each other first, so each is freed once.
        std::set<ReferenceTarget*> loaded;
        // Only references between loaded objects are cut. What an object made for itself stays
        // attached to it.
        for (auto& object : objects_)
            loaded.insert(object.target);
        for (auto& object : objects_)
            for (int i = 0; i < object.target->NumRefs(); ++i)
                if (loaded.count(object.target->GetReference(i)))
                    object.target->ReplaceReference(i, nullptr, false);
        for (auto& object : objects_)
            object.target->DeleteThis();
    }

    bool Read(std::string& error)
    {
        if (load_.OpenChunk() != IO_OK || load_.CurChunkID() != SCENE_CHUNK)
            return Fail(error, "not a scene file");
        IOResult result = IO_OK;
        // Chunks are taken in whatever order they come. IO_END leaves the loop normally, and
        // IO_ERROR is told apart below.
        while ((result = load_.OpenChunk()) == IO_OK) {
            const USHORT id = load_.CurChunkID();
            if (id == OBJECTS_CHUNK && !ReadObjects(error))
                return false;
            if (id == NODES_CHUNK && !ReadNodes(error))
                return false;
            if (id == RENDER_LISTS_CHUNK && !ReadRenderLists(error))
                return false;
            load_.CloseChunk();
        }
        if (result == IO_ERROR)
            return Fail(error, "corrupt chunk");
        load_.CloseChunk();
        // Linking waits for the end of the file, because an object may refer to objects and nodes
        // that are read after it.
        return Link(error);
    }

    // A load replaces the scene and gives nodes their saved handles; a merge adds the nodes to the
    // scene with new handles and tells every merged object how they map.
    void Commit(bool merge)
    {
        if (!merge)
            core_.ResetScene();
        // Runs parallel to nodes_: entry k is the scene node made from file node k. ReadNodes has
        // made sure that a parent's number is below its child's, so the parent is already here
        // when the child needs it.
        std::vector<INode*> made;
        std::map<ULONG, ULONG> newHandles;
        // After a reset the scene holds only its root and the nodes made here: their handles are
        // known without searching the scene for each one.
        std::set<ULONG> taken{core_.GetRootNode()->GetHandle()};
        for (const LoadedNode& loaded : nodes_) {
            // Made at the top and linked as it stands: its own frame comes from the file, so the
            // parent's world frame (a walk up a chain that may be long) is never needed.
            INode* node = core_.CreateNode(loaded.name.c_str());
            if (loaded.parent >= 0)
                made[static_cast<size_t>(loaded.parent)]->AttachChild(node, FALSE);
            if (loaded.handle != 0) {
                // A handle already held by the root or by a node made earlier is not given out
                // twice; the later node keeps the one it was created with. If two nodes were saved
                // with handle 7, the first gets 7 and the second keeps its own.
                if (!merge && !taken.count(loaded.handle))
                    node->SetHandle(loaded.handle);
                newHandles[loaded.handle] = node->GetHandle();
            }
            taken.insert(node->GetHandle());
            if (loaded.object >= 0)
                node->SetObjectRef(objects_[static_cast<size_t>(loaded.object)].target);
            ApplyState(node, loaded.state);
            if (!loaded.keys.empty())
                node->SetLocalTMKeys(loaded.keys);
            if (loaded.state.material >= 0)
                node->SetMtl(objects_[static_cast<size_t>(loaded.state.material)].target);
            for (const auto& [key, value] : loaded.props)
                node->SetUserPropString(key.c_str(), value.c_str());
            if (loaded.selected)
                core_.SelectNode(node, 0);
            made.push_back(node);
        }
        // References to nodes, now that the nodes exist.
        for (const LoadedObject& object : objects_)
            for (size_t i = 0; i < object.refs.size(); ++i)
                if (object.refs[i] < -1)
                    object.target->ReplaceReference(static_cast<int>(i), made[static_cast<size_t>(SceneNodeReference(object.refs[i]))], false);
        // A merge brings nodes and objects only: the scene keeps its own render lists.
        if (!merge) {
            // The plain casts here and for the atmospherics rest on Link, which has checked the
            // range and the type of each entry.
            for (int32_t effect : effects_)
                GetSceneRenderEffects().Append(static_cast<Effect*>(objects_[static_cast<size_t>(effect)].target));
            for (int32_t atmospheric : atmospherics_)
                GetSceneAtmospherics().Append(static_cast<Atmospheric*>(objects_[static_cast<size_t>(atmospheric)].target));
        }
        // From here on the scene owns the objects, and the destructor frees only those without
        // dependents.
        committed_ = true;
        if (merge) {
            // Lives only for the notifications below. A receiver can look it up with
            // MergeManagerOfPart during its call but must not keep the pointer.
            SceneMergeManager manager(std::move(newHandles));
            PartID part = manager.Part();
            for (const LoadedObject& object : objects_)
                object.target->NotifyRefChanged(FOREVER, nullptr, part, REFMSG_NODE_HANDLE_CHANGED, false);
        }
    }

private:
    bool Fail(std::string& error, const std::string& why)
    {
        error = why;
        return false;
    }

    bool ReadObjects(std::string& error)
    {
        IOResult result = IO_OK;
        while ((result = load_.OpenChunk()) == IO_OK) {
            if (load_.CurChunkID() == OBJECT_CHUNK && !ReadObject(error))
                return false;
            load_.CloseChunk();
        }
        return result == IO_END || Fail(error, "corrupt object list");
    }

    // Expects one header before any references or data, since those need the object it creates. A
    // false return leaves chunks open, which does no harm as the whole load is then given up.
    bool ReadObject(std::string& error)
    {
        // Kept in the list from the start, so a failure below still frees it.
        LoadedObject* loaded = nullptr;
        bool haveHeader = false;
        IOResult result = IO_OK;
        while ((result = load_.OpenChunk()) == IO_OK) {
            const USHORT id = load_.CurChunkID();
            if (id == OBJECT_HEADER_CHUNK) {
                uint32_t kind = 0, superClass = 0, a = 0, b = 0;
                int16_t blockId = 0;
                if (!ReadChunkValue(load_, kind) || !ReadChunkValue(load_, superClass) || !ReadChunkValue(load_, a) || !ReadChunkValue(load_, b) || !ReadChunkValue(load_, blockId))
                    return Fail(error, "truncated object header");
                if (haveHeader)
                    return Fail(error, "object with two headers");
                // A null result ends the load before anything is added, which is why the
                // destructor can use each target without a test.
                ReferenceTarget* target = Make(kind, superClass, Class_ID(a, b), blockId, error);
                if (!target)
                    return false;
                objects_.push_back({target, {}});
                loaded = &objects_.back();
                haveHeader = true;
            } else if (id == OBJECT_REFS_CHUNK) {
                uint32_t count = 0;
                if (!haveHeader)
                    return Fail(error, "object references before its header");
                if (!ReadChunkCount(load_, count, 4))
                    return Fail(error, "corrupt reference list");
                loaded->refs.resize(count);
                for (int32_t& ref : loaded->refs)
                    ReadChunkValue(load_, ref);
            } else if (id == OBJECT_DATA_CHUNK) {
                if (!haveHeader)
                    return Fail(error, "object data before its header");
                // The object reads its data before Link has restored its references. Work that
                // needs them belongs in a post-load callback, which runs after Commit.
                if (loaded->target->Load(&load_) != IO_OK)
                    return Fail(error, "an object could not read its data");
            }
            load_.CloseChunk();
        }
        if (result == IO_ERROR || !haveHeader)
            return Fail(error, "corrupt object");
        return true;
    }

    // For a block the class looked up is the owner's. A class that is not registered refuses the
    // whole file; it is not skipped. Returns null with error set.
    ReferenceTarget* Make(uint32_t kind, SClass_ID superClass, const Class_ID& classId, int16_t blockId, std::string& error)
    {
        ClassDesc* desc = core_.GetDllDir().FindClass(superClass, classId);
        if (!desc) {
            error = "unknown class (" + std::to_string(classId.PartA()) + ", " + std::to_string(classId.PartB()) + ")";
            return nullptr;
        }
        if (kind == KIND_PARAMBLOCK) {
            auto* cd2 = dynamic_cast<ClassDesc2*>(desc);
            ParamBlockDesc2* blockDesc = cd2 ? cd2->GetParamBlockDescByID(blockId) : nullptr;
            if (!cd2) {
                error = "unknown parameter block";
                return nullptr;
            }
            // A block its class describes only at run time loads under a description of no names,
            // which its owner later replaces.
            if (!blockDesc)
                blockDesc = UnnamedBlockDescription(cd2, blockId);
            // Made without an owner. Link gives it the first loaded object found to refer to it.
            return CreateParameterBlock2(blockDesc, nullptr);
        }
        if (kind != KIND_CLASS) {
            error = "unknown object kind";
            return nullptr;
        }
        void* made = desc->Create(TRUE);
        if (!made)
            error = "class could not be created";
        // A cast from void* does not adjust the address, so Create has to hand out a pointer that
        // is also the address of the object's ReferenceTarget part.
        return static_cast<ReferenceTarget*>(made);
    }

    bool ReadNodes(std::string& error)
    {
        IOResult result = IO_OK;
        while ((result = load_.OpenChunk()) == IO_OK) {
            if (load_.CurChunkID() == NODE_CHUNK) {
                LoadedNode node;
                if (!GetString(load_, node.name) || !ReadChunkValue(load_, node.parent) || !ReadChunkValue(load_, node.object) ||
                    !ReadChunkValue(load_, node.selected))
                    return Fail(error, "truncated node");
                // Parents come before their children.
                if (node.parent < -1 || node.parent >= static_cast<int32_t>(nodes_.size()))
                    return Fail(error, "node with a bad parent");
                nodes_.push_back(std::move(node));
            } else if (load_.CurChunkID() == NODE_HANDLE_CHUNK) {
                if (nodes_.empty() || !ReadChunkValue(load_, nodes_.back().handle))
                    return Fail(error, "node handle without a node");
            } else if (load_.CurChunkID() == NODE_STATE_CHUNK) {
                if (nodes_.empty())
                    return Fail(error, "node state without a node");
                LoadedNode& node = nodes_.back();
                uint32_t count = 0;
                if (!ReadChunkValue(load_, node.state) || !ReadChunkCount(load_, count, 8))
                    return Fail(error, "truncated node state");
                for (uint32_t i = 0; i < count; ++i) {
                    std::string key, value;
                    if (!GetString(load_, key) || !GetString(load_, value))
                        return Fail(error, "truncated node property");
                    node.props.emplace_back(std::move(key), std::move(value));
                }
            } else if (load_.CurChunkID() == NODE_KEYS_CHUNK) {
                if (nodes_.empty())
                    return Fail(error, "node keys without a node");
                LoadedNode& node = nodes_.back();
                uint32_t count = 0;
                // The least size of one key: a 4-byte time and four rows of 12 bytes, 52 in all.
                constexpr uint64_t kKeyBytes = 4 + 4 * sizeof(Point3);
                if (!ReadChunkCount(load_, count, kKeyBytes))
                    return Fail(error, "truncated node keys");
                for (uint32_t i = 0; i < count; ++i) {
                    int32_t t = 0;
                    Point3 rows[4];
                    if (!ReadChunkValue(load_, t) || !ReadChunkValue(load_, rows[0]) || !ReadChunkValue(load_, rows[1]) || !ReadChunkValue(load_, rows[2]) ||
                        !ReadChunkValue(load_, rows[3]))
                        return Fail(error, "truncated node keys");
                    // The map sorts the keys by time, and of two keys with the same time the later
                    // one in the file wins.
                    node.keys[t] = Matrix3(rows[0], rows[1], rows[2], rows[3]);
                }
            }
            load_.CloseChunk();
        }
        return result == IO_END || Fail(error, "corrupt node list");
    }

    bool ReadRenderLists(std::string& error)
    {
        for (std::vector<int32_t>* list : {&effects_, &atmospherics_}) {
            uint32_t count = 0;
            if (!ReadChunkCount(load_, count, 4))
                return Fail(error, "corrupt render lists");
            // Each entry is overwritten by the loop or the load fails. Whether the numbers name
            // real objects is not known until Link.
            list->assign(count, -1);
            for (int32_t& object : *list)
                if (!ReadChunkValue(load_, object))
                    return Fail(error, "corrupt render lists");
        }
        return true;
    }

    // Checks all the numbers first and changes references only after that. A failure in the second
    // part leaves objects half linked, which the destructor can deal with because it cuts the
    // links before freeing.
    bool Link(std::string& error)
    {
        const int32_t count = static_cast<int32_t>(objects_.size());
        // Each entry must name an object of its list's kind: the renderer calls it as one.
        for (int32_t effect : effects_)
            if (effect < 0 || effect >= count || !dynamic_cast<Effect*>(objects_[static_cast<size_t>(effect)].target))
                return Fail(error, "a render effect that is no effect");
        for (int32_t atmospheric : atmospherics_)
            if (atmospheric < 0 || atmospheric >= count ||
                !dynamic_cast<Atmospheric*>(objects_[static_cast<size_t>(atmospheric)].target))
                return Fail(error, "an atmospheric that is no atmospheric");
        for (const LoadedNode& node : nodes_)
            if (node.object < -1 || node.object >= count || node.state.material < -1 || node.state.material >= count)
                return Fail(error, "node refers to a missing object");
        for (const LoadedObject& object : objects_) {
            // Fewer references than the object has are accepted, and the slots beyond the saved
            // list keep what the object set up itself.
            if (object.refs.size() > static_cast<size_t>(std::max(object.target->NumRefs(), 0)))
                return Fail(error, "more references than the object has");
            // With three nodes, -4 names node 2 and passes, while -5 would be node 3 and is
            // refused. -1 means no reference.
            for (int32_t ref : object.refs)
                if (ref >= count || (ref < -1 && SceneNodeReference(ref) >= static_cast<int32_t>(nodes_.size())))
                    return Fail(error, "reference to a missing object");
        }
        // Tells file objects from those the objects made for themselves. Only the latter may be
        // freed below, as the destructor still goes through the file objects.
        std::set<ReferenceTarget*> loaded;
        for (const LoadedObject& object : objects_)
            loaded.insert(object.target);
        for (const LoadedObject& object : objects_)
            for (size_t i = 0; i < object.refs.size(); ++i)
                if (object.refs[i] >= 0) {
                    ReferenceTarget* target = objects_[static_cast<size_t>(object.refs[i])].target;
                    // Taken before the replacement, since the object no longer points to it
                    // afterwards.
                    ReferenceTarget* made = object.target->GetReference(static_cast<int>(i));
                    if (object.target->ReplaceReference(static_cast<int>(i), target, false) != REF_SUCCEED)
                        return Fail(error, "reference loop");
                    // What the object made for itself when it was made (its blocks) is replaced by
                    // the saved one and has no owner left.
                    if (made && made != target && !loaded.count(made) && made->NumDependents() == 0 &&
                        made->SuperClassID() != BASENODE_CLASS_ID)
                        made->DeleteThis();
                    // The first object found to refer to the block becomes its owner. Later ones
                    // see that an owner is set and leave it.
                    if (auto* block = dynamic_cast<IParamBlock2*>(target); block && !block->GetOwner())
                        block->SetOwner(object.target);
                }
        return true;
    }

    Interface& core_;
    ChunkReader& load_;
    // The position in the list is the object's number in the file, so nothing may be removed or
    // reordered while numbers are still in use.
    std::deque<LoadedObject> objects_;
    std::vector<LoadedNode> nodes_;
    std::vector<int32_t> effects_, atmospherics_;
    bool committed_ = false;
};

}  // namespace

// Null when the part belongs to no merge that is telling its objects at this moment. Otherwise the
// manager is good only until that notification ends.
IMergeManager* MergeManagerOfPart(PartID part)
{
    const auto found = SceneMergeManager::Live().find(part);
    return found == SceneMergeManager::Live().end() ? nullptr : found->second;
}

namespace {

// path: the file the bytes came from, the scene's path from the moment the scene is replaced, so
// that post-load steps see it.
IOResult ReadSceneBytes(Interface& core, std::span<const uint8_t> bytes, std::string& error, bool merge,
                        const std::string* path = nullptr)
{
    // The 12 bytes are the 8 of the magic and the 4 of the version. The length is tested first
    // because the comparison and the version loop read that far without looking.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
        error = "not a scene file";
        return IO_ERROR;
    }
    uint32_t version = 0;
    for (int i = 0; i < 4; ++i)
        version |= uint32_t(bytes[8 + static_cast<size_t>(i)]) << (8 * i);
    if (version != kVersion) {
        error = "unsupported scene file version " + std::to_string(version);
        return IO_ERROR;
    }
    BroadcastNotification(NOTIFY_FILE_PRE_OPEN);
    ChunkReader load(bytes.subspan(12));
    // Declared after the reader it refers to, so it is destroyed first. Its destructor runs as
    // this function returns, so loaded objects that nobody refers to still exist while the
    // post-load callbacks run.
    SceneLoad scene(core, load);
    if (!scene.Read(error)) {
        // Dropped while the loaded objects still exist; they are freed when scene goes out of
        // scope. The current scene has not been touched at this point.
        load.DropPostLoadCallbacks();
        return IO_ERROR;
    }
    scene.Commit(merge);
    if (path)
        SceneFilePathStore() = *path;
    load.RunPostLoadCallbacks();
    BroadcastNotification(NOTIFY_FILE_POST_OPEN);
    return IO_OK;
}

}  // namespace

IOResult LoadSceneFromBytes(Interface& core, std::span<const uint8_t> bytes, std::string& error)
{
    return ReadSceneBytes(core, bytes, error, false);
}

// The scene's path stays as it is, since no path is passed on and the scene is not reset.
IOResult MergeSceneFromBytes(Interface& core, std::span<const uint8_t> bytes, std::string& error)
{
    return ReadSceneBytes(core, bytes, error, true);
}

// The path is only recorded as the scene's path and is not opened. The caller has already read the
// bytes.
IOResult LoadSceneFromBytesAs(Interface& core, std::span<const uint8_t> bytes, const std::string& path, std::string& error)
{
    return ReadSceneBytes(core, bytes, error, false, &path);
}

// The file is read into memory whole before any of it is parsed. If it cannot be opened, the scene
// and its path stay as they are.
IOResult LoadScene(Interface& core, const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return IO_ERROR;
    }
    // The extra parentheses around the first iterator keep the line from being taken for a
    // function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LoadSceneFromBytesAs(core, bytes, path, error);
}

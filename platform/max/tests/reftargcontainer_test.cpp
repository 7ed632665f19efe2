// The host's reference-target container: made by its class id, its entries kept as references
// through a scene round trip and a clone, and a damaged count chunk refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/refs/reftargcontainer.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkvalues.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/testing/testobject.h"

namespace reftargcontainer_test {

using testing_host::TestObject;

// The instance comes back untyped, so it is cast to ReferenceTarget first and then down to the
// container. Null passes through both casts, and the caller has to check for it.
RefTargContainer* NewContainer()
{
    return static_cast<RefTargContainer*>(
        static_cast<ReferenceTarget*>(GetCOREInterface()->CreateInstance(REF_TARGET_CLASS_ID, REFTARG_CONTAINER_CLASS_ID)));
}

TEST(RefTargContainer, EntriesSurviveASceneRoundTripAndAClone)
{
    Interface* core = GetCOREInterface();
    core->GetDllDir().AddBuiltInClass(testing_host::GetTestObjectDesc());
    core->ResetScene();
    RefTargContainer* container = NewContainer();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->SuperClassID(), REF_TARGET_CLASS_ID);
    EXPECT_EQ(container->GetNumItems(), 0);
    // The radius of 3 marks the first entry, so that order and parameters can both be checked
    // after loading.
    auto* small = new SphereObject();
    small->pblock->SetValue(sphere_radius, 0, 3.0f);
    EXPECT_EQ(container->AppendItem(small), 0);
    EXPECT_EQ(container->AppendItem(new SphereObject()), 1);
    auto* owner = new TestObject();
    // Hanging the container on a node's object makes it part of the scene, so that saving reaches
    // it. Reference 1 is read back below as the member other.
    owner->ReplaceReference(1, container);
    core->CreateObjectNode(owner, "Owner");

    RemapDir remap;
    auto* clone = static_cast<RefTargContainer*>(container->Clone(remap));
    ASSERT_EQ(clone->GetNumItems(), 2);
    EXPECT_NE(clone->GetItem(0), container->GetItem(0)) << "the entries are cloned";
    // The clone belongs to no node, so the test deletes it itself.
    clone->DeleteThis();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*core, bytes), IO_OK);
    // The scene is emptied between saving and loading, so what is found afterwards can only come
    // from the bytes. Pointers taken before this line are not used again.
    core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*core, bytes, error), IO_OK) << error;
    INode* node = core->GetINodeByName("Owner");
    ASSERT_NE(node, nullptr);
    // A dynamic_cast gives null if the reference came back empty or as another class.
    auto* loaded = dynamic_cast<RefTargContainer*>(static_cast<TestObject*>(node->GetObjectRef())->other);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->GetNumItems(), 2);
    auto* first = dynamic_cast<SphereObject*>(loaded->GetItem(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pblock->GetFloat(sphere_radius, 0), 3.0f);
    EXPECT_NE(dynamic_cast<SphereObject*>(loaded->GetItem(1)), nullptr);
    // Two entries take indices 0 and 1, and an index past the end answers null.
    EXPECT_EQ(loaded->GetItem(2), nullptr);
    core->ResetScene();
}

TEST(RefTargContainer, ADamagedCountIsRefused)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
    };
    // The count is expected to take four bytes. The first payload has eight, though its first four
    // would read as 2; the second has the right width but reads, low byte first, as 2147483647;
    // the third stops after one byte.
    const Case cases[] = {
        {"a count of another width", {2, 0, 0, 0, 0, 0, 0, 0}},
        {"a count beyond any scene", {0xFF, 0xFF, 0xFF, 0x7F}},
        {"no count", {2}},
    };
    for (const Case& c : cases) {
        ChunkWriter writer;
        // The chunk id is the same for each case, so that only the payload differs.
        writer.BeginChunk(0x0100);
        ULONG written = 0;
        writer.Write(c.payload.data(), static_cast<ULONG>(c.payload.size()), &written);
        writer.EndChunk();
        ChunkReader reader(writer.Bytes());
        // A new container per case means the zero count below belongs to this load: a refused
        // chunk leaves no entries behind.
        RefTargContainer container;
        EXPECT_EQ(container.Load(&reader), IO_ERROR) << c.what;
        EXPECT_EQ(container.GetNumItems(), 0) << c.what;
    }
}

}  // namespace reftargcontainer_test

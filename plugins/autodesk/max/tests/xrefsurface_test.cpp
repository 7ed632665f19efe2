#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/assert.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/xrefobject.h"
#include "plugins/autodesk/max/services/xrefsurfacesetter.h"
#include "plugins/autodesk/max/guides/idistributionsurfacesettable.h"

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;

namespace {

struct MeshObject : ReferenceTarget {
    Class_ID ClassID() override { return Class_ID(0x9, 0); }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
};

struct GuidesObject : ReferenceTarget, Kavrilon::IDistributionSurfaceSettable {
    Class_ID ClassID() override { return Class_ID(0x5B8F6267, 0x391B5B7A); }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    void SetDistributionSurface(INode* node) override { surface = node; }
    INode* surface = nullptr;
};

// Had the property been run as script, this would count.
int scriptRuns = 0;
def_visible_primitive(test_override_side_effect, "TestOverrideSideEffect")
{
    (void)arg_list;
    (void)count;
    ++scriptRuns;
    return &ok;
}

std::string LatestMessage()
{
    const Tavrin::AssertFailure* failure = Tavrin::AssertManagerInstance()->GetLatestFailure();
    return failure && failure->message ? failure->message.get() : "";
}

class XrefSurface : public testing::Test {
protected:
    void SetUp() override
    {
        core->ResetScene();
        Tavrin::AssertManagerInstance()->ResetFailureCount();
        scriptRuns = 0;
        surfaceMesh = new MeshObject;
        surfaceNode = core->CreateNode("Head surface");
        surfaceNode->SetObjectRef(surfaceMesh);
    }
    void TearDown() override { core->ResetScene(); }

    // An XRef node whose source is source, with its override property. The scene owns the objects.
    INode* AddXref(const char* name, ReferenceTarget* source, const char* property, INode* parent = nullptr)
    {
        auto* xref = new XRefObject;
        xref->ReplaceReference(0, source);
        INode* node = core->CreateNode(name, parent);
        node->SetObjectRef(xref);
        if (property)
            node->SetUserPropString("KvSurfaceOverride", property);
        return node;
    }

    Interface* core = GetCOREInterface();
    MeshObject* surfaceMesh = nullptr;
    INode* surfaceNode = nullptr;
};

TEST_F(XrefSurface, FileOpenRebindsAStacksBaseAndAGuidesObject)
{
    auto* oldMesh = new MeshObject;
    auto* stack = new IDerivedObject;
    stack->ReferenceObject(oldMesh);
    auto* guides = new GuidesObject;
    AddXref("hair", stack, "$'Head surface'");
    AddXref("guides", guides, "$'Head surface'");

    RegisterNotification(Kavrilon::OnFilePostOpen, nullptr, NOTIFY_FILE_POST_OPEN);
    BroadcastNotification(NOTIFY_FILE_POST_OPEN);
    UnRegisterNotification(Kavrilon::OnFilePostOpen, nullptr, NOTIFY_FILE_POST_OPEN);

    EXPECT_EQ(stack->GetObjRef(), surfaceMesh);
    EXPECT_EQ(guides->surface, surfaceNode);
    EXPECT_EQ(Tavrin::AssertManagerInstance()->GetFailureCount(), 0u);
}

TEST_F(XrefSurface, AGuidesBaseGetsTheSurfaceNodeAndKeepsItsPlace)
{
    auto* guides = new GuidesObject;
    auto* stack = new IDerivedObject;
    stack->ReferenceObject(guides);
    AddXref("hair", stack, "$'Head surface'");
    Kavrilon::ApplySurfaceOverrides();
    EXPECT_EQ(stack->GetObjRef(), guides);
    EXPECT_EQ(guides->surface, surfaceNode);
}

TEST_F(XrefSurface, NodesWithoutAnXrefOrAPropertyAreLeftAlone)
{
    auto* mesh = new MeshObject;
    INode* plain = core->CreateNode("plain");
    plain->SetObjectRef(mesh);
    plain->SetUserPropString("KvSurfaceOverride", "$'Head surface'");
    auto* oldMesh = new MeshObject;
    auto* stack = new IDerivedObject;
    stack->ReferenceObject(oldMesh);
    AddXref("no property", stack, nullptr);
    Kavrilon::ApplySurfaceOverrides();
    EXPECT_EQ(plain->GetObjectRef(), mesh);
    EXPECT_EQ(stack->GetObjRef(), oldMesh);
    EXPECT_EQ(Tavrin::AssertManagerInstance()->GetFailureCount(), 0u);
}

TEST_F(XrefSurface, AMissingNodeIsReportedAndTheChildrenAreStillWalked)
{
    auto* oldMesh = new MeshObject;
    auto* parentStack = new IDerivedObject;
    parentStack->ReferenceObject(oldMesh);
    INode* parent = AddXref("parent", parentStack, "$'Nope'");
    auto* guides = new GuidesObject;
    AddXref("child", guides, "$'Head surface'", parent);
    Kavrilon::ApplySurfaceOverrides();
    EXPECT_EQ(parentStack->GetObjRef(), oldMesh);
    EXPECT_EQ(LatestMessage(), "Node $'Nope' was not found in the scene");
    EXPECT_EQ(guides->surface, surfaceNode);
}

// The property comes from files anyone can make: it is read as a node name, never run.
TEST_F(XrefSurface, PropertiesOtherThanTheQuotedNodeFormAreRefusedUnrun)
{
    const char* values[] = {
        "TestOverrideSideEffect()",
        "$'Head surface'; TestOverrideSideEffect()",
        "(TestOverrideSideEffect(); $'Head surface')",
        "$'Head surface' TestOverrideSideEffect",
        "$Head",
        "'Head surface'",
        "",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value);
        core->ResetScene();
        surfaceMesh = new MeshObject;
        surfaceNode = core->CreateNode("Head surface");
        surfaceNode->SetObjectRef(surfaceMesh);
        auto* guides = new GuidesObject;
        AddXref("guides", guides, value);
        Tavrin::AssertManagerInstance()->ResetFailureCount();
        Kavrilon::ApplySurfaceOverrides();
        EXPECT_EQ(guides->surface, nullptr);
        EXPECT_EQ(Tavrin::AssertManagerInstance()->GetFailureCount(), 1u);
        EXPECT_EQ(LatestMessage(), std::string(value) + " is not a valid node MaxScript expression");
    }
    EXPECT_EQ(scriptRuns, 0);
}

TEST_F(XrefSurface, EscapedQuotesAndBackslashesNameTheNode)
{
    INode* odd = core->CreateNode("it's a \\ surface");
    auto* oddMesh = new MeshObject;
    odd->SetObjectRef(oddMesh);
    auto* oldMesh = new MeshObject;
    auto* stack = new IDerivedObject;
    stack->ReferenceObject(oldMesh);
    AddXref("hair", stack, "$'it\\'s a \\\\ surface'");
    Kavrilon::ApplySurfaceOverrides();
    EXPECT_EQ(stack->GetObjRef(), oddMesh);
}

TEST_F(XrefSurface, AnXrefWithoutASourceIsReported)
{
    AddXref("empty", nullptr, "$'Head surface'");
    Kavrilon::ApplySurfaceOverrides();
    EXPECT_EQ(Tavrin::AssertManagerInstance()->GetFailureCount(), 1u);
    const Tavrin::AssertFailure* failure = Tavrin::AssertManagerInstance()->GetLatestFailure();
    ASSERT_NE(failure, nullptr);
    EXPECT_STREQ(failure->expression.get(), "nonXrefObjectReference != nullptr");
}

}  // namespace

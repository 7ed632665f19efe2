/*
 * Checks the render path and the creation of host classes by id. The render test builds a scene of
 * four nodes, renders two frames in one session, and follows the begin and end calls, the
 * pre-evaluation notices and who frees each mesh. CountingBox supplies the counters, and a
 * callback collects frame times in a file-level vector. The second test makes objects through
 * CreateInstance, then tries the XRef object and the paint options in use.
 */
#include <gtest/gtest.h>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/core/render.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/hoststandins.h"
#include "platform/max/pipeline/xrefobject.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/testing/testmodifiers.h"

namespace {

// A box that counts render calls and hands out a fresh mesh each time (to be deleted).
class CountingBox : public BoxObject {
public:
    int begins = 0, ends = 0;
    int RenderBegin(TimeValue, ULONG) override { return ++begins; }
    int RenderEnd(TimeValue) override { return ++ends; }
    // Setting needDelete passes ownership of the copy to the caller. The view is kept so that the
    // test can compare it with the one it passed in.
    Mesh* GetRenderMesh(TimeValue t, INode*, View& view, BOOL& needDelete) override
    {
        // Evaluated first because the copy below is taken from the mesh member, which has to match
        // time t.
        Eval(t);
        seenWorldToView = view.worldToView;
        needDelete = TRUE;
        return new Mesh(mesh);
    }
    Matrix3 seenWorldToView;
};

// At file level because the callback is a plain function and is registered with a null argument,
// so it has no other way to reach the test.
std::vector<TimeValue> preEvalTimes;

// Reads callParam as a pointer to a time, so it may be registered only for a code that passes one.
void OnPreEval(void*, NotifyInfo* info) { preEvalTimes.push_back(*static_cast<TimeValue*>(info->callParam)); }

TEST(MaxRender, HooksAroundFramesAndTheNeedDeleteProtocol)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* box = new CountingBox();
    INode* boxNode = core->CreateObjectNode(box, "Box");
    boxNode->SetNodeTM(0, TransMatrix(Point3(0, 0, 100)));
    auto* offset = static_cast<testing_host::OffsetModifier*>(core->CreateInstance(OSM_CLASS_ID, testing_host::kOffsetModClassID));
    INode* sphereNode = core->CreateObjectNode(new SphereObject(), "Ball");
    GetOrCreateDerivedObject(sphereNode)->AddModifier(offset);
    // This node and the next must not show up in the frames: of four nodes, two are expected.
    core->CreateObjectNode(new SphereObject(), "Hidden")->Hide(true);
    core->CreateObjectNode(new SphereObject(), "NotRendered")->SetRenderable(false);
    RegisterNotification(OnPreEval, nullptr, NOTIFY_RENDER_PREEVAL);
    preEvalTimes.clear();

    Matrix3 camera = TransMatrix(Point3(0, -50, 0));
    View view = MakeRenderView(camera, 1.0f, 320, 240);
    // The view matrix is the inverse of the camera's: with the camera at y = -50, the world origin
    // lands at y = 0 + 50.
    EXPECT_EQ(Point3(0, 0, 0) * view.worldToView, Point3(0, 50, 0));
    {
        RenderSession render(*core);
        render.Begin(0);
        EXPECT_EQ(box->begins, 1);
        // A braced list is evaluated from left to right, so time 0 is rendered before 160 and the
        // notices arrive in that order.
        std::vector<RenderedNode> frames[2] = {render.RenderFrame(0, view), render.RenderFrame(160, view)};
        EXPECT_EQ(preEvalTimes, (std::vector<TimeValue>{0, 160}));
        for (auto& frame : frames) {
            ASSERT_EQ(frame.size(), 2u);
            EXPECT_EQ(frame[0].node, boxNode);
            // The box asked for its mesh to be deleted, so the session must report having done so.
            EXPECT_TRUE(frame[0].deleted);
            EXPECT_FALSE(frame[1].deleted) << "a triangle object lends its own mesh";
            // The bottom of the box is at z = 0 in its own space, and the node raises it by 100.
            EXPECT_FLOAT_EQ(frame[0].mesh.getBoundingBox().pmin.z, 100.0f) << "render meshes are in world space";
        }
        EXPECT_EQ(box->seenWorldToView, view.worldToView);
        // Two frames have been rendered, yet the end call waits until the session leaves its
        // scope.
        EXPECT_EQ(box->ends, 0);
    }
    EXPECT_EQ(box->ends, 1) << "an unfinished render still ends";
    EXPECT_EQ(box->begins, 1);
    // Removed with the same function, argument and code as it was registered with, so later
    // renders do not add to the vector.
    UnRegisterNotification(OnPreEval, nullptr, NOTIFY_RENDER_PREEVAL);
    core->ResetScene();
}

TEST(MaxHostClasses, CreateInstanceMakesTheHostsClasses)
{
    Interface* core = GetCOREInterface();
    struct Case {
        SClass_ID superClass;
        Class_ID id;
    };
    for (const Case& c : {Case{GEOMOBJECT_CLASS_ID, sphereClassID}, Case{GEOMOBJECT_CLASS_ID, boxClassID},
                          Case{GEOMOBJECT_CLASS_ID, planeClassID}, Case{GEOMOBJECT_CLASS_ID, triObjectClassID},
                          Case{GEOMOBJECT_CLASS_ID, polyObjectClassID}, Case{SHAPE_CLASS_ID, splineShapeClassID},
                          Case{SYSTEM_CLASS_ID, XREFOBJ_CLASS_ID}, Case{OSM_CLASS_ID, vertexPaintClassID}}) {
        auto* made = static_cast<Animatable*>(core->CreateInstance(c.superClass, c.id));
        ASSERT_NE(made, nullptr) << c.id.PartA();
        EXPECT_EQ(made->ClassID(), c.id);
        made->DeleteThis();
    }
    // An id pair that no class has gives null instead of some default object.
    EXPECT_EQ(core->CreateInstance(GEOMOBJECT_CLASS_ID, Class_ID(0x1234, 0x5678)), nullptr);

    // The XRef object evaluates to its source; the paint interface keeps what is written back.
    auto* xref = static_cast<XRefObject*>(core->CreateInstance(SYSTEM_CLASS_ID, XREFOBJ_CLASS_ID));
    auto* source = new BoxObject();
    xref->ReplaceReference(0, source);
    // The result is the very same pointer, so the source is passed on and not copied.
    EXPECT_EQ(xref->Eval(0).obj, source);
    xref->DeleteThis();
    auto* paint = static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, vertexPaintClassID));
    auto* options = static_cast<IVertexPaint*>(paint->GetInterface(I_VERTEXPAINT));
    ASSERT_NE(options, nullptr);
    VertexPaintOptions o;
    // Reading the current options first means that writing them back changes just the two fields
    // set below.
    options->GetOptions(o);
    o.mapChannel = 2;
    o.mixMode = 2;
    options->SetOptions(o);
    // A second struct is filled, so the values compared come from the modifier and not from the
    // struct handed in.
    VertexPaintOptions back;
    options->GetOptions(back);
    EXPECT_EQ(back.mapChannel, 2);
    EXPECT_EQ(back.mixMode, 2);
    paint->DeleteThis();
}

}  // namespace

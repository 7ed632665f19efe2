/*
 * Draws small scenes into a ViewExp and checks the GraphicsRecording its graphics window keeps:
 * the calls, their points, transforms, materials and line colours. Some tests draw one object
 * through Display, others the whole scene through DrawScene, and the framing test goes on to
 * rasterize the recording into pixels. Nodes are created in the one global Interface, so the scene
 * is reset around every test. Cameras are set with FrameRecording, FrameBox or AimCamera and
 * checked by mapping known points through the resulting view matrix.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/testing/testmeshes.h"
#include "platform/max/viewport/rasterizer.h"
#include "platform/max/viewport/renderitems.h"
#include "platform/max/viewport/scenedraw.h"
#include "platform/max/viewport/viewexp.h"

namespace {

class SceneDraw : public testing::Test {
protected:
    void SetUp() override { GetCOREInterface()->ResetScene(); }
    void TearDown() override { GetCOREInterface()->ResetScene(); }

    // The parent is linked before the transform is set, and the transform is set as a node matrix
    // at time 0, so a caller gives the position directly and not as an offset it has worked out
    // from the parent.
    INode* Node(const char* name, Object* object, Point3 at = Point3(), INode* parent = nullptr)
    {
        INode* node = GetCOREInterface()->CreateNode(name, parent);
        node->SetObjectRef(object);
        node->SetNodeTM(0, TransMatrix(at));
        return node;
    }
};

// The outline of (0, 0, 0)-(size, size, 0).
SplineShape* Square(float size)
{
    auto* shape = new SplineShape();
    Spline3D* spline = shape->shape.NewSpline();
    for (Point3 p : {Point3(0.0f, 0.0f, 0.0f), Point3(size, 0.0f, 0.0f), Point3(size, size, 0.0f), Point3(0.0f, size, 0.0f)})
        spline->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, p, p, p));
    // The spline is closed before its Bezier points are computed, so the segment from the last
    // knot back to the first already exists at that step.
    spline->SetClosed();
    spline->ComputeBezPoints();
    shape->shape.UpdateSels();
    return shape;
}

// Every recorded point of the calls drawn with the node's transform, in world space.
std::vector<Point3> WorldPoints(const GraphicsRecording& r, const Matrix3& tm)
{
    std::vector<Point3> points;
    // Calls are matched to a node by comparing matrices by value. Two nodes at the same place
    // would be mixed up, so tests that use this give their nodes different positions.
    for (const DrawCall& call : r.calls)
        if (r.transforms[call.transform] == tm)
            for (uint32_t i = 0; i < call.count; ++i)
                points.push_back(r.points[call.first + i] * tm);
    return points;
}

TEST_F(SceneDraw, EachKindOfObjectDrawsItselfWithItsNodesTransformAndColour)
{
    Mesh quad = testing_host::MakeSquareMesh(10.0f);
    TriObject* tri = CreateNewTriObject();
    tri->mesh = quad;
    auto* poly = new PolyObject();
    poly->mm.SetFromTri(quad);
    auto* sphere = new SphereObject();
    sphere->pblock->SetValue(sphere_radius, 0, 5.0f);
    struct Case {
        const char* what;
        Object* object;
        DrawCall::Kind kind;
        int calls;     // in the shaded style; -1: any
        float centre;  // of the object along x
    };
    const Case cases[] = {
        {"triangle mesh", tri, DrawCall::Polygon, 2, 5.0f},
        {"polygon mesh", poly, DrawCall::Polygon, 2, 5.0f},
        {"sphere", sphere, DrawCall::Polygon, -1, 0.0f},
        {"spline", Square(10.0f), DrawCall::Polyline, 1, 5.0f},
    };
    float x = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The argument also advances x, so the nodes stand at 100, 200, 300 and 400, and the
        // position check below uses the value this node was given.
        INode* node = Node(c.what, c.object, Point3(x += 100.0f, 0.0f, 0.0f));
        // The wire colour keeps red in its low byte: 0x00336699 is red 0x99, green 0x66 and blue
        // 0x33, which is the order of the components expected below.
        node->SetWireColor(0x00336699);
        ViewExp view;
        view.getGW()->setRndLimits(GW_ILLUM | GW_Z_BUFFER);
        ASSERT_EQ(c.object->Display(0, node, &view, 0), 1);
        const GraphicsRecording& r = view.getGW()->Recording();
        ASSERT_FALSE(r.calls.empty());
        if (c.calls >= 0) {
            EXPECT_EQ(static_cast<int>(r.calls.size()), c.calls);
        }
        for (const DrawCall& call : r.calls) {
            EXPECT_EQ(call.kind, c.kind);
            EXPECT_EQ(r.transforms[call.transform], node->GetObjectTM(0));
            EXPECT_EQ(call.lineColor, Point3(0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f));
            EXPECT_EQ(r.materials[call.material].Kd, Color(0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f));
        }
        // The squares run from x to x + 10 and the sphere from x - 5 to x + 5, so no point is more
        // than 5 from the centre. The extra 0.01 is room for rounding. A point left in object
        // space would miss by about 100 or more.
        for (const Point3& p : WorldPoints(r, node->GetObjectTM(0)))
            EXPECT_NEAR(p.x, x + c.centre, 5.01f) << "drawn where the node is";
    }
}

TEST_F(SceneDraw, WireframeWindowsGetEdgesAndSelectedNodesWhiteLines)
{
    TriObject* tri = CreateNewTriObject();
    tri->mesh = testing_host::MakeSquareMesh(10.0f);
    INode* node = Node("grid", tri);
    node->SetSelected(true);
    ViewExp view;
    view.getGW()->setRndLimits(GW_WIREFRAME | GW_Z_BUFFER);
    tri->Display(0, node, &view, 0);
    const GraphicsRecording& r = view.getGW()->Recording();
    ASSERT_FALSE(r.calls.empty());
    for (const DrawCall& call : r.calls) {
        EXPECT_EQ(call.kind, DrawCall::Polyline);
        EXPECT_EQ(call.lineColor, Point3(1, 1, 1));
    }
    // The square is two triangles sharing a diagonal, which gives five distinct edges. Only the
    // four outer ones may be drawn, each as its own call.
    EXPECT_EQ(r.calls.size(), 4u) << "the diagonal is an invisible edge";
}

TEST_F(SceneDraw, TheSceneDrawsItsVisibleNodesEvaluatedAtTheTime)
{
    auto* sphere = new SphereObject();
    INode* ball = Node("ball", sphere, Point3(0, 0, 0));
    INode* child = Node("child", Square(2.0f), Point3(0, 0, 30), ball);
    INode* hidden = Node("hidden", Square(2.0f), Point3(0, 0, -30));
    hidden->Hide(true);
    GetCOREInterface()->CreateNode("empty");
    ViewExp view;
    // The count covers nodes that were drawn: ball and child. The hidden node is left out, and so
    // is "empty", which has no object.
    EXPECT_EQ(DrawScene(view, 0), 2);
    const GraphicsRecording& r = view.getGW()->Recording();
    EXPECT_FALSE(WorldPoints(r, ball->GetObjectTM(0)).empty());
    EXPECT_FALSE(WorldPoints(r, child->GetObjectTM(0)).empty());
    EXPECT_TRUE(WorldPoints(r, hidden->GetObjectTM(0)).empty());

    // A parameter keyed over time changes what is drawn at each time.
    AnimateOn();
    // With animation on, setting the value at time 4800 makes a key there and does not replace the
    // radius for all times.
    sphere->pblock->SetValue(sphere_radius, 4800, 50.0f);
    AnimateOff();
    ViewExp later;
    DrawScene(later, 4800);
    float reach = 0.0f;
    // The ball stands at the origin, so the length of a world point is its distance from the
    // sphere's centre, and the greatest one is the radius that was drawn.
    for (const Point3& p : WorldPoints(later.getGW()->Recording(), ball->GetObjectTM(0)))
        reach = std::max(reach, Length(p));
    EXPECT_NEAR(reach, 50.0f, 0.01f);
}

TEST_F(SceneDraw, FramingFitsEverythingDrawnInsideTheWindow)
{
    for (const Point3 at : {Point3(0, 0, 0), Point3(1000, -500, 20), Point3(-3, 7, 4000)}) {
        SCOPED_TRACE(at.x);
        // The scene is emptied for each position; otherwise the nodes of the previous round would
        // be framed too and shrink the picture.
        GetCOREInterface()->ResetScene();
        TriObject* tri = CreateNewTriObject();
        tri->mesh = testing_host::MakeSquareMesh(300.0f);
        Node("grid", tri, at);
        Node("outline", Square(300.0f), at + Point3(0, 0, 50));
        ViewExp view;
        view.SetSize(320, 200);
        GraphicsWindow* gw = view.getGW();
        gw->setRndLimits(GW_ILLUM | GW_Z_BUFFER);
        // A black background makes the pixel test work: a pixel whose first channel is not 0 must
        // have been drawn on.
        gw->setColor(CLEAR_COLOR, 0.0f, 0.0f, 0.0f);
        DrawScene(view, 0);
        // Framing works on what has been recorded, so it has to follow DrawScene. The check after
        // the loop shows the other case: a view with nothing drawn in it cannot be framed.
        ASSERT_TRUE(FrameRecording(view, Point3(1.0f, -1.0f, 1.0f)));
        const RasterImage image = RenderRecording(*gw, ViewportStyle::FlatShaded);
        int inside = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const bool lit = image.At(x, y)[0] != 0;
                inside += lit ? 1 : 0;
                // Any lit pixel on the border means the scene reaches or passes the edge, so the
                // framing has to leave a margin of at least one pixel on each side.
                if (x == 0 || y == 0 || x == image.width - 1 || y == image.height - 1) {
                    ASSERT_FALSE(lit) << "cut off at the window's edge, pixel " << x << ", " << y;
                }
            }
        // For the 320 by 200 window this asks for more than 6400 lit pixels, so a framing that
        // merely stands far away does not pass.
        EXPECT_GT(inside, image.width * image.height / 10) << "the scene fills a good part of the window";
        const uint8_t* centre = image.At(image.width / 2, image.height / 2);
        EXPECT_NE(centre[0], 0) << "the scene's centre is in the middle";
    }
    ViewExp nothing;
    EXPECT_FALSE(FrameRecording(nothing, Point3(0, 0, 1)));
}

// An object that may ask for render items: a red line item per node, a green one per view; its
// legacy display draws a marker.
class ItemsObject : public GeomObject {
public:
    ItemsObject(int requirement, bool fillsItems) : requirement_(requirement), fills_(fillsItems) {}
    Class_ID ClassID() override { return Class_ID(0x7E5701F0, 0x7E5701F1); }
    void GetClassName(MSTR& name, bool = true) const override { name = "Items Object"; }
    int GetObjectDisplayRequirement() const override { return requirement_; }
    bool UpdatePerNodeItems(const MaxSDK::Graphics::UpdateDisplayContext&, MaxSDK::Graphics::UpdateNodeContext&,
                            MaxSDK::Graphics::IRenderItemContainer& items) override
    {
        // Reads the active viewport while the items are being made. The test compares this with
        // the camera and width of the view being drawn, since an object may ask the interface for
        // the active view and not use the context.
        const ViewExp& active = GetCOREInterface()->GetActiveViewExp();
        activeSeen = {active.GetAffineTM(), active.getGW()->getWinSizeX()};
        // The result is true even when nothing is added, so the caller can tell that no items came
        // only from the container. In that case the test expects Display to be called instead.
        if (fills_)
            items.AddRenderItem(MaxSDK::Graphics::RenderItemHandle::FromLines({Point3(0, 0, 0), Point3(10, 0, 0)}, {2},
                                                                              Point3(1, 0, 0)));
        return true;
    }
    bool UpdatePerViewItems(const MaxSDK::Graphics::UpdateDisplayContext&, MaxSDK::Graphics::UpdateNodeContext&,
                            MaxSDK::Graphics::UpdateViewContext& view, MaxSDK::Graphics::IRenderItemContainer& items) override
    {
        viewAsked = view.GetView();
        if (fills_)
            items.AddRenderItem(MaxSDK::Graphics::RenderItemHandle::FromLines({Point3(0, 0, 0), Point3(0, 10, 0)}, {2},
                                                                              Point3(0, 1, 0)));
        return true;
    }
    int Display(TimeValue, INode*, ViewExp* vpt, int) override
    {
        ++displays;
        const Point3 at(0, 0, 0);
        // A marker is not a polyline, so this draw can be told apart from the line items when the
        // test collects colours.
        vpt->getGW()->marker(&at, X_MRKR);
        return 1;
    }
    int displays = 0;
    // Stays null unless the per-view call is made, which shows whether the view reached the
    // object.
    ViewExp* viewAsked = nullptr;
    std::pair<Matrix3, int> activeSeen;  // the active viewport's camera and width as the items were made

private:
    int requirement_;
    bool fills_;
};

TEST_F(SceneDraw, ObjectsAreDrawnAsTheyAskTheDisplayTo)
{
    using namespace MaxSDK::Graphics;
    struct Case {
        const char* what;
        int requirement;
        bool fillsItems;
        int displays;
        std::vector<Point3> lineColors;  // of the polylines drawn, in order
    };
    const Case cases[] = {
        {"legacy display", ObjectDisplayRequireLegacyDisplayMode, true, 1, {}},
        {"items per node", ObjectDisplayRequireDefault, true, 0, {Point3(1, 0, 0)}},
        {"items per node and view", ObjectDisplayRequireUpdatePerViewItems, true, 0, {Point3(1, 0, 0), Point3(0, 1, 0)}},
        {"items asked for, none given", ObjectDisplayRequireDefault, false, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GetCOREInterface()->ResetScene();
        auto* object = new ItemsObject(c.requirement, c.fillsItems);
        INode* node = Node("items", object, Point3(100, 0, 0));
        ViewExp view;
        view.SetSize(320, 200);
        ViewCamera camera;
        // An offset chosen to differ from the active viewport's camera, so that seeing it in
        // activeSeen proves the substitution took place.
        camera.viewTM = TransMatrix(Point3(1, 2, -300));
        view.SetCamera(camera);
        const ViewExp& active = GetCOREInterface()->GetActiveViewExp();
        const Matrix3 activeBefore = active.GetAffineTM();
        EXPECT_EQ(DrawScene(view, 0), 1);
        EXPECT_EQ(object->displays, c.displays);
        // Only the per-node call fills activeSeen, and an object asking for legacy display is not
        // expected to get that call.
        if (c.requirement != ObjectDisplayRequireLegacyDisplayMode) {
            EXPECT_EQ(object->activeSeen, std::make_pair(camera.viewTM, 320)) << "the view drawn stands in for the active one";
        }
        EXPECT_EQ(active.GetAffineTM(), activeBefore) << "and the active viewport is given back";
        if (c.requirement == ObjectDisplayRequireUpdatePerViewItems) {
            EXPECT_EQ(object->viewAsked, &view);
        }
        const GraphicsRecording& r = view.getGW()->Recording();
        std::vector<Point3> colors;
        for (const DrawCall& call : r.calls) {
            if (call.kind != DrawCall::Polyline)
                continue;
            colors.push_back(call.lineColor);
            EXPECT_EQ(r.transforms[call.transform], node->GetObjectTM(0)) << "items are drawn where the node is";
            EXPECT_EQ(r.materials[call.material].Kd, Color(call.lineColor)) << "in their own colour";
        }
        EXPECT_EQ(colors, c.lineColors);
    }
}

TEST_F(SceneDraw, CamerasFrameABoxOrLookFromAPointAtAnother)
{
    // A box framed alone and inside a larger one: the larger framing shows the box smaller.
    const Box3 small(Point3(-10, -10, -10), Point3(10, 10, 10));
    // The larger box spans -10 to 200 in x, so its bounding sphere has a radius of about 106
    // against about 17.3 for the small one.
    Box3 large = small;
    large += Point3(200, 0, 0);
    ViewExp view;
    view.SetSize(320, 200);
    auto widthOnScreen = [&](const Box3& framed) {
        EXPECT_TRUE(FrameBox(view, framed, Point3(0, -1, 0)));
        // Both ends of the small box's middle line are taken through the view matrix and then to
        // pixels. The signed difference also fails if the picture is mirrored left to right.
        const Point2 a = view.MapViewToScreen(Point3(-10, 0, 0) * view.GetAffineTM());
        const Point2 b = view.MapViewToScreen(Point3(10, 0, 0) * view.GetAffineTM());
        return b.x - a.x;
    };
    const float alone = widthOnScreen(small);
    // The sphere around the box is about 34.6 across. Fitted to a height of 200 pixels, the box's
    // 20 units take about 20 / 34.6 * 200 = 115 pixels, perspective aside.
    EXPECT_GT(alone, 100.0f);
    EXPECT_LT(alone, 200.0f) << "the box's sphere fits the window's height";
    EXPECT_LT(widthOnScreen(large), 0.25f * alone);
    EXPECT_FALSE(FrameBox(view, Box3(), Point3(0, 0, 1)));

    // Looking from a point: the target is in the middle, up stays up, the box within the depth range.
    struct Aim {
        Point3 eye;
        Point3 target;
    };
    for (const Aim& aim : {Aim{Point3(0, -100, 0), Point3(0, 0, 0)}, Aim{Point3(50, 60, 70), Point3(5, 5, 5)},
                           Aim{Point3(0, 0, 300), Point3(0, 0, 0)}}) {
        SCOPED_TRACE(aim.eye.x);
        ASSERT_TRUE(AimCamera(view, aim.eye, aim.target, 0.5f, small));
        const ViewCamera& camera = view.getGW()->getCamera();
        EXPECT_FLOAT_EQ(camera.fov, 0.5f);
        // Points are row vectors, so the matrix stands on the right. In view space the camera
        // looks along negative z, which is why a target in front has z below 0.
        const Point3 target = aim.target * camera.viewTM;
        EXPECT_NEAR(target.x, 0.0f, 1e-3f);
        EXPECT_NEAR(target.y, 0.0f, 1e-3f);
        EXPECT_LT(target.z, 0.0f) << "in front of the eye";
        // The cube's corners lie 10 * sqrt(3), about 17.32, from its centre. With the eye 100
        // away, the near plane must be at 82.7 or closer and the far plane at 117.3 or beyond.
        const float distance = Length(aim.eye - small.Center());
        EXPECT_LE(camera.hither, distance - 17.3f);
        EXPECT_GE(camera.yon, distance + 17.3f);
        // Only the first aim has its eye at height 0. The third looks straight down, where a point
        // above the target gives no upward direction on screen.
        if (aim.eye.z == 0.0f) {
            EXPECT_GT(((aim.target + Point3(0, 0, 10)) * camera.viewTM).y, 0.0f);
        }
    }
    // With the eye on the target there is no direction to look in, so the call must refuse.
    EXPECT_FALSE(AimCamera(view, Point3(1, 2, 3), Point3(1, 2, 3), 0.5f, small));
}

}  // namespace

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/parallel.h"

#include "platform/max/meshes/mesh.h"
#include "platform/max/testing/testmeshes.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/pngfile.h"
#include "platform/max/viewport/rasterizer.h"
#include "platform/max/viewport/recordingpick.h"
#include "platform/max/viewport/renderitems.h"
#include "platform/max/viewport/viewexp.h"

namespace {

ViewCamera Orthographic(float width)
{
    ViewCamera camera;
    camera.perspective = false;
    camera.orthoWidth = width;
    camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
    return camera;
}

ViewCamera Perspective()
{
    ViewCamera camera;
    camera.perspective = true;
    camera.fov = 1.0f;
    camera.viewTM = RotateXMatrix(0.3f) * TransMatrix(Point3(5.0f, -3.0f, -60.0f));
    return camera;
}

TEST(GraphicsWindow, RecordsEveryPrimitiveWithTheStateItWasDrawnWith)
{
    GraphicsWindow gw;
    const Matrix3 moved = TransMatrix(Point3(1.0f, 2.0f, 3.0f));
    gw.setTransform(moved);
    gw.setColor(LINE_COLOR, 1.0f, 0.0f, 0.0f);
    gw.setColor(TEXT_COLOR, Point3(0.0f, 1.0f, 0.0f));
    Material material;
    material.Kd = Color(0.1f, 0.2f, 0.3f);
    material.selfIllum = 0.5f;
    gw.setMaterial(material);
    gw.setRndLimits(GW_ILLUM | GW_Z_BUFFER);
    const Point3 line[3] = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0)};
    const Point3 colors[3] = {Point3(1, 1, 1), Point3(0, 0, 1), Point3(0, 1, 0)};
    const int edges[3] = {GW_EDGE_VIS, GW_EDGE_INVIS, GW_EDGE_VIS};
    gw.polyline(3, line, colors, TRUE, edges);
    gw.setTransform(Matrix3());
    gw.marker(&line[1], CIRCLE_MRKR);
    gw.text(&line[2], "tip");
    const IPoint3 window[2] = {IPoint3(3, 4, 0), IPoint3(30, 40, 0)};
    gw.wPolyline(2, window, nullptr, FALSE, nullptr);
    gw.triangle(line, nullptr);

    const GraphicsRecording& r = gw.Recording();
    ASSERT_EQ(r.calls.size(), 5u);
    const DrawCall& polyline = r.calls[0];
    EXPECT_EQ(polyline.kind, DrawCall::Polyline);
    EXPECT_TRUE(polyline.closed);
    ASSERT_EQ(polyline.count, 3u);
    EXPECT_EQ(r.Points(polyline)[2], line[2]);
    EXPECT_EQ(r.colors[polyline.colorFirst + 1], colors[1]);
    EXPECT_EQ(r.edges[polyline.edgeFirst + 1], GW_EDGE_INVIS);
    EXPECT_EQ(r.transforms[polyline.transform], moved);
    EXPECT_EQ(r.materials[polyline.material], material);
    EXPECT_EQ(polyline.lineColor, Point3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(polyline.rndLimits, GW_ILLUM | GW_Z_BUFFER);
    EXPECT_EQ(r.calls[1].kind, DrawCall::Marker);
    EXPECT_EQ(r.calls[1].marker, CIRCLE_MRKR);
    EXPECT_EQ(r.transforms[r.calls[1].transform], Matrix3());
    EXPECT_EQ(r.calls[2].kind, DrawCall::Text);
    EXPECT_EQ(r.texts[r.calls[2].text], "tip");
    EXPECT_EQ(r.calls[2].textColor, Point3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(r.calls[3].kind, DrawCall::WPolyline);
    EXPECT_EQ(r.Points(r.calls[3])[1], Point3(30.0f, 40.0f, 0.0f));
    EXPECT_EQ(r.calls[4].kind, DrawCall::Polygon);
    EXPECT_EQ(r.calls[4].count, 3u);
    // Two transforms only: one per setTransform that was drawn with.
    EXPECT_EQ(r.transforms.size(), 2u);

    gw.ClearRecording();
    EXPECT_TRUE(gw.Recording().calls.empty());
}

TEST(ViewExp, ScreenViewAndWorldMappingsAgree)
{
    for (const ViewCamera& camera : {Orthographic(200.0f), Perspective()}) {
        ViewExp view;
        view.SetSize(400, 300);
        view.SetCamera(camera);
        const GraphicsWindow& gw = *view.getGW();
        const Point3 world(7.0f, -4.0f, 2.5f);
        Point3 screen;
        ASSERT_TRUE(gw.ProjectObject(world, screen));
        const Point3 inView = world * camera.viewTM;
        const Point2 mapped = view.MapViewToScreen(inView);
        EXPECT_NEAR(mapped.x, screen.x, 1e-3f);
        EXPECT_NEAR(mapped.y, screen.y, 1e-3f);

        // Back from the screen at the point's own depth.
        const IPoint2 pixel(static_cast<int>(std::lround(screen.x)), static_cast<int>(std::lround(screen.y)));
        const Point3 back = view.MapScreenToView(pixel, inView.z);
        const Point2 again = view.MapViewToScreen(back);
        EXPECT_NEAR(again.x, static_cast<float>(pixel.x), 1e-3f);
        EXPECT_NEAR(again.y, static_cast<float>(pixel.y), 1e-3f);

        // The world ray through the point's pixel passes through the point.
        Ray ray;
        view.MapScreenToWorldRay(screen.x, screen.y, ray);
        EXPECT_NEAR(ray.dir.Length(), 1.0f, 1e-5f);
        const Point3 offset = world - ray.p;
        EXPECT_GT(offset % ray.dir, 0.0f);
        EXPECT_NEAR((offset - ray.dir * (offset % ray.dir)).Length(), 0.0f, 1e-3f);
    }
}

TEST(ViewExp, ProjectionFollowsTheLensAndTheWindowAxes)
{
    ViewExp view;
    view.SetSize(400, 300);
    view.SetCamera(Orthographic(200.0f));
    Point3 screen;
    // Two pixels per unit, y up in the world is down in the window.
    ASSERT_TRUE(view.getGW()->ProjectObject(Point3(10.0f, 5.0f, 0.0f), screen));
    EXPECT_FLOAT_EQ(screen.x, 220.0f);
    EXPECT_FLOAT_EQ(screen.y, 140.0f);
    EXPECT_FLOAT_EQ(view.GetVPWorldWidth(Point3()), 200.0f);

    ViewCamera perspective;
    perspective.fov = 2.0f * std::atan(0.5f);  // the window is as wide as the distance
    perspective.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
    view.SetCamera(perspective);
    ASSERT_TRUE(view.getGW()->ProjectObject(Point3(25.0f, 0.0f, 0.0f), screen));
    EXPECT_NEAR(screen.x, 300.0f, 1e-3f);
    EXPECT_NEAR(view.GetVPWorldWidth(Point3()), 100.0f, 1e-3f);
    // Behind the eye nothing projects.
    EXPECT_FALSE(view.getGW()->ProjectObject(Point3(0.0f, 0.0f, 150.0f), screen));

    // The construction plane under the window centre.
    IPoint2 out;
    const Point3 onPlane = view.SnapPoint(IPoint2(200, 150), out);
    EXPECT_NEAR(onPlane.x, 0.0f, 1e-3f);
    EXPECT_NEAR(onPlane.y, 0.0f, 1e-3f);
    EXPECT_EQ(out, IPoint2(200, 150));
}

// Region membership written out plainly, for the brute-force side.
bool Inside(const HitRegion& region, float x, float y)
{
    switch (region.type) {
    case POINT_RGN:
        return std::hypot(x - region.pt.x, y - region.pt.y) <= region.epsilon;
    case RECT_RGN:
        return x >= region.rect.left && x <= region.rect.right && y >= region.rect.top && y <= region.rect.bottom;
    case CIRCLE_RGN:
        return std::hypot(x - region.circle.x, y - region.circle.y) <= region.circle.r;
    default: {
        bool inside = false;
        const auto& f = region.fence;
        for (size_t i = 0, j = f.size() - 1; i < f.size(); j = i++)
            if ((f[i].y > y) != (f[j].y > y) &&
                x < float(f[j].x - f[i].x) * (y - float(f[i].y)) / float(f[j].y - f[i].y) + float(f[i].x))
                inside = !inside;
        return inside;
    }
    }
}

// Samples along every segment in 3D, each projected on its own; a sample behind the near plane
// is not seen. Crossing: any sample inside. Window: every sample seen and inside.
bool BruteForceHit(const ViewCamera& camera, int width, int height, const HitRegion& region,
                   const std::vector<Point3>& points, const Matrix3& objectTM)
{
    const bool window = region.type != POINT_RGN && !region.crossing;
    const float scale = camera.perspective ? float(width) * 0.5f / std::tan(camera.fov * 0.5f)
                                           : float(width) / camera.orthoWidth;
    bool any = false;
    bool all = true;
    auto sample = [&](const Point3& world) {
        const Point3 v = world * camera.viewTM;
        const float distance = -v.z;
        if (camera.perspective && distance < camera.hither) {
            all = false;
            return;
        }
        const float k = camera.perspective ? scale / distance : scale;
        const bool inside = Inside(region, float(width) * 0.5f + v.x * k, float(height) * 0.5f - v.y * k);
        any = any || inside;
        all = all && inside;
    };
    if (points.size() == 1)
        sample(points[0] * objectTM);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const Point3 a = points[i] * objectTM;
        const Point3 b = points[i + 1] * objectTM;
        constexpr int kSamples = 2000;
        for (int s = 0; s <= kSamples; ++s)
            sample(a + (b - a) * (float(s) / kSamples));
    }
    return window ? all : any;
}

struct RegionCase {
    const char* name;
    int type;
    int crossing;
    std::vector<IPoint2> points;
    int epsilon;
};

TEST(Picking, HitsMatchABruteForceProjectionForEveryRegion)
{
    const std::vector<RegionCase> cases = {
        {"point", POINT_RGN, 1, {IPoint2(200, 150)}, 12},
        {"box crossing", RECT_RGN, 1, {IPoint2(150, 100), IPoint2(260, 190)}, 0},
        {"box window", RECT_RGN, 0, {IPoint2(260, 200), IPoint2(100, 60)}, 0},
        {"circle crossing", CIRCLE_RGN, 1, {IPoint2(200, 150), IPoint2(240, 150)}, 0},
        {"circle window", CIRCLE_RGN, 0, {IPoint2(190, 140), IPoint2(190, 220)}, 0},
        {"fence crossing", FENCE_RGN, 1, {IPoint2(120, 80), IPoint2(300, 90), IPoint2(200, 150), IPoint2(290, 230), IPoint2(110, 220)}, 0},
        {"fence window", FENCE_RGN, 0, {IPoint2(60, 40), IPoint2(340, 50), IPoint2(260, 150), IPoint2(330, 260), IPoint2(70, 250)}, 0},
    };
    std::mt19937 random(20261216);
    std::uniform_real_distribution<float> coordinate(-45.0f, 45.0f);
    std::uniform_real_distribution<float> step(-6.0f, 6.0f);
    std::uniform_int_distribution<int> length(1, 5);
    const Matrix3 objectTM = RotateZMatrix(0.4f) * TransMatrix(Point3(1.0f, 2.0f, 0.5f));

    for (const ViewCamera& camera : {Orthographic(120.0f), Perspective()}) {
        // Polylines of one to five points; with the perspective camera some reach behind the eye.
        std::vector<std::vector<Point3>> items;
        for (int i = 0; i < 400; ++i) {
            std::vector<Point3> item{Point3(coordinate(random), coordinate(random), coordinate(random))};
            if (camera.perspective && i % 25 == 0)
                item[0].z = 80.0f;
            for (int n = length(random); n > 1; --n)
                item.push_back(item.back() + Point3(step(random), step(random), step(random)));
            items.push_back(item);
        }
        ViewExp view;
        view.SetSize(400, 300);
        view.SetCamera(camera);
        // Two made to sit on the regions' borders: one across the notch of the concave fence with
        // both ends inside it, one along the line of sight from behind the eye to the window centre.
        const Matrix3 viewToObject = Inverse(objectTM * camera.viewTM);
        items.push_back({view.MapScreenToView(IPoint2(298, 85), -20.0f) * viewToObject,
                         view.MapScreenToView(IPoint2(298, 215), -20.0f) * viewToObject});
        items.push_back({Point3(1e-4f, 0.0f, 5.0f) * viewToObject, Point3(1e-4f, 0.0f, -30.0f) * viewToObject});
        GraphicsWindow& gw = *view.getGW();
        gw.setTransform(objectTM);
        for (const auto& item : items)
            if (item.size() == 1)
                gw.marker(item.data(), POINT_MRKR);
            else
                gw.polyline(static_cast<int>(item.size()), item.data(), nullptr, FALSE, nullptr);

        for (const RegionCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (camera.perspective ? ", perspective" : ", orthographic"));
            HitRegion region;
            MakeHitRegion(region, c.type, c.crossing, c.epsilon, c.points.data(), static_cast<int>(c.points.size()));
            std::set<size_t> expected;
            for (size_t i = 0; i < items.size(); ++i)
                if (BruteForceHit(camera, 400, 300, region, items[i], objectTM))
                    expected.insert(i);
            EXPECT_FALSE(expected.empty());
            EXPECT_LT(expected.size(), items.size());

            std::set<size_t> recorded;
            for (const RecordedHit& hit : HitTestRecording(gw, region))
                recorded.insert(hit.call);
            EXPECT_EQ(recorded, expected);

            // The live pick pass over the same drawing.
            GraphicsWindow picker;
            picker.setWinSize(400, 300);
            picker.setCamera(camera);
            picker.setTransform(objectTM);
            picker.setRndLimits(GW_PICK);
            picker.setHitRegion(&region);
            std::set<size_t> live;
            for (size_t i = 0; i < items.size(); ++i) {
                picker.clearHitCode();
                if (items[i].size() == 1)
                    picker.marker(items[i].data(), POINT_MRKR);
                else
                    picker.polyline(static_cast<int>(items[i].size()), items[i].data(), nullptr, FALSE, nullptr);
                if (picker.checkHitCode())
                    live.insert(i);
            }
            EXPECT_EQ(live, expected);
            EXPECT_TRUE(picker.Recording().calls.empty());
        }
    }
}

TEST(Picking, FilledPolygonsAndDistancesFavourWhatIsNearer)
{
    ViewExp view;
    view.SetSize(400, 300);
    view.SetCamera(Perspective());
    GraphicsWindow& gw = *view.getGW();
    const Point3 nearQuad[4] = {Point3(-5, -5, 10), Point3(5, -5, 10), Point3(5, 5, 10), Point3(-5, 5, 10)};
    const Point3 farQuad[4] = {Point3(-5, -5, -10), Point3(5, -5, -10), Point3(5, 5, -10), Point3(-5, 5, -10)};
    gw.polygon(4, farQuad, nullptr, nullptr);
    gw.polygon(4, nearQuad, nullptr, nullptr);

    Point3 centre;
    ASSERT_TRUE(gw.ProjectObject(Point3(0.5f, 0.5f, 0.0f), centre));
    HitRegion region;
    const IPoint2 at(static_cast<int>(centre.x), static_cast<int>(centre.y));
    MakeHitRegion(region, POINT_RGN, 1, 1, &at);
    const std::vector<RecordedHit> hits = HitTestRecording(gw, region);
    ASSERT_EQ(hits.size(), 2u);  // the point lies inside both, not near any edge
    EXPECT_LT(hits[1].distance, hits[0].distance);

    // The window keeps the nearest distance since clearHitCode.
    GraphicsWindow picker;
    picker.setWinSize(400, 300);
    picker.setCamera(Perspective());
    picker.setRndLimits(GW_PICK);
    picker.setHitRegion(&region);
    picker.clearHitCode();
    picker.polygon(4, nearQuad, nullptr, nullptr);
    const DWORD nearest = picker.getHitDistance();
    picker.polygon(4, farQuad, nullptr, nullptr);
    EXPECT_TRUE(picker.checkHitCode());
    EXPECT_EQ(picker.getHitDistance(), nearest);

    // Off the quads nothing is hit.
    const IPoint2 corner(2, 2);
    MakeHitRegion(region, POINT_RGN, 1, 1, &corner);
    EXPECT_TRUE(HitTestRecording(gw, region).empty());
}

TEST(HitLists, KeepTheirOrderAndFindTheFirstClosestHit)
{
    HitLog log;
    log.LogHit(nullptr, nullptr, 30, 1);
    log.LogHit(nullptr, nullptr, 10, 2);
    log.LogHit(nullptr, nullptr, 10, 3);
    ASSERT_EQ(log.Count(), 3);
    std::vector<ULONG> order;
    for (HitRecord* r = log.First(); r != nullptr; r = r->Next())
        order.push_back(r->hitInfo);
    EXPECT_EQ(order, (std::vector<ULONG>{1, 2, 3}));
    EXPECT_EQ(log.ClosestHit()->hitInfo, 2u);
    log.Clear();
    EXPECT_EQ(log.First(), nullptr);
    EXPECT_EQ(log.ClosestHit(), nullptr);

    SubObjHitList list;
    list.AddHit(5, 7);
    list.AddHit(2, 9);
    ASSERT_NE(list.First(), nullptr);
    EXPECT_EQ(list.First()->index, 7);
    EXPECT_EQ(list.First()->Next()->dist, 2u);
    EXPECT_EQ(list.First()->Next()->Next(), nullptr);
}

using testing_host::MakeSquareMesh;

TEST(MeshDrawing, RendersEdgesOrFacesAndHitTestsEachSubObject)
{
    Mesh mesh = MakeSquareMesh();
    ViewExp view;
    view.SetSize(200, 200);
    view.SetCamera(Orthographic(20.0f));  // ten pixels per unit, the origin at (100, 100)
    GraphicsWindow& gw = *view.getGW();
    gw.setRndLimits(GW_WIREFRAME);
    mesh.render(&gw, nullptr, nullptr, 0);
    EXPECT_EQ(gw.Recording().calls.size(), 4u);  // the visible edges only

    gw.ClearRecording();
    gw.setRndLimits(GW_ILLUM);
    Material materials[2];
    materials[1].Kd = Color(1.0f, 0.0f, 0.0f);
    mesh.render(&gw, materials, nullptr, 0, 2);
    const GraphicsRecording& r = gw.Recording();
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.materials[r.calls[0].material], materials[0]);
    EXPECT_EQ(r.materials[r.calls[1].material], materials[1]);

    // (8, 2) lies in face 0, (2, 8) in face 1; screen y runs down.
    struct Case {
        IPoint2 at;
        DWORD flags;
        std::vector<int> indices;
    };
    const std::vector<Case> cases = {
        {IPoint2(180, 80), SUBHIT_FACES, {0}},
        {IPoint2(120, 20), SUBHIT_FACES, {1}},
        {IPoint2(150, 50), SUBHIT_EDGES, {2, 5}},      // on the diagonal, an edge of both faces
        {IPoint2(200, 100), SUBHIT_VERTS, {1}},
        {IPoint2(150, 50), SUBHIT_FACES | SUBHIT_ABORTONHIT, {0}},
        {IPoint2(20, 20), SUBHIT_FACES | SUBHIT_EDGES | SUBHIT_VERTS, {}},
    };
    gw.setRndLimits(GW_PICK);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x) + ", " + std::to_string(c.at.y));
        HitRegion region;
        MakeHitRegion(region, POINT_RGN, 1, 2, &c.at);
        SubObjHitList hits;
        EXPECT_EQ(mesh.SubObjectHitTest(&gw, nullptr, &region, c.flags, hits) != FALSE, !c.indices.empty());
        std::vector<int> indices;
        for (MeshSubHitRec* h = hits.First(); h != nullptr; h = h->Next())
            indices.push_back(h->index);
        EXPECT_EQ(indices, c.indices);
        EXPECT_EQ(mesh.select(&gw, nullptr, &region) != FALSE, !c.indices.empty());
    }
}

TEST(RenderItems, ObjectsItemsAreKeptAndDrawnThroughTheWindow)
{
    using namespace MaxSDK::Graphics;
    UpdateDisplayContext display;
    display.SetDisplayTime(320);
    GenerateMeshRenderItemsContext generation;
    generation.GenerateDefaultContext(display);
    EXPECT_EQ(generation.GetDisplayTime(), 320);

    RenderItemHandleArray items;
    Mesh mesh = MakeSquareMesh();
    EXPECT_TRUE(GenerateMeshRenderItems(mesh, generation, items, Point3(0.0f, 1.0f, 0.0f)));
    EXPECT_FALSE(GenerateMeshRenderItems(Mesh(), generation, items));
    mesh.setVert(0, 5, 5, 5);  // the item holds its own copy
    RenderItemHandle lines = RenderItemHandle::FromLines({Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0)}, {2, 1},
                                                         Point3(1.0f, 0.0f, 0.0f));
    lines.SetTransform(TransMatrix(Point3(0.0f, 0.0f, 2.0f)));
    items.AddRenderItem(lines);
    items.AddRenderItem(RenderItemHandle::FromLines({Point3()}, {2}, Point3()));  // claims too much: not added
    ASSERT_EQ(items.GetNumberOfRenderItems(), 2u);
    EXPECT_EQ(items.GetRenderItem(0).GetMesh()->getVert(0), Point3(0, 0, 0));

    GraphicsWindow gw;
    gw.setRndLimits(GW_ILLUM);
    DrawRenderItems(items, gw);
    const GraphicsRecording& r = gw.Recording();
    ASSERT_EQ(r.calls.size(), 3u);  // the two faces as one call, two polylines
    EXPECT_EQ(r.calls[0].kind, DrawCall::MeshFaces);
    // The call holds the item's mesh itself: drawing copies no corner of it.
    ASSERT_EQ(r.meshes.size(), 1u);
    EXPECT_EQ(r.meshes[r.calls[0].mesh].get(), items.GetRenderItem(0).GetMesh());
    EXPECT_EQ(r.points.size(), 3u);  // the lines' points alone
    EXPECT_EQ(r.calls[0].fillColor, Point3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(r.calls[1].count, 2u);
    EXPECT_EQ(r.calls[2].count, 1u);
    EXPECT_EQ(r.transforms[r.calls[2].transform].GetTrans(), Point3(0.0f, 0.0f, 2.0f));
    EXPECT_EQ(gw.getTransform(), Matrix3());

    items.RemoveRenderItem(0);
    EXPECT_EQ(items.GetRenderItem(0).GetKind(), RenderItemHandle::Kind::Lines);
    items.ClearAllRenderItems();
    EXPECT_EQ(items.GetNumberOfRenderItems(), 0u);
}

Point3 Pixel(const RasterImage& image, int x, int y)
{
    const uint8_t* p = image.At(x, y);
    return Point3(p[0], p[1], p[2]);
}

TEST(Rasterizer, DrawsLinesAndShadesFacesWithHiding)
{
    ViewExp view;
    view.SetSize(200, 100);
    view.SetCamera(Orthographic(200.0f));  // one pixel per unit, the origin at (100, 50)
    GraphicsWindow& gw = *view.getGW();
    gw.setColor(CLEAR_COLOR, 0.0f, 0.0f, 0.0f);
    gw.setColor(LINE_COLOR, 1.0f, 0.0f, 0.0f);
    const Point3 line[2] = {Point3(-80, 0, -5), Point3(80, 0, -5)};
    gw.polyline(2, line, nullptr, FALSE, nullptr);
    gw.setColor(LINE_COLOR, 0.0f, 0.0f, 1.0f);
    gw.setColor(FILL_COLOR, 0.0f, 1.0f, 0.0f);
    const Point3 quad[4] = {Point3(-20, -20, 0), Point3(20, -20, 0), Point3(20, 20, 0), Point3(-20, 20, 0)};
    gw.polygon(4, quad, nullptr, nullptr);

    const RasterImage wire = RenderRecording(gw, ViewportStyle::Wireframe);
    ASSERT_EQ(wire.width, 200);
    ASSERT_EQ(wire.height, 100);
    EXPECT_EQ(Pixel(wire, 40, 50), Point3(255, 0, 0));    // the line
    EXPECT_EQ(Pixel(wire, 100, 50), Point3(255, 0, 0));   // not hidden in wireframe
    EXPECT_EQ(Pixel(wire, 120, 40), Point3(0, 0, 255));   // the quad's right edge
    EXPECT_EQ(Pixel(wire, 110, 40), Point3(0, 0, 0));     // inside the quad: empty
    EXPECT_EQ(Pixel(wire, 40, 20), Point3(0, 0, 0));

    const RasterImage shaded = RenderRecording(gw, ViewportStyle::FlatShaded);
    EXPECT_EQ(Pixel(shaded, 40, 50), Point3(77, 0, 0));    // the farthest drawn: 30 % of its colour
    EXPECT_EQ(Pixel(shaded, 100, 50), Point3(0, 255, 0));  // the quad in front hides the line
    EXPECT_EQ(Pixel(shaded, 110, 40), Point3(0, 255, 0));  // facing the eye: full fill colour

    // Lit faces take the material's diffuse colour; culled back faces are not drawn.
    gw.ClearRecording();
    Material material;
    material.Kd = Color(1.0f, 1.0f, 0.0f);
    gw.setMaterial(material);
    gw.setRndLimits(GW_ILLUM | GW_BACKCULL);
    gw.polygon(4, quad, nullptr, nullptr);
    const Point3 backwards[4] = {quad[3], quad[2], quad[1], quad[0]};
    gw.setTransform(TransMatrix(Point3(60.0f, 0.0f, 0.0f)));
    gw.polygon(4, backwards, nullptr, nullptr);
    const RasterImage lit = RenderRecording(gw, ViewportStyle::FlatShaded);
    EXPECT_EQ(Pixel(lit, 100, 50), Point3(255, 255, 0));
    EXPECT_EQ(Pixel(lit, 160, 50), Point3(0, 0, 0));
}

// Points far past the window still draw the part inside it; lines and shaded faces through a point
// that is not a number (NaN hair) draw nothing.
TEST(Rasterizer, FarPointsDrawWhatIsInsideAndPointsThatAreNotNumbersNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<Point3> points;  // two: a line; three: a face
        std::vector<std::pair<int, int>> lit;
    };
    const Case cases[] = {
        {"line to far right", {Point3(0.0f, 0.0f, -5.0f), Point3(1e30f, 0.0f, -5.0f)}, {{100, 50}, {150, 50}, {199, 50}}},
        {"line to far left", {Point3(-3e38f, 0.0f, -5.0f), Point3(0.0f, 0.0f, -5.0f)}, {{1, 50}, {60, 50}, {100, 50}}},
        {"line to far up", {Point3(20.0f, 0.0f, -5.0f), Point3(20.0f, 1e20f, -5.0f)}, {{120, 10}, {120, 30}, {120, 49}}},
        {"face with a far corner", {Point3(-90.0f, -40.0f, 0.0f), Point3(1e30f, -40.0f, 0.0f), Point3(-90.0f, 1e30f, 0.0f)}, {{20, 80}, {150, 60}, {190, 85}}},
        {"line from NaN", {Point3(nan, 0.0f, -5.0f), Point3(50.0f, 0.0f, -5.0f)}, {}},
        {"line to infinity", {Point3(0.0f, 0.0f, -5.0f), Point3(inf, 0.0f, -5.0f)}, {}},
        {"face with a NaN corner", {Point3(-90.0f, -40.0f, 0.0f), Point3(90.0f, -40.0f, 0.0f), Point3(0.0f, nan, 0.0f)}, {}},
        {"face with an infinite corner", {Point3(-90.0f, -40.0f, 0.0f), Point3(90.0f, -40.0f, 0.0f), Point3(0.0f, -inf, 0.0f)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewExp view;
        view.SetSize(200, 100);
        view.SetCamera(Orthographic(200.0f));
        GraphicsWindow& gw = *view.getGW();
        gw.setColor(CLEAR_COLOR, 0.0f, 0.0f, 0.0f);
        gw.setColor(LINE_COLOR, 1.0f, 1.0f, 1.0f);
        gw.setColor(FILL_COLOR, 1.0f, 1.0f, 1.0f);
        if (c.points.size() == 2)
            gw.polyline(2, c.points.data(), nullptr, FALSE, nullptr);
        else
            gw.triangle(c.points.data(), nullptr);
        for (const ViewportStyle style : {ViewportStyle::Wireframe, ViewportStyle::FlatShaded}) {
            const RasterImage image = RenderRecording(gw, style);
            size_t drawn = 0;
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x)
                    drawn += Pixel(image, x, y) != Point3(0, 0, 0);
            // A face's wireframe may still show its edge between two finite corners.
            if (c.lit.empty() && (c.points.size() == 2 || style == ViewportStyle::FlatShaded)) {
                EXPECT_EQ(drawn, 0u) << int(style);
            }
            if (style == ViewportStyle::FlatShaded || c.points.size() == 2) {
                for (const auto& [x, y] : c.lit) {
                    EXPECT_NE(Pixel(image, x, y), Point3(0, 0, 0)) << int(style) << " at " << x << ", " << y;
                }
            }
        }
    }
}

TEST(Rasterizer, ViewportPicturesRoundTripThroughPngFiles)
{
    ViewExp view;
    view.SetSize(64, 48);
    view.SetCamera(Perspective());
    GraphicsWindow& gw = *view.getGW();
    const Point3 triangle[3] = {Point3(-10, -10, 0), Point3(10, -10, 0), Point3(0, 10, 0)};
    gw.triangle(triangle, nullptr);
    const IPoint3 mark(5, 5, 0);
    gw.wMarker(&mark, BIG_BOX_MRKR);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kavrilon_viewport_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "view.png").string();
    std::string error;
    ASSERT_TRUE(RenderViewportToPng(view, path, ViewportStyle::FlatShaded, &error)) << error;
    RasterImage read;
    ASSERT_TRUE(ReadPng(path, read, &error)) << error;
    const RasterImage rendered = RenderRecording(gw, ViewportStyle::FlatShaded);
    EXPECT_EQ(read.width, 64);
    EXPECT_EQ(read.height, 48);
    EXPECT_EQ(read.rgba, rendered.rgba);
    EXPECT_EQ(Pixel(read, 5, 5), Point3(255, 255, 255));  // the marker in the default line colour

    EXPECT_FALSE(RenderViewportToPng(view, (dir / "missing" / "view.png").string(), ViewportStyle::Wireframe, &error));
    EXPECT_FALSE(error.empty());
    {
        std::FILE* f = std::fopen((dir / "broken.png").string().c_str(), "wb");
        std::fputs("\x89PNG not really", f);
        std::fclose(f);
    }
    EXPECT_FALSE(ReadPng((dir / "broken.png").string(), read, &error));
    EXPECT_EQ(read.width, 64);  // a failed read leaves the image as it was
    std::filesystem::remove_all(dir);
}

// The PNG reader's fuzzing corpus: the small images read to their sizes; a header claiming more
// pixels than are read is refused before any pixel is allocated, naming the bounds; the rest fail
// cleanly. Each is read from a file as a map is, and from memory as the fuzz target reads it.
TEST(PngFiles, TheCorpusReadsWithinTheSizeBoundsOrFailsCleanly)
{
    const std::filesystem::path corpus = std::filesystem::path(KAVRILON_SOURCE_DIR) / "platform/max/fuzz/corpus-png";
    ASSERT_TRUE(std::filesystem::is_directory(corpus));
    const std::map<std::string, std::pair<int, int>> sizes = {{"small-rgba", {3, 2}}, {"gray", {4, 4}}};
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (bool fromFile : {true, false}) {
            RasterImage image;
            std::string error;
            const bool read = fromFile ? ReadPng(entry.path().string(), image, &error)
                                       : ReadPngFromMemory(bytes.data(), bytes.size(), image, &error, name);
            const auto size = sizes.find(name);
            if (size != sizes.end()) {
                ASSERT_TRUE(read) << error;
                EXPECT_EQ(std::make_pair(image.width, image.height), size->second);
                EXPECT_EQ(image.rgba.size(), size_t(image.width) * image.height * 4);
            } else {
                EXPECT_FALSE(read);
                EXPECT_FALSE(error.empty());
                if (name.rfind("claims-", 0) == 0) {
                    EXPECT_NE(error.find("at most 16384 a side and 67108864 in all are read"), std::string::npos) << error;
                }
            }
        }
        ++count;
    }
    EXPECT_GE(count, 6);
}

}  // namespace

namespace {

// A 200 by 100 window on black, one pixel per unit, the origin at (100, 50) and 100 units away.
// One unit per pixel, on black.
GraphicsWindow& OnBlack(ViewExp& view, int width = 200, int height = 100)
{
    view.SetSize(width, height);
    view.SetCamera(Orthographic(static_cast<float>(width)));
    GraphicsWindow& gw = *view.getGW();
    gw.setColor(CLEAR_COLOR, 0.0f, 0.0f, 0.0f);
    return gw;
}

TEST(Rasterizer, ShadedPicturesDimWithDepthSoNearerIsBrighter)
{
    ViewExp view;
    GraphicsWindow& gw = OnBlack(view);
    gw.setColor(LINE_COLOR, 1.0f, 1.0f, 1.0f);
    // Three lines across, 50, 100 and 200 units from the eye, and one that recedes as it goes right.
    for (const Point2 yz : {Point2(10.0f, 50.0f), Point2(0.0f, 0.0f), Point2(-20.0f, -100.0f)}) {
        const Point3 line[2] = {Point3(-80.0f, yz.x, yz.y), Point3(80.0f, yz.x, yz.y)};
        gw.polyline(2, line, nullptr, FALSE, nullptr);
    }
    const Point3 receding[2] = {Point3(-80, -40, 50), Point3(80, -40, -100)};
    gw.polyline(2, receding, nullptr, FALSE, nullptr);

    const RasterImage shaded = RenderRecording(gw, ViewportStyle::FlatShaded);
    const float rows[3] = {Pixel(shaded, 100, 40).x, Pixel(shaded, 100, 50).x, Pixel(shaded, 100, 70).x};
    EXPECT_EQ(rows[0], 255.0f) << "the nearest keeps its colour";
    EXPECT_GT(rows[0], rows[1]);
    EXPECT_GT(rows[1], rows[2]);
    EXPECT_EQ(rows[2], 77.0f) << "the farthest keeps 30 % of it";
    EXPECT_EQ(Pixel(shaded, 100, 70), Point3(77, 77, 77)) << "every channel alike";
    EXPECT_GT(Pixel(shaded, 30, 90).x, Pixel(shaded, 170, 90).x) << "along a receding line";
    const RasterImage wire = RenderRecording(gw, ViewportStyle::Wireframe);
    for (const int y : {40, 50, 70})
        EXPECT_EQ(Pixel(wire, 100, y), Point3(255, 255, 255)) << "wireframes are not shaded";

    // Faces too: of two squares side by side, the nearer is the brighter.
    gw.ClearRecording();
    gw.setColor(FILL_COLOR, 0.0f, 1.0f, 0.0f);
    for (const float x : {-50.0f, 50.0f}) {
        const float z = x < 0.0f ? 40.0f : -40.0f;
        const Point3 quad[4] = {Point3(x - 20.0f, -20.0f, z), Point3(x + 20.0f, -20.0f, z), Point3(x + 20.0f, 20.0f, z),
                                Point3(x - 20.0f, 20.0f, z)};
        gw.polygon(4, quad, nullptr, nullptr);
    }
    const RasterImage faces = RenderRecording(gw, ViewportStyle::FlatShaded);
    EXPECT_EQ(Pixel(faces, 50, 50), Point3(0, 255, 0));
    EXPECT_EQ(Pixel(faces, 150, 50), Point3(0, 77, 0));
}

TEST(Rasterizer, FacesThinnerThanAPixelStillShowAsLines)
{
    ViewExp view;
    GraphicsWindow& gw = OnBlack(view);
    gw.setColor(FILL_COLOR, 1.0f, 1.0f, 1.0f);
    // A strand's ribbon seen from afar: 100 pixels long, a fifth of a pixel wide, slightly slanted.
    for (const float width : {0.2f, 0.05f}) {
        SCOPED_TRACE(width);
        gw.ClearRecording();
        const Point3 ribbon[4] = {Point3(-50.0f, 5.3f, 0.0f), Point3(50.0f, 4.6f, 0.0f), Point3(50.0f, 4.6f + width, 0.0f),
                                  Point3(-50.0f, 5.3f + width, 0.0f)};
        gw.polygon(4, ribbon, nullptr, nullptr);
        const RasterImage image = RenderRecording(gw, ViewportStyle::FlatShaded);
        for (int x = 51; x < 149; ++x) {
            bool lit = false;
            for (int y = 40; y <= 50; ++y)
                lit = lit || Pixel(image, x, y).x > 0.0f;
            EXPECT_TRUE(lit) << "a gap at column " << x;
        }
    }
}

// Pixels whose centres lie on a face's side are the face's: a square split along its diagonal,
// its corners on pixel centres, covers every pixel from corner to corner, either way round.
TEST(Rasterizer, FacesTakeThePixelsOnTheirSides)
{
    constexpr int kWidth = 40;
    constexpr int kHeight = 40;
    // One unit per pixel: the centre of pixel (x, y) is at (x - 19.5, 19.5 - y).
    const auto at = [](int x, int y) { return Point3(static_cast<float>(x) - 19.5f, 19.5f - static_cast<float>(y), -5.0f); };
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "as given");
        ViewExp view;
        GraphicsWindow& gw = OnBlack(view, kWidth, kHeight);
        gw.setColor(FILL_COLOR, 1.0f, 1.0f, 1.0f);
        Point3 halves[2][3] = {{at(10, 10), at(30, 10), at(30, 30)}, {at(10, 10), at(30, 30), at(10, 30)}};
        for (Point3* half : halves) {
            if (reversed)
                std::swap(half[1], half[2]);
            gw.triangle(half, nullptr);
        }
        const RasterImage image = RenderRecording(gw, ViewportStyle::FlatShaded);
        int unlit = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool covered = x >= 10 && x <= 30 && y >= 10 && y <= 30;
                if ((Pixel(image, x, y).y > 0.0f) != covered)
                    ++unlit;
            }
        EXPECT_EQ(unlit, 0) << "pixels drawn where the square is not, or left where it is";
    }
}

// A face passed over where everything drawn is nearer still shows where it is not: here it is
// hidden behind a near square on the left, in front of a far one on the right, and partly behind
// a near strip that covers only some rows of its columns.
TEST(Rasterizer, AFaceHiddenInSomeColumnsShowsInTheOthers)
{
    constexpr int kWidth = 64;
    constexpr int kHeight = 32;
    // One unit per pixel: the centre of pixel (x, y) is at (x - 31.5, 15.5 - y); z towards the eye.
    const auto at = [](float x, float y, float z) { return Point3(x - 32.0f, 16.0f - y, z); };
    const auto quad = [&](GraphicsWindow& gw, float x0, float y0, float x1, float y1, float z) {
        const Point3 corners[4] = {at(x0, y1, z), at(x1, y1, z), at(x1, y0, z), at(x0, y0, z)};
        gw.polygon(4, corners, nullptr, nullptr);
    };
    ViewExp view;
    GraphicsWindow& gw = OnBlack(view, kWidth, kHeight);
    gw.setColor(FILL_COLOR, 1.0f, 0.0f, 0.0f);
    quad(gw, 0, 0, 64, 32, -20.0f);
    gw.setColor(FILL_COLOR, 0.0f, 0.0f, 1.0f);
    quad(gw, 0, 0, 24, 32, 20.0f);
    quad(gw, 40, 20, 64, 32, 20.0f);
    gw.setColor(FILL_COLOR, 0.0f, 1.0f, 0.0f);
    const Point3 face[3] = {at(2, 2, 0.0f), at(62, 2, 0.0f), at(62, 30, 0.0f)};
    gw.triangle(face, nullptr);
    const RasterImage image = RenderRecording(gw, ViewportStyle::FlatShaded);
    struct Case {
        int x, y;
        const char* what;
        bool green, blue;
    } cases[] = {
        {20, 3, "behind the near square", false, true},
        {30, 5, "in front of the far square", true, false},
        {60, 10, "in front of the far square, above the strip", true, false},
        {60, 26, "behind the near strip", false, true},
        {30, 28, "outside the face", false, false},
    };
    for (const Case& c : cases) {
        const Point3 pixel = Pixel(image, c.x, c.y);
        EXPECT_EQ(pixel.y > 0.0f, c.green) << c.what;
        EXPECT_EQ(pixel.z > 0.0f, c.blue) << c.what;
    }
}

// The picture is drawn in bands of rows side by side: a pixel, a line or a face on any row (the
// first and last of a band, the last of the window among them) shows there, in either style.
TEST(Rasterizer, EveryRowShowsWhatIsDrawnOnIt)
{
    constexpr int kWidth = 40;
    constexpr int kHeight = 97;
    struct Case {
        const char* kind;
        int column;  // lit on every row
        std::function<void(GraphicsWindow&, int row)> draw;
    };
    // One unit per pixel: the centre of pixel (x, y) is at (x - 19.5, 48 - y).
    const auto at = [](float x, int row) { return Point3(x - 19.5f, 48.0f - static_cast<float>(row), -5.0f); };
    const Case cases[] = {
        {"window marker", 3,
         [](GraphicsWindow& gw, int row) {
             const IPoint3 p(3, row, 0);
             gw.wMarker(&p, POINT_MRKR);
         }},
        {"point", 8,
         [&](GraphicsWindow& gw, int row) {
             const Point3 p = at(8.0f, row);
             gw.polyline(1, &p, nullptr, FALSE, nullptr);
         }},
        {"window line", 14,
         [](GraphicsWindow& gw, int row) {
             const IPoint3 ends[2] = {IPoint3(12, row, 0), IPoint3(16, row, 0)};
             gw.wPolyline(2, ends, nullptr, FALSE, nullptr);
         }},
        {"line", 22,
         [&](GraphicsWindow& gw, int row) {
             const Point3 ends[2] = {at(20.0f, row), at(24.0f, row)};
             gw.polyline(2, ends, nullptr, FALSE, nullptr);
         }},
        {"face", 31,
         [&](GraphicsWindow& gw, int row) {
             // A pixel high and wide enough not to be drawn as a line.
             const Point3 corners[3] = {at(27.0f, row) + Point3(-0.5f, 0.45f, 0.0f), at(35.0f, row) + Point3(0.5f, 0.45f, 0.0f),
                                        at(31.0f, row) + Point3(0.0f, -0.45f, 0.0f)};
             gw.triangle(corners, nullptr);
         }},
    };
    for (ViewportStyle style : {ViewportStyle::Wireframe, ViewportStyle::FlatShaded})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.kind);
            ViewExp view;
            GraphicsWindow& gw = OnBlack(view, kWidth, kHeight);
            gw.setColor(LINE_COLOR, 1.0f, 1.0f, 1.0f);
            gw.setColor(FILL_COLOR, 1.0f, 1.0f, 1.0f);
            // Every other row, so that what lands a row off shows too.
            for (int row = 0; row < kHeight; row += 2)
                c.draw(gw, row);
            const RasterImage image = RenderRecording(gw, style);
            for (int row = 0; row < kHeight; ++row)
                EXPECT_EQ(Pixel(image, c.column, row).y > 0.0f, row % 2 == 0) << "row " << row << ", style " << static_cast<int>(style);
        }
}

}  // namespace

namespace {

// A window crowded with faces and lines that overlap, many at the same depth, drawn in wireframe
// and shaded: the picture of the parallel loops is the one drawing them one after another gave
// (the hashes are those of that serial drawing), and a mesh drawn as one call gives the same
// picture as its faces' corners.
uint64_t PixelHash(const RasterImage& image)
{
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t byte : image.rgba)
        hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

TEST(Rasterizer, ACrowdedPictureIsTheOneDrawnFaceAfterFace)
{
    std::mt19937 random(11);
    auto uniform = [&](float low, float high) {
        return low + (high - low) * static_cast<float>(random() % 100000u) / 100000.0f;
    };
    Mesh mesh;
    mesh.setNumVerts(3 * 6000);
    mesh.setNumFaces(6000);
    for (int f = 0; f < 6000; ++f) {
        // Thin ribbons and wider faces, at a few depths so that many tie.
        const Point3 centre(uniform(-12.0f, 12.0f), uniform(-9.0f, 9.0f), -2.0f * static_cast<float>(random() % 4u));
        const float size = f % 3 == 0 ? 2.0f : 0.4f;
        for (int corner = 0; corner < 3; ++corner)
            mesh.setVert(3 * f + corner, centre + Point3(uniform(-size, size), uniform(-3.0f, 3.0f), 0.0f));
        mesh.faces[static_cast<size_t>(f)].setVerts(3 * f, 3 * f + 1, 3 * f + 2);
    }
    std::vector<Point3> corners;
    for (const Face& face : mesh.faces)
        for (int corner = 0; corner < 3; ++corner)
            corners.push_back(mesh.verts[face.v[corner]]);
    auto draw = [&](GraphicsWindow& gw, bool asMesh) {
        gw.setRndLimits(GW_ILLUM | GW_Z_BUFFER);
        if (asMesh)
            gw.meshFaces(std::make_shared<const Mesh>(mesh));
        else
            gw.triangles(6000, corners.data());
        std::mt19937 lines(5);
        for (int i = 0; i < 2000; ++i) {
            const float z = -2.0f * static_cast<float>(lines() % 4u);
            const Point3 ends[3] = {Point3(static_cast<float>(lines() % 240u) / 10.0f - 12.0f, static_cast<float>(lines() % 180u) / 10.0f - 9.0f, z),
                                    Point3(static_cast<float>(lines() % 240u) / 10.0f - 12.0f, static_cast<float>(lines() % 180u) / 10.0f - 9.0f, z),
                                    Point3(static_cast<float>(lines() % 240u) / 10.0f - 12.0f, static_cast<float>(lines() % 180u) / 10.0f - 9.0f, z)};
            gw.setColor(LINE_COLOR, 0.2f + 0.1f * static_cast<float>(i % 8), 1.0f, 0.5f);
            gw.polyline(3, ends, nullptr, FALSE, nullptr);
        }
    };
    std::map<std::pair<int, bool>, uint64_t> hashes;
    for (ViewportStyle style : {ViewportStyle::Wireframe, ViewportStyle::FlatShaded})
        for (bool asMesh : {false, true})
            for (bool parallel : {true, false}) {
                Tavrin::ParallelForEnabled = parallel;
                ViewExp view;
                view.SetSize(200, 150);
                view.SetCamera(Perspective());
                draw(*view.getGW(), asMesh);
                const uint64_t hash = PixelHash(RenderRecording(*view.getGW(), style));
                Tavrin::ParallelForEnabled = true;
                const auto key = std::make_pair(static_cast<int>(style), asMesh);
                if (hashes.count(key)) {
                    EXPECT_EQ(hash, hashes[key]) << "parallel and serial drawings differ";
                }
                hashes[key] = hash;
            }
    for (int style : {0, 1}) {
        EXPECT_EQ(hashes[std::make_pair(style, true)], hashes[std::make_pair(style, false)])
            << "the mesh call draws other pixels than its corners";
    }
    // Taken from the pictures of the drawing one face and line after another, on the calling thread.
    EXPECT_EQ(hashes[std::make_pair(0, false)], 0xb480238eaada7968ull);
    EXPECT_EQ(hashes[std::make_pair(1, false)], 0x9f8489a078fc2803ull);
}

TEST(Rasterizer, ATriangleListDrawsAndPicksAsItsFacesOneByOne)
{
    // Two faces of a fan at different depths, one call for both against one call each.
    const Point3 corners[6] = {Point3(-30.0f, -30.0f, 0.0f), Point3(30.0f, -30.0f, 0.0f), Point3(0.0f, 30.0f, 0.0f),
                               Point3(-60.0f, 0.0f, 20.0f), Point3(-40.0f, 0.0f, 20.0f), Point3(-50.0f, 40.0f, 20.0f)};
    ViewExp one;
    ViewExp each;
    for (ViewExp* view : {&one, &each})
        OnBlack(*view).setRndLimits(GW_ILLUM | GW_Z_BUFFER);
    one.getGW()->triangles(2, corners);
    each.getGW()->triangle(corners, nullptr);
    each.getGW()->triangle(corners + 3, nullptr);
    ASSERT_EQ(one.getGW()->Recording().calls.size(), 1u);
    EXPECT_EQ(one.getGW()->Recording().calls[0].kind, DrawCall::Triangles);
    const RasterImage batched = RenderRecording(*one.getGW(), ViewportStyle::FlatShaded);
    int drawn = 0;
    for (int y = 0; y < batched.height; ++y)
        for (int x = 0; x < batched.width; ++x)
            drawn += Pixel(batched, x, y) == Pixel(batched, 0, 0) ? 0 : 1;
    EXPECT_GE(drawn, 1800 + 300) << "both faces show: 1,800 and 400 pixels";
    EXPECT_EQ(batched.rgba, RenderRecording(*each.getGW(), ViewportStyle::FlatShaded).rgba);
    EXPECT_EQ(RenderRecording(*one.getGW(), ViewportStyle::Wireframe).rgba,
              RenderRecording(*each.getGW(), ViewportStyle::Wireframe).rgba);

    // Picked inside the second face only: the call is hit, replayed and live alike.
    Point3 inside;
    ASSERT_TRUE(one.getGW()->ProjectObject(Point3(-50.0f, 10.0f, 20.0f), inside));
    HitRegion region;
    const IPoint2 at(static_cast<int>(inside.x), static_cast<int>(inside.y));
    MakeHitRegion(region, POINT_RGN, 1, 1, &at);
    EXPECT_EQ(HitTestRecording(*one.getGW(), region).size(), 1u);
    GraphicsWindow picker;
    picker.setWinSize(200, 100);
    picker.setCamera(Orthographic(200.0f));
    picker.setRndLimits(GW_PICK);
    picker.setHitRegion(&region);
    picker.clearHitCode();
    picker.triangles(1, corners);
    EXPECT_FALSE(picker.checkHitCode());
    picker.triangles(2, corners);
    EXPECT_TRUE(picker.checkHitCode());
    EXPECT_TRUE(picker.Recording().calls.empty()) << "picking records nothing";
}

}  // namespace

/*
 * Checks what a brush draws and how pen pressure reaches a stroke. The drawing tests set
 * parameters and a cursor position on a rig, let the brush draw into a recorder and compare the
 * recorded calls by index, so the order of the calls is part of what is checked, with the label
 * last. The pressure test replays stroke events twice, first without a tablet library and then
 * against a driver library that it steers through an extra exported function. It reads the
 * pressure back from the event record and from the painted channel.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "brushes/brusheselasticbase.h"
#include "brushes/tests/brushtestkit.h"
#include "nativetools/dynamiclibrary.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Plugins::Kavrilon::Testing {
namespace {

using namespace Brushes;
using Kind = RecordingDrawable::Kind;

// The strands stand at x = -1 and x = 1, symmetrical about the plane x = 0, so a cursor at one
// strand has its mirror image at the other. `brush` points at the object that Use returned by
// reference; the rig struct does not own it through this pointer.
struct DisplayRig : BrushRig {
    DisplayRig() : BrushRig(*MakeRow({-1.0f, 1.0f})) { brush = &Use(KavrilonEditGuidesBrushTypeMove); }
    std::vector<RecordingDrawable::Call> Draw()
    {
        // A new recorder for every call keeps the list to one frame, so indices start at 0 even
        // when a test draws several times.
        RecordingDrawable drawer;
        brush->DrawBrush(drawer);
        return drawer.calls;
    }
    Base* brush;
};

TEST(BrushDisplay, OutlineColourFollowsTheStrengthWithPressure)
{
    struct Row {
        float strength;
        float pressure;
        Vector3 colour;
    };
    // Green is 1 - min(strength * pressure, 1): 0.25 * 1 leaves 0.75, 3 * 1 is capped and leaves
    // 0, and 1 * 0.5 leaves 0.5. Red and blue do not change.
    for (const Row& row : {Row{0.25f, 1.0f, {1.0f, 0.75f, 0.1f}}, Row{3.0f, 1.0f, {1.0f, 0.0f, 0.1f}},
                           Row{1.0f, 0.5f, {1.0f, 0.5f, 0.1f}}}) {
        DisplayRig rig;
        rig.params.SetStrength(row.strength);
        rig.params.SetPenPressure(row.pressure);
        const auto calls = rig.Draw();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].color, row.colour) << row.strength;
        EXPECT_EQ(calls[1].color, Vector3(1.0f, 1.0f, 1.0f)) << "the label is white";
    }
}

TEST(BrushDisplay, ScreenOutlinesComeFromTheSharedTables)
{
    DisplayRig rig;
    rig.params.SetBrushSize(50.0f, 30.0f);
    rig.driver.Hover(Vector2(200.0f, 100.0f));
    const OutlineTables& tables = GetOutlineTables();
    // The angle is a running float sum of 15 degree steps. Computing k * step instead could round
    // differently, and EXPECT_EQ adds no tolerance of its own.
    float a = 0.0f;
    for (size_t k = 0; k < 24; ++k) {
        EXPECT_EQ(tables.circle2d[k], Vector2(50.0f * std::cos(a), 50.0f * std::sin(a))) << k;
        EXPECT_EQ(tables.circle3d[k], Vector3(tables.circle2d[k].x(), tables.circle2d[k].y(), 0.0f));
        a += 0.2617994f;
    }
    EXPECT_EQ(tables.rectangle2d[0], Vector2(-50.0f, -30.0f));
    EXPECT_EQ(tables.rectangle2d[2], Vector2(50.0f, 30.0f));
    EXPECT_EQ(tables.rectangle3d[3], Vector3(-50.0f, 30.0f, 0.0f));
    // Slot 4 lies past the four corners and holds zero; the rectangle drawn below has 4 points.
    EXPECT_EQ(tables.rectangle2d[4], Vector2(0.0f, 0.0f));

    auto calls = rig.Draw();
    ASSERT_EQ(calls[0].kind, Kind::ScreenPolyline);
    ASSERT_EQ(calls[0].screenPoints.size(), 24u);
    EXPECT_TRUE(calls[0].closed);
    // Point 6 is 6 * 15 = 90 degrees round the circle, so it lies about 50 px from the cursor
    // along screen y, near (200, 150).
    EXPECT_EQ(calls[0].screenPoints[6], Vector2(200.0f, 100.0f) + tables.circle2d[6]);
    rig.params.brushShape = BrushShapeRectangle;
    calls = rig.Draw();
    ASSERT_EQ(calls[0].screenPoints.size(), 4u);
    // Corner 1 is (50, -30) from the cursor at (200, 100).
    EXPECT_EQ(calls[0].screenPoints[1], Vector2(250.0f, 70.0f));
    rig.params.brushShape = 3;
    EXPECT_EQ(rig.Draw().size(), 1u) << "other shapes draw only the label";
}

TEST(BrushDisplay, TheLineShapeDrawsItsSegmentDuringAStroke)
{
    DisplayRig rig;
    rig.params.brushShape = BrushShapeLine;
    rig.params.SetBrushSize(20.0f, 20.0f);
    rig.driver.Hover(Pixel(0.0f, 0.5f));
    auto calls = rig.Draw();
    ASSERT_EQ(calls.size(), 2u) << "one circle before the press";
    EXPECT_EQ(calls[0].screenPoints[0], Pixel(0.0f, 0.5f) + Vector2(20.0f, 0.0f));

    ASSERT_TRUE(rig.driver.Press(Pixel(0.0f, 0.5f)));
    rig.driver.Drag(Pixel(0.5f, 0.5f));
    calls = rig.Draw();
    // Circle at the press point, open segment, circle at the cursor, label.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].screenPoints[0], Pixel(0.0f, 0.5f) + Vector2(20.0f, 0.0f));
    EXPECT_EQ(calls[1].screenPoints, (std::vector<Vector2>{Pixel(0.0f, 0.5f), Pixel(0.5f, 0.5f)}));
    EXPECT_FALSE(calls[1].closed);
    EXPECT_EQ(calls[2].screenPoints[0], Pixel(0.5f, 0.5f) + Vector2(20.0f, 0.0f));

    // On a surface frame: the circle and stick at the start, the segment, the circle and stick here.
    rig.brush->surfaceMode = true;
    calls = rig.Draw();
    ASSERT_EQ(calls.size(), 6u);
    // The drag covered half a world unit, which is 50 px in this view, so the start lies 50 units
    // back along the frame's X axis and the segment runs from there to x = 50.
    EXPECT_EQ(calls[0].transform.GetTranslation(), rig.brush->brushFrame * Vector3(-50.0f, 0.0f, 0.0f));
    EXPECT_EQ(calls[2].worldPoints[1], Vector3(50.0f, 0.0f, 0.0f));
    EXPECT_EQ(calls[3].transform, rig.brush->brushFrame);
    EXPECT_EQ(calls[4].worldPoints[1], Vector3(0.0f, 0.0f, rig.brush->radiusX * 0.5f)) << "the normal marker";
    // Closes the stroke that Press opened, so the rig is not torn down in the middle of one.
    rig.driver.Release();
}

TEST(BrushDisplay, MirroredOutlinesSitAtTheMirroredCursor)
{
    DisplayRig rig;
    rig.params.SetBrushSize(30.0f, 30.0f);
    rig.params.mirrorEnabled = true;
    rig.params.mirrorInWorldSpace = true;
    rig.params.SetBrushMirrorAxis(0);
    rig.driver.Hover(Pixel(1.0f, 0.8f));
    auto calls = rig.Draw();
    ASSERT_EQ(calls.size(), 4u);
    ASSERT_EQ(calls[1].kind, Kind::WorldPolyline);
    ASSERT_EQ(calls[1].worldPoints.size(), 24u);
    // Centre and rim of the mirrored circle, projected through the real view.
    const Matrix34& m = calls[1].transform;
    const Vector2 centre = rig.view.ToScreen(m * Vector3(0.0f, 0.0f, 0.0f));
    const Vector2 rim = rig.view.ToScreen(m * calls[1].worldPoints[0]);
    EXPECT_NEAR((centre - Pixel(-1.0f, 0.8f)).Length(), 0.0f, 1e-2f);
    // The mirrored circle is drawn in world space, so its size on screen has to be measured
    // through the view: centre to rim must again be the 30 px brush size.
    EXPECT_NEAR((rim - centre).Length(), 30.0f, 1e-2f) << "the screen size of the outline";

    rig.brush->surfaceMode = true;
    rig.brush->brushFrame = Matrix34::Identity();
    rig.brush->brushFrame.SetTranslation(Vector3(1.0f, 0.0f, 0.5f));
    calls = rig.Draw();
    // The index moves from 1 to 2 because on a surface the brush's own circle is followed by its
    // normal marker. Mirroring on axis 0 negates x, which takes (1, 0, 0.5) to (-1, 0, 0.5).
    EXPECT_EQ(calls[2].transform, rig.params.GetMirrorTransform() * rig.brush->brushFrame);
    EXPECT_EQ(calls[2].transform.GetTranslation(), Vector3(-1.0f, 0.0f, 0.5f));
}

TEST(BrushDisplay, TheLabelNamesTheBrushAndItsStrength)
{
    struct Row {
        float strength;
        const wchar_t* text;
    };
    for (const Row& row : {Row{1.0f, L"[ Move ] 1"}, Row{2.5f, L"[ Move ] 2.5"}, Row{0.1f, L"[ Move ] 0.1"}}) {
        DisplayRig rig;
        rig.params.SetStrength(row.strength);
        rig.params.SetPenPressure(0.5f);
        const auto calls = rig.Draw();
        ASSERT_EQ(calls.back().kind, Kind::Text);
        EXPECT_EQ(calls.back().text, row.text) << "without pen pressure";
        EXPECT_EQ(calls.back().position, Vector2(20.0f, 70.0f));
    }
}

#ifdef KAVRILON_WINTAB_LIBRARY
const char* const kDriverPath = KAVRILON_WINTAB_LIBRARY;
#else
const char* const kDriverPath = "";
#endif

TEST(BrushPenPressure, QueuedPacketsScaleEachEventAndNoLibraryMeansFullPressure)
{
    auto hair = MakeRow({0.0f}, RowOptions{5, 1.0f, true, 1, 0});
    BrushRig rig(*hair);
    rig.Use(KavrilonEditGuidesBrushTypePaint);
    rig.editor->channelIndex = 0;
    EXPECT_FALSE(rig.driver.OpenTablet(L"/nonexistent"));
    rig.driver.Stroke({Pixel(0.0f, 0.5f), Pixel(0.0f, 1.0f)});
    // Two points make three events: press, one drag and release.
    EXPECT_EQ(rig.driver.pressures, (std::vector<float>{1.0f, 1.0f, 1.0f}));
    const float full = GetStrandChannelValue(rig.Guides(), 0, 0);
    EXPECT_GT(full, 0.0f);

    // The skip stands here so that the checks without a tablet run in builds that lack the driver
    // too.
    if (!*kDriverPath)
        GTEST_SKIP() << "the stand-in tablet driver is not built";
    const std::wstring directory = GetDirectoryPart(ToWideString(kDriverPath));
    std::string error;
    // Loading a library that the process already holds gives the same module, so the packets
    // pushed through `control` reach the tablet that OpenTablet opens from this directory.
    // `module` must stay alive as long as `control` is called.
    DynamicLibrary module = DynamicLibrary::Load(L"Wintab32", directory, &error);
    ASSERT_FALSE(!module) << error;
    auto control = reinterpret_cast<KvWintabTestFunction>(GetDynamicLibrarySymbol(module.GetHandle(), "KvWintabTest"));
    ASSERT_NE(control, nullptr);
    KvWintabTestCall call{};
    call.command = KvWintabReset;
    control(&call);
    call = {};
    call.command = KvWintabSetDevice;
    call.defaultContextSize = 212;
    call.pressureAxisSize = 16;
    call.device = 2;
    call.pressureAxis = AXIS{0, 1000, 0, 0};
    control(&call);

    BrushRig pen(*hair);
    pen.Use(KavrilonEditGuidesBrushTypePaint);
    pen.editor->channelIndex = 0;
    ASSERT_TRUE(pen.driver.OpenTablet(directory));
    // Each event reads the packets that arrived since the last one.
    auto queue = [&](uint32_t pressure) {
        WintabPacket packet{};
        packet.pkNormalPressure = pressure;
        KvWintabTestCall push{};
        push.command = KvWintabPushPackets;
        // `packet` is a local, so this pointer is valid only until the lambda returns.
        push.packets = &packet;
        push.packetCount = 1;
        control(&push);
    };
    // Hovering adds no entry to the pressures. Each packet must be queued before the event that is
    // to read it: 250 of 1000 gives 0.25 for the press, 500 gives 0.5 for the drag.
    pen.driver.Hover(Pixel(0.0f, 0.5f));
    queue(250);
    ASSERT_TRUE(pen.driver.Press(Pixel(0.0f, 0.5f)));
    queue(500);
    pen.driver.Drag(Pixel(0.0f, 1.0f));
    pen.driver.Release();
    EXPECT_EQ(pen.driver.pressures, (std::vector<float>{0.25f, 0.5f, 1.0f})) << "nothing queued reads as full";
    // The press pressure of 0.25 leaves no trace in the channel, since painting happens on the
    // drag.
    EXPECT_NEAR(GetStrandChannelValue(pen.Guides(), 0, 0), 0.5f * full, 1e-6f) << "the drag ran at half pressure";
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon::Testing

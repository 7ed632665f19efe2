#include <cmath>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "geometry/tests/checkrecorder.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/maxscript/listener.h"
#include "platform/win32/messagebox.h"
#include "platform/win32/testing/scripteduser.h"
#include "plugins/autodesk/max/braider/legacybraider.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/kavrcore/kavrrdaccess.h"

namespace {

constexpr float kPi = 3.1415927f;

// Records standing in for a strands object's render data: groups 0, 3 and 7 (and 3 again).
struct FakeRecord {
    int group;
    bool hasMap;
    int updates = 0;
};
FakeRecord mainRecord{0, false};
std::vector<FakeRecord> records;

KavrRenderData* AsData(FakeRecord* r) { return reinterpret_cast<KavrRenderData*>(r); }
FakeRecord* AsRecord(KavrRenderData* d) { return reinterpret_cast<FakeRecord*>(d); }

const KavrRenderDataSource fakeSource = {
    [](StrandsObject*) { return AsData(&mainRecord); },
    [](StrandsObject*) {
        std::vector<KavrRenderData*> out;
        for (FakeRecord& r : records)
            out.push_back(AsData(&r));
        return out;
    },
    [](KavrRenderData* d) { return AsRecord(d)->group; },
    [](KavrRenderData* d, TimeValue, Interval& valid) {
        if (!AsRecord(d)->hasMap)
            return false;
        ++AsRecord(d)->updates;
        valid &= Interval(0, 100);
        return true;
    },
};

StrandsObject* const kStrands = reinterpret_cast<StrandsObject*>(&records);

TEST(LegacyCore, RenderDataTablesAreOwnedByEachAccess)
{
    SetKavrRenderDataSource(&fakeSource);
    records = {{0, false}, {3, true}, {7, false}, {3, false}};
    Interval valid = FOREVER;
    KavrRDAccess access(kStrands, 0, &valid);
    ASSERT_EQ(access.count, 8);
    EXPECT_EQ(access.GetData(0), AsData(&mainRecord));
    EXPECT_EQ(access.GetData(3), AsData(&records[3])) << "a later record of a group replaces an earlier one";
    EXPECT_EQ(access.GetData(5), nullptr);
    EXPECT_EQ(access.GetData(8), nullptr);
    EXPECT_EQ(access.GetData(-1), nullptr);
    EXPECT_EQ(records[1].updates, 1);
    EXPECT_EQ(valid, Interval(0, 100));

    // Copies own their tables: both can go, and the copy outlives a Set of the original.
    {
        KavrRDAccess copy;
        copy = access;
        EXPECT_NE(copy.table, access.table);
        KavrRDAccess second(copy);
        EXPECT_EQ(second.GetData(7), AsData(&records[2]));
        access.Set(kStrands, 0, nullptr);
        EXPECT_EQ(copy.GetData(7), AsData(&records[2]));
    }
    // A Set over a table frees it first (the sanitizer build sees a leak otherwise).
    records = {{1, false}};
    access.Set(kStrands, 0, nullptr);
    EXPECT_EQ(access.count, 2);
    access.Set(nullptr, 0, nullptr);
    EXPECT_EQ(access.table, nullptr);
    EXPECT_EQ(access.GetData(0), nullptr);

    records = {{101, false}};
    Tavrin::Testing::CheckRecorder checks;
    EXPECT_THROW(access.Set(kStrands, 0, nullptr), std::logic_error);
    EXPECT_EQ(checks.Expressions(), std::vector<std::string>{"maxGN <= 100"});
    SetKavrRenderDataSource(nullptr);
}

TEST(LegacyCore, MessageBoxesRespectQuietModeAndFitTheBuffer)
{
    Win32::Testing::ScriptedUser user;
    Interface* core = GetCOREInterface();
    core->SetQuietMode(FALSE);
    KavrMsgBoxF(L"%ls has %d guides", L"Head", 12);
    ASSERT_EQ(user.messageBoxes.size(), 1u);
    EXPECT_EQ(user.messageBoxes[0].text, L"Head has 12 guides\r\n");
    EXPECT_EQ(user.messageBoxes[0].caption, L"Kavrilon");
    EXPECT_EQ(user.messageBoxes[0].owner, core->GetMAXHWnd());

    const std::wstring longText(3000, L'x');
    KavrMsgBoxF(L"%ls", longText.c_str());
    ASSERT_EQ(user.messageBoxes.size(), 2u);
    EXPECT_EQ(user.messageBoxes[1].text, std::wstring(1023, L'x')) << "cut to the buffer, no room for the break";
    KavrMsgBoxF(L"%ls", std::wstring(1022, L'y').c_str());
    EXPECT_EQ(user.messageBoxes[2].text, std::wstring(1022, L'y') + L"\r");

    core->SetQuietMode(TRUE);
    KavrMsgBox(L"Bad file", MB_OK);
    KavrMsgBoxF(L"Bad %ls", L"file");
    EXPECT_EQ(user.messageBoxes.size(), 3u) << "nothing waits for a user in quiet mode";
    core->SetQuietMode(FALSE);
}

TEST(LegacyCore, ScriptsRunAndReportErrors)
{
    Interface* core = GetCOREInterface();
    MaxScript::ClearListener();
    wchar_t good[] = L"print \"ran\"";
    EXPECT_EQ(MAXScriptExecute(core, good), 1);
    EXPECT_NE(MaxScript::GetListenerText().find(L"ran"), std::wstring::npos);
    wchar_t bad[] = L"1 +";
    EXPECT_EQ(MAXScriptExecute(core, bad), 0);
    EXPECT_NE(MaxScript::GetListenerText().find(L"[Kavrilon] Error in 1 +: unknown command\n"), std::wstring::npos);
    wchar_t missing[] = L"/nonexistent/script.ms";
    EXPECT_EQ(MAXScriptEvaluate(core, missing), 0);
    EXPECT_NE(MaxScript::GetListenerText().find(L"[Kavrilon] Error in /nonexistent/script.ms: unknown command\n"), std::wstring::npos);
}

TEST(LegacyCore, GeometryHelpers)
{
    const Point3 polyline[] = {Point3(0.0f, 0.0f, 0.0f), Point3(3.0f, 4.0f, 0.0f), Point3(3.0f, 4.0f, 12.0f)};
    EXPECT_FLOAT_EQ(Length(polyline, 3), 17.0f);
    EXPECT_FLOAT_EQ(Length(polyline, 1), 0.0f);
    int a = 1, b = 2;
    Swap(a, b);
    EXPECT_EQ(a * 10 + b, 21);
    EXPECT_FLOAT_EQ(sqr(3.0f) + cube(2.0f), 17.0f);
    EXPECT_FLOAT_EQ(ClipAngle(4.0f), 4.0f - 2.0f * kPi);
    EXPECT_FLOAT_EQ(ClipAngle(-4.0f), -4.0f + 2.0f * kPi);

    struct Sphere {
        Point3 p;
        float azimuth, polar;
    };
    for (const Sphere& c : {Sphere{Point3(0.0f, 0.0f, 1.0f), 0.0f, 0.0f}, Sphere{Point3(1.0f, 0.0f, 0.0f), 0.0f, kPi / 2},
                            Sphere{Point3(0.0f, -1.0f, 0.0f), 3 * kPi / 2, kPi / 2}, Sphere{Point3(-1.0f, 0.0f, -1.0f), kPi, 3 * kPi / 4}}) {
        Point2 angles;
        Cart2Sphere(c.p, angles);
        EXPECT_NEAR(angles.x, c.azimuth, 1e-5f) << c.p.x << " " << c.p.y << " " << c.p.z;
        EXPECT_NEAR(angles.y, c.polar, 1e-5f);
        Point3 back;
        Sphere2Cart(angles, back);
        if (c.p.x != 0.0f || c.p.y != 0.0f) {
            EXPECT_NEAR((back - c.p.Normalize()).Length(), 0.0f, 1e-5f);
        }
    }
    Matrix3 m;
    KavrMatrixFromNormal(m, Point3(0.0f, 1.0f, 0.0f));
    EXPECT_NEAR((m.GetRow(2) - Point3(0.0f, 1.0f, 0.0f)).Length(), 0.0f, 1e-5f);

    double t = 0, u = 0, v = 0;
    const Point3 p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);
    EXPECT_TRUE(KavrIntersectTriangle(Point3(0.25f, 0.25f, 1.0f), Point3(0.0f, 0.0f, -1.0f), p0, p1, p2, t, u, v, true));
    EXPECT_NEAR(t, 1.0, 1e-9);
    EXPECT_NEAR(u, 0.25, 1e-7);
    EXPECT_FALSE(KavrIntersectTriangle(Point3(0.25f, 0.25f, -1.0f), Point3(0.0f, 0.0f, 1.0f), p0, p1, p2, t, u, v, true)) << "back face";
    EXPECT_TRUE(KavrIntersectTriangle(Point3(0.25f, 0.25f, -1.0f), Point3(0.0f, 0.0f, 1.0f), p0, p1, p2, t, u, v, false));
    EXPECT_FALSE(KavrIntersectTriangle(Point3(0.8f, 0.8f, 1.0f), Point3(0.0f, 0.0f, -1.0f), p0, p1, p2, t, u, v, false));

    Mesh plane;
    BuildPlaneMesh(plane, 2.0f, 2.0f, 1, 1);
    Point3 bary;
    EXPECT_TRUE(IntersectRay(plane, 0, Ray{Point3(0.5f, -0.5f, 3.0f), Point3(0.0f, 0.0f, -1.0f)}, bary));
    EXPECT_NEAR(bary.x + bary.y + bary.z, 1.0f, 1e-6f);
    EXPECT_FALSE(IntersectRay(plane, 0, Ray{Point3(-0.5f, 0.5f, 3.0f), Point3(0.0f, 0.0f, -1.0f)}, bary)) << "the other face";

    EXPECT_EQ(KavrLineClip(Point2(-5.0f, 5.0f), Point2(15.0f, 5.0f), 0, 0, 10, 10), 1);
    EXPECT_EQ(KavrLineClip(Point2(-5.0f, -5.0f), Point2(-1.0f, 20.0f), 0, 0, 10, 10), 0);
    EXPECT_EQ(KavrLineClip(Point2(-1.0f, 8.0f), Point2(3.0f, 12.0f), 0, 0, 10, 10), 1) << "clips a corner";
    EXPECT_EQ(KavrLineClip(Point2(-1.0f, 10.5f), Point2(1.0f, 12.5f), 0, 0, 10, 10), 0);

    Point3 foot;
    EXPECT_FLOAT_EQ(PointPlaneDist(Point3(1.0f, 2.0f, 5.0f), Point3(0.0f, 0.0f, 2.0f), Point3(0.0f, 0.0f, 1.0f), &foot), 4.0f);
    EXPECT_EQ(foot, Point3(1.0f, 2.0f, 1.0f));
    Point3 hit;
    EXPECT_EQ(SegPlaneInter(Point3(0.0f, 0.0f, -1.0f), Point3(0.0f, 0.0f, 3.0f), Point3(0.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f), &hit), 1);
    EXPECT_EQ(hit, Point3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(SegPlaneInter(Point3(0.0f, 0.0f, 1.0f), Point3(1.0f, 0.0f, 1.0f), Point3(0.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f), &hit), 0);
    EXPECT_EQ(SegPlaneInter(Point3(0.0f, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f), &hit), 2);
    EXPECT_EQ(SegPlaneInter(Point3(0.0f, 0.0f, 1.0f), Point3(0.0f, 0.0f, 3.0f), Point3(0.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f), &hit), 0);
}

TEST(LegacyCore, TheExportsLeaveThePlugin)
{
    void* library = dlopen(KAVRILON_MAX_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* symbol : {"_Z10KavrMsgBoxPKwi", "_Z11KavrMsgBoxFPKwz", "_Z6LengthPK6Point3i", "_Z13SegPlaneInterRK6Point3S1_S1_S1_PS_", "_ZN12KavrRDAccess3SetEPN6Tavrin7Plugins8Autodesk3Max8Kavrilon13StrandsObjectEiP8Interval"})
        EXPECT_NE(dlsym(library, symbol), nullptr) << symbol;
    EXPECT_EQ(dlsym(library, "_ZN9Tavrin7Plugins13SetFaceCountERNS0_21MaxTriangleMeshAccessEii"), nullptr);
    dlclose(library);
}

TEST(LegacyBraider, StartsFromPresetOne)
{
    LegacyBraider braider;
    ASSERT_EQ(braider.clumps.Count(), 3);
    EXPECT_EQ(braider.currentClump, 0);
    EXPECT_EQ(braider.averagedPath.Count(), 0);
    EXPECT_EQ(braider.accumulatedCount, 0);
    EXPECT_EQ(braider.clumpingCurve, nullptr);
    EXPECT_EQ(braider.sizeCurve, nullptr);
    EXPECT_FLOAT_EQ(braider.globalClumping, 1.0f);
    EXPECT_FLOAT_EQ(braider.globalSize, 1.5f);
    EXPECT_FLOAT_EQ(braider.azimuthScale, 0.5f);
    EXPECT_FLOAT_EQ(braider.axisRotation, 0.0f);
    const float expected[3][4] = {{0, 0, 5, 2}, {2.15984f, 4.71f, 5, 2}, {-1.9635f, 2.36f, 5, 2}};
    for (int i = 0; i < 3; ++i) {
        const BraidClump& c = braider.clumps[i];
        EXPECT_FLOAT_EQ(c.zenithPhase, expected[i][0]);
        EXPECT_FLOAT_EQ(c.azimuthPhase, expected[i][1]);
        EXPECT_FLOAT_EQ(c.frequency, expected[i][2]);
        EXPECT_FLOAT_EQ(c.frequencyMultiplier, expected[i][3]);
    }
}

}  // namespace

/*
 * Checks that a Parameters object makes, keeps and drops its current brush as the type changes,
 * and that it derives strength, mirroring and outline size from its settings. SetBrushType decides
 * what GetBrush returns, so the tests set a type first and then read the brush's fields through
 * that pointer. The size test also reads the outline tables, which are reached through a free
 * function and not through the brush. Only the mirror test needs an editor, because mirroring in
 * object space depends on the editor's objectTransform.
 */
#include "brushes/brushesparameters.h"

#include <functional>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "brushes/brusheselasticbase.h"
#include "brushes/brushesgrowshrink.h"
#include "brushes/brushespaint.h"
#include "brushes/tests/brushtestkit.h"
#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon::Testing {
namespace {

using namespace Brushes;

TEST(BrushParameters, EachTypeMakesItsFamilyMember)
{
    struct Row {
        int32_t type;
        const std::type_info& cls;
        const wchar_t* name;
        const wchar_t* label;
        int32_t cursor;
    };
    const Row rows[] = {
        {0, typeid(Select), L"Select", L"Kv: Select guides", DefaultCursor},
        {1, typeid(Move), L"Move", L"Kv: Comb hair", 3},
        {2, typeid(Rotate), L"Rotate", L"Kv: Comb-rotate", 6},
        {3, typeid(Scale), L"Scale", L"Kv: Comb-scale", 7},
        {4, typeid(Cut), L"Cut", L"Kv: Cut hair", 0},
        {5, typeid(GrowShrink), L"Grow/Shrink", L"Kv: Change hair length", 2},
        {6, typeid(Paint), L"Paint", L"Kv: Paint channel", 4},
        {7, typeid(Grab), L"Grab", L"Kv: Grab hair", 1},
        {8, typeid(Smooth), L"Smooth", L"Kv: Smooth strands", DefaultCursor},
        {9, typeid(Revert), L"Revert", L"Kv: Revert guides", DefaultCursor},
        {10, typeid(Pull), L"Pull", L"Pull hair", 3},
    };
    for (const Row& row : rows) {
        // A fresh object for each row, so that a type is made from the empty state and a brush
        // left by the row before can't hide a missing case.
        Parameters p;
        p.SetBrushType(row.type);
        ASSERT_NE(p.GetBrush(), nullptr) << row.type;
        // typeid gives the dynamic class only for a dereferenced polymorphic object; applied to
        // the pointer it would name the same pointer type for every row.
        const Base& brush = *p.GetBrush();
        EXPECT_EQ(typeid(brush), row.cls) << row.type;
        EXPECT_EQ(brush.GetName(), row.name);
        EXPECT_EQ(brush.GetUndoLabel(), row.label);
        EXPECT_EQ(brush.GetCursor(), row.cursor) << row.type;
        EXPECT_EQ(p.GetBrushType(), row.type);
    }
    Parameters p;
    UserDefined user(p);
    EXPECT_EQ(user.GetName(), L"UserDefined");
    EXPECT_EQ(user.GetUndoLabel(), L"Kv: Brush edit");
    EXPECT_EQ(user.GetCursor(), 3);

    // The constructors' departures from the base defaults.
    p.SetBrushType(KavrilonEditGuidesBrushTypeSelect);
    EXPECT_EQ(p.GetBrush()->editContext, (EditContext{false, false, true, true, false}));
    EXPECT_FALSE(p.GetBrush()->ctrlTogglesSurface);
    p.SetBrushType(KavrilonEditGuidesBrushTypeCut);
    EXPECT_FALSE(p.GetBrush()->surfaceModeAllowed);
    EXPECT_FALSE(p.GetBrush()->editContext.trackTopology);
    p.SetBrushType(KavrilonEditGuidesBrushTypePaint);
    EXPECT_TRUE(p.GetBrush()->affectRoots);
    EXPECT_TRUE(p.GetBrush()->editContext.trackChannelData);
    p.SetBrushType(KavrilonEditGuidesBrushTypeRotate);
    EXPECT_TRUE(p.GetBrush()->freezeBrushPosition);
    EXPECT_EQ(dynamic_cast<ElasticBase&>(*p.GetBrush()).loadType, 1);
}

TEST(BrushParameters, TheSameTypeKeepsItsBrushAndTypesWithoutAClassLeaveNone)
{
    Parameters p;
    EXPECT_EQ(p.GetBrushType(), KavrilonEditGuidesBrushTypeCount);
    EXPECT_EQ(p.GetBrush(), nullptr);
    p.SetBrushType(KavrilonEditGuidesBrushTypeMove);
    Base* move = p.GetBrush();
    // A new brush could land at the old address, so the pointer comparison alone would not prove
    // that the brush was kept; these two entries do.
    move->affectedStrands = {7, 9};
    p.SetBrushType(KavrilonEditGuidesBrushTypeMove);
    EXPECT_EQ(p.GetBrush(), move);
    EXPECT_EQ(p.GetBrush()->affectedStrands, (std::vector<int32_t>{7, 9})) << "the stroke state survives";

    for (int32_t type : {11, 12, 40, -1}) {
        // Each pass starts from a live Move brush. Without this line the passes after the first
        // would start with no brush and could not show that the old one is dropped.
        p.SetBrushType(KavrilonEditGuidesBrushTypeMove);
        p.SetBrushType(type);
        EXPECT_EQ(p.GetBrushType(), type);
        EXPECT_EQ(p.GetBrush(), nullptr) << "no brush of another type is left to run, type " << type;
    }
}

TEST(BrushParameters, StrengthFollowsPenPressureOnlyWhenBothAskForIt)
{
    Parameters p;
    p.SetStrength(2.0f);
    p.SetPenPressure(0.5f);
    struct Row {
        bool tablet;
        bool pen;
        float expected;
    };
    // Strength 2 times pressure 0.5 gives 1 when both flags are set; the other three pairs give
    // the plain 2. These values are exact in binary, so EXPECT_EQ needs no tolerance.
    for (const Row& row : {Row{true, true, 1.0f}, Row{false, true, 2.0f}, Row{true, false, 2.0f}, Row{false, false, 2.0f}}) {
        p.useTabletPressure = row.tablet;
        EXPECT_EQ(p.GetStrength(row.pen), row.expected) << row.tablet << row.pen;
    }
}

TEST(BrushParameters, MirrorTransformsPerAxisInWorldAndObjectSpace)
{
    auto hair = MakeRow({0.0f});
    TestGuidesEditor editor(*hair);
    Parameters p;
    p.editor = &editor;
    const Vector3 point(10.0f, 3.0f, 2.0f);
    const Vector3 world[3] = {Vector3(-10.0f, 3.0f, 2.0f), Vector3(10.0f, -3.0f, 2.0f), Vector3(10.0f, 3.0f, -2.0f)};
    editor.objectTransform = Matrix34::Identity();
    // The object stands at x = 10, the same x as the point. Mirroring x about the world origin
    // sends 10 to -10, while about the pivot the offset is 0 and the point stays.
    editor.objectTransform.SetTranslation(Vector3(10.0f, 0.0f, 0.0f));
    // About the object's own axes through its pivot at x = 10.
    const Vector3 local[3] = {Vector3(10.0f, 3.0f, 2.0f), Vector3(10.0f, -3.0f, 2.0f), Vector3(10.0f, 3.0f, -2.0f)};
    for (int32_t axis = 0; axis < 3; ++axis) {
        p.SetBrushMirrorAxis(axis);
        p.mirrorInWorldSpace = true;
        EXPECT_EQ(p.GetMirrorTransform() * point, world[axis]) << axis;
        p.mirrorInWorldSpace = false;
        EXPECT_EQ(p.GetMirrorTransform() * point, local[axis]) << axis;
    }
    EXPECT_EQ(p.GetMirrorTransform() * Vector3(10.0f, 3.0f, 0.0f), Vector3(10.0f, 3.0f, 0.0f));
    p.SetBrushMirrorAxis(1);
    EXPECT_EQ(p.GetMirrorTransform() * Vector3(10.0f, 3.0f, 0.0f), Vector3(10.0f, -3.0f, 0.0f));

    const Matrix34 before = p.mirrorTransform;
    // The count belongs to a shared manager and may already be above zero, so only its growth is
    // compared.
    const uint32_t failures = AssertManagerInstance()->GetFailureCount();
    p.SetBrushMirrorAxis(3);
    EXPECT_EQ(AssertManagerInstance()->GetFailureCount(), failures + 1) << "a bad axis is reported";
    EXPECT_EQ(p.mirrorTransform, before);
}

TEST(BrushParameters, BrushSizeRefreshesAnOutlineOnlyWhenThereIsABrush)
{
    Parameters p;
    p.SetBrushSize(30.0f, 20.0f);
    EXPECT_EQ(p.GetBrushWidth(), 30.0f);
    EXPECT_EQ(p.GetBrushHeight(), 20.0f);
    p.SetBrushType(KavrilonEditGuidesBrushTypeCut);
    // The 30 by 20 set earlier isn't handed to a brush made later; its radii stay zero until the
    // next SetBrushSize.
    EXPECT_EQ(p.GetBrush()->radiusX, 0.0f) << "outlines start at zero";
    p.SetBrushSize(40.0f, 25.0f);
    EXPECT_EQ(p.GetBrush()->radiusX, 40.0f);
    EXPECT_EQ(p.GetBrush()->radiusY, 25.0f);
    EXPECT_EQ(GetOutlineTables().circle2d[0], Vector2(40.0f, 0.0f));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon::Testing

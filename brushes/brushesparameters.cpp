/*
 * Creates the brush object for a brush type and derives the strength and mirror matrix that
 * strokes ask for. Parameters owns the brush, and changing the type destroys the old one together
 * with its stroke state, so pointers from GetBrush do not outlive a change.
 */
#include "brushes/brushesparameters.h"

#include "brushes/brushesbase.h"
#include "brushes/brusheselasticbase.h"
#include "brushes/brushesgrowshrink.h"
#include "brushes/brushespaint.h"
#include "brushes/guideseditor.h"
#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon::Brushes {

namespace {

std::unique_ptr<Base> MakeBrush(int32_t type, Parameters& p)
{
    switch (type) {
    case KavrilonEditGuidesBrushTypeSelect: return std::make_unique<Select>(p);
    case KavrilonEditGuidesBrushTypeMove: return std::make_unique<Move>(p);
    case KavrilonEditGuidesBrushTypeRotate: return std::make_unique<Rotate>(p);
    case KavrilonEditGuidesBrushTypeScale: return std::make_unique<Scale>(p);
    case KavrilonEditGuidesBrushTypeCut: return std::make_unique<Cut>(p);
    case KavrilonEditGuidesBrushTypeGrowShrink: return std::make_unique<GrowShrink>(p);
    case KavrilonEditGuidesBrushTypePaint: return std::make_unique<Paint>(p);
    case KavrilonEditGuidesBrushTypeGrab: return std::make_unique<Grab>(p);
    case KavrilonEditGuidesBrushTypeSmooth: return std::make_unique<Smooth>(p);
    case KavrilonEditGuidesBrushTypeRevert: return std::make_unique<Revert>(p);
    case KavrilonEditGuidesBrushTypePull: return std::make_unique<Pull>(p);
    default: return nullptr;
    }
}

}  // namespace

// Defined here because destroying the unique_ptr needs the complete Base, which the header only
// declares.
Parameters::Parameters() = default;
Parameters::~Parameters() = default;

IView3d* Parameters::Get3dView() const
{
    // The local's name is part of the reported text. A null view is still returned after the
    // report.
    IView3d* view3d_ = view3d;
    TAVRIN_CHECK(view3d_ != nullptr);
    return view3d_;
}

void Parameters::SetBrushSize(float width, float height)
{
    brushWidth = width;
    brushHeight = height;
    if (brush)
        brush->UpdateBrushOutline(false);
}

void Parameters::SetBrushType(int32_t type)
{
    if (type == brushType)
        return;
    brushType = type;
    // A type without a class leaves no brush, so strokes never run one of another type.
    brush = MakeBrush(type, *this);
}

float Parameters::GetStrength(bool usePenPressure) const
{
    // Strength 0.8 at pen pressure 0.5 gives 0.4, but only if both the caller and the setting
    // allow pressure.
    return usePenPressure && useTabletPressure ? strength * penPressure : strength;
}

void Parameters::SetBrushMirrorAxis(int32_t axis)
{
    if (axis < 0 || axis > 2) {
        TAVRIN_CHECK(false);
        return;
    }
    // Starting from identity discards any earlier axis or custom mirror.
    mirrorTransform = Matrix34::Identity();
    mirrorTransform(axis, axis) = -1.0f;
}

Matrix34 Parameters::GetMirrorTransform() const
{
    if (mirrorInWorldSpace)
        return mirrorTransform;
    if (!TAVRIN_CHECK(editor != nullptr))
        return mirrorTransform;
    const Matrix34 o = editor->GetObjectTransform();
    // Applied right to left: into object space, mirrored, and back. For an unrotated object at x =
    // 10 mirrored on x, 12 becomes 2, then -2, then 8.
    return o * mirrorTransform * Geometry::Inverse(o);
}

}  // namespace Tavrin::Plugins::Kavrilon::Brushes

#pragma once
// The settings shared by every grooming brush: the current brush and its type, size, shape and
// strength, pen pressure, affect options, the mirror, the elastic options and the links to the
// guides editor, the 3D view and the attenuation curves. The host owns one and writes most fields.

#include <cstdint>
#include <memory>

#include "geometry/native/matrix.h"
#include "hair/curvediagramdata.h"
#include "hair/hostservices.h"
#include "nativetools/span.h"

namespace Tavrin::Plugins::Kavrilon {

class IGuidesEditor;

enum KavrilonEditGuidesBrushType : int32_t {
    KavrilonEditGuidesBrushTypeSelect = 0,
    KavrilonEditGuidesBrushTypeMove = 1,
    KavrilonEditGuidesBrushTypeRotate = 2,
    KavrilonEditGuidesBrushTypeScale = 3,
    KavrilonEditGuidesBrushTypeCut = 4,
    KavrilonEditGuidesBrushTypeGrowShrink = 5,
    KavrilonEditGuidesBrushTypePaint = 6,
    KavrilonEditGuidesBrushTypeGrab = 7,
    KavrilonEditGuidesBrushTypeSmooth = 8,
    KavrilonEditGuidesBrushTypeRevert = 9,
    KavrilonEditGuidesBrushTypePull = 10,
};
// The host accepts 0..11; 11 has no brush class and the count itself means no brush.
constexpr int32_t KavrilonEditGuidesBrushTypeCount = 12;

namespace Brushes {

using Geometry::Matrix34;
using Geometry::Vector2;
using Geometry::Vector3;

class Base;
class Parameters;

// Outside code that grooms with the user-defined brush.
class IUserBrushCallback {
public:
    virtual ~IUserBrushCallback() = default;
    // direction is in the guides' object space.
    virtual void ApplyStroke(IGuidesEditor& editor, const Parameters& parameters, const Vector3& direction,
                             float amount, Span<const int32_t> strands) = 0;
};

class Parameters {
public:
    using Curve = Tavrin::Kavrilon::IFunction<float, float>;

    Parameters();
    ~Parameters();
    Parameters(const Parameters&) = delete;
    Parameters& operator=(const Parameters&) = delete;

    // Reports "view3d_ != nullptr" when there is none.
    IView3d* Get3dView() const;
    void SetBrushSize(float width, float height);
    float GetBrushWidth() const { return brushWidth; }
    float GetBrushHeight() const { return brushHeight; }
    // The same type keeps the brush object; a type without a brush class leaves no brush.
    void SetBrushType(int32_t type);
    int32_t GetBrushType() const { return brushType; }
    Base* GetBrush() const { return brush.get(); }
    void SetBrushShape(int32_t shape) { brushShape = shape; }
    int32_t GetBrushShape() const { return brushShape; }
    void SetStrength(float value) { strength = value; }
    float GetStrength(bool usePenPressure) const;
    void SetPenPressure(float value) { penPressure = value; }
    void SetLimitMax(float value) { limitMax = value; }
    float GetLimitMax() const { return limitMax; }
    void SetLimitMin(float value) { limitMin = value; }
    float GetLimitMin() const { return limitMin; }
    void SetMirrorEnabled(bool value) { mirrorEnabled = value; }
    bool GetMirrorEnabled() const { return mirrorEnabled; }
    // 0, 1, 2: a scale of -1 on that axis; any other axis is reported and changes nothing.
    void SetBrushMirrorAxis(int32_t axis);
    void SetMirrorTransform(const Matrix34& transform) { mirrorTransform = transform; }
    // World space: the stored mirror; otherwise the mirror about the guides' own axes and pivot.
    Matrix34 GetMirrorTransform() const;
    std::shared_ptr<IUserBrushCallback> GetUserBrushCallback() const { return userBrushCallback; }

    void SetPreserveStrandLength(bool value) { preserveStrandLength = value; }
    bool GetPreserveStrandLength() const { return preserveStrandLength; }
    void SetTotalLengthPreservation(bool value) { totalLengthPreservation = value; }
    bool GetTotalLengthPreservation() const { return totalLengthPreservation; }
    void SetOptimizeStrandGeometry(bool value) { optimizeStrandGeometry = value; }
    bool GetOptimizeStrandGeometry() const { return optimizeStrandGeometry; }
    void SetResampleStrands(bool value) { resampleStrands = value; }
    bool GetResampleStrands() const { return resampleStrands; }
    void SetAffectSelectedOnly(bool value) { affectSelectedOnly = value; }
    bool GetAffectSelectedOnly() const { return affectSelectedOnly; }
    void SetAffectByRootsOnly(bool value) { affectByRootsOnly = value; }
    bool GetAffectByRootsOnly() const { return affectByRootsOnly; }
    void SetUseElasticMode(bool value) { useElasticMode = value; }
    bool GetUseElasticMode() const { return useElasticMode; }
    void SetUseRK4Integration(bool value) { useRK4Integration = value; }
    bool GetUseRK4Integration() const { return useRK4Integration; }
    void SetPoissonRatio(float value) { poissonRatio = value; }
    float GetPoissonRatio() const { return poissonRatio; }
    void SetUseMultiscale(bool value) { useMultiscale = value; }
    bool GetUseMultiscale() const { return useMultiscale; }
    void SetIsCenterMoving(bool value) { isCenterMoving = value; }
    bool GetIsCenterMoving() const { return isCenterMoving; }
    void SetUse2dBrush(bool value) { use2dBrush = value; }
    bool GetUse2dBrush() const { return use2dBrush; }
    void SetReverseSign(bool value) { reverseSign = value; }
    bool GetReverseSign() const { return reverseSign; }
    void SetPinch(bool value) { pinch = value; }
    bool GetPinch() const { return pinch; }
    // Written by the panel's curve editing; the display does not read it.
    void SetCurvePreview(bool value) { curvePreview = value; }
    bool GetCurvePreview() const { return curvePreview; }
    const Curve* GetBrushStrengthAttenuationDiagram() const { return brushStrengthAttenuation; }
    const Curve* GetStrandStrengthAttenuationDiagram() const { return strandStrengthAttenuation; }

    void* hostWindow = nullptr;
    bool brushTypeSet = false;
    bool brushModeActive = false;
    Vector2 cursorPosition{0.0f, 0.0f};
    int32_t paintChannelCount = 1;
    Vector3 paintColor{1.0f, 1.0f, 1.0f};
    bool dragPullEditing = false;
    bool growShrinkAdditive = false;
    bool growShrinkScaleMode = false;
    int32_t selectAddKeys = 2;
    int32_t selectRemoveKeys = 1;
    bool ignoreBackFacingGuides = false;
    bool preserveStrandLength = true;
    bool totalLengthPreservation = true;
    bool optimizeStrandGeometry = true;
    bool resampleStrands = false;
    bool useSurfaceBrush = false;
    bool useTabletPressure = true;
    bool affectSelectedOnly = false;
    bool affectByRootsOnly = false;
    std::unique_ptr<Base> brush;
    int32_t brushShape = 0;
    int32_t brushType = KavrilonEditGuidesBrushTypeCount;
    float brushWidth = 100.0f;
    float brushHeight = 100.0f;
    float limitMax = 999.0f;
    float limitMin = 0.0f;
    float strength = 1.0f;
    float penPressure = 1.0f;
    IGuidesEditor* editor = nullptr;
    IView3d* view3d = nullptr;
    const Curve* brushStrengthAttenuation = nullptr;
    const Curve* strandStrengthAttenuation = nullptr;
    bool mirrorEnabled = false;
    bool mirrorInWorldSpace = false;
    Matrix34 mirrorTransform = Matrix34::Identity();
    bool respectVertexWeights = false;
    std::shared_ptr<IUserBrushCallback> userBrushCallback;
    bool useElasticMode = false;
    bool useRK4Integration = false;
    float poissonRatio = 0.2f;
    bool useMultiscale = false;
    bool isCenterMoving = false;
    bool use2dBrush = false;
    bool reverseSign = false;
    bool pinch = false;
    float elasticDepthOffset = 0.0f;
    bool curvePreview = false;
};

}  // namespace Brushes
}  // namespace Tavrin::Plugins::Kavrilon

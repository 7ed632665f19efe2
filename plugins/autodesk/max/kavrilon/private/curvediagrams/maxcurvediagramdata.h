#pragma once
// A curve diagram bound to a parameter block (a float tab of knot positions and values, an int tab
// of interpolation kinds) and to a control in one of the class's rollouts, with the window helper
// that paints it and edits it with the mouse.
//
// Operators evaluate diagrams on worker threads while the user drags knots. Every edit publishes
// an immutable copy of the knots; Evaluate reads the latest copy through a per-thread cache, so
// readers never take a lock once they have seen a copy and never wait for one another.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "hair/curvediagramdata.h"
#include "platform/max/pblock/paramtypes.h"
#include "platform/win32/windef.h"

class IParamBlock2;

namespace Tavrin::Plugins::Kavrilon {
class IProfileCurve;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Kavrilon::CurveDiagramKnot;
using Tavrin::Plugins::Kavrilon::CurveDiagramData;

class CurveDiagramsWindowProcHelper;
class ProfileCurveData;

class ICurve {
public:
    virtual float Evaluate(float position) const = 0;

protected:
    ~ICurve() = default;
};

enum class DiagramKind { None, Thickness, Simple, Comb, Gravity, StrClust, Dynamics, CGG };

// The kind a control id shows; None for ids without one.
DiagramKind DiagramKindOfControl(int32_t controlId);

class MaxCurveDiagramData : public CurveDiagramData, public ICurve {
public:
    explicit MaxCurveDiagramData(int16_t knotsParamId = -1, int32_t controlId = -1, int32_t paramMapId = 0,
                                 int16_t interpolationParamId = -1);
    MaxCurveDiagramData(const MaxCurveDiagramData& other);
    MaxCurveDiagramData& operator=(const MaxCurveDiagramData& other);
    ~MaxCurveDiagramData() override;

    // Safe from any thread at any time.
    float Evaluate(float position) const override;
    // Evaluate reads a published copy of the knots and allocates nothing.
    bool EvaluatesWithoutFailing() const override { return true; }

    // A stored count of 0 keeps the knots; without an interpolation tab every knot is a spline.
    void ReadFromParamBlock(IParamBlock2* block);
    void WriteToParamBlock(IParamBlock2* block) const;

    // The editing operations of the curve, each publishing the knots for Evaluate.
    void SetKnots(const std::vector<CurveDiagramKnot>& knots, bool notify);
    void Reset(bool rising = false);
    int32_t SelectOrInsertKnot(float position, float value, bool insert, bool clampNegative, bool mirrorNegative);
    int32_t MoveSelectedKnot(float position, float value, bool clampNegative, bool mirrorNegative);
    void DeleteSelectedKnot();
    void SetSelectedKnotInterpolation(int32_t interpolation);
    void RestoreKnots();

    int16_t GetKnotsParamId() const { return knotsParamId_; }
    int16_t GetInterpolationParamId() const { return interpolationParamId_; }
    int32_t GetControlId() const { return controlId_; }
    int32_t GetParamMapId() const { return paramMapId_; }
    HWND GetWindow() const { return window_; }
    void SetWindow(HWND window) { window_ = window; }
    CurveDiagramsWindowProcHelper* GetHelper() const { return helper_.get(); }
    ProfileCurveData* GetProfileCurve() const { return profileCurve_; }
    void SetProfileCurve(ProfileCurveData* curve) { profileCurve_ = curve; }

private:
    struct Published {
        uint64_t generation = 0;
        std::shared_ptr<const std::vector<CurveDiagramKnot>> knots;
    };
    void Publish();
    void CreateHelper();

    int16_t knotsParamId_;
    int16_t interpolationParamId_;
    int32_t controlId_;
    int32_t paramMapId_;
    HWND window_ = nullptr;
    std::unique_ptr<CurveDiagramsWindowProcHelper> helper_;
    mutable std::mutex mutex_;
    ProfileCurveData* profileCurve_ = nullptr;
    // Guarded by mutex_; generation_ is what readers compare their cached copy against.
    Published published_;
    std::atomic<uint64_t> generation_{0};
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

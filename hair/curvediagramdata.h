#pragma once
// Editable piecewise curves (amount, twist, width ramps over [0, 1]) behind every curve diagram:
// knots sorted by position with one interpolation kind each, editing for the diagram controls, a
// flat save form and a change listener.
//
// The knot list starts and ends with phantom knots at -0.5 and 1.5 that repeat the end values, so
// that the spline segments next to 0 and 1 have outer neighbours. Editing operations keep at least
// one visible knot between them.

#include <cstdint>
#include <mutex>
#include <vector>

#include "geometry/native/profilecurve.h"
#include "nativetools/span.h"

namespace Tavrin::Kavrilon {

template <class In, class Out>
class IFunction {
public:
    virtual Out Evaluate(In value) const = 0;
};

}  // namespace Tavrin::Kavrilon

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::CurveDiagramKnot;

class CurveDiagramData;

class ICurveDiagramUser {
public:
    virtual void OnDiagramChanged(CurveDiagramData& curve) = 0;

protected:
    ~ICurveDiagramUser() = default;
};

enum CurveInterpolation : int32_t {
    CurveInterpolation_Step = 0,
    CurveInterpolation_Linear = 1,
    CurveInterpolation_Smooth = 2,
    CurveInterpolation_Spline = 3,
};

class CurveDiagramData : public Tavrin::Kavrilon::IFunction<float, float> {
public:
    CurveDiagramData();
    CurveDiagramData(const CurveDiagramData& other);
    CurveDiagramData& operator=(const CurveDiagramData& other);

    // Reads the knots only; safe from many threads while no edit runs.
    float Evaluate(float position) const override;
    virtual ~CurveDiagramData() = default;
    // Whether Evaluate cannot throw; a class that evaluates otherwise says so for itself.
    virtual bool EvaluatesWithoutFailing() const;
    virtual ICurveDiagramUser* GetListener() const { return listener_; }

    // Falling: 1 at 0, 0.4 at 0.6, 0 at 1; rising: 0, 0.4, 1. No notification.
    void Reset(bool rising = false);
    void SetConstant(float value);
    void SetPickTolerance(float tolerance) { pickTolerance_ = tolerance; }
    float GetPickTolerance() const { return pickTolerance_; }
    // Not re-sorted.
    void SetKnots(const std::vector<CurveDiagramKnot>& knots, bool notify);
    const std::vector<CurveDiagramKnot>& GetKnots() const { return knots_; }
    void UpdateValueCache();
    const std::vector<float>& GetValueCache() const { return valueCache_; }

    // Picks the visible knot within the pick tolerance, or inserts one; the selection or -1.
    int32_t SelectOrInsertKnot(float position, float value, bool insert, bool clampNegative, bool mirrorNegative);
    int32_t MoveSelectedKnot(float position, float value, bool clampNegative, bool mirrorNegative);
    // Refuses the phantoms and the last visible knot.
    void DeleteSelectedKnot();
    void SetSelectedKnotInterpolation(int32_t interpolation);
    void BackupKnots();
    void RestoreKnots();
    void SetSelectedKnot(int32_t index) { selectedKnot_ = index; }
    int32_t GetSelectedKnot() const { return selectedKnot_; }

    // Position and value of every visible knot.
    void Save(std::vector<float>& out) const;
    void Load(Span<const float> values);

    void SetListener(ICurveDiagramUser* listener, int32_t diagramIndex);
    int32_t GetDiagramIndex() const { return diagramIndex_; }

private:
    void Invalidate() { valueCacheValid_ = false; }
    void Notify();
    void SortKnots();
    int32_t FindKnotById(int32_t id) const;

    int32_t diagramIndex_ = 0;
    std::mutex editMutex_;
    std::vector<float> valueCache_;
    bool valueCacheValid_ = false;
    std::vector<CurveDiagramKnot> backupKnots_;
    int32_t selectedKnot_ = -1;
    ICurveDiagramUser* listener_ = nullptr;
    float pickTolerance_ = 0.05f;
    std::vector<CurveDiagramKnot> knots_;
};

// Whether a pass may evaluate curve once it has begun writing strands, with nothing left to undo a
// failure: no curve, or a knot curve whose evaluation reads its knots only.
bool EvaluatesWithoutFailing(const Tavrin::Kavrilon::IFunction<float, float>* curve);

}  // namespace Tavrin::Plugins::Kavrilon

#pragma once
// Control points of edited guides: k per strand at fixed fractions of the strand, moved instead of
// the strand's own points. Their selection becomes per-vertex weights (a cosine falloff around each
// selected control point) kept in the editor, where brushes and moves read them.

#include <cstdint>
#include <map>
#include <vector>

#include "brushes/regularizedkelvinlet.h"
#include "geometry/native/matrix.h"
#include "hair/ihair.h"

// The host's viewport types: the drawing below is defined by the host layer, which links them.
class GraphicsWindow;
class HitRegion;
class Matrix3;
class SubObjHitList;

namespace Tavrin::Plugins::Kavrilon {

class IGuidesEditor;
using Geometry::Vector3;
using Tavrin::Kavrilon::IHair;

class GuideControlPointsData {
public:
    GuideControlPointsData();

    // Counts below 2 become 1; each strand keeps the selection bits of its first control points.
    void SetCountPerStrand(IHair& hair, IGuidesEditor& editor, int count);
    int GetCountPerStrand() const { return countPerStrand_; }
    void Initialize(IHair& hair, IGuidesEditor& editor);
    void SetPosition(float value) { position_ = value; }
    float GetPosition() const { return position_; }
    void SetInfluenceRange(float value) { influenceRange_ = value; }
    float GetInfluenceRange() const { return influenceRange_; }
    void SetSoftSelection(bool enabled, int neighborCount, float distance, const std::map<int32_t, int32_t>& sources);
    bool GetUseSoftSelection() const { return useSoftSelection_; }

    void Update(IHair& hair, IGuidesEditor& editor);
    void UpdateControlPointPosition(int index, IHair& hair, IGuidesEditor& editor);
    void UpdateAllControlPointPositions(IHair& hair, IGuidesEditor& editor);
    Vector3 GetControlPointPosition(int index) const;
    std::vector<Vector3>& GetControlPointPositions() { return positions_; }
    const std::vector<Vector3>& GetControlPointPositions() const { return positions_; }
    const std::vector<Vector3>& GetInfluenceEnds() const { return influenceEnds_; }
    const std::vector<int32_t>& GetInfluenceEndIndices() const { return influenceEndIndices_; }
    Vector3 GetSelectionCenter() const;
    float GetSelectionRadius() const;

    void MoveStrandPoints(IHair& hair, IGuidesEditor& editor, int strandIndex, const Vector3& displacement,
                          bool preserveLength, int iterations, float weight, bool optimizeGeometry, bool resample,
                          bool smooth);
    void MoveElastic(IHair& hair, int strandIndex, const Vector3& center, const Vector3& displacement, float amount,
                     bool preserveLength, bool resample);

    void SetSelection(const std::vector<bool>& bits);
    const std::vector<bool>& GetSelection() const { return selection_; }
    void SelectControlPoint(int index);
    void SelectAll();
    void ClearSelection();
    bool HasSelectedControlPoint(int strandIndex) const { return HasSelectedControlPoint(strandIndex, selection_); }
    bool HasSelectedControlPoint(int strandIndex, const std::vector<bool>& bits) const;
    void SelectStrands(const std::vector<int32_t>& strandIndices);
    void SelectStrandsOfHairSelection(const IHair& hair);

    // Viewport drawing and picking in the host's graphics window; viewTransform may be null. Hit
    // flags: 1 selected only, 4 unselected only, 8 abort on the first hit, bit 27 skips control
    // points of strands turned away from the view. Answers the number of hits added.
    void DisplayControlPoints(IHair& hair, GraphicsWindow& gw, const Matrix3* viewTransform) const;
    int HitTestControlPoints(IHair& hair, GraphicsWindow& gw, const HitRegion& region, int flags, SubObjHitList& hitList,
                             const Matrix3* viewTransform) const;

    RegularizedKelvinlet& GetKernel() { return kernel_; }
    const RegularizedKelvinlet& GetKernel() const { return kernel_; }

private:
    void UpdateInfluenceEnds(int strand, IHair& hair, IGuidesEditor& editor);

    std::vector<Vector3> positions_;
    std::vector<Vector3> influenceEnds_;
    std::vector<int32_t> influenceEndIndices_;
    std::vector<bool> selection_;
    float position_ = 1.0f;
    float influenceRange_ = 1.0f;
    int32_t countPerStrand_ = 1;
    RegularizedKelvinlet kernel_;
    bool useSoftSelection_ = false;
    int32_t softSelectionNeighborCount_ = 0;
    float softSelectionDistance_ = 0.0f;
    std::map<int32_t, int32_t> softSelectionSources_;
};

// Adds the cosine falloff of a control point at parameter u with range r to one strand's weights.
void AddControlPointFalloff(std::vector<float>& weights, float u, float r);

}  // namespace Tavrin::Plugins::Kavrilon

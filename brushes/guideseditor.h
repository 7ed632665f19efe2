#pragma once
// The host-independent core of interactive guide editing: the editor interface that brushes,
// control points, command modes and scripts reach the guides through, and its base class with the
// edit cycle (begin, edit in place, commit as a guide delta) and the guide operations.

#include <cstdint>
#include <map>
#include <vector>

#include "brushes/guidesdelta.h"
#include "geometry/native/matrix.h"
#include "hair/ihair.h"

namespace Tavrin::Core {
class OperatorDefinition;
}

namespace Tavrin::Kavrilon {
class IHostCurve;
}

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHostCurve;

// Objects are owned and destroyed through their concrete types.
class IGuidesEditor {
public:
    virtual IHair* GetInputGuides() = 0;
    virtual IHair* GetCurrentGuides() = 0;
    virtual IHair* GetEditableGuides() = 0;
    virtual IHair* GetOriginalGuides() = 0;
    virtual Matrix34 GetObjectTransform() = 0;
    virtual bool BeginEdit(const EditContext& context) = 0;
    virtual void EndEdit() = 0;
    virtual void CommitChanges() = 0;
    virtual void ApplyDelta(GuidesDelta& delta) = 0;
    virtual void NotifyChanged() = 0;
    virtual bool IsCurrentChannelPerStrand() = 0;
    virtual int GetCurrentChannelIndex() = 0;
    virtual bool IsChannelDisplayModeThree() = 0;
    virtual bool InitializeVertexWeights() = 0;
    virtual bool GetVertexWeights(int strandIndex, int firstPoint, int count, float* out) = 0;
    virtual bool SetVertexWeights(int strandIndex, int firstPoint, int count, const float* in) = 0;

protected:
    ~IGuidesEditor() = default;
};

// A host curve with its object-to-world transform.
struct CurveWithTransform {
    const IHostCurve* curve = nullptr;
    Matrix34 transform = Matrix34::Identity();
};

class GuidesEditor : public IGuidesEditor {
public:
    using EditContext = Kavrilon::EditContext;

    static const Core::OperatorDefinition& GetOperatorDefinition();

    bool BeginEdit(const EditContext& context) override;
    void CommitChanges() override;
    void ApplyDelta(GuidesDelta& delta) override;
    bool InitializeVertexWeights() override;
    bool GetVertexWeights(int strandIndex, int firstPoint, int count, float* out) override;
    bool SetVertexWeights(int strandIndex, int firstPoint, int count, const float* in) override;
    void ClearEditContext() { editContext = EditContext{}; }

    // Inside an edit that tracks rotations, opened and committed by the caller.
    void RotateSelectedRootsToDirection(const Vector3& direction);

    // Operations that open their own edit unless one covering them is open, and commit it. Those
    // returning bool refuse arguments they cannot honour (false, nothing opened).
    bool CreateRoot(int faceIndex, const Vector3& barycentricCoordinate, float length, int pointCount);
    // pointCount -1: the point count of the guides' first strand.
    bool ImportCurves(IHair& scratchHair, const std::vector<CurveWithTransform>& curves,
                      const Matrix34& targetTransform, float distanceThreshold, int pointCount);
    void PushAwayFromSurface(bool selectedGuidesOnly, float distance);
    void AdoptFromStack(const IHair& stackGuides);
    // Inside the caller's edit.
    void MoveRootToSurfacePosition(int strandIndex, const MeshSurfacePosition& position);
    void SetSelectedGuidesGroupIndex(int groupIndex);
    int GetUnusedGroupIndex();
    void SelectGuidesByGroup(int groupIndex);
    void SelectAdjacentGroup(bool next);

    const EditContext& GetEditContext() const { return editContext; }
    const std::vector<float>& GetAllVertexWeights() const { return vertexWeights; }

protected:
    GuidesEditor() = default;
    ~GuidesEditor() = default;

    EditContext editContext;
    std::vector<float> vertexWeights;

private:
    bool WeightRange(int strandIndex, int firstPoint, int count, size_t& start);
};

// Grows the strand selection by rings of neighbours; ring r gets the weight 1 - (r + 1) / rings in
// per-strand channel 0. sources, when given, receives for each added strand the strand it was reached from.
void ComputeSoftSelection(IHair& hair, int neighborCount, float distance, std::map<int32_t, int32_t>* sources);

}  // namespace Tavrin::Plugins::Kavrilon

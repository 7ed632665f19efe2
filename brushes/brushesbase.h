#pragma once
// The abstract grooming brush. Mouse events in screen pixels become a stroke over the editor's
// guides: the strands under the brush (affect lists), a weight per vertex of those strands handed to
// the editor, the brush frame on a plane facing the viewer or on the distribution surface, the
// world motion of a drag, and one edit opened at the press and committed at the release.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "brushes/brushesparameters.h"
#include "brushes/guidesdelta.h"
#include "geometry/native/matrix.h"
#include "hair/ihair.h"

namespace Tavrin::Core {
class IDrawable;
}

namespace Tavrin::Plugins::Kavrilon::Brushes {

using Tavrin::Kavrilon::IHair;

enum KeyFlags : int32_t { KeyAlt = 1, KeyCtrl = 2, KeyShift = 4 };

enum BrushShape : int32_t { BrushShapeCircle = 0, BrushShapeRectangle = 1, BrushShapeLine = 2 };

// The host's brush cursor (kind 8) stands for this.
constexpr int32_t DefaultCursor = -1;

// The line shape's segment: one stroke at a time runs in the process.
struct StrokeState {
    bool inProgress = false;
    Vector2 start{0.0f, 0.0f};
    Vector2 current{0.0f, 0.0f};
    int32_t keys = 0;
};

struct OutlineTables {
    static constexpr int32_t Size = 24;
    std::array<Vector2, Size> circle2d{};
    std::array<Vector3, Size> circle3d{};
    std::array<Vector2, Size> rectangle2d{};
    std::array<Vector3, Size> rectangle3d{};
};

StrokeState& GetStrokeState();
OutlineTables& GetOutlineTables();
// Clears the stroke state and the outline tables, as at process start.
void ResetSharedBrushState();

// Per-strand channel access of one value; a failed read gives 0.
float GetStrandChannelValue(const IHair& hair, int32_t channel, int32_t strand);
bool SetStrandChannelValue(IHair& hair, int32_t channel, int32_t strand, float value);

// The strand's points; empty when they cannot be read.
std::vector<Vector3> ReadStrandPoints(const IHair& hair, int32_t strand, IHair::CoordinateSpace space);
// The editor's weights of count vertices from first; zeros when they cannot be read.
std::vector<float> ReadVertexWeights(IGuidesEditor& editor, int32_t strand, int32_t first, int32_t count);

class Base {
public:
    explicit Base(Parameters& parameters);
    virtual ~Base();
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    // A cursor kind of the host, or DefaultCursor.
    virtual int32_t GetCursor() const { return DefaultCursor; }
    virtual Vector3 ComputeBrushTarget(bool crossing);
    virtual std::wstring GetName() const = 0;
    virtual std::wstring GetUndoLabel() const { return L"Kv: Brush edit"; }
    virtual bool BrushStarted(const Vector2& point);
    virtual void BrushHovered(const Vector2& previous, const Vector2& current, int32_t keys);
    virtual void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys);
    virtual void PostCompute();
    virtual bool UpdateAffectList(const Vector2& previous, const Vector2& current, bool ignoreSelection);
    virtual Vector3 FindClosestGuidePoint();

    // The world motion of a drag step on the brush plane; the origin, reported, when a ray misses it.
    Vector3 GetBrushDirectionVector(const Vector2& from, const Vector2& to);
    void UpdateBrushOutline(bool forceRebuild);
    // False, the frame kept, without a live mesh or off the mesh.
    bool UpdateSurfaceFrame(const Vector2& point);
    bool UpdateSurfaceBrushAffectList(bool ignoreSelection, const Matrix34& frame, std::vector<int32_t>& list,
                                      std::vector<bool>& bits);
    bool UpdateScreenAffectList(const Vector2& previous, const Vector2& current, bool ignoreSelection);
    // worldToCamera takes world points into camera space. Returns the world position of the vertex
    // nearest the cursor, or the guides' pivot when no vertex was examined.
    Vector3 ComputeVertexWeights(bool crossing, const Matrix34& worldToCamera, IHair& hair,
                                 const std::vector<int32_t>& strands);
    void PostProcessStrands(bool resample, bool preserveLength, bool segmentWise);
    void ClearAffectedStrands() { affectedStrands.clear(); }

    void DrawBrush(Core::IDrawable& drawer);
    void DrawBrushShape(Core::IDrawable& drawer, const Matrix34& frame, bool threeD);

    // Moves the weighted vertices of the strands along a world direction.
    void MoveGuides(const Vector3& direction, float amount, const std::vector<int32_t>& strands);
    enum class RotateRule { Rotate, Scale };
    // Turns each segment about the frame's Z axis; lengths and polar angles stay.
    void RotateStrands(const Vector2& from, const Vector2& to, const std::vector<int32_t>& strands,
                       const Matrix34& frame, RotateRule rule);

    // 0.2 d in surface mode, min(0.04 d, 1) in screen mode, d the pixel distance.
    float GetStrokeAmount(const Vector2& from, const Vector2& to) const;
    // The brush frame's world point under a screen point; the origin, reported, when the ray misses.
    Vector3 GetBrushPlanePoint(const Vector2& point);
    // The editor's BeginEdit with the brush's flags, when any is set.
    void BeginStrokeEdit();
    // The selection channel factor of a strand when only selected strands are affected, else 1.
    float SelectionFactor(const IHair& hair, int32_t strand) const;
    IGuidesEditor* Editor() const;
    bool IsMirrored() const { return parameters->mirrorEnabled; }

    bool surfaceMode = false;
    bool surfaceModeAllowed = true;
    bool ctrlTogglesSurface = true;
    Matrix34 brushFrame = Matrix34::Identity();
    Parameters* parameters;
    float brushDepth = -1.0f;
    bool affectRoots = false;
    bool freezeBrushPosition = false;
    EditContext editContext{true, true, false, false, false};
    std::vector<int32_t> affectedStrands;
    std::vector<int32_t> mirroredAffectedStrands;
    Vector3 brushTarget{0.0f, 0.0f, 0.0f};
    std::vector<bool> strokeStrands;
    std::vector<bool> mirroredStrokeStrands;
    bool ctrlDown = false;
    float cachedBrushWidth = 0.0f;
    float radiusX = 0.0f;
    float radiusY = 0.0f;
    Vector2 mirrorCursorPosition{0.0f, 0.0f};

protected:
    bool IsLineShape() const { return parameters->brushShape == BrushShapeLine; }
    // The line shape's press: the segment starts and ends at the point.
    void StartLineStroke(const Vector2& point);
    // A line stroke applies at release: a move only records where the line ends. True when it did.
    bool RecordLineStrokeMove(const Vector2& current, int32_t keys);
    // The camera-facing frame through brushTarget.
    void FaceCamera();
    // Strands and weights of the stroke segment as a fresh press would find them.
    void RepeatPressForLineStroke();

private:
    bool Intersect(const Vector2& point, Vector3& out, const char* check);

    float lastRayParameter_ = 0.0f;
};

}  // namespace Tavrin::Plugins::Kavrilon::Brushes

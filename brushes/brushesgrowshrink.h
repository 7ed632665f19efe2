#pragma once
// The brushes that change the shape or length of single strands: Cut shortens strands where the
// brush outline crosses them, Grow/Shrink lengthens or shortens them by vertical motion, Pull turns
// them towards their root direction and Smooth blends them towards a smoothed copy.

#include <cstdint>
#include <vector>

#include "brushes/brushesbase.h"

namespace Tavrin::Plugins::Kavrilon::Brushes {

// The point at a fraction of a polyline's length; the first point of a polyline without length.
Vector3 GetPointAtLengthFraction(const std::vector<Vector3>& points, float fraction);

class Cut : public Base {
public:
    explicit Cut(Parameters& parameters);
    int32_t GetCursor() const override { return 0; }
    std::wstring GetName() const override { return L"Cut"; }
    std::wstring GetUndoLabel() const override { return L"Kv: Cut hair"; }
    bool BrushStarted(const Vector2& point) override;
    void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys) override;
    void PostCompute() override;

    void CutStrands(const std::vector<int32_t>& strands);
};

class GrowShrink : public Base {
public:
    using Shapes = std::vector<std::vector<Vector3>>;

    explicit GrowShrink(Parameters& parameters);
    int32_t GetCursor() const override { return 2; }
    std::wstring GetName() const override { return L"Grow/Shrink"; }
    std::wstring GetUndoLabel() const override { return L"Kv: Change hair length"; }
    bool BrushStarted(const Vector2& point) override;
    void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys) override;
    void PostCompute() override;

    void CaptureShapes(const std::vector<int32_t>& strands, Shapes& shapes);
    void ScaleGuides(const Vector2& from, const Vector2& to, bool negate, const std::vector<int32_t>& strands,
                     const Shapes& shapes);
    // Dragging up grows; in additive mode the unsigned drag, negated by negate.
    float GetStepAmount(const Vector2& from, const Vector2& to, bool negate) const;

    Shapes pressShapes;
    Shapes mirroredPressShapes;
    float lengthScale = 1.0f;

private:
    void CaptureBoth();
    void ScaleBoth(const Vector2& from, const Vector2& to, bool negate);
};

class Pull : public Base {
public:
    explicit Pull(Parameters& parameters);
    int32_t GetCursor() const override { return 3; }
    std::wstring GetName() const override { return L"Pull"; }
    std::wstring GetUndoLabel() const override { return L"Pull hair"; }
    bool BrushStarted(const Vector2& point) override;
    void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys) override;
    void PostCompute() override;

    void PullStrands(const std::vector<int32_t>& strands, const Matrix34& frame, float amount);

private:
    void PullBoth(const Vector2& from, const Vector2& to);
};

class Smooth : public Base {
public:
    explicit Smooth(Parameters& parameters);
    std::wstring GetName() const override { return L"Smooth"; }
    std::wstring GetUndoLabel() const override { return L"Kv: Smooth strands"; }
    bool BrushStarted(const Vector2& point) override;
    void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys) override;
    void PostCompute() override;

    void SmoothStrands(const Vector3& direction, float amount, const std::vector<int32_t>& strands);
    void EnsureSmoothedShape(int32_t strand);

    std::vector<std::vector<Vector3>> smoothedShapes;
    IHair* strokeGuides = nullptr;

private:
    void PrepareStroke();
    void SmoothBoth(const Vector2& from, const Vector2& to);
};

}  // namespace Tavrin::Plugins::Kavrilon::Brushes

#pragma once
// The brushes that move guides as a whole: Move (comb), Grab, Rotate and Scale. In classic mode
// Move and Grab drag the weighted vertices along the mouse motion and Rotate and Scale turn each
// strand's segments about the brush axis; in elastic mode all four deform the visible strands with
// the Kelvinlet load of their kind, centred on the brush plane point of the drag.

#include <cstdint>

#include "brushes/brushesbase.h"
#include "brushes/regularizedkelvinlet.h"

namespace Tavrin::Plugins::Kavrilon::Brushes {

class ElasticBase : public Base {
public:
    ElasticBase(Parameters& parameters, int32_t loadType);

    bool UpdateAffectList(const Vector2& previous, const Vector2& current, bool ignoreSelection) override;

    bool ElasticStarted(const Vector2& point);
    void ElasticMoved(const Vector2& previous, const Vector2& current, int32_t keys);
    void ElasticPostCompute();
    void ApplyElasticStep(const Vector2& previous, const Vector2& current, int32_t keys);
    void Apply(const Vector3& centre, const Vector3& direction, float magnitude, float amount, bool negate,
               const std::vector<int32_t>& strands);
    void Apply2d(const Vector3& centre, const Vector3& direction, float magnitude, float amount, bool negate,
                 const std::vector<int32_t>& strands);

    int32_t loadType;
    RegularizedKelvinlet kernel;

protected:
    bool Elastic() const { return parameters->useElasticMode; }
    // A refused press leaves no edit open and no line stroke running.
    bool Refuse();
    // The guides the elastic load is evaluated on: the press state for an anchored grab.
    IHair* SourceGuides();
    void ConfigureKernel(bool negate);

    // Classic Move and Grab: the weighted vertices along the world motion of the step, and mirrored.
    void MoveStep(const Vector2& from, const Vector2& to);
    // Classic Rotate and Scale.
    bool TurnStarted(const Vector2& point);
    void TurnMoved(const Vector2& previous, const Vector2& current, RotateRule rule);
    void TurnPostCompute(RotateRule rule);
    void TurnStep(const Vector2& from, const Vector2& to, RotateRule rule);
};

class Move : public ElasticBase {
public:
    explicit Move(Parameters& parameters);
    int32_t GetCursor() const override { return 3; }
    std::wstring GetName() const override { return L"Move"; }
    std::wstring GetUndoLabel() const override { return L"Kv: Comb hair"; }
    bool BrushStarted(const Vector2& point) override;
    void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys) override;
    void PostCompute() override;
};

class Grab : public ElasticBase {
public:
    explicit Grab(Parameters& parameters);
    int32_t GetCursor() const override { return 1; }
    std::wstring GetName() const override { return L"Grab"; }
    std::wstring GetUndoLabel() const override { return L"Kv: Grab hair"; }
    bool BrushStarted(const Vector2& point) override;
    void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys) override;
    void PostCompute() override;
};

class Rotate : public ElasticBase {
public:
    explicit Rotate(Parameters& parameters);
    int32_t GetCursor() const override { return 6; }
    std::wstring GetName() const override { return L"Rotate"; }
    std::wstring GetUndoLabel() const override { return L"Kv: Comb-rotate"; }
    bool BrushStarted(const Vector2& point) override;
    void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys) override;
    void PostCompute() override;
};

class Scale : public ElasticBase {
public:
    explicit Scale(Parameters& parameters);
    int32_t GetCursor() const override { return 7; }
    std::wstring GetName() const override { return L"Scale"; }
    std::wstring GetUndoLabel() const override { return L"Kv: Comb-scale"; }
    bool BrushStarted(const Vector2& point) override;
    void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys) override;
    void PostCompute() override;
};

}  // namespace Tavrin::Plugins::Kavrilon::Brushes

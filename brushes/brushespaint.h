#pragma once
// The brushes that change something other than strand shape: Select sets the guide selection (the
// selected ids and per-strand channel 0), Paint writes the editor's current channel, Revert pulls
// strands back to the guides entering the editor, and UserDefined hands each step to outside code.

#include <cstdint>
#include <vector>

#include "brushes/brushesbase.h"

namespace Tavrin::Plugins::Kavrilon::Brushes {

class Select : public Base {
public:
    explicit Select(Parameters& parameters);
    std::wstring GetName() const override { return L"Select"; }
    std::wstring GetUndoLabel() const override { return L"Kv: Select guides"; }
    bool BrushStarted(const Vector2& point) override;
    void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys) override;
    void PostCompute() override;

    void ApplySelection(int32_t keys);

    int32_t addKeys;
    int32_t removeKeys;
};

class Paint : public Base {
public:
    explicit Paint(Parameters& parameters);
    int32_t GetCursor() const override { return 4; }
    std::wstring GetName() const override { return L"Paint"; }
    std::wstring GetUndoLabel() const override { return L"Kv: Paint channel"; }
    bool BrushStarted(const Vector2& point) override;
    void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys) override;
    void PostCompute() override;

    void PaintStrands(const Vector2& from, const Vector2& to, const std::vector<int32_t>& strands);

private:
    // False, with the warning, when the editor has no current channel.
    bool HasChannel();
    void FacePaintedSide();
};

class Revert : public Base {
public:
    explicit Revert(Parameters& parameters);
    std::wstring GetName() const override { return L"Revert"; }
    std::wstring GetUndoLabel() const override { return L"Kv: Revert guides"; }
    bool BrushStarted(const Vector2& point) override;
    void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys) override;
    void PostCompute() override;

    // Strands are paired with the input by index; those whose point count changed stay.
    void RevertStrands(const std::vector<int32_t>& strands);

    IHair* inputGuides = nullptr;
};

class UserDefined : public Base {
public:
    explicit UserDefined(Parameters& parameters);
    int32_t GetCursor() const override { return 3; }
    std::wstring GetName() const override { return L"UserDefined"; }
    bool BrushStarted(const Vector2& point) override;
    void BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys) override;
    void PostCompute() override;

    void ApplyUserBrush(const Vector3& direction, float amount, const std::vector<int32_t>& strands);

private:
    void ApplyBoth(const Vector2& from, const Vector2& to);
};

}  // namespace Tavrin::Plugins::Kavrilon::Brushes

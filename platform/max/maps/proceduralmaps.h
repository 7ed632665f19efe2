#pragma once
// Procedural maps with exactly known values, for tests: a checker of two colours or two sub-maps,
// a two-colour gradient along u or v, and seeded value noise over the object-space point that can
// drift in time (then its validity is the instant).

#include <cstdint>

#include "platform/max/maps/texmap.h"

constexpr Class_ID CHECKER_TEXMAP_CLASS_ID(0x4B560001, 0x4B560101);
constexpr Class_ID GRADIENT_TEXMAP_CLASS_ID(0x4B560002, 0x4B560102);
constexpr Class_ID NOISE_TEXMAP_CLASS_ID(0x4B560003, 0x4B560103);

// Squares of tiling-th of the unit square: (0, 0) to (1 / tiling) has colour 1 (or sub-map 1).
class CheckerTexmap : public Texmap {
public:
    CheckerTexmap() = default;
    ~CheckerTexmap() override;
    Class_ID ClassID() override { return CHECKER_TEXMAP_CLASS_ID; }

    AColor color1{0.0f, 0.0f, 0.0f, 1.0f};
    AColor color2{1.0f, 1.0f, 1.0f, 1.0f};
    float uTiling = 1.0f;
    float vTiling = 1.0f;

    void Update(TimeValue t, Interval& valid) override;
    AColor EvalColor(ShadeContext& sc) override;

    int NumSubTexmaps() override { return 2; }
    Texmap* GetSubTexmap(int i) override { return i >= 0 && i < 2 ? maps_[i] : nullptr; }
    void SetSubTexmap(int i, Texmap* map) override;
    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    // The colours, tilings, map channel and name; the sub-maps are references.
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;

private:
    Texmap* maps_[2] = {nullptr, nullptr};
};

class ClassDesc;
// The checker's class, so that scenes holding one load.
ClassDesc* GetCheckerTexmapDesc();

class GradientTexmap : public Texmap {
public:
    Class_ID ClassID() override { return GRADIENT_TEXMAP_CLASS_ID; }

    AColor start{0.0f, 0.0f, 0.0f, 1.0f};
    AColor end{1.0f, 1.0f, 1.0f, 1.0f};
    int axis = 1;  // 0 along u, 1 along v; the coordinate is clamped to [0, 1]

    void Update(TimeValue, Interval&) override {}
    AColor EvalColor(ShadeContext& sc) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
};

class NoiseTexmap : public Texmap {
public:
    Class_ID ClassID() override { return NOISE_TEXMAP_CLASS_ID; }

    AColor color1{0.0f, 0.0f, 0.0f, 1.0f};
    AColor color2{1.0f, 1.0f, 1.0f, 1.0f};
    uint32_t seed = 1;
    float size = 25.0f;
    float phase = 0.0f;
    // Phase change per second of scene time; any drift makes the map valid only at its instant.
    float phaseSpeed = 0.0f;

    void Update(TimeValue t, Interval& valid) override;
    // A mix of the two colours by the noise value at the context's object-space point.
    AColor EvalColor(ShadeContext& sc) override;
    // The noise value in [0, 1] at a point, at the phase of the last Update.
    float Value(const Point3& p) const;
    ReferenceTarget* Clone(RemapDir& remap) override;

private:
    float currentPhase_ = 0.0f;
};

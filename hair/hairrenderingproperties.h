#pragma once
// The rendering record of one strand group (or of every group): radius, what scales it along and
// across strands (curve, texture map, data channel), the self-shadowing settings renderers read, and
// the strand groups it covers.

#include <cstdint>
#include <string>

#include "hair/strandgrouppattern.h"

namespace Tavrin::Plugins {
class IHostTextureMap;
}

namespace Tavrin::Plugins::Kavrilon {

class CurveDiagramData;

class IHairRenderingProperties {
public:
    virtual bool IsEnabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual uint16_t GetStrandGroup() const = 0;
    virtual bool SetStrandGroup(uint16_t group) = 0;
    virtual float GetRadius() const = 0;
    virtual void SetRadius(float radius) = 0;
    virtual const IHostTextureMap* GetThicknessMap() const = 0;
    virtual void SetThicknessMap(const IHostTextureMap* map) = 0;
    virtual int32_t GetThicknessChannel() const = 0;
    virtual void SetThicknessChannel(int32_t packedChannel) = 0;
    virtual const CurveDiagramData* GetThicknessCurve() const = 0;
    virtual void SetThicknessCurve(const CurveDiagramData* curve) = 0;
    virtual int32_t GetSelfShadowing() const = 0;
    virtual void SetSelfShadowing(int32_t value) = 0;
    virtual float GetShadowCoefficient() const = 0;
    virtual void SetShadowCoefficient(float value) = 0;
    virtual int32_t GetThicknessMapChannel() const = 0;
    virtual void SetThicknessMapChannel(int32_t channel) = 0;
    // 1 without a map.
    virtual float EvaluateThicknessMap(float u, float v) const = 0;

protected:
    ~IHairRenderingProperties() = default;
};

class IHairRenderingProperties2 : public IHairRenderingProperties {
public:
    virtual const char* GetStrandGroupPattern() const = 0;
    // Returns the group number derived from the pattern's leading number.
    virtual int32_t SetStrandGroupPattern(const char* pattern) = 0;

protected:
    ~IHairRenderingProperties2() = default;
};

class HairRenderingProperties : public IHairRenderingProperties2 {
public:
    HairRenderingProperties() = default;
    HairRenderingProperties(const HairRenderingProperties&) = default;
    HairRenderingProperties& operator=(const HairRenderingProperties&) = default;

    bool IsEnabled() const override { return enabled; }
    void SetEnabled(bool value) override { enabled = value; }
    uint16_t GetStrandGroup() const override { return strandGroup; }
    bool SetStrandGroup(uint16_t group) override;
    float GetRadius() const override { return radius; }
    void SetRadius(float value) override { radius = value; }
    const IHostTextureMap* GetThicknessMap() const override { return thicknessMap; }
    void SetThicknessMap(const IHostTextureMap* map) override { thicknessMap = map; }
    int32_t GetThicknessChannel() const override { return thicknessChannel; }
    void SetThicknessChannel(int32_t packedChannel) override { thicknessChannel = packedChannel; }
    const CurveDiagramData* GetThicknessCurve() const override { return thicknessCurve; }
    void SetThicknessCurve(const CurveDiagramData* curve) override { thicknessCurve = curve; }
    int32_t GetSelfShadowing() const override { return selfShadowing; }
    void SetSelfShadowing(int32_t value) override { selfShadowing = value; }
    float GetShadowCoefficient() const override { return shadowCoefficient; }
    void SetShadowCoefficient(float value) override { shadowCoefficient = value; }
    int32_t GetThicknessMapChannel() const override { return thicknessMapChannel; }
    void SetThicknessMapChannel(int32_t channel) override { thicknessMapChannel = channel; }
    float EvaluateThicknessMap(float u, float v) const override;
    const char* GetStrandGroupPattern() const override { return strandGroupPattern.c_str(); }
    int32_t SetStrandGroupPattern(const char* pattern) override;
    virtual ~HairRenderingProperties() = default;

    const NumberSet<int>& GetStrandGroupSet() const { return strandGroupSet; }

    bool enabled = true;
    uint16_t strandGroup = 0;
    float radius = 0.5f;
    const IHostTextureMap* thicknessMap = nullptr;  // not owned
    int32_t thicknessMapChannel = 0;
    int32_t thicknessChannel = 0;                    // packed channel code, 0 = none
    const CurveDiagramData* thicknessCurve = nullptr;  // not owned
    int32_t selfShadowing = 1;
    float shadowCoefficient = 1.0f;
    std::string strandGroupPattern;
    NumberSet<int> strandGroupSet;
};

// Implemented by the strand objects that hand rendering records out; the records stay theirs.
class IHairRenderingPropertiesContainer {
public:
    // -1: the default record; otherwise the first record of the group, else the last record of
    // group 0, else the default record.
    virtual IHairRenderingProperties2* GetRenderingProperties(int16_t group) = 0;
    // Group records plus the default record.
    virtual int32_t GetRenderingPropertiesCount() const = 0;
    // 0 is the default record.
    virtual IHairRenderingProperties2* GetRenderingPropertiesAt(uint32_t index) = 0;

protected:
    ~IHairRenderingPropertiesContainer() = default;
};

}  // namespace Tavrin::Plugins::Kavrilon

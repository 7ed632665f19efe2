#pragma once
// An editable profile curve as the curve editor widgets and the curve presets see it: keys with
// positions, values and interpolation kinds, edits, interactive drags and the preset category.

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin::Core {
class IPresetLibrary;
}

namespace Tavrin::Plugins::Kavrilon {

class IProfileCurveView {
public:
    virtual void curveChanged(bool structureChanged) = 0;

protected:
    ~IProfileCurveView() = default;
};

class IProfileCurve {
public:
    virtual ~IProfileCurve() = default;
    virtual IProfileCurve* clone() const = 0;
    virtual std::vector<int32_t> getKeyIds() const = 0;
    virtual std::vector<float> getPositions() const = 0;
    virtual std::vector<float> getValues() const = 0;
    // 0 step, 1 linear, 2 smooth, 3 spline.
    virtual std::vector<int32_t> getInterpolations() const = 0;
    virtual float evaluate(float position) const = 0;
    virtual void setKeyPosition(int key, float position) = 0;
    virtual void setKeyValue(int key, float value) = 0;
    // During an interactive edit.
    virtual void moveKey(int key, float position, float value) = 0;
    virtual void setKeyInterpolation(int key, int kind) = 0;
    virtual int addKey(float position, float value, int kind) = 0;
    virtual void removeKey(int key) = 0;
    virtual void removeKeys(const std::vector<int>& keys) = 0;
    virtual void sampleCurve(std::vector<float>& outPositions, std::vector<float>& outValues) const = 0;
    virtual void beginInteractiveEdit() = 0;
    virtual void endInteractiveEdit() = 0;
    virtual void setData(const std::vector<float>& positions, const std::vector<float>& values,
                         const std::vector<int32_t>& interpolations) = 0;
    virtual std::wstring getPresetCategory() const = 0;
    virtual Core::IPresetLibrary* getPresetLibrary() = 0;

    // The keys as a preset file, replaced whole or not at all; false for an empty path, without a
    // library or when the file cannot be written (the reason in error, when given).
    bool savePreset(const std::wstring& filePath, std::string* error = nullptr);
    // False, with the curve unchanged, for a file that does not parse, numbers that do not read or
    // counts that differ between the three lists.
    bool loadPreset(const std::wstring& filePath);

    std::vector<IProfileCurveView*> views;
    float minimumValue = 0.0f;
    float maximumValue = 1.0f;
};

}  // namespace Tavrin::Plugins::Kavrilon

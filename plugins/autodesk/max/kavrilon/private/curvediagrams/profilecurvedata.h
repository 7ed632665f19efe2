#pragma once
// A profile curve over one curve diagram of a diagram user: every edit made through it goes into
// the diagram, the parameter block and the undo system as a mouse edit in the control does. Key
// numbers are indices into the diagram's knots, the two phantom end knots included.

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/kavrilon/private/iprofilecurve.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class CurveDiagramUser;
class MaxCurveDiagramData;

class ProfileCurveData : public Tavrin::Plugins::Kavrilon::IProfileCurve {
public:
    // A missing diagram is logged and leaves the adapter empty.
    explicit ProfileCurveData(CurveDiagramUser* user);
    ~ProfileCurveData() override;
    ProfileCurveData(const ProfileCurveData&) = delete;
    ProfileCurveData& operator=(const ProfileCurveData&) = delete;

    IProfileCurve* clone() const override;
    std::vector<int32_t> getKeyIds() const override { return keyIds_; }
    std::vector<float> getPositions() const override { return positions_; }
    std::vector<float> getValues() const override { return values_; }
    std::vector<int32_t> getInterpolations() const override { return interpolations_; }
    // 0 without a diagram.
    float evaluate(float position) const override;
    void setKeyPosition(int key, float position) override;
    void setKeyValue(int key, float value) override;
    void moveKey(int key, float position, float value) override;
    void setKeyInterpolation(int key, int kind) override;
    int addKey(float position, float value, int kind) override;
    void removeKey(int key) override;
    void removeKeys(const std::vector<int>& keys) override;
    void sampleCurve(std::vector<float>& outPositions, std::vector<float>& outValues) const override;
    void beginInteractiveEdit() override;
    // Accepted when a key moved since the begin, cancelled otherwise.
    void endInteractiveEdit() override;
    void setData(const std::vector<float>& positions, const std::vector<float>& values,
                 const std::vector<int32_t>& interpolations) override;
    std::wstring getPresetCategory() const override;
    // The process-wide curve preset library.
    ::Tavrin::Core::IPresetLibrary* getPresetLibrary() override;

private:
    MaxCurveDiagramData* Diagram() const;
    void Refresh();
    void NotifyViews(bool structureChanged);
    void Begin();
    void End();
    // Selects key, moves it, clears the selection; negative values become 0.
    void MoveKnot(int key, float position, float value);

    CurveDiagramUser* diagramUser_;
    int32_t diagramIndex_ = 0;
    bool interactiveChange_ = false;
    std::vector<int32_t> keyIds_;
    std::vector<float> positions_;
    std::vector<float> values_;
    std::vector<int32_t> interpolations_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

#pragma once
// A guides editor over in-memory hair with the contract of the editing modifier's per-node data,
// minus the host: input guides, an accumulated delta that ApplyDelta merges, current guides equal to
// the input with the delta applied, the BeginEdit snapshot that EndEdit restores and the original
// guides, and a settable object transform, paint channel and display mode.

#include <cstdint>
#include <memory>

#include "brushes/guidesdelta.h"
#include "brushes/guideseditor.h"
#include "hair/hair.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

class TestGuidesEditor final : public GuidesEditor {
public:
    explicit TestGuidesEditor(const IHair& input);
    ~TestGuidesEditor() = default;

    IHair* GetInputGuides() override { return input_.get(); }
    IHair* GetCurrentGuides() override { return current_.get(); }
    IHair* GetEditableGuides() override { return current_.get(); }
    IHair* GetOriginalGuides() override { return original_ ? original_.get() : current_.get(); }
    Matrix34 GetObjectTransform() override { return objectTransform; }
    bool BeginEdit(const EditContext& context) override;
    void EndEdit() override;
    void CommitChanges() override
    {
        ++commitCount;
        GuidesEditor::CommitChanges();
    }
    void ApplyDelta(GuidesDelta& delta) override;
    void NotifyChanged() override { ++notifyCount; }
    bool IsCurrentChannelPerStrand() override { return channelIsPerStrand; }
    int GetCurrentChannelIndex() override { return channelIndex; }
    bool IsChannelDisplayModeThree() override { return displayMode == 3; }

    // New input guides; the current guides become the input with the delta applied.
    void SetInputGuides(const IHair& input);
    void Evaluate();
    const GuidesDelta& GetDelta() const { return delta_; }
    GuidesDelta& Delta() { return delta_; }
    const GuidesDelta* GetLastAppliedDelta() const { return lastApplied_.get(); }

    Matrix34 objectTransform = Matrix34::Identity();
    bool channelIsPerStrand = true;
    int channelIndex = 0;
    int displayMode = 0;
    int applyDeltaCount = 0;
    int notifyCount = 0;
    int commitCount = 0;

private:
    std::unique_ptr<Hair> input_;
    std::unique_ptr<Hair> current_;
    std::unique_ptr<Hair> snapshot_;
    std::unique_ptr<Hair> original_;
    GuidesDelta delta_;
    std::unique_ptr<GuidesDelta> lastApplied_;
};

}  // namespace Tavrin::Plugins::Kavrilon::Testing

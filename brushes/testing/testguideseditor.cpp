/*
 * Keeps edited guides as copies of the input plus a merged delta. Evaluate rebuilds the current
 * guides from both, while ApplyDelta changes them in place and merges the same delta, so that a
 * later Evaluate keeps the edit.
 */
#include "brushes/testing/testguideseditor.h"

#include "brushes/testing/guidesfixtures.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

TestGuidesEditor::TestGuidesEditor(const IHair& input) : delta_(input) { SetInputGuides(input); }

void TestGuidesEditor::SetInputGuides(const IHair& input)
{
    input_ = CopyGuides(input);
    Evaluate();
}

void TestGuidesEditor::Evaluate()
{
    current_ = CopyGuides(*input_);
    delta_.Apply(*current_);
}

bool TestGuidesEditor::BeginEdit(const EditContext& context)
{
    snapshot_ = CopyGuides(*current_);
    original_ = CopyGuides(*current_);
    return GuidesEditor::BeginEdit(context);
}

void TestGuidesEditor::EndEdit()
{
    // Copies rather than moves, so the snapshot survives repeated calls; without a BeginEdit
    // nothing changes.
    if (snapshot_)
        current_ = CopyGuides(*snapshot_);
}

void TestGuidesEditor::ApplyDelta(GuidesDelta& delta)
{
    ++applyDeltaCount;
    lastApplied_ = std::make_unique<GuidesDelta>(delta);
    delta_.Merge(delta);
    delta.Apply(*current_);
    GuidesEditor::ApplyDelta(delta);
}

}  // namespace Tavrin::Plugins::Kavrilon::Testing

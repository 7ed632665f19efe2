#pragma once
// Guides for an existing hair: guide roots at random places on the hair's distribution mesh (one for
// every two strands), and every hair strand bound to the guides nearest, in texture space, to the
// corners of its root's face.

#include "core/operatordefinition.h"
#include "operators/generators/rootgenerator.h"

namespace Tavrin::Plugins::Kavrilon {

class HairBase;

class GuidesFromHairGenerator : public RootGenerator {
public:
    // Neither hair is owned. The distribution mesh is the source hair's.
    GuidesFromHairGenerator(HairBase* guides, HairBase* sourceHair);

    static const Core::OperatorDefinition& GetOperatorDefinition();

    // True, with nothing changed, when the mesh is not live; false when the Random pass refuses.
    bool GenRoots() override;
    // Writes the source strands' guide dependencies; false when the mesh lacks the texture channel.
    bool GenerateHairGuideDependencies();

private:
    bool GenRootsUnguarded();
    bool GenerateHairGuideDependenciesUnguarded();
    HairBase* guides_;
    HairBase* sourceHair_;
};

// The hair as guides: all of its data, its topology records and at least one per-vertex and one
// per-strand channel.
void CopyHairToGuides(const HairBase& source, HairBase& guides);

}  // namespace Tavrin::Plugins::Kavrilon

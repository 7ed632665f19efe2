#pragma once
// Guides grown from a surface: roots placed by a root distribution method (thinned by a density map
// or a mesh colour channel), written as strands with surface positions and ids, then shaped as
// straight guides whose length varies per strand id, so a guide keeps its length when others come
// or go.

#include <cstdint>
#include <memory>

#include "core/operatordefinition.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"
#include "operators/generators/rootgenerator.h"

namespace Tavrin::Geometry {
class PolygonMesh;
}

namespace Tavrin::Plugins::Kavrilon {

class HairBase;

class GuidesFromMeshGenerator : public RootGenerator {
public:
    // Throws std::invalid_argument ("guides") for null guides. Takes the guides' distribution mesh.
    explicit GuidesFromMeshGenerator(HairBase* guides);
    ~GuidesFromMeshGenerator() override;

    static const Core::OperatorDefinition& GetOperatorDefinition();

    bool AcceptRoot(const Vector3& textureCoordinate, const MeshSurfacePosition& position, float& density,
                    float randomValue) const override;
    // Replaces the guides' strands by fresh roots. False, with the guides untouched, when the mesh is
    // missing or empty, lacks the texture channel the method needs or a check failed while the roots
    // were made; false, with the guides cleared, when the Random pass refuses.
    bool GenRoots() override;
    // Gives every strand the straight guide shape and brings its transform up to date.
    bool UpdateState();
    // Logs the missing-UV message (it throws nothing).
    static void ThrowNoUVs();

    // Hosts write the members directly; callers that set the container's parameters by name copy them
    // into the members with this.
    void ReadParameters();
    // ReadParameters, GenRoots and UpdateState; false when either step failed.
    bool Run();
    // For hosts that write the members: the container's finiteness check over the members' values
    // (copied into it), logging the first that is not a number.
    bool AreMembersFinite();

    TextureMapInput distributionMap;
    bool invertDistributionMap = false;
    Tavrin::Kavrilon::StrandChannel distributionChannel;
    float length;
    float lengthRandomness = 0.2f;
    int32_t pointCount = 10;
    // Ids 0, 1, 2 ... in root order, as scenes of the first version expect.
    bool forceSequentialIds = false;

private:
    HairBase* guides_;
};

// Grows guides on a polygon mesh with the "GuidesFromMesh" parameter values of the container (by name;
// missing names keep their defaults) into the guides, which get the mesh as their distribution mesh
// and per-strand transformations. False when generation failed.
bool GrowGuidesOnPolygonMesh(const Geometry::PolygonMesh& mesh, const Core::IParameterContainer& parameters,
                             HairBase& guides);

}  // namespace Tavrin::Plugins::Kavrilon

#pragma once
// Hair through shells: every strand keeps its root and gets one more point on each shell mesh, at the
// surface position its root has on the distribution mesh (shells share the distribution mesh's
// triangle layout), optionally stopping where it would leave a shell against the shell's normal.

#include <memory>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/hostservices.h"
#include "hair/ihair.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Tavrin::Kavrilon::IHair;

class HairShellsGenerator {
public:
    // Neither hair is owned; the output hair must already have its strands and surface positions.
    HairShellsGenerator(const IHair* rootHair, IHair* outputHair);

    // Shells are kept by shared reference (the mesh must not change while the generator lives).
    void AddShell(std::shared_ptr<const IHostTriangleMesh> mesh, const Matrix34& shellToWorld);
    void SetObjectTransform(const Matrix34& objectToWorld) { objectTransform_ = objectToWorld; }
    void SetStopAtBackfacingShell(bool value) { stopAtBackfacingShell_ = value; }

    // The time is not used.
    void Generate(int32_t time);

private:
    void GenerateUnguarded();
    struct Shell {
        std::shared_ptr<const IHostTriangleMesh> mesh;
        Matrix34 toWorld;
    };

    std::vector<Shell> shells_;
    const IHair* rootHair_;
    IHair* outputHair_;
    Matrix34 objectTransform_ = Matrix34::Identity();
    bool stopAtBackfacingShell_ = false;
};

}  // namespace Tavrin::Plugins::Kavrilon

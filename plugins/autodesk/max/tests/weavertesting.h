#pragma once
// A weaving scene for the weaver's tests and benchmark: a plane target with texture coordinates,
// a line shape over its texture space and a Weave Pattern crossing its cell, all feeding a Weaver.

#include <vector>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/testing/testshapes.h"
#include "plugins/autodesk/max/kavrilon/private/weavepatternobject.h"
#include "plugins/autodesk/max/kavrilon/private/weaverobject.h"

namespace weaver_testing {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Kv::WeaverObject;
using Kv::WeavePatternObject;

// A flat grid of segments x segments quads of side 20 in the xy plane, centred on the origin, with
// texture coordinates spanning the unit square.
inline PolyObject* NewQuadPlane(int segments)
{
    auto* poly = new PolyObject();
    MNMesh& mesh = poly->GetMesh();
    const int n = segments + 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            mesh.NewVert(Point3(20.0f * static_cast<float>(i) / segments - 10.0f, 20.0f * static_cast<float>(j) / segments - 10.0f, 0.0f));
    for (int j = 0; j < segments; ++j)
        for (int i = 0; i < segments; ++i) {
            const int quad[4] = {j * n + i, j * n + i + 1, (j + 1) * n + i + 1, (j + 1) * n + i};
            mesh.NewFace(0, 4, quad);
        }
    mesh.SetMapNum(2);
    mesh.InitMap(1);
    for (int v = 0; v < mesh.VNum(); ++v)
        mesh.M(1)->V(v) = UVVert(mesh.P(v).x / 20.0f + 0.5f, mesh.P(v).y / 20.0f + 0.5f, 0.0f);
    mesh.FillInMesh();
    return poly;
}

struct WeaveScene {
    // segments x segments faces on a plane of side 20.
    WeaveScene(Interface& core, int segments, bool withPattern = true)
    {
        target = core.CreateObjectNode(NewQuadPlane(segments), "Target");
        line = core.CreateObjectNode(testing_host::NewSplineShape({{Point3(0.1f, 0.2f, 0.0f), Point3(0.9f, 0.7f, 0.0f)}}), "Line");
        weaver = static_cast<WeaverObject*>(static_cast<Object*>(core.CreateInstance(GEOMOBJECT_CLASS_ID, Kv::WeaverObjectClassId)));
        node = core.CreateObjectNode(weaver, "Weaver");
        IParamBlock2* block = weaver->GetParamBlock();
        block->SetValue(WeaverObject::Parameter_TargetGeometry, 0, static_cast<ReferenceTarget*>(target));
        block->Append(WeaverObject::Parameter_SourceCurves, 1, &line);
        if (withPattern)
            AddPattern(core, "Pattern", {{Point3(-5, -2, 0), Point3(5, 2, 0)}});
        block->SetValue(WeaverObject::Parameter_CurveSampleCount, 0, 8);
    }
    INode* AddPattern(Interface& core, const char* name, const std::vector<testing_host::KnotList>& curves)
    {
        auto* pattern = static_cast<WeavePatternObject*>(
            static_cast<Object*>(core.CreateInstance(GEOMOBJECT_CLASS_ID, Kv::WeavePatternObjectClassId)));
        INode* patternNode = core.CreateObjectNode(pattern, name);
        INode* drawn = core.CreateObjectNode(testing_host::NewSplineShape(curves), (std::string(name) + "Curves").c_str());
        pattern->pblock->Append(WeavePatternObject::Parameter_SourceCurves, 1, &drawn);
        pattern->pblock->SetValue(WeavePatternObject::Parameter_CurveSampleCount, 0, 6);
        weaver->GetParamBlock()->Append(WeaverObject::Parameter_SourceCurves, 1, &patternNode);
        patterns.push_back(patternNode);
        return patternNode;
    }
    Kv::Guides& Evaluate(TimeValue t = 0)
    {
        node->EvalWorldState(t);
        return weaver->GetOwnGuides();
    }
    IParamBlock2* Block() const { return weaver->GetParamBlock(); }

    INode* target = nullptr;
    INode* line = nullptr;
    std::vector<INode*> patterns;
    WeaverObject* weaver = nullptr;
    INode* node = nullptr;
};

}  // namespace weaver_testing

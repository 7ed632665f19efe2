/*
 * Lets a test drive a brush in pixels over hair whose point positions are known from a simple
 * formula. BrushRig builds the editor and the view around the hair from MakeRow and gives their
 * addresses to params, from which the driver works. A test calls Use before it touches a brush,
 * and SetWeights before a direct step that depends on weights; Points then gives the result in
 * object space. The shared brush state is reset at both ends of a rig's life, so making a second
 * rig also resets it for the first.
 */
#pragma once
// Small scenes for brush tests: straight strands standing in a row on a plane, an orthographic side
// view in which world x and z map to pixels by a fixed scale, and a rig that wires parameters, the
// test editor, the view and the stroke driver together.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "brushes/brushesbase.h"
#include "brushes/brushesparameters.h"
#include "brushes/testing/guidesfixtures.h"
#include "brushes/testing/recordingdrawable.h"
#include "brushes/testing/strokedriver.h"
#include "brushes/testing/testguideseditor.h"
#include "brushes/testing/testview3d.h"
#include "hair/hair.h"
#include "hair/hairhelpers.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

using Brushes::Parameters;
using Geometry::Vector2;
using Space = IHair::CoordinateSpace;

struct RowOptions {
    int32_t pointCount = 5;
    float length = 1.0f;
    bool ids = true;
    int32_t strandChannels = 1;
    int32_t vertexChannels = 0;
};

// Strand i stands at (xs[i], 0, 0) and rises along +Z; strand space is object space.
inline std::unique_ptr<Hair> MakeRow(const std::vector<float>& xs, const RowOptions& options = {})
{
    const std::shared_ptr<TriangleMesh> mesh = MakePlaneMesh(10.0f, 1);
    mesh->vertexNormals.assign(static_cast<size_t>(mesh->GetVertexCount()), Vector3(0.0f, 0.0f, 1.0f));
    auto hair = std::make_unique<Hair>();
    const int32_t s = static_cast<int32_t>(xs.size());
    const int32_t n = options.pointCount;
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(s);
    hair->SetVertexCount(s * n);
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies;
    for (int32_t i = 0; i < s; ++i)
        topologies.push_back({i * n, n});
    if (s > 0)
        hair->SetStrandTopologies(0, s, topologies.data());
    hair->SetDistributionMesh(TriangleMeshAccessHandle(mesh));
    hair->SetUsesSurfaceDependency(true);
    for (int32_t i = 0; i < s; ++i) {
        // The plane's two faces split it along x = y.
        const float u = (xs[static_cast<size_t>(i)] + 10.0f) / 20.0f;
        // v is fixed by y = 0 and u comes from x, which must stay within -10 to 10 or a
        // barycentric weight turns negative. x = 2 gives u = 0.6, so face 0 with weights (0.4,
        // 0.1, 0.5); x = -1 gives u = 0.45, so face 1 with (0.5, 0.45, 0.05).
        const float v = 0.5f;
        Tavrin::Kavrilon::MeshSurfacePosition position;
        if (u >= v)
            position = {0, Vector3(1.0f - u, u - v, v)};
        else
            position = {1, Vector3(1.0f - v, u, v - u)};
        hair->SetSurfaceDependencies(i, 1, &position);
        if (options.ids) {
            hair->SetUsesStrandIds(true);
            // Ids run 100, 103, 106 and so on, so in a small row an id can't pass for a strand
            // index.
            const int32_t id = 100 + 3 * i;
            hair->SetStrandIds(i, 1, &id);
        }
        std::vector<Vector3> points;
        // A strand of one point sits at its root; the spacing would otherwise divide by n - 1 = 0.
        for (int32_t k = 0; k < n; ++k)
            points.emplace_back(xs[static_cast<size_t>(i)], 0.0f,
                                n > 1 ? options.length * static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f);
        hair->SetStrandPoints(i, 0, n, points.data(), Space::Object);
    }
    for (auto [type, count] : {std::pair{IHair::StrandDataType::PerStrand, options.strandChannels},
                               std::pair{IHair::StrandDataType::PerVertex, options.vertexChannels}}) {
        if (count <= 0)
            continue;
        hair->SetStrandChannelCount(type, count);
        const int32_t elements = type == IHair::StrandDataType::PerStrand ? s : s * n;
        const std::vector<float> zeros(static_cast<size_t>(elements), 0.0f);
        for (int32_t c = 0; c < count; ++c)
            hair->SetStrandChannelData(type, c, 0, elements, zeros.data());
    }
    return hair;
}

// Looking along +Y at the row: pixel (320 + 100 x, 240 - 100 (z - 0.5)).
inline TestView3d SideView() { return TestView3d::Orthographic(Vector3(0.0f, -10.0f, 0.5f), Vector3(0.0f, 0.0f, 0.5f)); }
inline Vector2 Pixel(float x, float z) { return Vector2(320.0f + 100.0f * x, 240.0f - 100.0f * (z - 0.5f)); }

struct BrushRig {
    explicit BrushRig(const IHair& guides, TestView3d v = SideView())
        : editor(std::make_unique<TestGuidesEditor>(guides)), view(v), driver(params)
    {
        Brushes::ResetSharedBrushState();
        params.editor = editor.get();
        params.view3d = &view;
    }
    ~BrushRig() { Brushes::ResetSharedBrushState(); }

    // Only for types that have a brush class: for others GetBrush returns null and there is
    // nothing to refer to.
    Brushes::Base& Use(int32_t type)
    {
        params.SetBrushType(type);
        return *params.GetBrush();
    }
    IHair& Guides() { return *editor->GetCurrentGuides(); }
    std::vector<Vector3> Points(int32_t strand) { return GetPoints(Guides(), strand, Space::Object); }
    // Opens an edit and sets every weight of the strands.
    void SetWeights(const std::vector<int32_t>& strands, const std::vector<float>& weights)
    {
        // An edit that is already open is kept, so weights can be set repeatedly within one edit.
        if (!editor->GetEditContext().IsOpen())
            editor->BeginEdit(EditContext{true, true, true, true, false});
        for (int32_t s : strands)
            editor->SetVertexWeights(s, 0, static_cast<int>(weights.size()), weights.data());
    }

    // Declared before driver, which is constructed from it; members are initialized in declaration
    // order.
    Parameters params;
    std::unique_ptr<TestGuidesEditor> editor;
    TestView3d view;
    StrokeDriver driver;
};

// i names the segment that ends at point i, so it starts at 1.
inline float SegmentLength(const std::vector<Vector3>& p, size_t i) { return (p[i] - p[i - 1]).Length(); }

inline bool AllFinite(const std::vector<Vector3>& points)
{
    for (const Vector3& p : points)
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
            return false;
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon::Testing

/*
 * Exercises what the three mesh classes share through IGeometry: type codes, cloning, default
 * queries and evaluation contexts, together with the UniquePtr that Clone returns. Ownership is
 * observed through Counted, which bumps an external counter when destroyed. RuntimeErrorText turns
 * a thrown error into text, so that the default queries can be compared in one line each.
 */
#include "geometry/native/geometry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "geometry/native/polygonmesh.h"
#include "geometry/native/polylinemesh.h"
#include "geometry/native/splinemesh.h"

using namespace Tavrin;
using namespace Tavrin::Geometry;

namespace {

// Counts its destructions so that ownership can be observed.
struct Counted {
    // The counter is borrowed and must outlive the object, as the destructor writes to it.
    explicit Counted(int* destroyed) : destroyed(destroyed) {}
    ~Counted() { ++*destroyed; }
    int* destroyed;
};

// A call that does not throw yields "no exception", which then fails the comparison with a
// readable message. Exceptions other than std::runtime_error pass through to the test.
template <class F>
std::string RuntimeErrorText(F&& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

}  // namespace

TEST(GeometryInterfaces, TypeCodes)
{
    EXPECT_EQ(PolygonMesh().GetType(), 1);
    EXPECT_EQ(SplineMesh().GetType(), 2);
    EXPECT_EQ(PolylineMesh().GetType(), 7);
}

TEST(GeometryInterfaces, CloneOfEmptyMeshesKeepsClassAndIsIndependent)
{
    PolygonMesh polygon;
    PolylineMesh polyline;
    SplineMesh spline;
    const IGeometry* sources[] = {&polygon, &polyline, &spline};
    for (const IGeometry* source : sources) {
        UniquePtr<IGeometry> copy = source->Clone();
        ASSERT_TRUE(copy);
        EXPECT_NE(copy.get(), source);
        EXPECT_EQ(copy->GetType(), source->GetType());
        EXPECT_NE(copy.deleter(), nullptr);
    }

    const Vector3 vertices[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const int32_t counts[1] = {3};
    const int32_t indices[3] = {0, 1, 2};
    ASSERT_TRUE(polygon.Set(vertices, 3, counts, 1, indices, nullptr, 0, nullptr));
    UniquePtr<IGeometry> copy = polygon.Clone();
    // The cast relies on Clone keeping the concrete class, as checked in the loop above.
    auto& copiedMesh = static_cast<PolygonMesh&>(*copy);
    copiedMesh.SetVertex(0, Vector3(5, 5, 5));
    EXPECT_EQ(polygon.GetVertex(0u), Vector3(0, 0, 0));
    EXPECT_EQ(copiedMesh.GetFaceCount(), 1u);
    // Destroying the copy must not take the source's faces with it.
    copy.reset();
    EXPECT_EQ(polygon.GetFaceCount(), 1u);
}

TEST(GeometryInterfaces, UniquePtrDestroysOnceThroughItsDeleter)
{
    int destroyed = 0;
    {
        UniquePtr<Counted> first = MakeUnique<Counted, Counted>(&destroyed);
        UniquePtr<Counted> second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_TRUE(second);
        UniquePtr<Counted> third;
        third = std::move(second);
        // The two moves only hand the object on, so nothing is destroyed until third leaves the
        // scope.
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);

    // Moving onto an owning pointer destroys what it held.
    UniquePtr<Counted> a = MakeUnique<Counted, Counted>(&destroyed);
    UniquePtr<Counted> b = MakeUnique<Counted, Counted>(&destroyed);
    a = std::move(b);
    // The count goes from 1 to 2 for the object a held first; the one taken from b lives on until
    // the reset.
    EXPECT_EQ(destroyed, 2);
    a.reset();
    EXPECT_EQ(destroyed, 3);
    // One deleter per concrete class.
    const auto& deleter = GetDeleter<Counted, Counted>();
    // The inner parentheses keep the macro from splitting its argument at the template's comma.
    EXPECT_EQ(&deleter, (&GetDeleter<Counted, Counted>()));
}

TEST(GeometryInterfaces, DefaultQueriesThrowNotImplemented)
{
    PolylineMesh polyline;
    SplineMesh spline;
    IGeometry* classes[] = {&polyline, &spline};
    for (IGeometry* geometry : classes) {
        const Vector3 p(0, 0, 0);
        EXPECT_EQ(RuntimeErrorText([&] { geometry->GetTextureCoordinate(p, nullptr); }), "Not implemented");
        EXPECT_EQ(RuntimeErrorText([&] { geometry->GetPosition(p, nullptr); }), "Not implemented");
        EXPECT_EQ(RuntimeErrorText([&] { geometry->GetClosestPoint(p); }), "Not implemented");
        // The delete runs only if a context is returned after all, so that case does not leak.
        EXPECT_EQ(RuntimeErrorText([&] { delete geometry->CreateEvaluationContext(); }), "Not implemented");
    }
}

TEST(GeometryInterfaces, PolygonMeshQueriesAcceptANullContext)
{
    PolygonMesh mesh;
    CreatePlane(2, 2, mesh);
    EXPECT_EQ(mesh.GetTextureCoordinate(Vector3(0, 0, 0), nullptr), Vector3(0, 0, 0));
    EXPECT_EQ(mesh.GetPosition(Vector3(0, 0, 0), nullptr), Vector3(0, 0, 0));
    IGeometryEvaluationContext* context = mesh.CreateEvaluationContext();
    ASSERT_NE(context, nullptr);
    // A fresh context has no face yet, shown by -1, since 0 is a valid face index.
    EXPECT_EQ(static_cast<PolygonMesh::GeometryEvaluationContext*>(context)->faceIndex, -1);
    // The caller owns the context and deletes it through the interface pointer.
    delete context;
}

// The collision-mesh wrappers, surface positions, coordinate spaces and the solver-backed simulator as
// scripts see them, with the world-space bulk point operations.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "hair/hairhelpers.h"
#include "python/kavrilon/kavrilonbindings.h"
#include "python/simulation/zelkhairsimulator.h"

namespace Tavrin::Plugins::Kavrilon::Python {

namespace simulatorbindings_detail {

using Space = ZelkHairSimulator::CoordinateSpace;
using HairSpace = IHair::CoordinateSpace;

// Reads the strand in object space and then maps each point with the object-to-world transform. A
// refused read gives an empty list.
py::list StrandPointsInWorld(const ZelkHairSimulator& simulator, int32_t strand)
{
    const int32_t count = simulator.GetStrandPointCount(strand);
    // A negative count cast to size_t would ask for a gigantic vector. It is stopped here with a
    // length_error, which pybind11 raises as ValueError.
    if (count < 0)
        throw std::length_error("cannot create std::vector larger than max_size()");
    std::vector<Vector3> points(static_cast<size_t>(count));
    if (!simulator.GetHair()->GetStrandPoints(strand, 0, count, points.data(), HairSpace::Object))
        return py::list();
    const Matrix34 toWorld = simulator.GetObjectToWorldTransform();
    for (Vector3& point : points)
        point = Geometry::TransformPoint(toWorld, point);
    return PointsToList(points.data(), points.size());
}

// One read per strand into one array, mapped in one pass at the end.
py::list StrandsPointsInWorld(const ZelkHairSimulator& simulator, const py::list& strands, int32_t first, int32_t end)
{
    // The range is half open: first is included, end is not. Only first is clamped here; end is
    // cut to each strand's own count inside the loop.
    first = std::max(first, 0);
    IHair* hair = simulator.GetHair();
    // Requiring first < end after the clamp keeps both ends non-negative, so the subtraction below
    // cannot overflow and is at least 1.
    if (!hair || strands.empty() || first >= end)
        return py::list();
    // The product of a large end ("all points") and the strand count overflows 32 bits and may ask for
    // far more than the hair holds: no strand can give more points than the hair has vertices.
    const int64_t wanted = static_cast<int64_t>(end - first) * static_cast<int64_t>(strands.size());
    std::vector<Vector3> points;
    // The reserve only saves reallocations and does not limit the result: a strand listed twice is
    // read twice, and the vector then simply grows.
    points.reserve(static_cast<size_t>(std::min<int64_t>(wanted, std::max(hair->GetVertexCount(), 0))));
    for (size_t i = 0; i < strands.size(); ++i) {
        const int32_t strand = py::object(strands[i]).cast<int32_t>();
        int32_t count = -1;
        if (!hair->GetStrandPointCounts(strand, 1, &count))
            count = -1;
        // For a strand of 4 points, the range 1 to 3 takes 2 points and the range 1 to 100 takes
        // 3. An unreadable strand has count -1 and gives a negative number, so it is skipped. The
        // result is one flat list with no mark where a strand ends.
        const int32_t taken = std::min(count, end) - first;
        if (taken <= 0)
            continue;
        // The old size is kept as an offset, not a pointer, because the resize may move the array.
        const size_t at = points.size();
        points.resize(at + static_cast<size_t>(taken));
        // On a refused read the array shrinks back, so the strand leaves no filler points between
        // its neighbours.
        if (!hair->GetStrandPoints(strand, first, taken, points.data() + at, HairSpace::Object))
            points.resize(at);
    }
    const Matrix34 toWorld = simulator.GetObjectToWorldTransform();
    for (Vector3& point : points)
        point = Geometry::TransformPoint(toWorld, point);
    return PointsToList(points.data(), points.size());
}

// World to the hair's own space folded into one matrix; points written with one call, after every
// item converted.
void SetStrandPointsInWorld(const ZelkHairSimulator& simulator, int32_t strand, int32_t first, int32_t end,
                            const py::object& points)
{
    IHair* hair = simulator.GetHair();
    if (!hair)
        return;
    first = std::max(first, 0);
    if (first >= end)
        return;
    // A third barycentric coordinate below -0.5 is the mark tested for here. The cached strand
    // transforms are dropped before GetStrandToObjectTransform is asked for further down, so this
    // block has to stay ahead of that call.
    if (hair->HasSurfaceDependency()) {
        Tavrin::Kavrilon::MeshSurfacePosition position;
        position.faceIndex = -1;
        // Only a position that was read can name a base strand.
        if (hair->GetSurfaceDependencies(strand, 1, &position) && position.barycentricCoordinate[2] < -0.5f)
            hair->InvalidateStrandTransformsAndBoundingBox();
    }
    Matrix34 toStored = simulator.GetWorldToObjectTransform();
    const HairSpace space = hair->GetCoordinateSpace();
    // The product applies its right side first: world to object, then object to strand. With plain
    // shifts, an object at x = 5 and a strand frame at x = 1 within it, world x = 7 becomes 2 in
    // the object and 1 in the strand.
    if (space == HairSpace::Strand)
        toStored = Geometry::Inverse(Tavrin::Kavrilon::GetStrandToObjectTransform(*hair, strand)) * toStored;

    // Anything with a length that can be iterated will do, not just a list. An object without one,
    // such as a generator, makes LengthOf throw before anything is written.
    const size_t given = LengthOf(points);
    std::vector<Vector3> stored;
    stored.reserve(given);
    for (const py::handle item : points) {
        // Iterating may yield more items than the length announced, for instance from a container
        // that grows meanwhile. The extra ones are ignored; if fewer come, the count below follows
        // stored.size().
        if (stored.size() == given)
            break;
        stored.push_back(Geometry::TransformPoint(toStored, ItemAsVector(item)));
    }
    int32_t strandPoints = -1;
    if (!hair->GetStrandPointCounts(strand, 1, &strandPoints))
        strandPoints = -1;
    // The smallest of three limits wins: room in the strand, the requested range and the points
    // given. With 5 strand points, first 1, end 10 and 3 given, that is min(4, 9, 3) = 3, and
    // points 1 to 3 are written. An unreadable strand makes the count negative, so nothing is
    // written.
    const int64_t count = std::min({static_cast<int64_t>(strandPoints) - first, static_cast<int64_t>(end) - first,
                                    static_cast<int64_t>(stored.size())});
    if (count > 0)
        hair->SetStrandPoints(strand, first, static_cast<int32_t>(count), stored.data(), space);
}

// Items may be Vector3 objects or anything pybind11 converts to one, such as a list of three
// numbers.
std::vector<Vector3> ForcesArgument(const py::list& list) { return ListToPoints(list); }

}  // namespace simulatorbindings_detail

void RegisterPolygonMeshWrapper(py::module_& m)
{
    // Scripts keep wrappers past their frame: the Python object shares the simulator's ownership.
    py::class_<PolygonMeshWrapper, std::shared_ptr<PolygonMeshWrapper>>(m, "PolygonMeshWrapper")
        // A copy of the handle, so a kept mesh outlives a wrapper the simulator replaces.
        .def_property_readonly("handle", [](const PolygonMeshWrapper& wrapper) { return wrapper.handle; })
        .def_readonly("position", &PolygonMeshWrapper::position)
        .def_readonly("rotationQImag", &PolygonMeshWrapper::rotationQImag)
        .def_readonly("rotationQReal", &PolygonMeshWrapper::rotationQReal)
        .def("SetSubstepCount", &PolygonMeshWrapper::SetSubstepCount)
        .def("SelectSubstep", [](PolygonMeshWrapper& wrapper, int32_t index) {
            // Checked here so that SelectSubstep only gets an index from 0 to the count minus 1.
            // With 4 substeps, -1 and 4 both raise IndexError.
            if (index < 0 || index >= wrapper.GetSubstepCount())
                throw py::index_error("substep index out of range: " + std::to_string(index));
            wrapper.SelectSubstep(index);
        });
}

void RegisterMeshSurfacePosition(py::module_& m)
{
    using Tavrin::Kavrilon::MeshSurfacePosition;
    // Neither a constructor nor a setter is bound, so scripts can read a position they are given
    // but cannot build or change one.
    py::class_<MeshSurfacePosition>(m, "MeshSurfacePosition")
        .def_readonly("faceIndex", &MeshSurfacePosition::faceIndex)
        .def_readonly("barycentricCoordinate", &MeshSurfacePosition::barycentricCoordinate);
}

void RegisterCoordinateSpace(py::module_& m)
{
    using simulatorbindings_detail::Space;
    // A pybind11 enumeration does not accept a plain integer as an argument, so scripts have to
    // pass the named values.
    py::enum_<Space>(m, "CoordinateSpace")
        .value("Strand", Space::Strand)
        .value("Object", Space::Object)
        .value("World", Space::World);
}

void RegisterZelkHairSimulator(py::module_& m)
{
    using namespace simulatorbindings_detail;
    using Simulator = ZelkHairSimulator;
    // With this policy the Python object for the hair neither owns it nor keeps the simulator
    // alive, so a script must not use it after the hair is gone.
    const auto reference = py::return_value_policy::reference;
    py::class_<Simulator>(m, "ZelkHairSimulator")
        .def("GetStrandCount", &Simulator::GetStrandCount)
        .def("GetStrandPointCount", &Simulator::GetStrandPointCount)
        .def("GetStrandPoint", &Simulator::GetStrandPoint)
        .def("SetStrandPoint", &Simulator::SetStrandPoint)
        .def("GetStrandPointsInWorldCoordinates", &StrandPointsInWorld)
        .def("GetStrandsPointsInWorldCoordinates", &StrandsPointsInWorld)
        .def("SetStrandPointsInWorldCoordinates", &SetStrandPointsInWorld)
        .def("GetFirstVertexIndex", &Simulator::GetFirstVertexIndex)
        .def("GetVertexCount", &Simulator::GetVertexCount)
        .def("GetPolygonMeshes",
             [](const Simulator& simulator) {
                 // A fresh list on each call, so changing it does not touch the simulator's own
                 // set. Its entries are cast from shared pointers and share ownership of the
                 // wrappers.
                 py::list wrappers;
                 for (const std::shared_ptr<PolygonMeshWrapper>& wrapper : simulator.GetPolygonMeshes())
                     wrappers.append(py::cast(wrapper));
                 return wrappers;
             })
        .def("IsUsingPerStrandRotationAngles", &Simulator::IsUsingPerStrandRotationAngles)
        .def("GetPerStrandRotationAngle", &Simulator::GetPerStrandRotationAngle)
        .def("GetStrandLatticeOffset", &Simulator::GetStrandLatticeOffset)
        .def("GetStrandOrientationQuaternion",
             [](const Simulator& simulator, int32_t strand) {
                 const Geometry::Quaternion q = simulator.GetStrandOrientationQuaternion(strand);
                 py::list wxyz;
                 // The quaternion keeps its real part at index 3 and scripts get it first: stored
                 // (0.1, 0.2, 0.3, 0.9) becomes [0.9, 0.1, 0.2, 0.3].
                 for (const int i : {3, 0, 1, 2})
                     wxyz.append(static_cast<double>(q[i]));
                 return wxyz;
             })
        .def("HasStrandGroups", &Simulator::HasStrandGroups)
        .def("GetStrandGroup", &Simulator::GetStrandGroup)
        .def("HasExternalForces", &Simulator::HasExternalForces)
        .def(
            "GetExternalForces",
            [](const Simulator& simulator, const py::list& positions, const py::list& velocities, double step,
               double time) {
                // This overload is tried first. When the third argument is a list of masses it
                // does not load as a number, so pybind11 goes on to the overload below. Step and
                // time arrive as doubles and are narrowed to float.
                const std::vector<Vector3> forces = simulator.GetExternalForces(
                    ForcesArgument(positions), ForcesArgument(velocities), static_cast<float>(step),
                    static_cast<float>(time));
                return PointsToList(forces.data(), forces.size());
            },
            py::arg("positions"), py::arg("velocities"), py::arg("step"), py::arg("time") = 0)
        .def(
            "GetExternalForces",
            [](const Simulator& simulator, const py::list& positions, const py::list& velocities,
               const py::list& masses, double step, double time) {
                // Positions, velocities and masses are each converted in full before the simulator
                // is called, so a bad item throws without any force being evaluated.
                const std::vector<Vector3> forces = simulator.GetExternalForces(
                    ForcesArgument(positions), ForcesArgument(velocities), ListToFloats(masses),
                    static_cast<float>(step), static_cast<float>(time));
                return PointsToList(forces.data(), forces.size());
            },
            py::arg("positions"), py::arg("velocities"), py::arg("masses"), py::arg("step"), py::arg("time") = 0)
        .def("GetHair", &Simulator::GetHair, reference)
        .def("KeepsSurfaceDependency", &Simulator::KeepsSurfaceDependency)
        .def("GetSurfaceDependency", &Simulator::GetSurfaceDependency)
        .def("SetSubstepCount", &Simulator::SetSubstepCount)
        .def("SelectSubstep", &Simulator::SelectSubstep);
}

void RegisterStrandDataType(py::module_& m)
{
    using DataType = IHair::StrandDataType;
    py::enum_<DataType>(m, "StrandDataType").value("PerStrand", DataType::PerStrand).value("PerVertex", DataType::PerVertex);
}

}  // namespace Tavrin::Plugins::Kavrilon::Python

// The process-wide profiler as scripts see it, and rod orientations from strand points.

#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "nativetools/profiler.h"
#include "python/module/zelkmodule.h"

namespace Tavrin::Zelk {

namespace profilecosserat_detail {

using Profile::Profiler;

// The pointer is borrowed from the profiler library, so the bindings that return it use the
// reference policy and Python does not take ownership.
Profiler* CurrentProfiler() { return Profile::GetProfilerInstance(); }

// None becomes a null path. Otherwise the string is held in a local, because c_str() must stay
// valid until the inner call returns.
bool SaveToFiles(const Profiler& profiler, const std::string& prefix, const py::object& pathToDotExe)
{
    if (pathToDotExe.is_none())
        return profiler.SaveToFiles(prefix, nullptr);
    const std::string dot = pathToDotExe.cast<std::string>();
    return profiler.SaveToFiles(prefix, dot.c_str());
}

bool AllFinite(const Eigen::Vector3f& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

// Eigen's normalized: a zero vector stays zero.
Eigen::Vector3f Normalized(const Eigen::Vector3f& v) { return v.normalized(); }

Eigen::Vector3f ToEigen(const Vector3& v) { return {v[0], v[1], v[2]}; }

// One orientation per segment, each the previous one turned by the least rotation onto the segment;
// products gives instead the running product of those orientations.
py::list Orientations(const SequenceOf<Vector3>& positions, bool hasReferenceDirection, bool products)
{
    // Two points are needed for one segment, three elements if the first is a reference direction;
    // shorter input gives an empty list. Otherwise n points give n - 1 orientations.
    py::list result;
    const std::vector<Vector3>& points = positions.items;
    const size_t first = hasReferenceDirection ? 1 : 0;
    if (points.size() < first + 2)
        return result;
    // The first turn starts from the reference direction if there is one, else from +Z.
    Eigen::Vector3f previous = hasReferenceDirection ? Normalized(ToEigen(points[0])) : Eigen::Vector3f::UnitZ();
    Eigen::Quaternionf q = Eigen::Quaternionf::Identity();
    Eigen::Quaternionf product = Eigen::Quaternionf::Identity();
    for (size_t k = first; k + 1 < points.size(); ++k) {
        // For points (0,0,0), (1,0,0), (1,1,0) without a reference, Z turns onto X, giving (0,
        // 0.707, 0, 0.707) in x, y, z, w order; then X turns onto Y, giving (-0.5, 0.5, 0.5, 0.5).
        const Eigen::Vector3f d = Normalized(ToEigen(points[k + 1]) - ToEigen(points[k]));
        Eigen::Quaternionf delta = Eigen::Quaternionf::Identity();
        // A NaN or infinite direction adds no turn, so the last orientation is repeated and the
        // output keeps one entry per segment.
        if (AllFinite(previous) && AllFinite(d))
            delta.setFromTwoVectors(previous, d);
        // delta is expressed in world axes, so it multiplies from the left.
        q = delta * q;
        product = product * q;
        const Eigen::Quaternionf& out = products ? product : q;
        result.append(py::cast(Quaternion{out.x(), out.y(), out.z(), out.w()}));
        previous = d;
    }
    return result;
}

}  // namespace profilecosserat_detail

void RegisterProfiler(py::module_& m)
{
    using namespace profilecosserat_detail;
    m.def("GetProfilerInstance", &CurrentProfiler, py::return_value_policy::reference);
    // The nodelete holder keeps Python from destroying the process-wide instance when its last
    // wrapper goes away.
    py::class_<Profiler, std::unique_ptr<Profiler, py::nodelete>>(m, "Profiler")
        .def_static("GetInstance", &CurrentProfiler, py::return_value_policy::reference)
        .def("SetEnabled", &Profiler::SetEnabled)
        .def("Reset", &Profiler::Reset)
        .def("Dump", &Profiler::Dump)
        .def("GetCallGraph", &Profiler::GetCallGraph)
        .def("GetEnabledTime", &Profiler::GetEnabledTime)
        .def("GetProfiledTime", &Profiler::GetProfiledTime)
        .def("SaveToFiles", &SaveToFiles, py::arg("pathAndFileNamePrefix"), py::arg("pathToDotExe") = py::none());
}

void RegisterCosserat(py::module_& m)
{
    using namespace profilecosserat_detail;
    // Both functions share Orientations and differ only in the products flag.
    m.def(
        "CosseratOrientationsFromPositions",
        [](const SequenceOf<Vector3>& positions, bool reference) { return Orientations(positions, reference, false); },
        py::arg("positions"), py::arg("hasReferenceDirectionAsFirstElement") = false);
    m.def(
        "CosseratOrientationsFromPositions2",
        [](const SequenceOf<Vector3>& positions, bool reference) { return Orientations(positions, reference, true); },
        py::arg("positions"), py::arg("hasReferenceDirectionAsFirstElement") = false);
}

}  // namespace Tavrin::Zelk

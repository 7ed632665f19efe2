// State captures: taking them from a solver, restoring from them, and the capture class.

#include <cstdint>
#include <string>
#include <utility>

#include "python/module/zelkmodule.h"

namespace Tavrin::Zelk {

namespace capturebindings_detail {

// A set not current in this solver stands in as an empty one: passed as null, the library would
// capture the whole solver, and its stale address may name a newer set.
ParticleSet CurrentOrEmpty(Solver& solver, const ParticleSet& set)
{
    // RawIfCurrent serves only as a test here. A set that passes is returned as it is; otherwise
    // this solver makes a real set of zero particles, so the capture takes no particles.
    return RawIfCurrent(set, solver) ? set : solver.CreateParticles(nullptr, 0, 0);
}

// The same substitution for constraints, with the empty set again made by the solver being
// captured.
ConstraintSet CurrentOrEmpty(Solver& solver, const ConstraintSet& set)
{
    return RawIfCurrent(set, solver) ? set : solver.CreateConstraints(nullptr, 0, 0);
}

}  // namespace capturebindings_detail

void RegisterSolverCaptures(SolverClass& solver)
{
    using namespace capturebindings_detail;
    // The CreateCapture overloads have no default arguments, so the number of arguments picks one:
    // four for both sets, two for particles alone, one for the whole solver.
    solver
        .def(
            "CreateCapture",
            [](Solver& self, const BoundParticleSet& particles, const BoundConstraintSet& constraints,
               bool filterConstraints, bool copyMeshData) {
                return self.CreateCapture(CurrentOrEmpty(self, particles.handle),
                                          CurrentOrEmpty(self, constraints.handle), filterConstraints, copyMeshData);
            },
            py::arg("particleSet"), py::arg("constraintSet"), py::arg("filterConstraints"), py::arg("copyMeshData"))
        .def(
            "CreateCapture",
            [](Solver& self, const BoundParticleSet& particles, bool copyMeshData) {
                // An explicit empty set says that no constraints are wanted. With nothing in it to
                // filter, filterConstraints is simply false.
                ConstraintSet none = self.CreateConstraints(nullptr, 0, 0);
                return self.CreateCapture(CurrentOrEmpty(self, particles.handle), none, false, copyMeshData);
            },
            py::arg("particleSet"), py::arg("copyMeshData"))
        .def(
            "CreateCapture", [](Solver& self, bool copyMeshData) { return self.CreateCapture(copyMeshData); },
            py::arg("copyMeshData"))
        .def("CreateObjectsFromCapture",
             [](Solver& self, const CaptureHandle& capture) {
                 // Both sets are moved into their Python wrappers. Scripts unpack the tuple by
                 // position, so particles must stay first.
                 auto [particles, constraints] = self.CreateObjectsFromCapture(capture);
                 return py::make_tuple(BoundParticleSet{std::move(particles)},
                                       BoundConstraintSet{std::move(constraints)});
             })
        .def(
            "UpdateObjectsFromCapture",
            [](Solver& self, const CaptureHandle& capture, Zelk_ParticleInformation particleInformation,
               Zelk_ConstraintInformation constraintInformation, bool resetKinematicData, bool exitOnError) {
                // The defaults restore all information. pybind11 converts default arguments while
                // the method is being defined, so ParticleInformation and ConstraintInformation
                // must be registered before RegisterSolverCaptures runs, or the module fails to
                // load.
                return self.UpdateObjectsFromCapture(capture, particleInformation, constraintInformation,
                                                     resetKinematicData, exitOnError);
            },
            py::arg("stateCapture"), py::arg("particleInformation") = ParticleInformation_All,
            py::arg("constraintInformation") = ConstraintInformation_All, py::arg("resetKinematicData") = true,
            py::arg("exitOnError") = true);
}

void RegisterStateCapture(py::module_& m)
{
    // CreateObjects discards the sets that the solver returns; a script that needs them calls
    // CreateObjectsFromCapture on the solver instead.
    py::class_<CaptureHandle>(m, "StateCapture")
        .def(py::init<const std::wstring&>())
        .def("CreateObjects", [](const CaptureHandle& capture, Solver& solver) { solver.CreateObjectsFromCapture(capture); })
        .def("GetParticleCount", &CaptureHandle::GetParticleCount)
        .def("GetConstraintCount", &CaptureHandle::GetConstraintCount)
        .def("WriteToFile", &CaptureHandle::WriteToFile)
        .def("IsEmpty", &CaptureHandle::IsEmpty);
}

}  // namespace Tavrin::Zelk

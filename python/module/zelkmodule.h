#pragma once
// Shared by the source files of the tavrin_zelk module: the bound types, list conversions and the
// registration steps, called in the module's registration order.

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/zelkclient.h"

namespace Tavrin::Zelk {

namespace py = pybind11;

using Vector3 = Vector<float, 3>;
using Quaternion = QuaternionT<float>;
using IdArray = Zelk_IdArray;

// The Python set classes own one set handle each; a wrapper, since pybind11 treats a bare
// std::shared_ptr as a holder rather than a value.
template <class Handle>
struct BoundSet {
    Handle handle;
};
using BoundParticleSet = BoundSet<ParticleSet>;
using BoundConstraintSet = BoundSet<ConstraintSet>;

// A Python sequence converted item by item into contiguous values; binding it as an argument type
// makes a wrong item fail overload resolution instead of the call.
template <class T>
struct SequenceOf {
    std::vector<T> items;
};

// A Vector3 from any object a Vector3 argument takes. None and other failures raise RuntimeError
// here, inside a call, rather than sending pybind11 on to the next overload.
Vector3 CastVector(const py::handle& value);

// Text of floats as an output stream writes them by default, in every locale: "[a, b, c]".
std::string JoinedText(const float* values, int count);
// The same without brackets.
std::string BareText(const float* values, int count);
std::string IdsText(const IdArray& ids);
// A mesh as "[vertices: [[x, y, z], ...], faces: [i, ...]]"; empty lists stay empty.
std::string MeshText(const PolygonMeshHandle& mesh);

// The raw handle of a set that is current in this solver, else null (which the library skips): a
// removed or cleared set's address may by now name a newer set.
Zelk_ParticleSet* RawIfCurrent(const ParticleSet& set, const Solver& solver);
Zelk_ConstraintSet* RawIfCurrent(const ConstraintSet& set, const Solver& solver);

// Collisions are easy to miss: a particle or collider of a collision group collides only with the
// groups paired with its own, so the texts that name a group say so.
inline constexpr const char* CollidingGroupPairDoc =
    "Objects of the two collision groups collide from the next step on (one group given twice: its "
    "objects collide with each other). A particle's or collider constraint's group is its description's "
    "collisionGroup (0 unless set); objects whose groups form no pair never collide.";
inline constexpr const char* DescriptionDoc =
    "docs\n\ncollisionGroup: the object collides only with the groups paired with it through "
    "Solver.AddCollidingGroupPair; without a pair it collides with nothing.";

void RegisterValues(py::module_& m);
void RegisterRecords(py::module_& m);
using SolverClass = py::class_<Solver, std::shared_ptr<Solver>>;
void RegisterSolverSets(SolverClass& solver);
void RegisterSolverWalks(SolverClass& solver);
void RegisterSolverBuiltIns(SolverClass& solver);
void RegisterSolverKernels(SolverClass& solver);
void RegisterSolverCaptures(SolverClass& solver);
void RegisterSetClasses(py::module_& m);
void RegisterKernelHandle(py::module_& m);
void RegisterStateCapture(py::module_& m);
void RegisterProfiler(py::module_& m);
void RegisterCosserat(py::module_& m);

}  // namespace Tavrin::Zelk

namespace pybind11::detail {

template <class T>
struct type_caster<Tavrin::Zelk::SequenceOf<T>> {
    PYBIND11_TYPE_CASTER(Tavrin::Zelk::SequenceOf<T>, const_name("List[") + make_caster<T>::name + const_name("]"));

    bool load(handle source, bool convert)
    {
        if (!source || !PySequence_Check(source.ptr()) || PyUnicode_Check(source.ptr()) ||
            PyBytes_Check(source.ptr()))
            return false;
        const sequence items = reinterpret_borrow<sequence>(source);
        value.items.clear();
        value.items.reserve(items.size());
        for (const auto& item : items) {
            // None would load as a missing instance and fail later, outside overload resolution.
            if (item.is_none())
                return false;
            make_caster<T> element;
            if (!element.load(item, convert))
                return false;
            value.items.push_back(cast_op<T&&>(std::move(element)));
        }
        return true;
    }
};

}  // namespace pybind11::detail

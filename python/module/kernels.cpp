// Client kernels: creating them, setting their arguments and running them over sets.

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/module/zelkmodule.h"

namespace Tavrin::Zelk {

namespace kernelbindings_detail {

// One template backs the SetBufferArg overloads and the variants with a type in their name; T
// fixes the element type that goes into the buffer.
template <class T>
void SetBuffer(const KernelHandle& kernel, uint32_t index, const SequenceOf<T>& values)
{
    kernel.SetBufferArg(index, values.items);
}

// Takes its argument by value and edits that copy, so the caller's string is untouched. The cast
// to unsigned char is needed because std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string Lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Sets scalar arguments from two parallel lists, where the position in the list is the kernel
// argument index. An error part way through leaves the earlier arguments already set.
void SetArgs(const KernelHandle& kernel, const SequenceOf<std::string>& types, const py::list& values)
{
    // Checked before the loop, so a mismatch changes no argument and values[i] cannot run past the
    // end.
    if (types.items.size() != values.size())
        throw std::runtime_error("Kernel argument types and values lists must have the same length");
    for (size_t i = 0; i < types.items.size(); ++i) {
        // Lowering first lets "Int" and "INT" match as well. An empty name, "default" or "none"
        // skips the entry but still uses up its index: {"int", "default", "float"} sets arguments
        // 0 and 2, and the middle value is not looked at.
        const std::string type = Lowered(types.items[i]);
        if (type.empty() || type == "default" || type == "none")
            continue;
        const uint32_t index = static_cast<uint32_t>(i);
        const py::object value = values[i];
        // Each cast throws if the Python value does not convert to the named type. A bool goes
        // through the int32_t overload of SetArg as 1 or 0.
        if (type == "int")
            kernel.SetArg(index, value.cast<int32_t>());
        else if (type == "float")
            kernel.SetArg(index, value.cast<float>());
        else if (type == "bool")
            kernel.SetArg(index, static_cast<int32_t>(value.cast<bool>() ? 1 : 0));
        else
            throw std::runtime_error("Unknown kernel argument type");
    }
}

}  // namespace kernelbindings_detail

void RegisterSolverKernels(SolverClass& solver)
{
    solver
        .def("UpdateParticlesCL",
             [](Solver& self, const BoundParticleSet& set, const KernelHandle& kernel, Zelk_ParticleInformation flags) {
                 // The raw pointer is taken from a local copy of the handle, which lasts until the
                 // library call returns. The result of RawIfCurrent goes straight to the library,
                 // without the empty substitute that captures use.
                 const ParticleSet held = set.handle;
                 Checked(LibraryInstance.Zelk_Solver_UpdateParticlesCL)(self.GetHandle().get(), RawIfCurrent(held, self), flags,
                                                               kernel.Get());
             })
        .def("UpdateConstraintsCL",
             [](Solver& self, const BoundConstraintSet& set, const KernelHandle& kernel,
                Zelk_ConstraintInformation flags) {
                 const ConstraintSet held = set.handle;
                 Checked(LibraryInstance.Zelk_Solver_UpdateConstraintsCL)(self.GetHandle().get(), RawIfCurrent(held, self),
                                                                 flags, kernel.Get());
             })
        .def("SelectParticlesCL",
             [](Solver& self, const BoundParticleSet& set, const KernelHandle& kernel, Zelk_ParticleInformation flags) {
                 const ParticleSet held = set.handle;
                 // The selection comes back as a raw set, which MakeParticleSet turns into this
                 // solver's own set type before it is wrapped for Python.
                 return BoundParticleSet{self.MakeParticleSet(Checked(LibraryInstance.Zelk_Solver_SelectParticlesCL)(
                     self.GetHandle().get(), RawIfCurrent(held, self), flags, kernel.Get()))};
             })
        .def("SelectConstraintsCL",
             [](Solver& self, const BoundConstraintSet& set, const KernelHandle& kernel,
                Zelk_ConstraintInformation flags) {
                 const ConstraintSet held = set.handle;
                 return BoundConstraintSet{self.MakeConstraintSet(Checked(LibraryInstance.Zelk_Solver_SelectConstraintsCL)(
                     self.GetHandle().get(), RawIfCurrent(held, self), flags, kernel.Get()))};
             })
        .def(
            "CreateKernel",
            [](Solver& self, const std::string& source, bool useBuiltInHeaders) {
                // A call with no arguments lands here, since pybind11 tries overloads in the order
                // they are defined. A string as second argument does not convert to bool, so such
                // a call moves on to the overload with kernelName.
                return self.CreateKernel(source, useBuiltInHeaders);
            },
            "docs", py::arg("source") = std::string(), py::arg("useBuiltInHeaders") = true)
        .def(
            "CreateKernel",
            [](Solver& self, const std::string& source, const std::string& kernelName, bool useBuiltInHeaders) {
                return self.CreateKernel(source, kernelName, useBuiltInHeaders);
            },
            "docs", py::arg("source") = std::string(), py::arg("kernelName") = std::string(),
            py::arg("useBuiltInHeaders") = true);
}

void RegisterKernelHandle(py::module_& m)
{
    using namespace kernelbindings_detail;
    // The int32_t form of SetArg is defined before the float form, so a Python int is set as an
    // integer and 1.0 as a float. SetBufferArg likewise depends on the order of its overloads,
    // while the names ending in a type choose it outright.
    py::class_<KernelHandle>(m, "KernelHandle")
        .def("SetArg", [](const KernelHandle& kernel, uint32_t index, int32_t value) { kernel.SetArg(index, value); })
        .def("SetArg", [](const KernelHandle& kernel, uint32_t index, float value) { kernel.SetArg(index, value); })
        .def("SetBufferArg", &SetBuffer<int32_t>)
        .def("SetBufferArg", &SetBuffer<float>)
        .def("SetBufferArg", &SetBuffer<Vector3>)
        .def("SetBufferArg", &SetBuffer<Zelk_ParticleDescription>)
        .def("SetBufferArg", &SetBuffer<Zelk_ConstraintDescription>)
        .def("SetBufferArg", &SetBuffer<Quaternion>)
        .def("SetBufferArgFloat", &SetBuffer<float>, "Deprecated, will be removed")
        .def("SetBufferArgVector3", &SetBuffer<Vector3>, "Deprecated, will be removed")
        .def("SetBufferArgQuaternion", &SetBuffer<Quaternion>, "Deprecated, will be removed")
        .def("SetArgs", &SetArgs)
        .def("ReleaseBuffers", &KernelHandle::ReleaseBuffers);
}

}  // namespace Tavrin::Zelk

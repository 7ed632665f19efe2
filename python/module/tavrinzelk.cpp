// The tavrin_zelk extension module: its entry, the registration order and the value classes.

#include <dlfcn.h>

#include <cstdint>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

#include "nativetools/log.h"
#include "python/module/zelkmodule.h"
#include "python/pythonversion.h"

namespace Tavrin::Zelk {

// Stream formatting of a float, the same in every locale: six significant digits, no trailing zeros.
std::string BareText(const float* values, int count)
{
    // The stream starts with the global locale, which could use a decimal comma or group digits;
    // the classic one replaces it before anything is written. The values 1, 0.5 and 1000000 give
    // "1, 0.5, 1e+06", and a count of 0 gives no text.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    for (int i = 0; i < count; ++i)
        text << (i ? ", " : "") << values[i];
    return text.str();
}

std::string JoinedText(const float* values, int count) { return '[' + BareText(values, count) + ']'; }

std::string IdsText(const IdArray& ids)
{
    // The classic locale matters for integers too: another locale could write 1234567 with
    // separators, which would blur the commas between ids.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << '[' << ids[0] << ", " << ids[1] << ", " << ids[2] << ", " << ids[3] << ']';
    return text.str();
}

Vector3 CastVector(const py::handle& value)
{
    // None loads as a missing instance, and reading that by value throws this exception type. Only
    // this type is replaced; other conversion errors pass through unchanged.
    try {
        return value.cast<Vector3>();
    } catch (const py::reference_cast_error&) {
        // pybind11 reads this one as "try the next overload"; it is a failed call here.
        throw std::runtime_error("");
    }
}

namespace tavrinzelk_detail {

// Negative indices are refused like too large ones; Python's counting from the end does not apply.
size_t CheckedIndex(int32_t index, uint32_t size)
{
    // One unsigned comparison covers both ends: -1 turns into 4294967295, which is never below the
    // sizes used here. The message still shows the index as the script gave it.
    if (static_cast<uint32_t>(index) >= size)
        throw py::index_error("index out of range: " + std::to_string(index));
    return static_cast<size_t>(index);
}

// Reads the items through the sequence protocol, so lists, tuples and similar objects work. An
// item that is not a number throws from the cast.
Vector3 VectorFromSequence(const py::sequence& items)
{
    // Extra components would be dropped without a word.
    if (py::len(items) != 3)
        throw py::value_error("a Vector3 takes 3 components, not " + std::to_string(py::len(items)));
    Vector3 v;
    for (int i = 0; i < 3; ++i)
        v[i] = py::object(items[i]).cast<float>();
    return v;
}

IdArray IdsFromSequence(const py::sequence& items)
{
    // Starts with all four ids at 0, so a shorter input leaves the rest at that value: [7, 9]
    // becomes [7, 9, 0, 0].
    IdArray ids{};
    const size_t size = py::len(items);
    // Fewer fill with 0; more would be dropped without a word.
    if (size > 4)
        throw py::value_error("an IdArray takes at most 4 ids, not " + std::to_string(size));
    // The cast refuses negative numbers and those beyond 32 bits instead of wrapping them.
    for (size_t i = 0; i < 4 && i < size; ++i)
        ids[i] = py::object(items[i]).cast<uint32_t>();
    return ids;
}

// The imaginary part seen as a vector inside the quaternion; both are plain floats in this order.
Vector3& ImaginaryPart(Quaternion& q) { return *reinterpret_cast<Vector3*>(&q.x); }

}  // namespace tavrinzelk_detail

void RegisterValues(py::module_& m)
{
    using namespace tavrinzelk_detail;
    py::class_<Vector3>(m, "Vector3", py::buffer_protocol())
        .def_buffer([](Vector3& v) {
            // Describes the vector's own three floats as a one-dimensional buffer, without a copy.
            // Writing through such a view, for example from NumPy, changes the vector.
            return py::buffer_info(v.data(), sizeof(float), py::format_descriptor<float>::format(), 1, {3},
                                   {sizeof(float)});
        })
        .def(py::init([] { return Vector3{}; }))
        .def(py::init([](float x, float y, float z) { return Vector3{{x, y, z}}; }))
        .def(py::init(&VectorFromSequence))
        .def("__len__", [](const Vector3&) { return 3; })
        .def("__getitem__", [](const Vector3& v, int32_t i) { return v[static_cast<int>(CheckedIndex(i, 3))]; })
        .def("__setitem__", [](Vector3& v, int32_t i, float value) { v[static_cast<int>(CheckedIndex(i, 3))] = value; })
        .def("__str__", [](const Vector3& v) { return JoinedText(v.data(), 3); })
        .def("__repr__", [](const Vector3& v) { return JoinedText(v.data(), 3); })
        .def("__eq__", [](const Vector3& a, const Vector3& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; })
        .def(
            "__iadd__",
            [](Vector3& v, float s) {
                // This overload takes only a number and adds it to each component. For other
                // operands is_operator makes the call return NotImplemented, so Python falls back
                // to __add__, and += with a second vector gives the vector sum.
                for (int i = 0; i < 3; ++i)
                    v[i] += s;
                return v;
            },
            py::is_operator())
        .def(
            "__imul__",
            [](Vector3& v, float s) {
                for (int i = 0; i < 3; ++i)
                    v[i] *= s;
                return v;
            },
            py::is_operator())
        .def("__add__", [](const Vector3& a, const Vector3& b) { return Vector3{{a[0] + b[0], a[1] + b[1], a[2] + b[2]}}; })
        .def("__sub__", [](const Vector3& a, const Vector3& b) { return Vector3{{a[0] - b[0], a[1] - b[1], a[2] - b[2]}}; })
        .def("Dot", [](const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; })
        .def("LengthSquared", [](const Vector3& a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; })
        .def("__mul__", [](const Vector3& a, float s) { return Vector3{{a[0] * s, a[1] * s, a[2] * s}}; })
        .def("__rmul__", [](const Vector3& a, float s) { return Vector3{{s * a[0], s * a[1], s * a[2]}}; })
        .def("__div__", [](const Vector3& a, float s) { return Vector3{{a[0] / s, a[1] / s, a[2] / s}}; })
        // Python 3 divides through this name only.
        .def("__truediv__", [](const Vector3& a, float s) { return Vector3{{a[0] / s, a[1] / s, a[2] / s}}; });
    // Lets a plain sequence stand wherever a Vector3 argument is expected, so v + [1, 2, 3] works.
    // A failed conversion here counts as no match and ends in a TypeError; the text about the
    // component count appears only when Vector3 is called directly.
    py::implicitly_convertible<py::sequence, Vector3>();

    // The default value is all zeros, not the identity rotation. The constructor takes the real
    // part first although it is stored last. The imag property is a live view that keeps its
    // quaternion alive, so q.imag[0] = 2 changes q, while Imag() returns a separate copy.
    py::class_<Quaternion>(m, "Quaternion")
        .def(py::init([] { return Quaternion{0, 0, 0, 0}; }))
        .def(py::init([](float real, const Vector3& imag) { return Quaternion{imag[0], imag[1], imag[2], real}; }))
        .def_property(
            "real", [](const Quaternion& q) { return q.w; }, [](Quaternion& q, float w) { q.w = w; })
        .def_property(
            "imag", [](Quaternion& q) -> Vector3& { return ImaginaryPart(q); },
            [](Quaternion& q, const Vector3& v) { ImaginaryPart(q) = v; }, py::return_value_policy::reference_internal)
        .def("Real", [](const Quaternion& q) { return q.w; })
        .def("Imag", [](const Quaternion& q) { return Vector3{{q.x, q.y, q.z}}; })
        .def("__str__",
             [](const Quaternion& q) {
                 // Printed with the real part first, matching the constructor and not the storage
                 // order: real 1 with a zero imaginary part reads "[1, 0, 0, 0]".
                 const float values[4] = {q.w, q.x, q.y, q.z};
                 return JoinedText(values, 4);
             })
        .def("__repr__",
             [](const Quaternion& q) {
                 const float values[4] = {q.w, q.x, q.y, q.z};
                 return JoinedText(values, 4);
             })
        .def("__eq__", [](const Quaternion& a, const Quaternion& b) {
            // Exact comparison of the components: q and its negation differ here, although they
            // describe the same rotation.
            return a.w == b.w && a.x == b.x && a.y == b.y && a.z == b.z;
        });

    py::class_<IdArray>(m, "IdArray", py::buffer_protocol())
        .def_buffer([](IdArray& ids) {
            // As with Vector3, the buffer shares the four ids with the object, so writes through
            // it are seen on both sides.
            return py::buffer_info(ids.data(), sizeof(uint32_t), py::format_descriptor<uint32_t>::format(), 1, {4},
                                   {sizeof(uint32_t)});
        })
        .def(py::init([] { return IdArray{}; }))
        .def(py::init(&IdsFromSequence))
        .def("__getitem__", [](const IdArray& ids, int32_t i) { return ids[CheckedIndex(i, 4)]; })
        .def("__setitem__", [](IdArray& ids, int32_t i, uint32_t value) { ids[CheckedIndex(i, 4)] = value; })
        .def("__len__", [](const IdArray&) { return 4; })
        .def("__str__", &IdsText)
        .def("__repr__", &IdsText)
        .def("__eq__", [](const IdArray& a, const IdArray& b) { return a == b; });
    // Arguments of this type also take a sequence of up to four ids, with missing ones set to 0.
    py::implicitly_convertible<py::sequence, IdArray>();
}

namespace tavrinzelk_detail {

// Fills the new module. An exception thrown here leaves through the init function, which turns it
// into an ImportError.
void RegisterModule(py::module_& m)
{
    m.doc() = "Tavrin Zelk Solver";
    m.def("ResetLogErrorCount", [] { return Log::ErrorCounter::Instance().TakeErrorCount(); });
    m.def("ResetLogWarningCount", [] { return Log::ErrorCounter::Instance().TakeWarningCount(); });
    RegisterValues(m);
    RegisterRecords(m);
    // Solver methods before the classes they take and return: pybind11 looks those up at call time.
    SolverClass solver(m, "Solver");
    solver.def(py::init<>());
    RegisterSolverSets(solver);
    RegisterSolverWalks(solver);
    RegisterSolverBuiltIns(solver);
    RegisterSolverKernels(solver);
    RegisterSolverCaptures(solver);
    // These classes must exist before a script can call a solver method that returns a set, which
    // holds because the import has not finished yet.
    RegisterSetClasses(m);
    RegisterKernelHandle(m);
    RegisterStateCapture(m);
    RegisterProfiler(m);
    RegisterCosserat(m);
    // pybind11 by itself would turn std::overflow_error into OverflowError; within this module it
    // becomes RuntimeError. Other exceptions leave the lambda again and go on to the next
    // translator.
    py::register_local_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const std::overflow_error& error) {
            PyErr_SetString(PyExc_RuntimeError, error.what());
        }
    });
}

// The folder holding this module file, where the build puts the solver library.
std::string ModuleDirectory()
{
    // Asks the dynamic linker which loaded file contains this very function, which is the module
    // itself wherever it was installed. If that fails, the result is empty.
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<const void*>(&ModuleDirectory), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // "/a/b/module.so" gives "/a/b"; a path without a slash gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace tavrinzelk_detail
}  // namespace Tavrin::Zelk

// Written by hand so the interpreter check runs before anything is created, with its own texts.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_tavrin_zelk()
{
    using namespace Tavrin::Zelk;
    // Uses only the C API up to this point, so an unsuitable interpreter is turned away before the
    // library is loaded or any type is registered.
    const std::string versionError = CheckInterpreterVersion(Py_GetVersion());
    if (!versionError.empty()) {
        PyErr_SetString(PyExc_ImportError, versionError.c_str());
        return nullptr;
    }
    // A failed load is logged once; the import goes on, and creating a solver then names the failure.
    InstallLibraryOnce(tavrinzelk_detail::ModuleDirectory().c_str());

    // Static because Python keeps a pointer to the definition for as long as the module exists.
    static PyModuleDef definition{};
    try {
        py::module_ m = py::module_::create_extension_module("tavrin_zelk", nullptr, &definition);
        tavrinzelk_detail::RegisterModule(m);
        // Hands the only reference to the interpreter; otherwise m would drop it on leaving the
        // scope.
        return m.release().ptr();
    } catch (py::error_already_set& error) {
        // No C++ exception may cross this C entry point. The original error type is replaced by
        // ImportError and its text is kept.
        PyErr_SetString(PyExc_ImportError, error.what());
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_ImportError, error.what());
    }
    // Reached only after a handler has set the Python error, as a null result from an init
    // function requires.
    return nullptr;
}

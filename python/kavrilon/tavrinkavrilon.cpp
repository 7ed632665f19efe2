// The tavrin_kavrilon module: its entry, the registration order, the list conversions and Vector3.

#include "python/kavrilon/tavrinkavrilon.h"

#include <locale>
#include <sstream>
#include <string>

#include "python/kavrilon/kavrilonbindings.h"
#include "python/pythonversion.h"

namespace Tavrin::Plugins::Kavrilon::Python {

// The text follows the stream's default format of six significant digits without trailing zeros,
// so 1.5, -2 and 0.25 give "[1.5, -2, 0.25]", where Python itself would show -2.0. A count of zero
// gives "[]".
std::string FloatsText(const float* values, size_t count)
{
    std::ostringstream text;
    // A new stream takes the global locale, which may write a decimal comma; the classic one keeps
    // the text the same in every host process.
    text.imbue(std::locale::classic());
    text << '[';
    for (size_t i = 0; i < count; ++i)
        text << (i ? ", " : "") << values[i];
    text << ']';
    return text.str();
}

size_t LengthOf(const py::handle& object)
{
    const Py_ssize_t length = PyObject_Length(object.ptr());
    // A negative length comes with a pending Python error. It is cleared so that only the C++
    // exception is left, which pybind11 raises as RuntimeError.
    if (length < 0) {
        PyErr_Clear();
        throw std::runtime_error("Unable to compute length of object");
    }
    return static_cast<size_t>(length);
}

Vector3 ItemAsVector(const py::handle& item)
{
    try {
        // The vector is copied out, so the result does not depend on the item staying alive. A
        // sequence of three numbers passes too, through the implicit conversion registered in
        // RegisterVector3.
        return item.cast<Vector3>();
    } catch (const py::reference_cast_error&) {
        // None loads as a missing instance; pybind11 would read this error as "try the next overload".
        throw py::cast_error("Unable to cast Python instance to C++ type (#define "
                             "PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)");
    }
}

namespace tavrinkavrilon_detail {

// Shared by ListToPoints and ListToFloats. The first item that cannot be converted throws and the
// items gathered so far are discarded, so callers get a complete vector or none.
template <class T, class Convert>
std::vector<T> ListItems(const py::handle& list, Convert convert)
{
    std::vector<T> items;
    items.reserve(LengthOf(list));
    // The length is asked again in each round because converting an item can run Python code that
    // changes the list. If the list shrinks, the loop just ends earlier.
    for (size_t i = 0; i < LengthOf(list); ++i)
        items.push_back(convert(py::object(list[py::int_(i)])));
    return items;
}

}  // namespace tavrinkavrilon_detail

std::vector<Vector3> ListToPoints(const py::handle& list)
{
    return tavrinkavrilon_detail::ListItems<Vector3>(list, [](const py::object& item) { return ItemAsVector(item); });
}

std::vector<float> ListToFloats(const py::handle& list)
{
    return tavrinkavrilon_detail::ListItems<float>(list, [](const py::object& item) { return item.cast<float>(); });
}

py::list PointsToList(const Vector3* points, size_t count)
{
    py::list list(count);
    // A list made with a size starts with empty slots, which have to be filled before a script
    // sees it. PyList_SET_ITEM takes over the reference, hence release(). Each slot gets a copy of
    // its point, so script edits do not reach the native array.
    for (size_t i = 0; i < count; ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), py::cast(points[i]).release().ptr());
    return list;
}

namespace tavrinkavrilon_detail {

size_t VectorIndex(int32_t index)
{
    // Negative indices are refused like too large ones: they are not counted from the end.
    if (index < 0 || index > 2)
        throw py::index_error("index out of range: " + std::to_string(index));
    return static_cast<size_t>(index);
}

// Reads items 0 to 2 and looks no further, so [1, 2, 3, 4] gives (1, 2, 3). A shorter sequence
// raises Python's own error on the missing item.
Vector3 VectorFromSequence(const py::sequence& items)
{
    Vector3 v;
    for (int i = 0; i < 3; ++i)
        v[i] = py::object(items[i]).cast<float>();
    return v;
}

Vector3 Scaled(const Vector3& v, float s) { return Vector3(v[0] * s, v[1] * s, v[2] * s); }

}  // namespace tavrinkavrilon_detail

void RegisterVector3(py::module_& m)
{
    using namespace tavrinkavrilon_detail;
    py::class_<Vector3>(m, "Vector3", py::buffer_protocol())
        .def_buffer([](Vector3& v) {
            // The buffer describes the vector's own three floats and not a copy, so writing
            // through an array view changes the vector.
            return py::buffer_info(&v[0], sizeof(float), py::format_descriptor<float>::format(), 1, {3},
                                   {sizeof(float)});
        })
        .def(py::init([] { return Vector3(0.0f); }))
        .def(py::init([](float x, float y, float z) { return Vector3(x, y, z); }))
        .def(py::init(&VectorFromSequence))
        .def("__len__", [](const Vector3&) { return 3; })
        .def("__getitem__", [](const Vector3& v, int32_t i) { return v[static_cast<int>(VectorIndex(i))]; })
        .def("__setitem__", [](Vector3& v, int32_t i, float value) { v[static_cast<int>(VectorIndex(i))] = value; })
        .def("__str__", [](const Vector3& v) { return FloatsText(&v[0], 3); })
        .def("__repr__", [](const Vector3& v) { return FloatsText(&v[0], 3); })
        .def(
            "__eq__", [](const Vector3& a, const Vector3& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; },
            py::is_operator())
        // Python 3 drops the hash of a class that defines equality; scripts keep vectors in sets and
        // dictionaries by identity, as before.
        .def("__hash__", [](const py::object& self) { return PyBaseObject_Type.tp_hash(self.ptr()); })
        .def(
            "__iadd__",
            [](Vector3& v, float s) -> Vector3& {
                // Works in place and returns the same vector, so after v += s every other name
                // bound to that object sees the new values too. Without the returned reference
                // Python would rebind v to something else.
                for (int i = 0; i < 3; ++i)
                    v[i] += s;
                return v;
            },
            py::is_operator(), py::return_value_policy::reference_internal)
        .def(
            "__imul__",
            [](Vector3& v, float s) -> Vector3& {
                for (int i = 0; i < 3; ++i)
                    v[i] *= s;
                return v;
            },
            py::is_operator(), py::return_value_policy::reference_internal)
        .def("__add__", [](const Vector3& a, const Vector3& b) { return Vector3(a[0] + b[0], a[1] + b[1], a[2] + b[2]); })
        .def("__sub__", [](const Vector3& a, const Vector3& b) { return Vector3(a[0] - b[0], a[1] - b[1], a[2] - b[2]); })
        .def("Dot", [](const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; })
        .def("LengthSquared", [](const Vector3& a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; })
        .def("__mul__", [](const Vector3& a, float s) { return Scaled(a, s); })
        .def("__rmul__", [](const Vector3& a, float s) { return Vector3(s * a[0], s * a[1], s * a[2]); })
        .def("__div__", [](const Vector3& a, float s) { return Vector3(a[0] / s, a[1] / s, a[2] / s); })
        // Python 3 divides through this name only.
        .def("__truediv__", [](const Vector3& a, float s) { return Vector3(a[0] / s, a[1] / s, a[2] / s); });
    // Lets a bound function that takes a Vector3 accept [0, 0, 0]. It builds the vector through
    // the sequence constructor above, which therefore has to stay registered.
    py::implicitly_convertible<py::sequence, Vector3>();
}

void RegisterKavrilonModule(py::module_& m)
{
    // pybind11 looks argument and result types up when a function is called, so the simulator's
    // GetHair can be bound before IHair is registered further down.
    RegisterVector3(m);
    RegisterPolygonMeshWrapper(m);
    RegisterMeshSurfacePosition(m);
    RegisterCoordinateSpace(m);
    RegisterZelkHairSimulator(m);
    RegisterStrandDataType(m);
    RegisterIHair(m);
    RegisterDataGenerator(m);
    RegisterFunctionAndVectors(m);
    RegisterGuidesEditor(m);
    RegisterBrushParameters(m);
    RegisterStrandGroupTester(m);
}

}  // namespace Tavrin::Plugins::Kavrilon::Python

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_tavrin_kavrilon()
{
    // Runs before the first pybind11 call, so an interpreter the check turns down is left with
    // just an ImportError. An empty text means it is accepted.
    const std::string versionError = Tavrin::Zelk::CheckInterpreterVersion(Py_GetVersion());
    if (!versionError.empty()) {
        PyErr_SetString(PyExc_ImportError, versionError.c_str());
        return nullptr;
    }
    // Static because Python keeps a pointer to the definition for as long as the module lives.
    static PyModuleDef definition{};
    try {
        // Sets up pybind11's shared type registry. It stands inside the try because no C++
        // exception may leave this C entry point.
        pybind11::detail::get_internals();
        pybind11::module_ m = pybind11::module_::create_extension_module("tavrin_kavrilon", nullptr, &definition);
        Tavrin::Plugins::Kavrilon::Python::RegisterKavrilonModule(m);
        // release() hands the reference to the interpreter; otherwise the destructor of m would
        // give it up on return.
        return m.release().ptr();
    } catch (pybind11::error_already_set& error) {
        // Whatever went wrong is raised again as ImportError with its text. Control then reaches
        // the null return, which Python reads as failure only together with a pending error.
        PyErr_SetString(PyExc_ImportError, error.what());
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_ImportError, error.what());
    }
    return nullptr;
}

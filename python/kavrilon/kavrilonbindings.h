#pragma once
// Shared by the source files of the hair module: the registration steps in the module's order and
// the conversions between Python lists and contiguous C++ arrays.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "geometry/native/matrix.h"
#include "python/kavrilon/opaquevectors.h"

namespace Tavrin::Plugins::Kavrilon::Python {

namespace py = pybind11;
using Geometry::Vector3;

// "[a, b, c]" as an output stream writes floats by default, in every locale.
std::string FloatsText(const float* values, size_t count);

// Object length as Python reports it; RuntimeError "Unable to compute length of object" otherwise.
size_t LengthOf(const py::handle& object);

// One item converted as a Vector3 argument would be (3-number sequences included). A failure, None
// included, is the RuntimeError of a failed cast, never a reason to try another overload.
Vector3 ItemAsVector(const py::handle& item);

// The module's list conversion: the length taken first and read again before each item, items by
// index, each converted or the call fails.
std::vector<Vector3> ListToPoints(const py::handle& list);
std::vector<float> ListToFloats(const py::handle& list);

py::list PointsToList(const Vector3* points, size_t count);

void RegisterVector3(py::module_& m);
void RegisterPolygonMeshWrapper(py::module_& m);
void RegisterMeshSurfacePosition(py::module_& m);
void RegisterCoordinateSpace(py::module_& m);
void RegisterZelkHairSimulator(py::module_& m);
void RegisterStrandDataType(py::module_& m);
void RegisterIHair(py::module_& m);
void RegisterDataGenerator(py::module_& m);
void RegisterFunctionAndVectors(py::module_& m);
void RegisterGuidesEditor(py::module_& m);
void RegisterBrushParameters(py::module_& m);
void RegisterStrandGroupTester(py::module_& m);

}  // namespace Tavrin::Plugins::Kavrilon::Python

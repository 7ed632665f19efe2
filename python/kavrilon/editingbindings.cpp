// Data generators, curves, float and integer vectors, the guides editor, brush parameters and the
// strand-group tester as scripts see them.

#include <cstdint>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brushes/brushesparameters.h"
#include "brushes/guideseditor.h"
#include "hair/curvediagramdata.h"
#include "hair/strandgrouppattern.h"
#include "python/kavrilon/kavrilonbindings.h"
#include "python/simulation/zelkdatagenerator.h"

namespace Tavrin::Plugins::Kavrilon::Python {

namespace editingbindings_detail {

using Curve = Tavrin::Kavrilon::IFunction<float, float>;
using Tavrin::Kavrilon::StrandGroupApplicationTester;

// The classic locale keeps the decimal point and adds no digit grouping, whatever the global
// locale is. The floats 1 and 2.5 give "[1, 2.5]", and an empty vector gives "[]".
template <class T>
std::string ElementsText(const std::vector<T>& values)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << '[';
    for (size_t i = 0; i < values.size(); ++i)
        text << (i ? ", " : "") << values[i];
    text << ']';
    return text.str();
}

// Python's iteration stops at the IndexError past the end; negative indices do not count from it.
template <class T>
T ElementAt(const std::vector<T>& values, int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= values.size())
        throw py::index_error("index out of range: " + std::to_string(index));
    return values[static_cast<size_t>(index)];
}

// Scripts can create an empty vector and read one, but no method bound here adds or changes
// elements. No __iter__ is bound either, so a for loop goes through __getitem__ with 0, 1, 2 and
// so on.
template <class T>
void RegisterVectorClass(py::module_& m, const char* name)
{
    py::class_<std::vector<T>>(m, name)
        .def(py::init<>())
        .def("__getitem__", &ElementAt<T>)
        .def("__len__", [](const std::vector<T>& values) { return values.size(); })
        .def("__str__", &ElementsText<T>)
        .def("__repr__", &ElementsText<T>);
}

py::list FloatsToList(const std::vector<float>& values)
{
    py::list list(values.size());
    // A list made with a size starts with null slots, and PyList_SET_ITEM stores into them without
    // releasing an old item. It also takes over the new float's reference, so no count is dropped
    // here. Every slot must be filled before the list reaches a script.
    for (size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), PyFloat_FromDouble(values[i]));
    return list;
}

// Gives scripts one weight per point of the strand, as a list they own. No guides, a failed count
// query or a strand without points all give an empty list rather than an exception.
py::list GetVertexWeights(IGuidesEditor& editor, int32_t strand)
{
    IHair* guides = editor.GetCurrentGuides();
    int32_t count = -1;
    // Without a point count there is nothing to size the weights by.
    if (!guides || !guides->GetStrandPointCounts(strand, 1, &count) || count <= 0)
        return py::list();
    // The editor writes straight into this buffer, so it must hold count elements before the call.
    // It starts at zero, so an element left unwritten reads as weight 0.
    std::vector<float> weights(static_cast<size_t>(count), 0.0f);
    editor.GetVertexWeights(strand, 0, count, weights.data());
    return FloatsToList(weights);
}

}  // namespace editingbindings_detail

// Scripts get no constructor for the generator; they use one handed to them, such as the value of
// a DataGenerator parameter.
void RegisterDataGenerator(py::module_& m)
{
    using namespace editingbindings_detail;
    using Method = ZelkDataGenerator::GenerationMethod;
    // Registered before the class because Evaluate takes it as an argument, and pybind11 writes
    // the method's signature text at the time of binding.
    py::enum_<Method>(m, "DataGenerationMethod")
        .value("IsInsideAny", Method::IsInsideAny)
        .value("IsInsideEach", Method::IsInsideEach)
        .value("IsInsideDistanceAndNormal", Method::IsInsideDistanceAndNormal);
    // Shared holders: the script context hands out its generators through an owner of their container,
    // so a script that keeps one keeps the meshes it reads.
    py::class_<ZelkDataGenerator, std::shared_ptr<ZelkDataGenerator>>(m, "ZelkDataGenerator")
        .def("GetObjectCount", &ZelkDataGenerator::GetObjectCount)
        .def("Evaluate", [](ZelkDataGenerator& generator, const py::list& points, Method method) {
            // The span is built from this vector's pointer and size, so the converted points have
            // to outlive the Evaluate call.
            const std::vector<Vector3> values = ListToPoints(points);
            return FloatsToList(generator.Evaluate(Span<const Vector3>(values.data(), static_cast<int32_t>(values.size())), method));
        });
}

void RegisterFunctionAndVectors(py::module_& m)
{
    using namespace editingbindings_detail;
    // Ramp curves reach scripts through their shared owner; brush curves by reference.
    py::class_<Curve, std::shared_ptr<Curve>>(m, "IFunction1").def("Evaluate", &Curve::Evaluate);
    RegisterVectorClass<float>(m, "FloatVector");
    RegisterVectorClass<int32_t>(m, "IntVector");
}

// GetVertexWeights binds the helper above instead of the interface's own method, so a script
// passes only the strand and needs no range or buffer.
void RegisterGuidesEditor(py::module_& m)
{
    using namespace editingbindings_detail;
    // The nodelete holder leaves the editor with its C++ owner: when the Python wrapper dies, the
    // editor stays. The guides are returned by reference for the same reason, so a script must not
    // keep either beyond the owner's lifetime.
    py::class_<IGuidesEditor, std::unique_ptr<IGuidesEditor, py::nodelete>>(m, "IGuidesEditor")
        .def("GetEditableGuides", &IGuidesEditor::GetEditableGuides, py::return_value_policy::reference)
        .def("GetVertexWeights", &GetVertexWeights);
}

void RegisterBrushParameters(py::module_& m)
{
    using Brushes::Parameters;
    // Under pybind11's default policy a returned pointer would be owned, and later deleted, by
    // Python, and a returned reference would be copied. This policy leaves the diagrams with their
    // C++ owner.
    const auto reference = py::return_value_policy::reference;
    // Without a bound constructor or setters, scripts can only read parameters handed to them.
    // GetStrength takes pen pressure into its call unless the script passes usePenPressure=False.
    py::class_<Parameters>(m, "BrushParameters")
        .def("GetStrength", &Parameters::GetStrength, py::arg("usePenPressure") = true)
        .def("GetStrandStrengthAttenuationDiagram", &Parameters::GetStrandStrengthAttenuationDiagram, reference)
        .def("GetBrushStrengthAttenuationDiagram", &Parameters::GetBrushStrengthAttenuationDiagram, reference)
        .def_property_readonly("affectSelectedOnly", &Parameters::GetAffectSelectedOnly)
        .def_property_readonly("affectByRootsOnly", &Parameters::GetAffectByRootsOnly)
        .def_property_readonly("respectVertexWeights", [](const Parameters& p) { return p.respectVertexWeights; })
        .def_property_readonly("preserveStrandLength", &Parameters::GetPreserveStrandLength)
        .def_property_readonly("optimizeStrandGeometry", &Parameters::GetOptimizeStrandGeometry)
        .def_property_readonly("resampleStrands", &Parameters::GetResampleStrands)
        .def_property_readonly("reverseSign", &Parameters::GetReverseSign);
}

// Unlike the editor and the brush parameters, a tester can be created by the script itself, which
// then sets the hair and the allowed groups before asking about strands.
void RegisterStrandGroupTester(py::module_& m)
{
    using editingbindings_detail::StrandGroupApplicationTester;
    py::class_<StrandGroupApplicationTester>(m, "StrandGroupApplicationTester")
        .def(py::init<>())
        .def("Set",
             [](StrandGroupApplicationTester& tester, const IHair* hair) {
                 // pybind11 passes None as a null pointer, so Set(None) clears the hair, while any
                 // other value must be an IHair. The lambda joins the two C++ calls into this one
                 // method.
                 if (hair)
                     tester.SetHair(*hair);
                 else
                     tester.ClearHair();
             })
        .def("SetAllowedGroupSet",
             [](StrandGroupApplicationTester& tester, const char* pattern) { tester.SetAllowedGroupSet(pattern); })
        .def("IsOperatorApplicableToStrand", &StrandGroupApplicationTester::IsOperatorApplicableToStrand);
}

}  // namespace Tavrin::Plugins::Kavrilon::Python

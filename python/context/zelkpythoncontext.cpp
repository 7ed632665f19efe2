/*
 * Turns a loaded Python script into a parameter list the host can edit and a call it can make per
 * frame. InitializePythonObjects picks the entry points out of the script's globals, then
 * CreateParametersFromPythonTuple converts the declared entries into InputParameter records.
 * Evaluate writes the current record values back into a Python dictionary and calls the script
 * with it, so edits made through GetParameters reach the next call. Python references live in
 * PythonObjects, and the code that touches them takes the GIL first or relies on a caller that
 * holds it.
 */
#include "python/context/zelkpythoncontext.h"

#include <stdexcept>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "python/context/pythonstate.h"

namespace Tavrin::Plugins::Kavrilon {

namespace py = pybind11;

// The header only forward-declares this struct, so code that needs its members belongs in this
// file. The first two members stay None until InitializePythonObjects fills them.
struct ZelkPythonContext::PythonObjects {
    py::object evaluateFunction = py::none();
    py::object defaultParameters = py::none();
    py::object inputParamsDict;

    // Needs the GIL, since it creates Python objects; both places that construct one take it
    // first.
    PythonObjects()
    {
        PyObject* dictionary = PyDict_New();
        if (!dictionary)
            throw std::runtime_error("Could not allocate dict object!");
        // PyDict_New returns a reference we already own, so it is stolen; borrowing would add a
        // second count and leak the dictionary.
        inputParamsDict = py::reinterpret_steal<py::object>(dictionary);
    }

    ~PythonObjects()
    {
        // Member destructors run after this body, when the GIL is released again. Each member is
        // therefore emptied here, which leaves them no reference to drop.
        const GilState gil;
        inputParamsDict = py::object();
        defaultParameters = py::object();
        evaluateFunction = py::object();
    }
};

// The unique_ptr in the header sees an incomplete type; delete has to stand where the full
// definition is known, or the destructor would not run.
void ZelkPythonContext::PythonObjectsDeleter::operator()(PythonObjects* objects) const { delete objects; }

namespace zelkpythoncontext_detail {

// Element 0 may be any object: a name that is no string is named by its str().
std::string NameText(const py::handle& value)
{
    // Bytes are cast directly too, because str() of b'abc' would give the text "b'abc'" instead of
    // abc.
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()))
        return value.cast<std::string>();
    return py::str(value).cast<std::string>();
}

// The entry as a tuple: a tuple as it is, None kept, any other sequence through tuple().
py::object EntryTuple(py::object item)
{
    // None passes through so that ParseParameterType can answer Invalid for it. An item that
    // cannot be iterated raises in tuple(), and the loop over the entries catches that.
    if (item.is_none() || PyTuple_Check(item.ptr()))
        return item;
    return py::tuple(std::move(item));
}

}  // namespace zelkpythoncontext_detail

ZelkPythonContext::ZelkPythonContext()
{
    const GilState gil;
    pythonObjects_.reset(new PythonObjects);
}

ZelkPythonContext::~ZelkPythonContext() { pythonObjects_.reset(); }

// The state capture is not touched here, so the one the host set survives a reset.
void ZelkPythonContext::Reset()
{
    parameters_.clear();
    simulator_.Reset();
    solver_.reset();
    const GilState gil;
    // The new object is installed before the old one is deleted, and the old one's destructor
    // takes the GIL again inside this scope, so GilState has to nest.
    pythonObjects_.reset(new PythonObjects);
    PythonContext::Reset();
}

// False also for a loaded script without Evaluate, since InitializePythonObjects leaves None
// there.
bool ZelkPythonContext::IsInitialized() const
{
    const GilState gil;
    return PythonContext::IsInitialized() && !pythonObjects_->evaluateFunction.is_none();
}

// Requires the script's globals to exist already. True does not mean the script is usable: a
// missing Evaluate is only logged, and IsInitialized reports it.
bool ZelkPythonContext::InitializePythonObjects()
{
    const GilState gil;
    const py::dict globals = py::reinterpret_borrow<py::dict>(GetScriptGlobals());
    PythonObjects& objects = *pythonObjects_;
    if (globals.contains("ZelkDefaultParameters")) {
        objects.defaultParameters = globals["ZelkDefaultParameters"];
    } else {
        TAVRIN_LOG_INFO("Python script has no '{}'; falling back to old parameters list name", "ZelkDefaultParameters");
        objects.defaultParameters = globals["inputParams"];
    }
    if (objects.defaultParameters.is_none())
        TAVRIN_LOG_ERROR("Python script default parameter list is not set");

    objects.evaluateFunction = globals.contains("Evaluate") ? py::object(globals["Evaluate"]) : py::none();
    if (objects.evaluateFunction.is_none())
        TAVRIN_LOG_ERROR("Python script has no method 'Evaluate'");

    // Dropped first, so a solver from an earlier initialization is not mistaken for this script's
    // own. Afterwards host and script share one solver, whichever side made it.
    solver_.reset();
    if (globals.contains("_solver")) {
        const py::object published = globals["_solver"];
        if (!published.is_none())
            solver_ = published.cast<std::shared_ptr<Tavrin::Zelk::Solver>>();
    }
    if (!solver_) {
        solver_ = std::make_shared<Tavrin::Zelk::Solver>();
        globals["_solver"] = py::cast(solver_);
    }
    return true;
}

// An entry is (name, type word, default, extras). For example, ("width", "float", 0.5, 0, 1) gives
// f = 0.5, rangeCount = 2, minimum = 0 and maximum = 1. None, fewer than two elements or an
// unknown word give a record of type Invalid. The caller holds the GIL.
ZelkPythonContext::InputParameter ZelkPythonContext::ParseParameterType(_object* entryObject)
{
    using namespace zelkpythoncontext_detail;
    InputParameter p;
    if (!entryObject || entryObject == Py_None)
        return p;
    // Borrowing does not check the type, so the argument must really be a tuple; EntryTuple sees
    // to that.
    const py::tuple entry = py::reinterpret_borrow<py::tuple>(entryObject);
    const size_t size = entry.size();
    if (size < 2)
        return p;
    p.name = NameText(entry[0]);
    const std::string word = py::object(entry[1]).cast<std::string>();
    // Read only where the type takes one; a missing one raises the tuple's IndexError.
    const auto element = [&entry](size_t index) { return py::object(entry[index]); };
    // The range needs both bounds: with four elements the lone bound is ignored and rangeCount
    // stays 0. Integer parameters keep their bounds as floats too.
    const auto readRange = [&] {
        if (size >= 5) {
            p.rangeCount = 2;
            p.minimum = element(3).cast<float>();
            p.maximum = element(4).cast<float>();
        }
    };
    if (word == "int") {
        p.type = Int;
        p.i = element(2).cast<int32_t>();
        readRange();
    } else if (word == "float") {
        p.type = Float;
        p.f = element(2).cast<float>();
        readRange();
    } else if (word == "bool") {
        p.type = Bool;
        p.b = element(2).cast<bool>();
    } else if (word == "string") {
        p.type = String;
        // Without a default the value is empty.
        if (size >= 3) {
            const py::object value = element(2);
            p.s = PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ? value.cast<std::string>()
                                                                             : py::str(value).cast<std::string>();
        }
    } else if (word == "enum") {
        p.type = Enum;
        // The default is an index into the names that start at element 3. For ("mode", "enum", 5,
        // "a", "b") there are two names, so 5 is out of range and becomes 0.
        // SetParameterPythonObjects relies on the index being valid, and an enum without names is
        // therefore Invalid.
        p.i = element(2).cast<int32_t>();
        for (size_t k = 3; k < size; ++k)
            p.enumNames.push_back(element(k).cast<std::string>());
        if (p.enumNames.empty()) {
            p.type = Invalid;
            p.i = 0;
            p.s.clear();
        } else if (p.i < 0 || p.i >= static_cast<int32_t>(p.enumNames.size())) {
            p.i = 0;
        }
    } else if (word == "DataGenerator") {
        p.type = DataGenerator;
        p.dataGenerator = std::make_shared<ZelkDataGeneratorContainer>();
    } else if (word == "ChannelSelector") {
        p.type = ChannelSelector;
        p.i = 0;
    } else if (word == "RampCurve") {
        p.type = RampCurve;
        // Knots are triples of position, value and interpolation from element 2 on. Nine elements
        // give (9 - 2) / 3 = 2 knots, read from 2-4 and 5-7; the leftover element 8 is ignored.
        // Only the knots are stored: curve stays null, and the script sees None until it is set.
        const size_t count = (size - 2) / 3;
        for (size_t k = 0; k < count; ++k) {
            Tavrin::Kavrilon::CurveDiagramKnot knot;
            knot.position = element(2 + 3 * k).cast<float>();
            knot.value = element(3 + 3 * k).cast<float>();
            knot.id = static_cast<int32_t>(k);
            knot.interpolation = element(4 + 3 * k).cast<int32_t>();
            p.knots.push_back(knot);
        }
    } else if (word == "time") {
        p.type = Time;
        p.f = element(2).cast<float>();
    } else if (word == "Group") {
        p.type = Group;
        p.b = element(2).cast<bool>();
    } else if (word == "Separator") {
        p.type = Separator;
    }
    return p;
}

void ZelkPythonContext::CreateParametersFromPythonTuple()
{
    using namespace zelkpythoncontext_detail;
    parameters_.clear();
    const GilState gil;
    const py::object& collection = pythonObjects_->defaultParameters;
    if (collection.is_none())
        return;
    for (Py_ssize_t k = 0;; ++k) {
        // Read again on each pass because converting an entry can run script code, such as a
        // __str__, that changes the collection's length.
        const Py_ssize_t length = PyObject_Length(collection.ptr());
        if (length < 0) {
            // A collection without a length (a number) leaves no parameters, and says why.
            LogPythonError();
            parameters_.clear();
            return;
        }
        if (k >= length)
            break;
        // The try covers a single entry, so one that fails to convert does not cost the others.
        // Names must be unique because they become dictionary keys; the first entry wins, and this
        // holds for separators as well.
        try {
            const py::object entry = EntryTuple(collection[py::int_(k)]);
            InputParameter record = ParseParameterType(entry.ptr());
            if (record.type == Invalid)
                TAVRIN_LOG_WARNING("Invalid parameter list entry in Python script");
            else if (GetParameterIndex(record.name) != -1)
                TAVRIN_LOG_WARNING("Duplicated parameter found in Python script: '{}'", record.name);
            else
                parameters_.push_back(std::move(record));
        } catch (const std::exception& failure) {
            TAVRIN_LOG_ERROR("{}", failure.what());
            TAVRIN_LOG_WARNING("Invalid parameter list entry in Python script");
        }
    }
}

// Exact match by linear search, -1 when absent. The index is good only until the list is rebuilt.
int32_t ZelkPythonContext::GetParameterIndex(const std::string& name) const
{
    for (size_t k = 0; k < parameters_.size(); ++k)
        if (parameters_[k].name == name)
            return static_cast<int32_t>(k);
    return -1;
}

// Throws std::out_of_range for a bad index and a Python error when the store fails; Evaluate
// catches both.
void ZelkPythonContext::SetParameterPythonObjects(uint32_t index)
{
    const InputParameter& p = parameters_.at(index);
    const py::object& dictionary = pythonObjects_->inputParamsDict;
    const py::str key(p.name);
    py::object value;
    switch (p.type) {
    case Int:
    case ChannelSelector: value = py::int_(p.i); break;
    case Float:
    case Time: value = py::float_(p.f); break;
    case Bool:
    case Group: value = py::bool_(p.b); break;
    case String: value = py::str(p.s); break;
    case DataGenerator:
        // An owner that keeps the container alive while a script holds the generator.
        value = p.dataGenerator ? py::cast(std::shared_ptr<ZelkDataGenerator>(p.dataGenerator, &p.dataGenerator->generator))
                                : py::none();
        break;
    case Enum:
        // Parsing clamps the index, but the host can change it through GetParameters, so it is
        // checked again before use.
        TAVRIN_CHECK_LOGIC(p.i >= 0 && p.i < int( p.enumNames.size() ));
        value = py::str(p.enumNames[static_cast<size_t>(p.i)]);
        break;
    case RampCurve: value = p.curve ? py::cast(p.curve) : py::none(); break;
    // A separator carries no value and gets no dictionary key.
    case Separator: return;
    case Invalid:
    default: TAVRIN_CHECK_LOGIC(false);
    }
    if (PyObject_SetItem(dictionary.ptr(), key.ptr(), value.ptr()) != 0)
        throw py::error_already_set();
}

bool ZelkPythonContext::Evaluate(double seconds, bool reset, bool changed)
{
    // Taken outside the try, so a caught Python exception is still logged and destroyed with the
    // GIL held.
    const GilState gil;
    try {
        PythonObjects& objects = *pythonObjects_;
        // The same dictionary is emptied and refilled rather than replaced, so a script that kept
        // it sees current values and no keys of parameters since removed.
        PyDict_Clear(objects.inputParamsDict.ptr());
        for (size_t k = 0; k < parameters_.size(); ++k)
            SetParameterPythonObjects(static_cast<uint32_t>(k));
        const py::object globals = py::reinterpret_borrow<py::object>(GetScriptGlobals());
        if (!globals)
            throw std::runtime_error("Python script is not loaded");
        // Also published as a global, so script functions that are not passed the dictionary can
        // read it.
        globals["inputParamsDict"] = objects.inputParamsDict;
        // The capture goes as a copy of its handle, which shares the capture: a script may keep it.
        const py::object capture = stateCapture_ ? py::cast(*stateCapture_) : py::none();
        // The simulator is a member of this context, so Python gets a plain reference and must not
        // own it; a wrapper the script keeps is valid only while the context lives.
        const py::tuple arguments = py::make_tuple(py::cast(&simulator_, py::return_value_policy::reference),
                                                   py::float_(seconds), py::bool_(reset), py::bool_(changed),
                                                   objects.inputParamsDict, capture);
        const OutputScope output(*this);
        PyObject* result = PyObject_CallObject(objects.evaluateFunction.ptr(), arguments.ptr());
        if (!result)
            throw py::error_already_set();
        // An Evaluate without a return statement yields None, which casts to false: the same
        // result as a failure, but with nothing logged.
        return py::reinterpret_steal<py::object>(result).cast<bool>();
    } catch (const std::exception& failure) {
        TAVRIN_LOG_ERROR("{}", failure.what());
    }
    return false;
}

}  // namespace Tavrin::Plugins::Kavrilon

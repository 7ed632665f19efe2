/*
 * Loads small scripts into a ZelkPythonContext and checks how their parameter list becomes typed
 * records, how the solver is shared with the script, and what Evaluate receives and returns. The
 * fixture's Load runs the script and then builds the records from the collection it defined; tests
 * may change those records before Evaluate hands their values to Python in a dictionary. Most
 * failures show as a false answer or a dropped entry plus log records, so the captured log is
 * checked along with the results. The last tests cover which objects survive Reset, and how long
 * those shared with a script live.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hair/curvediagramdata.h"
#include "python/context/tests/pythontesting.h"
#include "python/context/zelkpythoncontext.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

namespace py = pybind11;
using Testing::TextsAt;
using Parameter = ZelkPythonContext::InputParameter;
using Type = ZelkPythonContext::InputParameterType;

// A context whose globals tests can read.
class InspectableContext : public ZelkPythonContext {
public:
    py::object Global(const char* name) const
    {
        const GilState gil;
        const py::dict globals = py::reinterpret_borrow<py::dict>(GetScriptGlobals());
        // A missing name gives an object holding null instead of raising KeyError.
        return globals.contains(name) ? py::object(globals[name]) : py::object();
    }
    // Stores the text as a Python str. The recording script passes its global answer to eval, so a
    // test can choose what Evaluate returns without loading again.
    void SetGlobal(const char* name, const std::string& text)
    {
        const GilState gil;
        py::reinterpret_borrow<py::dict>(GetScriptGlobals())[name] = py::str(text);
    }
};

class ScriptContext : public testing::Test {
protected:
    // The records are built from what the run left behind, so they come second and only after a
    // run that succeeded. The result speaks of the run alone: a bad parameter list still loads.
    bool Load(const std::string& script)
    {
        const bool loaded = context.InitFromPythonScript(script.c_str(), nullptr, nullptr);
        if (loaded)
            context.CreateParametersFromPythonTuple();
        return loaded;
    }
    std::vector<std::string> Errors() { return TextsAt(log, Log::Error); }
    std::vector<std::string> Warnings() { return TextsAt(log, Log::Warning); }

    // The logger is made global before the context exists and stays so until the context is
    // destroyed, since members go in reverse order.
    Tavrin::Testing::CaptureLogger log;
    Tavrin::Testing::ScopedGlobalLogger scoped{&log.logger};
    InspectableContext context;
};

// Accepts any arguments. Appended to scripts so that a missing Evaluate does not add an Error
// record of its own to the counts.
const char* const kEvaluateTrue = "def Evaluate(*arguments):\n    return True\n";

TEST_F(ScriptContext, ParsesEachEntryAsATable)
{
    struct Case {
        const char* entry;
        // Expected record; an Invalid type means dropped.
        Parameter expected;
        int errors = 0;
        int warnings = 0;
    };
    // Builds the expected record for one row. The fill is a generic parameter because each lambda
    // has its own type. Whatever a row leaves alone keeps its default, and the comparison below
    // checks those fields as well.
    const auto make = [](Type type, auto fill) {
        Parameter p;
        p.type = type;
        p.name = "p";
        fill(p);
        return p;
    };
    const auto none = [](Parameter&) {};
    // A record left at its defaults. The loop recognises it by its Invalid type, so the rows for
    // dropped entries depend on that being the default.
    const Parameter dropped;
    // Rows fix the limits of each type. A range needs both ends: ('p', 'int', 3, 1, 10) has five
    // elements and gets rangeCount 2, while four elements leave it at 0. An enumeration index
    // outside its names, such as 5 or -1 for two names, falls back to 0 and the entry is kept. An
    // enumeration with no names at all is dropped.
    const Case cases[] = {
        {"('p', 'int', 3)", make(Type::Int, [](Parameter& p) { p.i = 3; })},
        {"('p', 'int', 3, 1)", make(Type::Int, [](Parameter& p) { p.i = 3; })},  // 4 elements: no range
        {"('p', 'int', 3, 1, 10)", make(Type::Int, [](Parameter& p) { p.i = 3, p.rangeCount = 2, p.minimum = 1, p.maximum = 10; })},
        {"('p', 'int', True)", make(Type::Int, [](Parameter& p) { p.i = 1; })},
        {"('p', 'int', 3.0)", dropped, 1, 1},      // a float is no integer
        {"('p', 'int', 2**40)", dropped, 1, 1},    // beyond 32 bits
        {"('p', 'int')", dropped, 1, 1},           // missing default
        {"('p', 'float', 0.5)", make(Type::Float, [](Parameter& p) { p.f = 0.5f; })},
        {"('p', 'float', 0.5, 0.0)", make(Type::Float, [](Parameter& p) { p.f = 0.5f; })},
        {"('p', 'float', 0.5, 0.0, 2.0)", make(Type::Float, [](Parameter& p) { p.f = 0.5f, p.rangeCount = 2, p.maximum = 2; })},
        {"('p', 'float', 2)", make(Type::Float, [](Parameter& p) { p.f = 2; })},
        {"('p', 'float', 'x')", dropped, 1, 1},
        {"('p', 'bool', 1)", make(Type::Bool, [](Parameter& p) { p.b = true; })},
        {"('p', 'bool', None)", make(Type::Bool, none)},
        {"('p', 'bool', 'yes')", dropped, 1, 1},
        {"('p', 'string', 'h\u00e9')", make(Type::String, [](Parameter& p) { p.s = "h\xc3\xa9"; })},
        {"('p', 'string', 12)", make(Type::String, [](Parameter& p) { p.s = "12"; })},
        {"('p', 'string')", make(Type::String, none)},
        {"('p', 'enum', 1, 'a', 'b')", make(Type::Enum, [](Parameter& p) { p.i = 1, p.enumNames = {"a", "b"}; })},
        {"('p', 'enum', 5, 'a', 'b')", make(Type::Enum, [](Parameter& p) { p.enumNames = {"a", "b"}; })},
        {"('p', 'enum', -1, 'a', 'b')", make(Type::Enum, [](Parameter& p) { p.enumNames = {"a", "b"}; })},
        {"('p', 'enum', 1)", dropped, 0, 1},
        {"('p', 'DataGenerator')", make(Type::DataGenerator, none)},
        {"('p', 'ChannelSelector', 7)", make(Type::ChannelSelector, none)},
        {"('p', 'RampCurve', 0.0, 0.0, 3, 1.0, 1.0, 3, 0.5)", make(Type::RampCurve, [](Parameter& p) {
             // Knots are read in threes as position, value and interpolation. The seven numbers
             // give (0, 0, 3) and (1, 1, 3), numbered 0 and 1 in order, and the leftover 0.5 is
             // ignored.
             p.knots = {{0.0f, 0.0f, 0, 3}, {1.0f, 1.0f, 1, 3}};
         })},
        {"('p', 'RampCurve')", make(Type::RampCurve, none)},
        {"('p', 'RampCurve', 0.5, 1.0)", make(Type::RampCurve, none)},  // no whole knot
        {"('p', 'time', 1.5)", make(Type::Time, [](Parameter& p) { p.f = 1.5f; })},
        {"('p', 'Group', 0)", make(Type::Group, none)},
        {"('p', 'Separator')", make(Type::Separator, none)},
        {"('p', 'Float', 1.0)", dropped, 0, 1},    // type words are case-sensitive
        {"('p', 'Time', 1.0)", dropped, 0, 1},
        {"('p', 'vector', 1.0)", dropped, 0, 1},
        {"('p',)", dropped, 0, 1},
        {"None", dropped, 0, 1},
        {"7", dropped, 1, 1},                      // no sequence
        {"['p', 'int', 4]", make(Type::Int, [](Parameter& p) { p.i = 4; })},  // any sequence
        {"(7, 'bool', True)", make(Type::Bool, [](Parameter& p) { p.name = "7", p.b = true; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        log.writer->records.clear();
        ASSERT_TRUE(Load(std::string("ZelkDefaultParameters = [") + c.entry + "]\n" + kEvaluateTrue));
        // An entry dropped because Python raised an error counts one Error and one Warning. An
        // entry refused without an exception, such as an unknown type word, gives the Warning
        // alone.
        EXPECT_EQ(static_cast<int>(Errors().size()), c.errors);
        EXPECT_EQ(static_cast<int>(Warnings().size()), c.warnings);
        const auto& parameters = context.GetParameters();
        if (c.expected.type == Type::Invalid) {
            EXPECT_TRUE(parameters.empty());
            if (c.warnings) {
                EXPECT_EQ(Warnings().back(), "Invalid parameter list entry in Python script");
            }
            continue;
        }
        ASSERT_EQ(parameters.size(), 1u);
        const Parameter& p = parameters[0];
        EXPECT_EQ(p.type, c.expected.type);
        EXPECT_EQ(p.name, c.expected.name);
        EXPECT_EQ(p.i, c.expected.i);
        // Exact comparison works because the values in the table, such as 0.5 and 1.5, have exact
        // binary forms.
        EXPECT_EQ(p.f, c.expected.f);
        EXPECT_EQ(p.b, c.expected.b);
        EXPECT_EQ(p.s, c.expected.s);
        EXPECT_EQ(p.enumNames, c.expected.enumNames);
        EXPECT_EQ(p.rangeCount, c.expected.rangeCount);
        EXPECT_EQ(p.minimum, c.expected.minimum);
        EXPECT_EQ(p.maximum, c.expected.maximum);
        // Only a data generator entry comes with a container; for the other types the pointer must
        // be null.
        EXPECT_EQ(p.dataGenerator != nullptr, c.expected.type == Type::DataGenerator);
        // Stops the test on a mismatch, since the loop below indexes both lists by the same k.
        ASSERT_EQ(p.knots.size(), c.expected.knots.size());
        for (size_t k = 0; k < p.knots.size(); ++k) {
            EXPECT_EQ(p.knots[k].position, c.expected.knots[k].position);
            EXPECT_EQ(p.knots[k].value, c.expected.knots[k].value);
            EXPECT_EQ(p.knots[k].id, c.expected.knots[k].id);
            EXPECT_EQ(p.knots[k].interpolation, c.expected.knots[k].interpolation);
        }
    }
}

TEST_F(ScriptContext, BadEntriesAreDroppedAndTheFirstOfANameWins)
{
    // Six entries leave two records: the first width and mode. The 3 is no sequence and 3.0 is no
    // integer, so both are dropped, and the two later width entries are duplicates although one of
    // them has another type.
    ASSERT_TRUE(Load("ZelkDefaultParameters = (('width', 'float', 0.5), 3, ('width', 'float', 1.0), ('n', 'int', 3.0),\n"
                     "    ('mode', 'enum', 0, 'a'), ('width', 'int', 2))\n" +
                     std::string(kEvaluateTrue)));
    const auto& parameters = context.GetParameters();
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0].name, "width");
    EXPECT_EQ(parameters[0].f, 0.5f);
    EXPECT_EQ(parameters[1].name, "mode");
    // The index counts kept records, not script entries: mode is fifth in the script but has index
    // 1. The lookup is case-sensitive and gives -1 for an unknown name.
    EXPECT_EQ(context.GetParameterIndex("mode"), 1);
    EXPECT_EQ(context.GetParameterIndex("Mode"), -1);
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"Invalid parameter list entry in Python script",
                                                    "Duplicated parameter found in Python script: 'width'",
                                                    "Invalid parameter list entry in Python script",
                                                    "Duplicated parameter found in Python script: 'width'"}));
    // Only the two malformed entries raise a Python error; the duplicates are reported as warnings
    // alone.
    ASSERT_EQ(Errors().size(), 2u);
    EXPECT_EQ(Errors()[0], "TypeError: 'int' object is not iterable");
}

TEST_F(ScriptContext, TheCollectionItself)
{
    struct Case {
        const char* script;
        bool loads;
        size_t parameters;
        std::vector<std::string> errors;
        std::vector<std::string> infos;
    };
    // The list is looked up under the new name first, then under inputParams. With neither present
    // the second lookup raises KeyError and the run fails, whereas a collection that is None or
    // has no length still loads with zero parameters.
    const Case cases[] = {
        {"inputParams = [('a', 'int', 1)]\n", true, 1, {},
         {"Python script has no 'ZelkDefaultParameters'; falling back to old parameters list name"}},
        {"ZelkDefaultParameters = None\n", true, 0, {"Python script default parameter list is not set"}, {}},
        // A collection without a length leaves no parameters and says why, instead of throwing.
        {"ZelkDefaultParameters = 5\n", true, 0, {"TypeError: object of type 'int' has no len()"}, {}},
        {"x = 1\n", false, 0, {}, {"Python script has no 'ZelkDefaultParameters'; falling back to old parameters list name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        log.writer->records.clear();
        EXPECT_EQ(Load(std::string(c.script) + kEvaluateTrue), c.loads);
        EXPECT_EQ(context.GetParameters().size(), c.parameters);
        if (c.loads) {
            EXPECT_EQ(Errors(), c.errors);
        } else {
            // Only the start is compared. at(0) throws when no error was logged, where plain
            // indexing would be undefined.
            EXPECT_EQ(Errors().at(0).rfind("Python script evaluation failed: KeyError: 'inputParams'", 0), 0u) << Errors()[0];
        }
        EXPECT_EQ(TextsAt(log, Log::Info), c.infos);
    }
}

TEST_F(ScriptContext, WithoutEvaluateTheContextIsNotInitialised)
{
    EXPECT_FALSE(context.IsInitialized());
    // A script without Evaluate still loads, and its lack shows in the log and in IsInitialized.
    // Callers therefore cannot take a successful load as leave to evaluate.
    ASSERT_TRUE(Load("ZelkDefaultParameters = []\n"));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Python script has no method 'Evaluate'"});
    EXPECT_FALSE(context.IsInitialized());
    // A name bound to None counts as no Evaluate.
    EXPECT_TRUE(Load("ZelkDefaultParameters = []\nEvaluate = None\n"));
    EXPECT_FALSE(context.IsInitialized());
    EXPECT_TRUE(Load(std::string("ZelkDefaultParameters = []\n") + kEvaluateTrue));
    EXPECT_TRUE(context.IsInitialized());
    // Evaluate of a script without one fails quietly toward the caller.
    ASSERT_TRUE(Load("ZelkDefaultParameters = []\n"));
    log.writer->records.clear();
    EXPECT_FALSE(context.Evaluate(0.0, true, true));
    EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(ScriptContext, TheSolverIsPublishedOrShared)
{
    ASSERT_TRUE(Load(std::string("ZelkDefaultParameters = []\n") + kEvaluateTrue));
    ASSERT_TRUE(context.HasSolver());
    {
        const GilState gil;
        // The script did not define _solver, so the context has put its own there. The inner block
        // destroys this reference before the GIL is given up.
        const py::object published = context.Global("_solver");
        EXPECT_EQ(py::str(py::type::of(published).attr("__module__")).cast<std::string>(), "tavrin_zelk");
        // Equal pointers show that script and context share one solver object rather than holding
        // copies.
        EXPECT_EQ(published.cast<std::shared_ptr<Tavrin::Zelk::Solver>>(), context.GetSolver());
    }
    // Here the script makes its own solver, and the context takes that one over instead of
    // publishing another.
    ASSERT_TRUE(Load(std::string("import tavrin_zelk\n_solver = tavrin_zelk.Solver()\nmine = _solver\n"
                                 "ZelkDefaultParameters = []\n") + kEvaluateTrue));
    {
        const GilState gil;
        EXPECT_EQ(context.Global("mine").cast<std::shared_ptr<Tavrin::Zelk::Solver>>(), context.GetSolver());
    }
    log.writer->records.clear();
    // A _solver of the wrong type fails the whole run; it is not replaced by a fresh solver.
    EXPECT_FALSE(Load(std::string("_solver = 'no solver'\nZelkDefaultParameters = []\n") + kEvaluateTrue));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind("Python script evaluation failed: Unable to cast", 0), 0u) << Errors()[0];
}

// Evaluate records what it was given in the script's globals.
const char* const kRecordingScript =
    "import tavrin_zelk\n"
    "ZelkDefaultParameters = [('count', 'int', 3), ('ratio', 'float', 0.25), ('flag', 'bool', True),\n"
    "    ('label', 'string', 'h\u00e9'), ('mode', 'enum', 1, 'slow', 'fast'), ('channel', 'ChannelSelector'),\n"
    "    ('start', 'time', 2.0), ('group', 'Group', True), ('line', 'Separator'), ('gen', 'DataGenerator'),\n"
    "    ('ramp', 'RampCurve', 0.0, 0.0, 1)]\n"
    "seen = []\n"
    "answer = 'True'\n"
    "def Evaluate(simulator, time, reset, changed, parameters, capture):\n"
    "    seen.append((type(simulator).__name__, time, reset, changed, parameters is inputParamsDict,\n"
    "        dict((k, (type(v).__name__, v if type(v).__name__ in ('int', 'float', 'bool', 'str') else None))\n"
    "             for k, v in parameters.items()), capture, parameters))\n"
    "    return eval(answer)\n";

TEST_F(ScriptContext, EvaluateHandsTheSixArgumentsAndTheValuesByType)
{
    ASSERT_TRUE(Load(kRecordingScript));
    // Counts the separator too. It has a record like the others but, as checked below, no entry in
    // the dictionary given to Evaluate.
    ASSERT_EQ(context.GetParameters().size(), 11u);
    ASSERT_TRUE(context.Evaluate(1.5, true, false)) << (Errors().empty() ? "" : Errors()[0]);
    // Taken after Evaluate and declared before the Python objects below, so these are released
    // while the GIL is still held.
    const GilState gil;
    // Slots of the recorded tuple: 0 type name of the simulator, 1 time, 2 reset, 3 changed, 4
    // whether the dictionary is the global inputParamsDict, 5 a map from name to type name and
    // value, 6 the capture, 7 the dictionary itself.
    const py::tuple seen = context.Global("seen")[py::int_(0)];
    EXPECT_EQ(seen[0].cast<std::string>(), "ZelkHairSimulator");
    // The type is checked apart from the value because a cast to double would accept a Python int
    // as well.
    EXPECT_TRUE(PyFloat_Check(seen[1].ptr()));
    EXPECT_EQ(seen[1].cast<double>(), 1.5);
    EXPECT_TRUE(PyBool_Check(seen[2].ptr()) && seen[2].cast<bool>());
    EXPECT_TRUE(PyBool_Check(seen[3].ptr()) && !seen[3].cast<bool>());
    EXPECT_TRUE(seen[4].cast<bool>());
    EXPECT_TRUE(seen[6].is_none());
    const py::dict values = seen[5];
    const auto typeOf = [&](const char* name) { return py::tuple(values[name])[0].cast<std::string>(); };
    // Gives None for values other than int, float, bool and str, since the script records just the
    // type name of those.
    const auto valueOf = [&](const char* name) { return py::object(py::tuple(values[name])[1]); };
    EXPECT_EQ(typeOf("count"), "int");
    EXPECT_EQ(valueOf("count").cast<int>(), 3);
    EXPECT_EQ(typeOf("ratio"), "float");
    EXPECT_EQ(valueOf("ratio").cast<double>(), 0.25);
    EXPECT_EQ(typeOf("flag"), "bool");
    EXPECT_EQ(typeOf("label"), "str");
    EXPECT_EQ(valueOf("label").cast<std::string>(), "h\xc3\xa9");
    // An enumeration arrives as the chosen name, not as its index: 1 of slow and fast is fast.
    EXPECT_EQ(valueOf("mode").cast<std::string>(), "fast");
    EXPECT_EQ(typeOf("channel"), "int");
    EXPECT_EQ(typeOf("start"), "float");
    EXPECT_EQ(valueOf("start").cast<double>(), 2.0);
    EXPECT_EQ(typeOf("group"), "bool");
    EXPECT_FALSE(values.contains("line"));
    EXPECT_EQ(typeOf("gen"), "ZelkDataGenerator");
    EXPECT_EQ(typeOf("ramp"), "NoneType");  // no curve attached yet
}

TEST_F(ScriptContext, EvaluateReadsTheValuesTheHostWrote)
{
    ASSERT_TRUE(Load(kRecordingScript));
    // Has to be a reference: the writes below must reach the context's own records, which Evaluate
    // reads anew at each call.
    auto& parameters = context.GetParameters();
    parameters[context.GetParameterIndex("count")].i = -4;
    parameters[context.GetParameterIndex("label")].s = "new";
    parameters[context.GetParameterIndex("mode")].i = 0;
    auto curve = std::make_shared<CurveDiagramData>();
    parameters[context.GetParameterIndex("ramp")].curve = curve;
    ASSERT_TRUE(context.Evaluate(0.0, false, true));
    ASSERT_TRUE(context.Evaluate(0.0, false, true));
    const GilState gil;
    const py::list seen = context.Global("seen");
    ASSERT_EQ(seen.size(), 2u);
    // Slot 5 was built by the script during the second call, so it shows the values as they were
    // at that time.
    const py::dict values = py::tuple(seen[1])[5];
    EXPECT_EQ(py::tuple(values["count"])[1].cast<int>(), -4);
    EXPECT_EQ(py::tuple(values["label"])[1].cast<std::string>(), "new");
    EXPECT_EQ(py::tuple(values["mode"])[1].cast<std::string>(), "slow");
    EXPECT_EQ(py::tuple(values["ramp"])[0].cast<std::string>(), "IFunction1");
    // One dictionary, refilled.
    EXPECT_TRUE(py::tuple(seen[0])[4].cast<bool>() && py::tuple(seen[1])[4].cast<bool>());
    // Slot 7 holds the dictionary itself, so identity across the two calls shows that it is
    // reused. A script that wants the values of an earlier frame has to copy them.
    EXPECT_TRUE(py::tuple(seen[0])[7].is(py::tuple(seen[1])[7]));
}

TEST_F(ScriptContext, ReturnValuesAndFailuresOfEvaluate)
{
    struct Case {
        const char* answer;
        bool result;
        const char* error;  // the start of the one Error record, or null for none
    };
    // None and numbers convert by their truth value, so 1 is true and 0.0 is false. Strings and
    // lists are refused with an error, although Python itself would treat these two as true.
    const Case cases[] = {
        {"True", true, nullptr},
        {"False", false, nullptr},
        {"None", false, nullptr},
        {"1", true, nullptr},
        {"0.0", false, nullptr},
        {"'yes'", false, "Unable to cast Python instance"},
        {"[1]", false, "Unable to cast Python instance"},
    };
    ASSERT_TRUE(Load(kRecordingScript));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        log.writer->records.clear();
        // This is source text for eval, so the row "'yes'" makes Evaluate return a str while the
        // row "True" returns a bool.
        context.SetGlobal("answer", c.answer);
        EXPECT_EQ(context.Evaluate(0.0, false, false), c.result);
        ASSERT_EQ(Errors().size(), c.error ? 1u : 0u);
        if (c.error) {
            EXPECT_EQ(Errors()[0].rfind(c.error, 0), 0u) << Errors()[0];
        }
    }
    // A raising Evaluate and an enumeration index the host set out of range: false, one record each,
    // nothing thrown toward the caller.
    log.writer->records.clear();
    context.SetGlobal("answer", "undefined_name");
    EXPECT_FALSE(context.Evaluate(0.0, false, false));
    context.SetGlobal("answer", "True");
    // One past the end: the names slow and fast allow 0 and 1. Writing the index is not checked;
    // Evaluate finds it when it looks up the name.
    context.GetParameters()[context.GetParameterIndex("mode")].i = 2;
    EXPECT_FALSE(context.Evaluate(0.0, false, false));
    // The assertion reports itself, then Evaluate logs its text.
    ASSERT_EQ(Errors().size(), 3u);
    // Three records for two failures: 0 is the NameError, 1 the assertion's own report and 2 the
    // text that Evaluate logs for it.
    EXPECT_NE(Errors()[1].find("Assert failed: p.i >= 0"), std::string::npos) << Errors()[1];
    EXPECT_EQ(Errors()[0].rfind("NameError: name 'undefined_name' is not defined\n\nAt:\n  <string>(", 0), 0u) << Errors()[0];
    EXPECT_EQ(Errors()[2], "p.i >= 0 && p.i < int( p.enumNames.size() )");
}

TEST_F(ScriptContext, TheCaptureIsNoneUntilSetAndSurvivesReset)
{
    ASSERT_TRUE(Load(kRecordingScript));
    ASSERT_TRUE(context.Evaluate(0.0, true, true));
    // Made on the current solver's handle, so it has to come after Load, which provides the
    // solver.
    auto capture = std::make_shared<Tavrin::Zelk::CaptureHandle>(context.GetSolver()->GetHandle(), false);
    context.SetStateCapture(capture);
    ASSERT_TRUE(context.Evaluate(0.0, false, false));
    {
        const GilState gil;
        const py::list seen = context.Global("seen");
        EXPECT_TRUE(py::tuple(seen[0])[6].is_none());
        const py::object handed = py::tuple(seen[1])[6];
        EXPECT_EQ(py::type::of(handed).attr("__name__").cast<std::string>(), "StateCapture");
        // Compares the raw handles: the script is given the host's capture, not a copy of it.
        EXPECT_EQ(handed.cast<const Tavrin::Zelk::CaptureHandle&>().Get(), capture->Get());
    }
    context.Reset();
    // Reset clears the solver, the parameters and the initialised state but leaves the capture,
    // because the host set it and no script run created it.
    EXPECT_EQ(context.GetStateCapture(), capture);
    EXPECT_FALSE(context.HasSolver());
    EXPECT_TRUE(context.GetParameters().empty());
    EXPECT_FALSE(context.IsInitialized());
}

// Scripts commonly keep what Evaluate handed them past the frame; what C++ shares stays alive.
TEST_F(ScriptContext, WhatAScriptKeepsOutlivesTheHostsCopies)
{
    ASSERT_TRUE(Load("import tavrin_zelk\nkept = {}\nZelkDefaultParameters = [('gen', 'DataGenerator')]\n"
                     "def Evaluate(simulator, time, reset, changed, parameters, capture):\n"
                     "    kept['capture'] = capture\n"
                     "    kept['gen'] = parameters['gen']\n"
                     "    return True\n"));
    auto capture = std::make_shared<Tavrin::Zelk::CaptureHandle>(context.GetSolver()->GetHandle(), false);
    // Kept only for comparing addresses once the host's shared pointer is gone; it does not keep
    // the capture alive.
    const Zelk_StateCapture* raw = capture->Get();
    context.SetStateCapture(capture);
    ASSERT_TRUE(context.Evaluate(0.0, true, true));
    // A weak pointer watches the container without adding an owner, so the checks below see only
    // the references of host and script.
    const std::weak_ptr<ZelkDataGeneratorContainer> container = context.GetParameters()[0].dataGenerator;
    // The host lets go of both.
    context.SetStateCapture(nullptr);
    capture.reset();
    // Builds the records anew, which drops the old record and its share of the container. From
    // here the script's kept dictionary is what holds it.
    context.CreateParametersFromPythonTuple();
    EXPECT_FALSE(container.expired());
    const GilState gil;
    py::dict kept = context.Global("kept");
    EXPECT_EQ(py::object(kept["capture"]).cast<const Tavrin::Zelk::CaptureHandle&>().Get(), raw);
    // Calling into the kept objects shows that they are still usable, beyond their pointers being
    // unchanged.
    EXPECT_EQ(py::object(kept["capture"]).attr("GetParticleCount")().cast<int>(), 0);
    EXPECT_EQ(py::object(kept["gen"]).attr("GetObjectCount")().cast<int>(), 0);
    // Empties the script's dictionary, then Reset drops the context's references. The collection
    // that follows is needed because reference counting alone cannot free a cycle, and the
    // container could otherwise still be reachable through the old globals.
    kept.clear();
    context.Reset();
    // The script's functions and its globals hold each other.
    py::module_::import("gc").attr("collect")();
    EXPECT_TRUE(container.expired());
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

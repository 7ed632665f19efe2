// One test, in order, in one process: without the interface the host call fails quietly; with it,
// python.Execute starts the interpreter, prints to the listener and reports errors there; the
// context's start then finds the host's Python running.

#include <gtest/gtest.h>

#include <string>

#include <Python.h>

#include "nativetools/stringtools.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/python/pythoninterface.h"
#include "python/context/pythoncontext.h"
#include "python/context/pythonstate.h"

namespace {

bool ThroughTheHost(const char* script) { return ExecuteMAXScriptScript(script, TRUE, nullptr) != FALSE; }

std::string ListenerText() { return Tavrin::Utf16ToUtf8(MaxScript::GetListenerText()); }

TEST(MaxPython, TheHostsPythonAndTheStartOfTheContext)
{
    MaxScript::SetListenerEnabled(true);
    // Left out: the evaluator's error, quiet, and no interpreter.
    EXPECT_FALSE(ThroughTheHost("python.Execute \"pass\""));
    EXPECT_EQ(ListenerText(), "");
    EXPECT_FALSE(Py_IsInitialized());

    MaxPython::RegisterPythonInterface();
    EXPECT_EQ(ExecuteMAXScriptScript("python.Execute \"import builtins; builtins.host_ran = 6 * 7; print(host_ran)\"", FALSE),
              TRUE);
    EXPECT_TRUE(Py_IsInitialized());
    EXPECT_EQ(ListenerText(), "42\n");
    EXPECT_EQ(PyGILState_Check(), 0);

    MaxScript::ClearListener();
    FPValue result;
    EXPECT_EQ(ExecuteMAXScriptScript("python.Execute \"raise ValueError('from the script')\"", TRUE, &result), TRUE);
    EXPECT_EQ(result.type, TYPE_BOOL);
    EXPECT_FALSE(result.b);
    EXPECT_NE(ListenerText().find("ValueError: from the script"), std::string::npos) << ListenerText();

    // The plug-in's start goes through the host, which already runs Python.
    Tavrin::Plugins::Kavrilon::SetHostScriptRunner(&ThroughTheHost);
    EXPECT_TRUE(Tavrin::Plugins::Kavrilon::InitializePython());
    EXPECT_TRUE(Tavrin::Plugins::Kavrilon::GetRecordedHostScripts().empty());
    const Tavrin::Plugins::Kavrilon::GilState gil;
    EXPECT_EQ(PyRun_SimpleString("assert host_ran == 42\nimport tavrin_zelk, tavrin_kavrilon\n"), 0);
}

}  // namespace

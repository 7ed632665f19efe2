/*
 * Checks calls through function-published interfaces from both ends: C++ calls Invoke directly,
 * and script text reaches the same functions through the MAXScript evaluator. Two small interfaces
 * serve as targets, one for numbers and text and one for pointers, tables and interfaces, the
 * second handing the first out as a value. The fixture registers both before a test and takes them
 * out afterwards, so scripts can find them by name in between. Arguments are matched to the
 * published parameter types before a dispatcher reads them, which is why the dispatchers use the
 * value unions unchecked.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/fp/interface.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/values/point2.h"
#include "platform/max/values/tab.h"

namespace {

// The ids tie the published descriptors to the cases of the dispatcher, so both must change
// together. Scripts see the published names instead: kName is called as describe.
enum : FunctionID { kAdd = 0, kScale = 1, kName = 2, kFlag = 3 };

// An interface of four functions; it records what reached its dispatcher.
class Calculator : public FPStaticInterface {
public:
    // The true after factor marks it as a keyword parameter, with 2.0 as its default. A script may
    // leave it out, as in scale [1,2,3], or write factor:0.5, but does not pass it by position in
    // these tests.
    Calculator()
        : FPStaticInterface(Interface_ID(0x1234, 0x5678), L"TestCalculator", 0, nullptr, FP_CORE,
                            {{kAdd, L"add", 0, TYPE_INT, {{L"a", TYPE_INT}, {L"b", TYPE_INT}}},
                             {kScale, L"scale", 0, TYPE_POINT3,
                              {{L"point", TYPE_POINT3}, {L"factor", TYPE_FLOAT, true, FPValue(TYPE_FLOAT, 2.0f)}}},
                             {kName, L"describe", 0, TYPE_TSTR, {{L"text", TYPE_STRING}, {L"upper", TYPE_BOOL}}},
                             {kFlag, L"flag", 0, TYPE_VOID, {}}})
    {
    }

    // Counts entries into the dispatcher, so a test can tell a call refused beforehand from one
    // that arrived.
    int calls = 0;

protected:
    // Reads each argument through the union member that fits its published type, without looking
    // at the type tag or the count. A descriptor changed without its case would make the case read
    // the wrong member.
    FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override
    {
        ++calls;
        switch (fid) {
        case kAdd:
            result = FPValue(TYPE_INT, p->params[0].i + p->params[1].i);
            return FPS_OK;
        case kScale: {
            const Point3 point = *p->params[0].p;
            // Read unconditionally, so an omitted factor must already have been filled in with its
            // default when the call arrives here.
            const float factor = p->params[1].f;
            result = FPValue(Point3(point.x * factor, point.y * factor, point.z * factor));
            return FPS_OK;
        }
        case kName: {
            // Works on a copy, leaving the caller's characters unchanged. The cast to unsigned
            // char below matters because std::toupper is undefined for negative char values other
            // than EOF.
            std::string text = p->params[0].s;
            if (p->params[1].b)
                for (char& c : text)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            result = FPValue(TYPE_TSTR, text);
            return FPS_OK;
        }
        // Leaves result untouched, as the function is published as void; a script call then prints
        // OK.
        case kFlag:
            return FPS_OK;
        default:
            return FPS_NO_SUCH_FUNCTION;
        }
    }
};

// The value forms beyond numbers and text: bit arrays, 2D points, tables of points and nodes, and
// an interface a script calls in turn.
class Forms : public FPStaticInterface {
public:
    // Keeps a plain pointer and never frees it, so the interface passed in must outlive this one.
    // In the initializer, other(other) sets the member from the parameter of the same name.
    explicit Forms(FPInterface* other)
        : FPStaticInterface(Interface_ID(0x1234, 0x5679), L"TestForms", 0, nullptr, FP_CORE,
                            {{0, L"flip", 0, TYPE_BITARRAY, {{L"bits", TYPE_BITARRAY}}},
                             {1, L"mid", 0, TYPE_POINT2, {{L"a", TYPE_POINT2}, {L"b", TYPE_POINT2}}},
                             {2, L"reversed", 0, TYPE_POINT3_TAB, {{L"points", TYPE_POINT3_TAB}}},
                             {3, L"count", 0, TYPE_INT, {{L"nodes", TYPE_INODE_TAB}}},
                             {4, L"other", 0, TYPE_INTERFACE, {}}}),
          other(other)
    {
    }
    FPInterface* other;

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override
    {
        switch (fid) {
        case 0:
            // The complement stays within the array's own size: #{1, 3..5} has five bits, so only
            // bit 2 comes back, and an empty array stays empty.
            result = FPValue(~*p->params[0].bits);
            return FPS_OK;
        case 1:
            result = FPValue(Point2((p->params[0].p2->x + p->params[1].p2->x) / 2, (p->params[0].p2->y + p->params[1].p2->y) / 2));
            return FPS_OK;
        case 2: {
            // A new table the caller frees, as the host's functions hand them out.
            const Tab<Point3*>& in = *p->params[0].p3_tab;
            auto* out = new Tab<Point3*>();
            // Starting from the last index makes an empty table skip the loop, so #() comes back
            // as an empty table and not as a null pointer.
            for (int i = in.Count() - 1; i >= 0; --i) {
                // Each point is copied so the new table shares no pointers with the argument.
                // Append takes an array of elements, hence the address of the single pointer.
                Point3* copy = new Point3(*in[i]);
                out->Append(1, &copy);
            }
            // The pointer goes in untyped with its tag given by hand, so the compiler cannot catch
            // a tag that disagrees with the table's element type.
            result = FPValue(TYPE_POINT3_TAB, static_cast<void*>(out));
            return FPS_OK;
        }
        case 3:
            result = FPValue(TYPE_INT, p->params[0].n_tab->Count());
            return FPS_OK;
        case 4:
            result = FPValue(other);
            return FPS_OK;
        default:
            return FPS_NO_SUCH_FUNCTION;
        }
    }
};

class FunctionPublishing : public testing::Test {
protected:
    void SetUp() override
    {
        MaxScript::RegisterCoreInterface(&calculator);
        MaxScript::RegisterCoreInterface(&forms);
    }
    // Globals are cleared because a script may have left an interface in a variable such as c, and
    // that interface is a member of this fixture, which is destroyed after the test.
    void TearDown() override
    {
        MaxScript::UnregisterCoreInterface(&forms);
        MaxScript::UnregisterCoreInterface(&calculator);
        MaxScript::ClearGlobals();
        MaxScript::ClearListener();
    }
    // Must be declared before forms, whose initializer takes its address. GoogleTest builds a new
    // fixture for each test, so calls starts at 0.
    Calculator calculator;
    Forms forms{&calculator};
};

TEST_F(FunctionPublishing, DispatchByIdAndByName)
{
    FPParams params{FPValue(TYPE_INT, 2), FPValue(TYPE_INT, 40)};
    FPValue result;
    ASSERT_EQ(calculator.Invoke(kAdd, 0, result, &params), FPS_OK);
    EXPECT_EQ(result.type, TYPE_INT);
    EXPECT_EQ(result.i, 42);
    FPValue byName;
    // The function is published as add; finding it as ADD shows that lookup by name ignores case.
    ASSERT_EQ(calculator.Invoke(L"ADD", 0, byName, &params), FPS_OK);
    EXPECT_EQ(byName.i, 42);
    EXPECT_EQ(calculator.Invoke(99, 0, result, &params), FPS_NO_SUCH_FUNCTION);
    EXPECT_EQ(calculator.Invoke(L"subtract", 0, result, &params), FPS_NO_SUCH_FUNCTION);
    EXPECT_EQ(MaxScript::FindCoreInterface(Interface_ID(0x1234, 0x5678)), &calculator);
    EXPECT_EQ(MaxScript::FindCoreInterface(L"testcalculator"), &calculator);
    // Both halves of the id must match; sharing only the first is not enough.
    EXPECT_EQ(MaxScript::FindCoreInterface(Interface_ID(0x1234, 0)), nullptr);
}

TEST_F(FunctionPublishing, ArgumentsOfAnotherTypeAreRefusedBeforeDispatch)
{
    struct Case {
        FPParams params;
        FPStatus status;
    };
    // Invoke does not convert: even 1.0f is refused for an integer parameter, while a script call
    // converts 3.9.
    Case cases[] = {
        {FPParams{FPValue(TYPE_INT, 1), FPValue(TYPE_FLOAT, 1.0f)}, FPS_FAIL},
        {FPParams{FPValue(TYPE_TSTR, std::string("1")), FPValue(TYPE_INT, 1)}, FPS_FAIL},
        {FPParams{FPValue(TYPE_INDEX, 1), FPValue(TYPE_INT, 1)}, FPS_OK},  // an index is an integer
    };
    for (Case& c : cases) {
        FPValue result;
        EXPECT_EQ(calculator.Invoke(kAdd, 0, result, &c.params), c.status);
    }
    // Only the index case got through; the two refused ones never reached the dispatcher.
    EXPECT_EQ(calculator.calls, 1);
}

TEST_F(FunctionPublishing, AMissingArgumentIsRefusedByTheParameterList)
{
    // One argument for a function of two. It has the right type, so the failure comes from reading
    // index 1, where the list's bounds check throws instead of Invoke returning a status.
    FPParams params{FPValue(TYPE_INT, 1)};
    FPValue result;
    try {
        calculator.Invoke(kAdd, 0, result, &params);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Argument index out of bounds, passed into a MaxSDK::Array::operator[]");
    }
    EXPECT_THROW(params.params[-1], std::out_of_range);
}

TEST_F(FunctionPublishing, ScriptsCallCoreInterfacesWithPositionalAndKeywordArguments)
{
    // Interface and function names ignore case here too. Conversion to integer drops the fraction,
    // so -2 and 3.9 add up as -2 + 3 = 1. A name such as #name is accepted where a string is
    // wanted.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"TestCalculator.add 2 3", L"5"},
        {L"testcalculator.ADD -2 3.9", L"1"},  // floats convert to integers as MAXScript converts them
        {L"TestCalculator.scale [1,2,3]", L"[2,4,6]"},
        {L"TestCalculator.scale [1,2,3] factor:0.5", L"[0.5,1,1.5]"},
        {L"TestCalculator.describe \"ab\" true", L"\"AB\""},
        {L"TestCalculator.describe #name false", L"\"name\""},
        {L"TestCalculator.flag()", L"OK"},
    };
    for (const auto& [text, printed] : cases)
        EXPECT_EQ(MaxScript::Evaluate(text)->Print(), printed) << text;

    // Count, conversion and lookup errors each have their own wording. The conversion message
    // quotes the offending value as a script would print it, then the wanted type.
    const std::pair<const wchar_t*, const wchar_t*> errors[] = {
        {L"TestCalculator.add 2", L"-- Argument count error: add wanted 2, got 1"},
        {L"TestCalculator.add 2 \"x\"", L"-- Unable to convert: \"x\" to type: Integer"},
        {L"TestCalculator.describe 1 true", L"-- Unable to convert: 1 to type: String"},
        {L"TestCalculator.scale [1,2,3] factor:#big", L"-- Unable to convert: #big to type: Float"},
        {L"TestCalculator.divide 1", L"-- Runtime error: No interface function TestCalculator.divide"},
        {L"Other.add 1 2", L"-- Runtime error: No interface function Other.add"},
    };
    for (const auto& [text, error] : errors) {
        try {
            MaxScript::Evaluate(text);
            // ADD_FAILURE records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << "no error: " << testing::PrintToString(std::wstring(text));
        } catch (const MAXScriptException& e) {
            // Wrapping the text in a std::wstring compares characters; two wide pointers would be
            // compared by address.
            EXPECT_EQ(std::wstring(e.Text()), error);
        }
    }
}

TEST_F(FunctionPublishing, BitArraysPointsTablesAndInterfacesCrossBothWays)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"TestForms.flip #{1, 3..5}", L"#{2}"},
        {L"TestForms.flip #{}", L"#{}"},
        {L"TestForms.mid [0, 2] [4, 4]", L"[2,3]"},
        {L"TestForms.reversed #([1,2,3], [4,5,6])", L"#([4,5,6], [1,2,3])"},
        {L"TestForms.reversed #()", L"#()"},
        {L"TestForms.count #()", L"0"},
        {L"TestForms.other()", L"<Interface:TestCalculator>"},
        {L"c = TestForms.other(); c.add 2 3", L"5"},
    };
    for (const auto& [text, printed] : cases)
        EXPECT_EQ(MaxScript::Evaluate(text)->Print(), printed) << text;
    // For a table, the message names the element that failed, 4, and not the whole array. A
    // missing function on an interface held in a variable is reported as an unknown property,
    // unlike the same mistake made through the interface's global name.
    const std::pair<const wchar_t*, const wchar_t*> errors[] = {
        {L"TestForms.flip #(1)", L"-- Unable to convert: #(1) to type: BitArray"},
        {L"TestForms.mid [0, 2, 1] [4, 4]", L"-- Unable to convert: [0,2,1] to type: Point2"},
        {L"TestForms.reversed #([1,2,3], 4)", L"-- Unable to convert: 4 to type: Point3"},
        {L"TestForms.count 5", L"-- Unable to convert: 5 to type: Array of nodes"},
        {L"c = TestForms.other(); c.divide 1", L"-- Runtime error: Unknown property: \"divide\" in <Interface:TestCalculator>"},
    };
    for (const auto& [text, error] : errors) {
        try {
            MaxScript::Evaluate(text);
            ADD_FAILURE() << "no error: " << testing::PrintToString(std::wstring(text));
        } catch (const MAXScriptException& e) {
            EXPECT_EQ(std::wstring(e.Text()), error) << testing::PrintToString(std::wstring(text));
        }
    }
}

TEST_F(FunctionPublishing, ExecuteScriptAnswersTheLastValueByItsKind)
{
    struct Case {
        const char* script;
        ParamType2 type;
        int i;
    };
    // Booleans are read back through the integer member, as 1 or 0.
    const Case cases[] = {{"TestCalculator.add 1 1", TYPE_INT, 2}, {"true", TYPE_BOOL, 1}, {"not true", TYPE_BOOL, 0}};
    for (const Case& c : cases) {
        FPValue result;
        EXPECT_TRUE(ExecuteMAXScriptScript(c.script, FALSE, &result));
        EXPECT_EQ(result.type, c.type);
        EXPECT_EQ(result.i, c.i);
    }
    FPValue text;
    EXPECT_TRUE(ExecuteMAXScriptScript("\"w\u00f6rds\"", TRUE, &text));
    ASSERT_EQ(text.type, TYPE_STRING);
    EXPECT_EQ(std::string(text.s), "w\u00f6rds");

    MaxScript::ClearListener();
    // Starts out as an integer so the check for TYPE_VOID proves that a failed script resets the
    // result.
    FPValue failed(TYPE_INT, 7);
    EXPECT_FALSE(ExecuteMAXScriptScript("TestCalculator.add 1", TRUE, &failed));
    EXPECT_EQ(failed.type, TYPE_VOID);
    EXPECT_EQ(MaxScript::GetListenerText(), L"");  // quiet
    // A null result pointer is accepted when the caller wants no value. With quiet off, the error
    // goes to the listener, followed by a newline.
    EXPECT_FALSE(ExecuteMAXScriptScript("1 ^ 2", FALSE, nullptr));
    EXPECT_EQ(MaxScript::GetListenerText(), L"-- Runtime error: The operator ^ is not supported by this host\n");
}

}  // namespace

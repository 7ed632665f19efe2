/*
 * Runs short scripts through the MAXScript evaluator and compares printed values, error texts and
 * listener output with exact strings. Most tests go through Eval, which prints a result, or
 * ErrorOf, which turns a thrown script error into its text. Script globals, the value heap, the
 * listener and the running scene are shared by the whole process, so the fixture and the tests
 * themselves put them back. Within a table the rows run in order and keep their globals, so a row
 * may depend on what an earlier one assigned. Node lookups go either to a fake resolver or to the
 * real scene.
 */
#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/maxscript/nodes.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/scenefile/scenefile.h"

namespace {

// Scene nodes stand in as addresses of names; the resolver finds them by exact name.
class FakeScene : public MaxScript::INodeResolver {
public:
    // Installs itself as the process-wide resolver and remembers the one it replaced. The
    // destructor puts that one back, so lookups reach the real scene again once the test body
    // ends.
    FakeScene() : previous(MaxScript::SetNodeResolver(this)) {}
    ~FakeScene() override { MaxScript::SetNodeResolver(previous); }
    INode* Add(const std::wstring& name)
    {
        names.push_back(name);
        // The handle is the address of the stored name, not a real node. GetNodeName casts it
        // back, so these handles mean something only to this resolver and must not be used as an
        // INode.
        return reinterpret_cast<INode*>(&names.back());
    }
    INode* FindNodeByName(const std::wstring& name) override
    {
        // Compares case and all, and the first match wins if a name was added twice. An unknown
        // name answers null, which scripts see as undefined.
        for (std::wstring& n : names)
            if (n == name)
                return reinterpret_cast<INode*>(&n);
        return nullptr;
    }
    std::wstring GetNodeName(INode* node) override { return *reinterpret_cast<std::wstring*>(node); }
    std::vector<INode*> GetSelectedNodes() override { return selection; }
    std::vector<StackModifier> GetModifiers(INode*) override { return stack; }

    // A list and not a vector: handles are addresses of its elements, and a list leaves those in
    // place when more names are added.
    std::list<std::wstring> names;
    std::vector<INode*> selection;
    std::vector<StackModifier> stack;  // every node's

private:
    MaxScript::INodeResolver* previous;
};

// What the test primitive saw: every argument's form, keywords included.
std::vector<std::wstring> lastCall;

def_visible_primitive(test_record, "TestRecord")
{
    // Clears what the previous call left, so a call without arguments can be told by an empty
    // list.
    lastCall.clear();
    // Keyword arguments are left out of this count and read by name below. TestRecord 1 "two"
    // #three level:#Debug profile:true therefore answers 3 and records five entries, level before
    // profile whatever order the script gave them in.
    const int positional = MaxScript::PositionalCount(arg_list, count);
    for (int i = 0; i < positional; ++i)
        lastCall.push_back(arg_list[i]->Print());
    if (Value* level = key_arg(level))
        lastCall.push_back(L"level:" + level->Print());
    if (Value* profile = key_arg(profile))
        lastCall.push_back(L"profile:" + profile->Print());
    return Integer::intern(positional);
}

def_visible_primitive(test_two, "TestTwo")
{
    // Throws on a wrong count before the arguments are read. The name passed here is the one in
    // the message, so TestTwo 1 reports test_two wanted 2, got 1.
    check_arg_count(L"test_two", 2, count);
    return Integer::intern(arg_list[0]->to_int() + arg_list[1]->to_int());
}

def_visible_primitive(test_null, "TestNull") { return nullptr; }

// A plug-in calling back into the script engine while a script runs, as a long operation does when
// it runs the listener's or its own scripts; each inner run ends with a collection.
def_visible_primitive(test_nested, "TestNested")
{
    // The results are thrown away; what counts is that two ways of running a script both start and
    // finish while the outer script still holds values. The returned argument count shows that the
    // outer call went on normally.
    ExecuteMAXScriptScript("#(1, #(2, \"three\"))", TRUE, nullptr);
    MaxScript::RunInListener(L"[4, 5, 6]", false);
    return Integer::intern(count);
}

std::wstring Eval(const std::wstring& text) { return MaxScript::Evaluate(text)->Print(); }

std::wstring ErrorOf(const std::wstring& text)
{
    // Only script errors are turned into text; another exception would leave here and fail the
    // test. The marker returned at the end keeps a script that unexpectedly succeeds from matching
    // an expected error.
    try {
        MaxScript::Evaluate(text);
    } catch (const MAXScriptException& error) {
        return error.Text();
    }
    return L"<no error>";
}

class MaxScriptEvaluator : public testing::Test {
protected:
    void TearDown() override
    {
        // Globals keep their values reachable, so they are cleared before the collection; the
        // other way round those values would stay on the heap and shift the counts that the
        // garbage tests compare.
        MaxScript::ClearGlobals();
        MaxScript::CollectGarbage();
        MaxScript::ClearListener();
    }
};

// The integer rows rest on 32-bit wrapping: 65536 * 65536 is 2^32 and prints 0, and -2147483647 -
// 2 is -2147483649, which wraps to 2147483647. Division drops the fraction toward zero, so -7 / 2
// gives -3. Whole components of a point print without a decimal part, while the same number read
// alone, as in [1,2,3].y, prints 2.0.
TEST_F(MaxScriptEvaluator, LiteralsAndExpressionsPrintInTheListenerForm)
{
    // Loop ends are inclusive: 1 to 10 by 3 visits 1, 4, 7 and 10, which sum to 22. A loop over an
    // array that grows in its body visits the original elements, so #(1, 2) ends as #(1, 2, 1, 2)
    // and the loop terminates. The loop variable hides a global of the same name and leaves its
    // value alone. An array that contains itself prints #(...) where it would recur.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"42", L"42"},
        {L"-7", L"-7"},
        {L"1.5", L"1.5"},
        {L"2.", L"2.0"},
        {L"1e3", L"1000.0"},
        {L"0.1", L"0.1"},
        {L"1.0e10", L"1e+10"},
        {L"\"a \\\"b\\\" \\\\ c\"", L"\"a \\\"b\\\" \\\\ c\""},
        {L"#Foo", L"#Foo"},
        {L"true", L"true"},
        {L"OFF", L"false"},
        {L"undefined", L"undefined"},
        {L"ok", L"OK"},
        {L"#()", L"#()"},
        {L"#(1, \"x\", #(#a, 2.5))", L"#(1, \"x\", #(#a, 2.5))"},
        {L"[1, -2.5, 3e1]", L"[1,-2.5,30]"},
        {L"[1, 2.5]", L"[1,2.5]"},
        {L"[2 * 3, -1]", L"[6,-1]"},
        // Bit arrays count from 1 and print their runs as ranges, whatever order they were written in.
        {L"#{1, 3..5}", L"#{1, 3..5}"},
        {L"#{}", L"#{}"},
        {L"#{7, 2..3, 3, 1}", L"#{1..3, 7}"},
        {L"#{4..2}", L"#{}"},
        {L"n = 2; #{n..n + 1}", L"#{2..3}"},
        {L"#{1, 3..5} == #{1, 3, 4, 5}", L"true"},
        {L"(1; 2\n 3)", L"3"},
        {L"not true", L"false"},
        {L"not (not false)", L"false"},
        {L"-- a comment\n5 /* inline */", L"5"},
        // Operators: integers stay whole and wrap, floats spread, points scale.
        {L"1 + 2 * 3", L"7"},
        {L"(1 + 2) * 3", L"9"},
        {L"10 - 2 - 3", L"5"},
        {L"7 / 2", L"3"},
        {L"-7 / 2", L"-3"},
        {L"7 / 2.0", L"3.5"},
        {L"2147483647 + 1", L"-2147483648"},
        {L"-2147483647 - 2", L"2147483647"},
        {L"65536 * 65536", L"0"},
        {L"[1,2,3] + [1,1,1] - [0,0,4]", L"[2,3,0]"},
        {L"[1,2,3] * 2", L"[2,4,6]"},
        {L"2 * [1,2,3] * [1,0,-1]", L"[2,0,-6]"},
        {L"[2,4,6] / 4", L"[0.5,1,1.5]"},
        {L"-[1,2,3]", L"[-1,-2,-3]"},
        {L"x = 4; -x", L"-4"},
        {L"x = 3; x - 1", L"2"},
        {L"x = 3; x-1", L"2"},
        {L"TestTwo 1 -2", L"-1"},
        {L"3 == 3.0", L"true"},
        {L"#a != #A", L"false"},
        {L"\"a\" == \"a\"", L"true"},
        {L"undefined == never_set", L"true"},
        {L"2 < 1.5", L"false"},
        {L"2 >= 2", L"true"},
        {L"1 + 1 == 2", L"true"},
        {L"not 1 > 2", L"true"},
        // if and for.
        {L"if 1 < 2 then #yes else #no", L"#yes"},
        {L"if false then 1", L"undefined"},
        {L"if true do 5", L"5"},
        {L"if false then\n 1\nelse\n 2", L"2"},
        {L"y = if true then 3 else 4; y", L"3"},
        {L"s = 0; for i in 1 to 10 by 3 do s += i; s", L"22"},
        {L"s = 0; for i = 3 to 1 by -1 do s = s * 10 + i; s", L"321"},
        {L"t = 0.0; for f in 0 to 1 by 0.25 do t += f; t", L"2.5"},
        {L"n = 0; for i in 1 to 0 do n += 1; n", L"0"},
        {L"a = #(); for v in #(1, [1,2,3], #z) do a[a.count + 1] = v; a", L"#(1, [1,2,3], #z)"},
        {L"a = #(1, 2); for v in a do a[a.count + 1] = v; a", L"#(1, 2, 1, 2)"},
        {L"i = #kept; for i in 1 to 3 do (); i", L"#kept"},
        // Indexing and the properties of values.
        {L"a = #(1, #(2, 3)); a[2][1]", L"2"},
        {L"a = #(1); a[3] = 4; a", L"#(1, undefined, 4)"},
        {L"a = #(1); a[2] = a; a", L"#(1, #(...))"},
        {L"a = #(); b = #(a); a[1] = b; #(a, b)", L"#(#(#(#(...))), #(#(#(...))))"},
        {L"#(1, 2, 3).count", L"3"},
        {L"[1,2,3].y", L"2.0"},
        {L"matrix3 1", L"(matrix3 [1,0,0] [0,1,0] [0,0,1] [0,0,0])"},
        {L"(matrix3 [1,0,0] [0,1,0] [0,0,1] [5,6,7]).row4", L"[5,6,7]"},
        {L"m = matrix3 0; m.translation", L"[0,0,0]"},
    };
    for (const auto& [text, printed] : cases)
        EXPECT_EQ(Eval(text), printed) << text;
}

TEST_F(MaxScriptEvaluator, NamesAreInternedWithoutRegardToCase)
{
    // Compares pointers, not printed text: both spellings must give the same Value object, since a
    // name is one shared object whatever its case.
    EXPECT_EQ(MaxScript::Evaluate(L"#Foo"), MaxScript::Evaluate(L"#fOO"));
    EXPECT_NE(MaxScript::Evaluate(L"#Foo"), MaxScript::Evaluate(L"#Bar"));
}

TEST_F(MaxScriptEvaluator, CallsPassPositionalThenKeywordArguments)
{
    EXPECT_EQ(Eval(L"TestRecord 1 \"two\" #three level:#Debug profile:true"), L"3");
    EXPECT_EQ(lastCall, (std::vector<std::wstring>{L"1", L"\"two\"", L"#three", L"level:#Debug", L"profile:true"}));
    EXPECT_EQ(Eval(L"testrecord()"), L"0");  // names of primitives have no case
    EXPECT_TRUE(lastCall.empty());
    // The parenthesised call runs first and its result, 2 + 3 = 5, becomes one argument. Without
    // the parentheses TestTwo would not be called here, because a name alone stands for the
    // function.
    EXPECT_EQ(Eval(L"TestRecord (TestTwo 2 3) [0,0,1]"), L"2");
    EXPECT_EQ(lastCall, (std::vector<std::wstring>{L"5", L"[0,0,1]"}));
    EXPECT_EQ(Eval(L"TestNull()"), L"undefined");  // a null answer reads as undefined
    EXPECT_EQ(Eval(L"TestTwo"), L"TestTwo()");     // a name alone is the function, not a call
}

TEST_F(MaxScriptEvaluator, VariablesHoldValuesAcrossRunsAndCollections)
{
    EXPECT_EQ(Eval(L"x = #(1, [1,2,3])"), L"#(1, [1,2,3])");
    // Nothing in C++ holds the array now, so it survives because the global x does. Reading it
    // back as X also shows that variable names ignore case.
    MaxScript::CollectGarbage();
    EXPECT_EQ(Eval(L"X"), L"#(1, [1,2,3])");
    // The assignment is itself a value, so z gets 4 as well as y; the TestTwo call below relies on
    // that z and answers 4 + 1 = 5.
    EXPECT_EQ(Eval(L"y = z = 4\ny"), L"4");
    EXPECT_EQ(Eval(L"never_set"), L"undefined");
    EXPECT_EQ(Eval(L"TestTwo z 1"), L"5");
}

// An inner run's collection would free the outer script's literals, locals and arguments while it
// still uses them; the outermost collects once it has ended.
TEST_F(MaxScriptEvaluator, AScriptRunInsideAScriptLeavesTheOuterOnesValues)
{
    // Starts from a collected heap, so that the count taken next is a baseline free of leftovers
    // from earlier runs.
    MaxScript::CollectGarbage();
    const size_t before = MaxScript::ValueHeap::Instance().GetCount();
    // The second line places nested runs between literals that were made before and are used after
    // them. If an inner run collected, the outer array would be built from freed values. The
    // element 2 is the argument count that TestNested returns.
    EXPECT_EQ(Eval(L"TestNested #(\"argument\")\n#(\"literal\", (TestNested 1 2), #(\"array\")[1], [1,2,3])"),
              L"#(\"literal\", 2, \"array\", [1,2,3])");
    MaxScript::CollectGarbage();
    EXPECT_EQ(MaxScript::ValueHeap::Instance().GetCount(), before) << "the inner runs' values are collected in the end";
}

TEST_F(MaxScriptEvaluator, GarbageIsCollectedUnlessReachable)
{
    MaxScript::CollectGarbage();
    const size_t before = MaxScript::ValueHeap::Instance().GetCount();
    MaxScript::Evaluate(L"#(1, 2, \"three\", [4,5,6])");
    EXPECT_GT(MaxScript::ValueHeap::Instance().GetCount(), before);
    // No script variable refers to this array, so it would go with the next collection. Passing it
    // as a root keeps it, and the inner #(8) is kept through it; printing reads both.
    Value* kept = MaxScript::Evaluate(L"#(7, #(8))");
    MaxScript::CollectGarbage({kept});
    EXPECT_EQ(kept->Print(), L"#(7, #(8))");
    // Without the root the same array is garbage, and the count has to fall back exactly to the
    // baseline.
    MaxScript::CollectGarbage();
    EXPECT_EQ(MaxScript::ValueHeap::Instance().GetCount(), before);
}

TEST_F(MaxScriptEvaluator, NodeReferencesResolveThroughTheScene)
{
    FakeScene scene;
    INode* box = scene.Add(L"Box001");
    // Holds an apostrophe and a backslash, the two characters that a quoted path has to escape. In
    // the script they read \' and \\, and the C++ literals double those backslashes again.
    INode* odd = scene.Add(L"it's a \\ node");
    // The order differs from the order of creation on purpose of the check: $selection must list
    // nodes as the resolver gives them. Passed to TestRecord, it counts as one array argument, not
    // two nodes.
    scene.selection = {odd, box};
    EXPECT_EQ(MaxScript::Evaluate(L"$'Box001'")->to_node(), box);
    EXPECT_EQ(MaxScript::Evaluate(L"$Box001")->to_node(), box);
    EXPECT_EQ(MaxScript::Evaluate(L"$'it\\'s a \\\\ node'")->to_node(), odd);
    EXPECT_EQ(Eval(L"$'box001'"), L"undefined");  // names are exact
    EXPECT_EQ(Eval(L"$selection"), L"#($'it\\'s a \\\\ node', $'Box001')");
    EXPECT_EQ(Eval(L"TestRecord $selection"), L"1");
}

// Modifiers count from the top of the stack; names match without regard to case, with underscores
// for spaces. Objects that publish nothing answer no function.
TEST_F(MaxScriptEvaluator, ANodesModifiersAreFoundByPlaceOrName)
{
    FakeScene scene;
    scene.Add(L"Box001");
    Animatable top, bottom;
    // The first text is the class name and the second the modifier's own name. They differ for the
    // lower modifier, so the lookups below show that an own name is matched:
    // #Kv_Guides_from_Surface finds nothing although "scalp guides" does.
    scene.stack = {{&top, L"Kv Hair from Guides", L"Kv Hair from Guides"}, {&bottom, L"Kv Guides from Surface", L"Scalp guides"}};
    // Places run from 1, so with two modifiers both 0 and 3 fall outside. They answer undefined,
    // as an unknown name does, and raise no error; an index that is neither an integer nor a name,
    // such as 1.5, does raise one.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"$Box001.modifiers", L"#(Kv_Hair_from_Guides:Kv Hair from Guides, Kv_Guides_from_Surface:Scalp guides)"},
        {L"$Box001.modifiers[1]", L"Kv_Hair_from_Guides:Kv Hair from Guides"},
        {L"$Box001.modifiers.count", L"2"},
        {L"$Box001.modifiers[2].name", L"\"Scalp guides\""},
        {L"$Box001.MODIFIERS[ 2 ]", L"Kv_Guides_from_Surface:Scalp guides"},
        {L"$Box001.modifiers[#kv_hair_from_guides]", L"Kv_Hair_from_Guides:Kv Hair from Guides"},
        {L"$Box001.modifiers[\"scalp guides\"]", L"Kv_Guides_from_Surface:Scalp guides"},
        {L"$Box001.modifiers[#Kv_Guides_from_Surface]", L"undefined"},
        {L"$Box001.modifiers[0]", L"undefined"},
        {L"$Box001.modifiers[3]", L"undefined"},
        {L"m = $Box001.modifiers[2]; m", L"Kv_Guides_from_Surface:Scalp guides"},
    };
    for (const auto& [text, printed] : cases)
        EXPECT_EQ(Eval(text), printed) << text;

    // The row that spans two lines ends with the line of the failing statement, 2. The other rows
    // are single lines, and their run-time errors carry no line.
    const std::pair<const wchar_t*, const wchar_t*> errors[] = {
        {L"$Box001.modifiers[1].Rebuild()", L"-- Runtime error: Unknown property: \"Rebuild\" in Kv_Hair_from_Guides:Kv Hair from Guides"},
        {L"m = $Box001.modifiers[2]\nm.Rebuild 1", L"-- Runtime error: Unknown property: \"Rebuild\" in Kv_Guides_from_Surface:Scalp guides\n--  In line: 2"},
        {L"$Box001.modifiers[1.5]", L"-- Type error: Index access needs an integer or a name, got: 1.5"},
        // Nodes of another resolver's scene are not the running scene's to read.
        {L"$Box001.pos", L"-- Runtime error: Attempt to access deleted scene object"},
        {L"$Box001.radius = 1", L"-- Runtime error: Attempt to access deleted scene object"},
        {L"addModifier $Box001 (Offset())", L"-- Runtime error: Attempt to access deleted scene object"},
        {L"$Missing.modifiers", L"-- Runtime error: Unknown property: \"modifiers\" in undefined ($Missing is undefined)"},
        {L"$'No one'.modifiers", L"-- Runtime error: Unknown property: \"modifiers\" in undefined ($'No one' is undefined)"},
        {L"$Box001.modifiers[1].a.b", L"-- Runtime error: Unknown property: \"a\" in Kv_Hair_from_Guides:Kv Hair from Guides"},
        {L"$Box001.modifiers[1].Rebuild", L"-- Runtime error: Unknown property: \"Rebuild\" in Kv_Hair_from_Guides:Kv Hair from Guides"},
    };
    for (const auto& [text, error] : errors)
        EXPECT_EQ(ErrorOf(text), error) << text;
}

TEST_F(MaxScriptEvaluator, ErrorsCarryTheListenerTexts)
{
    // Row order matters, as globals last through the table: x.y.z expects x to be undefined and
    // must stay ahead of the row that sets x to 3. In that row, x -1 with a space before the minus
    // and none after it is a call of x with -1, hence the complaint about calling 3. A bad left
    // operand reports a missing operator function, a bad right one a failed conversion.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"TestTwo 1", L"-- Argument count error: test_two wanted 2, got 1"},
        {L"TestTwo 1 \"a\"", L"-- Unable to convert: \"a\" to type: Integer"},
        {L"not 3", L"-- Unable to convert: 3 to type: BooleanClass"},
        {L"[1, #a, 3]", L"-- Unable to convert: #a to type: Float"},
        {L"nothing 1", L"-- Type error: Call needs function or class, got: undefined (nothing is undefined)"},
        {L"x.y.z 1", L"-- Runtime error: Unknown property: \"y\" in undefined (x is undefined)"},
        {L"x = 3; x -1", L"-- Type error: Call needs function or class, got: 3"},
        {L"(1 + 2).foo", L"-- Runtime error: Unknown property: \"foo\" in 3"},
        {L"1 / 0", L"-- Runtime error: Divide by zero"},
        {L"[1,2,3] / 0.0", L"-- Runtime error: Divide by zero"},
        {L"1 + #a", L"-- Unable to convert: #a to type: Float"},
        {L"[1,2,3] + 1", L"-- Unable to convert: 1 to type: Point3"},
        {L"#a + 1", L"-- Runtime error: No \"+\" function for #a"},
        {L"y + 1", L"-- Runtime error: No \"+\" function for undefined (y is undefined)"},
        {L"2 * q", L"-- Unable to convert: undefined to type: Float (q is undefined)"},
        {L"-q", L"-- Runtime error: No \"-\" function for undefined (q is undefined)"},
        {L"#a < 1", L"-- Runtime error: No \"<\" function for #a"},
        {L"if 1 then 2", L"-- Unable to convert: 1 to type: BooleanClass"},
        {L"if true 2", L"-- Syntax error: at 2, expected then\n--  In line: 1"},
        {L"for i in 1 to 5 by 0 do i", L"-- Runtime error: for ... by 0 never ends"},
        {L"for i in 5 do i", L"-- Type error: for ... in needs an array, got: 5"},
        {L"for 3 in #() do 1", L"-- Syntax error: at 3, expected <name>\n--  In line: 1"},
        {L"5[1]", L"-- Type error: Index access needs an array, got: 5"},
        {L"a = 1\nb = 2\n\nc = a + #x", L"-- Unable to convert: #x to type: Float\n--  In line: 4"},
        {L"for i in #(1, 2) do\n(\n  TestTwo i\n)\n", L"-- Argument count error: test_two wanted 2, got 1\n--  In line: 3"},
        {L"3 4", L"-- Syntax error: at 4, expected <end of expression>\n--  In line: 1"},
        {L"#(1, 2", L"-- Syntax error: at <end of script>, expected )\n--  In line: 1"},
        {L"\"open", L"-- Syntax error: at <end of script>, expected \"\n--  In line: 1"},
        {L"TestRecord a:1 2", L"-- Syntax error: at 2, expected <keyword argument>\n--  In line: 1"},
        {L"99999999999", L"-- Runtime error: integer out of range: 99999999999"},
        {L"1e99999", L"-- Runtime error: number out of range: 1e99999"},
        {L"1e39", L"-- Runtime error: number out of range: 1e39"},
        {L"true = 1", L"-- Syntax error: at =, expected <end of expression>\n--  In line: 1"},
        {L"#{0}", L"-- Runtime error: BitArray index out of range: 0"},
        {L"#{2..-1}", L"-- Runtime error: BitArray index out of range: -1"},
        {L"#{1..99999999}", L"-- Runtime error: BitArray index out of range: 99999999"},
        {L"#{1, #a}", L"-- Unable to convert: #a to type: Integer"},
        {L"#{1, 2", L"-- Syntax error: at <end of script>, expected }\n--  In line: 1"},
        {L"[1, #b]", L"-- Unable to convert: #b to type: Float"},
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(ErrorOf(text), error) << text;
}

TEST_F(MaxScriptEvaluator, OtherFormsAreRefusedAsNotSupported)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"1 ^ 2", L"The operator ^"},
        {L"for i in #(1) collect i", L"'collect'"},
        {L"while true do 1", L"'while'"},
        {L"fn f x = x", L"'fn'"},
        {L"local a = 1", L"'local'"},
        {L"TestRecord 1 and 2", L"'and'"},
        {L"$Box*", L"The path name form $Box*"},
        {L"[1,2,3,4]", L"Point4 values"},
        {L"#[1]", L"The form #["},
    };
    // The table holds just the part that varies; the prefix and ending are the same for these
    // forms. That is why entries such as Point4 values read oddly with "is" after them.
    for (const auto& [text, form] : cases)
        EXPECT_EQ(ErrorOf(text), std::wstring(L"-- Runtime error: ") + form + L" is not supported by this host") << text;
}

TEST_F(MaxScriptEvaluator, NothingRunsWhenTheTextDoesNotParse)
{
    // The first line is valid alone and the second lacks its closing parenthesis. That a is still
    // undefined afterwards shows that the whole text is parsed before its first statement runs.
    EXPECT_NE(ErrorOf(L"a = 1\nb = (2"), L"<no error>");
    EXPECT_EQ(Eval(L"a"), L"undefined");
}

TEST_F(MaxScriptEvaluator, DeepNestingIsRefusedCleanly)
{
    // Balanced, so the depth is the only thing wrong with it. The array text below is also left
    // unclosed, yet must report the depth and not the missing parenthesis, so the limit has to act
    // before the end of the text is reached.
    const std::wstring deep = std::wstring(5000, L'(') + L"1" + std::wstring(5000, L')');
    EXPECT_EQ(ErrorOf(deep), L"-- Runtime error: Expression nested too deeply");
    std::wstring arrays;
    for (int i = 0; i < 3000; ++i)
        arrays += L"#(";
    EXPECT_EQ(ErrorOf(arrays), L"-- Runtime error: Expression nested too deeply");
}

TEST(MaxScriptListener, PrintFormatAndErrorsReachTheListener)
{
    MaxScript::ClearListener();
    // print shows a string in quotes, while format puts the bare text in place of a %, taking its
    // arguments in order. The false keeps the script's result out of the listener; the run of
    // [1,2,3] further down passes true and its value is printed.
    EXPECT_TRUE(MaxScript::RunInListener(L"print \"a\"\nformat \"% is %\\n\" \"x\" #(1, #b)", false));
    EXPECT_FALSE(MaxScript::RunInListener(L"TestTwo 1", false));
    EXPECT_TRUE(MaxScript::RunInListener(L"[1,2,3]", true));
    EXPECT_EQ(MaxScript::GetListenerText(),
              L"\"a\"\nx is #(1, #b)\n-- Argument count error: test_two wanted 2, got 1\n[1,2,3]\n");
    MaxScript::ClearListener();
    // Each conversion has its own piece between bars: %5.2f pads 2.50 to five characters, %x turns
    // 255 into ff, and %hs takes a narrow string in a wide format.
    the_listener->edit_stream->printf(L"%s|%hs|%d|%5.2f|%x|%%|%c\n", L"wide", "narrow", -3, 2.5, 255, L'z');
    EXPECT_EQ(MaxScript::GetListenerText(), L"wide|narrow|-3| 2.50|ff|%|z\n");
    // Output written while the listener is off is lost, not held back, so the text compared below
    // is unchanged. The script still runs and reports success. Switching it on again matters to
    // later tests, which share this setting.
    MaxScript::SetListenerEnabled(false);
    mprintf(L"dropped");
    EXPECT_TRUE(MaxScript::RunInListener(L"print 1", false));
    MaxScript::SetListenerEnabled(true);
    EXPECT_EQ(MaxScript::GetListenerText(), L"wide|narrow|-3| 2.50|ff|%|z\n");
    MaxScript::ClearListener();
}

TEST_F(MaxScriptEvaluator, NodeReferencesFindTheRunningScenesNodes)
{
    Interface* core = GetCOREInterface();
    INode* box = core->CreateNode("Box 01");
    // The node is named with a narrow string and looked up through a wide one, so the accented
    // letter has to come through the conversion in both directions.
    INode* other = core->CreateNode("Caf\u00e9", box);
    core->SelectNode(other);
    EXPECT_EQ(MaxScript::Evaluate(L"$'Box 01'")->to_node(), box);
    EXPECT_EQ(Eval(L"$selection"), L"#($'Caf\u00e9')");
    EXPECT_EQ(Eval(L"$'Box 02'"), L"undefined");
    core->ResetScene();
}

// Scripts make nodes and modifiers by the classes' names, read and set parameters by their internal
// names, and save the scene; the file holds what they set.
TEST_F(MaxScriptEvaluator, ScriptsBuildChangeAndSaveTheRunningScene)
{
    Interface* core = GetCOREInterface();
    // Other tests in the process use the same scene, and the automatic names expected below,
    // Sphere001 and Sphere002, depend on there being no spheres yet.
    core->ResetScene();
    const std::string file = (std::filesystem::temp_directory_path() / ("maxscript_" + std::to_string(::getpid()) + ".kvscene")).string();
    const std::wstring save = L"saveMaxFile \"" + std::wstring(file.begin(), file.end()) + L"\"";
    // The rows build one scene step by step. The radius goes from 20 to 40, segs from 8 to 10, and
    // the position from [0,0,5] to [1,0,5]. The Offset amount goes from 2.5 to 7 and is then
    // halved to 3.5. pass_through lands on top of the stack, so from that row on Offset is
    // modifier 2. The save comes after these changes, so the file holds the final values.
    const std::pair<std::wstring, const wchar_t*> cases[] = {
        {L"s = Sphere radius:20 segs:8 pos:[0,0,5]", L"$'Sphere001'"},
        {L"Sphere()", L"$'Sphere002'"},
        {L"b = box name:\"Crate\" height:4; b.height", L"4.0"},
        {L"s.radius", L"20.0"},
        {L"$Sphere001.baseObject.segs", L"8"},
        {L"s.radius = s.radius * 2; s.RADIUS", L"40.0"},
        {L"s.segs += 2; s.segs", L"10"},
        {L"s.smooth = false; s.smooth", L"false"},
        {L"s.pos = s.pos + [1,0,0]; s.transform.row4", L"[1,0,5]"},
        {L"s.name = \"Ball\"; $Ball.radius", L"40.0"},
        {L"o = Offset amount:2.5", L"Offset:Offset"},
        {L"addModifier $Ball o", L"OK"},
        {L"$Ball.modifiers[1].amount", L"2.5"},
        {L"$Ball.modifiers[#offset].amount = 7; o.amount", L"7.0"},
        {L"addModifier $Ball (pass_through())", L"OK"},
        {L"$Ball.modifiers", L"#(Pass_Through:Pass Through, Offset:Offset)"},
        {L"for m in $Ball.modifiers do if m.name == \"Offset\" then m.amount = m.amount / 2; o.amount", L"3.5"},
        {save, L"true"},
        {L"saveMaxFile \"/nonexistent/folder/x.kvscene\"", L"false"},
    };
    for (const auto& [text, printed] : cases)
        EXPECT_EQ(Eval(text), printed) << text;

    // These run after the save, so whatever they do to the scene cannot reach the file that is
    // loaded below.
    const std::pair<const wchar_t*, const wchar_t*> errors[] = {
        {L"Sphere 1", L"-- Argument count error: Sphere wanted 0, got 1"},
        {L"Sphere segs:1000", L"-- Runtime error: segs takes 4 to 200, got: 1000"},
        {L"$Ball.radius = -1", L"-- Runtime error: radius takes 0.0 to 1e+06, got: -1"},
        {L"$Ball.segs = 2.5", L"-- Unable to convert: 2.5 to type: Integer"},
        {L"$Ball.radius = \"big\"", L"-- Unable to convert: \"big\" to type: Float"},
        {L"$Ball.nothing", L"-- Runtime error: Unknown property: \"nothing\" in $'Ball'"},
        {L"$Ball.modifiers[1].nothing = 1", L"-- Runtime error: Unknown property: \"nothing\" in Pass_Through:Pass Through"},
        {L"Box colour:1", L"-- Runtime error: Unknown property: \"colour\" in $'Box001'"},
        {L"addModifier $Ball $Ball.modifiers[1]", L"-- Runtime error: addModifier takes a modifier that is on no stack, got: Pass_Through:Pass Through"},
        {L"addModifier $Ball 3", L"-- Unable to convert: 3 to type: Modifier"},
        {L"addModifier $Nowhere (Offset())", L"-- Unable to convert: undefined to type: MAXNode"},
    };
    for (const auto& [text, error] : errors)
        EXPECT_EQ(ErrorOf(text), error) << text;

    // A collapse frees the modifiers a script still holds.
    MaxScript::Evaluate(L"held = $Ball.modifiers[2]");
    // The collapse happens in the running scene only; the saved file still has both modifiers,
    // which is why $Ball.modifiers[2] can be read again after loading.
    ASSERT_TRUE(core->CollapseNode(core->GetINodeByName("Ball"), TRUE));
    EXPECT_EQ(ErrorOf(L"held.amount"), L"-- Runtime error: Attempt to access deleted scene object");
    EXPECT_EQ(ErrorOf(L"held.amount = 1"), L"-- Runtime error: Attempt to access deleted scene object");

    std::string error;
    ASSERT_EQ(LoadScene(*core, file, error), IO_OK) << error;
    // The nodes scripts held went with the scene the file replaced.
    EXPECT_EQ(Eval(L"s"), L"<Deleted scene node>");
    // Printing a variable whose node is gone gives a marker, but reading, setting or passing the
    // node on has to raise an error instead of following the old pointer.
    for (const wchar_t* text : {L"s.radius", L"s.name", L"s.pos = [0,0,0]", L"s.modifiers", L"addModifier s (Offset())"})
        EXPECT_EQ(ErrorOf(text), L"-- Runtime error: Attempt to access deleted scene object") << text;
    // The nodes are looked up by name again, since s and b still refer to the replaced scene. The
    // values are the last ones set before the save.
    EXPECT_EQ(Eval(L"#($Ball.radius, $Ball.segs, $Ball.smooth, $Ball.pos, $Ball.modifiers[2].amount, $Crate.height)"),
              L"#(40.0, 10, false, [1,0,5], 3.5, 4.0)");
    std::filesystem::remove(file);
    // Script variables are dropped before the scene is emptied, so that none of them refers to a
    // node being deleted.
    MaxScript::ClearGlobals();
    core->ResetScene();
}

// The forms the plug-in's generated preset scripts use: $ for what is selected, classOf, a node's
// modifiers as its sub-animatable 4, parameters by name with .value, matrix3 of four points.
TEST_F(MaxScriptEvaluator, PresetScriptFormsReachTheSelectedNode)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    EXPECT_EQ(Eval(L"$"), L"undefined") << "nothing selected";
    Eval(L"s = Sphere radius:5; t = Sphere radius:6");
    core->SelectNode(core->GetINodeByName("Sphere001"), TRUE);
    // kvp is set by the first row and used by the rest. The amount goes from 2.5 to 1, and adding
    // pass_through on top then moves Offset from kvp[4][1] to kvp[4][2]. The if row takes its else
    // branch because kvp is a Sphere, and its value is that of the last assignment. An unknown
    // parameter name answers undefined and raises no error.
    const std::pair<std::wstring, const wchar_t*> cases[] = {
        {L"kvp=$", L"$'Sphere001'"},
        {L"classOf(kvp) == Sphere", L"true"},
        {L"classOf(kvp) == Box", L"false"},
        {L"if classOf(kvp) == Box then\n(\n\t1\n) else (\n\taddModifier kvp (Offset())\n\tkvp[4][1][\"amount\"].value=2.5\n)", L"2.5"},
        {L"kvp.modifiers[1].amount", L"2.5"},
        {L"kvp[4][1][\"amount\"].value", L"2.5"},
        {L"kvp[4][1][#amount].value = 1; kvp.modifiers[1].amount", L"1.0"},
        {L"kvp[4][1][\"nothing\"]", L"undefined"},
        {L"addModifier kvp (pass_through()); kvp[4][1]", L"Pass_Through:Pass Through"},
        {L"kvp[4][2][\"amount\"].value", L"1.0"},
        // The track holds what the stack held, even outside the range the property keeps to.
        {L"kvp[4][2][\"amount\"].value = -2e6; kvp.modifiers[2].amount", L"-2e+06"},
        {L"(matrix3 [0.1,0,0] [0,0.1,0] [0,0,0.1] [0,-1e-05,0.4]).row4", L"[0,-1e-05,0.4]"},
        {L"forceCompleteRedraw", L"forceCompleteRedraw()"},
        {L"forceCompleteRedraw()", L"OK"},
    };
    for (const auto& [text, printed] : cases)
        EXPECT_EQ(Eval(text), printed) << text;
    // FALSE adds to the selection where the TRUE above replaced it. With two nodes selected, $
    // changes from a single node to an array.
    core->SelectNode(core->GetINodeByName("Sphere002"), FALSE);
    EXPECT_EQ(Eval(L"$"), L"#($'Sphere001', $'Sphere002')") << "several selected: the selection";
    // Writing through the property checks the range and refuses -1e30, in contrast to the track's
    // .value in the table above, which accepted -2e6.
    const std::pair<const wchar_t*, const wchar_t*> errors[] = {
        {L"kvp[3]", L"-- Runtime error: Node sub-animatables other than [4] is not supported by this host"},
        {L"kvp.modifiers[1].amount = -1e30", L"-- Runtime error: amount takes -1e+06 to 1e+06, got: -1e+30"},
        {L"kvp.SetImage \"x\"", L"-- Runtime error: Unknown property: \"SetImage\" in $'Sphere001'"},
        {L"classOf 1", L"-- Runtime error: classOf of 1 is not supported by this host"},
    };
    for (const auto& [text, error] : errors)
        EXPECT_EQ(ErrorOf(text), error) << text;
    MaxScript::ClearGlobals();
    core->ResetScene();
}

TEST(MaxScriptListener, NarrowWritesTakeUtf8)
{
    MaxScript::ClearListener();
    // Each accented letter is two bytes in UTF-8 and must arrive as one wide character. %5s pads x
    // with four spaces, which with the space in the format makes five after the percent sign.
    the_listener->edit_stream->printf("%s %d%% %5s\n", "gr\u00fc\u00df", 7, "x");
    mprintf("%s\n", "end");
    EXPECT_EQ(MaxScript::GetListenerText(), L"gr\u00fc\u00df 7%     x\nend\n");
    MaxScript::ClearListener();
}

TEST(MaxScriptNodePaths, QuotedFormRoundTrips)
{
    const std::pair<const wchar_t*, const wchar_t*> good[] = {
        {L"$'Box001'", L"Box001"}, {L"$'a\\'b'", L"a'b"}, {L"$'c\\\\d'", L"c\\d"}, {L"$' '", L" "}};
    // Checks both directions with one table: the path parses to the name, and quoting that name
    // gives back the identical path, escapes included.
    for (const auto& [text, name] : good) {
        std::wstring parsed;
        ASSERT_TRUE(MaxScript::ParseQuotedNodePath(text, parsed)) << text;
        EXPECT_EQ(parsed, name);
        EXPECT_EQ(MaxScript::QuoteNodePath(parsed), text);
    }
    const wchar_t* bad[] = {L"",          L"$''x",        L"$Box001",      L"$'open",       L"$'a\\'",
                            L"'Box001'",  L"$'a' + 1",    L"$'a'\n",       L"print $'a'",  L"$'x\\"};
    for (const wchar_t* text : bad) {
        // Given a value beforehand to show that a failed parse leaves the caller's string as it
        // was.
        std::wstring parsed = L"unchanged";
        EXPECT_FALSE(MaxScript::ParseQuotedNodePath(text, parsed)) << text;
        EXPECT_EQ(parsed, L"unchanged");
    }
}

}  // namespace

namespace {

// The two functions differ in their result alone, so the number a script gets back tells which
// registration answered.
Value* first_cf(Value**, int) { return Integer::intern(1); }
Value* second_cf(Value**, int) { return Integer::intern(2); }

TEST(MaxScriptPrimitives, TheLatestRegistrationAnswersUntilItGoes)
{
    {
        MaxScript::PrimitiveRegistration first(L"TestTwice", first_cf);
        {
            // Uses the same name in another case, so it must hide the first registration and not
            // stand beside it. The end of the inner block removes it and the first answers again;
            // after the outer block the name is unknown.
            MaxScript::PrimitiveRegistration second(L"testTWICE", second_cf);
            EXPECT_EQ(MaxScript::Evaluate(L"TestTwice()")->to_int(), 2);
        }
        EXPECT_EQ(MaxScript::Evaluate(L"TestTwice()")->to_int(), 1);
    }
    EXPECT_EQ(MaxScript::FindPrimitive(L"TestTwice"), nullptr);
}

}  // namespace

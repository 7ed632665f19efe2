#include <list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/maxscript/nodes.h"
#include "platform/max/maxscript/primitives.h"

namespace {

// Scene nodes stand in as addresses of names; the resolver finds them by exact name.
class FakeScene : public MaxScript::INodeResolver {
public:
    FakeScene() : previous(MaxScript::SetNodeResolver(this)) {}
    ~FakeScene() override { MaxScript::SetNodeResolver(previous); }
    INode* Add(const std::wstring& name)
    {
        names.push_back(name);
        return reinterpret_cast<INode*>(&names.back());
    }
    INode* FindNodeByName(const std::wstring& name) override
    {
        for (std::wstring& n : names)
            if (n == name)
                return reinterpret_cast<INode*>(&n);
        return nullptr;
    }
    std::wstring GetNodeName(INode* node) override { return *reinterpret_cast<std::wstring*>(node); }
    std::vector<INode*> GetSelectedNodes() override { return selection; }
    std::vector<StackModifier> GetModifiers(INode*) override { return stack; }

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
    lastCall.clear();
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
    check_arg_count(L"test_two", 2, count);
    return Integer::intern(arg_list[0]->to_int() + arg_list[1]->to_int());
}

def_visible_primitive(test_null, "TestNull") { return nullptr; }

std::wstring Eval(const std::wstring& text) { return MaxScript::Evaluate(text)->Print(); }

std::wstring ErrorOf(const std::wstring& text)
{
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
        MaxScript::ClearGlobals();
        MaxScript::CollectGarbage();
        MaxScript::ClearListener();
    }
};

TEST_F(MaxScriptEvaluator, LiteralsPrintInTheListenerForm)
{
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
        {L"(1; 2\n 3)", L"3"},
        {L"not true", L"false"},
        {L"not (not false)", L"false"},
        {L"-- a comment\n5 /* inline */", L"5"},
    };
    for (const auto& [text, printed] : cases)
        EXPECT_EQ(Eval(text), printed) << text;
}

TEST_F(MaxScriptEvaluator, NamesAreInternedWithoutRegardToCase)
{
    EXPECT_EQ(MaxScript::Evaluate(L"#Foo"), MaxScript::Evaluate(L"#fOO"));
    EXPECT_NE(MaxScript::Evaluate(L"#Foo"), MaxScript::Evaluate(L"#Bar"));
}

TEST_F(MaxScriptEvaluator, CallsPassPositionalThenKeywordArguments)
{
    EXPECT_EQ(Eval(L"TestRecord 1 \"two\" #three level:#Debug profile:true"), L"3");
    EXPECT_EQ(lastCall, (std::vector<std::wstring>{L"1", L"\"two\"", L"#three", L"level:#Debug", L"profile:true"}));
    EXPECT_EQ(Eval(L"testrecord()"), L"0");  // names of primitives have no case
    EXPECT_TRUE(lastCall.empty());
    EXPECT_EQ(Eval(L"TestRecord (TestTwo 2 3) [0,0,1]"), L"2");
    EXPECT_EQ(lastCall, (std::vector<std::wstring>{L"5", L"[0,0,1]"}));
    EXPECT_EQ(Eval(L"TestNull()"), L"undefined");  // a null answer reads as undefined
    EXPECT_EQ(Eval(L"TestTwo"), L"TestTwo()");     // a name alone is the function, not a call
}

TEST_F(MaxScriptEvaluator, VariablesHoldValuesAcrossRunsAndCollections)
{
    EXPECT_EQ(Eval(L"x = #(1, [1,2,3])"), L"#(1, [1,2,3])");
    MaxScript::CollectGarbage();
    EXPECT_EQ(Eval(L"X"), L"#(1, [1,2,3])");
    EXPECT_EQ(Eval(L"y = z = 4\ny"), L"4");
    EXPECT_EQ(Eval(L"never_set"), L"undefined");
    EXPECT_EQ(Eval(L"TestTwo z 1"), L"5");
}

TEST_F(MaxScriptEvaluator, GarbageIsCollectedUnlessReachable)
{
    MaxScript::CollectGarbage();
    const size_t before = MaxScript::ValueHeap::Instance().GetCount();
    MaxScript::Evaluate(L"#(1, 2, \"three\", [4,5,6])");
    EXPECT_GT(MaxScript::ValueHeap::Instance().GetCount(), before);
    Value* kept = MaxScript::Evaluate(L"#(7, #(8))");
    MaxScript::CollectGarbage({kept});
    EXPECT_EQ(kept->Print(), L"#(7, #(8))");
    MaxScript::CollectGarbage();
    EXPECT_EQ(MaxScript::ValueHeap::Instance().GetCount(), before);
}

TEST_F(MaxScriptEvaluator, NodeReferencesResolveThroughTheScene)
{
    FakeScene scene;
    INode* box = scene.Add(L"Box001");
    INode* odd = scene.Add(L"it's a \\ node");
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
    scene.stack = {{&top, L"Kv Hair from Guides", L"Kv Hair from Guides"}, {&bottom, L"Kv Guides from Surface", L"Scalp guides"}};
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"$Box001.modifiers", L"#(Kv_Hair_from_Guides:Kv Hair from Guides, Kv_Guides_from_Surface:Scalp guides)"},
        {L"$Box001.modifiers[1]", L"Kv_Hair_from_Guides:Kv Hair from Guides"},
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

    const std::pair<const wchar_t*, const wchar_t*> errors[] = {
        {L"$Box001.modifiers[1].Rebuild()", L"-- Runtime error: Unknown property: \"Rebuild\" in Kv_Hair_from_Guides:Kv Hair from Guides"},
        {L"m = $Box001.modifiers[2]\nm.Rebuild 1", L"-- Runtime error: Unknown property: \"Rebuild\" in Kv_Guides_from_Surface:Scalp guides"},
        {L"$Box001.modifiers[1.5]", L"-- Type error: Index access needs an integer or a name, got: 1.5"},
        {L"$Missing.modifiers", L"-- Unable to convert: undefined to type: MAXNode"},
        {L"$Box001.modifiers.count", L"-- Runtime error: Property access is not supported by this host"},
        {L"$Box001.modifiers[1].a.b", L"-- Runtime error: Property access is not supported by this host"},
        {L"$Box001.modifiers[1].Rebuild", L"-- Runtime error: Function values of interfaces is not supported by this host"},
    };
    for (const auto& [text, error] : errors)
        EXPECT_EQ(ErrorOf(text), error) << text;
}

TEST_F(MaxScriptEvaluator, ErrorsCarryTheListenerTexts)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"TestTwo 1", L"-- Argument count error: test_two wanted 2, got 1"},
        {L"TestTwo 1 \"a\"", L"-- Unable to convert: \"a\" to type: Integer"},
        {L"not 3", L"-- Unable to convert: 3 to type: BooleanClass"},
        {L"[1, #a, 3]", L"-- Unable to convert: #a to type: Float"},
        {L"nothing 1", L"-- Type error: Call needs function or class, got: undefined"},
        {L"3 4", L"-- Syntax error: at 4, expected <end of expression>\n--  In line: 1"},
        {L"#(1, 2", L"-- Syntax error: at <end of script>, expected )\n--  In line: 1"},
        {L"\"open", L"-- Syntax error: at <end of script>, expected \"\n--  In line: 1"},
        {L"TestRecord a:1 2", L"-- Syntax error: at 2, expected <keyword argument>\n--  In line: 1"},
        {L"99999999999", L"-- Runtime error: integer out of range: 99999999999"},
        {L"1e99999", L"-- Runtime error: number out of range: 1e99999"},
        {L"1e39", L"-- Runtime error: number out of range: 1e39"},
        {L"true = 1", L"-- Syntax error: at =, expected <end of expression>\n--  In line: 1"},
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(ErrorOf(text), error) << text;
}

TEST_F(MaxScriptEvaluator, OtherFormsAreRefusedAsNotSupported)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"1 + 2", L"The operator +"},
        {L"x == 2", L"The operator =="},
        {L"if true then 1", L"'if'"},
        {L"for i in 1 to 3 do print i", L"'for'"},
        {L"fn f x = x", L"'fn'"},
        {L"local a = 1", L"'local'"},
        {L"TestRecord 1 and 2", L"'and'"},
        {L"$Box001.name", L"Property access"},
        {L"x.y.z 1", L"Property access"},
        {L"$Box*", L"The path name form $Box*"},
        {L"[1, 2]", L"Point2 values"},
        {L"[1,2,3,4]", L"Point4 values"},
        {L"#{1..3}", L"The form #{"},
    };
    for (const auto& [text, form] : cases)
        EXPECT_EQ(ErrorOf(text), std::wstring(L"-- Runtime error: ") + form + L" is not supported by this host") << text;
}

TEST_F(MaxScriptEvaluator, NothingRunsWhenTheTextDoesNotParse)
{
    EXPECT_NE(ErrorOf(L"a = 1\nb = (2"), L"<no error>");
    EXPECT_EQ(Eval(L"a"), L"undefined");
}

TEST_F(MaxScriptEvaluator, DeepNestingIsRefusedCleanly)
{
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
    EXPECT_TRUE(MaxScript::RunInListener(L"print \"a\"\nformat \"% is %\\n\" \"x\" #(1, #b)", false));
    EXPECT_FALSE(MaxScript::RunInListener(L"TestTwo 1", false));
    EXPECT_TRUE(MaxScript::RunInListener(L"[1,2,3]", true));
    EXPECT_EQ(MaxScript::GetListenerText(),
              L"\"a\"\nx is #(1, #b)\n-- Argument count error: test_two wanted 2, got 1\n[1,2,3]\n");
    MaxScript::ClearListener();
    the_listener->edit_stream->printf(L"%s|%hs|%d|%5.2f|%x|%%|%c\n", L"wide", "narrow", -3, 2.5, 255, L'z');
    EXPECT_EQ(MaxScript::GetListenerText(), L"wide|narrow|-3| 2.50|ff|%|z\n");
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
    INode* other = core->CreateNode("Caf\u00e9", box);
    core->SelectNode(other);
    EXPECT_EQ(MaxScript::Evaluate(L"$'Box 01'")->to_node(), box);
    EXPECT_EQ(Eval(L"$selection"), L"#($'Caf\u00e9')");
    EXPECT_EQ(Eval(L"$'Box 02'"), L"undefined");
    core->ResetScene();
}

TEST(MaxScriptListener, NarrowWritesTakeUtf8)
{
    MaxScript::ClearListener();
    the_listener->edit_stream->printf("%s %d%% %5s\n", "gr\u00fc\u00df", 7, "x");
    mprintf("%s\n", "end");
    EXPECT_EQ(MaxScript::GetListenerText(), L"gr\u00fc\u00df 7%     x\nend\n");
    MaxScript::ClearListener();
}

TEST(MaxScriptNodePaths, QuotedFormRoundTrips)
{
    const std::pair<const wchar_t*, const wchar_t*> good[] = {
        {L"$'Box001'", L"Box001"}, {L"$'a\\'b'", L"a'b"}, {L"$'c\\\\d'", L"c\\d"}, {L"$' '", L" "}};
    for (const auto& [text, name] : good) {
        std::wstring parsed;
        ASSERT_TRUE(MaxScript::ParseQuotedNodePath(text, parsed)) << text;
        EXPECT_EQ(parsed, name);
        EXPECT_EQ(MaxScript::QuoteNodePath(parsed), text);
    }
    const wchar_t* bad[] = {L"",          L"$''x",        L"$Box001",      L"$'open",       L"$'a\\'",
                            L"'Box001'",  L"$'a' + 1",    L"$'a'\n",       L"print $'a'",  L"$'x\\"};
    for (const wchar_t* text : bad) {
        std::wstring parsed = L"unchanged";
        EXPECT_FALSE(MaxScript::ParseQuotedNodePath(text, parsed)) << text;
        EXPECT_EQ(parsed, L"unchanged");
    }
}

}  // namespace

namespace {

Value* first_cf(Value**, int) { return Integer::intern(1); }
Value* second_cf(Value**, int) { return Integer::intern(2); }

TEST(MaxScriptPrimitives, TheLatestRegistrationAnswersUntilItGoes)
{
    {
        MaxScript::PrimitiveRegistration first(L"TestTwice", first_cf);
        {
            MaxScript::PrimitiveRegistration second(L"testTWICE", second_cf);
            EXPECT_EQ(MaxScript::Evaluate(L"TestTwice()")->to_int(), 2);
        }
        EXPECT_EQ(MaxScript::Evaluate(L"TestTwice()")->to_int(), 1);
    }
    EXPECT_EQ(MaxScript::FindPrimitive(L"TestTwice"), nullptr);
}

}  // namespace

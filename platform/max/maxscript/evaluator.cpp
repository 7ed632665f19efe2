#include "platform/max/maxscript/evaluator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cwctype>
#include <map>
#include <memory>
#include <vector>

#include "nativetools/stringtools.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/maxscript/nodes.h"
#include "platform/max/maxscript/primitives.h"

namespace MaxScript {
namespace {

// ---- Tokens -------------------------------------------------------------------------------------

enum class TokenKind {
    End,
    LineBreak,
    Semicolon,
    Integer,
    Float,
    String,
    Name,        // #foo
    ArrayOpen,   // #(
    Identifier,
    Keyword,     // name:  (a keyword argument's name)
    NodePath,    // $'...', $name
    Open,
    Close,
    BracketOpen,
    BracketClose,
    Comma,
    Assign,
    Dot,
    Operator,    // anything else the language has but this host does not run
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::wstring text;  // the source text, or the decoded string, name or node path
    double number = 0;
    int line = 1;
};

bool IsIdentifierStart(wchar_t c) { return std::iswalpha(static_cast<wint_t>(c)) || c == L'_'; }
bool IsIdentifierPart(wchar_t c) { return std::iswalnum(static_cast<wint_t>(c)) || c == L'_'; }


class Lexer {
public:
    explicit Lexer(std::wstring_view text) : text(text) {}

    std::vector<Token> Run()
    {
        std::vector<Token> tokens;
        for (;;) {
            Token token = Next();
            tokens.push_back(token);
            if (token.kind == TokenKind::End)
                return tokens;
        }
    }

private:
    wchar_t Peek(size_t ahead = 0) const { return at + ahead < text.size() ? text[at + ahead] : 0; }

    Token Make(TokenKind kind, std::wstring value) const
    {
        Token token;
        token.kind = kind;
        token.text = std::move(value);
        token.line = line;
        return token;
    }

    void SkipBlanksAndComments()
    {
        for (;;) {
            const wchar_t c = Peek();
            if (c == L' ' || c == L'\t' || c == L'\r') {
                ++at;
            } else if (c == L'\\' && (Peek(1) == L'\n' || (Peek(1) == L'\r' && Peek(2) == L'\n'))) {
                at += Peek(1) == L'\n' ? 2 : 3;  // a line continued
                ++line;
            } else if (c == L'-' && Peek(1) == L'-') {
                while (Peek() && Peek() != L'\n')
                    ++at;
            } else if (c == L'/' && Peek(1) == L'*') {
                at += 2;
                while (Peek() && !(Peek() == L'*' && Peek(1) == L'/')) {
                    if (Peek() == L'\n')
                        ++line;
                    ++at;
                }
                if (!Peek())
                    throw SyntaxError(L"<end of script>", L"*/", line);
                at += 2;
            } else {
                return;
            }
        }
    }

    Token Number()
    {
        const size_t start = at;
        while (std::iswdigit(static_cast<wint_t>(Peek())))
            ++at;
        bool isFloat = false;
        if (Peek() == L'.' && std::iswdigit(static_cast<wint_t>(Peek(1)))) {
            isFloat = true;
            ++at;
            while (std::iswdigit(static_cast<wint_t>(Peek())))
                ++at;
        } else if (Peek() == L'.' && !IsIdentifierStart(Peek(1))) {
            isFloat = true;  // "2." is a float
            ++at;
        }
        if ((Peek() == L'e' || Peek() == L'E') &&
            (std::iswdigit(static_cast<wint_t>(Peek(1))) ||
             ((Peek(1) == L'-' || Peek(1) == L'+') && std::iswdigit(static_cast<wint_t>(Peek(2)))))) {
            isFloat = true;
            at += 2;
            while (std::iswdigit(static_cast<wint_t>(Peek())))
                ++at;
        }
        const std::wstring source(text.substr(start, at - start));
        if (IsIdentifierPart(Peek()))
            throw SyntaxError(source + Peek(), L"<number>", line);
        const std::string narrow(source.begin(), source.end());
        Token token = Make(isFloat ? TokenKind::Float : TokenKind::Integer, source);
        if (isFloat) {
            double value = 0;
            if (!Tavrin::TryStringToDouble(narrow, value) || !std::isfinite(static_cast<float>(value)))
                throw RuntimeError(L"number out of range: " + source);
            token.number = value;
        } else {
            int64_t value = 0;
            auto result = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
            if (result.ec != std::errc() || value > 2147483647)
                throw RuntimeError(L"integer out of range: " + source);
            token.number = static_cast<double>(value);
        }
        return token;
    }

    Token StringLiteral()
    {
        const int startLine = line;
        ++at;
        std::wstring value;
        for (;;) {
            const wchar_t c = Peek();
            if (!c)
                throw SyntaxError(L"<end of script>", L"\"", startLine);
            ++at;
            if (c == L'"')
                break;
            if (c == L'\n')
                ++line;
            if (c != L'\\') {
                value += c;
                continue;
            }
            const wchar_t e = Peek();
            ++at;
            switch (e) {
            case L'n':
                value += L'\n';
                break;
            case L't':
                value += L'\t';
                break;
            case L'r':
                value += L'\r';
                break;
            case L'"':
            case L'\\':
            case L'%':
                value += e;
                break;
            case 0:
                throw SyntaxError(L"<end of script>", L"\"", startLine);
            default:
                value += L'\\';
                value += e;
            }
        }
        Token token = Make(TokenKind::String, value);
        token.line = startLine;
        return token;
    }

    Token NodePath()
    {
        ++at;
        if (Peek() == L'\'') {
            // The quoted form; the same decoding as ParseQuotedNodePath.
            const size_t start = at - 1;
            ++at;
            while (Peek() && Peek() != L'\'') {
                if (Peek() == L'\n')
                    throw SyntaxError(L"<line break>", L"'", line);
                at += Peek() == L'\\' && Peek(1) ? 2 : 1;
            }
            if (!Peek())
                throw SyntaxError(L"<end of script>", L"'", line);
            ++at;
            std::wstring name;
            ParseQuotedNodePath(text.substr(start, at - start), name);
            return Make(TokenKind::NodePath, name);
        }
        const size_t start = at;
        while (IsIdentifierPart(Peek()))
            ++at;
        if (start == at || Peek() == L'/' || Peek() == L'*' || Peek() == L'?')
            throw NotSupportedError(L"The path name form $" + std::wstring(text.substr(start, at - start + 1)));
        return Make(TokenKind::NodePath, std::wstring(text.substr(start, at - start)));
    }

    Token Next()
    {
        SkipBlanksAndComments();
        const wchar_t c = Peek();
        if (!c)
            return Make(TokenKind::End, L"<end of script>");
        if (c == L'\n') {
            ++at;
            Token token = Make(TokenKind::LineBreak, L"<line break>");
            ++line;
            return token;
        }
        if (std::iswdigit(static_cast<wint_t>(c)) || (c == L'.' && std::iswdigit(static_cast<wint_t>(Peek(1)))))
            return Number();
        if (c == L'"')
            return StringLiteral();
        if (c == L'$')
            return NodePath();
        if (c == L'#') {
            if (Peek(1) == L'(') {
                at += 2;
                return Make(TokenKind::ArrayOpen, L"#(");
            }
            const size_t start = ++at;
            while (IsIdentifierPart(Peek()))
                ++at;
            if (start == at)
                throw NotSupportedError(L"The form #" + std::wstring(1, Peek()));
            return Make(TokenKind::Name, std::wstring(text.substr(start, at - start)));
        }
        if (IsIdentifierStart(c)) {
            const size_t start = at;
            while (IsIdentifierPart(Peek()))
                ++at;
            std::wstring word(text.substr(start, at - start));
            if (Peek() == L':' && Peek(1) != L':') {
                ++at;
                return Make(TokenKind::Keyword, word);
            }
            return Make(TokenKind::Identifier, word);
        }
        ++at;
        switch (c) {
        case L'(':
            return Make(TokenKind::Open, L"(");
        case L')':
            return Make(TokenKind::Close, L")");
        case L'[':
            return Make(TokenKind::BracketOpen, L"[");
        case L']':
            return Make(TokenKind::BracketClose, L"]");
        case L',':
            return Make(TokenKind::Comma, L",");
        case L';':
            return Make(TokenKind::Semicolon, L";");
        case L'.':
            return Make(TokenKind::Dot, L".");
        case L'=':
            if (Peek() == L'=') {
                ++at;
                return Make(TokenKind::Operator, L"==");
            }
            return Make(TokenKind::Assign, L"=");
        default: {
            std::wstring op(1, c);
            if ((c == L'!' || c == L'<' || c == L'>' || c == L'+' || c == L'-' || c == L'*' || c == L'/') &&
                Peek() == L'=')
                op += text[at++];
            return Make(TokenKind::Operator, op);
        }
        }
    }

    std::wstring_view text;
    size_t at = 0;
    int line = 1;
};

// ---- Syntax tree --------------------------------------------------------------------------------

struct Expression {
    enum class Kind { Literal, Variable, NodePath, Selection, ArrayLiteral, Point3Literal, Call, Published, Modifiers, Index, Method, Assign, Not, Sequence };
    Kind kind = Kind::Literal;
    Value* literal = nullptr;
    std::wstring name;       // variable, node, interface
    std::wstring member;     // published function, method
    std::vector<std::unique_ptr<Expression>> items;  // callee first for calls
    std::vector<std::pair<Name*, std::unique_ptr<Expression>>> keywords;
    int line = 1;
};
using ExpressionPtr = std::unique_ptr<Expression>;

constexpr int kMaxDepth = 200;

// Words of the language whose forms this host does not run.
bool IsUnsupportedWord(const std::wstring& folded)
{
    static const wchar_t* const words[] = {
        L"if", L"then", L"else", L"for", L"in", L"do", L"while", L"fn", L"function", L"local", L"global",
        L"persistent", L"struct", L"and", L"or", L"case", L"of", L"try", L"catch", L"throw", L"return", L"exit",
        L"continue", L"mapped", L"rollout", L"utility", L"plugin", L"macroscript", L"tool", L"with", L"animate",
        L"undo", L"at", L"coordsys", L"about", L"where", L"collect", L"by", L"to", L"set", L"when", L"parameters",
        L"rcmenu"};
    for (const wchar_t* word : words)
        if (folded == word)
            return true;
    return false;
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens(std::move(tokens)) {}

    // The whole text as one sequence.
    ExpressionPtr Program()
    {
        auto sequence = Make(Expression::Kind::Sequence);
        SkipSeparators();
        while (Current().kind != TokenKind::End) {
            sequence->items.push_back(ParseExpression());
            if (!IsSeparator(Current().kind) && Current().kind != TokenKind::End)
                Unexpected(L"<end of expression>");
            SkipSeparators();
        }
        return sequence;
    }

private:
    const Token& Current() const { return tokens[position]; }
    const Token& Ahead(size_t n = 1) const { return tokens[std::min(position + n, tokens.size() - 1)]; }
    const Token& Take() { return tokens[position < tokens.size() - 1 ? position++ : position]; }
    static bool IsSeparator(TokenKind kind) { return kind == TokenKind::LineBreak || kind == TokenKind::Semicolon; }

    void SkipSeparators()
    {
        while (IsSeparator(Current().kind))
            ++position;
    }
    void SkipLineBreaks()
    {
        while (Current().kind == TokenKind::LineBreak)
            ++position;
    }

    ExpressionPtr Make(Expression::Kind kind) const
    {
        auto expression = std::make_unique<Expression>();
        expression->kind = kind;
        expression->line = Current().line;
        return expression;
    }

    [[noreturn]] void Unexpected(const std::wstring& expected) const
    {
        const Token& token = Current();
        if (token.kind == TokenKind::Operator)
            throw NotSupportedError(L"The operator " + token.text);
        if (token.kind == TokenKind::Dot)
            throw NotSupportedError(L"Property access");
        throw SyntaxError(token.text, expected, token.line);
    }

    void Expect(TokenKind kind, const wchar_t* text)
    {
        if (Current().kind != kind)
            Unexpected(text);
        ++position;
    }

    void RefuseWord() const
    {
        const Token& token = Current();
        if (token.kind == TokenKind::Identifier || token.kind == TokenKind::Keyword) {
            const std::wstring folded = FoldName(token.text);
            if (IsUnsupportedWord(folded))
                throw NotSupportedError(L"'" + token.text + L"'");
        }
    }

    // Deeply nested text is refused before it can exhaust the stack.
    struct DepthGuard {
        explicit DepthGuard(int& depth) : depth(depth)
        {
            if (++depth > kMaxDepth)
                throw RuntimeError(L"Expression nested too deeply");
        }
        ~DepthGuard() { --depth; }
        int& depth;
    };

    ExpressionPtr ParseExpression()
    {
        DepthGuard guard(depth);
        RefuseWord();
        const Token& token = Current();
        if (token.kind == TokenKind::Identifier && FoldName(token.text) == L"not") {
            auto expression = Make(Expression::Kind::Not);
            ++position;
            expression->items.push_back(ParseExpression());
            return expression;
        }
        if (token.kind == TokenKind::Identifier && Ahead().kind == TokenKind::Assign) {
            auto expression = Make(Expression::Kind::Assign);
            expression->name = token.text;
            if (IsReservedValueWord(FoldName(token.text)))
                throw SyntaxError(L"=", L"<end of expression>", token.line);
            position += 2;
            SkipLineBreaks();
            expression->items.push_back(ParseExpression());
            return expression;
        }
        return ParseCall();
    }

    static bool IsReservedValueWord(const std::wstring& folded)
    {
        return folded == L"true" || folded == L"false" || folded == L"on" || folded == L"off" ||
               folded == L"undefined" || folded == L"ok" || folded == L"not";
    }

    static bool StartsOperand(const Token& token)
    {
        switch (token.kind) {
        case TokenKind::Integer:
        case TokenKind::Float:
        case TokenKind::String:
        case TokenKind::Name:
        case TokenKind::ArrayOpen:
        case TokenKind::Identifier:
        case TokenKind::NodePath:
        case TokenKind::Open:
        case TokenKind::BracketOpen:
        case TokenKind::Keyword:
            return true;
        case TokenKind::Operator:
            return token.text == L"-";
        default:
            return false;
        }
    }

    // node.modifiers, then [index] and .function of the modifier found; no other property.
    ExpressionPtr ParseNodeMembers(ExpressionPtr node)
    {
        if (Current().kind != TokenKind::Dot)
            return node;
        if (Ahead().kind != TokenKind::Identifier || FoldName(Ahead().text) != L"modifiers")
            throw NotSupportedError(L"Property access");
        auto modifiers = Make(Expression::Kind::Modifiers);
        modifiers->items.push_back(std::move(node));
        position += 2;
        if (Current().kind != TokenKind::BracketOpen) {
            if (Current().kind == TokenKind::Dot)
                throw NotSupportedError(L"Property access");
            return modifiers;
        }
        auto index = Make(Expression::Kind::Index);
        ++position;
        SkipLineBreaks();
        index->items.push_back(std::move(modifiers));
        index->items.push_back(ParseExpression());
        SkipLineBreaks();
        Expect(TokenKind::BracketClose, L"]");
        if (Current().kind != TokenKind::Dot)
            return index;
        if (Ahead().kind != TokenKind::Identifier)
            Unexpected(L"<function name>");
        auto method = Make(Expression::Kind::Method);
        method->items.push_back(std::move(index));
        position += 1;
        method->member = Take().text;
        if (Current().kind == TokenKind::Dot)
            throw NotSupportedError(L"Property access");
        return method;
    }

    ExpressionPtr ParseCall()
    {
        const size_t start = position;
        ExpressionPtr head = ParseOperand();
        const bool callable = head->kind == Expression::Kind::Variable || head->kind == Expression::Kind::Published ||
                              head->kind == Expression::Kind::Method;
        // f() calls without arguments.
        if (callable && Current().kind == TokenKind::Open && Ahead().kind == TokenKind::Close &&
            tokens[position - 1].kind == TokenKind::Identifier) {
            position += 2;
            return MakeCall(std::move(head));
        }
        if (!callable || !StartsOperand(Current()) ||
            (Current().kind == TokenKind::Operator && Ahead().kind != TokenKind::Integer &&
             Ahead().kind != TokenKind::Float)) {
            if (Current().kind == TokenKind::Operator || Current().kind == TokenKind::Dot)
                Unexpected(L"<end of expression>");
            return head;
        }
        (void)start;
        auto call = MakeCall(std::move(head));
        while (StartsOperand(Current())) {
            RefuseWord();
            if (Current().kind == TokenKind::Keyword) {
                Name* name = Name::intern(Take().text);
                call->keywords.emplace_back(name, ParseOperand());
            } else {
                if (!call->keywords.empty())
                    Unexpected(L"<keyword argument>");  // positional arguments come first
                call->items.push_back(ParseOperand());
            }
        }
        if (Current().kind == TokenKind::Operator || Current().kind == TokenKind::Dot)
            Unexpected(L"<end of expression>");
        return call;
    }

    ExpressionPtr MakeCall(ExpressionPtr callee)
    {
        auto call = std::make_unique<Expression>();
        call->kind = Expression::Kind::Call;
        call->line = callee->line;
        call->items.push_back(std::move(callee));
        return call;
    }

    ExpressionPtr Literal(Value* value)
    {
        auto expression = Make(Expression::Kind::Literal);
        expression->literal = value;
        ++position;
        return expression;
    }

    ExpressionPtr ParseOperand()
    {
        DepthGuard guard(depth);
        RefuseWord();
        const Token& token = Current();
        switch (token.kind) {
        case TokenKind::Integer:
            return Literal(Integer::intern(static_cast<int>(token.number)));
        case TokenKind::Float:
            return Literal(Float::intern(static_cast<float>(token.number)));
        case TokenKind::String:
            return Literal(new String(token.text));
        case TokenKind::Name:
            return Literal(Name::intern(token.text));
        case TokenKind::Operator:
            if (token.text == L"-" && (Ahead().kind == TokenKind::Integer || Ahead().kind == TokenKind::Float)) {
                ++position;
                const Token& number = Current();
                if (number.kind == TokenKind::Integer)
                    return Literal(Integer::intern(-static_cast<int>(number.number)));
                return Literal(Float::intern(-static_cast<float>(number.number)));
            }
            Unexpected(L"<operand>");
        case TokenKind::NodePath: {
            auto expression = Make(FoldName(token.text) == L"selection" ? Expression::Kind::Selection
                                                                    : Expression::Kind::NodePath);
            expression->name = token.text;
            ++position;
            return ParseNodeMembers(std::move(expression));
        }
        case TokenKind::Identifier: {
            const std::wstring folded = FoldName(token.text);
            if (folded == L"true" || folded == L"on")
                return Literal(&true_value);
            if (folded == L"false" || folded == L"off")
                return Literal(&false_value);
            if (folded == L"undefined")
                return Literal(&undefined);
            if (folded == L"ok")
                return Literal(&ok);
            if (folded == L"not")
                Unexpected(L"<operand>");
            if (Ahead().kind == TokenKind::Dot) {
                // interface.function: the one dotted form scripts may use here.
                auto expression = Make(Expression::Kind::Published);
                expression->name = token.text;
                position += 2;
                if (Current().kind != TokenKind::Identifier)
                    Unexpected(L"<function name>");
                expression->member = Take().text;
                if (Current().kind == TokenKind::Dot)
                    throw NotSupportedError(L"Property access");
                return expression;
            }
            auto expression = Make(Expression::Kind::Variable);
            expression->name = token.text;
            ++position;
            return expression;
        }
        case TokenKind::ArrayOpen: {
            auto expression = Make(Expression::Kind::ArrayLiteral);
            ++position;
            SkipLineBreaks();
            if (Current().kind != TokenKind::Close) {
                for (;;) {
                    expression->items.push_back(ParseExpression());
                    SkipLineBreaks();
                    if (Current().kind != TokenKind::Comma)
                        break;
                    ++position;
                    SkipLineBreaks();
                }
            }
            Expect(TokenKind::Close, L")");
            return expression;
        }
        case TokenKind::BracketOpen: {
            auto expression = Make(Expression::Kind::Point3Literal);
            ++position;
            for (int i = 0; i < 3; ++i) {
                SkipLineBreaks();
                expression->items.push_back(ParseExpression());
                SkipLineBreaks();
                if (i < 2) {
                    if (Current().kind == TokenKind::BracketClose)
                        throw NotSupportedError(i == 1 ? L"Point2 values" : L"Index access");
                    Expect(TokenKind::Comma, L",");
                }
            }
            if (Current().kind == TokenKind::Comma)
                throw NotSupportedError(L"Point4 values");
            Expect(TokenKind::BracketClose, L"]");
            return expression;
        }
        case TokenKind::Open: {
            auto sequence = Make(Expression::Kind::Sequence);
            ++position;
            SkipSeparators();
            while (Current().kind != TokenKind::Close) {
                if (Current().kind == TokenKind::End)
                    Unexpected(L")");
                sequence->items.push_back(ParseExpression());
                if (!IsSeparator(Current().kind) && Current().kind != TokenKind::Close)
                    Unexpected(L")");
                SkipSeparators();
            }
            ++position;
            return sequence;
        }
        case TokenKind::Keyword:
            Unexpected(L"<operand>");
        default:
            Unexpected(L"<operand>");
        }
    }

    std::vector<Token> tokens;
    size_t position = 0;
    int depth = 0;
};

// ---- Evaluation ---------------------------------------------------------------------------------

std::map<std::wstring, Value*>& GetGlobals()
{
    static std::map<std::wstring, Value*> globals;
    return globals;
}

PublishedFunctionFinder publishedFinder = nullptr;
MethodFinder methodFinder = nullptr;

INodeResolver& RequireResolver()
{
    INodeResolver* resolver = GetNodeResolver();
    if (!resolver)
        throw RuntimeError(L"No scene is open to find nodes in");
    return *resolver;
}

class Evaluator {
public:
    Value* Run(const Expression& expression)
    {
        if (++depth > kMaxDepth)
            throw RuntimeError(L"Expression nested too deeply");
        Value* value = Eval(expression);
        --depth;
        return value;
    }

private:
    Value* Eval(const Expression& e)
    {
        switch (e.kind) {
        case Expression::Kind::Literal:
            return e.literal;
        case Expression::Kind::Variable: {
            Value* value = GetGlobal(e.name);
            if (!is_undefined(value))
                return value;
            if (const Primitive* primitive = FindPrimitive(e.name))
                return const_cast<Primitive*>(primitive);
            return &undefined;
        }
        case Expression::Kind::NodePath: {
            INode* node = RequireResolver().FindNodeByName(e.name);
            return node ? static_cast<Value*>(new MAXNode(node)) : &undefined;
        }
        case Expression::Kind::Selection: {
            auto* array = new Array();
            for (INode* node : RequireResolver().GetSelectedNodes())
                array->append(new MAXNode(node));
            return array;
        }
        case Expression::Kind::ArrayLiteral: {
            auto* array = new Array();
            for (const auto& item : e.items)
                array->append(Run(*item));
            return array;
        }
        case Expression::Kind::Point3Literal: {
            float parts[3];
            for (int i = 0; i < 3; ++i)
                parts[i] = Run(*e.items[static_cast<size_t>(i)])->to_float();
            return new Point3Value(Point3(parts[0], parts[1], parts[2]));
        }
        case Expression::Kind::Not:
            return bool_result(!Run(*e.items[0])->to_bool());
        case Expression::Kind::Assign: {
            Value* value = Run(*e.items[0]);
            SetGlobal(e.name, value);
            return value;
        }
        case Expression::Kind::Sequence: {
            Value* value = &ok;
            for (const auto& item : e.items)
                value = Run(*item);
            return value;
        }
        case Expression::Kind::Published:
        case Expression::Kind::Method:
            // Named without a call: the function is not a value here.
            throw NotSupportedError(L"Function values of interfaces");
        case Expression::Kind::Modifiers: {
            INode* node = get_valid_node(Run(*e.items[0]));
            auto* array = new Array();
            for (const INodeResolver::StackModifier& m : RequireResolver().GetModifiers(node))
                array->append(new MAXWrapper(m.object, m.className, m.name));
            return array;
        }
        case Expression::Kind::Index:
            return Index(Run(*e.items[0]), Run(*e.items[1]));
        case Expression::Kind::Call:
            return Call(e);
        }
        return &undefined;
    }

    Value* Call(const Expression& e)
    {
        std::vector<Value*> arguments;
        for (size_t i = 1; i < e.items.size(); ++i)
            arguments.push_back(Run(*e.items[i]));
        if (!e.keywords.empty()) {
            arguments.push_back(&keyarg_marker_value);
            for (const auto& [name, argument] : e.keywords) {
                arguments.push_back(name);
                arguments.push_back(Run(*argument));
            }
        }
        const Expression& callee = *e.items[0];
        Value** list = arguments.empty() ? nullptr : arguments.data();
        const int count = static_cast<int>(arguments.size());
        if (callee.kind == Expression::Kind::Method)
            return CallMethod(Run(*callee.items[0]), callee.member, list, count);
        if (callee.kind == Expression::Kind::Published) {
            // A variable holding a scene object: one of the functions it publishes.
            if (Value* held = GetGlobal(callee.name); is_wrapper(held))
                return CallMethod(held, callee.member, list, count);
            const void* function = nullptr;
            PublishedFunction call = nullptr;
            if (!publishedFinder || !publishedFinder(callee.name, callee.member, function, call))
                throw RuntimeError(L"No interface function " + callee.name + L"." + callee.member);
            return Checked(call(function, list, count));
        }
        Value* target = Run(callee);
        if (target->Kind() != ValueKind::Function)
            throw TypeError(L"Call needs function or class, got: " + target->Print());
        return Checked(static_cast<Primitive*>(target)->apply(list, count));
    }

    static Value* Checked(Value* value) { return value ? value : &undefined; }

    static Value* CallMethod(Value* target, const std::wstring& member, Value** list, int count)
    {
        if (!is_wrapper(target))
            throw RuntimeError(L"Unknown property: \"" + member + L"\" in " + target->Print());
        if (!RequireResolver().IsInScene(static_cast<MAXWrapper*>(target)->object))
            throw RuntimeError(L"Attempt to access deleted scene object");
        const void* function = nullptr;
        PublishedFunction call = nullptr;
        if (!methodFinder || !methodFinder(static_cast<MAXWrapper*>(target)->object, member, function, call))
            throw RuntimeError(L"Unknown property: \"" + member + L"\" in " + target->Print());
        return Checked(call(function, list, count));
    }

    // Arrays count from 1; a name or string picks the element of that name (modifiers by their
    // names, underscores standing for spaces). Undefined when nothing is there.
    static Value* Index(Value* container, Value* index)
    {
        if (!is_array(container))
            throw TypeError(L"Index access needs an array, got: " + container->Print());
        const auto& items = static_cast<Array*>(container)->items;
        if (is_integer(index)) {
            const int i = index->to_int();
            return i >= 1 && static_cast<size_t>(i) <= items.size() ? items[static_cast<size_t>(i - 1)] : &undefined;
        }
        if (!is_name(index) && !is_string(index))
            throw TypeError(L"Index access needs an integer or a name, got: " + index->Print());
        auto spaced = [](std::wstring text) {
            std::replace(text.begin(), text.end(), L'_', L' ');
            return FoldName(text);
        };
        const std::wstring wanted = spaced(Tavrin::Utf8ToUtf16(index->to_string()));
        for (Value* item : items)
            if (is_wrapper(item) && spaced(static_cast<MAXWrapper*>(item)->name) == wanted)
                return item;
        return &undefined;
    }

    int depth = 0;
};

}  // namespace

void LinkBuiltins();

void SetPublishedFunctionFinder(PublishedFunctionFinder finder) { publishedFinder = finder; }
void SetMethodFinder(MethodFinder finder) { methodFinder = finder; }

Value* Evaluate(std::wstring_view text)
{
    LinkBuiltins();
    Parser parser(Lexer(text).Run());
    const ExpressionPtr program = parser.Program();
    Evaluator evaluator;
    return evaluator.Run(*program);
}

Value* GetGlobal(std::wstring_view name)
{
    auto& globals = GetGlobals();
    auto found = globals.find(FoldName(name));
    return found == globals.end() ? &undefined : found->second;
}

void SetGlobal(std::wstring_view name, Value* value) { GetGlobals()[FoldName(name)] = value ? value : &undefined; }

void ClearGlobals() { GetGlobals().clear(); }

void CollectGarbage(const std::vector<const Value*>& keep)
{
    std::vector<const Value*> roots = keep;
    for (const auto& [name, value] : GetGlobals())
        roots.push_back(value);
    ValueHeap::Instance().Collect(roots);
}

bool RunInListener(std::wstring_view text, bool echo)
{
    bool succeeded = true;
    try {
        Value* value = Evaluate(text);
        if (echo && the_listener && the_listener->edit_stream)
            the_listener->edit_stream->printf(L"%s\n", value->Print().c_str());
    } catch (const MAXScriptException& error) {
        succeeded = false;
        if (the_listener && the_listener->edit_stream)
            the_listener->edit_stream->printf(L"%s\n", error.Text());
    } catch (const std::exception& error) {
        succeeded = false;
        if (the_listener && the_listener->edit_stream)
            the_listener->edit_stream->printf(L"-- Unknown system exception: %s\n", Tavrin::Utf8ToUtf16(error.what()).c_str());
    }
    CollectGarbage();
    return succeeded;
}

}  // namespace MaxScript

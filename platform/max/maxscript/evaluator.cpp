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
#include "platform/max/maxscript/operations.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/maxscript/sceneaccess.h"
#include "platform/max/refs/reference.h"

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
    BitArrayOpen,  // #{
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
    bool spaceBefore = false;  // blanks or a comment come before it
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
            const size_t before = at;
            Token token = Next();
            token.spaceBefore = spaced || before == 0;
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
        } else if (Peek() == L'.' && Peek(1) != L'.' && !IsIdentifierStart(Peek(1))) {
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
        // $ alone: what is selected.
        if (start == at && Peek() != L'/' && Peek() != L'*' && Peek() != L'?')
            return Make(TokenKind::NodePath, L"");
        if (start == at || Peek() == L'/' || Peek() == L'*' || Peek() == L'?')
            throw NotSupportedError(L"The path name form $" + std::wstring(text.substr(start, at - start + 1)));
        return Make(TokenKind::NodePath, std::wstring(text.substr(start, at - start)));
    }

    Token Next()
    {
        const size_t before = at;
        SkipBlanksAndComments();
        spaced = at != before;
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
            if (Peek(1) == L'{') {
                at += 2;
                return Make(TokenKind::BitArrayOpen, L"#{");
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
            if (Peek() == L'.') {
                ++at;
                return Make(TokenKind::Operator, L"..");
            }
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
    bool spaced = false;
};

// ---- Syntax tree --------------------------------------------------------------------------------

struct Expression;
using ExpressionPtr = std::unique_ptr<Expression>;

struct Expression {
    // A bit array literal holds its items in pairs: first, then last or null for a single bit.
    enum class Kind { Literal, Variable, NodePath, Selection, Current, ArrayLiteral, BitArrayLiteral, Point2Literal, Point3Literal, Call, Member, Index, Assign, Not, Negate, Binary, If, For, Sequence };
    Kind kind = Kind::Literal;
    Value* literal = nullptr;
    std::wstring name;    // variable, node, loop variable
    std::wstring member;  // property or function; the operator of a binary or compound assignment
    // Callee first for calls; target then value for assignments; condition, then, else for if;
    // first (or the collection), last, step and body for for (absent parts null).
    std::vector<ExpressionPtr> items;
    std::vector<std::pair<Name*, ExpressionPtr>> keywords;
    int line = 1;
};

constexpr int kMaxDepth = 200;

// Words of the language whose forms this host does not run.
bool IsUnsupportedWord(const std::wstring& folded)
{
    static const wchar_t* const words[] = {
        L"while", L"fn", L"function", L"local", L"global", L"persistent", L"struct", L"and", L"or", L"case", L"of",
        L"try", L"catch", L"throw", L"return", L"exit", L"continue", L"mapped", L"rollout", L"utility", L"plugin",
        L"macroscript", L"tool", L"with", L"animate", L"undo", L"at", L"coordsys", L"about", L"where", L"collect",
        L"set", L"when", L"parameters", L"rcmenu"};
    for (const wchar_t* word : words)
        if (folded == word)
            return true;
    return false;
}

// Words that shape if and for: never a name, and they end the expression before them.
bool IsStructureWord(const std::wstring& folded)
{
    static const wchar_t* const words[] = {L"if", L"then", L"else", L"for", L"in", L"do", L"to", L"by"};
    for (const wchar_t* word : words)
        if (folded == word)
            return true;
    return false;
}

bool IsWord(const Token& token, const wchar_t* word)
{
    return token.kind == TokenKind::Identifier && FoldName(token.text) == word;
}

bool IsComparison(const std::wstring& op)
{
    return op == L"==" || op == L"!=" || op == L"<" || op == L">" || op == L"<=" || op == L">=";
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
        throw SyntaxError(token.text, expected, token.line);
    }

    void Expect(TokenKind kind, const wchar_t* text)
    {
        if (Current().kind != kind)
            Unexpected(text);
        ++position;
    }

    void ExpectWord(const wchar_t* word)
    {
        RefuseWord();
        if (!IsWord(Current(), word))
            Unexpected(word);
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

    static bool IsAssignable(const Expression& e)
    {
        return e.kind == Expression::Kind::Variable || e.kind == Expression::Kind::Member || e.kind == Expression::Kind::Index;
    }

    ExpressionPtr ParseExpression()
    {
        DepthGuard guard(depth);
        RefuseWord();
        const Token& token = Current();
        if (IsWord(token, L"not")) {
            auto expression = Make(Expression::Kind::Not);
            ++position;
            expression->items.push_back(ParseExpression());
            return expression;
        }
        if (IsWord(token, L"if"))
            return ParseIf();
        if (IsWord(token, L"for"))
            return ParseFor();
        const int line = token.line;
        ExpressionPtr left = ParseComparison();
        const Token& next = Current();
        const bool compound = next.kind == TokenKind::Operator &&
                              (next.text == L"+=" || next.text == L"-=" || next.text == L"*=" || next.text == L"/=");
        if (next.kind != TokenKind::Assign && !compound)
            return left;
        if (!IsAssignable(*left))
            Unexpected(L"<end of expression>");
        auto assign = Make(Expression::Kind::Assign);
        assign->line = line;
        if (compound)
            assign->member = next.text.substr(0, 1);
        ++position;
        SkipLineBreaks();
        assign->items.push_back(std::move(left));
        assign->items.push_back(ParseExpression());
        return assign;
    }

    // if <condition> then <expression> [else <expression>], or if <condition> do <expression>.
    ExpressionPtr ParseIf()
    {
        auto expression = Make(Expression::Kind::If);
        ++position;
        expression->items.push_back(ParseExpression());
        SkipLineBreaks();
        const bool then = IsWord(Current(), L"then");
        if (!then && !IsWord(Current(), L"do"))
            Unexpected(L"then");
        ++position;
        SkipLineBreaks();
        expression->items.push_back(ParseExpression());
        // else may start the next line.
        size_t ahead = position;
        while (tokens[ahead].kind == TokenKind::LineBreak)
            ++ahead;
        if (then && IsWord(tokens[ahead], L"else")) {
            position = ahead + 1;
            SkipLineBreaks();
            expression->items.push_back(ParseExpression());
        } else {
            expression->items.push_back(nullptr);
        }
        return expression;
    }

    // for <name> in <collection> do <body>, for <name> in|= <first> to <last> [by <step>] do <body>.
    ExpressionPtr ParseFor()
    {
        auto expression = Make(Expression::Kind::For);
        ++position;
        if (Current().kind != TokenKind::Identifier || IsStructureWord(FoldName(Current().text)) ||
            IsUnsupportedWord(FoldName(Current().text)))
            Unexpected(L"<name>");
        expression->name = Take().text;
        const bool counted = Current().kind == TokenKind::Assign;
        if (counted)
            ++position;
        else
            ExpectWord(L"in");
        expression->items.push_back(ParseExpression());
        if (IsWord(Current(), L"to")) {
            ++position;
            expression->items.push_back(ParseExpression());
            if (IsWord(Current(), L"by")) {
                ++position;
                expression->items.push_back(ParseExpression());
            } else {
                expression->items.push_back(nullptr);
            }
        } else {
            if (counted)
                Unexpected(L"to");
            expression->items.push_back(nullptr);
            expression->items.push_back(nullptr);
        }
        SkipLineBreaks();
        ExpectWord(L"do");
        SkipLineBreaks();
        expression->items.push_back(ParseExpression());
        return expression;
    }

    ExpressionPtr MakeBinary(const std::wstring& op, ExpressionPtr left, ExpressionPtr right)
    {
        auto expression = std::make_unique<Expression>();
        expression->kind = Expression::Kind::Binary;
        expression->line = left->line;
        expression->member = op;
        expression->items.push_back(std::move(left));
        expression->items.push_back(std::move(right));
        return expression;
    }

    bool AtOperator(std::initializer_list<const wchar_t*> ops) const
    {
        if (Current().kind != TokenKind::Operator)
            return false;
        for (const wchar_t* op : ops)
            if (Current().text == op)
                return true;
        return false;
    }

    ExpressionPtr ParseComparison()
    {
        ExpressionPtr left = ParseAdditive();
        if (Current().kind == TokenKind::Operator && IsComparison(Current().text)) {
            const std::wstring op = Take().text;
            left = MakeBinary(op, std::move(left), ParseAdditive());
        }
        return left;
    }

    // Operators of one precedence, from the left: a - b - c is (a - b) - c.
    ExpressionPtr ParseFromLeft(std::initializer_list<const wchar_t*> ops, ExpressionPtr (Parser::*operand)())
    {
        ExpressionPtr left = (this->*operand)();
        while (AtOperator(ops)) {
            const std::wstring op = Take().text;
            left = MakeBinary(op, std::move(left), (this->*operand)());
        }
        return left;
    }

    ExpressionPtr ParseAdditive() { return ParseFromLeft({L"+", L"-"}, &Parser::ParseTerm); }
    ExpressionPtr ParseTerm() { return ParseFromLeft({L"*", L"/"}, &Parser::ParseUnary); }

    ExpressionPtr ParseUnary()
    {
        DepthGuard guard(depth);
        if (AtOperator({L"-"})) {
            if (Ahead().kind == TokenKind::Integer || Ahead().kind == TokenKind::Float)
                return ParseCall();  // a negative number, which may have members
            auto negate = Make(Expression::Kind::Negate);
            ++position;
            negate->items.push_back(ParseUnary());
            return negate;
        }
        return ParseCall();
    }

    static bool StartsOperand(const Token& token)
    {
        switch (token.kind) {
        case TokenKind::Integer:
        case TokenKind::Float:
        case TokenKind::String:
        case TokenKind::Name:
        case TokenKind::ArrayOpen:
        case TokenKind::BitArrayOpen:
        case TokenKind::NodePath:
        case TokenKind::Open:
        case TokenKind::BracketOpen:
        case TokenKind::Keyword:
            return true;
        case TokenKind::Identifier:
            return !IsStructureWord(FoldName(token.text));
        default:
            return false;
        }
    }

    // An argument starts here: an operand, a keyword, or a negative number written "f -1".
    bool StartsArgument() const
    {
        const Token& token = Current();
        if (token.kind == TokenKind::Operator)
            return token.text == L"-" && token.spaceBefore && !Ahead().spaceBefore &&
                   (Ahead().kind == TokenKind::Integer || Ahead().kind == TokenKind::Float);
        return StartsOperand(token);
    }

    ExpressionPtr ParseCall()
    {
        ExpressionPtr head = ParsePostfix();
        const bool callable = head->kind == Expression::Kind::Variable || head->kind == Expression::Kind::Member;
        // f() calls without arguments.
        if (callable && Current().kind == TokenKind::Open && Ahead().kind == TokenKind::Close &&
            tokens[position - 1].kind == TokenKind::Identifier) {
            position += 2;
            return MakeCall(std::move(head));
        }
        if (!callable || !StartsArgument())
            return head;
        auto call = MakeCall(std::move(head));
        while (StartsArgument()) {
            RefuseWord();
            if (Current().kind == TokenKind::Keyword) {
                Name* name = Name::intern(Take().text);
                call->keywords.emplace_back(name, ParsePostfix());
            } else {
                if (!call->keywords.empty())
                    Unexpected(L"<keyword argument>");  // positional arguments come first
                call->items.push_back(ParsePostfix());
            }
        }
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

    // An operand, then any .property and [index] written right after it.
    ExpressionPtr ParsePostfix()
    {
        ExpressionPtr expression = ParseOperand();
        for (;;) {
            if (Current().kind == TokenKind::Dot) {
                ++position;
                if (Current().kind != TokenKind::Identifier)
                    Unexpected(L"<property name>");
                auto member = Make(Expression::Kind::Member);
                member->line = expression->line;
                member->member = Take().text;
                member->items.push_back(std::move(expression));
                expression = std::move(member);
            } else if (Current().kind == TokenKind::BracketOpen && !Current().spaceBefore) {
                DepthGuard guard(depth);
                auto index = Make(Expression::Kind::Index);
                index->line = expression->line;
                ++position;
                SkipLineBreaks();
                index->items.push_back(std::move(expression));
                index->items.push_back(ParseExpression());
                SkipLineBreaks();
                Expect(TokenKind::BracketClose, L"]");
                expression = std::move(index);
            } else {
                return expression;
            }
        }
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
            auto expression = Make(token.text.empty()                   ? Expression::Kind::Current
                                   : FoldName(token.text) == L"selection" ? Expression::Kind::Selection
                                                                          : Expression::Kind::NodePath);
            expression->name = token.text;
            ++position;
            return expression;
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
            if (folded == L"not" || IsStructureWord(folded))
                Unexpected(L"<operand>");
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
        case TokenKind::BitArrayOpen: {
            auto expression = Make(Expression::Kind::BitArrayLiteral);
            ++position;
            SkipLineBreaks();
            auto closes = [this]() { return Current().kind == TokenKind::Operator && Current().text == L"}"; };
            if (!closes()) {
                for (;;) {
                    expression->items.push_back(ParseExpression());
                    SkipLineBreaks();
                    if (Current().kind == TokenKind::Operator && Current().text == L"..") {
                        ++position;
                        SkipLineBreaks();
                        expression->items.push_back(ParseExpression());
                        SkipLineBreaks();
                    } else {
                        expression->items.push_back(nullptr);
                    }
                    if (Current().kind != TokenKind::Comma)
                        break;
                    ++position;
                    SkipLineBreaks();
                }
            }
            if (!closes())
                Unexpected(L"}");
            ++position;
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
                    if (Current().kind == TokenKind::BracketClose && i == 1) {
                        expression->kind = Expression::Kind::Point2Literal;
                        ++position;
                        return expression;
                    }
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
InterfaceMethodFinder interfaceMethodFinder = nullptr;
// A literal's bits are allocated at once: a script cannot ask for more than this.
constexpr int kMaxBitArrayLiteral = 1 << 24;

INodeResolver& RequireResolver()
{
    INodeResolver* resolver = GetNodeResolver();
    if (!resolver)
        throw RuntimeError(L"No scene is open to find nodes in");
    return *resolver;
}

// What names an undefined value was read through, for the error about it.
std::wstring NameOf(const Expression& e, const Value* value)
{
    if (e.kind == Expression::Kind::Variable && is_undefined(value))
        return L" (" + e.name + L" is undefined)";
    if (e.kind == Expression::Kind::NodePath && is_undefined(value)) {
        const bool plain = !e.name.empty() && IsIdentifierStart(e.name[0]) &&
                           std::all_of(e.name.begin(), e.name.end(), IsIdentifierPart);
        return L" (" + (plain ? L"$" + e.name : QuoteNodePath(e.name)) + L" is undefined)";
    }
    return L"";
}

// The loop variable takes each value and gets its own back afterwards, as a loop's local would.
class LoopVariable {
public:
    explicit LoopVariable(const std::wstring& name) : name(name), saved(GetGlobal(name)) {}
    ~LoopVariable() { SetGlobal(name, saved); }
    void Set(Value* value) { SetGlobal(name, value); }

private:
    const std::wstring& name;
    Value* saved;
};

class Evaluator {
public:
    Value* Run(const Expression& expression)
    {
        if (++depth > kMaxDepth)
            throw RuntimeError(L"Expression nested too deeply");
        const int outer = line;
        line = expression.line;
        Value* value = Eval(expression);
        line = outer;
        --depth;
        return value;
    }

    // The line of the expression that was running when an error came.
    int line = 1;

private:
    Value* Eval(const Expression& e)
    {
        switch (e.kind) {
        case Expression::Kind::Literal:
            return e.literal;
        case Expression::Kind::Variable:
            return LookUp(e.name);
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
        case Expression::Kind::Current: {
            // One node selected: that node; none: undefined; several: the selection.
            const auto selected = RequireResolver().GetSelectedNodes();
            if (selected.empty())
                return &undefined;
            if (selected.size() == 1)
                return new MAXNode(selected.front());
            auto* array = new Array();
            for (INode* node : selected)
                array->append(new MAXNode(node));
            return array;
        }
        case Expression::Kind::ArrayLiteral: {
            auto* array = new Array();
            for (const auto& item : e.items)
                array->append(Run(*item));
            return array;
        }
        case Expression::Kind::BitArrayLiteral: {
            // Bits are numbered from 1 in scripts.
            std::vector<std::pair<int, int>> runs;
            int size = 0;
            for (size_t i = 0; i + 1 < e.items.size(); i += 2) {
                const int first = Run(*e.items[i])->to_int();
                const int last = e.items[i + 1] ? Run(*e.items[i + 1])->to_int() : first;
                if (first < 1 || last < 1)
                    throw RuntimeError(L"BitArray index out of range: " + std::to_wstring(std::min(first, last)));
                if (last > kMaxBitArrayLiteral)
                    throw RuntimeError(L"BitArray index out of range: " + std::to_wstring(last));
                if (last >= first) {
                    runs.emplace_back(first, last);
                    size = std::max(size, last);
                }
            }
            BitArray bits(size);
            for (const auto& [first, last] : runs)
                for (int bit = first; bit <= last; ++bit)
                    bits.Set(bit - 1);
            return new BitArrayValue(bits);
        }
        case Expression::Kind::Point2Literal:
            return new Point2Value(Point2(Run(*e.items[0])->to_float(), Run(*e.items[1])->to_float()));
        case Expression::Kind::Point3Literal: {
            float parts[3];
            for (int i = 0; i < 3; ++i)
                parts[i] = Run(*e.items[static_cast<size_t>(i)])->to_float();
            return new Point3Value(Point3(parts[0], parts[1], parts[2]));
        }
        case Expression::Kind::Not:
            return bool_result(!Run(*e.items[0])->to_bool());
        case Expression::Kind::Negate: {
            Value* value = Run(*e.items[0]);
            try {
                return Negate(value);
            } catch (MAXScriptException& error) {
                error.Append(NameOf(*e.items[0], value));
                throw;
            }
        }
        case Expression::Kind::Binary:
            return Binary(e);
        case Expression::Kind::Assign:
            return Assign(e);
        case Expression::Kind::Sequence: {
            Value* value = &ok;
            for (const auto& item : e.items)
                value = Run(*item);
            return value;
        }
        case Expression::Kind::If: {
            if (Run(*e.items[0])->to_bool())
                return Run(*e.items[1]);
            return e.items[2] ? Run(*e.items[2]) : &undefined;
        }
        case Expression::Kind::For:
            return For(e);
        case Expression::Kind::Member:
            return ReadMember(e);
        case Expression::Kind::Index:
            return Index(Run(*e.items[0]), Run(*e.items[1]));
        case Expression::Kind::Call:
            return Call(e);
        }
        return &undefined;
    }

    // A name's value: a variable, else a primitive, else a class.
    static Value* LookUp(const std::wstring& name)
    {
        Value* value = GetGlobal(name);
        if (!is_undefined(value))
            return value;
        if (const Primitive* primitive = FindPrimitive(name))
            return const_cast<Primitive*>(primitive);
        if (MAXClass* found = FindClass(name))
            return found;
        return &undefined;
    }

    // interface.function: the target is a name that holds nothing and the function is published.
    static bool FindInterfaceFunction(const Expression& member, const void*& function, PublishedFunction& call)
    {
        const Expression& target = *member.items[0];
        return target.kind == Expression::Kind::Variable && is_undefined(GetGlobal(target.name)) && publishedFinder &&
               publishedFinder(target.name, member.member, function, call);
    }

    static void RequireLive(Value* target)
    {
        if (is_wrapper(target) && !IsLive(static_cast<MAXWrapper*>(target)->object))
            throw RuntimeError(L"Attempt to access deleted scene object");
    }

    static bool FindMethod(Value* target, const std::wstring& member, const void*& function, PublishedFunction& call)
    {
        if (is_interface(target))
            return interfaceMethodFinder && static_cast<InterfaceValue*>(target)->fpi &&
                   interfaceMethodFinder(static_cast<InterfaceValue*>(target)->fpi, member, function, call);
        // A node offers what its base object publishes.
        if (is_node(target)) {
            INode* node = get_valid_node(target);
            // The node is read only once it is known to be one of the scene's.
            if (!IsSceneNode(node))
                throw RuntimeError(L"Attempt to access deleted scene object");
            return methodFinder && methodFinder(BaseObjectOfNode(node), member, function, call);
        }
        return is_wrapper(target) && methodFinder &&
               methodFinder(static_cast<MAXWrapper*>(target)->object, member, function, call);
    }

    [[noreturn]] static void UnknownProperty(const Expression& member, Value* target)
    {
        throw RuntimeError(L"Unknown property: \"" + member.member + L"\" in " + target->Print() +
                           NameOf(*member.items[0], target));
    }

    Value* ReadMember(const Expression& e)
    {
        const void* function = nullptr;
        PublishedFunction call = nullptr;
        if (FindInterfaceFunction(e, function, call))
            throw NotSupportedError(L"Function values of interfaces");
        Value* target = Run(*e.items[0]);
        RequireLive(target);
        if (Value* value = GetProperty(target, e.member))
            return value;
        // Named without a call: the function is not a value here.
        if (FindMethod(target, e.member, function, call))
            throw NotSupportedError(L"Function values of interfaces");
        UnknownProperty(e, target);
    }

    Value* Assign(const Expression& e)
    {
        const Expression& target = *e.items[0];
        Value* value = Run(*e.items[1]);
        if (!e.member.empty())
            value = Operate(e.member, Run(target), value, target, *e.items[1]);
        switch (target.kind) {
        case Expression::Kind::Variable:
            SetGlobal(target.name, value);
            break;
        case Expression::Kind::Member: {
            Value* object = Run(*target.items[0]);
            RequireLive(object);
            if (!SetProperty(object, target.member, value))
                UnknownProperty(target, object);
            break;
        }
        default: {
            Value* container = Run(*target.items[0]);
            Value* index = Run(*target.items[1]);
            if (!is_array(container))
                throw TypeError(L"Index access needs an array, got: " + container->Print() + NameOf(*target.items[0], container));
            const int i = index->to_int();
            auto& items = static_cast<Array*>(container)->items;
            if (i < 1)
                throw RuntimeError(L"Array index out of bounds: ", index);
            // Arrays grow to take an element past their end.
            if (static_cast<size_t>(i) > items.size())
                items.resize(static_cast<size_t>(i), &undefined);
            items[static_cast<size_t>(i - 1)] = value;
        }
        }
        return value;
    }

    static Value* Operate(const std::wstring& op, Value* left, Value* right, const Expression& leftExpression,
                          const Expression& rightExpression)
    {
        try {
            return ApplyOperator(op, left, right);
        } catch (MAXScriptException& error) {
            // Name the variable an undefined operand came from.
            const std::wstring named = NameOf(leftExpression, left);
            error.Append(named.empty() ? NameOf(rightExpression, right) : named);
            throw;
        }
    }

    Value* Binary(const Expression& e)
    {
        Value* left = Run(*e.items[0]);
        Value* right = Run(*e.items[1]);
        return Operate(e.member, left, right, *e.items[0], *e.items[1]);
    }

    Value* For(const Expression& e)
    {
        LoopVariable variable(e.name);
        Value* first = Run(*e.items[0]);
        const Expression& body = *e.items[3];
        if (!e.items[1]) {
            if (!is_array(first))
                throw TypeError(L"for ... in needs an array, got: " + first->Print() + NameOf(*e.items[0], first));
            // The items as they were when the loop began; the body may change the array.
            const std::vector<Value*> items = static_cast<Array*>(first)->items;
            for (Value* item : items) {
                variable.Set(item);
                Run(body);
            }
            return &ok;
        }
        Value* last = Run(*e.items[1]);
        Value* step = e.items[2] ? Run(*e.items[2]) : Integer::intern(1);
        if (is_integer(first) && is_integer(last) && is_integer(step)) {
            const int64_t by = step->to_int();
            if (by == 0)
                throw RuntimeError(L"for ... by 0 never ends");
            const int64_t to = last->to_int();
            for (int64_t i = first->to_int(); by > 0 ? i <= to : i >= to; i += by) {
                variable.Set(Integer::intern(static_cast<int>(i)));
                Run(body);
            }
            return &ok;
        }
        const float from = first->to_float(), to = last->to_float(), by = step->to_float();
        if (!(by != 0.0f) || !std::isfinite(by) || !std::isfinite(from) || !std::isfinite(to))
            throw RuntimeError(L"for ... by " + step->Print() + L" never ends");
        const double count = std::floor((static_cast<double>(to) - from) / by);
        for (double k = 0; k <= count; ++k) {
            variable.Set(Float::intern(static_cast<float>(from + k * by)));
            Run(body);
        }
        return &ok;
    }

    Value* Call(const Expression& e)
    {
        const Expression& callee = *e.items[0];
        const void* function = nullptr;
        PublishedFunction published = nullptr;
        const bool isInterfaceFunction = callee.kind == Expression::Kind::Member && FindInterfaceFunction(callee, function, published);
        // The object a method is called on comes before the arguments, as it is written.
        Value* target = nullptr;
        if (callee.kind == Expression::Kind::Member && !isInterfaceFunction)
            target = Run(*callee.items[0]);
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
        Value** list = arguments.empty() ? nullptr : arguments.data();
        const int count = static_cast<int>(arguments.size());
        if (isInterfaceFunction)
            return Checked(published(function, list, count));
        if (callee.kind == Expression::Kind::Member) {
            if (callee.items[0]->kind == Expression::Kind::Variable && is_undefined(target))
                throw RuntimeError(L"No interface function " + callee.items[0]->name + L"." + callee.member);
            RequireLive(target);
            if (!FindMethod(target, callee.member, function, published))
                UnknownProperty(callee, target);
            return Checked(published(function, list, count));
        }
        Value* value = Run(callee);
        if (value->Kind() == ValueKind::Class)
            return Checked(MakeInstance(*static_cast<MAXClass*>(value), list, count));
        if (value->Kind() != ValueKind::Function)
            throw TypeError(L"Call needs function or class, got: " + value->Print() + NameOf(callee, value));
        const auto* primitive = static_cast<Primitive*>(value);
        MaxScript::CheckPrimitiveArguments(*primitive, callee.kind == Expression::Kind::Variable ? callee.name : primitive->name,
                                           list, count);
        return Checked(primitive->apply(list, count));
    }

    static Value* Checked(Value* value) { return value ? value : &undefined; }

    // Arrays count from 1; a name or string picks the element of that name (modifiers by their
    // names, underscores standing for spaces). Undefined when nothing is there.
    static Value* Index(Value* container, Value* index)
    {
        // A node's sub-animatable 4 is its modified object: its modifiers, the top one first.
        if (is_node(container)) {
            if (!is_integer(index) || index->to_int() != 4)
                throw NotSupportedError(L"Node sub-animatables other than [4]");
            Value* modifiers = GetProperty(container, L"modifiers");
            return modifiers ? modifiers : &undefined;
        }
        // A scene object's parameters by name.
        if (is_wrapper(container) && (is_string(index) || is_name(index)))
            return SubAnimOf(static_cast<MAXWrapper*>(container), Tavrin::Utf8ToUtf16(index->to_string()));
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

// A text of more than one line: its errors say on which.
bool SpansLines(std::wstring_view text)
{
    const size_t last = text.find_last_not_of(L" \t\r\n");
    return last != std::wstring_view::npos && text.substr(0, last).find(L'\n') != std::wstring_view::npos;
}

}  // namespace

void LinkBuiltins();

void SetPublishedFunctionFinder(PublishedFunctionFinder finder) { publishedFinder = finder; }
void SetMethodFinder(MethodFinder finder) { methodFinder = finder; }
void SetInterfaceMethodFinder(InterfaceMethodFinder finder) { interfaceMethodFinder = finder; }

// Scripts running now: a script a primitive runs inside another (a plug-in's call back into the
// script engine) must not collect what the outer one still holds (its literals, locals, arguments).
namespace {

int runningScripts = 0;

struct RunningScript {
    RunningScript() { ++runningScripts; }
    ~RunningScript() { --runningScripts; }
    RunningScript(const RunningScript&) = delete;
    RunningScript& operator=(const RunningScript&) = delete;
};

}  // namespace

Value* Evaluate(std::wstring_view text)
{
    const RunningScript running;
    LinkBuiltins();
    Parser parser(Lexer(text).Run());
    const ExpressionPtr program = parser.Program();
    Evaluator evaluator;
    try {
        return evaluator.Run(*program);
    } catch (MAXScriptException& error) {
        if (SpansLines(text) && !error.HasLine())
            error.Append(L"\n--  In line: " + std::to_wstring(evaluator.line));
        throw;
    }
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
    // The outermost script's own collection comes once it has ended.
    if (runningScripts > 0)
        return;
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

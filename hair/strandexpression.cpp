/*
 * Evaluates a user's expression text with KSeExpr for every strand or every vertex of a hair in
 * one batch. The text is first vetted for length, depth and vector width, and the library parses a
 * plain "0" in place of text that fails. Bind registers the variables and the result in a new
 * block creator, makes the library parse again, and copies the values the text uses out of the
 * hair. EvaluateAll then points variable blocks at those arrays and runs ranges of elements on the
 * workers. Frame and texture map are looked up during evaluation, so they can change without
 * another Bind.
 */
#include "hair/strandexpression.h"

#include <mutex>
#include <unordered_map>

#include <KSeExpr/ExprFunc.h>
#include <KSeExpr/ExprFuncX.h>
#include <KSeExpr/ExprNode.h>
#include <KSeExpr/Expression.h>
#include <KSeExpr/VarBlock.h>

#include <fmt/format.h>

#include "hair/hostservices.h"
#include "hair/ihair.h"
#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannelName;
using StrandDataType = IHair::StrandDataType;
using CoordinateSpace = IHair::CoordinateSpace;

// Named rather than anonymous: the header's Implementation holds some of these types.
namespace strandexpression_detail {

// Block name of the result array. It cannot clash with a channel, since channel variables start
// with "sc_" or "vc_".
const char* const kOutputName = "__output";

// Keeps the low byte of each character, so U+0141 becomes 0x41, "A". Different channel names can
// therefore turn into the same variable name; Bind narrows names the same way when it looks a
// channel up again.
std::string NarrowChannelName(const StrandChannelName& name)
{
    std::string narrow;
    for (wchar_t c : name.View())
        narrow += static_cast<char>(static_cast<uint32_t>(c) & 0xFFu);
    return narrow;
}

// Guards against an error that carries fewer ids than its message has places for.
std::string Argument(const std::vector<std::string>& ids, size_t i) { return i < ids.size() ? ids[i] : std::string("?"); }

// Words for a library error code. The empty text for None matters: GetErrorText takes it as a sign
// that the parse code explains nothing and falls back to a general sentence.
std::string ErrorText(const KSeExpr::Expression::Error& error)
{
    const std::vector<std::string>& ids = error.ids;
    switch (error.error) {
    case KSeExpr::ErrorCode::None:
        return {};
    case KSeExpr::ErrorCode::ExpectedStringOrFloatAnyD:
        return "expected a text or a number";
    case KSeExpr::ErrorCode::ExpectedFloatAnyD:
        return "expected a number or a vector";
    case KSeExpr::ErrorCode::ExpectedFloatD:
        return "expected a value of dimension " + Argument(ids, 0);
    case KSeExpr::ErrorCode::TypeMismatch12:
        return "type mismatch: " + Argument(ids, 0) + " against " + Argument(ids, 1);
    case KSeExpr::ErrorCode::ExpectedFloatOrFloat3:
        return "expected a number or a 3-vector";
    case KSeExpr::ErrorCode::ArgumentTypeMismatch:
        return "an argument has the wrong type";
    case KSeExpr::ErrorCode::WrongNumberOfArguments:
    case KSeExpr::ErrorCode::WrongNumberOfArgumentsMultiple3Plus1:
    case KSeExpr::ErrorCode::WrongNumberOfArguments1Plus:
        return "wrong number of arguments";
    case KSeExpr::ErrorCode::FirstArgumentNotString:
        return "the first argument must be a text";
    case KSeExpr::ErrorCode::IncompleteFormatSpecifier:
    case KSeExpr::ErrorCode::UnexpectedEndOfFormatString:
    case KSeExpr::ErrorCode::InvalidFormatString:
    case KSeExpr::ErrorCode::WrongNumberOfArgumentsForFormatString:
        return "the format text is not valid";
    case KSeExpr::ErrorCode::UndeclaredVariable:
        return "unknown variable " + Argument(ids, 0);
    case KSeExpr::ErrorCode::UndeclaredFunction:
        return "unknown function " + Argument(ids, 0);
    case KSeExpr::ErrorCode::BadAssignmentOperator:
        return "bad assignment to " + Argument(ids, 0);
    case KSeExpr::ErrorCode::ConditionalTypesNotCompatible:
        return "the branches of a condition have different types";
    case KSeExpr::ErrorCode::InconsistentDefinition:
        return "variable " + Argument(ids, 0) + " has different types in different branches";
    case KSeExpr::ErrorCode::FunctionTooFewArguments:
        return "too few arguments for " + Argument(ids, 0);
    case KSeExpr::ErrorCode::FunctionTooManyArguments:
        return "too many arguments for " + Argument(ids, 0);
    case KSeExpr::ErrorCode::ExpressionIncompatibleTypes:
        return "the expression's type does not fit the result";
    case KSeExpr::ErrorCode::SyntaxError:
        return "syntax error";
    case KSeExpr::ErrorCode::UnexpectedEndOfExpression:
        return "the expression ends too early";
    default:
        return "the expression is not valid";
    }
}

// The "frame" variable, a single number that is the same for the whole batch. The library calls
// eval() while evaluating, so a value set after parsing still counts. The text overload stays
// empty because the type is numeric.
class FrameReference final : public KSeExpr::ExprVarRef {
public:
    FrameReference() : KSeExpr::ExprVarRef(KSeExpr::ExprType().FP(1).Uniform()) {}
    void eval(double* result) override { result[0] = value; }
    void eval(const char**) override {}
    double value = 0.0;
};

// Derives from the library's node data so that evalConstant can hand it over and eval can get it
// back through args.data.
struct TextureData : KSeExpr::ExprFuncNode::Data {
    const IHostTextureMap* map = nullptr;
};

// The expression's texture record; it owns the record, the library keeps only the pointer.
TextureData* TextureDataOf(const KSeExpr::Expression* expression);

// The texture(u, v) lookup. One instance serves all expressions, so it holds no state of its own:
// evalConstant fetches the record of the expression that owns the node, and eval reads the map
// from it. The true given to the base declares the function thread-safe, which it must be because
// EvaluateAll runs on several workers.
class TextureFunction final : public KSeExpr::ExprFuncSimple {
public:
    TextureFunction() : KSeExpr::ExprFuncSimple(true) {}

    KSeExpr::ExprType prep(KSeExpr::ExprFuncNode* node, bool, KSeExpr::ExprVarEnvBuilder& env) const override
    {
        // Gathered with &= rather than left at the first failure, so that each argument is checked
        // and can add its own error.
        bool valid = true;
        for (int i = 0; i < node->numChildren(); ++i) {
            valid &= node->checkArg(i, KSeExpr::ExprType().FP(1).Varying(), env);
            // The check accepts vectors where a number is asked for; texture() takes numbers only.
            valid &= node->child(i)->type().isFP(1);
        }
        return valid ? KSeExpr::ExprType().FP(3).Varying() : KSeExpr::ExprType().Error();
    }

    KSeExpr::ExprFuncNode::Data* evalConstant(const KSeExpr::ExprFuncNode* node, ArgHandle) const override
    {
        return TextureDataOf(node->expr());
    }

    void eval(ArgHandle args) override
    {
        const auto* data = static_cast<const TextureData*>(args.data);
        const double u = args.inFp<1>(0)[0];
        const double v = args.inFp<1>(1)[0];
        KSeExpr::Vec<double, 3, true> out = args.outFpHandle<3>();
        // Stays black when no map has been set.
        Vector3 color(0.0f);
        if (data != nullptr && data->map != nullptr)
            color = EvaluateTexmapColor(*data->map, Vector3(static_cast<float>(u), static_cast<float>(v), 0.0f));
        for (int i = 0; i < 3; ++i)
            out[i] = color[i];
    }
};

// The library's function table is shared by the whole process, so the function is defined once,
// however many expressions are made and from whichever thread. The function object is static
// because the table goes on referring to it.
void RegisterTextureFunction()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static TextureFunction function;
        KSeExpr::ExprFunc::define("texture", KSeExpr::ExprFunc(function, 2, 3),
                                  "Vec3d Texture( U, V, ID) retrieve pixel information of the texture at UV");
    });
}

// The expression library has no operations for vectors wider than this and walks its syntax tree
// recursively, so text past these limits never reaches it.
constexpr int kMaximumVectorWidth = 16;
constexpr size_t kMaximumExpressionLength = 10000;
constexpr int kMaximumExpressionDepth = 256;

// An upper bound on the depth of the syntax tree: every bracket opens a level and every operator in a
// level may sit one node below the one before it; arguments and statements are siblings. Empty when
// the text keeps within the limits, else why not.
std::string VetExpressionText(const std::string& text)
{
    // Tested before the scan, which also bounds the work and the counters below.
    if (text.size() > kMaximumExpressionLength)
        return fmt::format("the expression is longer than {} characters", kMaximumExpressionLength);
    // One open bracket. Example: in "a+(b*c)" the "+" brings the outer level to depth 1, the
    // bracket opens at 0 + 1 + 1 = 2, and the "*" inside reaches 2 + 1 = 3, the depth found for
    // the text.
    struct Level {
        char close;
        int base;        // depth at the bracket
        int operators;   // operators since the last separator
        int components;  // comma-separated items, counted for vectors
    };
    // The outermost level has no closing character that the scan could match, and the pop below
    // also needs more than one level, so back() is valid throughout.
    std::vector<Level> levels = {{'\0', 0, 0, 1}};
    int deepest = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        Level& level = levels.back();
        switch (c) {
        // A comment is skipped to the end of its line, so brackets and operators in it do not
        // count.
        case '#':
            while (i < text.size() && text[i] != '\n')
                ++i;
            break;
        case '"':
        case '\'':
            // Stops on the matching quote, which the outer loop then steps over. A backslash skips
            // the next character, so an escaped quote does not end the text; unterminated text
            // simply ends the scan.
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\')
                    ++i;
            break;
        case '(':
        case '[':
        case '{': {
            // Worked out before push_back, which may move the levels and leave the reference
            // "level" dangling.
            const int base = level.base + level.operators + 1;
            levels.push_back({c == '(' ? ')' : c == '[' ? ']' : '}', base, 0, 1});
            deepest = std::max(deepest, base);
            break;
        }
        case ')':
        case ']':
        case '}':
            // Unbalanced text is left to the parser, which refuses it.
            if (levels.size() > 1 && level.close == c)
                levels.pop_back();
            break;
        case ',':
            level.operators = 0;
            // Only commas directly inside square brackets count. Components start at 1, so 15
            // commas make 16 components and pass, and the 16th comma is refused.
            if (level.close == ']' && ++level.components > kMaximumVectorWidth)
                return fmt::format("a vector has more than {} components (character {})", kMaximumVectorWidth, i);
            break;
        case ';':
            level.operators = 0;
            break;
        // Counted by character, so "==" or "&&" adds two. That can only make the estimate too
        // deep, never too shallow.
        case '+': case '-': case '*': case '/': case '%': case '^': case '!': case '~': case '?': case ':':
        case '<': case '>': case '=': case '&': case '|':
            ++level.operators;
            deepest = std::max(deepest, level.base + level.operators);
            break;
        default:
            break;
        }
        if (deepest > kMaximumExpressionDepth)
            return fmt::format("the expression nests more than {} levels deep (character {})", kMaximumExpressionDepth, i);
    }
    return {};
}

// The values of one variable for every element of the batch, element after element.
struct BoundVariable {
    // Also the key by which Bind decides what to read from the hair.
    std::string name;
    int32_t dimension = 1;
    // The slot in the variable block, as given by registerVariable.
    int offset = -1;
    // Component i of element k is at k * dimension + i. Stays empty for a variable that the text
    // does not use.
    std::vector<double> values;
};

}  // namespace strandexpression_detail
using namespace strandexpression_detail;

// The library's expression together with the data its evaluation points into: the creator, the
// frame and texture records and the bound arrays. The library holds plain pointers to these, so
// they have to live as long as the expression uses them.
class KvSeExpr::Implementation final : public KSeExpr::Expression {
public:
    // The base is built first and reads vetting while it is still whole; only afterwards is it
    // moved into textError. Passing "0" keeps refused text away from the parser.
    Implementation(const std::string& text, std::string vetting)
        : KSeExpr::Expression(vetting.empty() ? text : std::string("0"), KSeExpr::ExprType().FP(3),
                              KSeExpr::Expression::UseInterpreter),
          textError(std::move(vetting))
    {
        setVarBlockCreator(creator.get());
    }

    // isValid() alone is not enough: refused text was replaced by "0", which is a valid
    // expression, and a width that is too large is replaced by 1.
    bool Valid() const { return textError.empty() && widthError.empty() && isValid(); }

    // Only the frame is resolved here; the variables that Bind registers are found through the
    // block creator. A null answer leaves the name to that creator.
    KSeExpr::ExprVarRef* resolveVar(const std::string& name) const override
    {
        if (name == "frame")
            return &frame;
        return nullptr;
    }

    std::unique_ptr<KSeExpr::VarBlockCreator> creator = std::make_unique<KSeExpr::VarBlockCreator>();
    // Mutable because resolveVar is const yet has to return a pointer through which the library
    // can call eval().
    mutable FrameReference frame;
    mutable TextureData textureData;
    std::vector<BoundVariable> variables;
    // Why the text, or the result width of the last binding, was kept from the library.
    std::string textError;
    std::string widthError;
    // Negative until the first Bind, which is how EvaluateAll recognises an expression that has
    // not been bound.
    int outputOffset = -1;
    uint32_t evaluationCount = 0;
    int32_t outputDimension = -1;
};

namespace strandexpression_detail {
// An expression of another class gets a shared record without a map, so texture() gives black
// there instead of failing.
TextureData* TextureDataOf(const KSeExpr::Expression* expression)
{
    static TextureData none;
    const auto* implementation = dynamic_cast<const KvSeExpr::Implementation*>(expression);
    return implementation != nullptr ? &implementation->textureData : &none;
}
}  // namespace strandexpression_detail

// The texture function is defined before the expression is made, so the name is known whenever the
// library gets to checking the text. Values cannot be computed until Bind has run.
KvSeExpr::KvSeExpr(const std::string& expression)
{
    RegisterTextureFunction();
    implementation_ = std::make_unique<Implementation>(expression, VetExpressionText(expression));
}

KvSeExpr::~KvSeExpr() = default;

// Lists what a text may use on this hair; Bind registers from the same list, so the two cannot
// drift apart. The two flags at the end of each entry tell whether it is offered per strand and
// per vertex.
std::vector<ExpressionVariable> KvSeExpr::GetAvailableVariables(const IHair& hair)
{
    std::vector<ExpressionVariable> variables = {
        {"index", "index of the strand/vertex through the expression loop", 1, true, true},
        {"strandId", "kavrilon Strand Id", 1, true, true},
        {"strandIndex", "index of the strand on which the current vertex is", 1, false, true},
        {"point", "position of the vertex along the strand", 1, false, true},
        {"P", "position in object space of the current point ((X,Y,Z) = {P[0], P[1], P[2])", 3, true, true},
        {"u", "U texture coordinate of the current point", 1, true, true},
        {"v", "V texture coordinate of the current point", 1, true, true},
    };
    // A strand channel is offered in both modes, a vertex channel only per vertex. The prefix
    // keeps a channel named "u" apart from the built-in "u": it becomes "sc_u" or "vc_u".
    for (const auto& [type, prefix, description, perStrand] :
         {std::tuple{StrandDataType::PerStrand, "sc_", "Usermade strand channel", true},
          std::tuple{StrandDataType::PerVertex, "vc_", "Usermade vertex channel", false}}) {
        const int32_t count = hair.GetStrandChannelCount(type);
        if (count <= 0)
            continue;
        std::vector<StrandChannelName> names(count);
        if (!hair.GetStrandChannelNames(type, 0, count, names.data()))
            continue;
        for (const StrandChannelName& name : names)
            variables.push_back({prefix + NarrowChannelName(name), description, 1, perStrand, true});
    }
    return variables;
}

// Prepares a batch in a fixed order: choose the elements, register variables and result, make the
// library parse again, then copy in the values that are used. The copies do not follow later
// changes of the hair, so bind again after one. A null strandIndices means all strands.
void KvSeExpr::Bind(const IHair& hair, int32_t outputDimension, bool perStrand, const Span<const int32_t>* strandIndices)
{
    Implementation& e = *implementation_;
    const int32_t strandCount = hair.GetStrandCount();
    std::vector<int32_t> strands;
    if (strandIndices != nullptr) {
        // Order and repeats are kept and strands out of range dropped: {5, 2, 2, 99} on a hair of
        // 10 strands gives three elements, for strands 5, 2 and 2.
        for (int32_t s : *strandIndices)
            if (s >= 0 && s < strandCount)
                strands.push_back(s);
    } else {
        strands.resize(strandCount);
        for (int32_t s = 0; s < strandCount; ++s)
            strands[s] = s;
    }

    // A new creator: variables cannot be registered twice in one.
    e.creator = std::make_unique<KSeExpr::VarBlockCreator>();
    e.variables.clear();
    const std::vector<ExpressionVariable> available = GetAvailableVariables(hair);
    for (const ExpressionVariable& variable : available) {
        // A variable not offered in this mode is not registered, so "point" in a per-strand
        // binding is reported as an unknown variable.
        if (perStrand ? !variable.perStrand : !variable.perVertex)
            continue;
        BoundVariable bound;
        bound.name = variable.name;
        bound.dimension = variable.dimension;
        bound.offset = e.creator->registerVariable(variable.name, KSeExpr::ExprType().FP(variable.dimension).Varying());
        e.variables.push_back(std::move(bound));
    }
    e.outputDimension = std::max(1, outputDimension);
    e.widthError.clear();
    // The width falls back to 1 so that the library is never given one it cannot handle;
    // widthError is what makes the binding invalid.
    if (e.outputDimension > kMaximumVectorWidth) {
        e.widthError = fmt::format("a result of {} values is wider than {}", e.outputDimension, kMaximumVectorWidth);
        e.outputDimension = 1;
    }
    e.outputOffset = e.creator->registerVariable(kOutputName, KSeExpr::ExprType().FP(e.outputDimension).Varying());
    // The library still points at the creator destroyed above, so it must get the new one before
    // anything parses or evaluates.
    e.setVarBlockCreator(e.creator.get());
    e.setDesiredReturnType(KSeExpr::ExprType().FP(e.outputDimension));
    // Drops the earlier parse and its checks, which were made for the old variables and result
    // type. It has to follow the registration, as the next query parses against the new creator.
    e.reset();

    // Per vertex the batch is every vertex of the hair (strand by strand), whatever subset is given.
    std::vector<int32_t> pointCounts(strandCount, 0);
    std::vector<int32_t> firstVertices(strandCount, 0);
    if (strandCount > 0) {
        hair.GetStrandPointCounts(0, strandCount, pointCounts.data());
        hair.GetStrandFirstVertexIndices(0, strandCount, firstVertices.data());
    }
    const int32_t vertexCount = hair.GetVertexCount();
    e.evaluationCount = perStrand ? static_cast<uint32_t>(strands.size()) : static_cast<uint32_t>(std::max(0, vertexCount));
    // Nothing is gathered for an invalid expression; EvaluateAll makes the same test and gives 0
    // elements.
    if (!e.Valid())
        return;

    // Each vertex element: its strand and point.
    std::vector<int32_t> vertexStrand;
    std::vector<int32_t> vertexPoint;
    if (!perStrand) {
        // Vertices that no strand covers keep -1, which the reads below test for.
        vertexStrand.assign(e.evaluationCount, -1);
        vertexPoint.assign(e.evaluationCount, 0);
        for (int32_t s = 0; s < strandCount; ++s)
            for (int32_t p = 0; p < pointCounts[s]; ++p) {
                // Added in 64 bits so that the sum cannot overflow before the range test. A strand
                // with first vertex 10 and 4 points fills elements 10 to 13 with points 0 to 3.
                const int64_t vertex = static_cast<int64_t>(firstVertices[s]) + p;
                if (vertex >= 0 && vertex < vertexCount) {
                    vertexStrand[vertex] = s;
                    vertexPoint[vertex] = p;
                }
            }
    }

    std::vector<int32_t> ids(strandCount);
    // Without ids of its own, a hair gives each strand its index as id.
    for (int32_t s = 0; s < strandCount; ++s)
        ids[s] = s;
    if (strandCount > 0 && hair.HasStrandIds())
        hair.GetStrandIds(0, strandCount, ids.data());
    // Finds a channel by its narrowed name, the form used in the variable; if two narrow to the
    // same name the first is taken. Gives -1 when there is none, and the values then stay 0.
    auto channelIndex = [&](StrandDataType type, const std::string& name) {
        const int32_t count = hair.GetStrandChannelCount(type);
        std::vector<StrandChannelName> names(std::max(0, count));
        if (count > 0 && hair.GetStrandChannelNames(type, 0, count, names.data()))
            for (int32_t c = 0; c < count; ++c)
                if (NarrowChannelName(names[c]) == name)
                    return c;
        return -1;
    };

    for (BoundVariable& variable : e.variables) {
        // Skips the reads, and the memory, for variables that the text never mentions.
        if (!e.usesVar(variable.name))
            continue;
        const uint32_t n = e.evaluationCount;
        variable.values.assign(static_cast<size_t>(n) * variable.dimension, 0.0);
        double* values = variable.values.data();
        // The strand each element reads strand data from (-1 for a vertex outside every strand).
        auto strandOf = [&](uint32_t k) { return perStrand ? strands[k] : vertexStrand[k]; };
        const std::string& name = variable.name;
        // The place in the batch, not the strand number: for the strands {5, 2} it is 0 and 1.
        if (name == "index") {
            for (uint32_t k = 0; k < n; ++k)
                values[k] = k;
        } else if (name == "strandIndex") {
            for (uint32_t k = 0; k < n; ++k)
                values[k] = strandOf(k);
        } else if (name == "point") {
            // Offered per vertex only, so vertexPoint has been filled whenever this branch runs.
            for (uint32_t k = 0; k < n; ++k)
                values[k] = vertexPoint[k];
        } else if (name == "strandId") {
            for (uint32_t k = 0; k < n; ++k)
                values[k] = strandOf(k) >= 0 ? ids[strandOf(k)] : -1;
        } else if (name == "P") {
            Vector3 point(0.0f);
            for (uint32_t k = 0; k < n; ++k) {
                // Per strand this is the strand's first point. The result is kept because "point"
                // is shared by all elements: after a failed read it could still hold the previous
                // one's position.
                const bool read = perStrand ? hair.GetStrandPoints(strands[k], 0, 1, &point, CoordinateSpace::Object)
                                            : hair.GetVertices(static_cast<int32_t>(k), 1, &point, CoordinateSpace::Object);
                for (int i = 0; i < 3; ++i)
                    values[3 * k + i] = read ? point[i] : 0.0;
            }
        } else if (name == "u" || name == "v") {
            const int component = name == "u" ? 0 : 1;
            for (uint32_t k = 0; k < n; ++k) {
                // Read per strand from channel 0, so all vertices of a strand share one
                // coordinate; 0 without a strand or without texture coordinates.
                Vector3 uvw(0.0f);
                if (strandOf(k) >= 0 && hair.GetTextureCoordinateChannelCount() > 0)
                    hair.GetTextureCoordinates(0, strandOf(k), 1, &uvw, StrandDataType::PerStrand);
                values[k] = uvw[component];
            }
        } else if (name.rfind("sc_", 0) == 0) {
            const int32_t channel = channelIndex(StrandDataType::PerStrand, name.substr(3));
            for (uint32_t k = 0; k < n; ++k) {
                float value = 0.0f;
                if (channel >= 0 && strandOf(k) >= 0)
                    hair.GetStrandChannelData(StrandDataType::PerStrand, channel, strandOf(k), 1, &value);
                values[k] = value;
            }
        } else if (name.rfind("vc_", 0) == 0) {
            const int32_t channel = channelIndex(StrandDataType::PerVertex, name.substr(3));
            // The element number is already the vertex index over the whole hair, so no strand is
            // needed here.
            for (uint32_t k = 0; k < n; ++k) {
                float value = 0.0f;
                if (channel >= 0)
                    hair.GetStrandChannelData(StrandDataType::PerVertex, channel, static_cast<int32_t>(k), 1, &value);
                values[k] = value;
            }
        }
    }
}

// Needs no new Bind: the next evaluation reads the value through the frame reference.
void KvSeExpr::SetFrame(double frame) { implementation_->frame.value = frame; }

void KvSeExpr::SetTextureMaps(const IHostTextureMap* map)
{
    // Read by texture() at evaluation time, from the expression's own record.
    implementation_->textureData.map = map;
}

bool KvSeExpr::IsValid() const { return implementation_->Valid(); }

std::string KvSeExpr::GetErrorText() const
{
    const Implementation& e = *implementation_;
    // Our own refusals come first, because the library was then given a substitute text or width
    // and would find nothing wrong with it.
    if (!e.textError.empty() || !e.widthError.empty())
        return e.textError.empty() ? e.widthError : e.textError;
    if (e.isValid())
        return {};
    std::string text;
    for (const KSeExpr::Expression::Error& error : e.getErrors()) {
        if (!text.empty())
            text += '\n';
        text += fmt::format("{} (characters {} to {})", ErrorText(error), error.startPos, error.endPos);
    }
    // With no listed error, the parser's own code is tried; its positions are not at hand, so none
    // are given.
    if (text.empty())
        text = ErrorText(KSeExpr::Expression::Error(e.parseError(), e.parseErrorArgs(), 0, 0));
    if (text.empty())
        text = "the expression is not valid";
    return text;
}

// Fills out with one result after another, outputDimension doubles each, and returns the number of
// elements. An invalid or unbound expression gives 0 and leaves out as it was.
uint32_t KvSeExpr::EvaluateAll(std::vector<double>& out) const
{
    const Implementation& e = *implementation_;
    // Also lets the library finish any parsing on this thread, before the workers share the
    // expression.
    if (!e.Valid() || e.outputOffset < 0)
        return 0;
    const uint32_t count = e.evaluationCount;
    const int32_t dimension = e.outputDimension;
    out.assign(static_cast<size_t>(count) * dimension, 0.0);
    double* output = out.data();
    ParallelFor(0u, count, [&](uint32_t begin, uint32_t end) {
        // Each range gets a block of its own; true asks for separate working memory, without which
        // the workers would overwrite each other's intermediate values.
        KSeExpr::VarBlock block = e.creator->create(true);
        // The block takes non-const pointers, hence the cast; the inputs are shared by all workers
        // and only read.
        for (const BoundVariable& variable : e.variables)
            block.Pointer(variable.offset) = const_cast<double*>(variable.values.data());
        // Every block points at the start of the whole output, and the range picks the part
        // written: with 3 values per element, elements 100 to 199 fill doubles 300 to 599, so
        // ranges never overlap.
        block.Pointer(e.outputOffset) = output;
        e.evalMultiple(&block, e.outputOffset, begin, end);
    }, false);
    return count;
}

}  // namespace Tavrin::Plugins::Kavrilon

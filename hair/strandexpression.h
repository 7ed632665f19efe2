#pragma once
// User expressions over strand data: an expression of the SeExpr language with the hair's variables
// (index, strandId, strandIndex, point, P, u, v, sc_<strand channel>, vc_<vertex channel>), "frame" and
// texture(u, v[, id]), evaluated for every strand or every vertex of a hair in one batch.
//
// The expression library stays inside strandexpression.cpp.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nativetools/span.h"

namespace Tavrin::Kavrilon {
class IHair;
}

namespace Tavrin::Plugins {
class IHostTextureMap;
}

namespace Tavrin::Plugins::Kavrilon {

struct ExpressionVariable {
    std::string name;
    std::string description;
    int32_t dimension = 1;
    bool perStrand = true;
    bool perVertex = true;
};

class KvSeExpr {
public:
    explicit KvSeExpr(const std::string& expression);
    ~KvSeExpr();
    KvSeExpr(const KvSeExpr&) = delete;
    KvSeExpr& operator=(const KvSeExpr&) = delete;

    static std::vector<ExpressionVariable> GetAvailableVariables(const Tavrin::Kavrilon::IHair& hair);

    // Binds the hair's values for one batch: every strand (or the given strands) per strand, every
    // vertex per vertex; the result has outputDimension values per element.
    void Bind(const Tavrin::Kavrilon::IHair& hair, int32_t outputDimension, bool perStrand,
              const Span<const int32_t>* strandIndices = nullptr);
    void SetFrame(double frame);
    // The map texture() reads; not owned. Without one texture() gives black.
    void SetTextureMaps(const IHostTextureMap* map);

    bool IsValid() const;
    // Our own texts for the parse and type errors, one line each; empty when valid.
    std::string GetErrorText() const;
    // Element count times the output dimension values; 0 and out untouched when not valid.
    uint32_t EvaluateAll(std::vector<double>& out) const;

    // The expression-library side; public only so that its callbacks can find their expression.
    class Implementation;

private:
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace Tavrin::Plugins::Kavrilon

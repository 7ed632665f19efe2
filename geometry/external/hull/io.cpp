// Diagnostics of the hull core, written to DFILE only.

#include <cstdio>

#include "geometry/external/hull/hull.h"

namespace Tavrin {
namespace Hull {
namespace Detail {

namespace {

// Neither counter is ever reset, so the limit of ten reports holds for the whole process and not
// for one hull.
int32_t overshotReports = 0;
int32_t reduceFailureReports = 0;

// Callers pass their own __LINE__, because expanded in here it would give the same number for
// every report.
void print_location(int line) { std::fprintf(DFILE, "file %s line %d \n", __FILE__, line); }

void print_basis(basis_s* b)
{
    if (b == nullptr) {
        std::fprintf(DFILE, "NULL basis ");
        return;
    }
    // A negative scale_log ends the print before either vector is read.
    if (b->scale_log < 0) {
        std::fprintf(DFILE, "\nbasis computed");
        return;
    }
    std::fprintf(DFILE, "\n%p  %d \n b=", static_cast<void*>(b), b->scale_log);
    for (int32_t i = 0; i < rdim; ++i)
        std::fprintf(DFILE, "%G ", b->b()[i]);
    std::fprintf(DFILE, "\n a=");
    for (int32_t i = 0; i < rdim; ++i)
        std::fprintf(DFILE, "%G ", b->a()[i]);
    std::fprintf(DFILE, "\n");
}

void print_neighbor(const neighbor& n)
{
    std::fprintf(DFILE, "%p ", static_cast<void*>(n.simp));
    if (n.vert == nullptr) {
        std::fprintf(DFILE, "NULL vert\n");
    } else {
        // site_num is optional; without it the vertex prints as -1, followed by its coordinates as
        // usual.
        std::fprintf(DFILE, "%d ", site_num != nullptr ? site_num(n.vert) : -1);
        for (int32_t j = 0; j < pdim; ++j)
            std::fprintf(DFILE, "%G ", n.vert[j]);
    }
    print_basis(n.basis);
    std::fprintf(DFILE, "\n");
}

// The unused second parameter and the pointer result let hull_traverse take this function as its
// callback; direct callers pass nullptr and ignore the result.
void* print_simplex(simplex* s, void*)
{
    if (s == nullptr)
        return nullptr;
    std::fprintf(DFILE, "simplex %p\n normal: ", static_cast<void*>(s));
    print_basis(s->normal);
    std::fprintf(DFILE, "\n peak: ");
    print_neighbor(s->peak);
    for (int32_t i = 0; i < cdim; ++i) {
        std::fprintf(DFILE, " %d: ", i);
        print_neighbor(s->neigh()[i]);
    }
    return nullptr;
}


}  // namespace

void report_overshot()
{
    // With no DFILE the call returns before counting, so silent calls do not use up the ten
    // reports.
    if (DFILE == nullptr || overshotReports >= 10)
        return;
    ++overshotReports;
    std::fprintf(DFILE, "overshot exact arithmetic\n");
    print_location(__LINE__);
    // The tenth report adds this closing line; from the eleventh call on, the test at the top
    // returns first.
    if (overshotReports == 10)
        std::fprintf(DFILE, "consider yourself warned\n");
}

void report_reduce_failure(basis_s* v, simplex* s)
{
    if (DFILE == nullptr || reduceFailureReports >= 10)
        return;
    ++reduceFailureReports;
    std::fprintf(DFILE, "reduce_inner failed on:\n");
    print_location(__LINE__);
    print_basis(v);
    print_simplex(s, nullptr);
}

void report_adjacency_simp(simplex* a, simplex* b)
{
    if (DFILE != nullptr) {
        std::fprintf(DFILE, "adjacency failure,op_simp:\n");
        print_location(__LINE__);
        print_simplex(a, nullptr);
        print_simplex(b, nullptr);
        std::fprintf(DFILE, "---------------------\n");
        hull_traverse(a, print_simplex, FollowAll);
    }
    // Thrown outside the DFILE test: with or without a log, control does not return to the caller.
    throw HullFailure{};
}

void report_adjacency_vert(simplex* a, point v)
{
    if (DFILE != nullptr) {
        std::fprintf(DFILE, "adjacency failure,op_vert:\n");
        print_location(__LINE__);
        print_simplex(a, nullptr);
        // A null v drops only the coordinates; the simplex dump and the throw still happen.
        if (v != nullptr)
            for (int32_t j = 0; j < pdim; ++j)
                std::fprintf(DFILE, "%G ", v[j]);
        std::fprintf(DFILE, "\n---------------------\n");
        hull_traverse(a, print_simplex, FollowAll);
    }
    throw HullFailure{};
}

}  // namespace Detail
}  // namespace Hull
}  // namespace Tavrin

#pragma once
// Convex hull of a stream of sites in up to eight dimensions by incremental insertion, with orientation
// tests exact on integer-valued coordinates. With lifting, every site is mapped onto the paraboloid one
// dimension up and a sentinel at infinity is the first vertex: the current facets without the sentinel
// are then the Delaunay simplices of the sites.
//
// A C-style module with process-wide state: one computation (build, traversal, release) at a time in
// the whole process. The caller serialises.

#include <cstdint>
#include <cstdio>

namespace Tavrin {
namespace Hull {

constexpr int MAXDIM = 8;

typedef double Coord;
typedef Coord* point;

// One direction vector of a simplex: b (reduced) and a (unreduced, kept integer-valued), each rdim long.
struct basis_s {
    basis_s* next;
    int32_t ref_count;
    int32_t scale_log;
    double norm2_a;
    double norm2_b;
    // b[0 .. rdim), then a[0 .. rdim) follow the header inside the same record.
    Coord* b() { return reinterpret_cast<Coord*>(this + 1); }
    Coord* a();
};

struct simplex;

struct neighbor {
    point vert;          // a site
    simplex* simp;       // the simplex across the face that omits vert
    basis_s* basis;      // vert relative to the base vertex; made on demand, may be null
};

struct simplex {
    simplex* next;
    int32_t visit;
    basis_s* normal;     // points from the facet's hyperplane into the hull; made on demand
    neighbor peak;       // null peak.vert marks a current facet
    // rdim entries follow the header, the first cdim in use; slot 0 holds the base vertex.
    neighbor* neigh() { return reinterpret_cast<neighbor*>(this + 1); }
};

typedef point (*get_next_site_t)();
typedef int32_t (*get_site_num_t)(point);
typedef void* (*visit_func)(simplex*, void*);

enum class HullStatus { Ok, Failed };

extern int32_t pdim;
extern int32_t rdim;
extern int32_t cdim;
extern Coord hull_infinity[10];
// The diagnostic stream: opened by the caller before hull_build, closed after hull_free_storage.
extern FILE* DFILE;

// Builds the hull of every site next_site returns, in that order. Returns the root, the handle of the
// traversal; null without lifting and without sites, and null when the build failed (an adjacency
// failure, a dimension above MAXDIM or memory running out). A failed build has released its storage
// and says so through status.
simplex* hull_build(get_next_site_t next_site, get_site_num_t site_num, int16_t dimension, int16_t lift,
                    HullStatus* status = nullptr);

// visitor(facet, null) for every current facet once; a non-null result stops and is returned.
void* hull_visit_facets(simplex* root, visit_func visitor);

// Frees every pool block; every simplex and basis of the last computation becomes invalid.
void hull_free_storage();

inline Coord* basis_s::a() { return b() + rdim; }

namespace Detail {
// Internals shared by the module's files.
struct HullFailure {};

extern get_next_site_t next_site;
extern get_site_num_t site_num;
extern int32_t lifting;
extern point current_site;
extern int32_t current_stamp;
extern simplex* hull_root;
extern basis_s* hull_zero_basis;
extern basis_s* hull_infinity_basis;
extern basis_s* visibility_scratch;
extern basis_s* offflat_scratch;

basis_s* new_basis();
void take_basis(basis_s* b);
void release_basis(basis_s*& b);
simplex* new_simplex();
simplex* copy_simplex(const simplex* s);
size_t basis_record_size();

void hull_site_vector(point site, simplex* s, basis_s* v);
bool reduce_inner(basis_s* v, simplex* s, int32_t k);
bool hull_reduce(basis_s** v, point site, simplex* s, int32_t k);
void hull_simplex_basis(simplex* s);
void hull_facet_normal(simplex* s);
bool hull_sees(point site, simplex* s);
bool hull_leaves_flat(simplex* root, point site);

neighbor* op_simp(simplex* a, simplex* b);
neighbor* op_vert(simplex* a, point v);

void* hull_traverse(simplex* start, visit_func visitor, bool (*follow)(simplex*, int32_t));
// The traversal filter that follows every neighbour.
inline bool FollowAll(simplex*, int32_t) { return true; }

// Diagnostics to DFILE.
void report_overshot();
void report_reduce_failure(basis_s* v, simplex* s);
[[noreturn]] void report_adjacency_simp(simplex* a, simplex* b);
[[noreturn]] void report_adjacency_vert(simplex* a, point v);
}  // namespace Detail

}  // namespace Hull
}  // namespace Tavrin

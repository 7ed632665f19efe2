// Record pools, insertion of the sites, the facet traversal and the build.

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "geometry/external/hull/hull.h"

namespace Tavrin {
namespace Hull {

int32_t pdim = 0;
int32_t rdim = 0;
int32_t cdim = 0;
Coord hull_infinity[10] = {57.2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
FILE* DFILE = nullptr;

namespace Detail {

get_next_site_t next_site = nullptr;
get_site_num_t site_num = nullptr;
int32_t lifting = 0;
point current_site = nullptr;
int32_t current_stamp = 0;
simplex* hull_root = nullptr;
basis_s* hull_infinity_basis = nullptr;

namespace {

constexpr size_t kBlockRecords = 10000;
constexpr size_t kMaxBlocks = 10000;

// One free list and its zero-filled blocks of fixed-size records.
struct Pool {
    size_t recordSize = 0;
    void* freeList = nullptr;
    std::vector<void*> blocks;

    void* Take()
    {
        if (freeList == nullptr)
            Grow();
        void* record = freeList;
        freeList = *static_cast<void**>(record);
        *static_cast<void**>(record) = nullptr;
        return record;
    }
    void Grow()
    {
        if (blocks.size() >= kMaxBlocks)
            throw HullFailure{};
        char* block = static_cast<char*>(std::calloc(kBlockRecords, recordSize));
        if (block == nullptr)
            throw HullFailure{};
        blocks.push_back(block);
        // Handed out in address order.
        for (size_t i = kBlockRecords; i-- > 0;) {
            void* record = block + i * recordSize;
            *static_cast<void**>(record) = freeList;
            freeList = record;
        }
    }
    void Give(void* record)
    {
        std::memset(record, 0, recordSize);
        *static_cast<void**>(record) = freeList;
        freeList = record;
    }
    void Free()
    {
        for (void* block : blocks)
            std::free(block);
        blocks.clear();
        freeList = nullptr;
    }
};

Pool basisPool;
Pool simplexPool;

size_t SimplexRecordSize() { return sizeof(simplex) + static_cast<size_t>(rdim) * sizeof(neighbor); }

// Sized for the largest dimension, so they serve every computation.
alignas(basis_s) unsigned char zeroBasisStorage[sizeof(basis_s) + 2 * MAXDIM * sizeof(Coord)];
alignas(basis_s) unsigned char visibilityStorage[sizeof(basis_s) + 2 * MAXDIM * sizeof(Coord)];
alignas(basis_s) unsigned char offflatStorage[sizeof(basis_s) + 2 * MAXDIM * sizeof(Coord)];

basis_s* MakeZeroBasis()
{
    basis_s* b = reinterpret_cast<basis_s*>(zeroBasisStorage);
    b->ref_count = 1;
    b->scale_log = -1;
    return b;
}

int32_t siteRequests = 0;
int32_t traversalStamp = -1;
std::vector<simplex*> searchStack;
std::vector<simplex*> traversalStack;

point get_next_site()
{
    ++siteRequests;
    if (siteRequests % 1000 == 0 && DFILE != nullptr)
        std::fprintf(DFILE, "site %d...", siteRequests);
    return next_site();
}

// The walks below keep their own stacks instead of recursing: raising the dimension after many
// sites in one plane, or a site that sees most facets, would otherwise go as deep as the structure is
// large. Each keeps the order of a depth-first recursion: a simplex is entered, then its slots are
// handled in order, each one's whole walk before the next slot.

struct ExtendFrame {
    simplex* owner;
    int32_t slot;
    int32_t end;
    bool viaPeak;  // a current facet: its last slot takes the result of its peak's walk
};
std::vector<ExtendFrame> extendStack;

// Enters s and answers the simplex that stands for it in the raised structure; the work on its slots
// is left on the stack.
simplex* hull_extend_enter(simplex* s)
{
    const int32_t o = cdim - 1;
    if (s->visit == current_stamp)
        return s->peak.vert != nullptr ? s->neigh()[o].simp : s;
    s->visit = current_stamp;
    s->neigh()[o].vert = current_site;
    release_basis(s->normal);
    release_basis(s->neigh()[0].basis);
    if (s->peak.vert == nullptr) {
        extendStack.push_back(ExtendFrame{s, o, o + 1, true});
        return s;
    }
    simplex* ns = copy_simplex(s);
    s->neigh()[o].simp = ns;
    ns->peak.vert = nullptr;
    ns->peak.simp = s;
    ns->neigh()[o] = s->peak;
    take_basis(s->peak.basis);
    extendStack.push_back(ExtendFrame{ns, 0, cdim, false});
    return ns;
}

simplex* hull_extend(simplex* s)
{
    extendStack.clear();
    simplex* result = hull_extend_enter(s);
    while (!extendStack.empty()) {
        ExtendFrame& frame = extendStack.back();
        if (frame.slot >= frame.end) {
            extendStack.pop_back();
            continue;
        }
        simplex* owner = frame.owner;
        const int32_t slot = frame.slot++;
        simplex* next = frame.viaPeak ? owner->peak.simp : owner->neigh()[slot].simp;
        // Nothing reads this slot before the walk below it ends, so it can be set at once.
        owner->neigh()[slot].simp = hull_extend_enter(next);
    }
    return result;
}

simplex* hull_find_visible(simplex* root)
{
    std::vector<simplex*>& stack = searchStack;
    stack.clear();
    stack.push_back(root->peak.simp);
    root->visit = current_stamp;
    if (!hull_sees(current_site, root))
        for (int32_t i = 0; i < cdim; ++i)
            stack.push_back(root->neigh()[i].simp);
    while (!stack.empty()) {
        simplex* s = stack.back();
        stack.pop_back();
        if (s->visit == current_stamp)
            continue;
        s->visit = current_stamp;
        if (!hull_sees(current_site, s))
            continue;
        if (s->peak.vert == nullptr)
            return s;
        for (int32_t i = 0; i < cdim; ++i)
            stack.push_back(s->neigh()[i].simp);
    }
    return nullptr;
}

struct ConeFrame {
    simplex* seen;
    int32_t slot;
    simplex* neighbour;  // the neighbour of the slot once its visibility was handled
};
std::vector<ConeFrame> coneStack;

// Retires every facet that sees the site, starting from seen, and makes a new facet on every horizon
// ridge; returns the last facet made.
simplex* hull_make_cone(simplex* seen)
{
    if (seen == nullptr)
        return nullptr;
    simplex* last = nullptr;
    coneStack.clear();
    seen->peak.vert = current_site;
    coneStack.push_back(ConeFrame{seen, 0, nullptr});
    while (!coneStack.empty()) {
        const size_t top = coneStack.size() - 1;
        if (coneStack[top].slot >= cdim) {
            coneStack.pop_back();
            continue;
        }
        simplex* current = coneStack[top].seen;
        const int32_t i = coneStack[top].slot;
        if (coneStack[top].neighbour == nullptr) {
            simplex* n = current->neigh()[i].simp;
            coneStack[top].neighbour = n;
            if (n->visit != current_stamp) {
                n->visit = current_stamp;
                if (hull_sees(current_site, n)) {
                    n->peak.vert = current_site;
                    coneStack.push_back(ConeFrame{n, 0, nullptr});
                    continue;
                }
            }
        }
        simplex* n = coneStack[top].neighbour;
        coneStack[top].neighbour = nullptr;
        ++coneStack[top].slot;
        if (n->peak.vert != nullptr)
            continue;
        simplex* ns = copy_simplex(current);
        ns->visit = 0;
        ns->peak.vert = nullptr;
        ns->normal = nullptr;
        ns->peak.simp = current;
        release_basis(ns->neigh()[i].basis);
        ns->neigh()[i].vert = current_site;
        op_simp(n, current)->simp = ns;
        current->neigh()[i].simp = ns;
        last = ns;
    }
    return last;
}

struct LinkFrame {
    simplex* s;
    simplex* seen;
    point x0;
    int32_t slot;
};
std::vector<LinkFrame> linkStack;

void hull_link_enter(simplex* s)
{
    if (s == nullptr || s->visit == current_stamp)
        return;
    s->visit = current_stamp;
    simplex* seen = s->peak.simp;
    linkStack.push_back(LinkFrame{s, seen, op_simp(seen, s)->vert, 0});
}

// Links the new facets of the cone to each other and to the facets around the horizon.
void hull_link_cone(simplex* cone)
{
    linkStack.clear();
    hull_link_enter(cone);
    while (!linkStack.empty()) {
        LinkFrame& frame = linkStack.back();
        if (frame.slot >= cdim) {
            linkStack.pop_back();
            continue;
        }
        simplex* s = frame.s;
        simplex* seen = frame.seen;
        const point x0 = frame.x0;
        const int32_t i = frame.slot++;
        point xb = s->neigh()[i].vert;
        if (xb == current_site)
            continue;
        simplex* sb = seen;
        simplex* sf = s->neigh()[i].simp;
        point xf = x0;
        if (sf->peak.vert == nullptr) {
            sf = op_vert(seen, xb)->simp;
            if (sf->peak.vert != nullptr)
                continue;
        } else {
            // The walk around a ridge passes each simplex at most once; more steps mean the structure
            // lost its consistency (inexact input) and the walk would never end.
            size_t steps = 0;
            const size_t limit = simplexPool.blocks.size() * kBlockRecords;
            do {
                if (++steps > limit)
                    report_adjacency_simp(sf, sb);
                xb = xf;
                xf = op_simp(sf, sb)->vert;
                sb = sf;
                sf = op_vert(sb, xb)->simp;
            } while (sf->peak.vert != nullptr);
        }
        s->neigh()[i].simp = sf;
        op_vert(sf, xf)->simp = s;
        hull_link_enter(sf);
    }
}

void hull_insert(simplex* root)
{
    simplex* seen = hull_find_visible(root);
    simplex* cone = hull_make_cone(seen);
    hull_link_cone(cone);
}

void hull_add_sites(simplex* root)
{
    while (cdim < rdim) {
        current_site = get_next_site();
        if (current_site == nullptr) {
            current_site = nullptr;
            return;
        }
        current_stamp = site_num(current_site) + 2;
        if (hull_leaves_flat(root, current_site))
            hull_extend(root);
        else
            hull_insert(root);
    }
    while ((current_site = get_next_site()) != nullptr) {
        current_stamp = site_num(current_site) + 2;
        hull_insert(root);
    }
    current_site = nullptr;
}

bool FollowFacets(simplex*, int32_t i) { return i >= 0; }
void* FirstCurrentFacet(simplex* s, void*) { return s->peak.vert == nullptr ? s : nullptr; }

}  // namespace

basis_s* hull_zero_basis = MakeZeroBasis();
basis_s* visibility_scratch = reinterpret_cast<basis_s*>(visibilityStorage);
basis_s* offflat_scratch = reinterpret_cast<basis_s*>(offflatStorage);

size_t basis_record_size() { return sizeof(basis_s) + 2 * static_cast<size_t>(rdim) * sizeof(Coord); }

basis_s* new_basis()
{
    basis_s* b = static_cast<basis_s*>(basisPool.Take());
    b->ref_count = 1;
    return b;
}

void take_basis(basis_s* b)
{
    if (b != nullptr)
        ++b->ref_count;
}

void release_basis(basis_s*& b)
{
    if (b != nullptr && --b->ref_count == 0)
        basisPool.Give(b);
    b = nullptr;
}

simplex* new_simplex() { return static_cast<simplex*>(simplexPool.Take()); }

simplex* copy_simplex(const simplex* s)
{
    simplex* c = new_simplex();
    std::memcpy(static_cast<void*>(c), s, simplexPool.recordSize);
    take_basis(c->peak.basis);
    for (int32_t i = 0; i < cdim; ++i)
        take_basis(c->neigh()[i].basis);
    return c;
}

neighbor* op_simp(simplex* a, simplex* b)
{
    for (int32_t i = 0; i < cdim; ++i)
        if (a->neigh()[i].simp == b)
            return &a->neigh()[i];
    report_adjacency_simp(a, b);
}

neighbor* op_vert(simplex* a, point v)
{
    for (int32_t i = 0; i < cdim; ++i)
        if (a->neigh()[i].vert == v)
            return &a->neigh()[i];
    report_adjacency_vert(a, v);
}

void* hull_traverse(simplex* start, visit_func visitor, bool (*follow)(simplex*, int32_t))
{
    const int32_t stamp = --traversalStamp;
    // A traversal started from a visitor (a diagnostic dump) must not reuse the running one's stack.
    static int32_t depth = 0;
    std::vector<simplex*> local;
    std::vector<simplex*>& stack = depth == 0 ? traversalStack : local;
    struct DepthGuard {
        int32_t& depth;
        explicit DepthGuard(int32_t& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(depth);
    stack.clear();
    stack.push_back(start);
    while (!stack.empty()) {
        simplex* s = stack.back();
        stack.pop_back();
        if (s == nullptr || s->visit == stamp)
            continue;
        s->visit = stamp;
        if (void* result = visitor(s, nullptr)) {
            stack.clear();
            return result;
        }
        for (int32_t i = -1; i < cdim; ++i) {
            simplex* n = i < 0 ? s->peak.simp : s->neigh()[i].simp;
            if (n != nullptr && n->visit != stamp && follow(s, i))
                stack.push_back(n);
        }
    }
    return nullptr;
}

}  // namespace Detail

using namespace Detail;

simplex* hull_build(get_next_site_t nextSite, get_site_num_t siteNum, int16_t dimension, int16_t lift,
                    HullStatus* status)
{
    if (status != nullptr)
        *status = HullStatus::Ok;
    next_site = nextSite;
    site_num = siteNum;
    pdim = dimension;
    cdim = 0;
    lifting = lift != 0;
    rdim = lifting ? pdim + 1 : pdim;
    hull_root = nullptr;
    current_site = nullptr;
    if (rdim > MAXDIM || pdim < 1) {
        if (DFILE != nullptr)
            std::fprintf(DFILE, "dimension bound MAXDIM exceeded; rdim=%d; pdim=%d\n", rdim, pdim);
        if (status != nullptr)
            *status = HullStatus::Failed;
        return nullptr;
    }
    // Records of another dimension cannot share the blocks of an earlier computation.
    if (basisPool.recordSize != basis_record_size() || simplexPool.recordSize != SimplexRecordSize()) {
        hull_free_storage();
        basisPool.recordSize = basis_record_size();
        simplexPool.recordSize = SimplexRecordSize();
    }
    try {
        simplex* root = new_simplex();
        simplex* copy = copy_simplex(root);
        root->peak.simp = copy;
        copy->peak.simp = root;
        if (lifting) {
            hull_infinity_basis = new_basis();
            hull_infinity_basis->norm2_a = hull_infinity_basis->norm2_b = 1.0;
            hull_infinity_basis->a()[rdim - 1] = hull_infinity_basis->b()[rdim - 1] = 1.0;
            root->peak.vert = hull_infinity;
        } else {
            root->peak.vert = get_next_site();
            if (root->peak.vert == nullptr)
                return nullptr;
        }
        hull_root = root;
        hull_add_sites(root);
        return root;
    } catch (const HullFailure&) {
    } catch (const std::bad_alloc&) {
    }
    current_site = nullptr;
    hull_root = nullptr;
    hull_free_storage();
    if (status != nullptr)
        *status = HullStatus::Failed;
    return nullptr;
}

void* hull_visit_facets(simplex* root, visit_func visitor)
{
    simplex* facet = static_cast<simplex*>(hull_traverse(root, FirstCurrentFacet, FollowAll));
    if (facet == nullptr)
        return nullptr;
    return hull_traverse(facet, visitor, FollowFacets);
}

void hull_free_storage()
{
    basisPool.Free();
    simplexPool.Free();
    hull_infinity_basis = nullptr;
}

}  // namespace Hull
}  // namespace Tavrin

/*
 * Tests the hull code on integer sites, mostly lifted by one dimension so that the facets are
 * Delaunay tetrahedra. Build points the file's globals at its input, NextSite feeds the sites, and
 * Record turns facets into site indices before the storage is released. CheckClosed then judges
 * the adjacency while the simplices still exist, and ExpectDelaunay judges the geometry later from
 * the indices, in exact integer arithmetic. As the callbacks share those globals, only one
 * computation can run at a time.
 */
#include "geometry/external/hull/hull.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Tavrin::Hull;

// Runs one lifted computation over integer sites and keeps its facets as site indices.
struct HullRun {
    // The value -1 is already taken by the point at infinity, hence the separate mark for unused
    // slots.
    std::vector<std::array<int32_t, 4>> facets;  // traversal order; unused slots -1 too, so mark with -9
    int32_t cdim = -1;
    bool built = false;
    HullStatus status = HullStatus::Ok;
};

// Globals, because the two site callbacks receive no context argument.
const std::vector<double>* gSites = nullptr;
size_t gCursor = 0;
HullRun* gRun = nullptr;

point NextSite()
{
    // A null pointer tells the builder that the sites have run out.
    if (gCursor * 3 >= gSites->size())
        return nullptr;
    // Hands out a pointer into the vector itself, which SiteNum later subtracts from, so the
    // vector must not be resized while a computation uses it.
    return const_cast<double*>(gSites->data() + 3 * gCursor++);
}

int32_t SiteNum(point p)
{
    // Has to come first: infinity does not point into the site array, so the subtraction below
    // would be meaningless for it. For a real site, an offset of 120 doubles is site 40.
    if (p == hull_infinity)
        return -1;
    return static_cast<int32_t>((p - gSites->data()) / 3);
}

void* Record(simplex* s, void*)
{
    std::array<int32_t, 4> f{-9, -9, -9, -9};
    // Only cdim slots are in use: four for lifted sites that span space, fewer for flat input. The
    // others keep -9.
    for (int32_t i = 0; i < cdim; ++i)
        f[static_cast<size_t>(i)] = SiteNum(s->neigh()[i].vert);
    gRun->facets.push_back(f);
    return nullptr;
}

// Checks that the current facets form a closed complex: across every slot lies a current facet that
// points back and shares every other vertex.
bool CheckClosed(simplex* root, std::string& problem)
{
    // Static because the visitor is a plain function pointer and its lambda can capture nothing.
    // It keeps its contents between calls, hence the clear.
    static std::vector<simplex*> facets;
    facets.clear();
    hull_visit_facets(root, [](simplex* s, void*) -> void* {
        facets.push_back(s);
        return nullptr;
    });
    std::set<simplex*> current(facets.begin(), facets.end());
    for (simplex* s : facets)
        for (int32_t i = 0; i < cdim; ++i) {
            simplex* n = s->neigh()[i].simp;
            if (current.count(n) == 0) {
                problem = "neighbour is not a current facet";
                return false;
            }
            // Counts the slots of n that lead back to s. Zero means a one-sided link, and more
            // than one means that the same pair is joined twice.
            int back = 0;
            for (int32_t j = 0; j < cdim; ++j)
                back += n->neigh()[j].simp == s;
            if (back != 1) {
                problem = "neighbour does not point back once";
                return false;
            }
            // Slot i is left out because its vertex is the one opposite the shared face; the other
            // cdim - 1 vertices must all turn up in n, in whatever slot.
            for (int32_t j = 0; j < cdim; ++j) {
                if (j == i)
                    continue;
                bool shared = false;
                for (int32_t k = 0; k < cdim; ++k)
                    shared |= n->neigh()[k].vert == s->neigh()[j].vert;
                if (!shared) {
                    problem = "neighbour does not share the face";
                    return false;
                }
            }
        }
    return true;
}

HullRun Build(const std::vector<double>& sites, std::string* closedProblem = nullptr)
{
    HullRun run;
    gSites = &sites;
    gCursor = 0;
    gRun = &run;
    // The 3 is the dimension of the sites and the 1 asks for the lifted hull.
    simplex* root = hull_build(NextSite, SiteNum, 3, 1, &run.status);
    if (root != nullptr) {
        run.built = true;
        // The library's cdim is copied here because the next computation changes it.
        run.cdim = cdim;
        hull_visit_facets(root, Record);
        if (closedProblem != nullptr && !CheckClosed(root, *closedProblem) && closedProblem->empty())
            *closedProblem = "open";
    }
    // Runs after a failed build too. It ends the life of the simplices, which is why the result
    // holds indices and no pointers.
    hull_free_storage();
    gRun = nullptr;
    return run;
}

using Int = __int128;

// Orientation and in-sphere determinants over exact integers.
Int Det3(Int a, Int b, Int c, Int d, Int e, Int f, Int g, Int h, Int i)
{
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

Int Orient(const double* a, const double* b, const double* c, const double* d)
{
    Int m[3][3];
    for (int r = 0; r < 3; ++r) {
        const double* p = r == 0 ? b : (r == 1 ? c : d);
        // Converting before subtracting keeps the difference exact, but it drops fractions, so the
        // sites must be whole numbers.
        for (int k = 0; k < 3; ++k)
            m[r][k] = static_cast<Int>(p[k]) - static_cast<Int>(a[k]);
    }
    // Six times the signed volume: (0, 0, 0), (10, 0, 0), (0, 10, 0), (0, 0, 10) give 1000.
    // Coplanar points give 0.
    return Det3(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
}

// Sign-corrected: positive when e lies strictly inside the sphere through a, b, c, d.
Int InSphere(const double* a, const double* b, const double* c, const double* d, const double* e)
{
    // Each row is a vertex relative to e plus its squared length. With differences up to 2^21 the
    // lift stays below 2^44 and each of the 24 products below 2^107, so the sum stays below 2^112
    // and fits in 128 bits.
    const double* p[4] = {a, b, c, d};
    Int m[4][4];
    for (int r = 0; r < 4; ++r) {
        Int lift = 0;
        for (int k = 0; k < 3; ++k) {
            m[r][k] = static_cast<Int>(p[r][k]) - static_cast<Int>(e[k]);
            lift += m[r][k] * m[r][k];
        }
        m[r][3] = lift;
    }
    Int det = 0;
    // Expands along row 0: the minor takes rows 1 to 3 without the current column, with signs +,
    // -, +, -.
    for (int col = 0; col < 4; ++col) {
        Int minor[9];
        int n = 0;
        for (int r = 1; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                if (k != col)
                    minor[n++] = m[r][k];
        const Int sub = Det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5], minor[6], minor[7], minor[8]);
        det += (col % 2 == 0 ? 1 : -1) * m[0][col] * sub;
    }
    const Int orientation = Orient(a, b, c, d);
    // Swapping two vertices flips both det and the orientation, so the result does not depend on
    // their order. For the tetrahedron (0, 0, 0), (10, 0, 0), (0, 10, 0), (0, 0, 10) and e = (1,
    // 1, 1), the orientation is 1000 and det is -27000, which gives 27000: inside.
    return orientation > 0 ? -det : det;
}

// Every finite tetrahedron holds no site strictly inside its circumsphere and every distinct site is a
// vertex of some tetrahedron. Coplanar sites on the hull's boundary give flat (vertical) facets of the
// lifted hull, which only degenerate inputs may have.
void ExpectDelaunay(const std::vector<double>& sites, const HullRun& run, bool degenerate = false)
{
    ASSERT_TRUE(run.built);
    ASSERT_EQ(run.cdim, 4);
    const size_t n = sites.size() / 3;
    std::set<int32_t> used;
    size_t finite = 0;
    size_t flat = 0;
    for (const auto& f : run.facets) {
        bool infinite = false;
        // A facet with the point at infinity stands for a face of the outer hull and has no
        // circumsphere to test.
        for (int32_t v : f)
            infinite |= v == -1;
        if (infinite)
            continue;
        ++finite;
        const double* q[4];
        for (int k = 0; k < 4; ++k) {
            q[k] = &sites[3 * static_cast<size_t>(f[static_cast<size_t>(k)])];
            // Recorded before the flat test, so a site that occurs only in flat facets still
            // counts as used.
            used.insert(f[static_cast<size_t>(k)]);
        }
        if (Orient(q[0], q[1], q[2], q[3]) == 0) {
            ++flat;
            continue;
        }
        // The loop includes the facet's own vertices and may meet other sites on the sphere; both
        // give exactly 0, hence "at most 0".
        for (size_t e = 0; e < n; ++e)
            ASSERT_LE(InSphere(q[0], q[1], q[2], q[3], &sites[3 * e]), 0) << "site " << e << " inside";
    }
    EXPECT_GT(finite, 0u);
    if (!degenerate) {
        EXPECT_EQ(flat, 0u);
    }
    // Even degenerate input needs at least one tetrahedron with volume; otherwise the sphere test
    // above would have checked nothing.
    EXPECT_LT(flat, finite);
    // Compares by coordinates, since a repeated site is in no simplex and must not be expected
    // among the used ones.
    std::set<std::array<double, 3>> distinct;
    for (size_t e = 0; e < n; ++e)
        distinct.insert({sites[3 * e], sites[3 * e + 1], sites[3 * e + 2]});
    EXPECT_EQ(used.size(), distinct.size());
}

// Both ends of the range are included: a range of 3 with offset 1000000 gives 999997 to 1000003.
// The fixed seed makes the sites repeatable.
std::vector<double> RandomSites(size_t count, int64_t range, uint32_t seed, int64_t offset = 0)
{
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int64_t> coordinate(-range, range);
    std::vector<double> sites(3 * count);
    for (double& c : sites)
        c = static_cast<double>(coordinate(random) + offset);
    return sites;
}

TEST(Hull, FourSitesGiveOneTetrahedronAndFourHullFacets)
{
    const std::vector<double> sites = {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10};
    std::string problem;
    const HullRun run = Build(sites, &problem);
    ASSERT_TRUE(run.built);
    EXPECT_EQ(run.cdim, 4);
    EXPECT_EQ(problem, "");
    // One finite tetrahedron plus one facet at infinity over each of its four faces.
    ASSERT_EQ(run.facets.size(), 5u);
    int finite = 0;
    std::set<std::set<int32_t>> hullFaces;
    for (const auto& f : run.facets) {
        std::set<int32_t> vertices(f.begin(), f.end());
        if (vertices.count(-1) == 0) {
            ++finite;
            EXPECT_EQ(vertices, (std::set<int32_t>{0, 1, 2, 3}));
        } else {
            vertices.erase(-1);
            hullFaces.insert(vertices);
        }
    }
    EXPECT_EQ(finite, 1);
    EXPECT_EQ(hullFaces.size(), 4u);
}

TEST(Hull, AffineDimensionOfTheSitesSetsTheSlotCount)
{
    struct Case {
        const char* name;
        std::vector<double> sites;
        int32_t cdim;
    };
    // The expected slot count is the affine dimension plus one: 1 for a point, 2 for a line, 3 for
    // a plane, 4 for space. The tilted case lies in the plane z = x + y, so the dimension cannot
    // be found by looking for a constant coordinate.
    const std::vector<Case> cases = {
        {"equal", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 1},
        {"one", {1, 2, 3}, 1},
        {"collinear", {0, 0, 0, 1, 1, 1, 3, 3, 3, 2, 2, 2, -7, -7, -7}, 2},
        {"coplanar", {0, 0, 4, 10, 0, 4, 0, 10, 4, 10, 10, 4, 3, 7, 4, 5, 5, 4}, 3},
        {"coplanar tilted", {0, 0, 0, 1, 1, 2, 2, 0, 2, 5, 1, 6, 3, 3, 6, -4, 2, -2}, 3},
        {"space with repeats", {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1}, 4},
    };
    for (const Case& c : cases) {
        std::string problem;
        const HullRun run = Build(c.sites, &problem);
        ASSERT_TRUE(run.built) << c.name;
        EXPECT_EQ(run.status, HullStatus::Ok) << c.name;
        EXPECT_EQ(run.cdim, c.cdim) << c.name;
        EXPECT_EQ(problem, "") << c.name;
        EXPECT_FALSE(run.facets.empty()) << c.name;
    }
}

TEST(Hull, NoSitesStillGiveTheRoot)
{
    const std::vector<double> none;
    const HullRun run = Build(none);
    EXPECT_TRUE(run.built);
    // With no sites there is still a root to return, but no slot in use.
    EXPECT_EQ(run.cdim, 0);
}

TEST(Hull, RepeatedSitesAreInNoSimplex)
{
    std::vector<double> sites = RandomSites(40, 50, 7);
    sites.insert(sites.end(), sites.begin() + 3, sites.begin() + 6);  // site 40 repeats site 1
    // NextSite hands out site 1 before its repeat, so the later index is the one that must be
    // missing.
    const HullRun run = Build(sites);
    for (const auto& f : run.facets)
        for (int32_t v : f)
            EXPECT_NE(v, 40);
    ExpectDelaunay(sites, run, true);
}

TEST(Hull, RandomSitesGiveTheDelaunayTetrahedra)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        // Odd seeds draw from just 41 values per axis, which makes coplanar and repeated sites
        // likely, so flat facets are tolerated there. Even seeds draw from 2000001 values and must
        // give none.
        const bool dense = seed % 2 == 1;
        const std::vector<double> sites = RandomSites(200, dense ? 20 : 1000000, seed);
        std::string problem;
        const HullRun run = Build(sites, &problem);
        EXPECT_EQ(problem, "") << seed;
        ExpectDelaunay(sites, run, dense);
    }
}

TEST(Hull, CosphericalAndGridSitesStayConsistent)
{
    std::vector<double> grid;
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y)
            for (int z = 0; z < 5; ++z)
                grid.insert(grid.end(), {double(x), double(y), double(z)});
    std::string problem;
    const HullRun run = Build(grid, &problem);
    EXPECT_EQ(problem, "");
    // The eight corners of a grid cell lie on one sphere, so the tetrahedra are not unique. The
    // test therefore checks the Delaunay property and not a fixed list of facets.
    ExpectDelaunay(grid, run, true);
}

TEST(Hull, ExactOnLargeCoordinates)
{
    // Spreads of 2^21 quanta, the range the point-cloud mesh quantises to, and sites packed closely
    // inside such a spread.
    std::vector<double> sites = RandomSites(300, 1 << 20, 11);
    // These sites lie at most 6 apart on an axis, around 1000000, which is still within the
    // 1048576 bound of the wide set. Tiny and huge differences thus meet in the same determinants.
    const std::vector<double> cluster = RandomSites(60, 3, 12, 1000000);
    sites.insert(sites.end(), cluster.begin(), cluster.end());
    std::string problem;
    const HullRun run = Build(sites, &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(run.status, HullStatus::Ok);
    ExpectDelaunay(sites, run);
}

TEST(Hull, SameOrderGivesTheSameSimplices)
{
    const std::vector<double> sites = RandomSites(500, 100, 3);
    const HullRun first = Build(sites);
    const HullRun second = Build(sites);
    ASSERT_TRUE(first.built);
    // Compares the order of the facets and of their slots as well, so state left over from the
    // first run would show up here.
    EXPECT_EQ(first.facets, second.facets);
}

TEST(Hull, DimensionAboveTheBoundFailsWithoutSimplices)
{
    std::vector<double> sites(9, 0.0);
    gSites = &sites;
    gCursor = 0;
    HullStatus status = HullStatus::Ok;
    // Calls the builder directly because Build fixes the dimension at 3. The status must say
    // Failed in addition to the null root.
    EXPECT_EQ(hull_build(NextSite, SiteNum, 8, 1, &status), nullptr);
    EXPECT_EQ(status, HullStatus::Failed);
    hull_free_storage();
}

TEST(Hull, UnliftedHullLeavesInnerSitesOut)
{
    // Without lifting: the convex hull of a tetrahedron with a site inside.
    const std::vector<double> sites = {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10, 1, 1, 1};
    gSites = &sites;
    gCursor = 0;
    std::vector<std::array<int32_t, 4>> facets;
    HullRun run;
    gRun = &run;
    // The 0 switches lifting off, so facets are triangles with three slots in use. The status
    // pointer may be null.
    simplex* root = hull_build(NextSite, SiteNum, 3, 0, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(cdim, 3);
    hull_visit_facets(root, Record);
    hull_free_storage();
    gRun = nullptr;
    // The four faces of the tetrahedron; site 4 at (1, 1, 1) is strictly inside and belongs to
    // none.
    EXPECT_EQ(run.facets.size(), 4u);
    for (const auto& f : run.facets)
        for (int32_t v : f)
            EXPECT_NE(v, 4);
}

}  // namespace

namespace {

TEST(Hull, InconsistentStructureEndsInAFailureResult)
{
    // Coordinates far beyond the exact range make the tests contradict each other; the build must end
    // with a failure result, not run forever or end the process.
    std::mt19937_64 random(7);
    std::vector<double> sites(900);
    // Values reach 9e15 + 6, just below 2^53, so a coordinate itself is exact in a double while
    // its square, up to about 8.1e31, is not.
    for (double& c : sites)
        c = static_cast<double>(random() % 10) * 1e15 + static_cast<double>(random() % 7);
    DFILE = std::tmpfile();
    ASSERT_NE(DFILE, nullptr);
    const HullRun failed = Build(sites);
    // The stream was written during the build and must be repositioned before it can be read.
    std::rewind(DFILE);
    std::string diagnostics;
    char buffer[256];
    // The size limit keeps a long diagnostic output from filling memory; the message looked for
    // must appear before it.
    while (std::fgets(buffer, sizeof buffer, DFILE) != nullptr && diagnostics.size() < 100000)
        diagnostics += buffer;
    std::fclose(DFILE);
    // Cleared so that later computations do not write to the closed stream.
    DFILE = nullptr;
    EXPECT_FALSE(failed.built);
    EXPECT_EQ(failed.status, HullStatus::Failed);
    EXPECT_NE(diagnostics.find("adjacency failure"), std::string::npos);

    // The storage was released and the next computation starts clean.
    const std::vector<double> good = RandomSites(100, 1000, 5);
    const HullRun after = Build(good);
    EXPECT_EQ(after.status, HullStatus::Ok);
    ExpectDelaunay(good, after);
}

}  // namespace

namespace {

TEST(Hull, TheCoreLeavesTheCLibraryLogbAlone)
{
    // The core's fractional base-2 logarithm is private; logb keeps the integer exponent.
    volatile double x = 10.0;
    // 10 is 1.25 * 2^3, so the exponent is 3, where a fractional logarithm would give about 3.32.
    // The volatile operand keeps the call from being folded into a constant.
    EXPECT_EQ(::logb(x), 3.0);
    // 0.75 is 1.5 * 2^-1, so the exponent is -1 and not the fractional -0.415.
    EXPECT_EQ(std::logb(0.75), -1.0);
}

}  // namespace

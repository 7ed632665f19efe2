/*
 * Keeps a curve's knots for editing and hands worker threads immutable copies to evaluate. An edit
 * changes the base class's knots and then calls Publish, which stores a copy under a new
 * generation number; Evaluate compares that number with a per-thread cache and takes the mutex
 * when nothing matches. A knot change without Publish stays invisible to Evaluate. The knots are
 * also read from and written to the parameter block, and the control id picks the window helper.
 */
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/maxcurvediagramdata.h"

#include <array>
#include <random>

#include "geometry/native/profilecurve.h"
#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramhelpers.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

// Generations are unique over all diagrams of this copy of the code; another copy in the process
// (the plug-in loaded again, a test program beside it) shares the threads' caches, so each copy
// counts from its own random base and a slot also names its diagram.
std::atomic<uint64_t> nextGeneration{(static_cast<uint64_t>(std::random_device{}()) << 32) | 1u};

// The owner is compared and never followed, so it may outlive its diagram. The shared pointer
// keeps the knots alive until the slot is refilled or the thread ends. Generation 0 marks an empty
// slot.
struct CachedKnots {
    const void* owner = nullptr;
    uint64_t generation = 0;
    std::shared_ptr<const std::vector<CurveDiagramKnot>> knots;
};
// A few slots per thread, for operators that evaluate several diagrams in one loop.
thread_local std::array<CachedKnots, 8> cachedKnots;

}  // namespace

DiagramKind DiagramKindOfControl(int32_t controlId)
{
    switch (controlId) {
    case 1038: case 1436:
        return DiagramKind::Thickness;
    case 1056: case 1141: case 1489: case 1614: case 1617: case 1618:
        return DiagramKind::Comb;
    case 1162:
        return DiagramKind::Gravity;
    case 1230:
        return DiagramKind::StrClust;
    case 1315: case 1316: case 1335: case 1338: case 1341: case 1419: case 1485: case 1488: case 1502:
        return DiagramKind::Dynamics;
    case 1346: case 1418:
        return DiagramKind::CGG;
    case 1472: case 1478: case 1480: case 1492: case 1496:
        return DiagramKind::Simple;
    // Also catches -1, the constructor's default control id.
    default:
        return DiagramKind::None;
    }
}

MaxCurveDiagramData::MaxCurveDiagramData(int16_t knotsParamId, int32_t controlId, int32_t paramMapId,
                                         int16_t interpolationParamId)
    : knotsParamId_(knotsParamId),
      interpolationParamId_(interpolationParamId),
      controlId_(controlId),
      paramMapId_(paramMapId)
{
    CreateHelper();
    Publish();
}

MaxCurveDiagramData::MaxCurveDiagramData(const MaxCurveDiagramData& other)
    : CurveDiagramData(other),
      knotsParamId_(other.knotsParamId_),
      interpolationParamId_(other.interpolationParamId_),
      controlId_(other.controlId_),
      paramMapId_(other.paramMapId_)
{
    // The copy gets its own helper and generation; its window and profile curve links start out
    // null.
    CreateHelper();
    Publish();
}

MaxCurveDiagramData& MaxCurveDiagramData::operator=(const MaxCurveDiagramData& other)
{
    if (this == &other)
        return *this;
    CurveDiagramData::operator=(other);
    // Constructing a diagram in place clears its binding: the owner binds it again.
    SetListener(nullptr, 0);
    knotsParamId_ = other.knotsParamId_;
    interpolationParamId_ = other.interpolationParamId_;
    controlId_ = other.controlId_;
    paramMapId_ = other.paramMapId_;
    window_ = nullptr;
    // The helper's kind comes from controlId_, so that has to be copied first.
    CreateHelper();
    Publish();
    return *this;
}

// Defined here because the header just forward declares the helper, and unique_ptr needs the
// complete type to delete it.
MaxCurveDiagramData::~MaxCurveDiagramData() = default;

void MaxCurveDiagramData::CreateHelper() { helper_ = CreateDiagramHelper(DiagramKindOfControl(controlId_)); }

void MaxCurveDiagramData::Publish()
{
    // Copied before the lock is taken, so that readers don't wait for the allocation.
    auto knots = std::make_shared<const std::vector<CurveDiagramKnot>>(GetKnots());
    std::lock_guard<std::mutex> lock(mutex_);
    published_.generation = nextGeneration.fetch_add(1, std::memory_order_relaxed);
    published_.knots = std::move(knots);
    generation_.store(published_.generation, std::memory_order_release);
}

float MaxCurveDiagramData::Evaluate(float position) const
{
    const uint64_t generation = generation_.load(std::memory_order_acquire);
    // Generations with the same remainder share a slot: 17 and 25 both use slot 1. Two such
    // diagrams in one loop push each other out and take the lock again, which costs time but not
    // correctness.
    CachedKnots* slot = &cachedKnots[generation % cachedKnots.size()];
    if (slot->generation != generation || slot->owner != this) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The slot is chosen again because a newer copy may have come since the load: a thread
        // that read 17 but finds 18 under the lock fills slot 2, where the next call looks.
        slot = &cachedKnots[published_.generation % cachedKnots.size()];
        slot->owner = this;
        slot->generation = published_.generation;
        slot->knots = published_.knots;
    }
    // Runs outside the lock, on a slot that belongs to this thread.
    return Geometry::EvaluateAsProfileCurve(*slot->knots, position);
}

void MaxCurveDiagramData::ReadFromParamBlock(IParamBlock2* block)
{
    if (!block)
        return;
    const int n = block->Count(knotsParamId_);
    const int m = interpolationParamId_ >= 0 ? block->Count(interpolationParamId_) : 0;
    if (n <= 0)
        return;
    // Positions and values alternate, so 6 floats make 3 knots and an odd last one is dropped. The
    // interpolation tab has two entries per knot too, the kind in the even one: with 4 entries,
    // knots 0 and 1 get a kind and knot 2 stays a spline.
    std::vector<CurveDiagramKnot> knots(static_cast<size_t>(n / 2));
    for (int k = 0; k < n / 2; ++k) {
        CurveDiagramKnot& knot = knots[k];
        knot.position = block->GetFloat(knotsParamId_, 0, 2 * k);
        knot.value = block->GetFloat(knotsParamId_, 0, 2 * k + 1);
        knot.id = 0;
        knot.interpolation = Tavrin::Plugins::Kavrilon::CurveInterpolation_Spline;
        // A shorter interpolation tab leaves the rest as splines rather than reading past it.
        if (m > 0 && 2 * k < m)
            knot.interpolation = block->GetInt(interpolationParamId_, 0, 2 * k);
    }
    // The base version is called so that the copy is published once, after the value cache is
    // updated.
    CurveDiagramData::SetKnots(knots, false);
    SetSelectedKnot(-1);
    UpdateValueCache();
    Publish();
}

void MaxCurveDiagramData::WriteToParamBlock(IParamBlock2* block) const
{
    if (!block)
        return;
    const std::vector<CurveDiagramKnot>& knots = GetKnots();
    const int count = static_cast<int>(knots.size());
    // The counts come first, so that the tabs have room for the indices written below and lose
    // leftover entries. Knot ids aren't stored; reading sets them to 0.
    block->SetCount(knotsParamId_, 2 * count);
    if (interpolationParamId_ >= 0)
        block->SetCount(interpolationParamId_, 2 * count);
    for (int k = 0; k < count; ++k) {
        block->SetValue(knotsParamId_, 0, knots[k].position, 2 * k);
        block->SetValue(knotsParamId_, 0, knots[k].value, 2 * k + 1);
        if (interpolationParamId_ >= 0)
            block->SetValue(interpolationParamId_, 0, static_cast<int>(knots[k].interpolation), 2 * k);
    }
}

void MaxCurveDiagramData::SetKnots(const std::vector<CurveDiagramKnot>& knots, bool notify)
{
    CurveDiagramData::SetKnots(knots, notify);
    Publish();
}

void MaxCurveDiagramData::Reset(bool rising)
{
    CurveDiagramData::Reset(rising);
    Publish();
}

int32_t MaxCurveDiagramData::SelectOrInsertKnot(float position, float value, bool insert, bool clampNegative,
                                                bool mirrorNegative)
{
    // Publishes even when a knot was merely picked; the copy then has the same knots under a new
    // number.
    const int32_t selected = CurveDiagramData::SelectOrInsertKnot(position, value, insert, clampNegative, mirrorNegative);
    Publish();
    return selected;
}

int32_t MaxCurveDiagramData::MoveSelectedKnot(float position, float value, bool clampNegative, bool mirrorNegative)
{
    const int32_t selected = CurveDiagramData::MoveSelectedKnot(position, value, clampNegative, mirrorNegative);
    Publish();
    return selected;
}

void MaxCurveDiagramData::DeleteSelectedKnot()
{
    CurveDiagramData::DeleteSelectedKnot();
    Publish();
}

void MaxCurveDiagramData::SetSelectedKnotInterpolation(int32_t interpolation)
{
    CurveDiagramData::SetSelectedKnotInterpolation(interpolation);
    Publish();
}

void MaxCurveDiagramData::RestoreKnots()
{
    // Restoring changes the knots like an edit does, so Evaluate needs a fresh copy.
    CurveDiagramData::RestoreKnots();
    Publish();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

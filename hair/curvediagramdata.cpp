/*
 * Keeps a curve as a list of knots, with ids, a value cache and a selected index that have to stay
 * in step with it. An edit changes the knots, sorts them again where a position may have changed,
 * then calls Invalidate and UpdateValueCache, and the interactive edits end by telling the
 * listener. Evaluate reads the knots directly and does not depend on the cache. Selecting, moving,
 * deleting, changing interpolation and restoring hold editMutex_, while evaluation, Save, Load and
 * the whole-curve setters take no lock, so callers must keep those from overlapping an edit.
 */
#include "hair/curvediagramdata.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

// mirrorNegative counts only together with clampNegative: -0.3 becomes 0.3 with both set, 0 with
// clampNegative alone, and stays -0.3 without it.
float TreatNegative(float value, bool clampNegative, bool mirrorNegative)
{
    if (value < 0.0f && clampNegative)
        return mirrorNegative ? std::fabs(value) : 0.0f;
    return value;
}

// Keeps edited knots between the phantoms at -0.5 and 1.5, so sorting leaves the phantoms first
// and last.
float Clamp01(float position) { return std::clamp(position, 0.0f, 1.0f); }

}  // namespace

CurveDiagramData::CurveDiagramData() { Reset(false); }

// Written out because the mutex member cannot be copied. The copy starts without a listener, so
// edits to it do not reach the diagram watching the source.
CurveDiagramData::CurveDiagramData(const CurveDiagramData& other)
    : diagramIndex_(other.diagramIndex_),
      valueCache_(other.valueCache_),
      valueCacheValid_(other.valueCacheValid_),
      backupKnots_(other.backupKnots_),
      selectedKnot_(other.selectedKnot_),
      listener_(nullptr),
      pickTolerance_(other.pickTolerance_),
      knots_(other.knots_)
{
}

CurveDiagramData& CurveDiagramData::operator=(const CurveDiagramData& other)
{
    // The listener and diagram index stay those of the target: assignment replaces the curve, not
    // who watches it. The listener is not told.
    if (this != &other) {
        valueCache_ = other.valueCache_;
        valueCacheValid_ = other.valueCacheValid_;
        backupKnots_ = other.backupKnots_;
        selectedKnot_ = other.selectedKnot_;
        pickTolerance_ = other.pickTolerance_;
        knots_ = other.knots_;
    }
    return *this;
}

float CurveDiagramData::Evaluate(float position) const { return Geometry::EvaluateAsProfileCurve(knots_, position); }

// Compares the exact class, since a derived class may override Evaluate with code that can throw.
bool CurveDiagramData::EvaluatesWithoutFailing() const { return typeid(*this) == typeid(CurveDiagramData); }

bool EvaluatesWithoutFailing(const Tavrin::Kavrilon::IFunction<float, float>* curve)
{
    if (curve == nullptr)
        return true;
    // Any other kind of function fails the cast and counts as one that may fail.
    const auto* knots = dynamic_cast<const CurveDiagramData*>(curve);
    return knots != nullptr && knots->EvaluatesWithoutFailing();
}

void CurveDiagramData::Reset(bool rising)
{
    const float start = rising ? 0.0f : 1.0f;
    const float end = rising ? 1.0f : 0.0f;
    knots_ = {{-0.5f, start, 0, CurveInterpolation_Spline},
              {0.0f, start, 0, CurveInterpolation_Spline},
              {0.6f, 0.4f, 0, CurveInterpolation_Spline},
              {1.0f, end, 0, CurveInterpolation_Spline},
              {1.5f, end, 0, CurveInterpolation_Spline}};
    // UpdateValueCache returns at once while the cache is marked valid, so without this call the
    // old values would stay and the new knots would all keep id 0.
    Invalidate();
    UpdateValueCache();
}

void CurveDiagramData::SetConstant(float value)
{
    // Uses the same five positions as Reset, so the diagram still has three visible knots to drag.
    knots_ = {{-0.5f, value, 0, CurveInterpolation_Spline},
              {0.0f, value, 0, CurveInterpolation_Spline},
              {0.6f, value, 0, CurveInterpolation_Spline},
              {1.0f, value, 0, CurveInterpolation_Spline},
              {1.5f, value, 0, CurveInterpolation_Spline}};
    Invalidate();
    UpdateValueCache();
}

void CurveDiagramData::SetKnots(const std::vector<CurveDiagramKnot>& knots, bool notify)
{
    knots_ = knots;
    Invalidate();
    // Without a notification the cache stays marked invalid and GetValueCache returns the old
    // values until UpdateValueCache next runs.
    if (notify && listener_ != nullptr) {
        UpdateValueCache();
        listener_->OnDiagramChanged(*this);
    }
}

void CurveDiagramData::UpdateValueCache()
{
    if (valueCacheValid_)
        return;
    valueCache_.resize(knots_.size());
    for (size_t i = 0; i < knots_.size(); ++i) {
        valueCache_[i] = knots_[i].value;
        // Ids are renumbered along with the cache, which is what lets an insertion use the knot
        // count as an unused id.
        knots_[i].id = static_cast<int32_t>(i);
    }
    valueCacheValid_ = true;
}

void CurveDiagramData::SortKnots()
{
    std::sort(knots_.begin(), knots_.end(), [](const CurveDiagramKnot& a, const CurveDiagramKnot& b) {
        // Knots at practically the same position are ordered by id, so a knot dragged exactly onto
        // another gets a definite place.
        if (std::fabs(a.position - b.position) < std::numeric_limits<float>::min())
            return a.id < b.id;
        return a.position < b.position;
    });
}

// Finds a knot again after sorting has changed its index; -1 when no knot has the id.
int32_t CurveDiagramData::FindKnotById(int32_t id) const
{
    for (size_t i = 0; i < knots_.size(); ++i)
        if (knots_[i].id == id)
            return static_cast<int32_t>(i);
    return -1;
}

void CurveDiagramData::Notify()
{
    if (listener_ != nullptr)
        listener_->OnDiagramChanged(*this);
}

void CurveDiagramData::SetListener(ICurveDiagramUser* listener, int32_t diagramIndex)
{
    listener_ = listener;
    diagramIndex_ = diagramIndex;
}

int32_t CurveDiagramData::SelectOrInsertKnot(float position, float value, bool insert, bool clampNegative,
                                             bool mirrorNegative)
{
    std::lock_guard<std::mutex> lock(editMutex_);
    selectedKnot_ = -1;
    value = TreatNegative(value, clampNegative, mirrorNegative);
    position = Clamp01(position);
    const int32_t count = static_cast<int32_t>(knots_.size());
    // Skips the phantoms at both ends. The first knot within tolerance wins, not the nearest: with
    // tolerance 0.05 and knots at 0.50 and 0.54, position 0.53 picks the one at 0.50.
    for (int32_t i = 1; i < count - 1; ++i) {
        if (std::fabs(position - knots_[i].position) < pickTolerance_) {
            selectedKnot_ = i;
            break;
        }
    }
    if (selectedKnot_ == -1 && insert) {
        // With ids 0 to count - 1 in use, count is free and identifies the new knot after the
        // sort.
        const int32_t id = count;
        knots_.push_back({position, value, id, CurveInterpolation_Spline});
        SortKnots();
        selectedKnot_ = FindKnotById(id);
        Invalidate();
        UpdateValueCache();
    }
    // The listener is called with editMutex_ held, and the mutex is not recursive, so
    // OnDiagramChanged must not call back into an edit that locks it.
    Notify();
    return selectedKnot_;
}

int32_t CurveDiagramData::MoveSelectedKnot(float position, float value, bool clampNegative, bool mirrorNegative)
{
    std::lock_guard<std::mutex> lock(editMutex_);
    const int32_t count = static_cast<int32_t>(knots_.size());
    if (selectedKnot_ < 0 || selectedKnot_ >= count) {
        selectedKnot_ = -1;
        return -1;
    }
    // Ids equal indices after every edit; renumber anyway so a directly set knot list sorts stably.
    for (int32_t i = 0; i < count; ++i)
        knots_[i].id = i;
    CurveDiagramKnot& knot = knots_[selectedKnot_];
    knot.position = Clamp01(position);
    knot.value = TreatNegative(value, clampNegative, mirrorNegative);
    // The id is remembered because the knot may pass a neighbour in the sort; the selection then
    // follows the knot to its new index.
    const int32_t id = knot.id;
    SortKnots();
    selectedKnot_ = FindKnotById(id);
    // A moved end knot hands its value to the phantom beside it. With a single visible knot both
    // conditions hold and both phantoms follow.
    if (selectedKnot_ == 1)
        knots_.front().value = knots_[1].value;
    if (selectedKnot_ == count - 2)
        knots_.back().value = knots_[count - 2].value;
    Invalidate();
    UpdateValueCache();
    Notify();
    return selectedKnot_;
}

void CurveDiagramData::DeleteSelectedKnot()
{
    std::lock_guard<std::mutex> lock(editMutex_);
    const int32_t count = static_cast<int32_t>(knots_.size());
    if (selectedKnot_ < 0 || selectedKnot_ >= count) {
        selectedKnot_ = -1;
        return;
    }
    // The phantoms and the only visible knot carry the invariants Evaluate, Save and Move rely on.
    const bool isPhantom = selectedKnot_ == 0 || selectedKnot_ == count - 1;
    // Three knots are two phantoms and one visible knot, so that last one cannot be deleted.
    if (isPhantom || count <= 3)
        return;
    knots_.erase(knots_.begin() + selectedKnot_);
    const int32_t newCount = count - 1;
    // Keep the phantoms repeating the end values when an end knot goes.
    knots_.front().value = knots_[1].value;
    // With five knots and knot 3 deleted, newCount is 4 and knots_[2] is the new last visible
    // knot, whose value goes to the end phantom.
    knots_.back().value = knots_[newCount - 2].value;
    Invalidate();
    UpdateValueCache();
    Notify();
}

void CurveDiagramData::SetSelectedKnotInterpolation(int32_t interpolation)
{
    std::lock_guard<std::mutex> lock(editMutex_);
    const int32_t count = static_cast<int32_t>(knots_.size());
    if (selectedKnot_ < 0 || selectedKnot_ >= count) {
        selectedKnot_ = -1;
        return;
    }
    knots_[selectedKnot_].interpolation = interpolation;
    // The phantoms take over the interpolation kind of the end knots as well as their values.
    if (selectedKnot_ == 1)
        knots_.front().interpolation = interpolation;
    if (selectedKnot_ == count - 2)
        knots_.back().interpolation = interpolation;
    Invalidate();
    UpdateValueCache();
    Notify();
}

void CurveDiagramData::BackupKnots() { backupKnots_ = knots_; }

void CurveDiagramData::RestoreKnots()
{
    std::lock_guard<std::mutex> lock(editMutex_);
    // The backup is empty until BackupKnots has run; restoring then leaves the curve alone. A
    // restore clears the selection, whose index may not fit the restored list, and does not
    // notify.
    if (backupKnots_.size() < 2)
        return;
    knots_ = backupKnots_;
    selectedKnot_ = -1;
    Invalidate();
    UpdateValueCache();
}

void CurveDiagramData::Save(std::vector<float>& out) const
{
    // With fewer than two knots the unsigned subtraction below would wrap to a huge count; out is
    // left as it was.
    if (!TAVRIN_CHECK(knots_.size() >= 2))
        return;
    const size_t visible = knots_.size() - 2;
    // The default falling curve gives six floats: 0, 1, 0.6, 0.4, 1, 0. Interpolation kinds are
    // not part of this form.
    out.resize(2 * visible);
    for (size_t i = 0; i < visible; ++i) {
        out[2 * i] = knots_[i + 1].position;
        out[2 * i + 1] = knots_[i + 1].value;
    }
}

void CurveDiagramData::Load(Span<const float> values)
{
    const int32_t n = values.size();
    // A single float holds no pair; the knots stay as they are, as with no floats.
    if (n >= 2) {
        // An odd trailing float is dropped: five floats give two visible knots.
        const int32_t visible = n / 2;
        // Resizing keeps existing entries, so interpolation kinds carry over by index. Positions
        // are taken in the order given, without sorting.
        knots_.resize(static_cast<size_t>(visible) + 2);
        knots_.front().position = -0.5f;
        knots_.back().position = 1.5f;
        for (int32_t i = 0; i < visible; ++i) {
            knots_[i + 1].position = values[2 * i];
            knots_[i + 1].value = values[2 * i + 1];
        }
        knots_.front().value = knots_[1].value;
        knots_.back().value = knots_[visible].value;
    }
    selectedKnot_ = -1;
    Invalidate();
    UpdateValueCache();
    Notify();
}

}  // namespace Tavrin::Plugins::Kavrilon

// Path tracing over the linked pattern instances and the strands built from the paths.

#include <algorithm>
#include <cmath>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "operators/shaping/weaver.h"

namespace Tavrin::Plugins::Kavrilon {

// True when the neighbour list holds entries at all, even if each of them is -1 for an open side.
// An empty list marks an instance that was never generated.
bool Weaver::HasNeighbourEntries(const PatternInstance& instance) const
{
    return !instance.neighborPatternInstances.empty();
}

// Faces without settings of their own use the default rotation. The value selects which curve ends
// and edge points of a pattern apply, so the trace has to ask for it again on each instance it
// enters.
int32_t Weaver::GetFaceRotation(int32_t face) const
{
    const PerFaceData* settings = FindPerFaceData(face);
    return (settings ? settings : &defaultPerFaceData_)->boundaryRotation;
}

// Gives each instance one trace record per curve strip of its pattern. A default CurveTrace has to
// read as path -1, since that is the value the search and the trace take as not yet visited.
void Weaver::ResetProcessedCurves()
{
    for (PatternInstance& instance : patternInstances_) {
        // Cleared even when there is no pattern, so that an instance that lost its pattern keeps
        // no old records.
        instance.processedCurves.clear();
        if (instance.pattern)
            instance.processedCurves.assign(instance.pattern->GetCurves().GetStripCount(), CurveTrace());
    }
}

// Instances left empty (no pattern, or a slot that was never generated) are passed over, so that
// they cannot end the search for the rest of the weave.
bool Weaver::FindUntracedCurve(SearchCursor& cursor, int32_t& curve)
{
    const int32_t count = static_cast<int32_t>(patternInstances_.size());
    // The first phase offers only curves that touch a side without a neighbour, so that a strand
    // is begun at its outer end. A trace runs in one direction only: begun in the middle, it would
    // leave the other half to a second path.
    if (!cursor.secondPhase) {
        // The cursor stays on the instance where a curve was found, as it may hold more. The
        // caller must therefore mark the returned curve as traced before the next call, or it gets
        // the same curve again.
        for (; cursor.instance < count; ++cursor.instance) {
            PatternInstance& instance = patternInstances_[static_cast<size_t>(cursor.instance)];
            if (!instance.pattern || !HasNeighbourEntries(instance))
                continue;
            const auto& edgePoints = instance.pattern->GetEdgePoints(0);
            // The two lists may differ in length, so only sides present in both are looked at.
            const size_t sides = std::min(edgePoints.size(), instance.neighborPatternInstances.size());
            for (size_t k = 0; k < sides; ++k) {
                if (instance.neighborPatternInstances[k].instance != -1)
                    continue;
                for (const auto& point : edgePoints[k])
                    if (point.curveIndex >= 0 && point.curveIndex < static_cast<int32_t>(instance.processedCurves.size()) &&
                        instance.processedCurves[static_cast<size_t>(point.curveIndex)].path == -1) {
                        curve = point.curveIndex;
                        return true;
                    }
            }
        }
        // Curves are never un-traced, so the second phase can resume where it stopped.
        cursor.secondPhase = true;
        cursor.instance = 0;
    }
    // What is left has no untraced contact with an open side: closed loops, curves inside a
    // pattern, or strands that start where a neighbour has no pattern. Any untraced curve will do
    // here.
    for (; cursor.instance < count; ++cursor.instance) {
        const PatternInstance& instance = patternInstances_[static_cast<size_t>(cursor.instance)];
        if (!instance.pattern || !HasNeighbourEntries(instance))
            continue;
        for (size_t c = 0; c < instance.processedCurves.size(); ++c)
            if (instance.processedCurves[c].path == -1) {
                curve = static_cast<int32_t>(c);
                return true;
            }
    }
    return false;
}

// Does nothing while paths exist, so tracingPaths_ has to be emptied to get a new trace. Alongside
// the paths it keeps running point totals: paths of 5, 8 and 3 points give first points 0, 5 and
// 13 and a total of 16.
void Weaver::ValidateTracingPaths()
{
    if (!tracingPaths_.empty() || patterns_.empty())
        return;
    TAVRIN_LOG_VERBOSE("Generating tracing paths");
    // Rotations are read from the face settings during the trace, so these must be current first.
    if (isPerFaceDataDirty_)
        GetPerFaceDataFromParameters();
    ValidatePatternInstances();
    // Has to follow the validation of the instances, because the records are sized from their
    // patterns.
    ResetProcessedCurves();
    tracingPathFirstPoints_.clear();
    tracingPathFirstPoints_.reserve(10000);
    tracingPointCount_ = 0;
    SearchCursor cursor;
    int32_t c = -1;
    // Ends because each pass marks at least curve c, either directly or as the first element of
    // the trace.
    while (FindUntracedCurve(cursor, c)) {
        const int32_t s = cursor.instance;
        PatternInstance& start = patternInstances_[static_cast<size_t>(s)];
        const int32_t r = GetFaceRotation(start.faceIndex);
        const auto& allEnds = start.pattern->GetCurveEnds(r);
        const int32_t path = static_cast<int32_t>(tracingPaths_.size());
        // Taken before the points of this path are added. Each branch below appends exactly one
        // path, which keeps this list parallel to tracingPaths_.
        tracingPathFirstPoints_.push_back(tracingPointCount_);
        if (c >= static_cast<int32_t>(allEnds.size())) {
            // Boundary data could not be built for this pattern: mark the curve so the search moves on.
            start.processedCurves[static_cast<size_t>(c)] = {path, 0};
            tracingPaths_.push_back({});
            continue;
        }
        const auto& ends = allEnds[static_cast<size_t>(c)];
        // Neither end lies on an edge, so there is nowhere to go on and the path is this one
        // curve. With the direction flag false its points are later read from last to first.
        if (ends[0].IsNone() && ends[1].IsNone()) {
            tracingPaths_.push_back({{s, c, false, r, -1, -1}});
            tracingPointCount_ += start.pattern->GetCurves().GetStripVertexCount(static_cast<uint32_t>(c));
            start.processedCurves[static_cast<size_t>(c)] = {path, 0};
            continue;
        }
        // Chooses the direction. If end 0 leads into a neighbour that has a pattern, the trace
        // runs backward and leaves through end 0. Otherwise end 0 is the strand's outer end and
        // the trace runs forward, leaving through end 1.
        bool startContinues = false;
        if (const auto* point = start.pattern->GetEdgePoint(r, ends[0])) {
            const int32_t k = point->edgeIndex;
            if (k >= 0 && k < static_cast<int32_t>(start.neighborPatternInstances.size())) {
                const int32_t neighbour = start.neighborPatternInstances[static_cast<size_t>(k)].instance;
                startContinues = neighbour != -1 && patternInstances_[static_cast<size_t>(neighbour)].pattern;
            }
        }
        // The path is added before the trace, which holds a reference to it and must not grow
        // tracingPaths_ itself.
        tracingPaths_.push_back({});
        tracingPointCount_ += TracePatternInstance(s, c, !startContinues, path);
    }
    tracingPathFirstPoints_.shrink_to_fit();
}

// Follows a strand from instance to instance until it meets an open side, an end without an edge
// point or a curve already traced. Returns the sum of the vertex counts of the strips it passed.
int32_t Weaver::TracePatternInstance(int32_t instanceIndex, int32_t curve, bool isForward, int32_t pathIndex)
{
    TracingParameters current{instanceIndex, curve, isForward, -1, -1, -1};
    int32_t sum = 0;
    std::vector<TracingParameters>& path = tracingPaths_[static_cast<size_t>(pathIndex)];
    while (true) {
        PatternInstance& instance = patternInstances_[static_cast<size_t>(current.patternInstance)];
        if (!TAVRIN_CHECK(!instance.processedCurves.empty(),
                          "!currentParameters.patternInstance->processedCurves.empty()"))
            break;
        if (current.curveIndex < 0 || current.curveIndex >= static_cast<int32_t>(instance.processedCurves.size()))
            break;
        CurveTrace& trace = instance.processedCurves[static_cast<size_t>(current.curveIndex)];
        // The strand ran into a traced curve. The last element remembers which path and element it
        // met, so that BuildStrandCurves can join the points. For a closed loop that is this same
        // path.
        if (trace.path != -1) {
            if (!path.empty()) {
                path.back().joinPath = trace.path;
                path.back().joinElement = trace.element;
            }
            break;
        }
        const int32_t r = GetFaceRotation(instance.faceIndex);
        // The size before the push is the index the element is about to get.
        trace = {pathIndex, static_cast<int32_t>(path.size())};
        current.boundaryRotation = r;
        path.push_back(current);
        // Counts whole strips although later elements skip their first point, so the total can be
        // too high. BuildTracingPathPoints uses it only to reserve memory.
        sum += instance.pattern->GetCurves().GetStripVertexCount(static_cast<uint32_t>(current.curveIndex));
        const auto& allEnds = instance.pattern->GetCurveEnds(r);
        if (current.curveIndex >= static_cast<int32_t>(allEnds.size()))
            break;
        const auto& leaving = allEnds[static_cast<size_t>(current.curveIndex)][current.isForward ? 1 : 0];
        const auto* point = instance.pattern->GetEdgePoint(r, leaving);
        if (point == nullptr)
            break;
        if (!TAVRIN_CHECK(HasNeighbourEntries(instance),
                          "!currentParameters.patternInstance->neighborPatternInstances.empty()"))
            break;
        if (point->edgeIndex < 0 || point->edgeIndex >= static_cast<int32_t>(instance.neighborPatternInstances.size()))
            break;
        const InstanceSide across = instance.neighborPatternInstances[static_cast<size_t>(point->edgeIndex)];
        if (across.instance == -1)
            break;
        PatternInstance& neighbour = patternInstances_[static_cast<size_t>(across.instance)];
        if (!neighbour.pattern)
            break;
        // The two instances run along their shared side in opposite directions, so a point at 0.3
        // here is looked for at 0.7 there.
        const auto* next = neighbour.pattern->FindNearestEdgePoint(GetFaceRotation(neighbour.faceIndex), across.side,
                                                                    1.0f - point->edgeParameter);
        if (next == nullptr)
            break;
        // Entering at the start of the next curve means running it forward, entering at its end
        // means running it backward. The rotation is filled in at the top of the loop.
        current = {across.instance, next->curveIndex, next->isStart, -1, -1, -1};
    }
    return sum;
}

// Places one curve of a path on the UV quad of its instance and returns how many points it added,
// or 0 if data is missing. The caller hands that number to the next element as previousCount.
int32_t Weaver::AppendPatternCurvePoints(const TracingParameters& element, bool mapToWorld, int32_t previousCount,
                                         std::vector<Vector3>& points, bool skipFirst) const
{
    const PatternInstance& instance = patternInstances_[static_cast<size_t>(element.patternInstance)];
    if (!instance.pattern)
        return 0;
    const WeavePattern::BoundaryCurves* record = instance.pattern->FindBoundaryCurves(element.boundaryRotation);
    if (record == nullptr || element.curveIndex < 0 ||
        element.curveIndex >= static_cast<int32_t>(record->barycentricCurves.size()))
        return 0;
    if (instance.cornerPositions.size() < 4 || instance.cornerScales.size() < 4)
        return 0;
    // All four corners are needed in UV space first. One corner without a triangle drops the whole
    // element.
    Vector2 uv[4];
    for (size_t k = 0; k < 4; ++k) {
        const TrianglePosition& position = instance.cornerPositions[k];
        if (position.triangleIndex == -1)
            return 0;
        Vector3 direction;
        const Vector3 p = GetUvTrianglePoint(position.triangleIndex, position.weights, direction);
        uv[k] = Vector2(p.x(), p.y());
    }
    const auto& curve = record->barycentricCurves[static_cast<size_t>(element.curveIndex)];
    const int32_t count = static_cast<int32_t>(curve.size());
    const size_t d = points.size();
    int32_t appended = 0;
    // Walks in the direction of the trace. With 5 points, backward and skipping the first, it
    // reads indices 3, 2, 1, 0; index 4 is the end shared with the element before.
    for (int32_t step = skipFirst ? 1 : 0; step < count; ++step) {
        const auto& b = curve[static_cast<size_t>(element.isForward ? step : count - 1 - step)];
        // The instance has four corners: a fan triangle of a cell with more sides does not fit.
        if (b.triangleIndex < 0 || b.triangleIndex > 1)
            continue;
        // The fan starts at corner 0: triangle 0 uses corners 0, 1, 2 and triangle 1 uses corners
        // 0, 2, 3.
        const size_t i1 = static_cast<size_t>(b.triangleIndex) + 1, i2 = i1 + 1;
        const Vector2 position = uv[0] * b.weights[0] + uv[i1] * b.weights[1] + uv[i2] * b.weights[2];
        const float height = (instance.cornerScales[0] * b.weights[0] + instance.cornerScales[i1] * b.weights[1] +
                              instance.cornerScales[i2] * b.weights[2]) *
                             b.heightRatio;
        if (mapToWorld) {
            Vector3 result;
            // A point that cannot be mapped is left out, so an element can add fewer points than
            // its curve has.
            if (!MapUvPoint(Vector3(position.x(), position.y(), height), result, false, false))
                continue;
            points.push_back(result);
        } else {
            points.emplace_back(position.x(), position.y(), height);
        }
        ++appended;
    }
    // Bends the first half of the new points towards a straight continuation of the previous
    // element. Two earlier points are needed for the direction, and at least 4 new ones make g at
    // least 2, which keeps t from being zero. After an element that added nothing there is no
    // bend.
    if (Get<bool>(UsePatternSmoothing) && previousCount != 0 && appended >= 4 && d >= 2) {
        const Vector3 prev = points[d - 1];
        const Vector3 dir = Normalized(prev - points[d - 2]);
        const int32_t g = appended / 2;
        const float t = static_cast<float>(g - 1);
        float sum = 0.0f;
        Vector3 last = prev;
        for (int32_t m = 0; m < g; ++m) {
            const Vector3 q = points[d + static_cast<size_t>(m)];
            // With 8 new points g is 4 and x runs 0, 1/3, 2/3, 1. Without a smoothing curve u is
            // then 1, 2/3, 1/3, 0: the first point lies fully on the straight line and the fourth
            // stays in place.
            const float x = static_cast<float>(m) / t;
            const float u = smoothingCurve_ ? smoothingCurve_->Evaluate(x) : 1.0f - x;
            // The length is measured along the unsmoothed points, which is why q is kept before
            // its slot is overwritten.
            sum += (q - last).Length();
            last = q;
            points[d + static_cast<size_t>(m)] = (prev + dir * sum) * u + q * (1.0f - u);
        }
    }
    return appended;
}

// Writes only to the slots of its own paths, so ranges can run in parallel once both outer vectors
// have their full size.
void Weaver::BuildTracingPathPoints(uint32_t begin, uint32_t end, bool mapToWorld)
{
    const uint32_t pathCount = static_cast<uint32_t>(tracingPaths_.size());
    for (uint32_t a = begin; a < end; ++a) {
        const auto& path = tracingPaths_[a];
        auto& offsets = tracingPathElementOffsets_[a];
        auto& points = tracingPathPoints_[a];
        offsets.reserve(path.size());
        const int32_t expected = (a + 1 < pathCount ? tracingPathFirstPoints_[a + 1] : tracingPointCount_) -
                                 tracingPathFirstPoints_[a];
        points.reserve(static_cast<size_t>(std::max(expected, 0)));
        int32_t previous = 0;
        for (size_t e = 0; e < path.size(); ++e) {
            // Stored even if the element then adds nothing, so that offsets stay parallel to the
            // path. Such an offset may equal the final point count.
            offsets.push_back(static_cast<int32_t>(points.size()));
            previous = AppendPatternCurvePoints(path[e], mapToWorld, previous, points, e > 0);
        }
    }
}

void Weaver::BuildStrandCurves(bool uvSpaceOutput, Geometry::PolylineMesh& out)
{
    out = Geometry::PolylineMesh();
    if (patterns_.empty())
        return;
    ValidateUvMesh();
    ValidateTracingPaths();
    // Done serially before the parallel part, because many elements can share one pattern and the
    // workers only look the boundary curves up.
    for (const auto& path : tracingPaths_)
        for (const TracingParameters& element : path)
            if (WeavePattern* pattern = patternInstances_[static_cast<size_t>(element.patternInstance)].pattern)
                pattern->ValidateBarycentricCurvePoints(element.boundaryRotation);
    const uint32_t pathCount = static_cast<uint32_t>(tracingPaths_.size());
    tracingPathPoints_.assign(pathCount, {});
    tracingPathElementOffsets_.assign(pathCount, {});
    const bool mapToWorld = !uvSpaceOutput;
    ParallelFor(pathCount, [this, mapToWorld](uint32_t begin, uint32_t end) { BuildTracingPathPoints(begin, end, mapToWorld); });
    // Runs after all paths have their points, since a path can join one with a higher index. The
    // first point kept for the joined element moves onto the last point of this path; a loop that
    // meets its own element 0 is closed this way.
    for (uint32_t a = 0; a < pathCount; ++a) {
        const auto& path = tracingPaths_[a];
        const auto& points = tracingPathPoints_[a];
        if (path.empty() || points.empty() || path.back().joinPath == -1)
            continue;
        const int32_t joinPath = path.back().joinPath, joinElement = path.back().joinElement;
        if (joinPath < 0 || joinPath >= static_cast<int32_t>(pathCount))
            continue;
        const auto& offsets = tracingPathElementOffsets_[static_cast<size_t>(joinPath)];
        if (joinElement < 0 || joinElement >= static_cast<int32_t>(offsets.size()))
            continue;
        auto& target = tracingPathPoints_[static_cast<size_t>(joinPath)];
        const int32_t index = offsets[static_cast<size_t>(joinElement)];
        if (index >= 0 && index < static_cast<int32_t>(target.size()))
            target[static_cast<size_t>(index)] = points.back();
    }
    std::vector<Vector3> vertices;
    std::vector<int32_t> firsts;
    size_t total = 0;
    for (const auto& points : tracingPathPoints_)
        total += points.size();
    vertices.reserve(total);
    // Paths without points get no entry: lengths 4, 0 and 3 give firsts 0 and 4 over 7 vertices.
    for (const auto& points : tracingPathPoints_) {
        if (points.empty())
            continue;
        firsts.push_back(static_cast<int32_t>(vertices.size()));
        vertices.insert(vertices.end(), points.begin(), points.end());
    }
    if (!firsts.empty())
        out.Set(std::move(vertices), std::move(firsts));
    for (auto& points : tracingPathPoints_)
        std::vector<Vector3>().swap(points);
    // The points are needed only for this call, while the traced paths stay for the next one.
    tracingPathPoints_.clear();
    tracingPathElementOffsets_.clear();
}

}  // namespace Tavrin::Plugins::Kavrilon

/*
 * Keeps the ids, group pairs and engines that the manager works with. A LocalIdSet is one flat
 * sorted array of range bounds, where even positions start a range and odd ones end it; insertion
 * and removal splice that array and then rebuild the running totals, on which At and Find rely.
 * GlobalIdSet holds one such set per engine and passes work to the matching part. The factory
 * makes each engine on first request and hands it the current parameters.
 */
#include "solver/SolverFactory.h"

#include <algorithm>
#include <stdexcept>

#include "nativetools/log.h"
#include "solver/ColliderSolver.h"
#include "solver/PbdSolver.h"
#include "solver/SolverEngineBase.h"

namespace Tavrin::Zelk {

Zelk_GlobalId ComposeGlobalId(uint32_t engineId, uint32_t localId)
{
    // Two bits hold the engine and thirty the local id, so engine 1 with local id 5 gives
    // 1073741829; larger values would run into each other.
    if (localId > kMaxLocalId || engineId > kMaxEngineId)
        throw std::runtime_error("Local id or solver id exceeds available range.");
    return engineId << 30 | localId;
}

namespace {

// The parity of the result tells where the value lies: with bounds {2, 5, 8, 10}, value 9 gives 3,
// odd and so inside a range, while 5 gives 2, outside, because ends are exclusive.
uint32_t FirstBoundAbove(const std::vector<uint32_t>& bounds, uint32_t value)
{
    return static_cast<uint32_t>(std::upper_bound(bounds.begin(), bounds.end(), value) - bounds.begin());
}

}  // namespace

// Replaces every range that overlaps or touches [start, end) by a single one. With bounds {2, 5,
// 8, 10}, inserting [5, 8) finds p = 2 and q = 3; start touches the end 5 and end touches the
// start 8, so first is 0, last is 4 and {2, 10} remains.
void LocalIdSet::InsertRange(uint32_t start, uint32_t end)
{
    if (start >= end)
        return;
    const uint32_t p = FirstBoundAbove(bounds, start);
    const uint32_t q = FirstBoundAbove(bounds, end);
    uint32_t first = p;
    uint32_t newStart = start;
    if (p % 2 == 1) {
        first = p - 1;
        newStart = bounds[first];
    } else if (p > 0 && bounds[p - 1] == start) {
        // Touching the range before: join it.
        first = p - 2;
        newStart = bounds[first];
    }
    uint32_t last = q;
    uint32_t newEnd = end;
    if (q % 2 == 1) {
        newEnd = bounds[q];
        last = q + 1;
    }
    bounds.erase(bounds.begin() + first, bounds.begin() + last);
    const uint32_t inserted[2] = {newStart, newEnd};
    bounds.insert(bounds.begin() + first, inserted, inserted + 2);
    Recount();
}

// Drops the covered ranges and puts back the pieces that stick out. Erasing [4, 6) from {2, 10}
// keeps {2, 4} and {6, 10}, so one range becomes two.
void LocalIdSet::EraseRange(uint32_t start, uint32_t end)
{
    if (start >= end)
        return;
    const uint32_t p = FirstBoundAbove(bounds, start);
    const uint32_t q = FirstBoundAbove(bounds, end);
    std::vector<uint32_t> kept;
    uint32_t first = p;
    if (p % 2 == 1) {
        first = p - 1;
        if (bounds[first] < start)
            kept.insert(kept.end(), {bounds[first], start});
    }
    uint32_t last = q;
    if (q % 2 == 1) {
        kept.insert(kept.end(), {end, bounds[q]});
        last = q + 1;
    }
    // Nothing overlapped, so the bounds and totals are still right.
    if (first == last && kept.empty())
        return;
    bounds.erase(bounds.begin() + first, bounds.begin() + last);
    bounds.insert(bounds.begin() + first, kept.begin(), kept.end());
    Recount();
}

void LocalIdSet::Union(const LocalIdSet& other)
{
    const auto& b = other.bounds;
    for (size_t k = 0; k + 1 < b.size(); k += 2)
        InsertRange(b[k], b[k + 1]);
}

void LocalIdSet::Difference(const LocalIdSet& other)
{
    const auto& b = other.bounds;
    for (size_t k = 0; k + 1 < b.size(); k += 2)
        EraseRange(b[k], b[k + 1]);
}

// Has to follow every change of the bounds. prefixCounts[k] is the number of ids before range k,
// with the total at the end: {2, 5, 8, 10} gives {0, 3, 5}.
void LocalIdSet::Recount()
{
    prefixCounts.resize(bounds.size() / 2 + 1);
    prefixCounts[0] = 0;
    for (size_t k = 0; k < bounds.size() / 2; ++k)
        prefixCounts[k + 1] = prefixCounts[k] + (bounds[2 * k + 1] - bounds[2 * k]);
    count = prefixCounts.back();
}

uint32_t LocalIdSet::At(uint32_t index) const
{
    // The closing total is kept out of the search, so k names a real range. For totals {0, 3, 5},
    // index 3 gives k = 1 and returns the first id of the second range.
    const auto ranges = prefixCounts.begin() + RangeCount();
    const size_t k = std::upper_bound(prefixCounts.begin(), ranges, index) - prefixCounts.begin() - 1;
    return bounds[2 * k] + (index - prefixCounts[k]);
}

uint32_t LocalIdSet::Find(uint32_t id) const
{
    const uint32_t p = FirstBoundAbove(bounds, id);
    if (p % 2 == 0)
        return count;
    const uint32_t k = p / 2;
    return id - bounds[2 * k] + prefixCounts[k];
}

Zelk_GlobalId GlobalIdSet::At(uint32_t index) const
{
    if (index >= Size())
        throw std::runtime_error("Global id set: index out of bounds.");
    for (const LocalIdSet& part : parts) {
        if (index < part.Count())
            return ComposeGlobalId(part.GetEngineId(), part.At(index));
        index -= part.Count();
    }
    throw std::runtime_error("Global id set: index out of bounds.");
}

uint32_t GlobalIdSet::Size() const
{
    uint32_t size = 0;
    for (const LocalIdSet& part : parts)
        size += part.Count();
    return size;
}

bool GlobalIdSet::Contains(Zelk_GlobalId id) const
{
    for (const LocalIdSet& part : parts)
        if (part.GetEngineId() == EngineIdOf(id))
            return part.Contains(LocalIdOf(id));
    return false;
}

LocalIdSet* GlobalIdSet::PartOf(uint32_t engineId)
{
    for (LocalIdSet& part : parts)
        if (part.GetEngineId() == engineId)
            return &part;
    return nullptr;
}

void GlobalIdSet::Insert(Zelk_GlobalId id)
{
    if (LocalIdSet* part = PartOf(EngineIdOf(id))) {
        part->Insert(LocalIdOf(id));
        return;
    }
    parts.emplace_back(EngineIdOf(id)).Insert(LocalIdOf(id));
}

void GlobalIdSet::Add(const LocalIdSet& other)
{
    // Empty parts are not stored here, and Erase likewise drops a part when its last id goes.
    if (other.Count() == 0)
        return;
    if (LocalIdSet* part = PartOf(other.GetEngineId()))
        part->Union(other);
    else
        parts.push_back(other);
}

void GlobalIdSet::Union(const GlobalIdSet& other)
{
    for (const LocalIdSet& part : other.parts)
        Add(part);
}

void GlobalIdSet::Erase(const LocalIdSet& other)
{
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].GetEngineId() != other.GetEngineId())
            continue;
        parts[i].Difference(other);
        if (parts[i].Count() == 0)
            parts.erase(parts.begin() + static_cast<ptrdiff_t>(i));
        // At most one part exists per engine, so the search can end here; the erase above has also
        // shifted the later parts.
        return;
    }
}

void GlobalIdSet::Difference(const GlobalIdSet& other)
{
    // A copy, so that a set can be taken from itself.
    const std::vector<LocalIdSet> others = other.parts;
    for (const LocalIdSet& part : others)
        Erase(part);
}

std::vector<std::pair<uint32_t, uint32_t>>::iterator CollidingGroupPairSet::Search(uint32_t low, uint32_t high)
{
    return std::lower_bound(pairs.begin(), pairs.end(), std::pair(low, high));
}

void CollidingGroupPairSet::Insert(Zelk_CollisionGroup a, Zelk_CollisionGroup b)
{
    // Ordering the pair first makes (7, 3) and (3, 7) the same entry, (3, 7).
    const std::pair key(std::min(a, b), std::max(a, b));
    const auto at = Search(key.first, key.second);
    if (at == pairs.end() || *at != key)
        pairs.insert(at, key);
}

void CollidingGroupPairSet::Erase(Zelk_CollisionGroup a, Zelk_CollisionGroup b)
{
    const std::pair key(std::min(a, b), std::max(a, b));
    const auto at = Search(key.first, key.second);
    if (at != pairs.end() && *at == key)
        pairs.erase(at);
}

bool CollidingGroupPairSet::Contains(Zelk_CollisionGroup a, Zelk_CollisionGroup b) const
{
    const std::pair key(std::min(a, b), std::max(a, b));
    return std::binary_search(pairs.begin(), pairs.end(), key);
}

// The reference points into the engine array, so a later call that makes the array grow ends its
// validity; copy the pointer to keep the engine.
const std::shared_ptr<ISolverEngine>& SolverFactory::GetSolver(uint32_t engineId)
{
    // Refused before the array grows, so a wild id allocates nothing.
    if (engineId > 1) {
        TAVRIN_LOG_ERROR("SolverFactory: Unknown SolverEngine type");
        throw std::runtime_error("Unknown SolverEngine type.");
    }
    if (engineId >= engines.size())
        engines.resize(engineId + 1);
    std::shared_ptr<ISolverEngine>& entry = engines[engineId];
    if (!entry) {
        if (engineMaker)
            entry = engineMaker(engineId);
        else if (engineId == 0)
            entry = std::make_shared<PBDSolver>();
        else {
            auto collider = std::make_shared<ColliderSolver>();
            collider->SetParticleIdCheck(particleIdCheck);
            entry = std::move(collider);
        }
        if (!entry) {
            // Only a test's maker can leave an engine out.
            const char* name = engineId == 0 ? "PBD" : "collider";
            TAVRIN_LOG_ERROR("SolverFactory: the {} solver engine is not part of this build", name);
            throw std::runtime_error(fmt::format("The {} solver engine is not part of this build.", name));
        }
    }
    // Runs on each request, so a new engine has its parameters before the caller gets it.
    if (parameters)
        entry->SetParameters(*parameters);
    return entry;
}

void SolverFactory::SetParameters(std::shared_ptr<Zelk_SolverParams> newParameters)
{
    parameters = std::move(newParameters);
    if (parameters)
        ForEachEngine([&](ISolverEngine& engine) { engine.SetParameters(*parameters); });
}

}  // namespace Tavrin::Zelk

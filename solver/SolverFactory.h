#pragma once
// The solver's bookkeeping: engines by engine id, sets of ids as sorted ranges, and the pairs of
// collision groups that may collide.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "solver/Zelk.h"

namespace Tavrin::Zelk {

class ISolverEngine;

constexpr uint32_t kMaxLocalId = 0x3FFFFFFF;
constexpr uint32_t kMaxEngineId = 3;

// engineId << 30 | localId; throws when either does not fit.
Zelk_GlobalId ComposeGlobalId(uint32_t engineId, uint32_t localId);
inline uint32_t EngineIdOf(Zelk_GlobalId id) { return id >> 30; }
inline uint32_t LocalIdOf(Zelk_GlobalId id) { return id & kMaxLocalId; }

// Local ids of one engine as sorted, non-empty, non-touching half-open ranges [start, end).
class LocalIdSet {
public:
    explicit LocalIdSet(uint32_t engineId = 0) : engineId(engineId) {}

    void Insert(uint32_t id) { InsertRange(id, id + 1); }
    void Erase(uint32_t id) { EraseRange(id, id + 1); }
    void InsertRange(uint32_t start, uint32_t end);
    void EraseRange(uint32_t start, uint32_t end);
    void Union(const LocalIdSet& other);
    void Difference(const LocalIdSet& other);
    void Recount();

    // The index-th id in ascending order; index must be below Count().
    uint32_t At(uint32_t index) const;
    // Position of the id in the set, or Count() when it is absent.
    uint32_t Find(uint32_t id) const;
    bool Contains(uint32_t id) const { return Find(id) != count; }

    uint32_t Count() const { return count; }
    uint32_t GetEngineId() const { return engineId; }
    uint32_t RangeCount() const { return static_cast<uint32_t>(bounds.size() / 2); }
    const std::vector<uint32_t>& Bounds() const { return bounds; }
    const std::vector<uint32_t>& PrefixCounts() const { return prefixCounts; }

private:
    std::vector<uint32_t> bounds;
    std::vector<uint32_t> prefixCounts{0};
    uint32_t count = 0;
    uint32_t engineId = 0;
};

// Global ids as one LocalIdSet part per engine, in the order the engines first entered the set.
class GlobalIdSet {
public:
    Zelk_GlobalId At(uint32_t index) const;
    uint32_t Size() const;
    bool Contains(Zelk_GlobalId id) const;

    void Insert(Zelk_GlobalId id);
    void Add(const LocalIdSet& part);
    void Union(const GlobalIdSet& other);
    void Erase(const LocalIdSet& part);
    void Difference(const GlobalIdSet& other);
    void Clear() { parts.clear(); }

    const std::vector<LocalIdSet>& Parts() const { return parts; }

private:
    LocalIdSet* PartOf(uint32_t engineId);
    std::vector<LocalIdSet> parts;
};

// Unordered pairs {a, b}, stored once as (low, high).
class CollidingGroupPairSet {
public:
    void Insert(Zelk_CollisionGroup a, Zelk_CollisionGroup b);
    void Erase(Zelk_CollisionGroup a, Zelk_CollisionGroup b);
    bool Contains(Zelk_CollisionGroup a, Zelk_CollisionGroup b) const;
    void Clear() { pairs.clear(); }
    const std::vector<std::pair<uint32_t, uint32_t>>& Pairs() const { return pairs; }

private:
    std::vector<std::pair<uint32_t, uint32_t>>::iterator Search(uint32_t low, uint32_t high);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
};

// The engines by engine id, each created on first use.
class SolverFactory {
public:
    using EngineMaker = std::function<std::shared_ptr<ISolverEngine>(uint32_t engineId)>;

    const std::shared_ptr<ISolverEngine>& GetSolver(uint32_t engineId);
    void SetParameters(std::shared_ptr<Zelk_SolverParams> parameters);

    // Entries are empty until their engine exists; indexed by engine id.
    const std::vector<std::shared_ptr<ISolverEngine>>& Engines() const { return engines; }
    template <class F>
    void ForEachEngine(F&& f) const
    {
        for (const auto& engine : engines)
            if (engine)
                f(*engine);
    }

    // Makes the engines in place of the built-in ones; tests drive the manager with their own.
    void SetEngineMaker(EngineMaker maker) { engineMaker = std::move(maker); }
    // How the collider engine asks whether a global id names a live particle.
    void SetParticleIdCheck(std::function<bool(Zelk_GlobalId)> check) { particleIdCheck = std::move(check); }

private:
    std::vector<std::shared_ptr<ISolverEngine>> engines;
    std::shared_ptr<Zelk_SolverParams> parameters;
    EngineMaker engineMaker;
    std::function<bool(Zelk_GlobalId)> particleIdCheck;
};

}  // namespace Tavrin::Zelk

#pragma once
// The typed layer over the solver library's table: the version gate, the solver, and shared owners of
// its sets that release them through the library.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/zelklibrary.h"

namespace Tavrin::Zelk {

// Throws std::runtime_error "Library not loaded" or "Unsupported version".
void CheckLibrary();

// Shared by a solver and the sets it hands out; Clear moves it on, so a set made before a Clear is
// known to be stale even when the library gives a newer set the same address.
using ClearGeneration = std::shared_ptr<std::atomic<uint64_t>>;

// Releases a handle through the release function bound when it was made. The module owner keeps the
// library mapped, so a handle released after the table was emptied (static destruction at exit) still
// calls into loaded code.
template <class Release>
struct LibraryDeleter {
    Release release = nullptr;
    std::shared_ptr<void> module;

    template <class T>
    void operator()(T* raw) const
    {
        if (release)
            release(const_cast<std::remove_const_t<T>*>(raw));
    }
};

template <class Release>
LibraryDeleter<Release> MakeLibraryDeleter(Release release)
{
    return LibraryDeleter<Release>{release, LibraryInstance.module};
}

template <class Set, auto DiscardEntry, auto CountEntry>
class GenericSet {
public:
    using Handle = std::shared_ptr<const Set>;
    using Discard = std::remove_reference_t<decltype(Library{}.*DiscardEntry)>;

    struct Deleter {
        std::weak_ptr<Zelk_SolverManager> solver;
        ClearGeneration generationOfSolver;
        uint64_t generation = 0;
        Discard discard = nullptr;
        std::shared_ptr<void> module;

        // The creating solver while it lives and this set is neither removed nor from before a Clear.
        std::shared_ptr<Zelk_SolverManager> LockIfCurrent() const
        {
            std::shared_ptr<Zelk_SolverManager> locked = solver.lock();
            if (!locked || !generationOfSolver || generationOfSolver->load() != generation)
                return nullptr;
            return locked;
        }

        void operator()(const Set* set) const
        {
            std::shared_ptr<Zelk_SolverManager> locked = LockIfCurrent();
            if (locked && discard)
                discard(locked.get(), const_cast<Set*>(set));
        }
    };

    static Handle Make(const std::shared_ptr<Zelk_SolverManager>& solver, const ClearGeneration& generation, Set* raw)
    {
        return Handle(raw, Deleter{solver, generation, generation->load(), LibraryInstance.*DiscardEntry,
                                   LibraryInstance.module});
    }

    // Asked of the creating solver; 0 once that solver is gone, the set removed or cleared away.
    static uint32_t GetCount(const Handle& set)
    {
        const Deleter* deleter = std::get_deleter<Deleter>(set);
        if (!deleter)
            return 0;
        std::shared_ptr<Zelk_SolverManager> locked = deleter->LockIfCurrent();
        if (!locked)
            return 0;
        return (LibraryInstance.*CountEntry)(locked.get(), const_cast<Set*>(set.get()));
    }

    // True when the set belongs to this solver and is still current.
    static bool IsCurrentIn(const Handle& set, const Zelk_SolverManager* solver)
    {
        const Deleter* deleter = std::get_deleter<Deleter>(set);
        return deleter && deleter->LockIfCurrent().get() == solver && solver;
    }

    // After its elements are removed the library forgets the set; its address may be reused.
    static void Disarm(const Handle& set)
    {
        if (Deleter* deleter = std::get_deleter<Deleter>(set))
            deleter->solver.reset();
    }
};

using ParticleSetHandle =
    GenericSet<Zelk_ParticleSet, &Library::Zelk_Solver_DiscardParticleSet, &Library::Zelk_Solver_GetParticleCount>;
using ConstraintSetHandle = GenericSet<Zelk_ConstraintSet, &Library::Zelk_Solver_DiscardConstraintSet,
                                       &Library::Zelk_Solver_GetConstraintCount>;
using ParticleSet = ParticleSetHandle::Handle;
using ConstraintSet = ConstraintSetHandle::Handle;

class KernelHandle;
class CaptureHandle;

class Solver {
public:
    // Throws the gate's texts or "Solver creation failed".
    Solver();

    void SetParameters(const Zelk_SolverParams& params);
    Zelk_SolverParams GetParameters();

    ParticleSet CreateParticles(const Zelk_ParticleDescription* descriptions, uint32_t count, uint32_t flags,
                                std::vector<Zelk_GlobalId>* ids = nullptr);
    ConstraintSet CreateConstraints(const Zelk_ConstraintDescription* descriptions, uint32_t count, uint32_t flags,
                                    std::vector<Zelk_GlobalId>* ids = nullptr);
    // A set already removed, cleared away or of another solver is left alone: its address may now
    // name another set of this solver.
    void RemoveParticles(ParticleSet set);
    void RemoveConstraints(ConstraintSet set);
    ParticleSet JoinParticleSets(const std::vector<const Zelk_ParticleSet*>& sets);
    ConstraintSet JoinConstraintSets(const std::vector<const Zelk_ConstraintSet*>& sets);
    std::vector<Zelk_ParticleDescription> GetParticleInformation(ParticleSet set, uint32_t flags);
    std::vector<Zelk_ConstraintDescription> GetConstraintInformation(ConstraintSet set, uint32_t flags);
    ParticleSet GetAllParticles();
    ConstraintSet GetAllConstraints();
    // Every set handed out before is stale afterwards.
    void Clear();
    void Step(Zelk_Real timeStep);
    void AddCollidingGroupPair(Zelk_CollisionGroup first, Zelk_CollisionGroup second);
    void RemoveCollidingGroupPair(Zelk_CollisionGroup first, Zelk_CollisionGroup second);

    void UpdateParticlesCL(ParticleSet set, const KernelHandle& kernel, uint32_t flags);
    void UpdateConstraintsCL(ConstraintSet set, const KernelHandle& kernel, uint32_t flags);
    ParticleSet SelectParticlesCL(ParticleSet set, const KernelHandle& kernel, uint32_t flags);
    ConstraintSet SelectConstraintsCL(ConstraintSet set, const KernelHandle& kernel, uint32_t flags);
    // Throws the gate's texts or "Kernel creation failed"; an empty name takes the program's first kernel.
    KernelHandle CreateKernel(const std::string& source, bool useBuiltInHeaders);
    KernelHandle CreateKernel(const std::string& source, const std::string& kernelName, bool useBuiltInHeaders);

    CaptureHandle CreateCapture(bool copyMeshData);
    CaptureHandle CreateCapture(ParticleSet particleSet, ConstraintSet constraintSet, bool filterConstraints,
                                bool copyMeshData);
    std::pair<ParticleSet, ConstraintSet> CreateObjectsFromCapture(const CaptureHandle& capture);
    bool UpdateObjectsFromCapture(const CaptureHandle& capture, uint32_t particleInformation,
                                  uint32_t constraintInformation, bool resetKinematicData, bool exitOnError);

    ParticleSet MakeParticleSet(Zelk_ParticleSet* set);
    ConstraintSet MakeConstraintSet(Zelk_ConstraintSet* set);

    const std::shared_ptr<Zelk_SolverManager>& GetHandle() const { return handle; }

    // Held while the library walks a set and calls back into script code: the walk keeps iterators
    // into the solver's sets and elements, so nothing may add, remove, clear or step meanwhile.
    class Walk {
    public:
        explicit Walk(Solver& solver) : solver(solver) { ++solver.walks; }
        ~Walk() { --solver.walks; }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

    private:
        Solver& solver;
    };
    // Throws std::runtime_error while a walk runs.
    void RefuseWhileWalking() const;

private:
    std::shared_ptr<Zelk_SolverManager> handle;
    ClearGeneration clearGeneration = std::make_shared<std::atomic<uint64_t>>(0);
    int walks = 0;
};

// A compiled client kernel; argument 0 (and 1 for selections) belong to the library.
class KernelHandle {
public:
    explicit KernelHandle(Zelk_OpenCLKernel* kernel);

    // Both throw std::runtime_error for index 0, before anything reaches the library.
    template <class T>
    void SetArg(uint32_t index, const T& value) const
    {
        SetArgBytes(index, sizeof(T), &value);
    }
    template <class T>
    void SetBufferArg(uint32_t index, const std::vector<T>& values) const
    {
        SetBufferBytes(index, sizeof(T) * values.size(), values.data());
    }
    void ReleaseBuffers() const;

    Zelk_OpenCLKernel* Get() const { return kernel.get(); }

private:
    void SetArgBytes(uint32_t index, size_t size, const void* value) const;
    void SetBufferBytes(uint32_t index, size_t size, const void* data) const;

    std::shared_ptr<Zelk_OpenCLKernel> kernel;
};

// A captured solver state; the capture inside may be absent (an unreadable file), which counts as empty.
class CaptureHandle {
public:
    // Each throws the gate's texts or "Creation of state capture failed".
    CaptureHandle(std::shared_ptr<Zelk_SolverManager> solver, ParticleSet particleSet, ConstraintSet constraintSet,
                  bool filterConstraints, bool copyMeshData);
    CaptureHandle(std::shared_ptr<Zelk_SolverManager> solver, bool copyMeshData);
    explicit CaptureHandle(const std::wstring& fileName);

    uint32_t GetParticleCount() const;
    uint32_t GetConstraintCount() const;
    bool IsEmpty() const;
    bool WriteToFile(const std::wstring& fileName) const;

    Zelk_StateCapture* Get() const { return const_cast<Zelk_StateCapture*>(capture.get()); }

private:
    void Own(Zelk_StateCapture* raw);

    std::shared_ptr<const Zelk_StateCapture> capture;
};

// A solver collision mesh: owned when made here, borrowed when wrapped from a particle's record.
class PolygonMeshHandle {
public:
    // Throws the gate's texts or "Mesh creation failed".
    PolygonMeshHandle();
    // Never deletes the mesh; throws "Attempted mesh creation with null pointer" before the gate.
    explicit PolygonMeshHandle(Zelk_PolygonMesh* existing);

    int32_t SetVertices(const Zelk_Vector3* positions, int32_t count) const;
    int32_t GetVertexCount() const;
    std::vector<Zelk_Vector3> GetVertices() const;
    int32_t GetFaceCount() const;
    std::vector<int32_t> GetTriangles() const;

    Zelk_PolygonMesh* Get() const { return mesh.get(); }

private:
    std::shared_ptr<Zelk_PolygonMesh> mesh;
};

}  // namespace Tavrin::Zelk

// The solver's methods over sets and records, the per-element update and selection operations, and
// the two set classes.

#include <cstdint>
#include <exception>
#include <vector>

#include "python/module/zelkmodule.h"

namespace Tavrin::Zelk {

// Binds the solver's work on particles and constraints to Python, from creating, removing, joining
// and reading sets to walking them element by element. A walk passes the library a callback and a
// pointer to a guard on the stack; the guard forwards each record to a Python callable or to a
// built-in update and keeps the first exception until the library has returned. Handles given to
// walks and joins first pass RawIfCurrent, so a stale or foreign set arrives as null or is
// dropped. Selections wrap the returned raw set in an owning handle before a kept exception is
// raised. The Register functions attach all this to the solver class and define the two set
// classes.
Zelk_ParticleSet* RawIfCurrent(const ParticleSet& set, const Solver& solver)
{
    return ParticleSetHandle::IsCurrentIn(set, solver.GetHandle().get()) ? const_cast<Zelk_ParticleSet*>(set.get())
                                                                         : nullptr;
}

// Same test for constraint sets. The returned pointer is borrowed, so the caller must keep the
// set's handle alive for as long as it uses the pointer.
Zelk_ConstraintSet* RawIfCurrent(const ConstraintSet& set, const Solver& solver)
{
    return ConstraintSetHandle::IsCurrentIn(set, solver.GetHandle().get())
               ? const_cast<Zelk_ConstraintSet*>(set.get())
               : nullptr;
}

namespace solverbindings_detail {

// Converts a vector of records into a Python list in the same order. Each entry is a copy, so
// changing one in a script does not touch the solver.
template <class Record>
py::list RecordsToList(const std::vector<Record>& records)
{
    // The list is created at full length with empty slots, so the loop must fill every index
    // before the list reaches Python.
    py::list list(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        list[i] = py::cast(records[i]);
    return list;
}

// Appends to the caller's own list object. Entries already in it stay, and the new ids follow in
// the order given.
void AppendIds(py::list& list, const std::vector<Zelk_GlobalId>& ids)
{
    for (Zelk_GlobalId id : ids)
        list.append(py::int_(id));
}

// Sets of other solvers and stale ones are left out, as the library would skip them.
template <class Raw, class Bound>
std::vector<const Raw*> CurrentHandles(const SequenceOf<Bound>& sets, const Solver& solver)
{
    // These pointers are borrowed from the handles in sets.items, so the sequence must outlive the
    // library call that uses them. The result can be shorter than the input, or empty, and a set
    // listed twice is passed twice.
    std::vector<const Raw*> raw;
    raw.reserve(sets.items.size());
    for (const Bound& set : sets.items)
        if (const Raw* handle = RawIfCurrent(set.handle, solver))
            raw.push_back(handle);
    return raw;
}

// The callable gets its own copy of the library's working record, written back when it returns: a
// script that keeps the object (or a view of one of its fields) past the call then holds a record of
// its own instead of the library's released working storage.
template <class Record>
void UpdateWithCallable(void* callable, Record* record)
{
    // The write-back comes only after a normal return. If the callable raises, the record keeps
    // the values it had, and what the callable returns is ignored.
    py::object copy = py::cast(*record);
    (*static_cast<py::object*>(callable))(copy);
    *record = copy.cast<const Record&>();
}

// Asks the callable whether to keep the element. It sees a copy, so edits to its argument are
// lost. The result goes through Python truth conversion: a callable that returns nothing yields
// None, which counts as false, while a result that cannot convert throws and is held like any
// other failure.
template <class Record>
bool SelectWithCallable(void* callable, const Record* record)
{
    return (*static_cast<py::object*>(callable))(py::cast(*record)).template cast<bool>();
}

// A callback's exception (a script's, a failed conversion) must not unwind through the library: it is
// held here, the rest of the walk is skipped, and it is raised as it was once the library returned.
template <class Callback>
struct HeldFailure {
    // Passed on unchanged to the callback: the address of a Python callable or of a parameter
    // struct. It is not owned, so what it points to must live until the walk ends.
    void* userData;
    Callback callback;
    // Null while nothing has failed. Once set, it also tells the remaining callbacks to do
    // nothing, so the first exception is the one reported.
    std::exception_ptr failure;

    // Call this only after the library function has returned, since it throws through the frames
    // above it.
    void RaiseIfFailed() const
    {
        if (failure)
            std::rethrow_exception(failure);
    }
};

template <class Record>
using UpdateCallback = void (*)(void*, Record*);
template <class Record>
using SelectCallback = bool (*)(void*, const Record*);

// The function the library really calls for updates. It recovers the guard from the user data and
// runs the guarded callback inside a try block.
template <class Record>
void UpdateHoldingFailure(void* held, Record* record)
{
    // The cast is unchecked: the guard must have been built with exactly this callback type for
    // the same record type.
    auto& guard = *static_cast<HeldFailure<UpdateCallback<Record>>*>(held);
    // After a failure the library may still visit further elements; returning here leaves their
    // records as they came. Updates made before the failure are not undone.
    if (guard.failure)
        return;
    try {
        guard.callback(guard.userData, record);
    } catch (...) {
        guard.failure = std::current_exception();
    }
}

// The selecting counterpart of UpdateHoldingFailure. It must also give the library an answer after
// a failure, and that answer is false, so neither the failing element nor any later one is
// selected.
template <class Record>
bool SelectHoldingFailure(void* held, const Record* record)
{
    auto& guard = *static_cast<HeldFailure<SelectCallback<Record>>*>(held);
    if (guard.failure)
        return false;
    try {
        return guard.callback(guard.userData, record);
    } catch (...) {
        guard.failure = std::current_exception();
        return false;
    }
}

// Parameters shared by three built-in updates. For an acceleration or force the scalar is the time
// it acts; for VelocityMulAdd it is the factor on the old velocity and the vector is what gets
// added.
struct VectorAndScalar {
    Vector3 vector;
    float scalar;
};

struct FieldParameters {
    // Points at the caller's dict, which maps particle ids to vectors. It is borrowed for the
    // length of the walk.
    const py::dict* field;
    // Read only by ElasticForceField; the plain force field stores 0 here.
    float k;
    float s;
};

// Looks up the vector for one particle. An id without an entry raises KeyError, which the guard
// holds and which ends the useful part of the walk.
Vector3 FieldValue(const py::dict& field, Zelk_GlobalId id)
{
    // Item lookup, so a dict subclass's __missing__ applies.
    return CastVector(py::object(field[py::int_(id)]));
}

void Displace(void* parameters, Zelk_ParticleDescription* p)
{
    const Vector3& d = *static_cast<const Vector3*>(parameters);
    for (int c = 0; c < 3; ++c)
        p->x[c] = p->x[c] + d[c];
}

void Accelerate(void* parameters, Zelk_ParticleDescription* p)
{
    const auto& a = *static_cast<const VectorAndScalar*>(parameters);
    for (int c = 0; c < 3; ++c)
        p->v[c] = p->v[c] + a.vector[c] * a.scalar;
}

void Force(void* parameters, Zelk_ParticleDescription* p)
{
    // A particle of mass 0 keeps its velocity; without this test the next step would divide by
    // zero.
    if (p->mass == 0.0f)
        return;
    const auto& force = *static_cast<const VectorAndScalar*>(parameters);
    // The time over the mass, computed once for all three components. A force of (0, -20, 0) over
    // 0.5 on mass 2 gives f = 0.25 and changes the velocity by (0, -5, 0).
    const float f = force.scalar / p->mass;
    for (int c = 0; c < 3; ++c)
        p->v[c] = p->v[c] + force.vector[c] * f;
}

void ForceField(void* parameters, Zelk_ParticleDescription* p)
{
    // Tested before the lookup, so particles of mass 0 need no entry in the dict.
    if (p->mass == 0.0f)
        return;
    const auto& field = *static_cast<const FieldParameters*>(parameters);
    const Vector3 force = FieldValue(*field.field, p->id);
    const float f = field.s / p->mass;
    for (int c = 0; c < 3; ++c)
        p->v[c] = p->v[c] + f * force[c];
}

// Pulls each particle toward its own target like a spring of stiffness k acting for time s. Only
// the velocity changes here; the position is just read.
void ElasticForceField(void* parameters, Zelk_ParticleDescription* p)
{
    if (p->mass == 0.0f)
        return;
    const auto& field = *static_cast<const FieldParameters*>(parameters);
    const Vector3 target = FieldValue(*field.field, p->id);
    // With s = 0.5, k = 4 and mass 2, f is 1, so a particle 3 units short of its target along x
    // gains 3 in that velocity component. At the target the change is 0.
    const float f = (field.s * field.k) / p->mass;
    for (int c = 0; c < 3; ++c)
        p->v[c] = p->v[c] + (target[c] - p->x[c]) * f;
}

// Scales the velocity, then adds the vector. With s = 0.5 and b = (0, 1, 0), a velocity of (2, 0,
// 0) becomes (1, 1, 0); s = 0 replaces the velocity by b.
void VelocityMulAdd(void* parameters, Zelk_ParticleDescription* p)
{
    const auto& mulAdd = *static_cast<const VectorAndScalar*>(parameters);
    for (int c = 0; c < 3; ++c)
        p->v[c] = mulAdd.scalar * p->v[c] + mulAdd.vector[c];
}

// Common path of the particle updates, for a Python callable as well as the built-ins. The
// parameters and the guard live on the stack, which is enough because both are used only before
// this function returns.
void Walk(Solver& solver, const BoundParticleSet& set, uint32_t flags, void* parameters, Zelk_ParticleUpdater update)
{
    // A handle of its own keeps the set alive for the whole walk, whatever a callable does
    // meanwhile.
    const ParticleSet held = set.handle;
    Solver::Walk walk(solver);
    HeldFailure<UpdateCallback<Zelk_ParticleDescription>> guard{parameters, update, nullptr};
    Checked(LibraryInstance.Zelk_Solver_UpdateParticles)(solver.GetHandle().get(), RawIfCurrent(held, solver), flags,
                                                         &guard, &UpdateHoldingFailure<Zelk_ParticleDescription>);
    guard.RaiseIfFailed();
}

}  // namespace solverbindings_detail

// Overloads that share a name are told apart by the trailing ids list. It must be a real Python
// list, because the new ids are appended to it in place.
void RegisterSolverSets(SolverClass& solver)
{
    using namespace solverbindings_detail;
    solver.def("SetParameters", &Solver::SetParameters)
        .def("GetParameters", &Solver::GetParameters)
        .def("CreateParticles",
             [](Solver& self, const SequenceOf<Zelk_ParticleDescription>& records, Zelk_ParticleInformation flags,
                py::list ids) {
                 std::vector<Zelk_GlobalId> created;
                 // The set is owned before the ids are copied out, so a failing append releases
                 // the handle normally. An empty sequence is passed with count 0 and a data
                 // pointer that may be null.
                 BoundParticleSet set{self.CreateParticles(records.items.data(),
                                                           static_cast<uint32_t>(records.items.size()), flags, &created)};
                 AppendIds(ids, created);
                 return set;
             })
        .def("CreateParticles",
             [](Solver& self, const SequenceOf<Zelk_ParticleDescription>& records, Zelk_ParticleInformation flags) {
                 return BoundParticleSet{
                     self.CreateParticles(records.items.data(), static_cast<uint32_t>(records.items.size()), flags)};
             })
        .def("CreateConstraints",
             [](Solver& self, const SequenceOf<Zelk_ConstraintDescription>& records,
                Zelk_ConstraintInformation flags, py::list ids) {
                 std::vector<Zelk_GlobalId> created;
                 BoundConstraintSet set{self.CreateConstraints(
                     records.items.data(), static_cast<uint32_t>(records.items.size()), flags, &created)};
                 AppendIds(ids, created);
                 return set;
             })
        .def("CreateConstraints",
             [](Solver& self, const SequenceOf<Zelk_ConstraintDescription>& records,
                Zelk_ConstraintInformation flags) {
                 return BoundConstraintSet{self.CreateConstraints(records.items.data(),
                                                                  static_cast<uint32_t>(records.items.size()), flags)};
             })
        .def("RemoveParticles", [](Solver& self, const BoundParticleSet& set) { self.RemoveParticles(set.handle); })
        .def("RemoveConstraints",
             [](Solver& self, const BoundConstraintSet& set) { self.RemoveConstraints(set.handle); });
}

// The callable is taken by value, so its address stays valid as user data until the binding
// returns.
void RegisterSolverWalks(SolverClass& solver)
{
    using namespace solverbindings_detail;
    solver
        .def("UpdateParticles",
             [](Solver& self, const BoundParticleSet& set, py::object callable, Zelk_ParticleInformation flags) {
                 Walk(self, set, flags, &callable, &UpdateWithCallable<Zelk_ParticleDescription>);
             })
        .def("UpdateConstraints",
             [](Solver& self, const BoundConstraintSet& set, py::object callable, Zelk_ConstraintInformation flags) {
                 // Follows the same steps as Walk, written out here because the constraint call
                 // has other types.
                 const ConstraintSet held = set.handle;
                 Solver::Walk walk(self);
                 HeldFailure<UpdateCallback<Zelk_ConstraintDescription>> guard{
                     &callable, &UpdateWithCallable<Zelk_ConstraintDescription>, nullptr};
                 Checked(LibraryInstance.Zelk_Solver_UpdateConstraints)(
                     self.GetHandle().get(), RawIfCurrent(held, self), flags, &guard,
                     &UpdateHoldingFailure<Zelk_ConstraintDescription>);
                 guard.RaiseIfFailed();
             })
        .def("SelectParticles",
             [](Solver& self, const BoundParticleSet& set, py::object callable, Zelk_ParticleInformation flags) {
                 const ParticleSet held = set.handle;
                 Zelk_ParticleSet* selected = nullptr;
                 HeldFailure<SelectCallback<Zelk_ParticleDescription>> guard{
                     &callable, &SelectWithCallable<Zelk_ParticleDescription>, nullptr};
                 {
                     // The inner block ends the Walk object as soon as the library returns, before
                     // the new handle is made and before a held exception is raised.
                     Solver::Walk walk(self);
                     selected = Checked(LibraryInstance.Zelk_Solver_SelectParticles)(
                         self.GetHandle().get(), RawIfCurrent(held, self), flags, &guard,
                         &SelectHoldingFailure<Zelk_ParticleDescription>);
                 }
                 // Owned first, so a failed walk's set goes back to the library.
                 BoundParticleSet result{self.MakeParticleSet(selected)};
                 guard.RaiseIfFailed();
                 return result;
             })
        .def("SelectConstraints",
             [](Solver& self, const BoundConstraintSet& set, py::object callable, Zelk_ConstraintInformation flags) {
                 const ConstraintSet held = set.handle;
                 Zelk_ConstraintSet* selected = nullptr;
                 HeldFailure<SelectCallback<Zelk_ConstraintDescription>> guard{
                     &callable, &SelectWithCallable<Zelk_ConstraintDescription>, nullptr};
                 {
                     Solver::Walk walk(self);
                     selected = Checked(LibraryInstance.Zelk_Solver_SelectConstraints)(
                         self.GetHandle().get(), RawIfCurrent(held, self), flags, &guard,
                         &SelectHoldingFailure<Zelk_ConstraintDescription>);
                 }
                 // As for particles, ownership comes before the raise, so a partly filled
                 // selection is not leaked.
                 BoundConstraintSet result{self.MakeConstraintSet(selected)};
                 guard.RaiseIfFailed();
                 return result;
             })
        .def("JoinParticleSets",
             [](Solver& self, const SequenceOf<BoundParticleSet>& sets) {
                 // The converted sequence holds the handles until the join has returned, which
                 // keeps the raw pointers valid.
                 return BoundParticleSet{self.JoinParticleSets(CurrentHandles<Zelk_ParticleSet>(sets, self))};
             })
        .def("JoinConstraintSets",
             [](Solver& self, const SequenceOf<BoundConstraintSet>& sets) {
                 return BoundConstraintSet{self.JoinConstraintSets(CurrentHandles<Zelk_ConstraintSet>(sets, self))};
             })
        .def("GetParticleInformation",
             [](Solver& self, const BoundParticleSet& set, Zelk_ParticleInformation flags) {
                 // A set of another solver is counted by that solver but not known here.
                 if (!RawIfCurrent(set.handle, self))
                     return py::list();
                 return RecordsToList(self.GetParticleInformation(set.handle, flags));
             })
        .def("GetConstraintInformation",
             [](Solver& self, const BoundConstraintSet& set, Zelk_ConstraintInformation flags) {
                 // A stale or foreign set gives an empty list, not an error.
                 if (!RawIfCurrent(set.handle, self))
                     return py::list();
                 return RecordsToList(self.GetConstraintInformation(set.handle, flags));
             })
        .def("GetAllParticles", [](Solver& self) { return BoundParticleSet{self.GetAllParticles()}; })
        .def("GetAllConstraints", [](Solver& self) { return BoundConstraintSet{self.GetAllConstraints()}; })
        .def("Step", &Solver::Step)
        .def("Clear", &Solver::Clear)
        .def("AddCollidingGroupPair", &Solver::AddCollidingGroupPair, CollidingGroupPairDoc)
        .def("RemoveCollidingGroupPair", &Solver::RemoveCollidingGroupPair,
             "Objects of the two collision groups stop colliding.");
}

// Each built-in builds its parameters on the stack and hands Walk a matching callback. The
// parameter type and the type the callback casts to must agree, since the void pointer hides a
// mismatch from the compiler. The flags name the record fields that the callback reads or writes,
// so a callback that needs another field needs another flag.
void RegisterSolverBuiltIns(SolverClass& solver)
{
    using namespace solverbindings_detail;
    solver
        .def("UpdateParticles_Displacement",
             [](Solver& self, const BoundParticleSet& set, const Vector3& d) {
                 // A local copy, because Walk takes a pointer to non-const data.
                 Vector3 parameters = d;
                 Walk(self, set, ParticleInformation_Position, &parameters, &Displace);
             })
        .def("UpdateParticles_Acceleration",
             [](Solver& self, const BoundParticleSet& set, const Vector3& a, float t) {
                 VectorAndScalar parameters{a, t};
                 Walk(self, set, ParticleInformation_Velocity, &parameters, &Accelerate);
             })
        .def("UpdateParticles_Force",
             [](Solver& self, const BoundParticleSet& set, const Vector3& force, float t) {
                 VectorAndScalar parameters{force, t};
                 Walk(self, set, ParticleInformation_Velocity | ParticleInformation_Mass, &parameters, &Force);
             })
        .def("UpdateParticles_ForceField",
             [](Solver& self, const BoundParticleSet& set, const py::dict& field, float s) {
                 FieldParameters parameters{&field, 0.0f, s};
                 Walk(self, set, ParticleInformation_Id | ParticleInformation_Velocity | ParticleInformation_Mass,
                      &parameters, &ForceField);
             })
        .def("UpdateParticles_ElasticForceField",
             [](Solver& self, const BoundParticleSet& set, const py::dict& targets, float k, float s) {
                 FieldParameters parameters{&targets, k, s};
                 Walk(self, set,
                      ParticleInformation_Id | ParticleInformation_Position | ParticleInformation_Velocity |
                          ParticleInformation_Mass,
                      &parameters, &ElasticForceField);
             })
        .def("UpdateParticles_VelocityMulAdd", [](Solver& self, const BoundParticleSet& set, float s, const Vector3& b) {
            // Python passes the factor first and the vector second, while the struct holds the
            // vector first.
            VectorAndScalar parameters{b, s};
            Walk(self, set, ParticleInformation_Velocity, &parameters, &VelocityMulAdd);
        });
}

// Neither class has a constructor bound, so scripts get sets only from solver methods. With a
// length defined, an empty set also tests as false in Python.
void RegisterSetClasses(py::module_& m)
{
    py::class_<BoundParticleSet>(m, "ParticleSet").def("__len__", [](const BoundParticleSet& set) {
        return ParticleSetHandle::GetCount(set.handle);
    });
    py::class_<BoundConstraintSet>(m, "ConstraintSet").def("__len__", [](const BoundConstraintSet& set) {
        return ConstraintSetHandle::GetCount(set.handle);
    });
}

}  // namespace Tavrin::Zelk

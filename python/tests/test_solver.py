"""The solver and its sets, the per-element operations and the built-in updates, on the real library."""

import ctypes
import gc
import os
import struct
import unittest

import tavrin_zelk as zelk

PI = zelk.ParticleInformation
CI = zelk.ConstraintInformation
CREATE = PI.Position | PI.Velocity | PI.Mass


def particles(solver, count, mass=1.0, ids=None):
    descriptions = [zelk.ParticleDescription(x=[i, 0, 0], v=[0, i, 0], mass=mass) for i in range(count)]
    if ids is None:
        return solver.CreateParticles(descriptions, CREATE)
    return solver.CreateParticles(descriptions, CREATE, ids)


def chain(solver, ids):
    records = [zelk.ConstraintDescription(particleIds=[ids[i], ids[i + 1]]) for i in range(len(ids) - 1)]
    return solver.CreateConstraints(records, CI.ParticleIds | CI.Stiffness)


def field(solver, particle_set, name):
    return [list(getattr(d, name)) for d in solver.GetParticleInformation(particle_set, PI.All)]


class SolverAndSets(unittest.TestCase):
    def test_creation_overloads_and_ids(self):
        solver = zelk.Solver()
        ids = ["kept"]
        created = particles(solver, 3, ids=ids)
        self.assertEqual(len(created), 3)
        self.assertEqual(ids[0], "kept")
        self.assertEqual(len(ids), 4)
        self.assertTrue(all(isinstance(i, int) for i in ids[1:]))
        self.assertEqual([d.id for d in solver.GetParticleInformation(created, PI.Id)], ids[1:])
        empty_ids = []
        self.assertEqual(len(solver.CreateParticles([], PI.All, empty_ids)), 0)
        self.assertEqual(empty_ids, [])
        constraint_ids = []
        constraints = solver.CreateConstraints([zelk.ConstraintDescription(particleIds=ids[1:3])], CI.ParticleIds,
                                               constraint_ids)
        self.assertEqual((len(constraints), len(constraint_ids)), (1, 1))
        refused = [
            ([zelk.ParticleDescription()], PI.All, ()),
            (zelk.ParticleDescription(), PI.All),
            ([zelk.ParticleDescription(), 5], PI.All),
            ([zelk.ParticleDescription(), None], PI.All),
            ([zelk.ParticleDescription()], 2),
        ]
        for arguments in refused:
            with self.subTest(arguments=arguments):
                with self.assertRaises(TypeError):
                    solver.CreateParticles(*arguments)
        self.assertEqual(len(solver.GetAllParticles()), 3)
        # Any sequence of descriptions will do.
        self.assertEqual(len(solver.CreateParticles((zelk.ParticleDescription(),), PI.All)), 1)

    def test_information_fills_only_the_named_fields(self):
        solver = zelk.Solver()
        created = particles(solver, 2, mass=2.0)
        records = solver.GetParticleInformation(created, PI.Position)
        self.assertEqual(len(records), 2)
        self.assertEqual(list(records[1].x), [1.0, 0.0, 0.0])
        self.assertEqual((records[1].id, records[1].mass, list(records[1].v)), (0, 0.0, [0.0, 0.0, 0.0]))
        self.assertEqual(records[1].restitutionCoefficient, 0.0)

    def test_refusals_change_nothing(self):
        solver = zelk.Solver()
        ids = []
        created = particles(solver, 2, ids=ids)
        with self.assertRaises(RuntimeError) as caught:
            solver.CreateParticles([zelk.ParticleDescription(), zelk.ParticleDescription(type=zelk.ParticleType(6))],
                                   PI.Type)
        self.assertEqual(str(caught.exception), "Requested solver engine for unknown particle type.")
        self.assertEqual(len(solver.GetAllParticles()), 2)
        with self.assertRaises(RuntimeError) as caught:
            solver.CreateConstraints([zelk.ConstraintDescription(particleIds=ids),
                                      zelk.ConstraintDescription(particleIds=[ids[0], 12345])], CI.ParticleIds)
        self.assertEqual(str(caught.exception), "Attempted creation of constraint with invalid particle id.")
        self.assertEqual(len(solver.GetAllConstraints()), 0)
        constraints = chain(solver, ids)
        with self.assertRaises(RuntimeError) as caught:
            solver.RemoveParticles(created)
        self.assertEqual(str(caught.exception), "Attempt to delete a constrained particle: delete constraints first.")
        self.assertEqual(len(created), 2)
        solver.RemoveConstraints(constraints)
        solver.RemoveParticles(created)
        self.assertEqual((len(created), len(constraints), len(solver.GetAllParticles())), (0, 0, 0))
        self.assertEqual(solver.GetParticleInformation(created, PI.All), [])

    def test_argument_types(self):
        solver = zelk.Solver()
        for call in (lambda: solver.Step("1"), lambda: solver.AddCollidingGroupPair(-1, 2),
                     lambda: solver.AddCollidingGroupPair(1.0, 2), lambda: solver.Step(dt=1.0),
                     lambda: solver.RemoveParticles(solver.GetAllConstraints())):
            with self.assertRaises(TypeError):
                call()
        with self.assertRaises(TypeError) as caught:
            solver.Step("x")
        self.assertTrue(str(caught.exception).startswith("Step(): incompatible "))
        self.assertIn("\nInvoked with: ", str(caught.exception))
        solver.Step(1)
        solver.AddCollidingGroupPair(3, 1)
        solver.AddCollidingGroupPair(1, 3)
        solver.RemoveCollidingGroupPair(5, 6)
        solver.AddCollidingGroupPair(4294967295, 0)

    def test_texts_that_name_collision_groups_say_they_need_a_pair(self):
        table = [(zelk.Solver.AddCollidingGroupPair, "never collide"),
                 (zelk.ParticleDescription.__init__, "AddCollidingGroupPair"),
                 (zelk.ConstraintDescription.__init__, "AddCollidingGroupPair")]
        for entry, phrase in table:
            with self.subTest(entry.__qualname__):
                self.assertIn("collisionGroup", entry.__doc__)
                self.assertIn(phrase, entry.__doc__)

    def test_all_set_follows_and_clear_leaves_sets_empty(self):
        solver = zelk.Solver()
        everything = solver.GetAllParticles()
        first = particles(solver, 2)
        self.assertEqual(len(everything), 2)
        particles(solver, 3)
        self.assertEqual(len(everything), 5)
        solver.Clear()
        self.assertEqual((len(first), len(everything)), (0, 0))
        newer = particles(solver, 4)
        self.assertEqual((len(first), len(newer), len(solver.GetAllParticles())), (0, 4, 4))
        # A stale set reaches nothing, whatever address the newer set has.
        self.assertEqual(solver.GetParticleInformation(first, PI.All), [])
        solver.RemoveParticles(first)
        solver.UpdateParticles_Displacement(first, [1, 0, 0])
        self.assertEqual(len(newer), 4)
        self.assertEqual(field(solver, newer, "x")[0], [0.0, 0.0, 0.0])
        del first
        gc.collect()
        self.assertEqual(len(newer), 4)

    def test_sets_outlive_their_solver_inertly(self):
        solver = zelk.Solver()
        created = particles(solver, 2)
        del solver
        gc.collect()
        self.assertEqual(len(created), 0)
        del created

    def test_join_skips_foreign_and_stale_sets(self):
        solver, other = zelk.Solver(), zelk.Solver()
        a, b = particles(solver, 2), particles(solver, 3)
        foreign = particles(other, 4)
        self.assertEqual(len(solver.JoinParticleSets([a, b, foreign, a])), 5)
        self.assertEqual(len(solver.JoinParticleSets([])), 0)
        self.assertEqual(solver.GetParticleInformation(foreign, PI.All), [])
        with self.assertRaises(TypeError):
            solver.JoinParticleSets([a, None])
        self.assertEqual(len(solver.JoinConstraintSets([solver.GetAllConstraints()])), 0)


class PerElementOperations(unittest.TestCase):
    def setUp(self):
        self.solver = zelk.Solver()
        self.ids = []
        self.set = particles(self.solver, 3, ids=self.ids)

    def test_mask_limits_write_back(self):
        def change(d):
            d.x[0] += 10
            d.v = [7, 7, 7]

        self.solver.UpdateParticles(self.set, change, PI.Position)
        self.assertEqual([x[0] for x in field(self.solver, self.set, "x")], [10.0, 11.0, 12.0])
        self.assertEqual(field(self.solver, self.set, "v")[2], [0.0, 2.0, 0.0])
        self.solver.UpdateParticles(self.set, change, PI.All)
        self.assertEqual(field(self.solver, self.set, "v")[2], [7.0, 7.0, 7.0])
        seen = []
        self.solver.UpdateConstraints(chain(self.solver, self.ids), lambda c: seen.append(list(c.particleIds)[:2]),
                                      CI.All)
        self.assertEqual(seen, [self.ids[0:2], self.ids[1:3]])

    def test_kept_descriptions_stay_valid(self):
        kept = []

        def keep(d):
            kept.append((d, d.x))
            d.v[0] = 5

        self.solver.UpdateParticles(self.set, keep, PI.Velocity)
        self.solver.SelectParticles(self.set, keep, PI.Id | PI.Position)
        self.assertEqual([d.id for d, _ in kept], self.ids * 2)
        self.assertEqual([x[0] for _, x in kept], [0.0, 1.0, 2.0] * 2)
        self.assertEqual([d.v[0] for d, _ in kept[:3]], [5.0] * 3)
        self.assertEqual([v[0] for v in field(self.solver, self.set, "v")], [5.0] * 3)

    def test_failures_stop_the_walk(self):
        before = field(self.solver, self.set, "x")
        with self.assertRaises(TypeError):
            self.solver.UpdateParticles(self.set, 5, PI.All)
        self.assertEqual(field(self.solver, self.set, "x"), before)
        self.solver.UpdateParticles(particles(zelk.Solver(), 0), 5, PI.All)

        calls = []

        def failing(d):
            calls.append(d.id)
            d.x = [100, 100, 100]
            if len(calls) == 2:
                raise ValueError("stop")

        with self.assertRaises(ValueError):
            self.solver.UpdateParticles(self.set, failing, PI.Position)
        self.assertEqual([x[0] for x in field(self.solver, self.set, "x")], [100.0, 1.0, 2.0])

    def test_selection_results(self):
        cases = [(lambda d: True, 3), (lambda d: None, 0), (lambda d: 2, 3), (lambda d: 0.5, 3), (lambda d: 0, 0),
                 (lambda d: d.x[0] > 0.5, 2)]
        for predicate, count in cases:
            with self.subTest(count=count):
                self.assertEqual(len(self.solver.SelectParticles(self.set, predicate, PI.Position)), count)
        for bad in ("yes", [1]):
            with self.subTest(bad=bad):
                with self.assertRaises(RuntimeError):
                    self.solver.SelectParticles(self.set, lambda d, bad=bad: bad, PI.All)
        constraints = chain(self.solver, self.ids)
        picked = self.solver.SelectConstraints(constraints, lambda c: c.particleIds[0] == self.ids[1], CI.ParticleIds)
        self.assertEqual(len(picked), 1)

    def test_callables_cannot_change_the_walked_solver(self):
        attempts = [
            lambda d: self.solver.RemoveParticles(self.set),
            lambda d: self.solver.Clear(),
            lambda d: particles(self.solver, 1),
            lambda d: self.solver.Step(0.1),
            lambda d: self.solver.CreateConstraints([], CI.All),
        ]
        for attempt in attempts:
            with self.subTest(attempt=attempt):
                with self.assertRaises(RuntimeError):
                    self.solver.UpdateParticles(self.set, attempt, PI.All)
                with self.assertRaises(RuntimeError):
                    self.solver.SelectParticles(self.set, attempt, PI.All)
        self.assertEqual(len(self.set), 3)
        # Another solver, and reading this one, stay open.
        other = zelk.Solver()
        self.solver.UpdateParticles(self.set, lambda d: particles(other, 1), PI.All)
        self.assertEqual(len(other.GetAllParticles()), 3)
        self.solver.UpdateParticles(self.set, lambda d: self.solver.GetParticleInformation(self.set, PI.All), PI.All)
        particles(self.solver, 1)


class BuiltInOperations(unittest.TestCase):
    def setUp(self):
        self.solver = zelk.Solver()
        self.ids = []
        records = [zelk.ParticleDescription(x=[1, 2, 3], v=[1, 1, 1], mass=2.0),
                   zelk.ParticleDescription(x=[0, 0, 0], v=[1, 1, 1], mass=0.0),
                   zelk.ParticleDescription(x=[4, 4, 4], v=[-1, 0, 2], mass=0.5)]
        self.set = self.solver.CreateParticles(records, CREATE, self.ids)

    def velocities(self):
        return field(self.solver, self.set, "v")

    def test_formulas_and_mass_zero(self):
        i0, i1, i2 = self.ids
        cases = [
            ("Acceleration", ([0, -10, 0], 0.5), [[1, -4, 1], [1, -4, 1], [-1, -5, 2]]),
            ("Force", ([2, 0, -4], 0.5), [[1.5, 1, 0], [1, 1, 1], [1, 0, -2]]),
            ("ForceField", ({i0: [2, 0, 0], i2: [0, 1, 0]}, 2.0), [[3, 1, 1], [1, 1, 1], [-1, 4, 2]]),
            ("ElasticForceField", ({i0: [2, 2, 2], i2: [4, 4, 4]}, 2.0, 0.5),
             [[1.5, 1, 0.5], [1, 1, 1], [-1, 0, 2]]),
            ("VelocityMulAdd", (2.0, [0, 1, 0]), [[2, 3, 2], [2, 3, 2], [-2, 1, 4]]),
            ("VelocityMulAdd", (0.0, [5, 6, 7]), [[5, 6, 7]] * 3),
            ("VelocityMulAdd", (1.0, [0, 0, 0]), [[1, 1, 1], [1, 1, 1], [-1, 0, 2]]),
            ("Acceleration", ([3, 3, 3], 0.0), [[1, 1, 1], [1, 1, 1], [-1, 0, 2]]),
        ]
        for name, arguments, expected in cases:
            with self.subTest(name=name, arguments=arguments):
                self.setUp()
                if name in ("ForceField", "ElasticForceField"):
                    # Remapped: setUp made new ids.
                    old = (i0, i1, i2)
                    arguments = ({self.ids[old.index(k)]: v for k, v in arguments[0].items()},) + arguments[1:]
                getattr(self.solver, "UpdateParticles_" + name)(self.set, *arguments)
                self.assertEqual(self.velocities(), expected)
                self.assertEqual(field(self.solver, self.set, "x"), [[1, 2, 3], [0, 0, 0], [4, 4, 4]])

    def test_displacement_moves_every_particle(self):
        self.solver.UpdateParticles_Displacement(self.set, [1, 0, -1])
        self.assertEqual(field(self.solver, self.set, "x"), [[2, 2, 2], [1, 0, -1], [5, 4, 3]])
        self.assertEqual(self.velocities()[1], [1, 1, 1])

    def test_field_lookups(self):
        class Defaulting(dict):
            def __missing__(self, key):
                return [0, 0, 1]

        self.solver.UpdateParticles_ForceField(self.set, Defaulting(), 1.0)
        self.assertEqual(self.velocities(), [[1, 1, 1.5], [1, 1, 1], [-1, 0, 4]])
        with self.assertRaises(KeyError):
            self.solver.UpdateParticles_ForceField(self.set, {self.ids[0]: [2, 0, 0]}, 1.0)
        self.assertEqual(self.velocities()[0], [2, 1, 1.5])
        self.assertEqual(self.velocities()[2], [-1, 0, 4])
        for bad in (None, "abc"):
            with self.subTest(bad=bad):
                with self.assertRaises(RuntimeError):
                    self.solver.UpdateParticles_ElasticForceField(self.set, {i: bad for i in self.ids}, 1.0, 1.0)
        with self.assertRaises(TypeError):
            self.solver.UpdateParticles_ForceField(self.set, [[0, 0, 0]] * 3, 1.0)


class CallersInC(unittest.TestCase):
    """The library called the way a C caller (here ctypes) calls it: no exception may reach the caller."""

    def setUp(self):
        self.lib = ctypes.CDLL(os.path.join(os.path.dirname(zelk.__file__), "Tavrin.Zelk.Solver.so"))
        self.lib.Zelk_CreateSolver.restype = ctypes.c_void_p
        self.lib.Zelk_DestroySolver.argtypes = [ctypes.c_void_p]
        self.lib.Zelk_Solver_CreateParticles.restype = ctypes.c_void_p
        self.lib.Zelk_Solver_CreateParticles.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                                                         ctypes.c_uint32, ctypes.c_void_p]
        self.lib.Zelk_Mesh_SetTriangles.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]
        self.lib.Zelk_CreateMesh.restype = ctypes.c_void_p
        self.lib.Zelk_DeleteMesh.argtypes = [ctypes.c_void_p]
        self.lib.Zelk_TakeLastFailure.restype = ctypes.c_char_p

    def test_refusals_answer_their_refused_value_and_leave_their_text(self):
        solver = self.lib.Zelk_CreateSolver()
        record = (ctypes.c_ubyte * 112)()
        struct.pack_into("<i", record, 32, 0x7F7F7F7F)
        self.assertIsNone(self.lib.Zelk_Solver_CreateParticles(solver, record, 1, int(PI.Type), None))
        self.assertEqual(self.lib.Zelk_TakeLastFailure(), b"Requested solver engine for unknown particle type.")
        self.assertIsNone(self.lib.Zelk_TakeLastFailure())
        mesh = self.lib.Zelk_CreateMesh()
        indices = (ctypes.c_int32 * 3)(0, 1, 2)
        self.assertEqual(self.lib.Zelk_Mesh_SetTriangles(mesh, 1, indices), 0)
        self.assertEqual(self.lib.Zelk_TakeLastFailure(), b"Face vertex index larger than vertex count.")
        self.lib.Zelk_DeleteMesh(mesh)
        self.lib.Zelk_DestroySolver(solver)

    def test_the_module_still_raises_the_librarys_text(self):
        solver = zelk.Solver()
        with self.assertRaises(RuntimeError) as caught:
            zelk.PolygonMesh().SetTriangles([0, 1, 2])
        self.assertEqual(str(caught.exception), "Face vertex index larger than vertex count.")
        # A script's own exception keeps its type through a walk.
        created = particles(solver, 2)

        def fail(d):
            raise LookupError("mine")

        with self.assertRaises(LookupError):
            solver.UpdateParticles(created, fail, PI.All)
        with self.assertRaises(LookupError):
            solver.SelectParticles(created, fail, PI.All)
        self.assertEqual(len(solver.GetAllParticles()), 2)


if __name__ == "__main__":
    unittest.main()

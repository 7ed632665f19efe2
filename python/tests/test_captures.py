"""State captures taken from a solver, written, read and restored."""

import os
import tempfile
import unittest

import tavrin_zelk as zelk

PI = zelk.ParticleInformation
CI = zelk.ConstraintInformation


class Captures(unittest.TestCase):
    def setUp(self):
        self.solver = zelk.Solver()
        self.ids = []
        records = [zelk.ParticleDescription(x=[i, 0, 0], v=[0, 0, 1], mass=1.0) for i in range(4)]
        self.particles = self.solver.CreateParticles(records, PI.Position | PI.Velocity | PI.Mass, self.ids)
        self.constraints = self.solver.CreateConstraints(
            [zelk.ConstraintDescription(particleIds=self.ids[i:i + 2]) for i in range(3)], CI.ParticleIds)
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def test_overloads(self):
        whole = self.solver.CreateCapture(False)
        self.assertEqual((whole.GetParticleCount(), whole.GetConstraintCount()), (4, 3))
        whole = self.solver.CreateCapture(copyMeshData=True)
        self.assertEqual(whole.GetParticleCount(), 4)
        first_two = self.solver.SelectParticles(self.particles, lambda d: d.x[0] < 1.5, PI.Position)
        particles_only = self.solver.CreateCapture(first_two, False)
        self.assertEqual((particles_only.GetParticleCount(), particles_only.GetConstraintCount()), (2, 0))
        cases = [(True, 1), (False, 3)]
        for filtered, count in cases:
            with self.subTest(filtered=filtered):
                capture = self.solver.CreateCapture(first_two, self.constraints, filtered, False)
                self.assertEqual((capture.GetParticleCount(), capture.GetConstraintCount()), (2, count))
        capture = self.solver.CreateCapture(particleSet=first_two, constraintSet=self.constraints,
                                            filterConstraints=True, copyMeshData=False)
        self.assertEqual(capture.GetConstraintCount(), 1)
        with self.assertRaises(TypeError):
            self.solver.CreateCapture()

    def test_sets_that_are_no_longer_current_capture_nothing(self):
        removed = self.solver.CreateParticles([zelk.ParticleDescription()], PI.All)
        self.solver.RemoveParticles(removed)
        self.assertEqual(self.solver.CreateCapture(removed, False).GetParticleCount(), 0)
        other = zelk.Solver()
        capture = other.CreateCapture(self.particles, other.GetAllConstraints(), False, False)
        self.assertTrue(capture.IsEmpty())
        self.solver.Clear()
        newer = self.solver.CreateParticles([zelk.ParticleDescription()] * 4, PI.All)
        self.assertEqual(len(newer), 4)
        self.assertTrue(self.solver.CreateCapture(self.particles, self.constraints, False, False).IsEmpty())

    def test_file_round_trip_and_missing_files(self):
        path = os.path.join(self.folder.name, "state.h5")
        self.assertTrue(self.solver.CreateCapture(False).WriteToFile(path))
        loaded = zelk.StateCapture(path)
        self.assertEqual((loaded.GetParticleCount(), loaded.GetConstraintCount(), loaded.IsEmpty()), (4, 3, False))
        target = zelk.Solver()
        loaded.CreateObjects(target)
        self.assertEqual((len(target.GetAllParticles()), len(target.GetAllConstraints())), (4, 3))
        created_particles, created_constraints = target.CreateObjectsFromCapture(loaded)
        self.assertEqual((len(created_particles), len(created_constraints)), (4, 3))
        self.assertEqual(len(target.GetAllParticles()), 8)

        missing = zelk.StateCapture(os.path.join(self.folder.name, "missing.h5"))
        self.assertTrue(missing.IsEmpty())
        self.assertEqual((missing.GetParticleCount(), missing.GetConstraintCount()), (0, 0))
        self.assertFalse(missing.WriteToFile(os.path.join(self.folder.name, "copy.h5")))
        self.assertFalse(os.path.exists(os.path.join(self.folder.name, "copy.h5")))
        self.assertFalse(self.solver.UpdateObjectsFromCapture(missing))
        particles, constraints = target.CreateObjectsFromCapture(missing)
        self.assertEqual((len(particles), len(constraints), len(target.GetAllParticles())), (0, 0, 8))

    def test_names_holding_nul_are_refused(self):
        # Cut at the NUL the name would be another file: nothing is written or read there.
        base = os.path.join(self.folder.name, "x")
        self.solver.CreateCapture(False).WriteToFile(base)
        before = os.path.getsize(base)
        capture = self.solver.CreateCapture(False)
        self.assertFalse(capture.WriteToFile(os.path.join(self.folder.name, "y\0z.h5")))
        self.assertFalse(os.path.exists(os.path.join(self.folder.name, "y")))
        self.assertTrue(zelk.StateCapture(base + "\0.h5").IsEmpty())
        self.assertEqual(os.path.getsize(base), before)

    def test_update_from_capture(self):
        capture = self.solver.CreateCapture(False)
        self.solver.UpdateParticles_Displacement(self.particles, [0, 5, 0])
        self.assertTrue(self.solver.UpdateObjectsFromCapture(capture, PI.Velocity))
        self.assertEqual(self.solver.GetParticleInformation(self.particles, PI.Position)[0].x[1], 5.0)
        self.assertTrue(self.solver.UpdateObjectsFromCapture(capture))
        self.assertEqual(self.solver.GetParticleInformation(self.particles, PI.Position)[0].x[1], 0.0)

        # One captured particle gone: false, and only without exitOnError are the others written.
        last = self.solver.SelectParticles(self.particles, lambda d: d.id == self.ids[0], PI.Id)
        self.solver.RemoveConstraints(self.constraints)
        self.solver.RemoveParticles(last)
        for exit_on_error, moved_back in ((True, False), (False, True)):
            with self.subTest(exitOnError=exit_on_error):
                self.solver.UpdateParticles_Displacement(self.solver.GetAllParticles(), [0, 1, 0])
                self.assertFalse(self.solver.UpdateObjectsFromCapture(stateCapture=capture, exitOnError=exit_on_error))
                ys = [d.x[1] for d in self.solver.GetParticleInformation(self.solver.GetAllParticles(), PI.Position)]
                self.assertEqual(ys == [0.0] * 3, moved_back)

    def test_is_empty(self):
        only_constraints = self.solver.CreateCapture(self.solver.JoinParticleSets([]), self.constraints, False, False)
        self.assertEqual((only_constraints.GetParticleCount(), only_constraints.GetConstraintCount()), (0, 3))
        self.assertFalse(only_constraints.IsEmpty())
        self.assertTrue(zelk.Solver().CreateCapture(False).IsEmpty())

    def test_meshes_are_recreated_only_from_copied_mesh_data(self):
        mesh = zelk.PolygonMesh()
        mesh.SetVertices([[0, 0, 0], [1, 0, 0], [0, 1, 0]])
        mesh.SetTriangles([0, 1, 2])
        self.solver.CreateParticles([zelk.ParticleDescription(type=zelk.ParticleType.CollisionMesh, mass=0,
                                                              polygonMesh=mesh)], PI.All)
        cases = [(False, 4), (True, 5)]
        for copy, count in cases:
            with self.subTest(copyMeshData=copy):
                target = zelk.Solver()
                particles, _ = target.CreateObjectsFromCapture(self.solver.CreateCapture(copy))
                self.assertEqual(len(particles), count)


if __name__ == "__main__":
    unittest.main()

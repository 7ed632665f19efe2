"""Enumerations, description records, solver parameters and collision meshes."""

import gc
import pickle
import unittest

import tavrin_zelk as zelk

PI = zelk.ParticleInformation
CI = zelk.ConstraintInformation


class Enumerations(unittest.TestCase):
    def test_values_match_the_library(self):
        cases = [
            (zelk.ParticleType, {"PBD_Particle": 0, "CollisionMesh": 2, "CollisionPlane": 3, "PBD_ElastonEllipsoid": 5}),
            (PI, {"None": 0, "Id": 1, "Position": 2, "Mass": 8, "PolygonMesh": 512, "InertiaMoment": 4096,
                  "All": 2147483647}),
            (zelk.ConstraintType, {"PBD_Distance": 0, "ColliderCapsule": 2, "XPBD_DistanceX": 9,
                                   "PBD_ElastonStretchShear2": 17}),
            (CI, {"None": 0, "Id": 2, "Type": 4, "Radius": 32, "CollisionGroup": 64, "RestitutionCoefficient": 256,
                  "All": 2147483647}),
        ]
        for enumeration, values in cases:
            for name, value in values.items():
                with self.subTest(member="%s.%s" % (enumeration.__name__, name)):
                    self.assertEqual(int(getattr(enumeration, name)), value)
        self.assertEqual(len(zelk.ParticleType.__members__), 6)
        self.assertEqual(len(zelk.ConstraintType.__members__), 18)
        self.assertNotIn("PBD_Particle", vars(zelk))

    def test_names_or_and_comparisons(self):
        cases = [
            (zelk.ParticleType.CollisionMesh, "ParticleType.CollisionMesh"),
            (zelk.ParticleType(7), "ParticleType.???"),
            (PI.Id | PI.Position, "ParticleInformation.???"),
            (getattr(PI, "None") | PI.Id, "ParticleInformation.Id"),
            (PI.Id | PI.Id, "ParticleInformation.Id"),
            (PI.All | PI.Mass, "ParticleInformation.All"),
            (PI.Position | PI.Velocity, "ParticleInformation.???"),
            (CI.Id | CI.Type, "ConstraintInformation.???"),
            (zelk.ConstraintType(17), "ConstraintType.PBD_ElastonStretchShear2"),
        ]
        for value, text in cases:
            with self.subTest(text=text):
                self.assertEqual(repr(value), text)
                self.assertEqual(str(value), text)
        self.assertEqual(int(PI.Id | PI.Position), 3)
        self.assertEqual(int(PI.Position | PI.Velocity), 6)
        self.assertIsInstance(PI.Id | PI.Position, PI)
        self.assertTrue(zelk.ParticleType.CollisionPlane == 3)
        self.assertTrue(zelk.ParticleType.CollisionPlane != None)  # noqa: E711
        self.assertFalse(zelk.ParticleType.CollisionPlane == None)  # noqa: E711
        self.assertEqual(hash(zelk.ParticleType.CollisionPlane), 3)
        with self.assertRaises(TypeError):
            PI.Id | CI.Id
        with self.assertRaises(TypeError):
            PI.Id & PI.Id
        with self.assertRaises(TypeError):
            zelk.ParticleType.CollisionMesh < zelk.ParticleType.CollisionPlane
        self.assertEqual(pickle.loads(pickle.dumps(zelk.ConstraintType.XPBD_Bending)), zelk.ConstraintType.XPBD_Bending)


class ParticleDescriptions(unittest.TestCase):
    DEFAULT_TEXT = ("[0, x:[0, 0, 0], v:[0, 0, 0], mass:1, type:0, radius:0, 0, 0, collisionGroup:0, "
                    "frictionCoefficient:0, restitutionCoefficient:1, polygonMesh:None, rotation:[1, 0, 0, 0], "
                    "angularVelocity:[0, 0, 0]]")

    def test_defaults_and_text(self):
        d = zelk.ParticleDescription()
        self.assertEqual(str(d), self.DEFAULT_TEXT)
        self.assertEqual(repr(d), self.DEFAULT_TEXT)
        self.assertEqual(list(d.inertiaMoment), [1.0, 1.0, 1.0])
        self.assertIsNone(d.polygonMesh)
        d = zelk.ParticleDescription(5, [1, 2, 3], v=[0.5, 0, 0], mass=2, type=zelk.ParticleType.PBD_Elaston,
                                     radius=0.25, collisionGroup=7, frictionCoefficient=0.1,
                                     restitutionCoefficient=0.5, angularVelocity=[0, 1e-6, 0], inertia=[2, 3, 4])
        self.assertEqual(str(d), "[5, x:[1, 2, 3], v:[0.5, 0, 0], mass:2, type:4, radius:0.25, 0.25, 0.25, "
                                 "collisionGroup:7, frictionCoefficient:0.1, restitutionCoefficient:0.5, "
                                 "polygonMesh:None, rotation:[1, 0, 0, 0], angularVelocity:[0, 1e-06, 0]]")
        self.assertEqual(list(d.inertiaMoment), [2.0, 3.0, 4.0])

    def test_radius_and_stiffness_conversions(self):
        cases = [(2, [2.0] * 3), (2.0, [2.0] * 3), (True, [1.0] * 3), (zelk.Vector3(1, 2, 3), [1.0, 2.0, 3.0]),
                 ([4, 5, 6], [4.0, 5.0, 6.0]), (-7, [-7.0] * 3)]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(list(zelk.ParticleDescription(radius=value).radius), expected)
                self.assertEqual(list(zelk.ConstraintDescription(stiffness=value).stiffness), expected)
        for bad in (None, "abc", [1, 2], 2 ** 40):
            with self.subTest(bad=bad):
                with self.assertRaises(RuntimeError):
                    zelk.ParticleDescription(radius=bad)
                with self.assertRaises(RuntimeError):
                    zelk.ConstraintDescription(stiffness=bad)
        d = zelk.ParticleDescription()
        with self.assertRaises(TypeError):
            d.radius = 2
        d.radius = [1, 2, 3]
        self.assertEqual(list(d.radius), [1.0, 2.0, 3.0])

    def test_deprecated_rotation_overload(self):
        d = zelk.ParticleDescription(rotationQReal=0.5, rotationQImag=[1, 2, 3])
        self.assertEqual(memoryview(d.rotation.imag).tolist(), [1.0, 2.0, 3.0])
        self.assertEqual(d.rotation.real, 0.5)
        self.assertIn("rotation:[0.5, 1, 2, 3]", str(d))
        # A number in the tenth place reaches the same overload.
        d = zelk.ParticleDescription(0, [0, 0, 0], [0, 0, 0], 1.0, zelk.ParticleType.PBD_Particle, 0.0, 0, 0.0, 1.0,
                                     0.25, [0, 0, 1])
        self.assertIn("rotation:[0.25, 0, 0, 1]", str(d))
        self.assertIn("Deprecated, will be removed", zelk.ParticleDescription.__init__.__doc__)

    def test_views_write_through_and_keep_their_owner(self):
        d = zelk.ParticleDescription(x=[1, 2, 3])
        x = d.x
        x[0] = 9
        self.assertEqual(d.x[0], 9.0)
        rotation = d.rotation
        rotation.real = 0.5
        self.assertEqual(d.rotation.real, 0.5)
        d.type = zelk.ParticleType(2)
        self.assertEqual(d.type, zelk.ParticleType.CollisionMesh)
        view = zelk.ParticleDescription(x=[4, 5, 6]).x
        gc.collect()
        self.assertEqual(list(view), [4.0, 5.0, 6.0])
        ids = zelk.ConstraintDescription(particleIds=[1, 2, 3, 4]).particleIds
        gc.collect()
        self.assertEqual(str(ids), "[1, 2, 3, 4]")

    def test_refused_values(self):
        d = zelk.ParticleDescription()
        for attribute, value in (("type", 2), ("id", -1), ("id", 4294967296), ("collisionGroup", -1),
                                 ("x", 1.0), ("rotation", [1, 2, 3, 4])):
            with self.subTest(attribute=attribute, value=value):
                with self.assertRaises(TypeError):
                    setattr(d, attribute, value)
        d.id = 4294967295
        self.assertEqual(d.id, 4294967295)
        # Sequences of the wrong size are refused, never cut to fit.
        for attribute, value in (("x", list(range(50))), ("v", [1, 2]), ("radius", [1, 2, 3, 4])):
            with self.subTest(attribute=attribute, size=len(value)):
                with self.assertRaises(TypeError):
                    setattr(d, attribute, value)
        self.assertEqual(list(d.x), [0.0, 0.0, 0.0])
        c = zelk.ConstraintDescription()
        for build in (lambda: setattr(c, "particleIds", list(range(9))),
                      lambda: zelk.ConstraintDescription(particleIds=list(range(5))),
                      lambda: zelk.ParticleDescription(x=[1, 2, 3, 4])):
            with self.assertRaises(TypeError):
                build()
        for build in (lambda: zelk.Vector3(list(range(50))), lambda: zelk.IdArray(list(range(9)))):
            with self.assertRaises(ValueError):
                build()
        c.particleIds = [7, 8]
        self.assertEqual(list(c.particleIds), [7, 8, 0, 0])
        with self.assertRaises(TypeError):
            zelk.ParticleDescription(id=-1)
        with self.assertRaises(TypeError):
            zelk.ParticleDescription(type=1)


class ConstraintDescriptions(unittest.TestCase):
    def test_defaults_and_text(self):
        self.assertEqual(str(zelk.ConstraintDescription()),
                         "[0, type:0, particleIds:[0, 0, 0, 0], stiffness:1, 1, 1, radius:0, collisionGroup:0, "
                         "frictionCoefficient:0, restitutionCoefficient:1]")
        c = zelk.ConstraintDescription(3, zelk.ConstraintType.ColliderCapsule, [7, 8], [1, 0.5, 0.25], 4, 0.1, 0.2,
                                       0.3)
        self.assertEqual(repr(c), "[3, type:2, particleIds:[7, 8, 0, 0], stiffness:1, 0.5, 0.25, radius:0.1, "
                                  "collisionGroup:4, frictionCoefficient:0.2, restitutionCoefficient:0.3]")
        c.particleIds = [9, 9, 9, 9]
        c.particleIds[1] = 4000000000
        self.assertEqual(str(c.particleIds), "[9, 4000000000, 9, 9]")


class Parameters(unittest.TestCase):
    def test_no_constructor(self):
        for cls in ("SolverParams", "ParticleSet", "ConstraintSet", "KernelHandle", "Profiler"):
            with self.subTest(cls=cls):
                with self.assertRaises(TypeError) as caught:
                    getattr(zelk, cls)()
                self.assertEqual(str(caught.exception), "tavrin_zelk.%s: No constructor defined!" % cls)

    def test_new_solver_text_and_edits(self):
        params = zelk.Solver().GetParameters()
        if not params.hasOpenCL:
            self.assertEqual(str(params), "[ positionIterCount:5, velocityIterCount:5, contactIterCount:5, "
                                          "maxSpeed:600, minSpeed:1e-06, collisionTolerance:0.1, "
                                          "contactStiffnessParticleRigidBody:100, contactStiffnessRigidBody:1, "
                                          "hasOpenCL:0, pbdParticleFrictionCoefficient:0, "
                                          "pbdParticleRestitutionCoefficient:0 ]")
        with self.assertRaises(AttributeError):
            params.hasOpenCL = True
        edits = {"positionIterCount": 9, "velocityIterCount": 2, "contactIterCount": 1, "maxSpeed": 10.0,
                 "minSpeed": 0.5, "collisionTolerance": 0.25, "contactStiffnessParticleRigidBody": 50.0,
                 "contactStiffnessRigidBody": 0.5, "pbdParticleFrictionCoefficient": 0.25,
                 "pbdParticleRestitutionCoefficient": 0.75}
        for name, value in edits.items():
            setattr(params, name, value)
        solver = zelk.Solver()
        solver.SetParameters(params)
        back = solver.GetParameters()
        for name, value in edits.items():
            with self.subTest(name=name):
                self.assertEqual(getattr(back, name), value)
        with self.assertRaises(TypeError):
            params.positionIterCount = 1.5


class PolygonMeshes(unittest.TestCase):
    def test_vertices_triangles_and_text(self):
        mesh = zelk.PolygonMesh()
        self.assertEqual((mesh.GetVertexCount(), mesh.GetFaceCount(), mesh.GetVertices(), mesh.GetTriangles()),
                         (0, 0, [], []))
        self.assertEqual(str(mesh), "[vertices: [], faces: []]")
        mesh.SetVertices([[0, 0, 0], zelk.Vector3(1, 0, 0), (0, 1, 0)])
        self.assertEqual(str(mesh), "[vertices: [[0, 0, 0], [1, 0, 0], [0, 1, 0]], faces: []]")
        mesh.SetTriangles([0, 1, 2, 0, 2])
        self.assertEqual((mesh.GetFaceCount(), mesh.GetTriangles()), (1, [0, 1, 2]))
        text = "[vertices: [[0, 0, 0], [1, 0, 0], [0, 1, 0]], faces: [0, 1, 2]]"
        self.assertEqual((str(mesh), repr(mesh)), (text, text))
        vertices = mesh.GetVertices()
        vertices[0][0] = 5
        self.assertEqual(mesh.GetVertices()[0][0], 0.0)
        mesh.SetVertices([[0, 0, 1], [1, 0, 1], [0, 1, 1]])
        self.assertEqual(mesh.GetTriangles(), [0, 1, 2])
        mesh.SetVertices([[0, 0, 0], [1, 0, 0]])
        self.assertEqual((mesh.GetFaceCount(), mesh.GetTriangles()), (0, []))
        self.assertEqual(str(mesh), "[vertices: [[0, 0, 0], [1, 0, 0]], faces: []]")

    def test_refusals(self):
        mesh = zelk.PolygonMesh()
        with self.assertRaises(RuntimeError) as caught:
            mesh.SetTriangles([0, 0, 0])
        self.assertEqual(str(caught.exception), "Face vertex index larger than vertex count.")
        mesh.SetVertices([[0, 0, 0], [1, 0, 0], [0, 1, 0]])
        for bad in ([0, 1, 3], [0, -1, 2]):
            with self.subTest(bad=bad):
                with self.assertRaises(RuntimeError):
                    mesh.SetTriangles(bad)
        for bad in ([0, 1.5, 2], "012", None):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    mesh.SetTriangles(bad)
        with self.assertRaises(TypeError):
            mesh.SetVertices([[0, 0, 0], None])
        self.assertEqual(mesh.GetVertexCount(), 3)

    def test_description_keeps_its_mesh(self):
        def triangle(size):
            mesh = zelk.PolygonMesh()
            mesh.SetVertices([[0, 0, 0], [size, 0, 0], [0, size, 0]])
            mesh.SetTriangles([0, 1, 2])
            return mesh

        # Each description the only holder of its own mesh; a freed mesh's address may be reused by
        # the next one, so each has its own size.
        made = zelk.ParticleDescription(type=zelk.ParticleType.CollisionMesh, polygonMesh=triangle(1))
        deprecated = zelk.ParticleDescription(rotationQReal=1.0, polygonMesh=triangle(2))
        assigned = zelk.ParticleDescription()
        assigned.polygonMesh = triangle(3)
        gc.collect()
        for size, d in ((1, made), (2, deprecated), (3, assigned)):
            text = "[vertices: [[0, 0, 0], [%d, 0, 0], [0, %d, 0]], faces: [0, 1, 2]]" % (size, size)
            self.assertIn("polygonMesh:" + text + ", rotation", str(d))
            first, second = d.polygonMesh, d.polygonMesh
            self.assertIsNot(first, second)
            self.assertEqual(str(first), text)
            del first, second
            gc.collect()
            self.assertEqual(str(d.polygonMesh), text)
        assigned.polygonMesh = None
        self.assertIsNone(assigned.polygonMesh)
        self.assertIn("polygonMesh:None", str(assigned))


if __name__ == "__main__":
    unittest.main()

"""The module's entry and its value classes, as scripts see them."""

import math
import unittest

import tavrin_zelk as zelk


class ModuleEntry(unittest.TestCase):
    def test_docstring_and_surface_in_registration_order(self):
        self.assertEqual(zelk.__doc__, "Tavrin Zelk Solver")
        names = [name for name in vars(zelk) if not name.startswith("__")]
        self.assertEqual(names, ["ResetLogErrorCount", "ResetLogWarningCount", "Vector3", "Quaternion", "IdArray",
                                 "PolygonMesh", "ParticleType", "ParticleDescription", "ParticleInformation",
                                 "ConstraintType", "ConstraintDescription", "ConstraintInformation", "SolverParams",
                                 "Solver", "ParticleSet", "ConstraintSet", "KernelHandle", "StateCapture",
                                 "GetProfilerInstance", "Profiler", "CosseratOrientationsFromPositions",
                                 "CosseratOrientationsFromPositions2"])
        methods = [name for name in vars(zelk.Solver) if not name.startswith("_")]
        self.assertEqual(methods, [
            "SetParameters", "GetParameters", "CreateParticles", "CreateConstraints", "RemoveParticles",
            "RemoveConstraints", "UpdateParticles", "UpdateConstraints", "SelectParticles", "SelectConstraints",
            "JoinParticleSets", "JoinConstraintSets", "GetParticleInformation", "GetConstraintInformation",
            "GetAllParticles", "GetAllConstraints", "Step", "Clear", "AddCollidingGroupPair",
            "RemoveCollidingGroupPair", "UpdateParticles_Displacement", "UpdateParticles_Acceleration",
            "UpdateParticles_Force", "UpdateParticles_ForceField", "UpdateParticles_ElasticForceField",
            "UpdateParticles_VelocityMulAdd", "UpdateParticlesCL", "UpdateConstraintsCL", "SelectParticlesCL",
            "SelectConstraintsCL", "CreateKernel", "CreateCapture", "CreateObjectsFromCapture",
            "UpdateObjectsFromCapture"])

    def test_counters_are_taken(self):
        for reset in (zelk.ResetLogErrorCount, zelk.ResetLogWarningCount):
            reset()
            self.assertEqual(reset(), 0)
            self.assertIsInstance(reset(), int)

    def test_unnamed_parameters_are_positional_only(self):
        with self.assertRaises(TypeError):
            zelk.Vector3(x=1, y=2, z=3)
        with self.assertRaises(TypeError):
            zelk.Vector3(1, 2, 3).Dot(other=zelk.Vector3())

    def test_overload_failure_names_the_function(self):
        with self.assertRaises(TypeError) as caught:
            zelk.Vector3(1, 2, 3).Dot("text")
        self.assertTrue(str(caught.exception).startswith("Dot(): incompatible "))
        self.assertIn("\nInvoked with: ", str(caught.exception))


class Vector3Values(unittest.TestCase):
    def test_construction(self):
        cases = [
            ((), [0.0, 0.0, 0.0]),
            ((1, 2, 3), [1.0, 2.0, 3.0]),
            (((0.5, -1, 2),), [0.5, -1.0, 2.0]),
            ((zelk.Vector3(4, 5, 6),), [4.0, 5.0, 6.0]),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(list(zelk.Vector3(*arguments)), expected)
        # A sequence of another size is refused, never cut or padded.
        for bad in ([1, 2], [1, 2, 3, 4], list(range(50))):
            with self.subTest(bad=len(bad)):
                with self.assertRaises(ValueError):
                    zelk.Vector3(bad)
        with self.assertRaises(RuntimeError):
            zelk.Vector3([1, "a", 2])

    def test_index_errors_change_nothing(self):
        v = zelk.Vector3(1, 2, 3)
        for index in (-1, 3, 100, -2147483648):
            with self.subTest(index=index):
                with self.assertRaises(IndexError) as caught:
                    v[index]
                self.assertEqual(str(caught.exception), "index out of range: %d" % index)
                with self.assertRaises(IndexError):
                    v[index] = 9
        self.assertEqual(list(v), [1.0, 2.0, 3.0])
        v[2] = 7
        self.assertEqual(v[2], 7.0)

    def test_text(self):
        cases = [((1, 2.5, -3), "[1, 2.5, -3]"), ((0.1, 1234567, 0.00001), "[0.1, 1.23457e+06, 1e-05]")]
        for arguments, text in cases:
            with self.subTest(text=text):
                self.assertEqual(str(zelk.Vector3(*arguments)), text)
                self.assertEqual(repr(zelk.Vector3(*arguments)), text)

    def test_arithmetic(self):
        a = zelk.Vector3(1, 2, 3)
        b = zelk.Vector3(0.5, -1, 4)
        cases = [
            (a + b, [1.5, 1.0, 7.0]),
            (a - b, [0.5, 3.0, -1.0]),
            (a * 2, [2.0, 4.0, 6.0]),
            (2 * a, [2.0, 4.0, 6.0]),
            (a / 2, [0.5, 1.0, 1.5]),
            (a + [1, 1, 1], [2.0, 3.0, 4.0]),
        ]
        for result, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(list(result), expected)
        self.assertEqual(a.Dot(b), 10.5)
        self.assertEqual(a.LengthSquared(), 14.0)
        self.assertEqual(list(a), [1.0, 2.0, 3.0])
        self.assertTrue(all(math.isinf(c) for c in a / 0))
        with self.assertRaises(TypeError):
            a + 1
        with self.assertRaises(TypeError):
            a * a

    def test_in_place_operators_change_the_original(self):
        v = zelk.Vector3(1, 2, 3)
        other = v
        v += 1
        self.assertEqual(list(other), [2.0, 3.0, 4.0])
        self.assertEqual(list(v), [2.0, 3.0, 4.0])
        v = other
        v *= 2
        self.assertEqual(list(other), [4.0, 6.0, 8.0])
        # A vector operand falls back to __add__: a new vector, the original untouched.
        v = other
        v += zelk.Vector3(1, 1, 1)
        self.assertEqual(list(other), [4.0, 6.0, 8.0])
        self.assertEqual(list(v), [5.0, 7.0, 9.0])

    def test_equality_and_hash(self):
        self.assertTrue(zelk.Vector3(0.0, 1, 2) == zelk.Vector3(-0.0, 1, 2))
        self.assertFalse(zelk.Vector3(math.nan, 0, 0) == zelk.Vector3(math.nan, 0, 0))
        with self.assertRaises(TypeError):
            hash(zelk.Vector3())

    def test_buffer_shares_memory(self):
        v = zelk.Vector3(1, 2, 3)
        view = memoryview(v)
        self.assertEqual((view.format, view.itemsize, view.ndim, view.shape, view.strides), ("f", 4, 1, (3,), (4,)))
        view[1] = 9.5
        self.assertEqual(v[1], 9.5)


class QuaternionValues(unittest.TestCase):
    def test_construction_and_text(self):
        self.assertEqual(str(zelk.Quaternion()), "[0, 0, 0, 0]")
        q = zelk.Quaternion(0.5, zelk.Vector3(1, 2, 3))
        self.assertEqual(str(q), "[0.5, 1, 2, 3]")
        self.assertEqual(repr(q), "[0.5, 1, 2, 3]")
        self.assertEqual((q.real, q.Real()), (0.5, 0.5))
        self.assertEqual(str(zelk.Quaternion(1, [4, 5, 6])), "[1, 4, 5, 6]")

    def test_imag_view_writes_through_and_keeps_its_owner(self):
        q = zelk.Quaternion(1, [1, 2, 3])
        imag = q.imag
        imag[0] = 7
        self.assertEqual(str(q), "[1, 7, 2, 3]")
        copy = q.Imag()
        copy[1] = 99
        self.assertEqual(str(q), "[1, 7, 2, 3]")
        q.imag = zelk.Vector3(4, 5, 6)
        q.real = 2
        self.assertEqual(str(q), "[2, 4, 5, 6]")
        view = zelk.Quaternion(3, [1, 1, 1]).imag
        import gc

        gc.collect()
        self.assertEqual(list(view), [1.0, 1.0, 1.0])

    def test_equality(self):
        self.assertTrue(zelk.Quaternion(1, [1, 2, 3]) == zelk.Quaternion(1, [1, 2, 3]))
        self.assertFalse(zelk.Quaternion(1, [1, 2, 3]) == zelk.Quaternion(1, [1, 2, 4]))
        self.assertFalse(zelk.Quaternion(math.nan, [0, 0, 0]) == zelk.Quaternion(math.nan, [0, 0, 0]))


class IdArrayValues(unittest.TestCase):
    def test_construction(self):
        cases = [((), [0, 0, 0, 0]), (([3, 4],), [3, 4, 0, 0]),
                 (([4294967295],), [4294967295, 0, 0, 0])]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                ids = zelk.IdArray(*arguments)
                self.assertEqual([ids[i] for i in range(4)], expected)
                self.assertEqual(len(ids), 4)
        for bad in ([1.5], [-1], [4294967296], ["1"]):
            with self.subTest(bad=bad):
                with self.assertRaises(RuntimeError):
                    zelk.IdArray(bad)
        for bad in ([1, 2, 3, 4, 5], list(range(9))):
            with self.subTest(bad=len(bad)):
                with self.assertRaises(ValueError):
                    zelk.IdArray(bad)

    def test_index_text_equality_and_buffer(self):
        ids = zelk.IdArray([1, 2, 3, 4])
        for index in (-1, 4):
            with self.assertRaises(IndexError) as caught:
                ids[index] = 5
            self.assertEqual(str(caught.exception), "index out of range: %d" % index)
        ids[3] = 4000000000
        self.assertEqual(str(ids), "[1, 2, 3, 4000000000]")
        self.assertEqual(repr(ids), "[1, 2, 3, 4000000000]")
        self.assertTrue(ids == zelk.IdArray([1, 2, 3, 4000000000]))
        self.assertFalse(ids == zelk.IdArray([1, 2, 3]))
        view = memoryview(ids)
        self.assertEqual((view.format, view.itemsize, view.shape), ("I", 4, (4,)))
        view[0] = 42
        self.assertEqual(ids[0], 42)


if __name__ == "__main__":
    unittest.main()

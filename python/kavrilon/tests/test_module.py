"""The surface of tavrin_kavrilon: entries and their order, enumerations, Vector3, vectors, testers.

Texts that pybind11 2.10 words differently from older releases (classes without constructors, enum
repr, failed casts) are checked in 2.10's wording.
"""

import array
import math
import pickle
import unittest

import tavrin_kavrilon as k


class ModuleEntries(unittest.TestCase):
    def test_the_fifteen_entries_in_registration_order(self):
        names = [name for name in vars(k) if not name.startswith("__")]
        self.assertEqual(names, [
            "Vector3", "PolygonMeshWrapper", "MeshSurfacePosition", "CoordinateSpace", "ZelkHairSimulator",
            "StrandDataType", "IHair", "DataGenerationMethod", "ZelkDataGenerator", "IFunction1", "FloatVector",
            "IntVector", "IGuidesEditor", "BrushParameters", "StrandGroupApplicationTester"])
        self.assertIsNone(k.__doc__)

    def test_classes_without_constructors_refuse(self):
        for name in ["PolygonMeshWrapper", "MeshSurfacePosition", "ZelkHairSimulator", "IHair", "ZelkDataGenerator",
                     "IFunction1", "IGuidesEditor", "BrushParameters"]:
            with self.subTest(name), self.assertRaises(TypeError) as raised:
                getattr(k, name)()
            self.assertEqual(str(raised.exception), "tavrin_kavrilon.%s: No constructor defined!" % name)

    def test_no_class_takes_attributes_of_its_own(self):
        for value in [k.Vector3(), k.FloatVector(), k.IntVector(), k.StrandGroupApplicationTester()]:
            with self.subTest(type(value).__name__), self.assertRaises(AttributeError):
                value.extra = 1


class Enumerations(unittest.TestCase):
    def test_members_values_and_texts(self):
        table = [
            (k.CoordinateSpace, [("Strand", 0), ("Object", 1), ("World", 2)]),
            (k.StrandDataType, [("PerStrand", 0), ("PerVertex", 1)]),
            (k.DataGenerationMethod, [("IsInsideAny", 0), ("IsInsideEach", 2), ("IsInsideDistanceAndNormal", 1)]),
        ]
        for enum, members in table:
            with self.subTest(enum.__name__):
                self.assertEqual([(name, int(value)) for name, value in enum.__members__.items()], members)
                for name, value in members:
                    member = getattr(enum, name)
                    self.assertEqual(enum(value), member)
                    self.assertEqual(str(member), "%s.%s" % (enum.__name__, name))
                    self.assertEqual(repr(member), "<%s.%s: %d>" % (enum.__name__, name, value))
                    self.assertEqual(hash(member), hash(value))
                    self.assertEqual(pickle.loads(pickle.dumps(member)), member)
                    self.assertFalse(hasattr(k, name))

    def test_values_compare_only_within_their_enumeration(self):
        self.assertNotEqual(k.CoordinateSpace.Object, 1)
        self.assertNotEqual(k.CoordinateSpace.Object, k.StrandDataType.PerVertex)
        self.assertEqual(k.CoordinateSpace(1), k.CoordinateSpace.Object)
        # Any integer builds a value; one that is no member prints with ???.
        self.assertEqual(str(k.DataGenerationMethod(7)), "DataGenerationMethod.???")
        self.assertEqual(int(k.DataGenerationMethod(7)), 7)
        with self.assertRaises(TypeError):
            k.CoordinateSpace.World + 1


class Vectors(unittest.TestCase):
    def test_constructors_and_indexing(self):
        # Made right after another, so unset components would show that one's values.
        for _ in range(3):
            k.Vector3(7, 8, 9)
            self.assertEqual(list(k.Vector3()), [0.0, 0.0, 0.0])
        self.assertEqual(list(k.Vector3(1, 2, 3)), [1.0, 2.0, 3.0])
        self.assertEqual(list(k.Vector3([1, 2, 3, 4])), [1.0, 2.0, 3.0])
        self.assertEqual(list(k.Vector3((1.5, 2, 3))), [1.5, 2.0, 3.0])
        self.assertEqual(len(k.Vector3()), 3)
        with self.assertRaises(IndexError):
            k.Vector3([1, 2])
        with self.assertRaises(RuntimeError):
            k.Vector3(["a", 2, 3])
        v = k.Vector3(1, 2, 3)
        for index in [3, -1, 100, -4]:
            with self.subTest(index):
                with self.assertRaises(IndexError) as raised:
                    v[index]
                self.assertEqual(str(raised.exception), "index out of range: %d" % index)
                with self.assertRaises(IndexError):
                    v[index] = 1.0
        v[1] = 7.5
        self.assertEqual(v[1], 7.5)
        with self.assertRaises(TypeError):
            v[1.0]

    def test_texts(self):
        for components, text in [((1, 2.5, 3), "[1, 2.5, 3]"), ((0.1, 1e-7, 1234567), "[0.1, 1e-07, 1.23457e+06]"),
                                 ((-0.0, float("inf"), float("nan")), "[-0, inf, nan]")]:
            with self.subTest(text):
                v = k.Vector3(*components)
                self.assertEqual(str(v), text)
                self.assertEqual(repr(v), text)

    def test_equality_goes_through_the_sequence_conversion(self):
        v = k.Vector3(1, 2, 3)
        self.assertTrue(v == k.Vector3(1, 2, 3))
        self.assertTrue(v == [1, 2, 3])
        self.assertTrue(v == (1, 2, 3))
        self.assertFalse(v == [1, 2, 4])
        self.assertFalse(v == "abc")
        self.assertFalse(v == 3)
        nan = k.Vector3(float("nan"), 0, 0)
        self.assertFalse(nan == nan)
        # Python 3 answers != by inverting ==.
        self.assertTrue(v != [1, 2, 4])

    def test_hash_is_identity(self):
        a, b = k.Vector3(1, 2, 3), k.Vector3(1, 2, 3)
        self.assertEqual(len({a, b}), 2)
        self.assertEqual(hash(a), object.__hash__(a))

    def test_arithmetic(self):
        v = k.Vector3(1, 2, 3)
        same = v
        v += 1.0
        self.assertIs(v, same)
        self.assertEqual(list(same), [2.0, 3.0, 4.0])
        v *= 2.0
        self.assertIs(v, same)
        self.assertEqual(list(same), [4.0, 6.0, 8.0])
        # No in-place vector sum: Python falls back to __add__ and binds a new vector.
        w = k.Vector3(1, 2, 3)
        kept = w
        w += k.Vector3(1, 1, 1)
        self.assertIsNot(w, kept)
        self.assertEqual(list(kept), [1.0, 2.0, 3.0])
        self.assertEqual(list(w), [2.0, 3.0, 4.0])
        self.assertEqual(list(k.Vector3(1, 2, 3) - [1, 1, 1]), [0.0, 1.0, 2.0])
        self.assertEqual(k.Vector3(1, 2, 3).Dot([1, 0, 2]), 7.0)
        self.assertEqual(k.Vector3(1, 2, 3).LengthSquared(), 14.0)
        self.assertEqual(list(k.Vector3(1, 2, 3) * 2), [2.0, 4.0, 6.0])
        self.assertEqual(list(2 * k.Vector3(1, 2, 3)), [2.0, 4.0, 6.0])
        self.assertEqual(list(k.Vector3(2, 4, 6) / 2), [1.0, 2.0, 3.0])
        self.assertEqual(list(k.Vector3(2, 4, 6).__div__(2)), [1.0, 2.0, 3.0])
        divided = k.Vector3(1, -1, 0) / 0.0
        self.assertEqual((divided[0], divided[1]), (math.inf, -math.inf))
        self.assertTrue(math.isnan(divided[2]))
        for operation in [lambda: k.Vector3() * k.Vector3(), lambda: -k.Vector3(), lambda: k.Vector3() - 1.0]:
            with self.assertRaises(TypeError):
                operation()

    def test_buffer_writes_through(self):
        v = k.Vector3(1, 2, 3)
        view = memoryview(v)
        self.assertEqual((view.format, view.itemsize, view.shape, view.strides, view.readonly), ("f", 4, (3,), (4,), False))
        view[2] = 9.5
        self.assertEqual(v[2], 9.5)
        self.assertEqual(array.array("f", view.tobytes()).tolist(), [1.0, 2.0, 9.5])

    def test_float_and_int_vectors(self):
        for vector in [k.FloatVector(), k.IntVector()]:
            with self.subTest(type(vector).__name__):
                # Indexing first: without the bound, iteration would run off the end.
                for index in [0, -1]:
                    with self.assertRaises(IndexError):
                        vector[index]
                self.assertEqual(len(vector), 0)
                self.assertEqual(str(vector), "[]")
                self.assertEqual(repr(vector), "[]")
                self.assertEqual(list(vector), [])


class Testers(unittest.TestCase):
    def test_a_tester_without_hair_tests_group_zero(self):
        tester = k.StrandGroupApplicationTester()
        self.assertFalse(tester.IsOperatorApplicableToStrand(0))
        tester.Set(None)
        for pattern in ["", None]:
            with self.subTest(pattern):
                tester.SetAllowedGroupSet("3")
                self.assertFalse(tester.IsOperatorApplicableToStrand(5))
                tester.SetAllowedGroupSet(pattern)
                self.assertTrue(tester.IsOperatorApplicableToStrand(5))
        tester.SetAllowedGroupSet("0")
        self.assertTrue(tester.IsOperatorApplicableToStrand(-7))


if __name__ == "__main__":
    unittest.main()

"""The shared profiler, and rod orientations from strand points."""

import math
import os
import stat
import tempfile
import time
import unittest

import tavrin_zelk as zelk

S = math.sqrt(0.5)


class Profiling(unittest.TestCase):
    def setUp(self):
        self.profiler = zelk.GetProfilerInstance()
        self.profiler.SetEnabled(False)
        self.profiler.Reset()
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.profiler.SetEnabled(False)
        self.profiler.Reset()
        self.folder.cleanup()

    def test_both_getters_reach_one_profiler(self):
        self.assertEqual(self.profiler.GetEnabledTime(), 0)
        zelk.Profiler.GetInstance().SetEnabled(True)
        time.sleep(0.01)
        self.assertGreater(self.profiler.GetEnabledTime(), 0)
        self.profiler.SetEnabled(False)
        self.assertGreater(zelk.Profiler.GetInstance().GetEnabledTime(), 0)
        self.assertTrue(self.profiler.Reset())
        self.assertEqual(zelk.GetProfilerInstance().GetEnabledTime(), 0)
        self.assertIsInstance(self.profiler.Dump(True), str)
        self.assertIsInstance(self.profiler.GetCallGraph(), str)
        self.assertGreaterEqual(self.profiler.GetProfiledTime(), 0)

    def test_save_to_files(self):
        prefix = os.path.join(self.folder.name, "run")
        self.assertTrue(self.profiler.SaveToFiles(prefix))
        self.assertEqual(os.listdir(self.folder.name), [])
        self.profiler.SetEnabled(True)
        self.assertTrue(self.profiler.SaveToFiles(pathAndFileNamePrefix=prefix))
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["run_CallGraph.txt", "run_Results.txt"])
        with open(prefix + "_Results.txt") as results:
            self.assertEqual(results.readline(), self.profiler.Dump(True).splitlines(True)[0])

        dot = os.path.join(self.folder.name, "dot")
        with open(dot, "w") as script:
            script.write('#!/bin/sh\necho "$@" > "$0.args"\nfor a; do case "$a" in -o*) echo png > "${a#-o}";; '
                         'esac; done\n')
        os.chmod(dot, os.stat(dot).st_mode | stat.S_IXUSR)
        self.assertTrue(self.profiler.SaveToFiles(prefix, dot))
        self.assertTrue(os.path.exists(prefix + "_CallGraph.png"))
        with open(dot + ".args") as args:
            self.assertEqual(args.read().split(), [prefix + "_CallGraph.txt", "-o" + prefix + "_CallGraph.png",
                                                   "-Tpng"])
        with open(dot, "w") as script:
            script.write("#!/bin/sh\nexit 3\n")
        self.assertFalse(self.profiler.SaveToFiles(prefix, dot))
        self.assertFalse(self.profiler.SaveToFiles(os.path.join(self.folder.name, "no", "such", "folder", "run")))


class CosseratOrientations(unittest.TestCase):
    def assertQuaternions(self, actual, expected):
        self.assertEqual(len(actual), len(expected))
        for q, (x, y, z, w) in zip(actual, expected):
            got = list(q.imag) + [q.real]
            for a, b in zip(got, (x, y, z, w)):
                self.assertAlmostEqual(a, b, delta=1e-6, msg="%s != %s" % (got, (x, y, z, w)))

    def test_worked_example(self):
        points = [[0, 0, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1]]
        first = [(0, 0, 0, 1), (0, S, 0, S), (-0.5, 0.5, 0.5, 0.5)]
        second = [(0, 0, 0, 1), (0, S, 0, S), (0, S, S, 0)]
        for flag, positions in ((False, points), (True, [[0, 0, 1]] + points)):
            with self.subTest(reference=flag):
                self.assertQuaternions(zelk.CosseratOrientationsFromPositions(positions, flag), first)
                self.assertQuaternions(
                    zelk.CosseratOrientationsFromPositions2(positions, hasReferenceDirectionAsFirstElement=flag),
                    second)

    def test_short_and_degenerate_input(self):
        cases = [
            ([], False, []),
            ([[1, 2, 3]], False, []),
            ([[0, 0, 1], [1, 2, 3]], True, []),
            ([[0, 0, 0], [0, 3, 0]], False, [(-S, 0, 0, S)]),
            ([[0, 0, 0], [0, 0, 0], [0, 0, 1]], False, [(0, 0, 0, S), (0, 0, 0, 0.5)]),
            ([[0, 0, 0], [0, 0, 1], [0, 0, 2]], True, [(0, 0, 0, S)]),
            ([[0, 0, 0], [1, 0, 0], [float("nan"), 0, 0], [1, 1, 0], [1, 2, 0]], False,
             [(0, S, 0, S)] * 4),
        ]
        for points, flag, expected in cases:
            with self.subTest(points=points, reference=flag):
                self.assertQuaternions(zelk.CosseratOrientationsFromPositions(points, flag), expected)

    def test_a_segment_opposite_the_reference_axis(self):
        (q,) = zelk.CosseratOrientationsFromPositions([[0, 0, 0], [0, 0, -2]])
        x, y, z = q.imag
        w = q.real
        # The image of +Z under q must be -Z.
        image = (2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y))
        for a, b in zip(image, (0, 0, -1)):
            self.assertAlmostEqual(a, b, delta=1e-5)
        self.assertAlmostEqual(z, 0.0, delta=1e-6)

    def test_second_function_multiplies(self):
        points = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [1, 1, 1], [0, 1, 1]]
        first = zelk.CosseratOrientationsFromPositions(points)
        second = zelk.CosseratOrientationsFromPositions2(points)
        product = (0.0, 0.0, 0.0, 1.0)
        expected = []
        for q in first:
            x1, y1, z1, w1 = product
            x2, y2, z2 = q.imag
            w2 = q.real
            product = (w1 * x2 + x1 * w2 + y1 * z2 - z1 * y2, w1 * y2 - x1 * z2 + y1 * w2 + z1 * x2,
                       w1 * z2 + x1 * y2 - y1 * x2 + z1 * w2, w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2)
            expected.append(product)
        self.assertQuaternions(second, expected)
        with self.assertRaises(TypeError):
            zelk.CosseratOrientationsFromPositions([[0, 0, 0], "ab"])


if __name__ == "__main__":
    unittest.main()

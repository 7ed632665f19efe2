"""Client kernels on the OpenCL device, and what scripts see without one."""

import struct
import unittest

import tavrin_zelk as zelk

PI = zelk.ParticleInformation
CI = zelk.ConstraintInformation

# Copies the first n 32-bit words of argument 1 into the collision groups, one per particle.
COPY_WORDS = """
__kernel void CopyWords(__global Zelk_ParticleDescription* p, __global const uint* words, int n)
{
    const size_t i = get_global_id(0);
    if (i < n) p[i].collisionGroup = words[i];
}
"""
SCALARS = """
__kernel void Scalars(__global Zelk_ParticleDescription* p, int a, float b, int c)
{
    const size_t i = get_global_id(0);
    p[i].x[0] = (float)a; p[i].x[1] = b; p[i].x[2] = (float)c;
    p[i].v[0] = 42.0f;
}
__kernel void Second(__global Zelk_ParticleDescription* p) { p[get_global_id(0)].x[0] = -1.0f; }
"""
SELECT = """
__kernel void Heavy(__global const Zelk_ParticleDescription* p, __global uchar* selected, float limit)
{
    const size_t i = get_global_id(0);
    if (p[i].mass > limit) selected[i] = 1;
}
__kernel void Loose(__global Zelk_ConstraintDescription* c, __global uchar* selected)
{
    const size_t i = get_global_id(0);
    if (c[i].stiffness[0] < 0.5f) selected[i] = 1;
}
__kernel void Soften(__global Zelk_ConstraintDescription* c, float s)
{
    c[get_global_id(0)].stiffness[0] *= s;
    c[get_global_id(0)].radius = 9.0f;
}
"""
COUNT = 32


def words(fmt, *values):
    data = struct.pack(fmt, *values)
    return list(struct.unpack("<%dI" % (len(data) // 4), data))


class WithoutADevice(unittest.TestCase):
    def test_every_kernel_creation_fails_without_opencl(self):
        solver = zelk.Solver()
        if solver.GetParameters().hasOpenCL:
            self.skipTest("an OpenCL device is present")
        for arguments in ((), (SCALARS,), (SCALARS, "Scalars"), (SCALARS, False)):
            with self.subTest(arguments=arguments):
                with self.assertRaises(RuntimeError) as caught:
                    solver.CreateKernel(*arguments)
                self.assertEqual(str(caught.exception), "Kernel creation failed")


class OnTheDevice(unittest.TestCase):
    def setUp(self):
        self.solver = zelk.Solver()
        if not self.solver.GetParameters().hasOpenCL:
            self.skipTest("no OpenCL device")
        self.ids = []
        records = [zelk.ParticleDescription(x=[i, 0, 0], mass=1.0 + i) for i in range(COUNT)]
        self.set = self.solver.CreateParticles(records, PI.Position | PI.Mass, self.ids)

    def uploaded(self, setter, values, count):
        kernel = self.solver.CreateKernel(COPY_WORDS)
        setter(kernel)(1, values)
        kernel.SetArg(2, count)
        self.solver.UpdateParticlesCL(self.set, kernel, PI.CollisionGroup)
        return [d.collisionGroup for d in self.solver.GetParticleInformation(self.set, PI.CollisionGroup)][:count]

    def test_bytes_uploaded_for_each_list_type(self):
        description = zelk.ParticleDescription(id=7, x=[1, 2, 3], mass=0.5, radius=[4, 5, 6], collisionGroup=9)
        constraint = zelk.ConstraintDescription(3, zelk.ConstraintType.XPBD_Bending, [1, 2, 3, 4], 0.25, 5, 0.5)
        cases = [
            ("SetBufferArg", [1, 2, 3], words("<3i", 1, 2, 3)),
            ("SetBufferArg", [-1, 2 ** 31 - 1], words("<2i", -1, 2 ** 31 - 1)),
            ("SetBufferArg", [1, 2.5], words("<2f", 1, 2.5)),
            ("SetBufferArgFloat", [1, 2], words("<2f", 1, 2)),
            ("SetBufferArg", [zelk.Vector3(1, 2, 3)], words("<3f", 1, 2, 3)),
            ("SetBufferArgVector3", [[4, 5, 6]], words("<3f", 4, 5, 6)),
            ("SetBufferArg", [zelk.Quaternion(0.5, [1, 2, 3])], words("<4f", 1, 2, 3, 0.5)),
            ("SetBufferArgQuaternion", (zelk.Quaternion(4, [1, 2, 3]),), words("<4f", 1, 2, 3, 4)),
            ("SetBufferArg", [description], words("<I3f3ffiI3fff4f3f3f", 7, 1, 2, 3, 0, 0, 0, 0.5, 0, 9, 4, 5, 6, 0,
                                                  1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1) + [0, 0, 0]),
            ("SetBufferArg", [constraint], words("<Ii4I3fIfff", 3, 6, 1, 2, 3, 4, 0.25, 0.25, 0.25, 5, 0.5, 0, 1)),
        ]
        for method, values, expected in cases:
            with self.subTest(method=method, values=values):
                self.assertEqual(self.uploaded(lambda k: getattr(k, method), values, len(expected)), expected)

    def test_scalar_arguments_and_set_args(self):
        kernel = self.solver.CreateKernel(SCALARS)
        kernel.SetArg(1, 3)
        kernel.SetArg(2, 2.5)
        kernel.SetArgs(["DEFAULT", "", "None", "bool"], [None, "x", "y", True])
        self.solver.UpdateParticlesCL(self.set, kernel, PI.Position)
        first = self.solver.GetParticleInformation(self.set, PI.Position | PI.Velocity)[0]
        self.assertEqual((list(first.x), list(first.v)), ([3.0, 2.5, 1.0], [0.0, 0.0, 0.0]))
        cases = [
            (["default", "Int", "FLOAT", "BOOL"], [None, 5, 1, None], [5.0, 1.0, 0.0]),
            (["", "int", "", "Bool"], [None, 2, "z", 2.5], [2.0, 1.0, 1.0]),
            (["DEFAULT", "none", "float", "bool"], ["x", "y", 0.25, False], [2.0, 0.25, 0.0]),
        ]
        for types, values, x in cases:
            with self.subTest(types=types):
                kernel.SetArgs(types, values)
                self.solver.UpdateParticlesCL(self.set, kernel, PI.Position)
                self.assertEqual(list(self.solver.GetParticleInformation(self.set, PI.Position)[0].x), x)
        kernel.SetArgs([], [])

    def test_argument_errors(self):
        kernel = self.solver.CreateKernel(SCALARS)
        first = "First kernel argument contains ParticleDescription data and cannot be set explicitly"
        cases = [
            (lambda: kernel.SetArg(0, 1), first),
            (lambda: kernel.SetArg(0, 1.5), first),
            (lambda: kernel.SetBufferArg(0, [1.0]), first),
            (lambda: kernel.SetBufferArgVector3(0, [[1, 2, 3]]), first),
            (lambda: kernel.SetArgs(["int"], [1]), first),
            (lambda: kernel.SetArgs(["default", "bool"], [None]), "Kernel argument types and values lists must have "
                                                                  "the same length"),
            (lambda: kernel.SetArgs(["int"], []), "Kernel argument types and values lists must have the same length"),
            (lambda: kernel.SetArgs(["default", "double"], [0, 1.0]), "Unknown kernel argument type"),
            (lambda: kernel.SetArg(9, 1), "OpenCL kernel argument index larger than number of arguments"),
        ]
        for call, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(RuntimeError) as caught:
                    call()
                self.assertEqual(str(caught.exception), text)
        # Earlier entries stay set when a later one fails.
        with self.assertRaises(RuntimeError):
            kernel.SetArgs(["default", "int", "float", "int"], [None, 11, "no", 1])
        kernel.SetArg(2, 0.0)
        kernel.SetArg(3, 0)
        self.solver.UpdateParticlesCL(self.set, kernel, PI.Position)
        self.assertEqual(self.solver.GetParticleInformation(self.set, PI.Position)[0].x[0], 11.0)
        for call in (lambda: kernel.SetArg(-1, 1), lambda: kernel.SetArg(2 ** 32, 1),
                     lambda: kernel.SetArgs(("int",), (1,)), lambda: kernel.SetBufferArg(1, [None])):
            with self.assertRaises(TypeError):
                call()

    def test_creation(self):
        for arguments in ((), ("__kernel void",), ("int f(void) { return 1; }",), (SCALARS, "Missing"),
                          (SCALARS, False)):
            with self.subTest(arguments=arguments):
                with self.assertRaises(RuntimeError) as caught:
                    self.solver.CreateKernel(*arguments)
                self.assertEqual(str(caught.exception), "Kernel creation failed")
        named = self.solver.CreateKernel(SCALARS, kernelName="Second")
        self.solver.UpdateParticlesCL(self.set, named, PI.Position)
        self.assertEqual(self.solver.GetParticleInformation(self.set, PI.Position)[5].x[0], -1.0)
        self.assertIn("docs", zelk.Solver.CreateKernel.__doc__)

    def test_masks_selections_and_released_buffers(self):
        kernel = self.solver.CreateKernel(SCALARS)
        kernel.SetArgs(["default", "int", "float", "int"], [None, 1, 2, 3])
        self.solver.UpdateParticlesCL(self.set, kernel, PI.Mass)
        # Position and velocity were not in the mask.
        self.assertEqual(list(self.solver.GetParticleInformation(self.set, PI.Position)[4].x), [4.0, 0.0, 0.0])
        heavy = self.solver.CreateKernel(SELECT)
        heavy.SetArg(2, 30.5)
        selected = self.solver.SelectParticlesCL(self.set, heavy, PI.Mass)
        self.assertEqual([d.id for d in self.solver.GetParticleInformation(selected, PI.Id)], self.ids[30:])
        heavy.SetArg(2, 1000.0)
        self.assertEqual(len(self.solver.SelectParticlesCL(self.set, heavy, PI.Mass)), 0)
        kernel.ReleaseBuffers()
        self.solver.UpdateParticlesCL(self.set, kernel, PI.Position)
        self.assertEqual(list(self.solver.GetParticleInformation(self.set, PI.Position)[4].x), [1.0, 2.0, 3.0])

        constraints = self.solver.CreateConstraints(
            [zelk.ConstraintDescription(particleIds=self.ids[i:i + 2], stiffness=0.1 * (i + 1)) for i in range(8)],
            CI.ParticleIds | CI.Stiffness)
        soften = self.solver.CreateKernel(SELECT, "Soften")
        soften.SetArg(1, 0.5)
        self.solver.UpdateConstraintsCL(constraints, soften, CI.Stiffness)
        records = self.solver.GetConstraintInformation(constraints, CI.Stiffness | CI.Radius)
        self.assertAlmostEqual(records[7].stiffness[0], 0.4, places=6)
        self.assertEqual(records[7].radius, 0.0)
        loose = self.solver.CreateKernel(SELECT, "Loose")
        self.assertEqual(len(self.solver.SelectConstraintsCL(constraints, loose, CI.Stiffness)), 8)


if __name__ == "__main__":
    unittest.main()

// The module entry once the module is in place.

#include <gtest/gtest.h>

#include <string>

#include "python/kavrilon/tavrinkavrilon.h"
#include "python/kavrilon/tests/kavrilontesting.h"

namespace Tavrin::Plugins::Kavrilon::Python::Testing {
namespace moduleentry_test {

// The import in NewScope has already registered the types. Calling the entry directly goes past
// Python's module cache, so it registers Vector3 again and fails.
TEST(ModuleEntry, ASecondInitialisationFailsWithAnImportError)
{
    NewScope();
    PyObject* second = PyInit_tavrin_kavrilon();
    EXPECT_EQ(second, nullptr);
    ASSERT_TRUE(PyErr_Occurred());
    // Takes over the pending Python error and clears it, so it needs the assertion above to hold
    // and leaves no error behind for later tests.
    py::error_already_set error;
    EXPECT_TRUE(error.matches(PyExc_ImportError));
    EXPECT_EQ(py::str(error.value()).cast<std::string>(),
              "generic_type: type \"Vector3\" is already registered!");
}

}  // namespace moduleentry_test
}  // namespace Tavrin::Plugins::Kavrilon::Python::Testing

// Starts the interpreter with the module built in, imports it, then runs the tests. The
// interpreter is never finalised: the module's runtime lives for the process, as it does in
// any interpreter that imports it.

#include <gtest/gtest.h>

#include "interpreter.hpp"
#include "py/compat.hpp"

extern "C" PyObject* PyInit_zelkor();

namespace zelkor::testing {
namespace {

PyObject* globals = nullptr;

}  // namespace

void run_python(const char* statements) {
  py::Ref result = py::Ref::steal(PyRun_String(statements, Py_file_input, globals, globals));
  if (!result) {
    PyErr_Print();
    ADD_FAILURE() << "raised: " << statements;
  }
}

py::Ref eval_python(const char* expression) {
  py::Ref result = py::Ref::steal(PyRun_String(expression, Py_eval_input, globals, globals));
  if (!result) PyErr_Print();
  return result;
}

}  // namespace zelkor::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (PyImport_AppendInittab("zelkor", PyInit_zelkor) < 0) return 2;
  Py_InitializeEx(0);
  zelkor::testing::globals = PyDict_New();
  if (zelkor::testing::globals == nullptr ||
      PyDict_SetItemString(zelkor::testing::globals, "__builtins__", PyEval_GetBuiltins()) < 0) {
    return 2;
  }
  zelkor::testing::run_python("import zelkor\ntoken = zelkor.CancellationToken()\n");
  if (PyErr_Occurred() != nullptr || PyDict_GetItemString(zelkor::testing::globals, "token") == nullptr) return 2;
  return RUN_ALL_TESTS();
}

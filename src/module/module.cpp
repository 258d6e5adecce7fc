// The module's entry: the definition handed to the interpreter and the execution step that
// makes sure the shared runtime exists and publishes the public names.

#include <string>

#include "bind/cancellation_token.hpp"
#include "bind/device_match.hpp"
#include "bind/local_subnets.hpp"
#include "bind/serial_discovery.hpp"
#include "bind/tcp_discovery.hpp"
#include "bind/transport.hpp"
#include "bind/usb_discovery.hpp"
#include "py/compat.hpp"
#include "py/entry.hpp"
#include "py/errors.hpp"
#include "py/gil.hpp"
#include "py/ref.hpp"
#include "runtime/shared_runtime.hpp"

namespace zelkor::module {
namespace {

using namespace py;

// The process-wide cells hold objects of one interpreter, so only the main one may import.
void require_main_interpreter() {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    raise(PyExc_ImportError, "zelkor can only be imported in the main interpreter");
  }
}

void ensure_shared_runtime() {
  if (rt::shared_runtime_built()) return;
  // Starting threads needs no interpreter.
  const std::expected<void, std::string> built = without_gil([] { return rt::init_shared_runtime(); });
  if (!built) raise(PyExc_RuntimeError, built.error());
}

// The name goes into __all__ before the attribute is set.
void add_public(PyObject* module, const char* name, PyObject* object) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw ErrorAlreadySet{};
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw ErrorAlreadySet{};
  }
  if (!PyList_Check(all.get())) raise(PyExc_TypeError, "__all__ must be a list");
  Ref text = Ref::steal(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    throw Panic(std::string("could not add '") + name + "' to __all__");
  }
  if (PyObject_SetAttr(module, text.get(), object) < 0) throw ErrorAlreadySet{};
}

// Functions are published under their own __name__.
void add_function(PyObject* module, Ref function) {
  Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) throw ErrorAlreadySet{};
  if (!PyUnicode_Check(name.get())) raise(PyExc_TypeError, "function __name__ must be a str");
  const char* text = PyUnicode_AsUTF8(name.get());
  if (text == nullptr) throw ErrorAlreadySet{};
  add_public(module, text, function.get());
}

int module_exec(PyObject* module) {
  return guarded<int>(-1, [&] {
    require_main_interpreter();
    ensure_shared_runtime();
    add_public(module, "Transport", bind::transport_type_object());
    add_public(module, "DeviceMatch", bind::device_match_type_object());
    add_public(module, "CancellationToken", bind::cancellation_token_type_object());
    add_public(module, "SerialDiscovery", bind::serial_discovery_type_object());
    add_public(module, "UsbDiscovery", bind::usb_discovery_type_object());
    add_public(module, "TcpDiscovery", bind::tcp_discovery_type_object());
    add_function(module, Ref::steal(bind::new_local_subnets_function(module)));
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
#if ZELKOR_HAS_MOD_GIL
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "zelkor",
    "Python extension module entry point.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace zelkor::module

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_zelkor() {
  return PyModuleDef_Init(&zelkor::module::module_def);
}

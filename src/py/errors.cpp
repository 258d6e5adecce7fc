#include "py/errors.hpp"

#include <mutex>
#include <utility>

#include "py/ref.hpp"

namespace zelkor::py {

void raise(PyObject* type, std::string_view message) {
  PyErr_SetObject(type, Ref::steal(PyUnicode_FromStringAndSize(message.data(),
                                                               static_cast<Py_ssize_t>(message.size())))
                            .get());
  throw ErrorAlreadySet{};
}

void throw_if_error() {
  if (PyErr_Occurred() != nullptr) throw ErrorAlreadySet{};
}

void set_pending_error(const PendingPyError& error) {
  PyObject* type = error.kind == PyExceptionKind::ValueError ? PyExc_ValueError : PyExc_RuntimeError;
  Ref message = Ref::steal(
      PyUnicode_FromStringAndSize(error.message.data(), static_cast<Py_ssize_t>(error.message.size())));
  if (!message) return;  // MemoryError is set
  PyErr_SetObject(type, message.get());
}

void raise_run_error(ZelkorError error) {
  set_pending_error(error_into_pyerr(std::move(error)));
  throw ErrorAlreadySet{};
}

PyObject* panic_exception_type() {
  // Made once with the GIL held; the lock only orders a free-threaded first use.
  static std::once_flag once;
  static PyObject* type = nullptr;
  std::call_once(once, [] {
    type = PyErr_NewExceptionWithDoc(
        "zelkor.InternalPanic",
        "Raised when the extension hits an internal failure it cannot recover from.",
        PyExc_BaseException, nullptr);
  });
  return type;
}

void set_panic(std::string_view message) noexcept {
  PyObject* type = panic_exception_type();
  if (type == nullptr) return;  // creating the class failed and left its error set
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;
  PyErr_SetObject(type, text.get());
}

void raise_not_instance(PyObject* object, std::string_view expected) {
  std::string message;
  if (object == Py_None) {
    message = "'None'";
  } else {
    Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    if (!name) throw ErrorAlreadySet{};
    const char* utf8 = PyUnicode_AsUTF8(name.get());
    if (utf8 == nullptr) throw ErrorAlreadySet{};
    message.append("'").append(utf8).append("' object");
  }
  message.append(" is not an instance of '").append(expected).append("'");
  raise(PyExc_TypeError, message);
}

}  // namespace zelkor::py

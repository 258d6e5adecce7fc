/*
 * Converts between Python objects and C++ values, throwing ErrorAlreadySet with the Python error
 * set when a conversion fails. The list converters, and the byte converter for objects other than
 * bytes and bytearray, share one loop that applies a per-item converter. Results that go to C++
 * are copies and hold no reference to the source object; those that go to Python are new
 * references the caller owns.
 */
#include "py/convert.hpp"

#include <algorithm>
#include <cstring>

#include "py/errors.hpp"
#include "py/ref.hpp"

namespace zelkor::py {
namespace {

// A reported length only sizes the buffer; the buffer still grows past it.
constexpr Py_ssize_t kMaxReservation = 4096;

constexpr const char* kOutOfRange = "out of range integral type conversion attempted";
constexpr const char* kStrIsNotASequence = "a 'str' cannot be read as a sequence of items";

// Checks the sequence protocol and converts the items in order.
template <class T, class ConvertItem>
std::vector<T> collect_items(PyObject* object, ConvertItem&& convert_item) {
  // A str passes the sequence check and would be split into characters, so it is refused first.
  if (PyUnicode_Check(object)) raise(PyExc_TypeError, kStrIsNotASequence);
  if (!PySequence_Check(object)) raise_not_instance(object, "Sequence");
  Py_ssize_t hint = PySequence_Size(object);
  if (hint < 0) {
    // The length is just a hint, so its failure is dropped and iteration decides whether the
    // object is readable.
    PyErr_Clear();
    hint = 0;
  }
  std::vector<T> values;
  values.reserve(static_cast<std::size_t>(std::min(hint, kMaxReservation)));
  Ref iterator = Ref::steal(PyObject_GetIter(object));
  if (!iterator) throw ErrorAlreadySet{};
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) values.push_back(convert_item(item.get()));
  // PyIter_Next returns null both at the end and on an error; without this check a failed
  // iteration would pass for a shorter list.
  throw_if_error();
  return values;
}

}  // namespace

// `bits` must be below 64, as the shift is undefined from there on. For 8 bits the maximum is (1
// << 8) - 1 = 255, so 256 and -1 both raise OverflowError.
std::uint64_t to_unsigned_bits(PyObject* object, unsigned bits) {
  const long long value = PyLong_AsLongLong(object);
  // -1 is also a legal result, so only a pending error marks failure.
  if (value == -1 && PyErr_Occurred() != nullptr) throw ErrorAlreadySet{};
  const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
  if (value < 0 || static_cast<std::uint64_t>(value) > max) raise(PyExc_OverflowError, kOutOfRange);
  return static_cast<std::uint64_t>(value);
}

std::uint64_t to_u64(PyObject* object) {
  Ref index;
  // PyLong_AsUnsignedLongLong accepts int objects alone, so others go through `__index__` first.
  // `index` is declared outside the block to keep that new int alive until it is read.
  if (!PyLong_Check(object)) {
    index = Ref::steal(PyNumber_Index(object));
    if (!index) throw ErrorAlreadySet{};
    object = index.get();
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(object);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) throw ErrorAlreadySet{};
  return value;
}

// Truthiness is not enough: 1 or "yes" is refused, and only True, False and numpy's boolean scalar
// pass.
bool to_bool(PyObject* object) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  PyTypeObject* type = Py_TYPE(object);
  Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) PyErr_Clear();
  if (module && PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0) {
    // The type is known by name, which needs no numpy import: "numpy.bool_" is cut after its last
    // dot to "bool_".
    const char* name = type->tp_name;
    const char* dot = std::strrchr(name, '.');
    const char* short_name = dot != nullptr ? dot + 1 : name;
    if (std::strcmp(short_name, "bool_") == 0 || std::strcmp(short_name, "bool") == 0) {
      const int truth = PyObject_IsTrue(object);
      if (truth < 0) throw ErrorAlreadySet{};
      return truth != 0;
    }
  }
  raise_not_instance(object, "bool");
}

std::string to_text(PyObject* object) {
  if (!PyUnicode_Check(object)) raise_not_instance(object, "str");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) throw ErrorAlreadySet{};
  // Built with the explicit size, so embedded null characters survive.
  return std::string(data, static_cast<std::size_t>(size));
}

Bytes to_bytes(PyObject* object) {
  if (PyBytes_Check(object)) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object));
    return Bytes(data, data + PyBytes_GET_SIZE(object));
  }
  if (PyByteArray_Check(object)) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(object));
    return Bytes(data, data + PyByteArray_GET_SIZE(object));
  }
  // Any other sequence must hold integers from 0 to 255; one bad item fails the whole conversion.
  return collect_items<std::uint8_t>(object, [](PyObject* item) {
    return static_cast<std::uint8_t>(to_unsigned_bits(item, 8));
  });
}

std::vector<std::uint64_t> to_unsigned_list(PyObject* object, unsigned bits) {
  return collect_items<std::uint64_t>(object, [bits](PyObject* item) { return to_unsigned_bits(item, bits); });
}

std::vector<std::string> to_text_list(PyObject* object) {
  return collect_items<std::string>(object, to_text);
}

PyObject* new_str(std::string_view utf8) {
  // The null error mode means strict decoding: invalid UTF-8 raises instead of being replaced.
  PyObject* text = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
  if (text == nullptr) throw ErrorAlreadySet{};
  return text;
}

PyObject* new_bytes(const Bytes& bytes) {
  PyObject* object =
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()));
  if (object == nullptr) throw ErrorAlreadySet{};
  return object;
}

}  // namespace zelkor::py

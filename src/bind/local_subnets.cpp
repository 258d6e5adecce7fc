// The module function local_subnets(max_prefix=24).

#include "bind/local_subnets.hpp"


#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/errors.hpp"
#include "py/ref.hpp"
#include "tcp/local_subnets.hpp"

namespace zelkor::bind {

using namespace py;

namespace {

PyObject* local_subnets(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&] {
    const auto bound = Arguments<"max_prefix">::bind("local_subnets()", 0, args, nargs, kwnames);
    std::uint8_t max_prefix = 24;
    bound.convert_into<"max_prefix">(max_prefix, to_unsigned<std::uint8_t>);
    auto subnets = tcp::list_local_subnets(max_prefix);
    if (!subnets) raise_run_error(std::move(subnets.error()));
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(subnets->size())));
    if (!list) throw ErrorAlreadySet{};
    for (std::size_t i = 0; i < subnets->size(); ++i) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), new_str((*subnets)[i]));
    }
    return list.release();
  });
}

PyMethodDef local_subnets_def = {
    "local_subnets",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(local_subnets)),
    METH_FASTCALL | METH_KEYWORDS,
    "local_subnets(max_prefix=24)\n"
    "--\n"
    "\n"
    "Return CIDR strings for all active non-loopback IPv4 interfaces.\n"
    "\n"
    "This is the same list `TcpDiscovery` uses when no `subnets` are configured.\n"
    "Link-local (169.254.x.x) and loopback addresses are excluded, and IPv6\n"
    "interfaces are skipped.\n"
    "\n"
    "`max_prefix` is the broadest subnet width auto-detection will widen to. It\n"
    "defaults to /24 (at most 254 hosts) and must lie in [16, 32]; values outside\n"
    "that range raise `ValueError` to prevent accidental sweeps of /15 or wider.\n"
    "\n"
    "# Errors\n"
    "\n"
    "Raises `ValueError` if `max_prefix` is outside 16..=32.",
};

}  // namespace

PyObject* new_local_subnets_function(PyObject* module) {
  Ref name = Ref::steal(PyModule_GetNameObject(module));
  if (!name) throw ErrorAlreadySet{};
  PyObject* function = PyCFunction_NewEx(&local_subnets_def, module, name.get());
  if (function == nullptr) throw ErrorAlreadySet{};
  return function;
}

}  // namespace zelkor::bind

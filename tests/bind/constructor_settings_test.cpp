// The settings each discovery constructor stores, read back from the instance. Every argument
// gets a value no other argument of its type has, and each call is made twice, by keyword and
// by position in declared order: a field filled from another parameter's argument, or a
// parameter out of its place, fails here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bind/cancellation_token.hpp"
#include "bind/serial_discovery.hpp"
#include "bind/tcp_discovery.hpp"
#include "bind/usb_discovery.hpp"
#include "interpreter.hpp"
#include "py/native_object.hpp"
#include "serial/serial_discovery.hpp"
#include "tcp/tcp_discovery.hpp"
#include "usb/usb_discovery.hpp"

namespace zelkor::testing {
namespace {

// How the Python call hands over its arguments. Both ways use the same `values` dict, so one set
// of expectations serves both.
enum class Passed {
  ByKeyword,
  ByPosition,
};

// Also supplies the last part of the test name, as in
// Calls/ConstructorSettingsTest.TcpDiscovery/ByKeyword.
std::string PrintToString(Passed passed) { return passed == Passed::ByKeyword ? "ByKeyword" : "ByPosition"; }

// `Class(**values)` or `Class(*values.values())`; the dict keeps the declared order.
py::Ref construct(const char* class_name, Passed passed) {
  // `values` must already be in the interpreter's globals, put there by run_python. With
  // "UsbDiscovery" and ByKeyword the text becomes zelkor.UsbDiscovery(**values).
  const std::string call = std::string("zelkor.") + class_name +
                           (passed == Passed::ByKeyword ? "(**values)" : "(*values.values())");
  return eval_python(call.c_str());
}

// Compares the exact type, so an instance of a subclass would fail as well. Callers keep `object`
// alive for as long as they use the returned reference.
template <class Settings>
const Settings& settings_of(const py::Ref& object, PyObject* type) {
  EXPECT_EQ(reinterpret_cast<PyObject*>(Py_TYPE(object.get())), type);
  return py::native_value<Settings>(object.get());
}

const CancelFlag& token_flag() {
  // Looked up once and held by the static reference, so the flag outlives the single test. The
  // dicts below pass the same global `token`, which is what makes the comparison with a stored
  // flag meaningful.
  static const py::Ref token = eval_python("token");
  return py::native_value<CancelFlag>(token.get());
}

// A literal converts to string_view up to its first NUL, so this helper suits only text without
// embedded NULs.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The parameter is only the way of passing; the arguments and expectations belong to each test
// body.
class ConstructorSettingsTest : public ::testing::TestWithParam<Passed> {};

// GoogleTest needs these names to be unique and made of letters, digits and underscores, which the
// enumerator names are.
INSTANTIATE_TEST_SUITE_P(Calls, ConstructorSettingsTest, ::testing::Values(Passed::ByKeyword, Passed::ByPosition),
                         [](const auto& info) { return PrintToString(info.param); });

// The flags twice, so that each pair of them differs in one of the two calls.
TEST_P(ConstructorSettingsTest, TcpDiscovery) {
  // The first round separates arp from mdns, the second arp from ssdp, and both separate mdns from
  // ssdp. A swap of any two therefore fails in at least one round.
  for (const auto& [arp, mdns, ssdp] : {std::tuple{false, true, false}, std::tuple{true, true, false}}) {
    // Written as Python's True and False, because the text becomes part of Python source. The two
    // flags are adjacent in the declared order, so they can be inserted as one piece.
    const std::string flags = std::string("use_arp_cache=") + (arp ? "True" : "False") +
                              ", use_mdns=" + (mdns ? "True" : "False");
    // The keys must stay in the constructor's declared order, or the positional call fills the
    // wrong parameters. The numbers 11 to 19 are all different, so a value in the wrong field
    // tells which argument it came from.
    run_python(("values = dict(port=7, ports=[8, 7, 9], subnets=['198.18.0.0/30', '198.18.1.0/30'], "
                "probe_command=b'PING', connect_timeout_ms=11, io_timeout_ms=12, max_concurrent=13, "
                "preferred_host='127.0.0.9', preferred_retry=14, preferred_retry_delay_ms=15, " +
                flags + ", mdns_timeout_ms=16, use_ssdp=" + (ssdp ? "True" : "False") +
                ", ssdp_timeout_ms=17, response_filter=b'PONG', cancellation_token=token, subnet_prefix=18, "
                "tcp_linger_seconds=19)\n")
                   .c_str());
    const py::Ref object = construct("TcpDiscovery", GetParam());
    // Stops here if the constructor raised, since the checks below need an object to read from.
    ASSERT_TRUE(object);
    const auto& s = settings_of<tcp::TcpDiscovery>(object, bind::tcp_discovery_type_object());
    // `port` and `ports` end up in one list: 7 together with [8, 7, 9] gives 7, 8, 9, with the
    // repeated 7 kept once.
    EXPECT_EQ(s.ports, (std::vector<std::uint16_t>{7, 8, 9}));
    EXPECT_EQ(s.subnets, (std::vector<std::string>{"198.18.0.0/30", "198.18.1.0/30"}));
    EXPECT_EQ(s.probe_command, bytes("PING"));
    EXPECT_EQ(s.connect_timeout_ms, 11u);
    EXPECT_EQ(s.io_timeout_ms, 12u);
    EXPECT_EQ(s.max_concurrent, 13u);
    EXPECT_EQ(s.preferred_host, "127.0.0.9");
    EXPECT_EQ(s.preferred_retry, 14u);
    EXPECT_EQ(s.preferred_retry_delay_ms, 15u);
    EXPECT_EQ(s.use_arp_cache, arp);
    EXPECT_EQ(s.use_mdns, mdns);
    EXPECT_EQ(s.mdns_timeout_ms, 16u);
    EXPECT_EQ(s.use_ssdp, ssdp);
    EXPECT_EQ(s.ssdp_timeout_ms, 17u);
    EXPECT_EQ(s.response_filter, bytes("PONG"));
    EXPECT_EQ(s.cancellation_token, token_flag());
    EXPECT_EQ(s.subnet_prefix, 18u);
    EXPECT_EQ(s.tcp_linger_seconds, 19u);
  }
}

// include_bluetooth is the only flag here, so no other flag can be confused with it and one round
// is enough.
TEST_P(ConstructorSettingsTest, SerialDiscovery) {
  // The terminator's backslashes are doubled so that Python receives the escapes and turns them
  // into CR and LF. With single ones, C++ would put a real line break inside the quoted Python
  // literal, which is a syntax error.
  run_python(
      "values = dict(probe_command=b'PING', baud_rates=[9600, 115200], timeout_ms=21, "
      "preferred_port='/dev/ttyZK0', preferred_retry=22, preferred_retry_delay_ms=23, include_bluetooth=True, "
      "data_bits=7, parity='even', stop_bits=2, flow_control='hardware', port_filter='USB', "
      "response_terminator=b'\\r\\n', response_filter=b'OK', cancellation_token=token)\n");
  const py::Ref object = construct("SerialDiscovery", GetParam());
  ASSERT_TRUE(object);
  const auto& s = settings_of<serial::SerialDiscovery>(object, bind::serial_discovery_type_object());
  EXPECT_EQ(s.probe_command, bytes("PING"));
  EXPECT_EQ(s.baud_rates, (std::vector<std::uint32_t>{9600, 115200}));
  EXPECT_EQ(s.timeout_ms, 21u);
  EXPECT_EQ(s.preferred_port, "/dev/ttyZK0");
  EXPECT_EQ(s.preferred_retry, 22u);
  EXPECT_EQ(s.preferred_retry_delay_ms, 23u);
  EXPECT_TRUE(s.include_bluetooth);
  EXPECT_EQ(s.data_bits, 7u);
  EXPECT_EQ(s.parity, "even");
  EXPECT_EQ(s.stop_bits, 2u);
  EXPECT_EQ(s.flow_control, "hardware");
  EXPECT_EQ(s.port_filter, "USB");
  EXPECT_EQ(s.response_terminator, bytes("\r\n"));
  EXPECT_EQ(s.response_filter, bytes("OK"));
  EXPECT_EQ(s.cancellation_token, token_flag());
}

// The six device criteria are read through the nested filter; only the token sits directly in
// UsbDiscovery.
TEST_P(ConstructorSettingsTest, UsbDiscovery) {
  run_python(
      "values = dict(vid=0x1a86, pid=0x7523, manufacturer='Maker', product_string='Widget', "
      "serial_number='SN1', device_class=3, cancellation_token=token)\n");
  const py::Ref object = construct("UsbDiscovery", GetParam());
  ASSERT_TRUE(object);
  const auto& s = settings_of<usb::UsbDiscovery>(object, bind::usb_discovery_type_object());
  // An empty optional never equals a plain value, so each of these comparisons also proves that
  // the field was set.
  EXPECT_EQ(s.filter.vid, 0x1a86u);
  EXPECT_EQ(s.filter.pid, 0x7523u);
  EXPECT_EQ(s.filter.manufacturer, "Maker");
  EXPECT_EQ(s.filter.product_string, "Widget");
  EXPECT_EQ(s.filter.serial_number, "SN1");
  EXPECT_EQ(s.filter.device_class, 3u);
  EXPECT_EQ(s.cancellation_token, token_flag());
}

// Absent and None leave what a field holds without an argument.
TEST(ConstructorDefaultsTest, NoneAndAbsentKeepTheDefaults) {
  // The first call omits every argument; the second passes None to six of them and omits the rest.
  // Both must satisfy the same checks.
  for (const char* call : {"zelkor.TcpDiscovery()", "zelkor.TcpDiscovery(port=None, probe_command=None, "
                                                    "preferred_host=None, response_filter=None, "
                                                    "cancellation_token=None, tcp_linger_seconds=None)"}) {
    // Adds the call's text to any failure message, since both rounds share the assertions.
    SCOPED_TRACE(call);
    const py::Ref object = eval_python(call);
    ASSERT_TRUE(object);
    const auto& s = settings_of<tcp::TcpDiscovery>(object, bind::tcp_discovery_type_object());
    // The expected numbers come from a default-constructed struct, so a changed default needs no
    // edit here, while a different default set by the constructor is caught.
    const tcp::TcpDiscovery defaults;
    // port=None must not add an entry to the list.
    EXPECT_TRUE(s.ports.empty());
    EXPECT_FALSE(s.probe_command);
    EXPECT_EQ(s.connect_timeout_ms, defaults.connect_timeout_ms);
    EXPECT_EQ(s.io_timeout_ms, defaults.io_timeout_ms);
    EXPECT_EQ(s.max_concurrent, defaults.max_concurrent);
    EXPECT_FALSE(s.preferred_host);
    EXPECT_EQ(s.use_arp_cache, defaults.use_arp_cache);
    EXPECT_FALSE(s.response_filter);
    EXPECT_FALSE(s.cancellation_token);
    EXPECT_EQ(s.subnet_prefix, defaults.subnet_prefix);
    EXPECT_FALSE(s.tcp_linger_seconds);
  }
}

}  // namespace
}  // namespace zelkor::testing

"""SerialDiscovery.discover() in list-only mode. Every call runs inside the serial fixture world:
a discover() in the machine's own mount namespace would read the real /sys/class/tty."""

import json

import pytest

import serial_world as world_module
import zelkor

WITHOUT_BLUETOOTH = [path for path in world_module.STANDARD_PATHS if "rfcomm" not in path]
USB_SERIAL = ["/dev/ttyUSB0", "/dev/ttyUSB10", "/dev/ttyUSB2"]


@pytest.fixture(scope="module")
def world(standard_serial_world):
    return standard_serial_world


def discover_inside(world, arguments):
    """Runs SerialDiscovery(<arguments>).discover() in the world; the matches as JSON."""
    result = world.run_python(f"""
import json, zelkor
token = zelkor.CancellationToken()
token.cancel()
matches = zelkor.SerialDiscovery({arguments}).discover()
print(json.dumps([[int(m.transport), m.address, m.response, m.info] for m in matches]))
""")
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.mark.parametrize("arguments, expected", [
    ("", WITHOUT_BLUETOOTH),
    ("include_bluetooth=True", world_module.STANDARD_PATHS),
    ("include_bluetooth=True, port_filter='USB'", USB_SERIAL),
    ("port_filter='usb'", []),
    ("port_filter=''", WITHOUT_BLUETOOTH),
    ("port_filter='ttyS'", ["/dev/ttyS4"]),
    ("include_bluetooth=True, port_filter='rfcomm'", ["/dev/rfcomm0"]),
    # A list-only run looks at nothing else: not the preferred port, not the line settings,
    # not the token, already cancelled here.
    ("preferred_port='/dev/ttyNOT-LISTED', baud_rates=[0], parity='ODD', timeout_ms=0, cancellation_token=token",
     WITHOUT_BLUETOOTH),
])
def test_lists_the_candidates_in_sorted_order_as_bare_matches(world, arguments, expected):
    matches = discover_inside(world, arguments)
    assert [address for _, address, _, _ in matches] == expected
    assert all(transport == 0 and response is None and info == {} for transport, _, response, info in matches)


def test_refusals_come_before_any_listing(world):
    result = world.run_python("""
import zelkor
for arguments in ({"probe_command": b""}, {"probe_command": b"*IDN?\\n", "baud_rates": []}):
    try:
        zelkor.SerialDiscovery(**arguments).discover()
    except ValueError as error:
        print(error)
try:
    zelkor.SerialDiscovery().discover(1)
except TypeError:
    print("TypeError")
""")
    assert result.stdout.splitlines() == ["baud_rates is required when probe_command is set"] * 2 + ["TypeError"], \
        result.stderr


def test_an_unreadable_class_directory_is_a_runtime_error(serial_world):
    world = serial_world(class_directory=False)
    result = world.run_python("""
import zelkor
try:
    zelkor.SerialDiscovery().discover()
except RuntimeError as error:
    print(error)
""")
    assert result.stdout == ("serial: cannot read the port list in /sys/class/tty: "
                             "No such file or directory (os error 2)\n"), result.stderr


def test_threads_listing_at_once_each_get_their_own_list(world):
    result = world.run_python("""
import threading, zelkor
discovery = zelkor.SerialDiscovery(include_bluetooth=True)
lists = []
def run():
    for _ in range(25):
        lists.append([m.address for m in discovery.discover()])
threads = [threading.Thread(target=run) for _ in range(4)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
first, second = discovery.discover(), discovery.discover()
print(len(lists), all(found == lists[0] for found in lists), first == second, first[0] is not second[0])
print(lists[0])
""")
    assert result.stdout == f"100 True True True\n{world_module.STANDARD_PATHS}\n", result.stderr


def test_discover_docstring():
    method = zelkor.SerialDiscovery.discover
    assert method.__text_signature__ == "($self)"
    assert method.__doc__.splitlines()[:6] == [
        "Run discovery and return a list of matching devices.",
        "",
        "When `probe_command` is `None`, returns all available ports without",
        "opening them (list-only mode). When `probe_command` is set, probes",
        "each port and returns only those that respond.",
        "",
    ]
    assert method.__doc__.splitlines()[6:8] == ["# Errors", ""]

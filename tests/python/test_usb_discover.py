"""UsbDiscovery.discover, discover_streaming and discover_async against fixture device trees in a
private mount namespace (usb_world.py); nothing here touches the machine's /sys."""

import json

import pytest

from conftest import open_usb_world
from stand_ins import SPARE_DESCRIPTORS

# Prints the matches of one way of running as JSON: [address, info, transport, response] each.
RUN = """
import asyncio, json, zelkor
d = zelkor.UsbDiscovery(**json.loads(FILTER))
way = WAY
if way == "discover":
    matches = d.discover()
elif way == "streaming":
    matches = d.discover_streaming(lambda m: None)
else:
    async def main():
        return await d.discover_async()
    matches = asyncio.run(main())
print(json.dumps([[m.address, m.info, int(m.transport), m.response] for m in matches]))
"""

WAYS = ["discover", "streaming", "async"]


def run(world, code, **kwargs):
    result = world.run_python(code, **kwargs)
    assert result.returncode == 0, result.stderr
    return result.stdout


def matches(world, way="discover", **filters):
    return json.loads(run(world, RUN.replace("FILTER", repr(json.dumps(filters))).replace("WAY", repr(way))))


def usb_info(vendor_id, product_id, device_class, **strings):
    return {"vendor_id": vendor_id, "product_id": product_id, "device_class": device_class, **strings}


# One device 1-2 (0x1a2b:0x003c) per case: the arguments of add_device beyond the identifiers,
# and its match as [address, info], or None when it is never listed.
PROBE_CASES = {
    "strings_and_hex_class": (
        dict(device_class=0xff, manufacturer="Acme", product_string="Widget", serial="A1"),
        ["0x1a2b:0x003c:A1", usb_info("0x1a2b", "0x003c", "255", manufacturer="Acme", product="Widget",
                                      serial_number="A1")]),
    "class_10_is_16": (dict(device_class=0x10), ["0x1a2b:0x003c", usb_info("0x1a2b", "0x003c", "16")]),
    "usb3_version": (dict(usb_version=(3, 0x10)), ["0x1a2b:0x003c", usb_info("0x1a2b", "0x003c", "0")]),
    "empty_strings": (
        dict(files={"serial": "\n", "product": "\n"}),
        ["0x1a2b:0x003c:", usb_info("0x1a2b", "0x003c", "0", product="", serial_number="")]),
    "one_newline_stripped_and_only_one": (
        dict(files={"product": "Widget\n\n", "manufacturer": "Acme"}),
        ["0x1a2b:0x003c", usb_info("0x1a2b", "0x003c", "0", manufacturer="Acme", product="Widget\n")]),
    "invalid_utf8_replaced": (
        dict(manufacturer=b"Ac\xffme", serial=b"\xe2\x82"),
        ["0x1a2b:0x003c:\ufffd", usb_info("0x1a2b", "0x003c", "0", manufacturer="Ac\ufffdme",
                                          serial_number="\ufffd")]),
    "bcd_device_missing": (dict(files={"bcdDevice": None}), None),
    "version_missing": (dict(files={"version": None}), None),
    "devnum_missing": (dict(files={"devnum": None}), None),
    "uevent_missing": (dict(files={"uevent": None}), None),
    "vendor_not_hex": (dict(files={"idVendor": "0x1a2b\n"}), None),
    "vendor_out_of_range": (dict(files={"idVendor": "11a2b\n"}), None),
    "class_out_of_range": (dict(files={"bDeviceClass": "100\n"}), None),
    "busnum_out_of_range": (dict(files={"busnum": "4294967296\n"}), None),
}


@pytest.mark.parametrize("case", PROBE_CASES, ids=str)
def test_probe(usb_world, case):
    arguments, expected = PROBE_CASES[case]
    usb_world.add_device("1-2", 0x1a2b, 0x003c, **arguments)
    assert matches(usb_world) == ([[*expected, 1, None]] if expected else [])


def test_out_of_range_never_passes_the_filter_it_would_meet_when_cut(usb_world):
    usb_world.add_device("1-2", 0x1a2b, 0x003c, files={"idVendor": "11a2b\n", "bDeviceClass": "100\n"})
    assert matches(usb_world, vid=0x1a2b) == matches(usb_world, device_class=0) == []


def test_devices_come_in_byte_order_of_their_names_with_root_hubs(usb_world):
    for product, name in enumerate(["usb2", "2-1", "1-2", "usb1", "1-10", "1-1"]):
        usb_world.add_device(name, 0x1d6b if name.startswith("usb") else 0x1a2b, product)
    usb_world.add_interface("1-1:1.0")
    usb_world.add_interface("1-0:1.0")
    usb_world.symlink("../../../devices/pci0000:00/0000:00:14.0/usb1/1-3", "/sys/bus/usb/devices/1-3")  # unplugged
    listed = [address for address, *_ in matches(usb_world)]
    assert listed == ["0x1a2b:0x0005", "0x1a2b:0x0004", "0x1a2b:0x0002", "0x1a2b:0x0001", "0x1d6b:0x0003",
                      "0x1d6b:0x0000"]


@pytest.fixture(scope="module")
def filter_world():
    world = open_usb_world()
    world.add_device("1-1", 0x1a2b, 1, manufacturer="Acme Corp", product_string="Widget", serial="A12345")
    world.add_device("1-2", 0x1a2b, 2, device_class=0xff, manufacturer="acme", serial="")
    world.add_device("1-3", 0x0403, 0x6001, manufacturer="", product_string="Widget Pro")
    world.add_device("1-4", 0x0403, 0x6015, device_class=2, manufacturer=b"Ac\xffme")
    world.add_device("1-5", 0x0403, 0x6010)
    yield world
    world.close()


A, B, C, D, E = "0x1a2b:0x0001:A12345", "0x1a2b:0x0002:", "0x0403:0x6001", "0x0403:0x6015", "0x0403:0x6010"

FILTER_CASES = [
    ({}, [A, B, C, D, E]),
    ({"vid": 0x1a2b}, [A, B]),
    ({"vid": 0x1a2b, "pid": 2}, [B]),
    ({"vid": 0}, []),
    ({"manufacturer": "Ac"}, [A, D]),
    ({"manufacturer": "acme"}, [B]),
    ({"manufacturer": ""}, [A, B, C, D]),
    ({"manufacturer": "Ac\ufffdme"}, [D]),
    ({"product_string": "Widget"}, [A, C]),
    ({"serial_number": "23"}, [A]),
    ({"serial_number": ""}, [A, B]),
    ({"device_class": 0}, [A, C, E]),
    ({"device_class": 255, "manufacturer": "acme"}, [B]),
]


@pytest.mark.parametrize("filters, expected", FILTER_CASES, ids=lambda v: json.dumps(v) if isinstance(v, dict) else "")
def test_filter(filter_world, filters, expected):
    assert [address for address, *_ in matches(filter_world, **filters)] == expected


@pytest.mark.parametrize("way", WAYS)
def test_every_way_returns_the_fixture_matches_in_name_order(filter_world, way):
    listed = matches(filter_world, way, vid=0x0403)
    assert listed == [
        [C, usb_info("0x0403", "0x6001", "0", manufacturer="", product="Widget Pro"), 1, None],
        [D, usb_info("0x0403", "0x6015", "2", manufacturer="Ac\ufffdme"), 1, None],
        [E, usb_info("0x0403", "0x6010", "0"), 1, None],
    ]


def test_the_match_reads_back_its_identifiers(filter_world):
    out = run(filter_world, "import zelkor\n"
                            "m = zelkor.UsbDiscovery(vid=0x1a2b, pid=2).discover()[0]\n"
                            "print(m.vendor_id, m.product_id, m.transport == zelkor.Transport.Usb)")
    assert out == f"{0x1a2b} 2 True\n"


@pytest.mark.parametrize("way", WAYS)
def test_without_a_usb_subsystem_every_way_finds_nothing(way):
    world = open_usb_world(usb_subsystem=False)
    try:
        assert matches(world, way) == []
    finally:
        world.close()


# Each way on an unreadable list: the exception it raises, and whether the callback was called.
FAILING = """
import asyncio, zelkor
d = zelkor.UsbDiscovery()
calls = []
def outcome(call):
    try:
        call()
    except RuntimeError as error:
        return str(error)
async def main():
    return await d.discover_async()
print(outcome(d.discover))
print(outcome(lambda: d.discover_streaming(calls.append)))
print(outcome(lambda: asyncio.run(main())))
print(calls)
"""


def unreadable_by_permission(world):
    world.chmod("/sys/bus/usb/devices", 0)
    return ("dac_override", "dac_read_search"), 0x0d


def not_a_directory(world):
    world.remove("/sys/bus/usb/devices")
    world.write("/sys/bus/usb/devices", "")
    return (), 0x14


@pytest.mark.parametrize("make_unreadable", [unreadable_by_permission, not_a_directory], ids=lambda f: f.__name__)
def test_an_unreadable_device_list_fails_every_way(usb_world, make_unreadable):
    usb_world.add_device("1-1", 0x1a2b, 1)
    drop_caps, errno = make_unreadable(usb_world)
    text = f"failed to read USB device list (error 0x{errno:08x})"
    assert run(usb_world, FAILING, drop_caps=drop_caps) == f"{text}\n{text}\n{text}\n[]\n"


# Lists with only `spare` descriptors to open beyond those in use, then with the old limit.
SHORT_OF_DESCRIPTORS = SPARE_DESCRIPTORS + """
import resource, zelkor
d = zelkor.UsbDiscovery()
way = d.discover if WAY == "discover" else lambda: d.discover_streaming(lambda m: None)
saved = spare_descriptors(SPARE)
try:
    short = len(way())
except RuntimeError as error:
    short = str(error)
resource.setrlimit(resource.RLIMIT_NOFILE, saved)
print(short, len(way()))
"""


# The listing holds the devices directory, a device's directory and one of its attribute files.
@pytest.mark.parametrize("spare, short", [(0, "error"), (1, "error"), (2, "error"), (3, "5")])
@pytest.mark.parametrize("way", ["discover", "streaming"])
def test_a_listing_out_of_descriptors_fails_rather_than_leave_devices_out(usb_world, way, spare, short):
    for index in range(1, 6):
        usb_world.add_device(f"1-{index}", 0x1a2b, index)
    out = run(usb_world, SHORT_OF_DESCRIPTORS.replace("WAY", repr(way)).replace("SPARE", str(spare)))
    text = "failed to read USB device list (error 0x00000018)" if short == "error" else short
    assert out == f"{text} 5\n"


@pytest.fixture
def three_devices(usb_world):
    for product in (1, 2, 3):
        usb_world.add_device(f"1-{product}", 0x1a2b, product, serial=f"S{product}")
    return usb_world


def test_streaming_calls_back_in_list_order_with_equal_distinct_objects(three_devices):
    out = run(three_devices, """
import zelkor
seen = []
returned = zelkor.UsbDiscovery().discover_streaming(lambda m: seen.append(m) or "ignored")
print([m.address for m in seen])
print(seen == returned, all(a is not b for a, b in zip(seen, returned)), len(returned))
""")
    assert out == "['0x1a2b:0x0001:S1', '0x1a2b:0x0002:S2', '0x1a2b:0x0003:S3']\nTrue True 3\n"


def test_async_matches_discover_and_ignores_the_token(three_devices):
    out = run(three_devices, """
import asyncio, zelkor
token = zelkor.CancellationToken()
token.cancel()
d = zelkor.UsbDiscovery(serial_number="S", cancellation_token=token)
async def main():
    future = d.discover_async()
    print(isinstance(future, asyncio.Future))
    return await future
print(asyncio.run(main()) == d.discover(), len(d.discover()))
""")
    assert out == "True\nTrue 3\n"


def test_a_cancelled_future_raises_cancelled_error_and_the_loop_goes_on(three_devices):
    out = run(three_devices, """
import asyncio, zelkor
d = zelkor.UsbDiscovery()
async def main():
    future = d.discover_async()
    future.cancel()
    try:
        await future
    except asyncio.CancelledError:
        print("cancelled")
    await asyncio.sleep(0.2)
    print(len(await d.discover_async()))
asyncio.run(main())
""")
    assert out == "cancelled\n3\n"


def test_async_needs_a_running_loop(three_devices):
    out = run(three_devices, """
import zelkor
try:
    zelkor.UsbDiscovery().discover_async()
except RuntimeError as error:
    print(error)
""")
    assert out == "no running event loop\n"


def test_the_gil_is_released_while_the_devices_are_listed(usb_world):
    for index in range(600):
        usb_world.add_device(f"1-{index + 1}", 0x1a2b, index, manufacturer="Acme", serial=str(index))
    # Another thread stamps the clock as fast as it can; each listing's middle half must hold
    # stamps, which it cannot while the lock is held.
    out = run(usb_world, """
import threading, time, zelkor
stamps, done = [], threading.Event()
def stamp():
    while not done.is_set():
        stamps.append(time.monotonic())
threading.Thread(target=stamp).start()
d = zelkor.UsbDiscovery()
windows = []
for _ in range(4):
    start = time.monotonic()
    count = len(d.discover())
    end = time.monotonic()
    windows.append((start + (end - start) / 4, end - (end - start) / 4, count))
done.set()
print([(sum(low < s < high for s in stamps) > 0, count) for low, high, count in windows])
""")
    assert out == str([(True, 600)] * 4) + "\n"


DOCS = {
    "discover": "Return all connected USB devices matching the configured filters.\n\n# Errors\n\n"
                "Returns a [`Exception`] wrapping a [`ZelkorError::Usb`] if the OS\nUSB device list cannot be read.",
    "discover_streaming": "Run discovery and call `callback(match)` for each device found.\n\n# Errors\n\n"
                          "Returns a [`Exception`] if device enumeration fails or the callback\n"
                          "raises an exception.",
    "discover_async": "Run discovery as a Python coroutine, returning all matches when awaited.\n\n"
                      "Equivalent to `discover()` but non-blocking \u2014 suitable for use in\n"
                      "`asyncio` event loops without `run_in_executor`.\n\n# Errors\n\n"
                      "Returns a [`Exception`] if device enumeration fails.",
}


@pytest.mark.parametrize("name, signature", [("discover", "($self)"), ("discover_streaming", "($self, callback)"),
                                             ("discover_async", "($self)")])
def test_method_signatures_and_docstrings(name, signature):
    from zelkor import UsbDiscovery
    method = getattr(UsbDiscovery, name)
    assert (method.__text_signature__, method.__doc__) == (signature, DOCS[name])


# Argument errors come before any listing, so these run in the machine's own namespace.
@pytest.mark.parametrize("call, message", [
    (lambda d: d.discover_streaming(), "UsbDiscovery.discover_streaming() missing 1 required positional argument: "
                                       "'callback'"),
    (lambda d: d.discover_streaming(print, print), "UsbDiscovery.discover_streaming() takes 1 positional arguments "
                                                   "but 2 were given"),
    (lambda d: d.discover_streaming(callback=print, cb=print), "UsbDiscovery.discover_streaming() got an unexpected "
                                                               "keyword argument 'cb'"),
    (lambda d: d.discover(1), "UsbDiscovery.discover() takes no arguments (1 given)"),
    (lambda d: d.discover_async(1), "UsbDiscovery.discover_async() takes no arguments (1 given)"),
], ids=["missing_callback", "two_positional", "unknown_keyword", "discover_argument", "async_argument"])
def test_argument_errors(call, message):
    from zelkor import UsbDiscovery
    with pytest.raises(TypeError) as raised:
        call(UsbDiscovery())
    assert str(raised.value) == message


def test_the_error_type_the_docstrings_name_covers_what_the_methods_raise():
    import builtins
    import re
    from zelkor import UsbDiscovery
    names = {re.search(r"Returns a \[`(\w+)`\]", getattr(UsbDiscovery, method).__doc__).group(1)
             for method in ("discover", "discover_streaming", "discover_async", "watch")}
    assert len(names) == 1
    named = getattr(builtins, names.pop())

    class FromTheCallback(Exception):
        pass

    # A failed listing, watch() without a token, and a callback's own exception.
    assert all(issubclass(raised, named) for raised in (RuntimeError, ValueError, FromTheCallback))
    with pytest.raises(named):
        UsbDiscovery().watch(print, print, None)

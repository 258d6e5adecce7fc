"""UsbDiscovery.watch against fixture device trees in a private mount namespace (usb_world.py).
Nothing here makes the kernel send a uevent: arrivals and removals are tested in C++ on a feed of
the test's own (tests/cpp/usb/usb_hotplug_test.cpp); here the watch reports the devices present,
waits, stops and cleans up."""

import json

import pytest

from conftest import open_usb_world
from stand_ins import SPARE_DESCRIPTORS


def run(world, code, **kwargs):
    result = world.run_python(code, **kwargs)
    assert result.returncode == 0, result.stderr
    return result.stdout


@pytest.fixture(scope="module")
def three_devices():
    """1-1 and 1-3 from vendor 0x1a2b (1-3 with a serial number), 1-2 from another vendor."""
    world = open_usb_world()
    try:
        world.add_device("1-1", 0x1a2b, 0x0001, manufacturer="Acme")
        world.add_device("1-2", 0x0bad, 0x0002)
        world.add_device("1-3", 0x1a2b, 0x0003, serial="S3")
        yield world
    finally:
        world.close()


# Watches with a token cancelled before the call and prints what each callback got.
PRE_CANCELLED = """
import json, zelkor
token = zelkor.CancellationToken()
token.cancel()
added, removed = [], []
d = zelkor.UsbDiscovery(cancellation_token=token, **json.loads(FILTER))
result = d.watch(added.append, removed.append, INTERVAL)
print(json.dumps([result, sorted([m.address, m.info, int(m.transport)] for m in added), len(removed)]))
"""


@pytest.mark.parametrize("interval", [None, 0, 1000])
def test_a_cancelled_token_still_reports_the_devices_present_through_the_filter(three_devices, interval):
    code = PRE_CANCELLED.replace("FILTER", repr(json.dumps({"vid": 0x1a2b}))).replace("INTERVAL", repr(interval))
    assert json.loads(run(three_devices, code)) == [None, [
        ["0x1a2b:0x0001", {"vendor_id": "0x1a2b", "product_id": "0x0001", "device_class": "0",
                           "manufacturer": "Acme"}, 1],
        ["0x1a2b:0x0003:S3", {"vendor_id": "0x1a2b", "product_id": "0x0003", "device_class": "0",
                              "serial_number": "S3"}, 1],
    ], 0]


def test_a_device_list_that_cannot_be_read_counts_as_no_devices(usb_world):
    usb_world.add_device("1-1", 0x1a2b, 0x0001)
    usb_world.remove("/sys/bus/usb/devices")
    usb_world.write("/sys/bus/usb/devices", "")
    code = PRE_CANCELLED.replace("FILTER", repr("{}")).replace("INTERVAL", "None")
    assert json.loads(run(usb_world, code)) == [None, [], 0]


def test_a_hundred_watches_ended_by_a_callback_leave_no_thread_or_descriptor(three_devices):
    out = run(three_devices, """
import os, time, zelkor
def fail(match):
    raise RuntimeError("stop")
def watch_once():
    try:
        zelkor.UsbDiscovery(cancellation_token=zelkor.CancellationToken()).watch(fail, fail, None)
    except RuntimeError:
        pass
counts = lambda: (len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd")))
# A joined thread may still be listed for a moment while the kernel finishes its exit.
def settled(expected=None):
    for _ in range(100):
        time.sleep(0.01)
        now = counts()
        if now == expected or (expected is None and now == counts()):
            break
    return now
watch_once()
before = settled()
for _ in range(100):
    watch_once()
after = settled(before)
print(before == after, before, after)
""")
    assert out.startswith("True ")


def test_a_socket_that_cannot_be_opened_fails_to_register(three_devices):
    out = run(three_devices, """
import os, resource, zelkor
token = zelkor.CancellationToken()
token.cancel()
d = zelkor.UsbDiscovery(cancellation_token=token)
added = []
# No descriptor can be opened past the highest one open now.
highest = max(int(fd) for fd in os.listdir("/proc/self/fd"))
resource.setrlimit(resource.RLIMIT_NOFILE, (highest, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
try:
    d.watch(added.append, added.append, None)
except RuntimeError as error:
    print(error, added)
""")
    assert out == "failed to register notification (error 0x00000018) []\n"


# The uevent socket and its wake-up take two of the spare descriptors; the listing then runs out
# at the devices directory, a device's directory or an attribute. Another thread puts the limit
# back after a while: the devices are then reported as arrivals, each once.
SHORT_OF_DESCRIPTORS = SPARE_DESCRIPTORS + """
import resource, threading, time, zelkor
token = zelkor.CancellationToken()
added = []
def on_added(match):
    added.append(match.address)
    if len(added) == 5:
        token.cancel()
saved = spare_descriptors(SPARE)
def later():
    time.sleep(0.3)
    resource.setrlimit(resource.RLIMIT_NOFILE, saved)
    time.sleep(5)
    token.cancel()
threading.Thread(target=later, daemon=True).start()
zelkor.UsbDiscovery(cancellation_token=token).watch(on_added, print, None)
print(sorted(added))
"""


@pytest.mark.parametrize("spare", [2, 3, 4])
def test_a_listing_out_of_descriptors_is_tried_again_and_its_devices_arrive(usb_world, spare):
    for index in range(1, 6):
        usb_world.add_device(f"1-{index}", 0x1a2b, index)
    out = run(usb_world, SHORT_OF_DESCRIPTORS.replace("SPARE", str(spare)))
    assert out == repr([f"0x1a2b:0x000{index}" for index in range(1, 6)]) + "\n"


# Argument errors and the token check come before anything is opened or listed, so these run in
# the machine's own namespace.
@pytest.mark.parametrize("call, error, message", [
    (lambda d, f: d.watch(f, f), TypeError,
     "UsbDiscovery.watch() missing 1 required positional argument: 'interval_ms'"),
    (lambda d, f: d.watch(f, f, None, 1), TypeError,
     "UsbDiscovery.watch() takes 3 positional arguments but 4 were given"),
    (lambda d, f: d.watch(f, f, interval_ms=None, every=1), TypeError,
     "UsbDiscovery.watch() got an unexpected keyword argument 'every'"),
    (lambda d, f: d.watch(f, f, -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda d, f: d.watch(f, f, 2 ** 64), OverflowError, "int too big to convert"),
    (lambda d, f: d.watch(f, f, "1"), TypeError,
     "argument 'interval_ms': 'str' object cannot be interpreted as an integer"),
    (lambda d, f: d.watch(on_added=f, on_removed=f, interval_ms=0), ValueError,
     "UsbDiscovery.watch() requires a cancellation_token"),
], ids=["missing", "four_positional", "unknown_keyword", "negative", "too_big", "text", "no_token"])
def test_argument_errors_come_before_the_token_check(call, error, message):
    from zelkor import UsbDiscovery
    called = []
    with pytest.raises(error) as raised:
        call(UsbDiscovery(vid=1), called.append)
    assert str(raised.value) == message
    assert called == []


def test_signature_and_docstring():
    from zelkor import UsbDiscovery
    assert UsbDiscovery.watch.__text_signature__ == "($self, on_added, on_removed, interval_ms)"
    assert UsbDiscovery.watch.__doc__ == (
        "Watch for USB devices appearing or disappearing using OS-level hotplug events.\n\n"
        "Calls `on_added` immediately for all currently-connected matching devices,\n"
        "then blocks until the cancellation token is cancelled, calling `on_added`\n"
        "or `on_removed` as devices connect or disconnect.\n\n"
        "Args:\n"
        "  `on_added`: Called with each newly-found `DeviceMatch`.\n"
        "  `on_removed`: Called with each `DeviceMatch` that disappeared.\n"
        "  `interval_ms`: Ignored \u2014 retained for API compatibility. Events are\n"
        "    delivered immediately via OS hotplug notifications.\n\n"
        "# Errors\n\n"
        "Returns a [`Exception`] if no cancellation token is configured, the OS\n"
        "hotplug watcher cannot be started, or a callback raises an exception.")

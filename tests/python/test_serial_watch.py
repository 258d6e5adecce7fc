"""SerialDiscovery.watch(on_added, on_removed, interval_ms), inside the serial fixture world: a
watch in the machine's own namespace would list its real ports. List-only watches follow
entries coming and going in the fixture's /sys/class/tty; probe watches follow responders on
ptys starting and stopping to answer."""

import json
import subprocess
import threading

import serial_world as world_module
import zelkor
from serial_runs import answer_with, run_inside

WITHOUT_BLUETOOTH = [path for path in world_module.STANDARD_PATHS if "rfcomm" not in path]
PROBE = "probe_command=b'PING\\r\\n', baud_rates=[9600], response_terminator=b'\\r\\n'"


def test_reports_a_port_leaving_and_coming_back_to_the_listing(serial_world, pty_device):
    pty = pty_device()
    ttys = world_module.STANDARD_TTYS + [("ttyUSB5", world_module.STANDARD_TTYS[0][1], {})]
    world = serial_world(ttys=ttys, ports={"ttyUSB5": pty})
    events = run_inside(world, """
import os
entry = "/sys/class/tty/ttyUSB5"
target = os.readlink(entry)
token = zelkor.CancellationToken()
events = []
def on_added(match):
    events.append(["added", match.address, match.response, match.info])
    if len(events) == 7:
        os.unlink(entry)  # gone from the next poll's listing
    elif len(events) == 9:
        token.cancel()
def on_removed(match):
    events.append(["removed", match.address, match.response, match.info])
    os.symlink(target, entry)
result = zelkor.SerialDiscovery(cancellation_token=token).watch(on_added, on_removed, 0)
print(json.dumps([result, events]))
""")
    result, events = events
    assert result is None
    first_poll = sorted(WITHOUT_BLUETOOTH + ["/dev/ttyUSB5"])
    assert events == ([["added", path, None, {}] for path in first_poll]
                      + [["removed", "/dev/ttyUSB5", None, {}], ["added", "/dev/ttyUSB5", None, {}]])


def test_reports_a_device_starting_and_stopping_to_answer(serial_world, pty_device):
    answering = threading.Event()
    device = pty_device()
    device.respond(answer_with(b"OK\r\n", when=answering.is_set))
    world = serial_world(ports={"ttyUSB0": device})
    # The watch runs in the background and prints each event; a line on its stdin cancels it.
    watch = world.popen_python(f"""
import json, sys, threading, zelkor
token = zelkor.CancellationToken()
threading.Thread(target=lambda: (sys.stdin.readline(), token.cancel())).start()
def report(kind):
    return lambda match: print(json.dumps([kind, match.address, match.response.decode(), match.info]), flush=True)
zelkor.SerialDiscovery({PROBE}, timeout_ms=100, port_filter="ttyUSB", cancellation_token=token).watch(
    report("added"), report("removed"), 50)
print(json.dumps(["returned"]), flush=True)
""", stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        events = []
        answering.set()
        events.append(json.loads(watch.stdout.readline()))
        answering.clear()
        events.append(json.loads(watch.stdout.readline()))
        watch.stdin.write("cancel\n")
        watch.stdin.flush()
        events.append(json.loads(watch.stdout.readline()))
        assert watch.wait(10) == 0
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()
    assert events == [["added", "/dev/ttyUSB0", "OK\r\n", {"baud_rate": "9600"}],
                      ["removed", "/dev/ttyUSB0", "OK\r\n", {"baud_rate": "9600"}],
                      ["returned"]]


def test_argument_and_token_errors_in_order(serial_world):
    # No class directory: a poll that got as far as the listing would raise RuntimeError.
    world = serial_world(class_directory=False)
    outcomes = run_inside(world, """
cancelled = zelkor.CancellationToken()
cancelled.cancel()
live = zelkor.CancellationToken()
cases = [
    ({}, (None, None)),
    ({}, (None, None, "5")),
    ({}, (None, None, -1)),
    ({}, (None, None, 2**64)),
    ({}, (None, None, 1000)),
    ({"cancellation_token": live, "probe_command": b""}, (None, None, None)),
    ({"cancellation_token": cancelled, "probe_command": b""}, (None, None, None)),
    ({"cancellation_token": live}, (None, None, 0)),
]
outcomes = []
for arguments, call in cases:
    try:
        outcomes.append(["returned", zelkor.SerialDiscovery(**arguments).watch(*call)])
    except Exception as error:
        outcomes.append([type(error).__name__, str(error)])
print(json.dumps(outcomes))
""")
    assert outcomes == [
        ["TypeError", "SerialDiscovery.watch() missing 1 required positional argument: 'interval_ms'"],
        ["TypeError", outcomes[1][1]],
        ["OverflowError", "can't convert negative int to unsigned"],
        ["OverflowError", "int too big to convert"],
        ["ValueError", "SerialDiscovery.watch() requires a cancellation_token"],
        ["ValueError", "baud_rates is required when probe_command is set"],
        ["returned", None],
        ["RuntimeError", "serial: cannot read the port list in /sys/class/tty: No such file or directory (os error 2)"],
    ]
    assert outcomes[1][1].startswith("argument 'interval_ms': ")


def test_docstring():
    method = zelkor.SerialDiscovery.watch
    assert method.__text_signature__ == "($self, on_added, on_removed, interval_ms)"
    assert method.__doc__ == (
        "Watch for serial ports appearing or disappearing.\n"
        "\n"
        "Polls `discover()` every `interval_ms` milliseconds. Requires a\n"
        "`cancellation_token` to know when to stop.\n"
        "\n"
        "Args:\n"
        "  `on_added`: Called with each newly-found `DeviceMatch`.\n"
        "  `on_removed`: Called with each `DeviceMatch` that disappeared.\n"
        "  `interval_ms`: Poll interval in milliseconds (default 2000).\n"
        "\n"
        "# Errors\n"
        "\n"
        "Raises `ValueError` if no `cancellation_token` is configured, and\n"
        "re-raises any exception a callback raises.")

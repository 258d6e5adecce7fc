"""SerialDiscovery.watch(on_added, on_removed, interval_ms), inside the serial fixture world: a
watch in the machine's own namespace would list its real ports. List-only watches follow
entries coming and going in the fixture's /sys/class/tty; probe watches follow responders on
ptys starting and stopping to answer."""

import json
import subprocess
import threading

import serial_world as world_module
import zelkor
from serial_runs import FORK_DURING, FORK_PORTS, answer_with, answering_ports, run_inside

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


def test_a_poll_cut_short_by_the_token_reports_what_it_found(serial_world, pty_device):
    # The new port answers from the second poll on, at once; the slow one in every poll, late.
    # The second poll is cancelled between the two answers: the new port is reported added,
    # the slow one, which that poll never got back, not removed.
    new, slow = pty_device(), pty_device()
    new.respond(answer_with(b"NEW\r\n", ignore_first=1))
    slow.respond(answer_with(b"SLOW\r\n", delay=0.6))
    world = serial_world(ports={"ttyUSB0": new, "ttyUSB2": slow})
    added, removed = run_inside(world, f"""
token = zelkor.CancellationToken()
added, removed = [], []
def on_added(match):
    added.append(match.address)
    if len(added) == 1:
        threading.Timer(0.3, token.cancel).start()
zelkor.SerialDiscovery({PROBE}, timeout_ms=1000, cancellation_token=token).watch(
    on_added, lambda match: removed.append(match.address), 0)
print(json.dumps([added, removed]))
""")
    assert added == ["/dev/ttyUSB2", "/dev/ttyUSB0"]
    assert removed == []
    assert len(new.heard) == len(slow.heard) == 2


def test_a_listing_is_reported_whole_even_when_the_token_was_set_during_it(serial_world):
    # The first port's uevent is a FIFO: the listing waits in it while the token is cancelled.
    ttys = [tty if tty[0] != "ttyACM0" else (*tty[:3], {"fifo": ["uevent"]}) for tty in world_module.STANDARD_TTYS]
    world = serial_world(ttys=ttys)
    added, removed = run_inside(world, """
token = zelkor.CancellationToken()
def cancel_then_unblock():
    time.sleep(0.2)
    token.cancel()
    with open("/sys/class/tty/ttyACM0/uevent", "w") as fifo:
        fifo.write("DEVNAME=ttyACM0\\n")
threading.Thread(target=cancel_then_unblock).start()
added, removed = [], []
zelkor.SerialDiscovery(cancellation_token=token).watch(lambda m: added.append(m.address), removed.append, 0)
print(json.dumps([added, removed]))
""", timeout=30)
    assert added == WITHOUT_BLUETOOTH
    assert removed == []


def test_a_child_forked_during_a_poll_makes_no_false_removal(serial_world, pty_device):
    world, ptys = answering_ports(serial_world, pty_device, delay=0.2)
    added, removed, alive = run_inside(world, FORK_DURING + f"""
token = zelkor.CancellationToken()
forker, children = fork_during(0.1)  # in the first poll, while every probe holds its port
threading.Timer(2.0, token.cancel).start()  # polls on while the child lives
added, removed = [], []
zelkor.SerialDiscovery({PROBE}, timeout_ms=1000, cancellation_token=token).watch(
    lambda m: added.append(m.address), lambda m: removed.append(m.address), 0)
forker.join()
alive = child_alive(children[0])
end_child(children[0])
print(json.dumps([added, removed, alive]))
""")
    assert sorted(added) == sorted("/dev/" + name for name in FORK_PORTS)
    assert removed == []
    assert alive
    assert all(len(pty.heard) >= 4 for pty in ptys)  # polls made while the child lived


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

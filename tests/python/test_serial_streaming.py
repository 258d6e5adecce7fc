"""SerialDiscovery.discover_streaming(callback). Every run is made inside the serial fixture
world, against responders on ptys bound at fixture paths: a run in the machine's own namespace
would list its real ports."""

import pytest

import serial_world as world_module
import zelkor
from serial_runs import answer_with, run_inside

WITHOUT_BLUETOOTH = [path for path in world_module.STANDARD_PATHS if "rfcomm" not in path]
PROBE = "probe_command=b'PING\\r\\n', baud_rates=[9600], response_terminator=b'\\r\\n'"


def test_each_match_arrives_while_slower_ports_still_probe(serial_world, pty_device):
    fast, slow, silent = pty_device(), pty_device(), pty_device()
    fast.respond(answer_with(b"FAST\r\n", delay=0.05))
    slow.respond(answer_with(b"SLOW\r\n", delay=0.6))
    silent.respond(lambda chunk, rate: None)
    world = serial_world(ports={"ttyUSB0": slow, "ttyUSB2": fast, "ttyUSB10": silent})
    seen, same_objects, result, elapsed = run_inside(world, f"""
seen, objects = [], []
def callback(match):
    seen.append([match.address, match.response.decode(), time.monotonic() - started])
    objects.append(match)
    return "ignored"
started = time.monotonic()
result = zelkor.SerialDiscovery({PROBE}, timeout_ms=1200).discover_streaming(callback)
elapsed = time.monotonic() - started
print(json.dumps([seen, any(a is b for a, b in zip(objects, result)), [m.address for m in result], elapsed]))
""")
    assert [address for address, _, _ in seen] == result == ["/dev/ttyUSB2", "/dev/ttyUSB0"]
    assert not same_objects
    # The first answer is handed on long before the silent port gives up.
    assert seen[0][2] < 0.4
    assert 0.5 < seen[1][2] < 1.0
    assert elapsed >= 1.2


def test_list_only_streaming_calls_back_once_per_port_in_listing_order(serial_world):
    world = serial_world()
    seen, result, listed = run_inside(world, """
seen = []
discovery = zelkor.SerialDiscovery()
result = discovery.discover_streaming(seen.append)
print(json.dumps([[m.address for m in seen], [m.address for m in result],
                  [[m.address, m.response, m.info] for m in discovery.discover()]]))
""")
    assert seen == result == [address for address, _, _ in listed] == WITHOUT_BLUETOOTH
    assert all(response is None and info == {} for _, response, info in listed)


def test_more_ports_than_the_channel_holds_all_reach_a_slow_callback_in_order(serial_world):
    # 150 listed ports: the run waits for room in the channel of 64 instead of dropping any.
    ttys = [(f"ttyUSB{n}", world_module.STANDARD_TTYS[0][1], {}) for n in range(150)]
    world = serial_world(ttys=ttys)
    seen, result = run_inside(world, """
seen = []
def slow(match):
    time.sleep(0.002)
    seen.append(match.address)
result = zelkor.SerialDiscovery().discover_streaming(slow)
print(json.dumps([seen, [m.address for m in result]]))
""")
    assert seen == result == sorted(f"/dev/ttyUSB{n}" for n in range(150))


def test_a_raising_callback_propagates_and_the_run_finishes_detached(serial_world, pty_device):
    fast, slow = pty_device(), pty_device()
    fast.respond(answer_with(b"FAST\r\n"))
    slow.respond(answer_with(b"SLOW\r\n", delay=0.5))
    world = serial_world(ports={"ttyUSB0": fast, "ttyUSB2": slow})
    calls, raised_after, threads_then, finished_after = run_inside(world, f"""
import os
def streaming_threads():
    # The streaming thread is the one without a name. A thread may end while it is looked at.
    names = []
    for task in os.listdir("/proc/self/task"):
        try:
            names.append(open(f"/proc/self/task/{{task}}/comm").read())
        except FileNotFoundError:
            pass
    return names.count("\\n")
calls = []
def callback(match):
    calls.append(match.address)
    raise LookupError(match.address)
started = time.monotonic()
try:
    zelkor.SerialDiscovery({PROBE}, timeout_ms=1000).discover_streaming(callback)
except LookupError as error:
    raised_after = time.monotonic() - started
threads_then = streaming_threads()
while streaming_threads() > 0 and time.monotonic() - started < 10:
    time.sleep(0.01)
print(json.dumps([calls, raised_after, threads_then, time.monotonic() - started]))
""")
    assert calls == ["/dev/ttyUSB0"]
    assert raised_after < 0.4
    assert threads_then == 1
    # The detached run went on to the slow port's answer, then its thread ended.
    assert 0.5 <= finished_after < 2.0
    assert len(slow.heard) == 1 and not slow.exclusive()


def test_refusals_and_the_listing_failure_come_before_any_callback(serial_world):
    world = serial_world(class_directory=False)
    outcomes = run_inside(world, """
calls = []
outcomes = []
for arguments, call in [({"probe_command": b""}, (calls.append,)),
                        ({"probe_command": b"?", "baud_rates": []}, (calls.append,)),
                        ({}, (calls.append,)),
                        ({}, ()),
                        ({}, (calls.append, calls.append))]:
    try:
        zelkor.SerialDiscovery(**arguments).discover_streaming(*call)
    except Exception as error:
        outcomes.append([type(error).__name__, str(error)])
try:
    zelkor.SerialDiscovery().discover_streaming(callbak=calls.append)
except TypeError as error:
    outcomes.append(["TypeError", str(error)])
print(json.dumps([outcomes, len(calls)]))
""")
    assert outcomes == [[
        ["ValueError", "baud_rates is required when probe_command is set"],
        ["ValueError", "baud_rates is required when probe_command is set"],
        ["RuntimeError", "serial: cannot read the port list in /sys/class/tty: No such file or directory (os error 2)"],
        ["TypeError", "SerialDiscovery.discover_streaming() missing 1 required positional argument: 'callback'"],
        ["TypeError", "SerialDiscovery.discover_streaming() takes 1 positional arguments but 2 were given"],
        ["TypeError", "SerialDiscovery.discover_streaming() got an unexpected keyword argument 'callbak'"],
    ], 0]


def test_docstring():
    method = zelkor.SerialDiscovery.discover_streaming
    assert method.__text_signature__ == "($self, callback)"
    assert method.__doc__ == (
        "Run discovery and call `callback(match)` for each device found.\n"
        "\n"
        "Calls the callback immediately as each port responds rather than\n"
        "waiting for all ports to complete. Useful for sweeps across many\n"
        "ports where early results matter.\n"
        "\n"
        "# Errors\n"
        "\n"
        "Raises `RuntimeError` if the system port list cannot be read, and\n"
        "re-raises any exception the callback raises.")

"""SerialDiscovery.discover() with a probe command, against responders on ptys. A run that can
reach the sweep runs inside the serial fixture world, where the listing reads fixtures; in the
machine's own namespace only preferred ports that answer are probed, with a port filter that no
real port passes in case a run ever got as far as the sweep."""

import pytest

import serial_world as world_module
import zelkor
from serial_runs import FORK_DURING, FORK_PORTS, answer_with, answering_ports, run_inside, talk
from stand_ins import Ticker

PING = b"PING\r\n"


def discover_inside(world, arguments):
    """SerialDiscovery(<arguments>).discover() in the world: the matches and the run's time."""
    return run_inside(world, f"""
started = time.monotonic()
matches = zelkor.SerialDiscovery({arguments}).discover()
elapsed = time.monotonic() - started
print(json.dumps([[[int(m.transport), m.address, m.response.decode("latin-1"), m.info] for m in matches], elapsed]))
""")


# ---- the machine's own namespace: preferred ports that answer --------------------------------

def test_preferred_pty_answers_with_the_match_record(pty_device):
    pty = pty_device()
    pty.respond(answer_with(b"OK\r\n", rates={19200}))
    discovery = zelkor.SerialDiscovery(
        probe_command=PING, baud_rates=[9600, 19200], timeout_ms=300, preferred_port=pty.path,
        response_terminator=b"\r\n", data_bits=7, parity="even", stop_bits=2, flow_control="none",
        port_filter=pty.path)
    [match] = discovery.discover()
    assert match == zelkor.DeviceMatch(zelkor.Transport.Serial, pty.path, b"OK\r\n",
                                       {"baud_rate": "19200", "data_bits": "7", "parity": "even", "stop_bits": "2"})
    assert [rate for _, rate in pty.heard] == [9600, 19200]
    assert not pty.exclusive()


def test_other_threads_run_while_the_preferred_port_is_probed(pty_device):
    pty = pty_device()
    pty.respond(answer_with(b"OK\r\n", delay=0.3))
    discovery = zelkor.SerialDiscovery(probe_command=PING, baud_rates=[9600], timeout_ms=1000,
                                       preferred_port=pty.path, response_terminator=b"\r\n", port_filter=pty.path)
    with Ticker() as ticker:
        matches = discovery.discover()
    assert [m.address for m in matches] == [pty.path]
    assert ticker.ticks >= 10


# ---- inside the fixture world: sweeps --------------------------------------------------------

def test_sweep_finds_the_answering_ports_in_completion_order(serial_world, pty_device):
    late, early, at_second_rate, silent = (pty_device() for _ in range(4))
    late.respond(answer_with(b"LATE\r\n", delay=0.25))
    early.respond(answer_with(b"EARLY\r\n", delay=0.05))
    at_second_rate.respond(answer_with(b"RATE\r\n", rates={57600}))
    silent.respond(lambda chunk, rate: None)
    world = serial_world(ports={"ttyUSB0": late, "ttyUSB2": early, "ttyUSB10": at_second_rate, "ttyACM0": silent})
    matches, elapsed = discover_inside(
        world, "probe_command=b'PING\\r\\n', baud_rates=[9600, 57600], timeout_ms=400, response_terminator=b'\\r\\n'")
    assert matches == [
        [0, "/dev/ttyUSB2", "EARLY\r\n", {"baud_rate": "9600"}],
        [0, "/dev/ttyUSB0", "LATE\r\n", {"baud_rate": "9600"}],
        [0, "/dev/ttyUSB10", "RATE\r\n", {"baud_rate": "57600"}],
    ]
    # Every port at once: the silent one's two rates are the longest probe.
    assert 0.8 <= elapsed < 1.6
    assert not any(pty.exclusive() for pty in (late, early, at_second_rate, silent))


def test_sweep_finds_devices_that_keep_talking_in_every_run(serial_world, pty_device):
    every_5ms, every_30ms, at_second_rate = (pty_device() for _ in range(3))
    talk(every_5ms, b"$GPS\n", 0.005)
    talk(every_30ms, b"$GPS\n", 0.03)
    talk(at_second_rate, b"$GPS\n", 0.005, rate=19200)
    world = serial_world(ports={"ttyUSB0": every_5ms, "ttyUSB2": every_30ms, "ttyUSB10": at_second_rate})
    runs = run_inside(world, """
discovery = zelkor.SerialDiscovery(probe_command=b"PING\\r\\n", baud_rates=[9600, 19200], timeout_ms=500,
                                   response_filter=b"$GPS")
runs = []
for _ in range(5):
    started = time.monotonic()
    found = sorted([m.address, m.info["baud_rate"]] for m in discovery.discover())
    runs.append([found, time.monotonic() - started])
print(json.dumps(runs))
""")
    for found, elapsed in runs:
        assert found == [["/dev/ttyUSB0", "9600"], ["/dev/ttyUSB10", "19200"], ["/dev/ttyUSB2", "9600"]]
        # Each attempt ends at its timeout: well before the sweep stops waiting (2 x 0.5 s + 1 s).
        assert elapsed < 1.6


def test_a_child_forked_during_a_sweep_keeps_no_port(serial_world, pty_device):
    world, ptys = answering_ports(serial_world, pty_device, delay=0.3)
    first, second, alive = run_inside(world, FORK_DURING + """
discovery = zelkor.SerialDiscovery(probe_command=b"PING\\r\\n", baud_rates=[9600], timeout_ms=1000,
                                   response_terminator=b"\\r\\n")
forker, children = fork_during(0.1)  # while every probe holds its port
first = sorted(m.address for m in discovery.discover())
forker.join()
second = sorted(m.address for m in discovery.discover())
alive = child_alive(children[0])
end_child(children[0])
print(json.dumps([first, second, alive]))
""")
    assert first == second == sorted("/dev/" + name for name in FORK_PORTS)
    assert alive  # the second run ran while the child lived


def test_no_port_is_lost_for_lack_of_descriptors(serial_world, pty_device):
    # Three descriptors to spare for eight ports: each open beyond them waits for a port of the
    # run to close rather than counting its device as absent.
    ptys = [pty_device() for _ in range(8)]
    for pty in ptys:
        pty.respond(answer_with(b"OK\r\n", delay=0.05))
    names = [f"ttyUSB3{i}" for i in range(8)]
    ttys = world_module.STANDARD_TTYS + [(name, world_module.STANDARD_TTYS[0][1], {}) for name in names]
    world = serial_world(ttys=ttys, ports=dict(zip(names, ptys)))
    warm, found = run_inside(world, """
import os, resource
discovery = zelkor.SerialDiscovery(probe_command=b"PING\\r\\n", baud_rates=[9600], timeout_ms=500,
                                   response_terminator=b"\\r\\n", port_filter="ttyUSB3")
warm = len(discovery.discover())  # the runtime's threads and descriptors made first
_, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (len(os.listdir("/proc/self/fd")) + 3, hard))
found = sorted(m.address for m in discovery.discover())
print(json.dumps([warm, found]))
""")
    assert warm == 8
    assert found == sorted("/dev/" + name for name in names)


def test_silent_preferred_port_is_found_once_by_the_sweep(serial_world, pty_device):
    pty = pty_device()
    pty.respond(answer_with(b"OK\r\n", ignore_first=2))
    world = serial_world(ports={"ttyUSB0": pty})
    matches, elapsed = discover_inside(
        world, "probe_command=b'PING\\r\\n', baud_rates=[9600], timeout_ms=100, response_terminator=b'\\r\\n', "
               "preferred_port='/dev/ttyUSB0', preferred_retry=1, preferred_retry_delay_ms=100")
    assert [address for _, address, _, _ in matches] == ["/dev/ttyUSB0"]
    assert len(pty.heard) == 3
    assert elapsed >= 0.3


@pytest.mark.parametrize("arguments", [
    "response_filter=b''",            # an empty filter never matches
    "response_filter=b'NOPE'",
    "parity='ODD'",                   # refused at every open: no port opened, nothing raised
    "data_bits=9",
], ids=["empty-filter", "filter-not-found", "parity-in-capitals", "data-bits"])
def test_answers_that_do_not_count(serial_world, pty_device, arguments):
    pty = pty_device()
    pty.respond(answer_with(b"OK\r\n"))
    world = serial_world(ports={"ttyUSB0": pty})
    matches, _ = discover_inside(
        world, f"probe_command=b'PING\\r\\n', baud_rates=[9600], timeout_ms=100, response_terminator=b'\\r\\n', "
               f"preferred_port='/dev/ttyUSB0', {arguments}")
    assert matches == []
    opened = "filter" in arguments
    assert len(pty.heard) == (2 if opened else 0)


def test_listing_failure_after_fruitless_preferred_attempts(serial_world, pty_device):
    pty = pty_device()
    pty.respond(lambda chunk, rate: None)
    world = serial_world(ports={"ttyUSB0": pty}, class_directory=False)
    result = world.run_python("""
import zelkor
try:
    zelkor.SerialDiscovery(probe_command=b"PING\\r\\n", baud_rates=[9600], timeout_ms=50, preferred_port="/dev/ttyUSB0",
                           preferred_retry=2, preferred_retry_delay_ms=10).discover()
except RuntimeError as error:
    print(error)
""")
    assert result.stdout.startswith("serial: cannot read the port list"), result.stderr
    assert len(pty.heard) == 3


def test_cancel_from_another_thread_mid_sweep_returns_what_was_collected(serial_world, pty_device):
    fast, slow, silent = (pty_device() for _ in range(3))
    fast.respond(answer_with(b"FAST\r\n", delay=0.05))
    slow.respond(answer_with(b"SLOW\r\n", delay=0.4))
    silent.respond(lambda chunk, rate: None)
    world = serial_world(ports={"ttyUSB0": fast, "ttyUSB2": slow, "ttyUSB10": silent})
    found, elapsed = run_inside(world, """
token = zelkor.CancellationToken()
discovery = zelkor.SerialDiscovery(probe_command=b"PING\\r\\n", baud_rates=[9600], timeout_ms=2000,
                                   response_terminator=b"\\r\\n", cancellation_token=token)
threading.Timer(0.2, token.cancel).start()
started = time.monotonic()
found = [m.address for m in discovery.discover()]
print(json.dumps([found, time.monotonic() - started]))
""")
    # The slow port's task ends the run; its own match is dropped, the silent one's task aborted.
    assert found == ["/dev/ttyUSB0"]
    assert 0.4 <= elapsed < 1.5


def test_descriptors_after_runs(serial_world, pty_device):
    answering, silent = pty_device(), pty_device()
    answering.respond(answer_with(b"OK\r\n"))
    silent.respond(lambda chunk, rate: None)
    world = serial_world(ports={"ttyUSB0": answering, "ttyUSB2": silent})
    found, after_first, after_all = run_inside(world, """
import os
def descriptors():
    return len(os.listdir("/proc/self/fd"))
discovery = zelkor.SerialDiscovery(probe_command=b"PING\\r\\n", baud_rates=[9600, 19200], timeout_ms=100,
                                   response_terminator=b"\\r\\n", preferred_port="/dev/ttyUSB2")
found = [m.address for m in discovery.discover()]
after_first = descriptors()
for _ in range(5):
    assert [m.address for m in discovery.discover()] == found
print(json.dumps([found, after_first, descriptors()]))
""")
    assert found == ["/dev/ttyUSB0"]
    # The workers' reactors make their descriptors in the first run; nothing is left after any.
    # (The pool keeps its threads for their idle time, so their count depends on timing here;
    # the C++ run tests see them all end.)
    assert after_all == after_first

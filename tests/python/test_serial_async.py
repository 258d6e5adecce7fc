"""SerialDiscovery.discover_async() under asyncio, inside the serial fixture world (a run in the
machine's own namespace would list its real ports), against responders on ptys; the TCP runs
beside them sweep explicit 127.x subnets with multicast off."""

import time

import pytest

import serial_world as world_module
import zelkor
from serial_runs import answer_with, run_inside

WITHOUT_BLUETOOTH = [path for path in world_module.STANDARD_PATHS if "rfcomm" not in path]
PROBE = "probe_command=b'PING\\r\\n', baud_rates=[9600], response_terminator=b'\\r\\n'"

# Threads of the snippet's process by name: the shared runtime's and the bridge's.
THREADS = """
import os
def threads(name):
    names = []
    for task in os.listdir("/proc/self/task"):
        try:
            names.append(open(f"/proc/self/task/{task}/comm").read().strip())
        except FileNotFoundError:
            pass  # the thread has just ended
    return names.count(name)
"""


def test_the_future_resolves_to_what_discover_returns(serial_world, pty_device):
    early, late = pty_device(), pty_device()
    early.respond(answer_with(b"EARLY\r\n", delay=0.1))
    late.respond(answer_with(b"LATE\r\n", delay=0.3))
    world = serial_world(ports={"ttyUSB0": late, "ttyUSB2": early})
    listed, swept, call_took, done_at_once = run_inside(world, f"""
import asyncio
async def main():
    listed = await zelkor.SerialDiscovery().discover_async()
    started = time.monotonic()
    future = zelkor.SerialDiscovery({PROBE}, timeout_ms=500, port_filter="ttyUSB").discover_async()
    call_took = time.monotonic() - started
    done_at_once = future.done()
    assert isinstance(future, asyncio.Future)
    return listed, await future, call_took, done_at_once
listed, swept, call_took, done_at_once = asyncio.run(main())
assert listed == zelkor.SerialDiscovery().discover()
print(json.dumps([[m.address for m in listed], [[m.address, m.response.decode(), m.info] for m in swept],
                  call_took, done_at_once]))
""")
    assert listed == WITHOUT_BLUETOOTH
    assert swept == [["/dev/ttyUSB2", "EARLY\r\n", {"baud_rate": "9600"}],
                     ["/dev/ttyUSB0", "LATE\r\n", {"baud_rate": "9600"}]]
    # A call that waited for the run would take at least the late port's 0.3 s; the call itself
    # needs far less than the 0.2 s allowed, even on a loaded machine.
    assert call_took < 0.2 and not done_at_once


def test_runs_and_probes_on_the_bridge_runtime_alone(serial_world, pty_device):
    ptys = [pty_device() for _ in range(4)]
    for pty in ptys:
        pty.respond(lambda chunk, rate: None)
    world = serial_world(ports={"ttyUSB0": ptys[0], "ttyUSB2": ptys[1], "ttyUSB10": ptys[2], "ttyACM0": ptys[3]})
    workers_before, workers_during, bridge_workers, bridge_during = run_inside(world, THREADS + f"""
import asyncio
async def main():
    workers_before = threads("zelkor-worker")
    sweep = zelkor.SerialDiscovery({PROBE}, timeout_ms=400).discover_async()
    preferred = zelkor.SerialDiscovery({PROBE}, timeout_ms=400, preferred_port="/dev/ttyUSB0",
                                       port_filter="nothing").discover_async()
    await asyncio.sleep(0.2)
    during = [workers_before, threads("zelkor-worker"), os.cpu_count(), threads("zelkor-bridge")]
    assert await sweep == [] and await preferred == []
    return during
print(json.dumps(asyncio.run(main())))
""")
    # The sweep's four blocking probes run on the bridge's pool, beside its workers; the shared
    # runtime starts no pool thread.
    assert workers_during == workers_before
    assert bridge_during >= bridge_workers + 4


def test_several_at_once_with_gather_across_serial_and_tcp(serial_world, pty_device):
    devices = [pty_device() for _ in range(3)]
    for n, device in enumerate(devices):
        device.respond(answer_with(b"DEV%d\r\n" % n, delay=0.5))
    world = serial_world(ports={"ttyUSB0": devices[0], "ttyUSB2": devices[1], "ttyUSB10": devices[2]})
    *results, elapsed = run_inside(world, f"""
import asyncio, socket
server = socket.socket()
server.bind(("127.0.43.3", 0))
server.listen()
def serve():
    conn, _ = server.accept()
    with conn:
        conn.recv(64)
        time.sleep(0.5)
        conn.sendall(b"TCP")
threading.Thread(target=serve, daemon=True).start()
async def main():
    return await asyncio.gather(
        zelkor.SerialDiscovery({PROBE}, timeout_ms=2000, preferred_port="/dev/ttyUSB0").discover_async(),
        zelkor.SerialDiscovery({PROBE}, timeout_ms=2000, port_filter="/dev/ttyUSB2").discover_async(),
        zelkor.SerialDiscovery({PROBE}, timeout_ms=2000, port_filter="/dev/ttyUSB10").discover_async(),
        zelkor.TcpDiscovery(port=server.getsockname()[1], subnets=["127.0.43.0/29"], probe_command=b"?",
                            io_timeout_ms=2000, use_arp_cache=False, use_mdns=False,
                            use_ssdp=False).discover_async())
started = time.monotonic()
results = asyncio.run(main())
elapsed = time.monotonic() - started
print(json.dumps([[[m.address, m.response.decode()] for m in result] for result in results] + [elapsed]))
""")
    serial, [tcp] = results[:3], results[3]
    assert serial == [[["/dev/ttyUSB0", "DEV0\r\n"]], [["/dev/ttyUSB2", "DEV1\r\n"]], [["/dev/ttyUSB10", "DEV2\r\n"]]]
    assert tcp[0].startswith("127.0.43.3:") and tcp[1] == "TCP"
    # Each waits half a second for its answer; together they take about as long as one.
    assert elapsed < 1.3


def test_cancelling_a_preferred_attempt_closes_the_port_at_once(serial_world, pty_device):
    device = pty_device()
    device.respond(answer_with(b"OK\r\n", ignore_first=1))
    world = serial_world(ports={"ttyUSB0": device})
    cancelled, token_set, found, reopened_after = run_inside(world, f"""
import asyncio
token = zelkor.CancellationToken()
def discovery(timeout_ms):
    return zelkor.SerialDiscovery({PROBE}, timeout_ms=timeout_ms, preferred_port="/dev/ttyUSB0",
                                  port_filter="nothing", cancellation_token=token)
async def main():
    future = discovery(5000).discover_async()
    try:
        await asyncio.wait_for(future, 0.3)
    except asyncio.TimeoutError:
        pass
    # The attempt is dropped at its next suspension point, moments later: until then a run
    # is refused the port, at once and without writing to it.
    started = time.monotonic()
    found = []
    while not found and time.monotonic() - started < 2:
        found = await discovery(1000).discover_async()
    return future.cancelled(), [m.address for m in found], time.monotonic() - started
cancelled, found, reopened_after = asyncio.run(main())
print(json.dumps([cancelled, token.is_cancelled(), found, reopened_after]))
""")
    assert cancelled and not token_set
    # The dropped attempt closed the port long before its 5 s read would have ended.
    assert found == ["/dev/ttyUSB0"]
    assert reopened_after < 0.3
    assert len(device.heard) == 2 and not device.exclusive()


def test_cancelling_a_sweep_leaves_its_blocking_probes_to_finish(serial_world, pty_device):
    device = pty_device()
    device.respond(answer_with(b"OK\r\n", ignore_first=1))
    world = serial_world(ports={"ttyUSB0": device})
    cancelled_after, while_held, after_leftover = run_inside(world, f"""
import asyncio
def discovery(timeout_ms):
    return zelkor.SerialDiscovery({PROBE}, timeout_ms=timeout_ms, port_filter="/dev/ttyUSB0")
async def main():
    started = time.monotonic()
    try:
        await asyncio.wait_for(discovery(800).discover_async(), 0.2)
    except asyncio.TimeoutError:
        pass
    cancelled_after = time.monotonic() - started
    while_held = await discovery(100).discover_async()
    await asyncio.sleep(started + 1.2 - time.monotonic())
    after_leftover = await discovery(300).discover_async()
    return cancelled_after, [m.address for m in while_held], [m.address for m in after_leftover]
print(json.dumps(asyncio.run(main())))
""")
    assert cancelled_after < 0.4
    # The aborted task's probe keeps the port until its own timeout: the next run finds it
    # busy and writes nothing; once that probe has ended, the port answers.
    assert while_held == []
    assert after_leftover == ["/dev/ttyUSB0"]
    assert len(device.heard) == 2 and not device.exclusive()


def test_call_time_errors_and_a_failed_listing(serial_world):
    world = serial_world(class_directory=False)
    outcomes = run_inside(world, THREADS + """
import asyncio
outcomes = []
def attempt(call):
    try:
        outcomes.append(["returned", call()])
    except Exception as error:
        outcomes.append([type(error).__name__, str(error)])
attempt(lambda: zelkor.SerialDiscovery(probe_command=b"").discover_async())
attempt(lambda: zelkor.SerialDiscovery(probe_command=b"?").discover_async())
attempt(lambda: zelkor.SerialDiscovery().discover_async())
attempt(lambda: zelkor.SerialDiscovery().discover_async(1))
outcomes.append(["bridge threads", threads("zelkor-bridge")])
async def main():
    return await zelkor.SerialDiscovery().discover_async()
attempt(lambda: asyncio.run(main()))
print(json.dumps(outcomes))
""")
    assert outcomes == [
        ["ValueError", "baud_rates is required when probe_command is set"],
        ["ValueError", "baud_rates is required when probe_command is set"],
        ["RuntimeError", "no running event loop"],
        ["TypeError", "SerialDiscovery.discover_async() takes no arguments (1 given)"],
        ["bridge threads", 0],
        ["RuntimeError", "serial: cannot read the port list in /sys/class/tty: No such file or directory (os error 2)"],
    ]


@pytest.mark.parametrize("timeout_ms", [300, 60000])
@pytest.mark.parametrize("where", ["preferred_port='/dev/ttyUSB0', port_filter='nothing'", "port_filter='ttyUSB0'"],
                         ids=["preferred", "sweep"])
def test_the_interpreter_exits_with_a_serial_run_in_flight(serial_world, pty_device, where, timeout_ms):
    # 300 ms: the run ends while the interpreter finalises; 60 s: it is still going at exit.
    silent = pty_device()
    silent.respond(lambda chunk, rate: None)
    world = serial_world(ports={"ttyUSB0": silent})
    started = time.monotonic()
    done = world.run_python(f"""
import asyncio, time, zelkor
async def main():
    zelkor.SerialDiscovery({PROBE}, timeout_ms={timeout_ms}, {where}).discover_async()
    await asyncio.sleep(0.05)
asyncio.run(main())
time.sleep(0.25)
""", timeout=30)
    assert done.returncode == 0, done.stderr
    # A run that ends after asyncio.run() closed the loop cannot complete its future: that is
    # printed (cut short when the exit ends the printing thread), and nothing else may be.
    assert done.stderr == "" or (done.stderr.startswith("Traceback (most recent call last):\n")
                                 and "Fatal Python error" not in done.stderr), done.stderr
    assert time.monotonic() - started < 10
    assert len(silent.heard) == 1


def test_runs_delivered_just_before_exit_leave_a_clean_exit(serial_world):
    # The last delivery's thread may still be inside Python code, waiting to take the GIL
    # back, when the interpreter starts to finalise and ends it: that must not crash the exit.
    world = serial_world()
    for _ in range(10):
        done = world.run_python("""
import asyncio, zelkor
async def main():
    for _ in range(5):
        await zelkor.SerialDiscovery().discover_async()
asyncio.run(main())
""")
        assert (done.returncode, done.stderr) == (0, "")


def test_docstring():
    method = zelkor.SerialDiscovery.discover_async
    assert method.__text_signature__ == "($self)"
    assert method.__doc__ == (
        "Run discovery as a Python coroutine, returning all matches when awaited.\n"
        "\n"
        "Equivalent to `discover()` but non-blocking \u2014 suitable for use in\n"
        "`asyncio` event loops without `run_in_executor`.\n"
        "\n"
        "# Errors\n"
        "\n"
        "Raises `ValueError` if `probe_command` is set but `baud_rates` is empty;\n"
        "awaiting raises `RuntimeError` if the system port list cannot be read.")

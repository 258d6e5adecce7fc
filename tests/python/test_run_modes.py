"""The rules the three discovery classes share in their ways of running, one table over them:
TcpDiscovery against loopback listeners (explicit 127.x subnets, no multicast), SerialDiscovery
listing the serial fixture world, UsbDiscovery listing the USB fixture world. Every snippet runs
in a fresh interpreter (inside the world for serial and USB) and prints its findings as JSON.

A snippet gets `make(**kwargs)`, a discovery with at least three devices to find, `make_nothing()`,
one with none, and `found`, the addresses make() finds. Where the run has to wait for another
Python thread, each run of `make()` waits until `release()` has run on one, and the snippet
finds `found` itself (TCP and serial only: see waiting_setting)."""

import json

import pytest

import serial_world as world_module
from conftest import open_usb_world
from serial_runs import answer_with

CLASSES = ["tcp", "serial", "usb"]

TCP_OPTIONS = "use_arp_cache=False, use_mdns=False, use_ssdp=False"

TCP = """
def make(**kwargs):
    return zelkor.TcpDiscovery(port=PORT, subnets=["127.0.52.0/29"], TCP_OPTIONS, **kwargs)
def make_nothing(**kwargs):
    return zelkor.TcpDiscovery(port=PORT, subnets=["127.0.52.8/30"], TCP_OPTIONS, **kwargs)
""".replace("TCP_OPTIONS", TCP_OPTIONS)

# The answer comes from a Python thread of the snippet's own, which runs only while the call
# has given the GIL up.
TCP_WAITING = """
import socket
server = socket.socket()
server.bind(("127.0.53.2", 0))
server.listen()
def serve():
    while True:
        conn, _ = server.accept()
        with conn:
            conn.recv(64)
            conn.sendall(b"OK")
threading.Thread(target=serve, daemon=True).start()
def make(**kwargs):
    return zelkor.TcpDiscovery(port=server.getsockname()[1], subnets=["127.0.53.0/30"], probe_command=b"?",
                               io_timeout_ms=5000, TCP_OPTIONS, **kwargs)
def release():
    pass
""".replace("TCP_OPTIONS", TCP_OPTIONS)

SERIAL = """
def make(**kwargs):
    return zelkor.SerialDiscovery(**kwargs)
def make_nothing(**kwargs):
    return zelkor.SerialDiscovery(port_filter="nothing", **kwargs)
"""

# The first port's uevent is a FIFO: the listing waits in it until another thread writes it.
SERIAL_WAITING = SERIAL + """
def release():
    with open("/sys/class/tty/ttyACM0/uevent", "w") as fifo:
        fifo.write("DEVNAME=ttyACM0\\n")
"""

USB = """
def make(**kwargs):
    return zelkor.UsbDiscovery(**kwargs)
def make_nothing(**kwargs):
    return zelkor.UsbDiscovery(vid=1, **kwargs)
"""

# A polling watch, `cut_short`, whose second poll the token cuts short after one of the two
# devices: `on_first_poll_reported()` is called once both are reported, `expected` lists them.
# In the second poll the heuristic host cancels before it answers, so that poll ends after its
# priority batch and never reaches the sweep's device; `second_poll()` says the tripwire heard it.
TCP_CUT_SHORT = """
import socket
token = zelkor.CancellationToken()
tripwire = socket.socket()
tripwire.bind(("127.0.54.1", 0))
tripwire.listen()
port = tripwire.getsockname()[1]
device = socket.socket()
device.bind(("127.0.54.250", port))
device.listen()
first_poll_reported = threading.Event()
tripped = []
def serve(sock):
    while True:
        conn, _ = sock.accept()
        with conn:
            conn.recv(64)
            if sock is tripwire:
                tripped.append(first_poll_reported.is_set())
                if tripped[-1]:
                    token.cancel()
            conn.sendall(b"OK")
for sock in (tripwire, device):
    threading.Thread(target=serve, args=(sock,), daemon=True).start()
cut_short = zelkor.TcpDiscovery(port=port, subnets=["127.0.54.0/24"], probe_command=b"?", io_timeout_ms=8000,
                                cancellation_token=token, TCP_OPTIONS)
on_first_poll_reported = first_poll_reported.set
expected = [f"127.0.54.1:{port}", f"127.0.54.250:{port}"]
second_poll = lambda: tripped == [False, True]
""".replace("TCP_OPTIONS", TCP_OPTIONS)

# The second poll is cancelled after the fast port's answer and before the slow one's; the slow
# pty tells outside whether the second poll reached it.
SERIAL_CUT_SHORT = """
token = zelkor.CancellationToken()
cut_short = zelkor.SerialDiscovery(probe_command=b"PING\\r\\n", baud_rates=[9600], response_terminator=b"\\r\\n",
                                   timeout_ms=1000, cancellation_token=token)
def on_first_poll_reported():
    threading.Timer(0.3, token.cancel).start()
expected = ["/dev/ttyUSB0", "/dev/ttyUSB2"]
second_poll = lambda: None
"""


class Setting:
    """How a class's snippets are run: `runner(code)` gives the finished process. `finds`: the
    snippet starts with `found`, which a run that waits for another thread cannot give."""

    def __init__(self, runner, definitions, finds=True):
        self._runner, self._definitions = runner, definitions
        self._find = "found = [m.address for m in make().discover()]\n" if finds else ""

    def run(self, code):
        done = self._runner("import json, threading, time, zelkor\n" + self._definitions + self._find + code)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)


@pytest.fixture(scope="module")
def usb_world_module():
    world = open_usb_world()
    try:
        for product in (1, 2, 3):
            world.add_device(f"1-{product}", 0x1a2b, product, serial=f"S{product}")
        yield world
    finally:
        world.close()


@pytest.fixture(params=CLASSES)
def setting(request, python, loopback):
    """Each class with devices to find."""
    if request.param == "tcp":
        port = loopback.listener("127.0.52.2").port
        for host in (3, 5):
            loopback.listener(f"127.0.52.{host}", port)
        return Setting(python, TCP.replace("PORT", str(port)))
    if request.param == "serial":
        return Setting(request.getfixturevalue("standard_serial_world").run_python, SERIAL)
    return Setting(request.getfixturevalue("usb_world_module").run_python, USB)


# The USB listing passes over a FIFO rather than wait in it: its own tests show the GIL given up
# while it lists.
@pytest.fixture(params=["tcp", "serial"])
def waiting_setting(request, python):
    """A class with a run that ends only once another Python thread has run."""
    if request.param == "tcp":
        return Setting(python, TCP_WAITING, finds=False)
    ttys = [tty if tty[0] != "ttyACM0" else (*tty[:3], {"fifo": ["uevent"]}) for tty in world_module.STANDARD_TTYS]
    world = request.getfixturevalue("serial_world")(ttys=ttys)
    return Setting(world.run_python, SERIAL_WAITING, finds=False)


@pytest.fixture(params=["tcp", "serial"])
def cut_short(request, python):
    """A polling class's cut-short watch, and how to read whether its second poll was reached
    from what `second_poll()` printed."""
    if request.param == "tcp":
        return Setting(python, TCP_CUT_SHORT, finds=False), lambda printed: printed
    fast, slow = request.getfixturevalue("pty_device")(), request.getfixturevalue("pty_device")()
    fast.respond(answer_with(b"FAST\r\n"))
    slow.respond(answer_with(b"SLOW\r\n", delay=0.6))
    world = request.getfixturevalue("serial_world")(ports={"ttyUSB0": fast, "ttyUSB2": slow})
    return Setting(world.run_python, SERIAL_CUT_SHORT, finds=False), lambda printed: len(slow.heard) == 2


def test_a_non_callable_fails_at_the_first_match_only(setting):
    outcomes = setting.run("""
token = zelkor.CancellationToken()
outcomes = [make_nothing().discover_streaming(5)]
for call in (lambda: make().discover_streaming(5), lambda: make(cancellation_token=token).watch(5, 5, 0)):
    try:
        outcomes.append(["returned", call()])
    except TypeError as error:
        outcomes.append(str(error))
token.cancel()
outcomes.append(make_nothing(cancellation_token=token).watch(5, 5, 0))
print(json.dumps(outcomes))
""")
    assert outcomes == [[], "'int' object is not callable", "'int' object is not callable", None]


@pytest.mark.parametrize("call", ["make().discover_streaming(callback)",
                                  "make(cancellation_token=token).watch(callback, callback, 0)"],
                         ids=["streaming", "watch"])
def test_a_raising_callback_ends_the_call_at_once_and_propagates(setting, call):
    outcome = setting.run(f"""
token = zelkor.CancellationToken()
class Stop(Exception):
    pass
failure = Stop()
calls = []
def callback(match):
    calls.append(match.address)
    if len(calls) == 2:
        raise failure
try:
    {call}
except Stop as error:
    raised = error
print(json.dumps([calls, found, raised is failure, token.is_cancelled()]))
""")
    calls, found, raised_unchanged, cancelled = outcome
    assert len(found) >= 3  # a third match was there to be handed on
    assert len(calls) == len(set(calls)) == 2 and set(calls) <= set(found)
    assert raised_unchanged and not cancelled


def test_a_callback_that_cancels_ends_the_watch_once_its_report_is_made(setting):
    added, found, returned = setting.run("""
token = zelkor.CancellationToken()
added = []
def cancel_at_first(match):
    added.append(match.address)
    token.cancel()
returned = make(cancellation_token=token).watch(cancel_at_first, None, 0)
print(json.dumps([added, found, returned]))
""")
    # A TCP sweep's hosts answer in any order.
    assert sorted(added) == sorted(found) and returned is None


# Were the GIL held while the run waits, the thread the run waits for could never run.
@pytest.mark.parametrize("call", [
    "seen.extend(m.address for m in make().discover())",
    "make().discover_streaming(lambda match: seen.append(match.address))",
    "make(cancellation_token=token).watch(cancel_at_first, None, 0)",
], ids=["discover", "streaming", "watch"])
def test_other_python_threads_run_while_the_run_waits(waiting_setting, call):
    seen, found = waiting_setting.run(f"""
token = zelkor.CancellationToken()
seen = []
def cancel_at_first(match):
    seen.append(match.address)
    token.cancel()
def released(run):
    releaser = threading.Thread(target=release)
    releaser.start()
    run()
    releaser.join()
released(lambda: {call})
found = []
released(lambda: found.extend(m.address for m in make().discover()))
print(json.dumps([sorted(seen), sorted(found)]))
""")
    assert seen == found != []


def test_a_cancel_from_another_thread_ends_an_endless_watch_at_once(setting):
    # The canceller is a Python thread too: the watch waits with the GIL given up.
    added, found, late_by = setting.run("""
token = zelkor.CancellationToken()
added, cancelled_at = [], []
def cancel_later():
    time.sleep(0.3)
    cancelled_at.append(time.monotonic())
    token.cancel()
def on_added(match):
    added.append(match.address)
    if len(added) == 1:
        threading.Thread(target=cancel_later).start()
make(cancellation_token=token).watch(on_added, None, 2**64 - 1)
print(json.dumps([added, found, time.monotonic() - cancelled_at[0]]))
""")
    assert sorted(added) == sorted(found)
    # The token is read every 50 ms (every 100 ms by the USB watch), so the cancel is seen within
    # one slice; a wait in slices of a second would see it 0.7 s late. The rest is a loaded
    # machine's slack.
    assert late_by < 0.5


def test_a_poll_cut_short_by_the_token_calls_nothing_removed(cut_short):
    # The cut poll never reached one device: it may not be called removed.
    setting, second_poll_reached = cut_short
    added, removed, expected, printed = setting.run("""
added, removed = [], []
def on_added(match):
    added.append(match.address)
    if len(added) == 2:
        on_first_poll_reported()
cut_short.watch(on_added, lambda match: removed.append(match.address), 0)
print(json.dumps([added, removed, expected, second_poll()]))
""")
    assert added == expected and removed == []
    assert second_poll_reached(printed)

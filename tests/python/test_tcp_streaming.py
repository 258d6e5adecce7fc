"""TcpDiscovery.discover_streaming against loopback servers (explicit 127.x subnets, no multicast)."""

import socket
import textwrap
import threading
import time

import pytest

from zelkor import CancellationToken, TcpDiscovery


class Server:
    """Answers each connection with b"OK" once `gate` is set (at once when no gate is given)."""

    def __init__(self, address, port=0, gate=None):
        self.gate = gate
        self.connections = 0
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            try:
                conn.recv(64)
                if self.gate is not None:
                    self.gate.wait(10)
                conn.sendall(b"OK")
            except OSError:
                pass

    def close(self):
        self.sock.close()


@pytest.fixture
def servers():
    made = []
    def make(*args, **kwargs):
        made.append(Server(*args, **kwargs))
        return made[-1]
    yield make
    for s in made:
        s.close()


def discovery(port, subnets, **kwargs):
    kwargs.setdefault("use_arp_cache", False)
    return TcpDiscovery(port=port, subnets=subnets, probe_command=b"?", io_timeout_ms=8000, **kwargs)


def test_matches_reach_the_callback_while_the_run_goes(servers):
    # The sweep's host answers only after the callback has seen the priority host's match.
    gate = threading.Event()
    first = servers("127.0.23.1")
    servers("127.0.23.6", first.port, gate=gate)
    seen = []

    def callback(match):
        seen.append(match)
        gate.set()

    started = time.monotonic()
    result = discovery(first.port, ["127.0.23.0/29"]).discover_streaming(callback)
    assert time.monotonic() - started < 5
    assert f"127.0.23.6:{first.port}" in [m.address for m in result]
    assert result == seen
    assert all(a is not b for a, b in zip(result, seen))


def test_other_python_threads_run_while_the_call_waits_for_a_match(servers):
    gate = threading.Event()
    slow = servers("127.0.24.6", gate=gate)
    ticks = []
    def ticker():
        while not gate.is_set():
            ticks.append(1)
            time.sleep(0.01)
    threading.Timer(0.5, gate.set).start()
    threading.Thread(target=ticker).start()
    result = discovery(slow.port, ["127.0.24.0/29"]).discover_streaming(lambda m: None)
    assert [m.address for m in result] == [f"127.0.24.6:{slow.port}"]
    assert len(ticks) > 10


def test_a_raising_callback_propagates_and_the_run_finishes_detached(servers):
    gate = threading.Event()
    first = servers("127.0.25.1")
    later = servers("127.0.25.6", first.port, gate=gate)

    def callback(match):
        raise LookupError(match.address)

    started = time.monotonic()
    with pytest.raises(LookupError):
        discovery(first.port, ["127.0.25.0/29"]).discover_streaming(callback)
    assert time.monotonic() - started < 5
    # The detached run still reaches the sweep's host.
    deadline = time.monotonic() + 5
    while later.connections == 0 and time.monotonic() < deadline:
        time.sleep(0.02)
    gate.set()
    assert later.connections == 1


def test_a_non_callable_fails_at_the_first_match_only(servers):
    s = servers("127.0.26.3")
    assert discovery(s.port, ["127.0.26.8/30"]).discover_streaming(5) == []
    with pytest.raises(TypeError, match="'int' object is not callable"):
        discovery(s.port, ["127.0.26.0/29"]).discover_streaming(5)


@pytest.mark.parametrize("kwargs, text", [
    ({"subnets": ["127.0.0.0/30"]}, "TcpDiscovery requires at least one port (use port= or ports=)"),
    ({"port": 9, "subnets": ["not a subnet"]}, "invalid subnet: invalid IP address syntax"),
])
def test_value_errors(kwargs, text):
    with pytest.raises(ValueError, match=text.replace("(", r"\(").replace(")", r"\)")):
        TcpDiscovery(use_arp_cache=False, **kwargs).discover_streaming(print)


def test_a_failed_discovery_thread_gives_runtime_error(python):
    # In a forked child the shared runtime is built afresh by the discovery thread; a worker
    # count of 0 makes that build fail on that thread.
    code = textwrap.dedent("""
        import os, sys
        from zelkor import TcpDiscovery
        d = TcpDiscovery(port=9, subnets=["127.0.27.0/30"], use_arp_cache=False)
        pid = os.fork()
        if pid == 0:
            os.environ["ZELKOR_WORKER_THREADS"] = "0"
            try:
                d.discover_streaming(print)
            except RuntimeError as e:
                os._exit(0 if str(e) == "discovery thread panicked" else 3)
            os._exit(4)
        _, status = os.waitpid(pid, 0)
        sys.exit(os.waitstatus_to_exitcode(status))
    """)
    done = python(code)
    assert done.returncode == 0, done.stderr

"""TcpDiscovery.discover_streaming against loopback servers (explicit 127.x subnets, no multicast)."""

import textwrap
import threading
import time

import pytest

from zelkor import CancellationToken, TcpDiscovery


def discovery(port, subnets, **kwargs):
    kwargs.setdefault("use_arp_cache", False)
    return TcpDiscovery(port=port, subnets=subnets, probe_command=b"?", io_timeout_ms=8000, **kwargs)


def test_matches_reach_the_callback_while_the_run_goes(loopback):
    # The sweep's host answers only after the callback has seen the priority host's match.
    gate = threading.Event()
    first = loopback.server("127.0.23.1")
    loopback.server("127.0.23.6", first.port, gate=gate)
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


def test_a_raising_callback_propagates_and_the_run_finishes_detached(loopback):
    gate = threading.Event()
    first = loopback.server("127.0.25.1")
    later = loopback.server("127.0.25.6", first.port, gate=gate)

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

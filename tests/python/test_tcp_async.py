"""TcpDiscovery.discover_async under asyncio, against loopback servers only."""

import asyncio
import textwrap
import threading
import time

import pytest

from stand_ins import SPARE_DESCRIPTORS
from zelkor import CancellationToken, TcpDiscovery


def discovery(port, subnet, **kwargs):
    return TcpDiscovery(port=port, subnets=[subnet], probe_command=b"?", use_arp_cache=False, **kwargs)


def test_the_future_resolves_to_what_discover_returns(loopback):
    s = loopback.server("127.0.28.2")
    d = discovery(s.port, "127.0.28.0/29")

    async def main():
        future = d.discover_async()
        assert isinstance(future, asyncio.Future)
        return await future

    result = asyncio.run(main())
    assert result == d.discover()
    assert [(m.address, m.response) for m in result] == [(f"127.0.28.2:{s.port}", b"OK")]


def test_futures_run_at_the_same_time(loopback):
    # Each server answers only once all three runs have asked: runs taken one after another
    # would each wait out their probe's io_timeout and find nothing.
    meeting = threading.Barrier(3, timeout=10)
    slow = [loopback.server(f"127.0.29.{host}", on_request=lambda _: meeting.wait()) for host in (2, 3, 4)]

    async def main():
        return await asyncio.gather(*(discovery(s.port, "127.0.29.0/29", io_timeout_ms=8000).discover_async() for s in slow))

    results = asyncio.run(main())
    assert [[m.address for m in r] for r in results] == [[f"127.0.29.{h}:{s.port}"] for h, s in zip((2, 3, 4), slow)]


def test_a_future_never_awaited_still_gets_its_result(loopback):
    s = loopback.server("127.0.30.2")

    async def main():
        future = discovery(s.port, "127.0.30.0/29").discover_async()
        deadline = time.monotonic() + 10
        while not future.done() and time.monotonic() < deadline:
            await asyncio.sleep(0.01)
        return future

    assert [m.address for m in asyncio.run(main()).result()] == [f"127.0.30.2:{s.port}"]


def test_cancelling_drops_the_run_and_closes_its_connections(loopback):
    silent = loopback.server("127.0.32.2", reply=None)
    token = CancellationToken()
    d = discovery(silent.port, "127.0.32.0/29", io_timeout_ms=20000, cancellation_token=token)

    async def main():
        future = d.discover_async()
        await asyncio.get_running_loop().run_in_executor(None, silent.accepted.wait, 5)
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(future, 0.1)
        assert future.cancelled()

    asyncio.run(main())
    assert silent.peer_closed.wait(5)  # long before the probe's io_timeout of 20 s
    assert not token.is_cancelled()


def test_run_errors_are_set_on_the_future():
    async def main():
        return await TcpDiscovery(port=9, subnets=["not a subnet"], use_arp_cache=False).discover_async()

    with pytest.raises(ValueError, match="invalid subnet: invalid IP address syntax"):
        asyncio.run(main())


def test_call_time_errors():
    with pytest.raises(ValueError, match=r"TcpDiscovery requires at least one port \(use port= or ports=\)"):
        TcpDiscovery().discover_async()
    with pytest.raises(RuntimeError, match="no running event loop"):
        TcpDiscovery(port=9, subnets=["127.0.0.0/30"]).discover_async()


# A runtime built on first use, first with no descriptor to spare and then with the old limit:
# the bridge's on the first discover_async(), the shared one in a forked child, where it is
# built afresh on the first discover().
SHORT_OF_DESCRIPTORS = SPARE_DESCRIPTORS + """
import asyncio, os, resource, sys
from zelkor import TcpDiscovery
d = TcpDiscovery(port=PORT, subnets=["127.0.34.0/30"], probe_command=b"?", use_arp_cache=False)
def short_of_descriptors(call):
    saved = spare_descriptors(0)
    try:
        call()
        return "no error"
    except BaseException as error:
        return f"{type(error).__name__}: {error}"
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, saved)
async def bridge():
    return short_of_descriptors(d.discover_async), await d.discover_async()
if RUNTIME == "bridge":
    short, found = asyncio.run(bridge())
else:
    pid = os.fork()
    if pid:
        _, status = os.waitpid(pid, 0)
        sys.exit(os.waitstatus_to_exitcode(status))
    short, found = short_of_descriptors(d.discover), d.discover()
print(short)
print([m.address for m in found], flush=True)
os._exit(0)
"""


@pytest.mark.parametrize("runtime, failure", [
    ("bridge", "InternalPanic: building the asyncio bridge's runtime failed: Too many open files"),
    ("shared", "InternalPanic: building the shared runtime with "),
], ids=["bridge", "shared"])
def test_a_runtime_that_failed_to_build_is_built_by_the_next_call(python, loopback, runtime, failure):
    s = loopback.server("127.0.34.2")
    done = python(SHORT_OF_DESCRIPTORS.replace("PORT", str(s.port)).replace("RUNTIME", repr(runtime)), timeout=30)
    assert done.returncode == 0, done.stderr
    short, found = done.stdout.splitlines()
    assert short.startswith(failure) and short.endswith("Too many open files (os error 24)"), short
    assert found == repr([f"127.0.34.2:{s.port}"])


@pytest.mark.parametrize("io_timeout_ms", [300, 60000])
def test_the_interpreter_exits_cleanly_with_a_run_in_flight(python, loopback, io_timeout_ms):
    # 300 ms: the run ends while the interpreter finalises; 60 s: it is still going at exit.
    silent = loopback.server("127.0.33.2", reply=None)
    code = textwrap.dedent(f"""
        import asyncio
        from zelkor import TcpDiscovery
        async def main():
            TcpDiscovery(port={silent.port}, subnets=["127.0.33.0/29"], probe_command=b"?",
                         use_arp_cache=False, io_timeout_ms={io_timeout_ms}).discover_async()
            await asyncio.sleep(0.05)
        asyncio.run(main())
        import time
        time.sleep(0.25)
    """)
    started = time.monotonic()
    done = python(code, timeout=30)
    assert done.returncode == 0, done.stderr
    assert time.monotonic() - started < 10

"""TcpDiscovery.discover_async under asyncio, against loopback servers only."""

import asyncio
import textwrap
import threading
import time

import pytest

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

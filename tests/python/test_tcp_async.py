"""TcpDiscovery.discover_async under asyncio, against loopback servers only."""

import asyncio
import socket
import textwrap
import threading
import time

import pytest

from zelkor import CancellationToken, TcpDiscovery


class Server:
    """Answers each connection with b"OK" after `delay` seconds; None never answers and
    records when the peer closes the connection."""

    def __init__(self, address, delay=0.0):
        self.delay = delay
        self.accepted = threading.Event()
        self.peer_closed = threading.Event()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            try:
                conn.recv(64)
                self.accepted.set()
                if self.delay is None:
                    if conn.recv(64) == b"":
                        self.peer_closed.set()
                    return
                time.sleep(self.delay)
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


def discovery(port, subnet, **kwargs):
    return TcpDiscovery(port=port, subnets=[subnet], probe_command=b"?", use_arp_cache=False, **kwargs)


def test_the_future_resolves_to_what_discover_returns(servers):
    s = servers("127.0.28.2")
    d = discovery(s.port, "127.0.28.0/29")

    async def main():
        future = d.discover_async()
        assert isinstance(future, asyncio.Future)
        return await future

    result = asyncio.run(main())
    assert result == d.discover()
    assert [(m.address, m.response) for m in result] == [(f"127.0.28.2:{s.port}", b"OK")]


def test_futures_run_at_the_same_time(servers):
    slow = [servers(f"127.0.29.{host}", delay=0.6) for host in (2, 3, 4)]

    async def main():
        return await asyncio.gather(*(discovery(s.port, "127.0.29.0/29", io_timeout_ms=3000).discover_async() for s in slow))

    started = time.monotonic()
    results = asyncio.run(main())
    assert time.monotonic() - started < 1.5
    assert [[m.address for m in r] for r in results] == [[f"127.0.29.{h}:{s.port}"] for h, s in zip((2, 3, 4), slow)]


def test_a_future_never_awaited_still_gets_its_result(servers):
    s = servers("127.0.30.2")

    async def main():
        future = discovery(s.port, "127.0.30.0/29").discover_async()
        for _ in range(200):
            if future.done():
                break
            await asyncio.sleep(0.01)
        return future

    assert [m.address for m in asyncio.run(main()).result()] == [f"127.0.30.2:{s.port}"]


def test_cancelling_drops_the_run_and_closes_its_connections(servers):
    silent = servers("127.0.32.2", delay=None)
    token = CancellationToken()
    d = discovery(silent.port, "127.0.32.0/29", io_timeout_ms=20000, cancellation_token=token)

    async def main():
        future = d.discover_async()
        await asyncio.get_running_loop().run_in_executor(None, silent.accepted.wait, 5)
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(future, 0.1)
        assert future.cancelled()

    asyncio.run(main())
    assert silent.peer_closed.wait(2)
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
def test_the_interpreter_exits_cleanly_with_a_run_in_flight(python, servers, io_timeout_ms):
    # 300 ms: the run ends while the interpreter finalises; 60 s: it is still going at exit.
    silent = servers("127.0.33.2", delay=None)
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

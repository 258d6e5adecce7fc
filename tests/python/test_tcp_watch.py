"""TcpDiscovery.watch against loopback listeners (explicit 127.x subnets, no multicast)."""

import socket
import threading
import time

import pytest

from zelkor import CancellationToken, TcpDiscovery


def listen(address, port=0):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    s.listen(64)
    return s


def watcher(token, **kwargs):
    kwargs.setdefault("use_arp_cache", False)
    return TcpDiscovery(cancellation_token=token, **kwargs)


def test_reports_arrivals_and_departures_as_listeners_come_and_go():
    first = listen("127.0.20.2")
    port = first.getsockname()[1]
    token = CancellationToken()
    events, later = [], []

    def added(match):
        events.append(("added", match.address))
        if len(events) == 1:
            first.close()
            later.append(listen("127.0.20.5", port))

    def removed(match):
        events.append(("removed", match.address))
        token.cancel()

    try:
        assert watcher(token, port=port, subnets=["127.0.20.0/29"]).watch(added, removed, 0) is None
    finally:
        for s in later:
            s.close()
    assert events == [("added", f"127.0.20.2:{port}"), ("added", f"127.0.20.5:{port}"),
                      ("removed", f"127.0.20.2:{port}")]


def test_cancel_ends_even_an_endless_wait_within_a_slice():
    s = listen("127.0.21.3")
    token = CancellationToken()
    cancelled_at = []

    def cancel_soon(_):
        def later():
            time.sleep(0.2)
            cancelled_at.append(time.monotonic())
            token.cancel()
        threading.Thread(target=later).start()

    try:
        watcher(token, port=s.getsockname()[1], subnets=["127.0.21.0/29"]).watch(cancel_soon, None, 2**64 - 1)
        assert time.monotonic() - cancelled_at[0] < 0.15
    finally:
        s.close()


def test_a_poll_cut_short_by_the_token_is_not_reported():
    # The second poll is cancelled while it sweeps; devices it never reached must not be
    # reported as gone.
    s = listen("127.0.31.250")
    port = s.getsockname()[1]
    token = CancellationToken()
    added, removed = [], []

    def on_added(match):
        added.append(match.address)
        threading.Timer(0.05, token.cancel).start()

    try:
        watcher(token, port=port, subnets=["127.0.16.0/20"], max_concurrent=1).watch(on_added, removed.append, 0)
    finally:
        s.close()
    assert added == [f"127.0.31.250:{port}"]
    assert removed == []


def test_a_raising_callback_ends_the_watch_at_once():
    a, b = listen("127.0.22.2"), None
    port = a.getsockname()[1]
    b = listen("127.0.22.5", port)
    calls = []

    def boom(match):
        calls.append(match.address)
        raise KeyError("stop")

    try:
        with pytest.raises(KeyError):
            watcher(CancellationToken(), port=port, subnets=["127.0.22.0/29"]).watch(boom, boom, None)
    finally:
        a.close()
        b.close()
    assert len(calls) == 1


@pytest.mark.parametrize("make, args, error, text", [
    (lambda: TcpDiscovery(port=1), (None, None, None), ValueError,
     "TcpDiscovery.watch() requires a cancellation_token to know when to stop"),
    (lambda: TcpDiscovery(port=1), (None, None, -1), OverflowError, None),
    (lambda: TcpDiscovery(port=1), (None, None, "5"), TypeError, "interval_ms"),
    (lambda: TcpDiscovery(port=1, cancellation_token=CancellationToken()), (None, None), TypeError, None),
    (lambda: TcpDiscovery(cancellation_token=CancellationToken()), (None, None, 0), ValueError,
     "TcpDiscovery requires at least one port (use port= or ports=)"),
    (lambda: TcpDiscovery(port=1, subnets=["x"], cancellation_token=CancellationToken()), (None, None, 0),
     ValueError, "invalid subnet: invalid IP address syntax"),
])
def test_refusals(make, args, error, text):
    with pytest.raises(error) as raised:
        make().watch(*args)
    if text is not None:
        assert text in str(raised.value)


def test_an_already_cancelled_token_returns_before_any_poll():
    token = CancellationToken()
    token.cancel()
    # No ports: a poll would raise.
    assert TcpDiscovery(cancellation_token=token).watch(None, None, 0) is None

"""TcpDiscovery.watch against loopback listeners (explicit 127.x subnets, no multicast)."""

import threading

import pytest

from zelkor import CancellationToken, TcpDiscovery


def watcher(token, **kwargs):
    kwargs.setdefault("use_arp_cache", False)
    return TcpDiscovery(cancellation_token=token, **kwargs)


def test_reports_arrivals_and_departures_as_listeners_come_and_go(loopback):
    first = loopback.listener("127.0.20.2")
    port = first.port
    token = CancellationToken()
    events = []

    def added(match):
        events.append(("added", match.address))
        if len(events) == 1:
            first.close()
            loopback.listener("127.0.20.5", port)

    def removed(match):
        events.append(("removed", match.address))
        token.cancel()

    assert watcher(token, port=port, subnets=["127.0.20.0/29"]).watch(added, removed, 0) is None
    assert events == [("added", f"127.0.20.2:{port}"), ("added", f"127.0.20.5:{port}"),
                      ("removed", f"127.0.20.2:{port}")]


def test_a_poll_cut_short_by_the_token_is_not_reported(loopback):
    # In the second poll the heuristic host cancels the token before it answers, so that poll
    # ends after its priority batch, never reaching the sweep's device: the device must not be
    # reported as gone.
    token = CancellationToken()
    first_poll_reported = threading.Event()

    def cancel_in_a_later_poll(_):
        if first_poll_reported.is_set():
            token.cancel()

    tripwire = loopback.server("127.0.31.1", on_request=cancel_in_a_later_poll)
    device = loopback.server("127.0.31.250", tripwire.port)
    added, removed = [], []

    def on_added(match):
        added.append(match.address)
        first_poll_reported.set()

    watcher(token, port=tripwire.port, subnets=["127.0.31.0/24"], probe_command=b"?",
            io_timeout_ms=8000).watch(on_added, removed.append, 0)
    assert added == [f"127.0.31.1:{tripwire.port}", f"127.0.31.250:{device.port}"]
    assert tripwire.connections == 2  # the second poll reached its priority batch
    assert removed == []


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

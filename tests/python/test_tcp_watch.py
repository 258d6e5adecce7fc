"""TcpDiscovery.watch against loopback listeners (explicit 127.x subnets, no multicast)."""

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

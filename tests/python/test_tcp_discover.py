"""TcpDiscovery.discover() against listeners on loopback only (explicit 127.x subnets)."""

import os
import time

import pytest

from zelkor import CancellationToken, TcpDiscovery


def run(**kwargs):
    kwargs.setdefault("use_arp_cache", False)
    return TcpDiscovery(**kwargs).discover()


def test_heuristic_hosts_first_then_sweep_matches_without_metadata(loopback):
    port = loopback.listener("127.0.3.2").port
    loopback.listener("127.0.3.5", port)
    matches = run(port=port, subnets=["127.0.3.0/29"])
    assert [m.address for m in matches] == [f"127.0.3.2:{port}", f"127.0.3.5:{port}"]
    assert matches[0].info == {"source": "heuristic"}
    assert matches[1].info == {}
    assert all(m.response is None for m in matches)


def test_overlapping_subnets_list_an_address_once(loopback):
    port = loopback.listener("127.0.4.6").port
    matches = run(port=port, subnets=["127.0.4.0/29", "127.0.4.4/30"])
    assert [m.address for m in matches] == [f"127.0.4.6:{port}"]


def test_preferred_host_ends_the_run(loopback):
    port = loopback.listener("127.0.5.1").port
    loopback.listener("127.0.5.2", port)
    matches = run(port=port, subnets=["127.0.5.0/29"], preferred_host="127.0.5.1")
    assert [(m.address, m.info) for m in matches] == [(f"127.0.5.1:{port}", {"hostname": "127.0.5.1"})]


def test_silent_preferred_host_falls_through_to_the_sweep(loopback):
    port = loopback.listener("127.0.5.10").port
    start = time.monotonic()
    matches = run(port=port, subnets=["127.0.5.8/29"], preferred_host="127.0.5.14", preferred_retry=2,
                  preferred_retry_delay_ms=100)
    assert time.monotonic() - start >= 0.2  # two sleeps between three attempts
    assert [m.address for m in matches] == [f"127.0.5.10:{port}"]


@pytest.mark.parametrize("subnets", [["127.0.0.1"], ["127.0.0.0/8", " 127.0.0.0/24"], ["127.0.0.0/33"]])
def test_invalid_subnets(subnets):
    with pytest.raises(ValueError) as caught:
        run(port=9, subnets=subnets)
    assert str(caught.value) == "invalid subnet: invalid IP address syntax"


def test_option_errors_before_any_run():
    with pytest.raises(ValueError, match=r"^TcpDiscovery requires at least one port \(use port= or ports=\)$"):
        TcpDiscovery(subnets=["not even parsed"]).discover()
    with pytest.raises(ValueError, match="^max_concurrent must be at least 1$"):
        run(port=9, subnets=["127.0.0.0/30"], max_concurrent=0)
    with pytest.raises(TypeError):
        TcpDiscovery(port=9).discover(1)


def test_pre_cancelled_token_returns_empty(loopback):
    port = loopback.listener("127.0.6.1").port
    token = CancellationToken()
    token.cancel()
    assert run(port=port, subnets=["127.0.6.0/29"], preferred_host="127.0.6.1", cancellation_token=token) == []
    assert run(port=port, subnets=["127.0.6.0/29"], cancellation_token=token) == []


def test_no_file_descriptor_left_open(loopback):
    port = loopback.listener("127.0.8.3").port
    run(port=port, subnets=["127.0.8.0/24"])
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(3):
        assert len(run(port=port, subnets=["127.0.8.0/24"], probe_command=b"")) == 0
    assert len(os.listdir("/proc/self/fd")) == before


def test_two_calls_return_distinct_objects(loopback):
    port = loopback.listener("127.0.9.1").port
    d = TcpDiscovery(port=port, subnets=["127.0.9.0/30"], use_arp_cache=False)
    first, second = d.discover(), d.discover()
    assert first == second and first[0] is not second[0]

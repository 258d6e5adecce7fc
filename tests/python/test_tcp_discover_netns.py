"""discover() across a veth pair: the pre-filter's three outcomes and the priority batches."""

import json
import time

import pytest

RANGE = "198.18.9.0/24"
LIVE = ["198.18.9.1", "198.18.9.20", "198.18.9.77"]
PORT = 502

RUN = """
import json, zelkor
found = zelkor.TcpDiscovery(port=502, subnets=["198.18.9.0/24"], use_arp_cache={arp}).discover()
print(json.dumps([[m.address, m.info] for m in found]))
"""

LISTEN = """
import socket, time
socks = []
for address in {live!r}:
    s = socket.socket()
    s.bind((address, {port}))
    s.listen(64)
    socks.append(s)
print("ready", flush=True)
time.sleep(60)
"""


@pytest.fixture
def network(netns_pair):
    netns_pair.peer_answers(RANGE)
    listener = netns_pair.popen_python(LISTEN.format(live=LIVE, port=PORT), stdout=__import__("subprocess").PIPE,
                                       text=True)
    assert listener.stdout.readline().strip() == "ready"
    yield netns_pair
    listener.kill()
    listener.wait()


def discover(pair, drop_net_raw, arp=False):
    result = pair.run_python(RUN.format(arp=arp), drop_net_raw=drop_net_raw, timeout=60)
    assert result.returncode == 0, result.stderr
    return {address: info for address, info in json.loads(result.stdout)}


def silence_all_but(pair, live):
    """Every other peer address drops everything: no TCP answer, no echo reply."""
    others = ", ".join(f"198.18.9.{i}" for i in range(1, 255) if f"198.18.9.{i}" not in live)
    rules = f"table inet zelkor_test {{ chain input {{ type filter hook input priority 0; ip daddr {{ {others} }} drop; }}; }}"
    import subprocess
    subprocess.run(["ip", "netns", "exec", pair.ns2, "nft", rules], check=True)


@pytest.mark.parametrize("drop_net_raw", [False, True], ids=["root-prefilter", "no-net-raw"])
def test_live_hosts_found_with_and_without_the_prefilter(network, drop_net_raw):
    silence_all_but(network, LIVE)
    start = time.monotonic()
    found = discover(network, drop_net_raw)
    assert set(found) == {f"{a}:{PORT}" for a in LIVE}
    assert found[f"198.18.9.1:{PORT}"] == {"source": "heuristic"}
    assert found[f"198.18.9.77:{PORT}"] == {}
    assert time.monotonic() - start < 10


def test_prefilter_with_nobody_answering_sweeps_nothing(network):
    network.peer_ignores_icmp(True)
    # As root: nobody answers the echo, so only the priority batch probes anything.
    assert set(discover(network, drop_net_raw=False)) == {f"198.18.9.1:{PORT}"}
    # Without the raw socket there is no pre-filter: the chunked sweep finds every listener.
    assert set(discover(network, drop_net_raw=True)) == {f"{a}:{PORT}" for a in LIVE}


# A listener on the sender's own ::1 beside the discovery. In 198.18.9.16/28 no host number is a
# heuristic one, so as root the pre-filter's batch finds .20 there; without raw sockets the
# chunked sweep does.
WITH_IPV6 = """
import json, socket, zelkor
listener = socket.socket(socket.AF_INET6)
listener.bind(("::1", 502))
listener.listen(64)
found = zelkor.TcpDiscovery(port=502, subnets={subnets!r}, use_arp_cache=False).discover()
print(json.dumps([[m.address, m.info] for m in found]))
"""


@pytest.mark.parametrize("subnets, expected", [
    (["::1/128"], [["[::1]:502", {}]]),
    (["::1/128", "198.18.9.16/28"], [[f"198.18.9.20:{PORT}", {}], ["[::1]:502", {}]]),
], ids=["ipv6-only", "ipv6-and-ipv4"])
@pytest.mark.parametrize("drop_net_raw", [False, True], ids=["root-prefilter", "no-net-raw"])
def test_ipv6_subnets_are_swept_with_and_without_the_prefilter(network, drop_net_raw, subnets, expected):
    result = network.run_python(WITH_IPV6.format(subnets=subnets), drop_net_raw=drop_net_raw)
    assert result.returncode == 0, result.stderr
    found = json.loads(result.stdout)
    # As root the IPv6 subnets come after the IPv4 part; the chunked sweep's matches come in the
    # order their probes completed.
    if drop_net_raw:
        found, expected = sorted(found), sorted(expected)
    assert found == expected


def test_arp_entries_come_first_with_their_mac(network):
    network.add_neighbour("198.18.9.20", "00:1a:2b:0c:4d:5e")
    network.add_neighbour("198.19.0.9", "00:1a:2b:0c:4d:5f")  # outside the subnet: never probed
    result = network.run_python("""
import json, zelkor
found = zelkor.TcpDiscovery(port=502, subnets=["198.18.9.0/24"]).discover()
print(json.dumps([[m.address, m.info] for m in found]))
""", drop_net_raw=True)
    assert result.returncode == 0, result.stderr
    found = json.loads(result.stdout)
    assert found[0] == [f"198.18.9.20:{PORT}", {"source": "arp_cache", "mac": "00:1a:2b:0c:4d:5e"}]
    assert found[1] == [f"198.18.9.1:{PORT}", {"source": "heuristic"}]
    assert [address for address, _ in found[2:]] == [f"198.18.9.77:{PORT}"]


RESPONDERS = r"""
import select, socket, time
def member(group, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(group) + socket.inet_aton("198.18.0.2"))
    return s
udp = [member("224.0.0.251", 5353), member("239.255.255.250", 1900)]
tcp = socket.socket()
tcp.bind(("198.18.0.2", 502))
tcp.listen(64)
print("ready", flush=True)
end = time.monotonic() + 30
while time.monotonic() < end:
    for s in select.select(udp, [], [], 0.2)[0]:
        data, sender = s.recvfrom(4096)
        s.sendto(b"answer", sender)
"""


def test_mdns_and_ssdp_responders_come_first_and_the_sweep_adds_nothing_they_found(netns_pair):
    import netns
    import subprocess
    netns_pair.ip(netns_pair.ns1, "route", "add", "224.0.0.0/4", "dev", netns.SENDER_LINK)
    netns_pair.ip(netns_pair.ns2, "route", "add", "224.0.0.0/4", "dev", netns.PEER_LINK)
    responders = netns_pair.popen_python(RESPONDERS, stdout=subprocess.PIPE, text=True)
    try:
        assert responders.stdout.readline().strip() == "ready"
        result = netns_pair.run_python("""
import json, zelkor
found = zelkor.TcpDiscovery(port=502, subnets=["198.18.0.0/30"], use_arp_cache=False, use_mdns=True,
                            use_ssdp=True, mdns_timeout_ms=300, ssdp_timeout_ms=300).discover()
print(json.dumps([[m.address, m.info] for m in found]))
""")
    finally:
        responders.kill()
        responders.wait()
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == [
        ["198.18.0.2:502", {"hostname": "198.18.0.2", "source": "mdns"}],
        ["198.18.0.2:502", {"hostname": "198.18.0.2", "source": "ssdp"}],
    ]

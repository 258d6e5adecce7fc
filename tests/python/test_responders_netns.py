"""The mDNS and SSDP collectors on a veth link, against responders in the peer namespace.

The collectors run in the sender namespace, in the C++ tests ResponderNetns.* (they skip
anywhere else). Each responder records the one datagram that reached it and then answers on a
schedule, from the peer's own address or from forged ones, through a raw socket.
"""

import ipaddress
import json
import select
import subprocess

import pytest

import netns

SENDER = netns.SENDER_ADDRESS
PEER = netns.PEER_ADDRESS
EXTRA = "198.18.5.0/24"  # further addresses of the peer, each a responder of its own
MDNS = {"group": "224.0.0.251", "port": 5353}
SSDP = {"group": "239.255.255.250", "port": 1900}

MDNS_QUERY = bytes(
    [0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0]  # ID 0, flags 0, one question, no records
    + [9, *b"_services", 7, *b"_dns-sd", 4, *b"_udp", 5, *b"local", 0]
    + [0, 12, 0, 1])  # PTR, IN with the unicast-response bit clear
SSDP_REQUEST = (b"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                b"MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n")

RESPONDER = r"""
import json, os, socket, struct, sys, time

IP_TTL, IP_PKTINFO, IP_RECVTTL = 2, 8, 12  # Linux values; not all are in the socket module
plan = json.loads(os.environ["ZELKOR_RESPONDER"])
listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("", plan["port"]))
listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton(plan["group"]) + socket.inet_aton(plan["interface"]))
listener.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
listener.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
listener.settimeout(plan["wait"])
forger = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)

def answer(source, destination):
    payload = b"answer"
    udp = struct.pack("!HHHH", plan["port"], destination[1], 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0,
                     socket.inet_aton(source), socket.inet_aton(destination[0]))
    forger.sendto(ip + udp, (destination[0], 0))

print("ready", flush=True)
try:
    data, ancillary, _, sender = listener.recvmsg(4096, 256)
except socket.timeout:
    print(json.dumps(None), flush=True)
    sys.exit(0)
received = time.monotonic()
seen = {"datagram": data.hex(), "from": list(sender)}
for level, kind, value in ancillary:
    if level == socket.IPPROTO_IP and kind == IP_TTL:
        seen["ttl"] = int.from_bytes(value[:4], sys.byteorder)
    elif level == socket.IPPROTO_IP and kind == IP_PKTINFO:
        seen["to"] = socket.inet_ntoa(value[8:12])
for at, source, count in plan["replies"]:
    time.sleep(max(0.0, received + at - time.monotonic()))
    for _ in range(count):
        answer(source, sender)
print(json.dumps(seen), flush=True)
"""

# Unasked announcements from the peer, ten a second for three seconds.
ANNOUNCER = r"""
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("%s"))
for _ in range(30):
    s.sendto(b"announcement", ("224.0.0.251", 5353))
    time.sleep(0.1)
""" % PEER


@pytest.fixture
def link(netns_pair):
    """The pair with multicast routes on both ends, and a sender that accepts forged sources."""
    pair = netns_pair
    pair.ip(pair.ns1, "route", "add", "224.0.0.0/4", "dev", netns.SENDER_LINK)
    pair.ip(pair.ns2, "route", "add", "224.0.0.0/4", "dev", netns.PEER_LINK)
    pair.peer_answers(EXTRA)
    allow_forged_sources(pair)
    return pair


def allow_forged_sources(pair):
    # Without this the sender's kernel drops 127.x sources itself and the filter never sees them.
    result = pair.run(["sysctl", "-q", "-w", "net.ipv4.conf.all.rp_filter=0",
                       f"net.ipv4.conf.{netns.SENDER_LINK}.rp_filter=0",
                       f"net.ipv4.conf.{netns.SENDER_LINK}.route_localnet=1"])
    assert result.returncode == 0, result.stderr
    # A forged first packet would make the peer ask for the sender's link address in its own
    # name, 127.0.0.5 say, which goes unanswered: the peer knows the address from the start.
    link = json.loads(subprocess.run(["ip", "-n", pair.ns1, "-j", "link", "show", netns.SENDER_LINK],
                                     capture_output=True, text=True, check=True).stdout)
    pair.ip(pair.ns2, "neigh", "replace", SENDER, "lladdr", link[0]["address"], "dev", netns.PEER_LINK,
            "nud", "permanent")


@pytest.fixture
def responder(netns_pair):
    """Starts responders in the peer namespace; any still running at the end are killed."""
    started = []

    def start(protocol, replies=(), wait=20):
        # `replies`: (seconds after the query, source address, datagrams) each.
        plan = dict(protocol, interface=PEER, replies=list(replies), wait=wait)
        process = netns_pair.popen_python(RESPONDER, ns=netns_pair.ns2, env={"ZELKOR_RESPONDER": json.dumps(plan)},
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        started.append(process)
        ready, _, _ = select.select([process.stdout], [], [], 20)
        if not ready or process.stdout.readline().strip() != "ready":
            process.kill()
            _, error = process.communicate(timeout=10)
            pytest.fail(f"responder did not start: {error}")
        return process

    yield start
    for process in started:
        process.kill()
        process.communicate(timeout=10)


def responder_saw(process):
    """What reached the responder (None: nothing), once it has sent all its replies."""
    output, error = process.communicate(timeout=60)
    assert process.returncode == 0, error
    return json.loads(output)


def run_cpp(pair, cpp_tests, test, env):
    result = pair.run([cpp_tests, f"--gtest_filter=ResponderNetns.{test}"], timeout=120,
                      env=dict(env, ZELKOR_RESPONDER_NETNS="1"))
    assert result.returncode == 0 and "[  PASSED  ] 1 test." in result.stdout, result.stdout + result.stderr


def run_collectors(pair, cpp_tests, tmp_path, plan):
    """{collector: (milliseconds taken, addresses found)} for a plan such as "mdns:1000 ssdp:1000"."""
    out = tmp_path / "found"
    run_cpp(pair, cpp_tests, "PlannedCollectors", {"ZELKOR_RESPONDER_PLAN": plan, "ZELKOR_RESPONDER_OUT": str(out)})
    found = {}
    for line in out.read_text().splitlines():
        name, took, *addresses = line.split()
        found[name] = (int(took), addresses)
    return found


def check_query(seen):
    assert seen is not None, "the query never reached the peer"
    assert bytes.fromhex(seen["datagram"]) == MDNS_QUERY
    assert seen["to"] == MDNS["group"] and seen["from"] == [SENDER, MDNS["port"]]
    assert seen["ttl"] == 1  # the system's default multicast TTL: the collector sets none


def check_request(seen):
    assert seen is not None, "the request never reached the peer"
    assert bytes.fromhex(seen["datagram"]) == SSDP_REQUEST
    assert seen["to"] == SSDP["group"] and seen["from"][0] == SENDER
    assert seen["ttl"] == 4


WINDOW_MS = 1000
LATE = WINDOW_MS / 1000 + 0.5
# How long "at once" and "the window and no more" may take on a loaded machine: well below
# the 0.8 s of the latest timely answer, after which a window started afresh would end.
SLACK_MS = 700
FORGED = ["127.0.0.5", "169.254.9.9", "240.0.0.9", "255.255.255.254", "0.1.2.3"]

# (replies of the mDNS responder, of the SSDP responder, hosts mDNS finds, hosts SSDP finds).
# mDNS always hears its own query looped back from the sender's address as well.
CASES = {
    "one answer each": ([(0, PEER, 1)], [(0, PEER, 1)], [PEER], [PEER]),
    "several responders": ([(0, PEER, 1), (0.2, "198.18.5.7", 1), (0.8, "198.18.5.8", 1)],
                           [(0.1, "198.18.5.9", 1), (0.8, PEER, 1)],
                           [PEER, "198.18.5.7", "198.18.5.8"], ["198.18.5.9", PEER]),
    "late answers miss the window": ([(0.1, "198.18.5.7", 1), (LATE, "198.18.5.8", 1)],
                                     [(LATE, PEER, 1)], ["198.18.5.7"], []),
    "repeated answers count once": ([(0, PEER, 3), (0.3, PEER, 2)], [(0, "198.18.5.7", 2), (0.5, "198.18.5.7", 1)],
                                    [PEER], ["198.18.5.7"]),
    "forged sources are dropped": ([(0, source, 1) for source in FORGED] + [(0.1, "198.18.5.7", 1)],
                                   [(0, source, 1) for source in FORGED] + [(0.1, PEER, 1)],
                                   ["198.18.5.7"], [PEER]),
    "nobody answers": ([], [], [], []),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_run_finds_exactly_the_timely_responders(link, responder, cpp_tests, tmp_path, case):
    mdns_replies, ssdp_replies, mdns_hosts, ssdp_hosts = case
    mdns = responder(MDNS, mdns_replies)
    ssdp = responder(SSDP, ssdp_replies)
    found = run_collectors(link, cpp_tests, tmp_path, f"mdns:{WINDOW_MS} ssdp:{WINDOW_MS}")
    check_query(responder_saw(mdns))
    check_request(responder_saw(ssdp))
    assert sorted(found["mdns"][1]) == sorted([SENDER] + mdns_hosts)
    assert sorted(found["ssdp"][1]) == sorted(ssdp_hosts)
    for took, _ in found.values():
        # One window from the send, however many answers came: no wait starts it afresh.
        assert WINDOW_MS <= took < WINDOW_MS + SLACK_MS


def test_window_zero_still_sends_but_does_not_wait(link, responder, cpp_tests, tmp_path):
    mdns = responder(MDNS, [(0, PEER, 1)])
    ssdp = responder(SSDP, [(0, PEER, 1)])
    found = run_collectors(link, cpp_tests, tmp_path, "mdns:0 ssdp:0")
    check_query(responder_saw(mdns))
    check_request(responder_saw(ssdp))
    assert found["mdns"][1] == [] and found["ssdp"][1] == []
    assert found["mdns"][0] < SLACK_MS and found["ssdp"][0] < SLACK_MS


def test_responders_are_capped(link, responder, cpp_tests, tmp_path):
    link.peer_answers("198.19.0.0/21")
    sources = [str(address) for address in ipaddress.ip_network("198.19.0.0/21")][:1100]
    # Paced: a burst of a thousand datagrams would overflow the socket's receive buffer.
    ssdp = responder(SSDP, [(index // 20 * 0.005, source, 1) for index, source in enumerate(sources)])
    found = run_collectors(link, cpp_tests, tmp_path, "ssdp:8000")
    check_request(responder_saw(ssdp))
    took, hosts = found["ssdp"]
    assert len(hosts) == 1024 and set(hosts) <= set(sources)
    assert took < 8000  # a full list ends the collection early


def test_no_multicast_route_gives_empty_lists_at_once(netns_pair, responder, cpp_tests, tmp_path):
    pair = netns_pair
    pair.ip(pair.ns2, "route", "add", "224.0.0.0/4", "dev", netns.PEER_LINK)
    mdns = responder(MDNS, wait=3)
    ssdp = responder(SSDP, wait=3)
    # The sender can neither join the mDNS group nor send the SSDP request: no waiting for either.
    found = run_collectors(pair, cpp_tests, tmp_path, "mdns:5000 ssdp:5000")
    assert responder_saw(mdns) is None and responder_saw(ssdp) is None
    assert found["mdns"][1] == [] and found["ssdp"][1] == []
    assert found["mdns"][0] < SLACK_MS and found["ssdp"][0] < SLACK_MS


def test_mdns_port_held_without_reuse_gives_empty_list_at_once(link, responder, cpp_tests, tmp_path):
    holder = link.popen_python(
        "import socket, sys\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "s.bind(('', 5353))\n"
        "print('ready', flush=True)\n"
        "sys.stdin.read()\n",
        ns=link.ns1, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "ready"
        ssdp = responder(SSDP, [(0, PEER, 1)])
        found = run_collectors(link, cpp_tests, tmp_path, "mdns:5000 ssdp:1000")
        check_request(responder_saw(ssdp))
    finally:
        holder.kill()
        holder.wait(timeout=10)
    assert found["mdns"][1] == [] and found["mdns"][0] < SLACK_MS
    assert found["ssdp"][1] == [PEER]


def test_failed_mdns_send_still_listens_for_the_whole_window(link, cpp_tests, tmp_path):
    # Outgoing mDNS is dropped in the sender (the send fails with EPERM); the peer announces itself.
    rules = ("table ip zelkor_test { chain output { type filter hook output priority 0; "
             "ip daddr 224.0.0.251 udp dport 5353 drop; }; }")
    result = link.run(["nft", rules])
    assert result.returncode == 0, result.stderr
    announcer = link.popen_python(ANNOUNCER, ns=link.ns2)
    try:
        found = run_collectors(link, cpp_tests, tmp_path, f"mdns:{WINDOW_MS}")
    finally:
        announcer.kill()
        announcer.wait(timeout=10)
    took, hosts = found["mdns"]
    assert hosts == [PEER]  # and not the sender: its own query never left
    assert WINDOW_MS <= took < WINDOW_MS + SLACK_MS


def test_endless_window_lasts_until_the_collector_is_dropped(link, cpp_tests):
    run_cpp(link, cpp_tests, "EndlessWindowLastsUntilDropped", {})

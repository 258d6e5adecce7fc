"""The ICMP echo pre-filter against a peer namespace that answers whole ranges, some hosts silent.

The C++ pre-filter runs inside the sender namespace (IcmpSweepNetnsTest in the C++ test binary):
one pre-filter per subnet given, all at the same time in one process, each printing the hosts it
found.
"""

import ipaddress
import random

TEST_NAME = "IcmpSweepNetnsTest.PrefiltersEachSubnetAtOnce"


def hosts_of(cidr):
    return [str(host) for host in ipaddress.ip_network(cidr).hosts()]


def prefilter(pair, cpp_tests, subnets, connect_ms=50, repeat=1, drop_net_raw=False):
    """{subnet: [hosts found, or None when absent] per round}."""
    env = {"ZELKOR_ICMP_NETNS_SUBNETS": ",".join(subnets), "ZELKOR_ICMP_NETNS_CONNECT_MS": str(connect_ms)}
    result = pair.run([cpp_tests, f"--gtest_filter={TEST_NAME}", f"--gtest_repeat={repeat}"], env=env,
                      drop_net_raw=drop_net_raw)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "SKIPPED" not in result.stdout, result.stdout
    rounds = {subnet: [] for subnet in subnets}
    for line in result.stdout.splitlines():
        if line.startswith("icmp-sweep "):
            _, subnet, outcome = line.split(" ", 2)
            rounds[subnet].append(None if outcome == "absent" else outcome.removeprefix("alive:").split())
    assert all(len(found) == repeat for found in rounds.values()), result.stdout
    return rounds


def echo_requests_sent(pair):
    """The sender namespace's Icmp OutEchos counter."""
    lines = [line.split() for line in pair.run(["cat", "/proc/net/snmp"]).stdout.splitlines()
             if line.startswith("Icmp:")]
    names, values = lines[0], lines[1]
    return int(values[names.index("OutEchos")])


def answering(pair, ranges):
    """Makes the peer answer each (cidr, number of silent hosts); returns the answering hosts of each."""
    pick = random.Random(5)
    silent, expected = [], {}
    for cidr, silent_count in ranges:
        pair.peer_answers(cidr)
        hosts = hosts_of(cidr)
        quiet = set(pick.sample(hosts, silent_count))
        silent += sorted(quiet)
        expected[cidr] = [host for host in hosts if host not in quiet]
    if silent:
        pair.silence(silent)
    return expected


def test_root_finds_exactly_the_answering_hosts_twice_in_a_row(netns_pair, cpp_tests):
    expected = answering(netns_pair, [("198.18.5.0/24", 54)])["198.18.5.0/24"]
    assert len(expected) == 200
    sent_before = echo_requests_sent(netns_pair)
    found = prefilter(netns_pair, cpp_tests, ["198.18.5.0/24"], repeat=2)["198.18.5.0/24"]
    assert found == [expected, expected]
    # One request per host and round: no retries, no pacing tricks.
    assert echo_requests_sent(netns_pair) - sent_before == 2 * 254


def test_a_range_far_beyond_the_default_receive_buffer_loses_no_reply(netns_pair, cpp_tests):
    expected = answering(netns_pair, [("198.18.8.0/21", 46)])["198.18.8.0/21"]
    assert prefilter(netns_pair, cpp_tests, ["198.18.8.0/21"]) == {"198.18.8.0/21": [expected]}


def test_without_net_raw_the_prefilter_is_absent_and_sends_nothing(netns_pair, cpp_tests):
    answering(netns_pair, [("198.18.5.0/24", 0)])
    sent_before = echo_requests_sent(netns_pair)
    assert prefilter(netns_pair, cpp_tests, ["198.18.5.0/24"], drop_net_raw=True) == {"198.18.5.0/24": [None]}
    assert echo_requests_sent(netns_pair) == sent_before


def test_concurrent_prefilters_over_disjoint_subnets_each_report_only_their_own_hosts(netns_pair, cpp_tests):
    expected = answering(netns_pair, [("198.18.5.0/24", 30), ("198.18.6.0/24", 90)])
    # A wait of 1 s each, started together: each sweep's socket sees the other's replies.
    found = prefilter(netns_pair, cpp_tests, list(expected), connect_ms=500)
    assert found == {cidr: [hosts] for cidr, hosts in expected.items()}


def test_asked_loopback_hosts_answer_and_no_hosts_to_ask_is_an_empty_answer(netns_pair, cpp_tests):
    # All of 127.0.0.0/8 is local in the namespace; an IPv6 subnet gives no hosts to ask.
    found = prefilter(netns_pair, cpp_tests, ["127.0.0.0/29", "2001:db8::/126"])
    assert found == {"127.0.0.0/29": [hosts_of("127.0.0.0/29")], "2001:db8::/126": [[]]}


def test_a_receive_ends_by_its_deadline_however_little_is_left(netns_pair, cpp_tests):
    result = netns_pair.run([cpp_tests, "--gtest_filter=IcmpSocketNetnsTest.*"], env={"ZELKOR_ICMP_NETNS_SOCKET": "1"})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "[  PASSED  ] 1 test." in result.stdout and "SKIPPED" not in result.stdout, result.stdout

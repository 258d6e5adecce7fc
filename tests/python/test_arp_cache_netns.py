"""The neighbour-table reader against real entries of a test namespace, read in the kernel's order."""

import json

import netns

# (address, MAC or None, link, kept by the reader): the reader drops loopback, broadcast-looking and
# multicast addresses, all-zero and group MACs, and entries without a MAC.
ENTRIES = [
    ("198.18.0.9", "00:1a:2b:0c:4d:5e", netns.SENDER_LINK, True),
    ("198.18.0.9", "00:1a:2b:0c:4d:5f", "zkx0", True),  # one address on two links: two entries
    ("198.18.0.22", "02:00:00:00:00:22", netns.SENDER_LINK, True),
    ("198.18.1.7", "00:1a:2b:0c:4d:07", netns.SENDER_LINK, True),
    ("127.0.0.5", "00:1a:2b:0c:4d:01", netns.SENDER_LINK, False),
    ("198.18.0.255", "00:1a:2b:0c:4d:02", netns.SENDER_LINK, False),
    ("224.0.0.251", "01:00:5e:00:00:fb", netns.SENDER_LINK, False),
    ("239.255.255.250", "00:1a:2b:0c:4d:04", netns.SENDER_LINK, False),
    ("198.18.0.20", "00:00:00:00:00:00", netns.SENDER_LINK, False),
    ("198.18.0.21", "01:1a:2b:0c:4d:03", netns.SENDER_LINK, False),
    ("198.18.0.30", None, netns.SENDER_LINK, False),
]

TEST_NAME = "ArpCacheNamespaceTest.SeesTheKernelsEntriesInItsOrder"


def test_reader_sees_the_kernels_entries_in_its_order(netns_pair, cpp_tests):
    # A second link of ns1 alone (both ends inside it) to hold the same address twice.
    netns_pair.ip(netns_pair.ns1, "link", "add", "zkx0", "type", "veth", "peer", "name", "zkx1")
    netns_pair.ip(netns_pair.ns1, "link", "set", "zkx0", "up")
    for address, mac, link, _ in ENTRIES:
        if mac is None:
            netns_pair.ip(netns_pair.ns1, "neigh", "add", address, "dev", link, "nud", "incomplete")
        else:
            netns_pair.add_neighbour(address, mac, dev=link)

    # `ip neigh` prints the kernel's dump order, which is its hash order, not the order added.
    shown = json.loads(netns_pair.ip(netns_pair.ns1, "-j", "-4", "neigh", "show").stdout)
    listed = [(e["dst"], e.get("lladdr"), e["dev"]) for e in shown]
    assert sorted(listed, key=str) == sorted([entry[:3] for entry in ENTRIES], key=str)
    kept = {entry[:3] for entry in ENTRIES if entry[3]}

    env = {
        "ZELKOR_NEIGHBOURS_LISTED": ",".join(f"{ip} {mac or '-'}" for ip, mac, _ in listed),
        "ZELKOR_NEIGHBOURS_KEPT": ",".join(f"{ip} {mac}" for ip, mac, dev in listed if (ip, mac, dev) in kept),
    }
    result = netns_pair.run([cpp_tests, f"--gtest_filter={TEST_NAME}"], env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "[  PASSED  ] 1 test." in result.stdout and "SKIPPED" not in result.stdout, result.stdout

"""The namespace harness itself: its guard, its peer and its silent hosts."""

import subprocess
import sys

import netns


def test_guard_refuses_the_machines_own_namespace(netns_pair):
    import os
    env = {"ZELKOR_NETNS_INODE": str(netns_pair._inode(netns_pair.ns1)),
           "ZELKOR_HOST_NETNS_INODE": str(os.stat("/proc/self/ns/net").st_ino)}
    result = subprocess.run([sys.executable, "-c", netns.PRELUDE + "print('ran')"], capture_output=True, text=True,
                            env={**os.environ, **env})
    assert result.returncode != 0 and "refusing" in result.stderr
    inside = netns_pair.run_python("print('ran')")
    assert inside.returncode == 0 and inside.stdout == "ran\n", inside.stderr


# One ICMP echo from inside the sender namespace; prints whether the host answered.
PING = """
import socket, struct, sys, time
host = sys.argv[1] if len(sys.argv) > 1 else HOST
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
body = struct.pack("!BBHHH", 8, 0, 0, 0x5a5a, 1)
total = sum(struct.unpack("!4H", body))
while total >> 16:
    total = (total & 0xffff) + (total >> 16)
checksum = ~total & 0xffff
s.sendto(struct.pack("!BBHHH", 8, 0, checksum, 0x5a5a, 1), (host, 0))
s.settimeout(1.0)
try:
    while True:
        data, (source, _) = s.recvfrom(2048)
        if source == host and data[20] == 0:
            print("answered")
            break
except socket.timeout:
    print("silent")
"""


def test_peer_range_answers_and_silenced_hosts_do_not(netns_pair):
    netns_pair.peer_answers("198.18.5.0/24")
    netns_pair.silence(["198.18.5.7"])
    outcome = lambda host: netns_pair.run_python(PING.replace("HOST", repr(host))).stdout.strip()
    assert (outcome("198.18.5.6"), outcome("198.18.5.7")) == ("answered", "silent")


def test_permanent_neighbours_are_listed(netns_pair):
    netns_pair.add_neighbour("198.18.0.9", "00:1a:2b:0c:4d:5e")
    listed = netns_pair.ip(netns_pair.ns1, "neigh", "show", "dev", netns.SENDER_LINK).stdout
    assert "198.18.0.9 lladdr 00:1a:2b:0c:4d:5e PERMANENT" in listed

"""A priority batch over every port of a host holds no more tasks at once than a sweep chunk,
and finds what it did before. Loopback only, in a network namespace of the test's own."""

import json

HOST = "127.9.1.1"  # the only heuristic candidate of its /32: its batch is all 65,535 ports

# Peak RSS before and after a run whose heuristic batch probes 65,535 ports of one host, three
# of which listen (connect-only probes need no accept).
BATCH = f"""
import json, resource, socket, zelkor
listeners = [socket.create_server(({HOST!r}, 0)) for _ in range(3)]
d = zelkor.TcpDiscovery(ports=list(range(1, 65536)), subnets=[{HOST!r} + "/32"], use_arp_cache=False)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
found = d.discover()
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(json.dumps({{"grown_kib": grown, "listening": sorted(s.getsockname()[1] for s in listeners),
                   "found": [[m.address, m.info] for m in found]}}))
"""


def test_a_batch_over_every_port_of_a_host_is_bounded_in_memory(netns_pair):
    done = netns_pair.run_python(BATCH, drop_net_raw=True, timeout=120)
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout.splitlines()[-1])
    assert sorted(result["found"]) == [[f"{HOST}:{port}", {"source": "heuristic"}] for port in result["listening"]]
    # Holding all 65,535 tasks at once costs about 170 MB; a chunk's worth about 2 MB.
    assert result["grown_kib"] < 32 * 1024
